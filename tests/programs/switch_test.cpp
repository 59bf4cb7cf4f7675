// The six switch programs as processes: usage, the per-module file (missing,
// invalid, its columns), the transactions and waits on the wire, and the
// out-of-memory path of the name buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "modules.h"

using vexo_test::BYTE_TRY;
using vexo_test::expect_prefixes;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::mox_station;
using vexo_test::RunResult;
using vexo_test::Sandbox;
using vexo_test::times;
using vexo_test::trace_kinds;
using vexo_test::transactions;

namespace {

// The per-module file of the fixture's card (bus 3, device 0) naming this
// module in column 3, with this I/O base of the controller.
std::string modfile_line(unsigned module, unsigned badr = 0xF000) {
    return vexo_test::modfile_line(3, 0, module, 0x9054, 0x10B5, 0, badr);
}

// The station with modules 0 and 2, module 0 possibly absent.
json station(bool module0_present = true) {
    // The entry for module 0 already exists in what mox_station() returns and is only changed
    // here; module 2 is appended. Tests naming module 2 in column 3 need that second entry, or
    // their transactions would find nobody to answer.
    json st = mox_station();
    st["modules"][0]["present"] = module0_present;
    st["modules"].push_back({{"address", 2}});
    return st;
}

// Gives the expected trace text of one byte write, for comparison with what transactions() takes
// from a run. The data byte is part of the text, so a wrong value on the wire fails the
// comparison.
std::string write_tx(unsigned module, unsigned cmd, unsigned data) {
    return vexo_test::module_tx("write-byte-data", module, cmd, static_cast<int>(data));
}

// Passes no data byte, because what the module reports depends on its state. Such a line is only
// the beginning of the traced one, so a list holding it has to go through expect_prefixes, not
// plain equality.
std::string status_tx(unsigned module) { return vexo_test::module_tx("read-byte-data", module, 0x00); }

// An empty result means that the run touched no port, made no transaction and did not even wait.
// Tests of early exits rely on all three kinds being in this list.
Lines io_lines(const RunResult& r) { return trace_kinds(r.trace, {"io", "smb", "wait"}); }

// One row per program, shared by all SwitchProgram tests. never_tries counts single tries, not
// operations: a program with one write has 5, and vexpoff with three writes has 15. vexpon also
// has 15 although it makes four transactions with a module that answers, so the number can't be
// derived from the length of answered().
struct Program {
    const char* name;
    Lines args;                          // a valid command line after the module number
    std::string usage;                   // both usage lines
    Lines (*answered)(unsigned module);  // transactions with a module that answers
    int never_tries;                     // transactions with a module that never answers
    std::string never_out;
    std::string out;  // output of a successful run
};

// clang-format off
const Program PROGRAMS[] = {
    {"vexpon", {}, "Error!  Please specify [Module Address]!\nExample : vexpon 0\n",
     [](unsigned m) { return Lines{write_tx(m, 0x84, 0xC0), write_tx(m, 0x84, 0x30), status_tx(m), write_tx(m, 0x84, 0x80)}; },
     15, "pcam_status 1\n", ""},
    {"vexpoff", {}, "Error!  Please specify [Module Address]!\nExample : vexpoff 0\n",
     [](unsigned m) { return Lines{write_tx(m, 0x84, 0xC0), write_tx(m, 0x84, 0x20), write_tx(m, 0x84, 0x80)}; },
     15, "pcam_status 1\n", ""},
    {"vexlgo", {"1"}, "Error!  Please specify [Module Address] [State] !\nExample : vexlgo 0 1\n",
     [](unsigned m) { return Lines{write_tx(m, 0x84, 0x0C)}; }, 5, "", ""},
    {"vexlng", {"1"}, "Error!  Please specify Module Address!\nExample : vexlng 0 1\n",
     [](unsigned m) { return Lines{write_tx(m, 0x84, 0x03)}; }, 5, "", ""},
    {"vexbp", {"2", "2"}, "Error!  Please specify [Module Address] [Freq] [Time]!\nExample : vexbp 0 2 2\n",
     [](unsigned m) { return Lines{write_tx(m, 0x85, 0x8A)}; }, 5, "", ""},
    {"vexexit", {}, "Error!  Please specify [Module Address]!\nExample : vexexit 0\n",
     [](unsigned) { return Lines{}; }, 0, "MoxCtrl_Exit \n", "MoxCtrl_Exit \n"},
};
// clang-format on

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// Puts the module number before the program's own arguments: for vexbp and module "0" this gives 0
// 2 2, for vexpon just 0.
Lines command_line(const Program& p, const std::string& module) {
    Lines args{module};
    args.insert(args.end(), p.args.begin(), p.args.end());
    return args;
}

// Every test starts from the station where modules 0 and 2 are present. A test that needs another
// one calls sandbox.station() again before its first run, as the test of the silent module does.
class SwitchProgram : public ::testing::TestWithParam<Program> {
protected:
    Sandbox sandbox;
    void SetUp() override { sandbox.station(station().dump()); }
};

TEST_P(SwitchProgram, UsageWithTooFewArguments) {
    const Program& p = GetParam();
    Lines args = command_line(p, "0");
    // For a program without further arguments this removes the module number itself and leaves an
    // empty command line; for vexbp it leaves 0 2.
    args.pop_back();  // one argument short
    // The file is valid and in place, so the short command line is the only thing that can stop
    // the program.
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, p.usage);
    EXPECT_EQ(io_lines(r), Lines{});
    EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
}

