// The four measuring programs as processes: the four transactions with their
// waits, the printed readings, every failure line and every exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "modules.h"

using vexo_test::BYTE_TRY;
using vexo_test::expect_prefixes;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::module_tx;
using vexo_test::mox_station;
using vexo_test::RunResult;
using vexo_test::Sandbox;
using vexo_test::trace_kinds;
using vexo_test::transactions;
using vexo_test::WORD_TRY;

namespace {

// The per-module file of the fixture's card (bus 3, device 0) naming this
// module in column 3 and this module type in column 7.
std::string modfile_line(unsigned module, unsigned type = 0) {
    return vexo_test::modfile_line(3, 0, module, 0x9054, 0x10B5, type);
}

// The four transactions of a run on module m with this channel byte.
Lines run_transactions(unsigned m, unsigned channel) {
    // The read's expectation carries no result, so the callers compare these lines as prefixes of
    // the traced ones. The order matters: 0x84 is set to 0xC0, the channel byte goes to 0x86, the
    // word is read from 0x02, and 0x84 is put back to 0x80.
    return {module_tx("write-byte-data", m, 0x84, 0xC0), module_tx("write-byte-data", m, 0x86, (int)channel),
            module_tx("read-word-data", m, 0x02), module_tx("write-byte-data", m, 0x84, 0x80)};
}

// An empty result means the run touched no port, started no bus transaction and did not even wait,
// which is stricter than finding no transactions.
Lines io_lines(const RunResult& r) { return trace_kinds(r.trace, {"io", "smb", "wait"}); }

// The tests append the value and "\n" to label, while example and failure are complete lines with
// their own line end.
struct Program {
    const char* name;
    unsigned channel;
    const char* example;
    const char* label;    // the success line up to the value
    const char* failure;  // the failure line with status 1
    const char* reading;  // the value printed on the fixture's module 0 (type 0, default rails)
};

const Program PROGRAMS[] = {
    {"rail33v", 0x80, "Example : rail33v 0\n", "3.3V Voltage = ", "Get 3.3V Voltage fail! status = 1\n", "3.299561"},
    {"rail33c", 0x40, "Example : rail33i 0\n", "3.3V Current = ", "Get 3.3V Current fail! status = 1\n", "0.499878"},
    {"rail12v", 0x20, "Example : rail12v 0\n", "12V Voltage = ", "Get 12V Voltage fail! status = 1\n", "1.500244"},
    {"rail12c", 0x10, "Example : rail12i 0\n", "12V Current = ", "Get 12V Current fail! status = 1\n", "0.249939"},
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// Each test below runs once for each entry of PROGRAMS, in a sandbox of its own with the plain
// station already installed.
class RailProgram : public ::testing::TestWithParam<Program> {
protected:
    Sandbox sandbox;
    void SetUp() override { sandbox.station(mox_station().dump()); }
    // Starts from a new mox_station() each time, so the knobs of one case do not carry over to the
    // next case in a loop. A key given here replaces module 0's whole value for that key.
    void station_with(const json& module_knobs) {
        json st = mox_station();
        st["modules"][0].update(module_knobs);
        sandbox.station(st.dump());
    }
};

TEST_P(RailProgram, AnsweringModuleFourTransactionsWithTheirWaits) {
    const Program& p = GetParam();
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p.label) + p.reading + "\n");
    Lines expected = run_transactions(0, p.channel);
    Lines seq = trace_kinds(r.trace, {"smb", "wait"});
    // Four transactions of three lines each: the wait before, the transaction, the wait after.
    // This has to be an ASSERT, because the loop below indexes up to seq[11].
    ASSERT_EQ(seq.size(), 12u);
    const Lines waits[] = {BYTE_TRY, BYTE_TRY, WORD_TRY, BYTE_TRY};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seq[3 * i], waits[i][0]);
        // Only the start is compared, since the traced line goes on with the outcome; the status
        // is checked separately on the next line.
        EXPECT_EQ(seq[3 * i + 1].substr(0, expected[i].size()), expected[i]);
        EXPECT_NE(seq[3 * i + 1].find("status=0x02"), std::string::npos) << seq[3 * i + 1];
        EXPECT_EQ(seq[3 * i + 2], waits[i][1]);
    }
    EXPECT_EQ(vexo_test::total_wait_us(r.trace), 135000u);
    EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
}

