// vexpause as a process: mode, wait and key against exit status, output and
// the virtual time it held the sequence (its one-second BIOS waits and its
// keyboard checks in the trace).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace vexo_test;

namespace {

const char* const kQPrompt = "Press 'Q' to Quit!...............\n";
const char* const kYPrompt = "Press 'Y' to Continue!...............\n";
const char* const kHelp =
    "Usage: vexpause [Mode] [Delay]\n"
    "  [Mode]: 0: Exit If user press 'Q'\n"
    "          1: Exit If user press 'Y'\n"
    "  [Delay]: Delay Time in Second\n"
    "  for example : vexpause 0 2\n"
    "    Wait User Press 'Q' if they want to exit\n"
    "    If User Didn't press 'Q', exit the program after 2 second\n";

constexpr uint64_t kSecond = 1000000;

// A station of nothing but this key script (a JSON array).
std::string station_with_keys(const char* keys) {
    json st = fixture("no_devices");
    st["keys"] = json::parse(keys);
    return st.dump();
}

// Trace lines at second s of the run.
std::string wait_at(int s) { return std::to_string(s * kSecond) + " wait us=1000000"; }
std::string no_key_at(int s) { return std::to_string(s * kSecond) + " key check ready=0"; }
std::vector<std::string> key_at(int s, const std::string& fields) {
    std::string t = std::to_string(s * kSecond);
    return {t + " key check ready=1 " + fields, t + " key read " + fields};
}

// The trace of a pause that saw no key for `seconds` seconds.
std::vector<std::string> quiet(int seconds) {
    std::vector<std::string> t;
    for (int s = 1; s <= seconds; s++) {
        t.push_back(wait_at(s - 1));
        t.push_back(no_key_at(s));
    }
    return t;
}

// The trace of a pause that found a key waiting after `seconds` seconds.
std::vector<std::string> keyed(int seconds, const std::string& fields) {
    std::vector<std::string> t = quiet(seconds - 1);
    t.push_back(wait_at(seconds - 1));
    for (const std::string& line : key_at(seconds, fields)) t.push_back(line);
    return t;
}

struct PauseCase {
    const char* name;
    std::vector<std::string> args;
    const char* keys;  // the station's key script (JSON array)
    int status;
    std::string out;
    std::vector<std::string> trace;  // the whole trace, times included
    uint64_t clock_us;               // the virtual time when it ended
};

// Test logs name a case rather than dumping its bytes.
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

const std::string kQ = "char=0x71 scan=0x10";
const std::string kBigQ = "char=0x51 scan=0x10";
const std::string kY = "char=0x79 scan=0x15";
const std::string kBigY = "char=0x59 scan=0x15";
const std::string kX = "char=0x78 scan=0x2D";

// clang-format off
const PauseCase kCases[] = {
    {"QInFirstSecond", {"0", "2"}, R"([{"at_ms": 500, "char": "q", "scan": "0x10"}])", 1, kQPrompt,
     keyed(1, kQ), 1 * kSecond},
    {"BigQInSecondSecond", {"0", "2"}, R"([{"at_ms": 1500, "char": "Q", "scan": "0x10"}])", 1, kQPrompt,
     keyed(2, kBigQ), 2 * kSecond},
    {"NoKeyTimesOut", {"0", "2"}, "[]", 0, kQPrompt, quiet(2), 2 * kSecond},
    {"KeyAfterTheWaitIsNotRead", {"0", "2"}, R"([{"at_ms": 2001, "char": "q", "scan": "0x10"}])", 0,
     kQPrompt, quiet(2), 2 * kSecond},
    {"WrongKeyEndsEarly", {"0", "5"}, R"([{"at_ms": 300, "char": "x", "scan": "0x2D"}])", 0, kQPrompt,
     keyed(1, kX), 1 * kSecond},
    {"Mode1WithoutWait", {"1"}, R"([{"at_ms": 200, "char": "y", "scan": "0x15"}])", 1, kYPrompt,
     keyed(1, kY), 1 * kSecond},
    {"Mode1WithoutWaitTimesOutAfterOneSecond", {"1"}, "[]", 0, kYPrompt, quiet(1), 1 * kSecond},
    {"Mode1RefusesQ", {"1", "3"}, R"([{"at_ms": 2500, "char": "q", "scan": "0x10"}])", 0, kYPrompt,
     keyed(3, kQ), 3 * kSecond},
    {"Mode2AnyKeyEndsWithZero", {"2", "5"}, R"([{"at_ms": 2500, "char": "y", "scan": "0x15"}])", 0, "",
     keyed(3, kY), 3 * kSecond},
    {"NegativeModeLikeMode2", {"-1", "2"}, R"([{"at_ms": 100, "char": "q", "scan": "0x10"}])", 0, "",
     keyed(1, kQ), 1 * kSecond},
    {"Mode3HelpThenWaitsForY", {"3", "4"}, R"([{"at_ms": 1100, "char": "Y", "scan": "0x15"}])", 1, kHelp,
     keyed(2, kBigY), 2 * kSecond},
    {"Mode3WithoutWaitWaitsOneSecond", {"3"}, "[]", 0, kHelp, quiet(1), 1 * kSecond},
    {"WaitZeroIsOneSecond", {"0", "0"}, "[]", 0, kQPrompt, quiet(1), 1 * kSecond},
    {"NegativeWaitIsOneSecond", {"0", "-4"}, R"([{"at_ms": 900, "char": "q", "scan": "0x10"}])", 1,
     kQPrompt, keyed(1, kQ), 1 * kSecond},
    {"ExtendedKeyIsNotExpected", {"0", "3"}, R"([{"at_ms": 1200, "char": 0, "scan": "0x48"}])", 0,
     kQPrompt, keyed(2, "char=0x00 scan=0x48"), 2 * kSecond},
    {"ExtendedE0KeyIsNotExpected", {"1", "3"}, R"([{"at_ms": 10, "char": "0xE0", "scan": "0x50"}])", 0,
     kYPrompt, keyed(1, "char=0xE0 scan=0x50"), 1 * kSecond},
    {"KeyWaitingAtStart", {"0", "3"}, R"([{"at_ms": 0, "char": "q", "scan": "0x10"}])", 1, kQPrompt,
     keyed(1, kQ), 1 * kSecond},
    {"TextArgumentsCountAsZero", {"abc", "xyz"}, R"([{"at_ms": 100, "char": "Q", "scan": "0x10"}])", 1,
     kQPrompt, keyed(1, kBigQ), 1 * kSecond},
    {"FurtherArgumentsIgnored", {"1", "2", "7"}, "[]", 0, kYPrompt, quiet(2), 2 * kSecond},
};
// clang-format on

class PauseTest : public testing::TestWithParam<PauseCase> {};

TEST_P(PauseTest, ExitOutputAndTrace) {
    const PauseCase& c = GetParam();
    Sandbox sandbox;
    sandbox.station(station_with_keys(c.keys));

    RunResult r = sandbox.run("vexpause", c.args);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.trace, c.trace);
    EXPECT_EQ(sandbox.station_json()["state"]["clock_us"], c.clock_us);
    EXPECT_TRUE(sandbox.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Vexpause, PauseTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PauseCase>& i) { return std::string(i.param.name); });