TEST_P(SwitchProgram, MissingOrInvalidFileMakesNoModuleOperation) {
    const Program& p = GetParam();
    // The second content has five fields and lacks the sixth, the I/O base. Both cases share one
    // sandbox, so the case without a file has to come first: after the other one VEXO0.txt would
    // still be there.
    struct {
        const char* content;  // nullptr: no file
        const char* out;
        // clang-format off
    } cases[] = {
        {nullptr, "VEXO Initialization Error : Can't Open File!\n"},
        {"0x03\t0x00\t0x00\t0x9054\t0x10B5\r\n", "VEXO Initialization Error : Invalid File Content!\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.content) sandbox.put("VEXO0.txt", c.content);
        RunResult r = sandbox.run(p.name, command_line(p, "0"));
        // The exit status is 0 in spite of the error, so a caller can tell these failures only
        // from the output.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(io_lines(r), Lines{});
        EXPECT_EQ(sandbox.files(), c.content ? Lines{"VEXO0.txt"} : Lines{});
    }
}

TEST_P(SwitchProgram, AnsweringModuleEachTryFollowedByItsWait) {
    const Program& p = GetParam();
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, command_line(p, "0"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.out);
    Lines expected = p.answered(0);
    expect_prefixes(transactions(r.trace), expected);
    // Each transaction brings its own BYTE_TRY waits, and one try per transaction is enough when
    // the module answers. For vexexit the expected list is empty, so no wait may appear at all.
    EXPECT_EQ(trace_kinds(r.trace, {"wait"}), times((int)expected.size(), BYTE_TRY));
    EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile_line(0));
}

TEST_P(SwitchProgram, ArgumentsFromAResponseFile) {
    const Program& p = GetParam();
    std::string words;
    for (const std::string& a : command_line(p, "0")) words += a + " ";
    // The words are joined by blanks, so vexbp's file reads 0 2 2. The program gets @args.txt as
    // its single argument and must behave as if the words had been on its command line.
    sandbox.put("args.txt", words + "\n");
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, {"@args.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.out);
    expect_prefixes(transactions(r.trace), p.answered(0));
}

TEST_P(SwitchProgram, ColumnThreeChoosesTheModule) {
    const Program& p = GetParam();
    // The argument is 1 and the column says 2, so a program that addressed the module by its
    // argument would send to the wrong one and fail here.
    sandbox.put("VEXO1.txt", modfile_line(2));
    RunResult r = sandbox.run(p.name, command_line(p, "1"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.out);
    expect_prefixes(transactions(r.trace), p.answered(2));
}

TEST_P(SwitchProgram, ColumnThreeAboveThreeSendsNothing) {
    const Program& p = GetParam();
    // 7 is outside the modules 0 to 3. The run still ends with status 0, and vexexit is the only
    // program that prints something about it.
    sandbox.put("VEXO0.txt", modfile_line(7));
    RunResult r = sandbox.run(p.name, command_line(p, "0"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p.name) == "vexexit" ? "MoxCtrl_Exit fail \n" : "");
    EXPECT_EQ(io_lines(r), Lines{});
}

TEST_P(SwitchProgram, ModuleThatNeverAnswers) {
    const Program& p = GetParam();
    // Replaces the station from SetUp, so that module 0 is configured but absent.
    sandbox.station(station(false).dump());
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, command_line(p, "0"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, p.never_out);
    Lines tx = transactions(r.trace);
    EXPECT_EQ(tx.size(), (size_t)p.never_tries);
    // Failed tries wait as long as successful ones. With the 10000 and 25000 us that a try takes,
    // the 15 tries of vexpon add up to 525000 us.
    EXPECT_EQ(trace_kinds(r.trace, {"wait"}), times(p.never_tries, BYTE_TRY));
    for (const std::string& l : trace_kinds(r.trace, {"smb"})) EXPECT_NE(l.find("status=0x04"), std::string::npos) << l;
}

TEST_P(SwitchProgram, OutOfMemoryForTheNameBuffer) {
    const Program& p = GetParam();
    // With a valid file and a full command line, the failed allocation is the only possible cause
    // of status 253.
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, command_line(p, "0"), "", vexo_test::failing_allocation(64));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "VEXO Initialization Error : VEXO: out of memory.\n");
    EXPECT_EQ(io_lines(r), Lines{});

    // Too few arguments: only vexlgo tests them before the allocation.
    r = sandbox.run(p.name, {}, "", vexo_test::failing_allocation(64));
    bool args_first = std::string(p.name) == "vexlgo";
    EXPECT_EQ(r.status, args_first ? 1 : 253);
    EXPECT_EQ(r.out, args_first ? p.usage : "VEXO Initialization Error : VEXO: out of memory.\n");
}