TEST_P(RailProgram, FailuresAndTheirExitStatus) {
    const Program& p = GetParam();
    struct {
        const char* name;
        json module;
        const char* column3;
        std::string out;
        int status;
        // How many transactions the run makes; it also selects which extra checks apply at the end
        // of the loop.
        size_t transactions;
    } cases[] = {
        {"no ADC", {{"adc", {{"present", false}}}}, "0", "ADC Not Exist!\n", 3, 4},
        {"another channel's tag", {{"adc", {{"wrong_tag", true}}}}, "0", p.failure, 4, 4},
        {"module never answers", {{"present", false}}, "0", std::string("pcam_status 1\n") + p.failure, 4, 21},
        {"column 3 above 3", json::object(), "7", p.failure, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        station_with(c.module);
        // The argument stays 0 and VEXO0.txt is still the file read; only column 3 changes. With 7
        // there, the run must fail before it reaches the bus.
        sandbox.put("VEXO0.txt", modfile_line((unsigned)atoi(c.column3)));
        RunResult r = sandbox.run(p.name, {"0"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        Lines t = transactions(r.trace);
        EXPECT_EQ(t.size(), c.transactions);
        // The closing write of 0x80 to 0x84 is expected after a failed conversion too, not just
        // after a good reading.
        if (c.transactions == 4) expect_prefixes(t, run_transactions(0, p.channel));  // pcam off after the line
        if (c.transactions == 21) {
            // 735000 us over 21 transactions is 35000 us for each on average, so a change to the
            // number of tries or to the waits shows up here.
            EXPECT_EQ(vexo_test::total_wait_us(r.trace), 735000u);
        }
        if (c.transactions == 0) {
            EXPECT_EQ(io_lines(r), Lines{});
        }
    }
}

TEST_P(RailProgram, FileStepFailuresMakeNoModuleOperation) {
    const Program& p = GetParam();
    // The case without a file must stay first, because the files put by later cases remain in the
    // sandbox. The second case ends after column 6, and the third has a column 7 that is not a
    // number.
    struct {
        const char* content;  // nullptr: no file
        const char* out;
    } cases[] = {
        {nullptr, "VEXO Initialization Error : Can't Open File!\n"},
        {"0x03\t0x00\t0x00\t0x9054\t0x10B5\t0x0000F000\r\n", "VEXO Initialization Error : Invalid File Content!\n"},
        {"0x03\t0x00\t0x00\t0x9054\t0x10B5\t0x0000F000\tx\r\n", "VEXO Initialization Error : Invalid File Content!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.content) sandbox.put("VEXO0.txt", c.content);
        RunResult r = sandbox.run(p.name, {"0"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(io_lines(r), Lines{});
    }
}

TEST_P(RailProgram, UsageAndOutOfMemory) {
    const Program& p = GetParam();
    // A valid file is in place for both runs, so neither result can come from the file step, which
    // would exit with status 2.
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Error!  Please specify [Module Address]!\n") + p.example);
    EXPECT_EQ(io_lines(r), Lines{});

    r = sandbox.run(p.name, {"0"}, "", vexo_test::failing_allocation(64));
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "VEXO Initialization Error : VEXO: out of memory.\n");
    EXPECT_EQ(io_lines(r), Lines{});
}

TEST_P(RailProgram, ArgumentFromAResponseFile) {
    const Program& p = GetParam();
    sandbox.put("args.txt", "0\n");
    sandbox.put("VEXO0.txt", modfile_line(0));
    RunResult r = sandbox.run(p.name, {"@args.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p.label) + p.reading + "\n");
}

// Type 5 changes only the scaling: the run still makes its four transactions and exits with 0, but
// prints zero.
TEST_P(RailProgram, ModuleTypeOutsideTheTableReadsZero) {
    const Program& p = GetParam();
    sandbox.put("VEXO0.txt", modfile_line(0, 5));
    RunResult r = sandbox.run(p.name, {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(p.label) + "0.000000\n");
    EXPECT_EQ(transactions(r.trace).size(), 4u);
}

// The program name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, RailProgram, ::testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace

TEST(RailProgramReadings, ScaledByTheTypeInColumnSeven) {
    // The printed value is the low 12 bits of the raw word times full scale / 4096. For rail12v,
    // code 0xCCD is 3277: types 1 and 3 give 3277 * 15 / 4096 = 12.000732, types 0 and 2 give 3277
    // * 2.5 / 4096 = 2.000122. For rail33c, 0x41F4 leaves 0x1F4 = 500, and 500 * 1.25 / 4096 =
    // 0.152588. The top digit of each raw word matches that of the program's channel byte, as the
    // tag check needs.
    struct {
        const char* program;
        json module;    // knobs of module 0
        unsigned type;  // column 7
        const char* out;
    } cases[] = {
        {"rail33v", json::object(), 0, "3.3V Voltage = 3.299561\n"},
        {"rail33v", json::object(), 1, "3.3V Voltage = 3.299561\n"},
        {"rail33v", json::object(), 2, "3.3V Voltage = 3.299561\n"},
        {"rail33v", json::object(), 3, "3.3V Voltage = 3.299561\n"},
        // A type 1 module converts 12 V to code 0xCCD; the label stays 12V.
        {"rail12v", {{"part_number", 1}}, 1, "12V Voltage = 12.000732\n"},
        {"rail12v", {{"part_number", 1}}, 3, "12V Voltage = 12.000732\n"},
        {"rail12v", {{"part_number", 1}}, 0, "12V Voltage = 2.000122\n"},
        {"rail12v", {{"part_number", 1}}, 2, "12V Voltage = 2.000122\n"},
        {"rail33c", {{"adc", {{"raw", "0x41F4"}}}}, 0, "3.3V Current = 0.152588\n"},
        {"rail12c", {{"adc", {{"raw", "0x1FFF"}}}}, 3, "12V Current = 2.499390\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " type " << c.type);
        Sandbox sandbox;
        json st = mox_station();
        st["modules"][0].update(c.module);
        sandbox.station(st.dump());
        sandbox.put("VEXO0.txt", modfile_line(0, c.type));
        RunResult r = sandbox.run(c.program, {"0"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(RailProgramReadings, ColumnThreeChoosesTheModule) {
    Sandbox sandbox;
    json st = mox_station();
    // 3.0 V differs from module 0's rail, so reading the wrong module would show in the output. It
    // converts to code 2458, and 2458 * 5 / 4096 = 3.000488.
    st["modules"].push_back({{"address", 2}, {"power_at_start", true}, {"rails", {{"v33", 3.0}}}});
    sandbox.station(st.dump());
    // The argument 1 picks this file, and its column 3 then sends the transactions to module 2;
    // the two numbers differ so that the test can tell them apart.
    sandbox.put("VEXO1.txt", modfile_line(2));
    RunResult r = sandbox.run("rail33v", {"1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3.3V Voltage = 3.000488\n");
    expect_prefixes(transactions(r.trace), run_transactions(2, 0x80));
}
