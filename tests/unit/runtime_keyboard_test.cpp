// kbhit() and getch() over the keyboard service: keys come from the station's
// key script (never from standard input), an extended key is two getch calls
// of which only the first reaches the BIOS.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "vexo_dos.h"
#include "vexsim/sim.h"

using namespace vexo_test;

namespace {

void use_keys(const std::string& keys) {
    json st = fixture("no_devices");
    st["keys"] = json::parse(keys);
    use_station(st);
}

TEST(Keyboard, GetchTakesKeysFromTheScriptNotStdin) {
    // Standard input holds other text; getch must not see it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "zz\n", 3), 3);
    close(fds[1]);
    ASSERT_EQ(dup2(fds[0], 0), 0);

    use_keys(R"([{"at_ms": 0, "char": "q", "scan": "0x10"}, {"at_ms": 0, "char": "\r", "scan": "0x1C"}])");
    EXPECT_EQ(getch(), 'q');
    EXPECT_EQ(getch(), '\r');
    EXPECT_EQ(trace_kind(vexsim::trace_lines(), "key"),
              (std::vector<std::string>{"key read char=0x71 scan=0x10", "key read char=0x0D scan=0x1C"}));

    char rest[8] = {};
    EXPECT_EQ(read(0, rest, sizeof rest), 3);  // standard input untouched
    EXPECT_STREQ(rest, "zz\n");
}

// getch waits for a key that has not been pressed yet: the virtual time
// passes until it is.
TEST(Keyboard, GetchWaitsForTheNextKey) {
    use_keys(R"([{"at_ms": 1500, "char": "y", "scan": "0x15"}])");
    EXPECT_EQ(getch(), 'y');
    EXPECT_EQ(vexsim::now_us(), 1500000u);
}

struct ExtendedCase {
    const char* name;
    const char* key;
    int first, second;
    const char* trace;
};

const ExtendedCase kExtended[] = {
    {"UpArrow", R"({"at_ms": 0, "char": 0, "scan": "0x48"})", 0x00, 0x48, "key read char=0x00 scan=0x48"},
    {"GreyDelete", R"({"at_ms": 0, "char": "0xE0", "scan": "0x53"})", 0xE0, 0x53, "key read char=0xE0 scan=0x53"},
    {"F1", R"({"at_ms": 0, "char": 0, "scan": "0x3B"})", 0x00, 0x3B, "key read char=0x00 scan=0x3B"},
};

class ExtendedKey : public testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedKey, TwoCallsOneBiosRead) {
    const ExtendedCase& c = GetParam();
    use_keys(std::string("[") + c.key + R"(, {"at_ms": 0, "char": "a", "scan": "0x1E"}])");

    EXPECT_EQ(getch(), c.first);
    EXPECT_EQ(kbhit(), 1);  // the scan code waits, with no BIOS call
    EXPECT_EQ(getch(), c.second);
    EXPECT_EQ(getch(), 'a');  // the key after it is a key of its own

    EXPECT_EQ(trace_kind(vexsim::trace_lines(), "key"),
              (std::vector<std::string>{c.trace, "key read char=0x61 scan=0x1E"}));
}

INSTANTIATE_TEST_SUITE_P(Keyboard, ExtendedKey, testing::ValuesIn(kExtended),
                         [](const testing::TestParamInfo<ExtendedCase>& i) { return std::string(i.param.name); });

// kbhit reports a waiting key without taking it; getch then reads that key.
TEST(Keyboard, KbhitLooksWithoutTaking) {
    use_keys(R"([{"at_ms": 20, "char": "Q", "scan": "0x10"}])");

    EXPECT_EQ(kbhit(), 0);  // not pressed yet
    delay(20);
    EXPECT_NE(kbhit(), 0);
    EXPECT_NE(kbhit(), 0);  // still there
    EXPECT_EQ(getch(), 'Q');
    EXPECT_EQ(kbhit(), 0);  // used up

    EXPECT_EQ(trace_kind(vexsim::trace_lines(), "key", false),
              (std::vector<std::string>{"0 key check ready=0", "20000 key check ready=1 char=0x51 scan=0x10",
                                        "20000 key check ready=1 char=0x51 scan=0x10",
                                        "20000 key read char=0x51 scan=0x10", "20000 key check ready=0"}));
}

// Output still in standard output's buffer (a pipe or a file buffers it
// whole) is written out before the keyboard is looked at, so that a prompt
// is seen before the program waits for its key.
TEST(Keyboard, StandardOutputReachesItsFileBeforeTheKeyboardIsAsked) {
    struct {
        const char* what;
        int (*call)();
    } cases[] = {{"kbhit", kbhit}, {"getch", getch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_keys(R"([{"at_ms": 0, "char": "y", "scan": "0x15"}])");
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        int fd = fileno(file);
        fflush(stdout);
        int saved = dup(1);
        ASSERT_EQ(dup2(fd, 1), 1);

        printf("Press a key");
        struct stat before;
        fstat(fd, &before);
        c.call();
        struct stat after;
        fstat(fd, &after);
        char shown[32] = {};
        ssize_t n = pread(fd, shown, sizeof shown - 1, 0);

        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        fclose(file);
        EXPECT_EQ(before.st_size, 0);  // the text was held in the buffer
        EXPECT_EQ(n, 11);
        EXPECT_STREQ(shown, "Press a key");
    }
}

}  // namespace