// The program name becomes the test's suffix. GoogleTest requires these names to be unique and
// made of letters, digits and underscores, which a new row in PROGRAMS must respect.
INSTANTIATE_TEST_SUITE_P(Programs, SwitchProgram, ::testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace

TEST(Vexpon, ExactlyFourTransactionsEachWithItsWaits) {
    Sandbox sandbox;
    sandbox.station(mox_station().dump());
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run("vexpon", {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Taking both kinds in one list checks their order too: 10000 us before each transaction and
    // 25000 us after it. The read shows address 0x99 because SMBus carries the direction in the
    // lowest bit, 1 for a read; the writes go to 0x98.
    EXPECT_EQ(trace_kinds(r.trace, {"smb", "wait"}), (Lines{
                                                         "wait us=10000",
                                                         "smb write-byte-data addr=0x98 cmd=0x84 data=0xC0 status=0x02",
                                                         "wait us=25000",
                                                         "wait us=10000",
                                                         "smb write-byte-data addr=0x98 cmd=0x84 data=0x30 status=0x02",
                                                         "wait us=25000",
                                                         "wait us=10000",
                                                         "smb read-byte-data addr=0x99 cmd=0x00 data=0xE7 status=0x02",
                                                         "wait us=25000",
                                                         "wait us=10000",
                                                         "smb write-byte-data addr=0x98 cmd=0x84 data=0x80 status=0x02",
                                                         "wait us=25000",
                                                     }));
    // Four transactions of 10000 + 25000 us each.
    EXPECT_EQ(vexo_test::total_wait_us(r.trace), 140000u);
}

TEST(Vexpon, SlotPowerThatDoesNotComeOnIsNotReported) {
    Sandbox sandbox;
    json st = mox_station();
    // The slot starts without power and the switch-on has no effect. The program still reads the
    // status and goes on to its last write, with the same four transactions, no output and status
    // 0 as in a normal run.
    st["modules"][0]["power_at_start"] = false;
    st["modules"][0]["power_fails"] = true;
    sandbox.station(st.dump());
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run("vexpon", {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_prefixes(transactions(r.trace),
                    {write_tx(0, 0x84, 0xC0), write_tx(0, 0x84, 0x30), status_tx(0), write_tx(0, 0x84, 0x80)});
}

TEST(SwitchArguments, StateAndBeeperNumbersOnTheWire) {
    // For vexlgo any nonzero number, negative ones included, gives 0x0C, while 0 and a word
    // without digits give 0x08. vexlng ignores a further argument. For vexbp 7 5, 7 is masked to 3
    // and moved to 0x0C, 5 is masked to 1, and with 0x80 the byte is 0x8D.
    struct {
        const char* program;
        Lines args;
        std::string transaction;
        // clang-format off
    } cases[] = {
        {"vexlgo", {"0", "2"}, write_tx(0, 0x84, 0x0C)},
        {"vexlgo", {"0", "-1"}, write_tx(0, 0x84, 0x0C)},
        {"vexlgo", {"0", "0"}, write_tx(0, 0x84, 0x08)},
        {"vexlgo", {"0", "off"}, write_tx(0, 0x84, 0x08)},
        {"vexlng", {"0", "0"}, write_tx(0, 0x84, 0x02)},
        {"vexlng", {"0", "9", "extra"}, write_tx(0, 0x84, 0x03)},
        // [Freq] goes to bits 3..2, [Time] to bits 1..0, each masked to two bits.
        {"vexbp", {"0", "7", "5"}, write_tx(0, 0x85, 0x8D)},
        {"vexbp", {"0", "1", "2"}, write_tx(0, 0x85, 0x86)},
        {"vexbp", {"0", "0", "3"}, write_tx(0, 0x85, 0x83)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " " << c.args[1]);
        // A new sandbox for each case keeps the station state of one run from reaching the next.
        Sandbox sandbox;
        sandbox.station(mox_station().dump());
        sandbox.put("VEXO0.txt", modfile_line(0));
        RunResult r = sandbox.run(c.program, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(transactions(r.trace), Lines{c.transaction});
    }
}

TEST(SwitchArguments, ModuleArgumentOnlyNamesTheFile) {
    // The argument is read as a number and printed into the file name: abc becomes 0, and -1 keeps
    // its sign. Each file names module 0 in column 3, so the transaction is the same for every
    // argument that opens its file, 3 included.
    struct {
        const char* arg;
        const char* file;
        bool opens;
    } cases[] = {
        {"abc", "VEXO0.txt", true}, {"-1", "VEXO0.txt", false}, {"-1", "VEXO-1.txt", true}, {"3", "VEXO3.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arg << " " << c.file);
        Sandbox sandbox;
        sandbox.station(mox_station().dump());
        sandbox.put(c.file, modfile_line(0));
        RunResult r = sandbox.run("vexlgo", {c.arg, "1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.opens ? "" : "VEXO Initialization Error : Can't Open File!\n");
        EXPECT_EQ(transactions(r.trace), c.opens ? Lines{write_tx(0, 0x84, 0x0C)} : Lines{});
    }
}

TEST(PerModuleFile, WhatTheReaderAccepts) {
    // Fields are hexadecimal with or without a prefix, and leading zeros don't count towards the
    // size: the limit is the value, and 0x100000000 is the first one too large. The I/O base
    // 0x1E000 is accepted, but the port touched is 0xE000, its low 16 bits.
    struct {
        const char* name;
        std::string content;
        int module;        // -1: invalid content
        const char* port;  // the first port touched
        // clang-format off
    } cases[] = {
        {"as written", modfile_line(0), 0, "0xF000"},
        {"blanks and LF", "0x03 0x00 0x02 0x9054 0x10B5 0x0000F000 0\n", 2, "0xF000"},
        {"upper-case prefix, no line end", "0X03\t0X00\t0X02\t0X9054\t0X10B5\t0X0000F000", 2, "0xF000"},
        {"no prefix, blank lines first", "\r\n\r\n  3\t0\t2\t9054\t10b5\tf000\t0\r\n", 2, "0xF000"},
        {"leading zeros", "0x03\t0x00\t0x0000000000002\t0x9054\t0x10B5\t0x000000000000F000\t0\r\n", 2, "0xF000"},
        {"another I/O base", modfile_line(0, 0x1E000), 0, "0xE000"},
        {"six fields suffice", "0x03\t0x00\t0x00\t0x9054\t0x10B5\t0x0000F000\r\n", 0, "0xF000"},
        {"five fields", "0x03\t0x00\t0x00\t0x9054\t0x10B5\r\n", -1, nullptr},
        {"empty", "", -1, nullptr},
        {"not hexadecimal", "0x03\t0x00\tzz\t0x9054\t0x10B5\t0x0000F000\t0\r\n", -1, nullptr},
        {"prefix without digits", "0x03\t0x\t0x00\t0x9054\t0x10B5\t0x0000F000\t0\r\n", -1, nullptr},
        {"value above 32 bits", "0x03\t0x00\t0x00\t0x9054\t0x10B5\t0x100000000\t0\r\n", -1, nullptr},
        {"fields run together", "0x03\t0x00\t0x000x9054\t0x10B5\t0x0000F000\t0\r\n", -1, nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.station(station().dump());
        sandbox.put("VEXO0.txt", c.content);
        RunResult r = sandbox.run("vexlgo", {"0", "1"});
        EXPECT_EQ(r.status, 0);
        Lines io = trace_kinds(r.trace, {"io"});
        if (c.module < 0) {
            EXPECT_EQ(r.out, "VEXO Initialization Error : Invalid File Content!\n");
            EXPECT_EQ(io, Lines{});
            continue;
        }
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(io.empty());
        // rfind with position 0 can match only at the start of the line, so this tests the
        // beginning of the first port access and leaves the value read open.
        EXPECT_EQ(io[0].rfind(std::string("io in port=") + c.port, 0), 0u) << io[0];
        // With the other I/O base only the port number is checked, not the transaction.
        if (std::string(c.port) == "0xF000") {
            EXPECT_EQ(transactions(r.trace), Lines{write_tx((unsigned)c.module, 0x84, 0x0C)});
        }
    }
}

TEST(Vexexit, ReleasesWithoutAnythingOnTheBus) {
    Sandbox sandbox;
    sandbox.station(mox_station().dump());
    sandbox.put("VEXO0.txt", modfile_line(0));
    // Running vexpon first gives the module a state that vexexit could disturb; the snapshot has
    // to be taken after it.
    ASSERT_EQ(sandbox.run("vexpon", {"0"}).status, 0);
    json before = sandbox.station_json();
    RunResult r = sandbox.run("vexexit", {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "MoxCtrl_Exit \n");
    EXPECT_EQ(r.trace, Lines{});
    // The module keeps its slot power, lamps and mode.
    EXPECT_EQ(sandbox.station_json(), before);
}
