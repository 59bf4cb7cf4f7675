// The start-up's argument expansion: response files ("@name") and wildcards
// matched against the current directory (in either case, as on DOS), sorted;
// words that expand to nothing stay as they are.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "vexo_dos.h"

using namespace vexo_test;

namespace {

using Words = std::vector<std::string>;

struct File {
    std::string name;
    std::string bytes;
};

struct ExpandCase {
    const char* name;
    std::vector<File> files;  // the current directory
    Words in;                 // argv, argv[0] included
    Words out;
};

const std::vector<File> kDir = {
    {"b.txt", ""}, {"a.txt", ""}, {"ab.txt", ""}, {"B.TXT", ""}, {"c.dat", ""}, {"VEXO0.txt", ""},
};

const ExpandCase kCases[] = {
    {"StarSorted", kDir, {"prog", "*.txt"}, {"prog", "B.TXT", "VEXO0.txt", "a.txt", "ab.txt", "b.txt"}},
    {"QuestionMarkIsOneCharacter", kDir, {"prog", "?.txt"}, {"prog", "B.TXT", "a.txt", "b.txt"}},
    {"StarInTheMiddle", kDir, {"prog", "a*t"}, {"prog", "a.txt", "ab.txt"}},
    {"CaseIgnored", kDir, {"prog", "vexo?.TXT", "*.DAT"}, {"prog", "VEXO0.txt", "c.dat"}},
    {"StarBacktracks", {{"aXbXc", ""}, {"aXbX", ""}}, {"prog", "a*X*c"}, {"prog", "aXbXc"}},
    {"StarMatchesEverything",
     {{"z", ""}, {".hidden", ""}, {"m.1", ""}},
     {"prog", "*"},
     {"prog", ".hidden", "m.1", "z"}},
    {"NoMatchKeepsWord", kDir, {"prog", "*.pcg", "x?"}, {"prog", "*.pcg", "x?"}},
    {"PlainWordsUntouched", kDir, {"prog", "0", "a.txt", "", "-1"}, {"prog", "0", "a.txt", "", "-1"}},
    {"ProgramNameNeverExpanded", kDir, {"*.txt", "1"}, {"*.txt", "1"}},
    {"OrderKept", kDir, {"prog", "first", "*.dat", "last"}, {"prog", "first", "c.dat", "last"}},
    {"ResponseFileWords", {{"args.rsp", "0  2\r\n\t3\r\n"}}, {"prog", "@args.rsp"}, {"prog", "0", "2", "3"}},
    {"ResponseFileInPlace", {{"r", "b c\n"}}, {"prog", "a", "@r", "d"}, {"prog", "a", "b", "c", "d"}},
    {"QuotesGroupBlanks",
     {{"r", "\"two words\" x\"y z\"w \"\" end"}},
     {"prog", "@r"},
     {"prog", "two words", "xy zw", "", "end"}},
    {"ResponseFileWildcards",
     {{"r", "*.dat nomatch*\n"}, {"c.dat", ""}, {"d.dat", ""}},
     {"prog", "@r"},
     {"prog", "c.dat", "d.dat", "nomatch*"}},
    {"EmptyResponseFile", {{"r", "\r\n"}}, {"prog", "x", "@r"}, {"prog", "x"}},
    {"ResponseFileNamesNoFurtherFile", {{"r", "@s\n"}, {"s", "deep\n"}}, {"prog", "@r"}, {"prog", "@s"}},
    {"MissingResponseFileKeepsWord", {}, {"prog", "@none.rsp", "1"}, {"prog", "@none.rsp", "1"}},
    {"BareAtKeepsWord", {}, {"prog", "@"}, {"prog", "@"}},
};

class ExpandTest : public testing::TestWithParam<ExpandCase> {
protected:
    Sandbox sandbox_;
    WorkingDirectory in_sandbox_{sandbox_.dir()};
};

// Runs the start-up on these words as argv; returns the words afterwards.
Words expand(const Words& in, int* argc_out = nullptr, char*** argv_out = nullptr) {
    static std::vector<std::string> storage;  // argv must outlive the call
    storage = in;
    static std::vector<char*> ptrs;
    ptrs.clear();
    for (std::string& w : storage) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);

    int argc = static_cast<int>(in.size());
    char** argv = ptrs.data();
    dos_startup(&argc, &argv);
    if (argc_out) *argc_out = argc;
    if (argv_out) *argv_out = argv;

    Words out;
    for (int i = 0; i < argc; i++) out.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return out;
}

TEST_P(ExpandTest, Words) {
    for (const File& f : GetParam().files) sandbox_.put(f.name, f.bytes);
    EXPECT_EQ(expand(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Startup, ExpandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ExpandCase>& i) { return std::string(i.param.name); });

class StartupTest : public ExpandTest {};

// A response file that exists but cannot be read (a directory) leaves the
// word as it is.
TEST_F(StartupTest, UnreadableResponseFileKeepsWord) {
    ASSERT_EQ(mkdir("list", 0755), 0);
    EXPECT_EQ(expand({"prog", "@list", "x"}), (Words{"prog", "@list", "x"}));
}

// Nothing to expand: argc and argv are the caller's own.
TEST_F(StartupTest, NothingToExpandLeavesArgv) {
    char a0[] = "prog", a1[] = "0", a2[] = "2";
    char* argv_in[] = {a0, a1, a2, nullptr};
    int argc = 3;
    char** argv = argv_in;
    dos_startup(&argc, &argv);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(argv, argv_in);
}

// The expanded words stay valid after the caller's own strings and the
// response file are gone.
TEST_F(StartupTest, ExpandedArgvOutlivesItsSources) {
    sandbox_.put("r", "one two\n");
    sandbox_.put("k.txt", "");
    int argc = 0;
    char** argv = nullptr;
    expand({"prog", "@r", "*.txt"}, &argc, &argv);
    expand({"other", "unrelated"});  // reuses the storage of the first call's input
    ASSERT_EQ(unlink("r"), 0);

    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[1], "one");
    EXPECT_STREQ(argv[2], "two");
    EXPECT_STREQ(argv[3], "k.txt");
    EXPECT_EQ(argv[4], nullptr);
}

}  // namespace
