// The program-test harness itself: what a run gets (working directory,
// environment, standard input), what comes back (exit status, output, the
// trace lines of that run only), and that a sandbox leaves nothing behind.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using namespace vexo_test;
namespace fs = std::filesystem;

namespace {

// Holds the station's JSON text, loaded once before main runs; each test that needs it hands it to
// its own sandbox.
const std::string kQuietStation = fixture_station("no_devices");

// Compares whole lines, so a variable whose value merely starts with the expected text does not
// pass, as it would with a plain find.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : split_lines(text))
        if (l == line) return true;
    return false;
}

TEST(Harness, ChildEnvironment) {
    // Settings of the simulator or the shim in the caller's environment never
    // leak into a run.
    setenv("VEXO_FAILALLOC", "64:1", 1);
    // The caller asks for the real clock and the child must still see the virtual one: the
    // harness's value wins over an inherited one.
    setenv("VEXO_CLOCK", "real", 1);
    // Unlike the VEXO_ settings this one is kept: the child gets the caller's options with
    // ":detect_leaks=0" appended.
    setenv("ASAN_OPTIONS", "abort_on_error=1", 1);
    Sandbox sandbox;

    // env prints its own environment, so standard output is exactly what a program under test
    // would see. The blank and the second "=" in EXTRA show that a value is passed whole.
    RunResult r = sandbox.run("/usr/bin/env", {}, "", {{"EXTRA", "a b=c"}});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "VEXO_CLOCK=virtual"));
    EXPECT_TRUE(has_line(r.out, "VEXO_STATION=" + sandbox.station_path()));
    EXPECT_TRUE(has_line(r.out, "EXTRA=a b=c"));
    EXPECT_TRUE(has_line(r.out, "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0"));
    EXPECT_EQ(r.out.find("VEXO_FAILALLOC"), std::string::npos);

    std::string trace;
    // rfind with position 0 is a prefix test. "VEXO_TRACE=" has 11 characters, so substr(11) is
    // the path alone.
    for (const std::string& l : split_lines(r.out))
        if (l.rfind("VEXO_TRACE=", 0) == 0) trace = l.substr(11);
    // Without this stop an empty path would pass the next check, because the sandbox directory is
    // not a prefix of an empty string.
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace.rfind(sandbox.dir(), 0), 0u) << "the trace must live outside the working directory";
    EXPECT_NE(sandbox.station_path().rfind(sandbox.dir(), 0), 0u);
}

TEST(Harness, WorkingDirectoryStdinAndLargeOutput) {
    Sandbox sandbox;
    RunResult pwd = sandbox.run("/bin/pwd");
    EXPECT_EQ(pwd.out, fs::canonical(sandbox.dir()).string() + "\n");

    // More than any pipe holds, on standard output: nothing blocks or is lost.
    std::string big;
    // Ends at the first size of at least 1048576 bytes. The running number makes a lost or swapped
    // block visible, and the CR LF ends show that no newline is translated.
    for (int i = 0; big.size() < 1 << 20; i++) big += "line " + std::to_string(i) + "\r\n";
    // cat writes while it still reads, so a harness that sent all input before it took any output
    // would hang once both pipes were full.
    RunResult cat = sandbox.run("/bin/cat", {}, big);
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, big);
    EXPECT_EQ(cat.err, "");
}

TEST(Harness, ExitStatusAndStandardError) {
    Sandbox sandbox;
    RunResult r = sandbox.run("/bin/cat", {"no-such-file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no-such-file"), std::string::npos);

    // 127 is the shell's code for a command that was not found; a program that cannot be started
    // is reported as a status like any other.
    RunResult missing = sandbox.run("no-such-program");
    EXPECT_EQ(missing.status, 127);
}