// Without a mode it shows the help page and ends at once: no wait, no key
// check, no station touched.
TEST(Vexpause, NoArgumentShowsHelpWithoutWaiting) {
    Sandbox sandbox;
    const std::string station = station_with_keys(R"([{"at_ms": 0, "char": "q"}])");
    sandbox.station(station);

    RunResult r = sandbox.run("vexpause");

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_TRUE(r.trace.empty());
    EXPECT_EQ(read_file(sandbox.station_path()), station);
    EXPECT_TRUE(sandbox.files().empty());
}

// The arguments may come from a response file (the start-up expands them
// before main looks at them).
TEST(Vexpause, ArgumentsFromResponseFile) {
    Sandbox sandbox;
    sandbox.station(station_with_keys(R"([{"at_ms": 1500, "char": "Q", "scan": "0x10"}])"));
    sandbox.put("pause.rsp", "0\r\n3\r\n");

    RunResult r = sandbox.run("vexpause", {"@pause.rsp"});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kQPrompt);
    EXPECT_EQ(r.trace, keyed(2, kBigQ));
    EXPECT_EQ(sandbox.files(), std::vector<std::string>{"pause.rsp"});
}

// The key read is used up: the next pause of the sequence does not see it
// again, and waits its full time.
TEST(Vexpause, KeyReadIsUsedUpForTheNextPause) {
    Sandbox sandbox;
    sandbox.station(station_with_keys(R"([{"at_ms": 100, "char": "q", "scan": "0x10"}])"));

    RunResult first = sandbox.run("vexpause", {"0", "2"});
    RunResult second = sandbox.run("vexpause", {"0", "2"});

    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(trace_kind(second.trace, "key"), (std::vector<std::string>{"key check ready=0", "key check ready=0"}));
    EXPECT_EQ(total_wait_us(second.trace), 2 * kSecond);
    EXPECT_EQ(trace_time(second.trace.front()), 1 * kSecond);
}

}  // namespace
