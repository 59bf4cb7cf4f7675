// The module command set against simulated modules: the retry shape of every
// operation, the address check, the control and beeper bytes, the status
// bits, Pon's outcomes and the release.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module_unit.h"
#include "moxctrl.h"
#include "smbctrl.h"
#include "vexsim/sim.h"

using vexo_test::BYTE_TRY;
using vexo_test::expect_prefixes;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::mox_station;
using vexo_test::operator+;
using vexo_test::stdout_of;
using vexo_test::times;
using vexo_test::trace_kinds;
using vexo_test::transactions;
using vexo_test::use_module_station;

namespace {

Lines trace() { return vexsim::trace_lines(); }

// Each transaction's line starts with the expected text; the count matches.
void expect_transactions(const Lines& actual, const std::string& expected, size_t count) {
    // Not an ASSERT, so that with a wrong count the lines themselves are still compared and
    // printed. They are compared by their start, because a read's line may go on after the
    // expected text.
    EXPECT_EQ(actual.size(), count);
    for (const std::string& l : actual) EXPECT_EQ(l.substr(0, expected.size()), expected) << l;
}

// Receives bytes whose value most cases do not check. It has static storage so that lambdas
// without a capture can pass its address.
uint8_t byte_out = 0;

// One row per operation, with its arguments already bound in the call so that the test can treat
// all rows alike. Results follow two patterns: commands and the reads that store a byte return 0
// or 1, while the bit readers return the bit itself, or -1 when no read succeeded.
struct Op {
    // Also read by the test, which looks for "PcamInit" to expect its printed line, so a renamed
    // row changes what is expected.
    const char* name;
    std::function<int()> call;
    const char* transaction;  // the start of each try's "smb ..." line
    // The bound is 5 except for GetPn, which tries up to 11 times.
    int tries;                // at most
    // Follows from the status the test sets: for 0xA5 GetCd must return 1 and GetPsts 0, and both
    // count as success.
    int ok;                   // result when a try succeeds (status byte 0xA5)
    int fail;                 // result when every try failed
};

// clang-format off
const Op OPS[] = {
    {"PcamInit", [] { return PcamInit(0); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0xC0", 5, 0, 1},
    {"PcamExit", [] { return PcamExit(0); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x80", 5, 0, 1},
    {"Poff", [] { return Poff(0); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x20", 5, 0, 1},
    {"LedGoOn", [] { return LedGo(0, 5); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x0C", 5, 0, 1},
    {"LedGoOff", [] { return LedGo(0, 0); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x08", 5, 0, 1},
    {"LedNgOn", [] { return LedNg(0, 0xFFFFFFFF); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x03", 5, 0, 1},
    {"LedNgOff", [] { return LedNg(0, 0); }, "smb write-byte-data addr=0x98 cmd=0x84 data=0x02", 5, 0, 1},
    {"Beeper6_7", [] { return Beeper(0, 6, 7); }, "smb write-byte-data addr=0x98 cmd=0x85 data=0x8B", 5, 0, 1},
    {"Beeper1_2", [] { return Beeper(0, 1, 2); }, "smb write-byte-data addr=0x98 cmd=0x85 data=0x86", 5, 0, 1},
    {"GetStatus", [] { return GetStatus(0, &byte_out); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 0, 1},
    {"GetCd", [] { return GetCd(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 1, -1},
    {"GetPsts", [] { return GetPsts(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 0, -1},
    {"GetPcam", [] { return GetPcam(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 1, -1},
    {"Get3V3APs", [] { return Get3V3APs(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 1, -1},
    {"Get3V3Ps", [] { return Get3V3Ps(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 0, -1},
    {"Get1V5Ps", [] { return Get1V5Ps(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 1, -1},
    {"GetLgos", [] { return GetLgos(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 0, -1},
    {"GetLngs", [] { return GetLngs(0); }, "smb read-byte-data addr=0x99 cmd=0x00", 5, 0, -1},
    {"GetPn", [] { return GetPn(0, &byte_out); }, "smb read-byte-data addr=0x99 cmd=0x01", 11, 0, 1},
};
// clang-format on

void PrintTo(const Op& op, std::ostream* os) { *os << op.name; }

// The values index the array in retry_name, so both must keep the same order.
enum Answer { AT_ONCE, AT_THIRD_TRY, NEVER };

// Runs each operation with each answer: 19 rows times 3 answers give 57 cases.
class Retry : public ::testing::TestWithParam<std::tuple<Op, Answer>> {};

TEST_P(Retry, TriesWaitsAndResult) {
    const Op& op = std::get<0>(GetParam());
    Answer answer = std::get<1>(GetParam());
    json st = mox_station();
    st["modules"][0]["status"] = "0xA5";
    // The module refuses transactions 1 and 2 and takes the third, so an operation must stop after
    // exactly three tries, well before its bound.
    if (answer == AT_THIRD_TRY) st["modules"][0]["nack"] = json::array({{{"from", 1}, {"to", 2}}});
    // An absent module answers nothing, so the operation uses up all its tries.
    if (answer == NEVER) st["modules"][0]["present"] = false;
    use_module_station(st);

    int tries = answer == AT_ONCE ? 1 : answer == AT_THIRD_TRY ? 3 : op.tries;
    // The call runs inside the capture because silence is part of the contract: text printed by an
    // operation would otherwise go unnoticed.
    std::string out = stdout_of([&] { EXPECT_EQ(op.call(), answer == NEVER ? op.fail : op.ok); });

    expect_transactions(transactions(trace()), op.transaction, (size_t)tries);
    // Each try is followed by its two waits, the successful one included: AT_ONCE gives two wait
    // lines, AT_THIRD_TRY six, and GetPn with no answer 22.
    EXPECT_EQ(trace_kinds(trace(), {"wait"}), times(tries, BYTE_TRY));
    // PcamInit prints its status line only when every try failed; a success at the third try stays
    // silent.
    bool pcam_line = answer == NEVER && std::string(op.name) == "PcamInit";
    EXPECT_EQ(out, pcam_line ? "pcam_status 1\n" : "");
}

// Builds names such as "GetPn_AtThirdTry". gtest needs them unique within the suite, which the
// pair of operation and answer gives.
std::string retry_name(const testing::TestParamInfo<Retry::ParamType>& info) {
    const char* answers[] = {"AtOnce", "AtThirdTry", "Never"};
    return std::string(std::get<0>(info.param).name) + "_" + answers[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Operations, Retry,
                         ::testing::Combine(::testing::ValuesIn(OPS), ::testing::Values(AT_ONCE, AT_THIRD_TRY, NEVER)),
                         retry_name);

}  // namespace

// Covers each operation that takes a module number directly. Such a number must be refused before
// anything is recorded or sent, so that a bad argument cannot redirect later calls to another
// module.
TEST(AddressCheck, AboveThreeSendsNothingAndChangesNoGlobal) {
    uint16_t word = 0x1234;
    // clang-format off
    const std::function<int(uint32_t)> ops[] = {
        PcamInit, PcamExit, Pon, Poff,
        [](uint32_t m) { return LedGo(m, 1); }, [](uint32_t m) { return LedNg(m, 1); },
        [](uint32_t m) { return Beeper(m, 1, 1); }, [](uint32_t m) { return GetStatus(m, &byte_out); },
        GetCd, GetPsts, GetPcam, Get3V3APs, Get3V3Ps, Get1V5Ps, GetLgos, GetLngs,
        MoxCtrl_Exit, MoxCtrl_ExitEx,
        [](uint32_t m) { return GetPn(m, &byte_out); },
        [&](uint32_t m) { return AdcConv(m, 0x80, &word); },
        Set3V3ICal, Set1V5ICal,
    };
    // clang-format on
    use_module_station(mox_station());
    // Modules are 0 to 3, so 4 is the first number refused. 0xFFFFFFFF would be -1 in a signed
    // comparison and slip under the limit.
    for (uint32_t address : {4u, 0xFFFFFFFFu}) {
        for (size_t i = 0; i < std::size(ops); i++) {
            SCOPED_TRACE(testing::Message() << "operation " << i << " address " << address);
            // Set again before each call, so that a change is reported for the operation that made
            // it. 0x9A is the slave address that belongs to module 1.
            moduleaddr = 1;
            smbaddr = 0x9A;
            pcam = psts = cds = 1;
            usecal = 3;
            byte_out = 0x5A;
            EXPECT_EQ(ops[i](address), MOXCTRL_ERROR_MOXNOTEXIST);
            EXPECT_EQ(moduleaddr, 1u);
            EXPECT_EQ(smbaddr, 0x9Au);
            EXPECT_EQ(pcam + psts + cds, 3u);
            EXPECT_EQ(usecal, 3);
            EXPECT_EQ(byte_out, 0x5A);
            // Set only once, before the loops, so it must survive all the calls and not just
            // AdcConv's.
            EXPECT_EQ(word, 0x1234);
        }
    }
    // Looks at the trace once for all 44 calls. It must have no wait lines either: a refused
    // number costs no time.
    EXPECT_EQ(trace(), Lines{});
}

TEST(Addressing, EachModuleAtItsOwnSlaveAddress) {
    json st = mox_station();
    // The station already has module 0; this adds 1 to 3.
    for (int n = 1; n < 4; n++) st["modules"].push_back({{"address", n}});
    use_module_station(st);
    for (uint32_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        // Leaves only this round's two transactions in the trace, which the count below relies on.
        vexsim::clear_trace();
        ASSERT_EQ(LedGo(n, 1), 0);
        EXPECT_EQ(moduleaddr, n);
        // Gives 0x98, 0x9A, 0x9C and 0x9E: the step is 2 because the lowest bit of the address
        // byte tells a read from a write.
        EXPECT_EQ(smbaddr, 0x98 + 2 * n);
        uint8_t status;
        ASSERT_EQ(GetStatus(n, &status), 0);
        char write[80], read[80];
        // For module 2 the write goes to 0x9C and the read to 0x9D.
        snprintf(write, sizeof write, "smb write-byte-data addr=0x%02X cmd=0x84 data=0x0C", 0x98 + 2 * n);
        snprintf(read, sizeof read, "smb read-byte-data addr=0x%02X cmd=0x00", 0x99 + 2 * n);
        Lines tx = transactions(trace());
        // Has to stop the test on failure, since the next lines index both entries.
        ASSERT_EQ(tx.size(), 2u);
        EXPECT_EQ(tx[0], write);
        EXPECT_EQ(tx[1].substr(0, strlen(read)), read);
        // Asks the simulated module itself, so the command must have reached this module and not
        // just appeared on the bus.
        EXPECT_TRUE(vexsim::module_view((int)n).go);
    }
}

namespace {

uint16_t word_out;
double value_out;

// Here the module number stays a parameter, unlike in Op, because the test chooses the module. The
// voltage and current functions are included, so an operation may make more than one transaction.
struct ModuleOp {
    const char* name;
    std::function<int(uint32_t)> op;
    // The default lets a row leave the result out; only Get3V3APs sets it.
    int ok = 0;  // the 3.3 V auxiliary bit is on while the module is present
};

void PrintTo(const ModuleOp& o, std::ostream* os) { *os << o.name; }

// clang-format off
const ModuleOp MODULE_OPS[] = {
    {"PcamInit", PcamInit}, {"PcamExit", PcamExit}, {"Pon", Pon}, {"Poff", Poff},
    {"LedGo", [](uint32_t m) { return LedGo(m, 1); }}, {"LedNg", [](uint32_t m) { return LedNg(m, 0); }},
    {"Beeper", [](uint32_t m) { return Beeper(m, 2, 1); }},
    {"GetStatus", [](uint32_t m) { return GetStatus(m, &byte_out); }},
    {"GetCd", GetCd}, {"GetPsts", GetPsts}, {"GetPcam", GetPcam}, {"Get3V3APs", Get3V3APs, 1},
    {"Get3V3Ps", Get3V3Ps}, {"Get1V5Ps", Get1V5Ps}, {"GetLgos", GetLgos}, {"GetLngs", GetLngs},
    {"GetPn", [](uint32_t m) { return GetPn(m, &byte_out); }},
    {"AdcConv", [](uint32_t m) { return AdcConv(m, 0x20, &word_out); }},
    {"Rail33Voltage", [](uint32_t m) { return Rail33Voltage(m, &value_out); }},
    {"Rail33Current", [](uint32_t m) { return Rail33Current(m, &value_out); }},
    {"Get1V5Voltage", [](uint32_t m) { return Get1V5Voltage(m, &value_out); }},
    {"Get1V5Current", [](uint32_t m) { return Get1V5Current(m, &value_out); }},
    {"Set3V3ICal", Set3V3ICal}, {"Set1V5ICal", Set1V5ICal},
};
// clang-format on

class AddressingOp : public ::testing::TestWithParam<ModuleOp> {};

}  // namespace

// Addresses a module other than 0, so that an operation with a fixed address, or one that forgets
// to pass its number on to a helper, is caught.
TEST_P(AddressingOp, RecordsItsModuleAndTalksOnlyToIt) {
    const ModuleOp& o = GetParam();
    json st = mox_station();
    for (int n = 1; n < 4; n++) st["modules"].push_back({{"address", n}});  // empty slots
    use_module_station(st);
    // Starts from module 0's values, so the 2 and the 0x9C checked below can only come from the
    // operation.
    moduleaddr = 0;
    smbaddr = 0x98;
    EXPECT_EQ(o.op(2), o.ok);
    EXPECT_EQ(moduleaddr, 2u);
    EXPECT_EQ(smbaddr, 0x9Cu);
    Lines tx = transactions(trace());
    // Without this an operation that sends nothing would pass, as the loop would have no line to
    // check.
    EXPECT_FALSE(tx.empty());
    for (const std::string& l : tx) {
        // Module 2 is written at 0x9C and read at 0x9D. The blanks around the pattern make it
        // match the whole field.
        bool to_module2 = l.find(" addr=0x9C ") != std::string::npos || l.find(" addr=0x9D ") != std::string::npos;
        EXPECT_TRUE(to_module2) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, AddressingOp, ::testing::ValuesIn(MODULE_OPS),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct FlagCase {
    const char* name;
    int (*op)(uint32_t);
    uint32_t* flag;
    // The opposite of what success would store: PcamInit sets pcam to 1, so it starts from 0, and
    // PcamExit clears it, so it starts from 1. A flag changed in spite of the failure therefore
    // shows.
    uint32_t preset;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class FailedCommands : public ::testing::TestWithParam<FlagCase> {};

}  // namespace

TEST_P(FailedCommands, LeaveTheirFlag) {
    const FlagCase& c = GetParam();
    json st = mox_station();
    st["modules"][0]["present"] = false;
    use_module_station(st);
    *c.flag = c.preset;
    // The capture only keeps PcamInit's failure line out of the test's own output; the text is
    // checked in the Retry cases.
    stdout_of([&] { EXPECT_EQ(c.op(0), 1); });
    EXPECT_EQ(*c.flag, c.preset);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Commands, FailedCommands,
                         ::testing::Values(FlagCase{"PcamInit", PcamInit, &pcam, 0},
                                           FlagCase{"PcamExit", PcamExit, &pcam, 1},
                                           FlagCase{"Poff", Poff, &psts, 1}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

namespace {

struct StatusCase {
    const char* status;
    // Must keep the order of the readers table in the test; entries 0 to 2 are also the values
    // expected in pcam, psts and cds.
    int bits[8];  // GetPcam, GetPsts, GetCd, GetLgos, GetLngs, Get3V3APs, Get3V3Ps, Get1V5Ps
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status; }

class StatusByte : public ::testing::TestWithParam<StatusCase> {};

}  // namespace

TEST_P(StatusByte, EachReaderReturnsItsBitAndSetsItsFlag) {
    const StatusCase& c = GetParam();
    const struct {
        const char* name;
        int (*read)(uint32_t);
    } readers[8] = {{"GetPcam", GetPcam}, {"GetPsts", GetPsts},     {"GetCd", GetCd},       {"GetLgos", GetLgos},
                    {"GetLngs", GetLngs}, {"Get3V3APs", Get3V3APs}, {"Get3V3Ps", Get3V3Ps}, {"Get1V5Ps", Get1V5Ps}};
    json st = mox_station();
    st["modules"][0]["status"] = c.status;
    use_module_station(st);
    // 7 is neither 0 nor 1, so a flag that its reader failed to write is noticed.
    pcam = psts = cds = 7;
    for (int i = 0; i < 8; i++) EXPECT_EQ(readers[i].read(0), c.bits[i]) << readers[i].name;
    EXPECT_EQ(pcam, (uint32_t)c.bits[0]);
    EXPECT_EQ(psts, (uint32_t)c.bits[1]);
    EXPECT_EQ(cds, (uint32_t)c.bits[2]);
}

// 0x5A is the complement of 0xA5, so each reader is seen returning both 0 and 1, and a reader that
// takes a neighbouring bit or a wrong polarity fails in at least one case.
INSTANTIATE_TEST_SUITE_P(Bytes, StatusByte,
                         ::testing::Values(StatusCase{"0xA5", {1, 0, 1, 0, 0, 1, 0, 1}},
                                           StatusCase{"0x5A", {0, 1, 0, 1, 1, 0, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.status); });

TEST(StatusBits, FailedReadsLeaveTheFlags) {
    json st = mox_station();
    st["modules"][0]["present"] = false;
    use_module_station(st);
    // Starts from 1, so a failed read that stored 0 or the -1 it returns would change the sum.
    pcam = psts = cds = 1;
    EXPECT_EQ(GetPcam(0), -1);
    EXPECT_EQ(GetPsts(0), -1);
    EXPECT_EQ(GetCd(0), -1);
    EXPECT_EQ(pcam + psts + cds, 3u);
}

namespace {

struct FlagsCase {
    const char* status;
    uint8_t byte;
    // The preset is the opposite of the flags expected, so each flag has to be written by the
    // call.
    uint32_t preset, flags;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << "status " << c.status; }

class GetStatusFlags : public ::testing::TestWithParam<FlagsCase> {};

}  // namespace

TEST_P(GetStatusFlags, SetsTheThreeFlagsFromTheByte) {
    const FlagsCase& c = GetParam();
    json st = mox_station();
    st["modules"][0]["status"] = c.status;
    use_module_station(st);
    pcam = psts = cds = c.preset;
    uint8_t byte = 0;
    EXPECT_EQ(GetStatus(0, &byte), 0);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(pcam, c.flags);
    EXPECT_EQ(psts, c.flags);
    EXPECT_EQ(cds, c.flags);
}

// 0xE0 has only the three upper bits set and 0x1F only the five lower ones, so the flags come from
// bits 5 to 7 and the rest of the byte has no influence.
INSTANTIATE_TEST_SUITE_P(Bytes, GetStatusFlags,
                         ::testing::Values(FlagsCase{"0xE0", 0xE0, 0, 1}, FlagsCase{"0x1F", 0x1F, 1, 0}),
                         [](const auto& info) { return std::string(info.param.status); });

TEST(GetStatus, FiveFailedReadsStoreZeroAndKeepTheFlags) {
    json st = mox_station();
    st["modules"][0]["present"] = false;
    use_module_station(st);
    pcam = psts = cds = 1;
    // A nonzero start shows that failure stores 0 as well. A caller must look at the result first,
    // since a 0 in the byte may also mean that nothing was read.
    uint8_t byte = 0x77;
    EXPECT_EQ(GetStatus(0, &byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(pcam + psts + cds, 3u);
}

namespace {

// The cases differ in where Pon stops. If no write succeeds it returns 1 and never reads. After a
// write it reads the status and returns 4 both when the bit shows no power and when no read
// succeeds.
struct PonCase {
    const char* name;
    json module;  // knobs added to module 0
    int result;
    Lines transactions;
    // Tells the two results of 4 apart: 0 when a read showed the power missing, and still 1 when
    // no read succeeded and the flag was left alone.
    uint32_t psts_after;  // psts is preset to 1
    // In the last case the slot stays powered although Pon reports failure, so a result of 4 does
    // not mean that the power is off.
    bool power;           // slot power afterwards, off at the start
};

void PrintTo(const PonCase& c, std::ostream* os) { *os << c.name; }

const std::string PON_WRITE = "smb write-byte-data addr=0x98 cmd=0x84 data=0x30";
const std::string PON_READ = "smb read-byte-data addr=0x99 cmd=0x00";

// clang-format off
const PonCase PON_CASES[] = {
    {"power comes on", json::object(), 0, {PON_WRITE, PON_READ}, 1, true},
    {"power fails", {{"power_fails", true}}, 4, {PON_WRITE, PON_READ}, 0, false},
    {"writes fail", {{"nack", json::array({{{"command", "0x84"}}})}}, 1, times(5, {PON_WRITE}), 1, false},
    {"status reads fail", {{"nack", json::array({{{"command", "0x00"}}})}}, 4,
     Lines{PON_WRITE} + times(5, {PON_READ}), 1, true},
};
// clang-format on

class PonOutcome : public ::testing::TestWithParam<PonCase> {};

}  // namespace

TEST_P(PonOutcome, WritesThenReadsTheSlotPowerBit) {
    const PonCase& c = GetParam();
    json st = mox_station();
    // Starts unpowered, so that power seen afterwards is Pon's doing.
    st["modules"][0]["power_at_start"] = false;
    // Merges the case's knobs over the module's own; an empty object changes nothing.
    st["modules"][0].update(c.module);
    use_module_station(st);
    psts = 1;
    EXPECT_EQ(Pon(0), c.result);
    Lines tx = transactions(trace());
    expect_prefixes(tx, c.transactions);
    // Reads and writes wait alike, so one write and five failed reads give six pairs of waits.
    EXPECT_EQ(trace_kinds(trace(), {"wait"}), times((int)tx.size(), BYTE_TRY));
    EXPECT_EQ(psts, c.psts_after);
    EXPECT_EQ(vexsim::module_view(0).power, c.power);
}

// The names contain blanks, which gtest does not accept in a test name, so they go through
// case_name.
INSTANTIATE_TEST_SUITE_P(Slots, PonOutcome, ::testing::ValuesIn(PON_CASES),
                         [](const auto& info) { return vexo_test::case_name(info.param.name); });

TEST(Pcam, FlagFollowsSuccessfulCommandsOnly) {
    use_module_station(mox_station());
    EXPECT_EQ(PcamInit(0), 0);
    EXPECT_EQ(pcam, 1u);
    EXPECT_TRUE(vexsim::module_view(0).pcam);
    EXPECT_EQ(PcamExit(0), 0);
    EXPECT_EQ(pcam, 0u);
    EXPECT_FALSE(vexsim::module_view(0).pcam);

    json st = mox_station();
    st["modules"][0]["present"] = false;
    use_module_station(st);
    // Set by hand because a successful PcamExit would clear it: a 1 afterwards proves that the
    // failed command did not.
    pcam = 1;
    EXPECT_EQ(PcamExit(0), 1);
    EXPECT_EQ(pcam, 1u);
}

TEST(IsDevValid, FollowsSlotPowerAndTheBindFlag) {
    use_module_station(mox_station());
    // Returns -2 although the slot is powered: the answer comes from the recorded psts flag, which
    // the status read below brings up to date, and not from the module.
    EXPECT_EQ(IsDevValid(), -2);
    uint8_t byte;
    ASSERT_EQ(GetStatus(0, &byte), 0);  // the slot holding a card is powered
    EXPECT_EQ(psts, 1u);
    EXPECT_EQ(IsDevValid(), 0);
    devvalid = 1;
    EXPECT_EQ(IsDevValid(), 1);
    ASSERT_EQ(Poff(0), 0);
    // Missing power takes precedence: the test has not cleared devvalid, and the answer is -2
    // again.
    EXPECT_EQ(IsDevValid(), -2);
}

TEST(MoxCtrlExit, ReleasesWithoutTalkingToTheModule) {
    use_module_station(mox_station());
    const struct {
        const char* name;
        int (*exit_fn)(uint32_t);
    } exits[] = {{"MoxCtrl_Exit", MoxCtrl_Exit}, {"MoxCtrl_ExitEx", MoxCtrl_ExitEx}};
    for (const auto& [name, exit_fn] : exits) {
        SCOPED_TRACE(name);
        // Module 3 would have 0x9E, so the unchanged 0x98 shows that the release records only the
        // module number.
        smbaddr = 0x98;
        // A nonzero start makes the reset to 0 visible.
        pSMBDev = 3;
        EXPECT_EQ(exit_fn(3), 0);
        EXPECT_EQ(moduleaddr, 3u);
        EXPECT_EQ(smbaddr, 0x98u);
        EXPECT_EQ(pSMBDev, 0);
    }
    EXPECT_EQ(trace(), Lines{});
}

// The code is the index into the table, so a name inserted or moved would make every later code
// report the wrong text. The first name is compared with the spelling it has in the table.
TEST(ErrorNames, InCodeOrder) {
    const char* names[8] = {"MOKCTRL_SUCCESS",           "MOXCTRL_ERROR",           "MOXCTRL_ERROR_MOXNOTEXIST",
                            "MOXCTRL_ERROR_ADCNOTEXIST", "MOXCTRL_ERROR_POWERFAIL", "MOXCTRL_ERROR_DEVNOTEXIST",
                            "MOXCTRL_ERROR_DEVNOTMATCH", "MOXCTRL_ERROR_DEVNEEDCFG"};
    for (int code = 0; code < 8; code++) EXPECT_STREQ(errorstr[code], names[code]);
    // Fixes the layout at eight rows of 256 bytes, which also rules out a ninth entry that the
    // loop would not see.
    EXPECT_EQ(sizeof errorstr, 8u * 256u);
}