// Each run returns only the lines it appended to the trace.
TEST(Harness, TraceOfEachRunOnly) {
    Sandbox sandbox;
    sandbox.station(kQuietStation);

    RunResult first = sandbox.run("vexpause", {"0", "1"});
    // Runs in the same sandbox, so the virtual clock goes on where the first run stopped: its
    // first line is at 1000000, and two waits of one second end at 3000000.
    RunResult second = sandbox.run("vexpause", {"2", "2"});

    EXPECT_EQ(first.trace, (std::vector<std::string>{"0 wait us=1000000", "1000000 key check ready=0"}));
    EXPECT_EQ(second.trace, (std::vector<std::string>{"1000000 wait us=1000000", "2000000 key check ready=0",
                                                      "2000000 wait us=1000000", "3000000 key check ready=0"}));
    // The station file lives outside dir(), which stays as the program left it.
    EXPECT_TRUE(sandbox.files().empty());
    EXPECT_EQ(sandbox.station_json()["state"]["clock_us"], 3000000);
}

TEST(Harness, FilesInTheWorkingDirectory) {
    Sandbox sandbox;
    // Created in the order b, a and expected as a, b: the listing is sorted by name, and an empty
    // file is listed too.
    sandbox.put("b.txt", "x\r\n");
    sandbox.put("a.txt", "");
    EXPECT_EQ(sandbox.files(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(sandbox.file("b.txt"), "x\r\n");
    // A missing file gives nullopt, which keeps it apart from an existing empty file.
    EXPECT_EQ(sandbox.file("c.txt"), std::nullopt);
}

TEST(Harness, SandboxRemovesItsDirectories) {
    std::string dir, station;
    {
        Sandbox sandbox;
        sandbox.station(kQuietStation);
        sandbox.put("left.txt", "x");
        // A file in a subdirectory makes the removal recursive; removing a directory that still
        // has entries would fail.
        ASSERT_EQ(mkdir((sandbox.dir() + "/sub").c_str(), 0755), 0);
        sandbox.put("sub/deep.txt", "y");
        // Both paths are copied out because they are needed after the sandbox is destroyed at the
        // end of the block.
        dir = sandbox.dir();
        station = sandbox.station_path();
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(fs::path(station).parent_path()));
}

TEST(Harness, SplitLines) {
    EXPECT_EQ(split_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
    // An empty line in the middle is kept, and so is a last line without a newline.
    EXPECT_EQ(split_lines("a\n\nlast"), (std::vector<std::string>{"a", "", "last"}));
    // The separator is matched as a whole string, and the blank before it stays part of the line.
    EXPECT_EQ(split_lines("1 0 \r\n0x1\r\n", "\r\n"), (std::vector<std::string>{"1 0 ", "0x1"}));
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Harness, TraceReaders) {
    const std::vector<std::string> trace = {
        "0 wait us=25000",     "25000 smb write-byte-data addr=0x98 cmd=0x84 data=0x30 status=0x02",
        "25200 waiting us=7",  // another kind that begins alike
        "25200 wait us=10000", "35200 key read char=0x71 scan=0x10",
    };
    // The kind must match as a whole word, which leaves "waiting" out. For the same reason the
    // total below is 25000 + 10000 = 35000, without the 7.
    EXPECT_EQ(trace_kind(trace, "wait"), (std::vector<std::string>{"wait us=25000", "wait us=10000"}));
    EXPECT_EQ(trace_kind(trace, "key", false), (std::vector<std::string>{"35200 key read char=0x71 scan=0x10"}));
    EXPECT_EQ(trace_time(trace[1]), 25000u);
    EXPECT_EQ(total_wait_us(trace), 35000u);
    EXPECT_EQ(total_wait_us({}), 0u);
}

TEST(Harness, FailingAllocationSetting) {
    std::map<std::string, std::string> env = failing_allocation(64, 2);
    EXPECT_EQ(env["VEXO_FAILALLOC"], "64:2");
    EXPECT_EQ(fs::path(env["LD_PRELOAD"]).filename(), "libvexo_failalloc.so");
    // The child starts in the sandbox directory, where a relative library path would no longer
    // lead to the library.
    EXPECT_TRUE(fs::path(env["LD_PRELOAD"]).is_absolute());
}

}  // namespace
