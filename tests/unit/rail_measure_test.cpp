// Module type and rail measurement against simulated modules: scaling of the
// tagged ADC result, the conversion's two retry loops, the part number and
// model names, and the current-offset calibration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_unit.h"
#include "moxctrl.h"
#include "smbctrl.h"
#include "vexsim/sim.h"

using vexo_test::BYTE_TRY;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::mox_station;
using vexo_test::operator+;
using vexo_test::times;
using vexo_test::trace_kinds;
using vexo_test::transactions;
using vexo_test::use_module_station;
using vexo_test::WORD_TRY;

namespace {

// Module 0 whose every ADC result reads this word.
json raw_station(const char* word) {
    json st = mox_station();
    // The fixed word answers every conversion whatever channel was started, so a case can give a
    // reading the tag of another channel.
    st["modules"][0]["adc"] = {{"raw", word}};
    return st;
}

Lines trace() { return vexsim::trace_lines(); }

// The four rail readings share this signature, a module address and a place for the result, so the
// tables below can hold them as plain function pointers.
typedef int (*Reading)(uint32_t, double*);

// Code times a positive multiplier is never negative, so finding -7 afterwards proves that a
// failed reading stored nothing, not even a zero.
const double UNTOUCHED = -7.0;

// One result word passed through one rail reading. The type selects the multipliers, and status is
// the reading's return value.
struct ScaleCase {
    const char* name;
    const char* word;
    int type;  // -1: no setter has run
    Reading reading;
    int status;
    double value;  // UNTOUCHED when the reading fails
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

// A value is the low 12 bits × 2.5 / 4096 × the rail's multiplier: 0x8A8F holds code 2703, and
// 2703 × 2.5 / 4096 × 2 = 3.299560546875. The top four bits are tags: 0x8000 for 3.3V voltage,
// 0x4000 for 3.3V current, 0x2000 and 0x1000 for voltage and current of the second rail. A reading
// needs its own tag and tolerates others beside it. It returns 1 if just other tags are set and 3
// if none is.
const ScaleCase SCALE_CASES[] = {
    {"3.3V voltage, code 0xA8F", "0x8A8F", 0, Rail33Voltage, 0, 3.299560546875},
    {"3.3V voltage on type 3", "0x8A8F", 3, Rail33Voltage, 0, 3.299560546875},
    {"second rail on type 1", "0x2CCD", 1, Get1V5Voltage, 0, 12.000732421875},
    {"second rail on type 0", "0x2CCD", 0, Get1V5Voltage, 0, 2.0001220703125},
    {"3.3V current, code 500", "0x41F4", 0, Rail33Current, 0, 0.152587890625},
    {"3.3V current on type 1", "0x41F4", 1, Rail33Current, 0, 0.30517578125},
    {"second-rail current on type 2", "0x1FFF", 2, Get1V5Current, 0, 0.624847412109375},
    {"second-rail current on type 3", "0x1FFF", 3, Get1V5Current, 0, 2.4993896484375},
    {"no tag: 3.3V voltage", "0x0ABC", 0, Rail33Voltage, 3, UNTOUCHED},
    {"no tag: 3.3V current", "0x0ABC", 0, Rail33Current, 3, UNTOUCHED},
    {"no tag: second-rail voltage", "0x0ABC", 0, Get1V5Voltage, 3, UNTOUCHED},
    {"no tag: second-rail current", "0x0ABC", 0, Get1V5Current, 3, UNTOUCHED},
    {"current's tag on the voltage", "0x4123", 0, Rail33Voltage, 1, UNTOUCHED},
    {"voltage's tag on the current", "0x8123", 0, Rail33Current, 1, UNTOUCHED},
    {"3.3V tags on the second rail", "0xC800", 0, Get1V5Voltage, 1, UNTOUCHED},
    {"second-rail voltage tag on its current", "0x2ABC", 0, Get1V5Current, 1, UNTOUCHED},
    {"two tags: voltage", "0xC800", 0, Rail33Voltage, 0, 2.5},
    {"two tags: current", "0xC800", 0, Rail33Current, 0, 0.625},
    {"every tag: 3.3V voltage", "0xFFFF", 0, Rail33Voltage, 0, 4.998779296875},
    {"every tag: 3.3V current", "0xFFFF", 0, Rail33Current, 0, 1.24969482421875},
    {"every tag: second-rail voltage", "0xFFFF", 0, Get1V5Voltage, 0, 2.4993896484375},
    {"every tag: second-rail current", "0xFFFF", 0, Get1V5Current, 0, 0.624847412109375},
    {"code 0", "0x8000", 0, Rail33Voltage, 0, 0.0},
    {"before a setter: voltage", "0x8A8F", -1, Rail33Voltage, 0, 0.0},
    {"before a setter: current", "0x1FFF", -1, Get1V5Current, 0, 0.0},
};

class RailScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RailScaling, ResultWordsModuleTypesAndTags) {
    const ScaleCase& c = GetParam();
    use_module_station(raw_station(c.word));
    // The multipliers are globals that outlive a case. Zeroing them keeps an earlier type from
    // leaking in and gives the cases of type -1 their expected 0.0.
    v1_mul = i1_mul = v2_mul = i2_mul = 0.0;
    if (c.type >= 0) SetPnParam_Ex(c.type);
    double value = UNTOUCHED;
    EXPECT_EQ(c.reading(0, &value), c.status);
    // Exact comparison works here because a 12-bit code times these multipliers and 2.5 / 4096
    // fits a double without rounding.
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Words, RailScaling, ::testing::ValuesIn(SCALE_CASES),
                         [](const auto& info) { return vexo_test::case_name(info.param.name); });

}  // namespace

TEST(AdcConv, AnsweringModuleOneStartOneRead) {
    use_module_station(raw_station("0x8A8F"));
    uint16_t word = 0;
    EXPECT_EQ(AdcConv(0, 0x8F, &word), 0);  // the channel byte is masked to its upper nibble
    EXPECT_EQ(word, 0x8A8F);
    // The start goes to the module's write address 0x98 and the result is fetched from 0x99, the
    // same address with the read bit set. The data byte 0x80 is what remains of channel 0x8F.
    EXPECT_EQ(transactions(trace()), (Lines{"smb write-byte-data addr=0x98 cmd=0x86 data=0x80",
                                            "smb read-word-data addr=0x99 cmd=0x02 data=0x8A8F"}));
    // The waits show one byte transfer followed by one word transfer, so a conversion that
    // succeeds at once adds no delay of its own.
    EXPECT_EQ(trace_kinds(trace(), {"wait"}), BYTE_TRY + WORD_TRY);
    EXPECT_EQ(moduleaddr, 0u);
    EXPECT_EQ(smbaddr, 0x98u);
}

// The two retry loops count separately: three refused starts and a fourth that succeeds still
// leave the read its full eleven tries, 15 transfers in all.
TEST(AdcConv, ThreeFailedStartsThenElevenFailedReads) {
    json st = raw_station("0x8A8F");
    // The first rule refuses transfers 1 to 3 of the start command; the second has no range and
    // refuses every result read.
    st["modules"][0]["nack"] = json::array({{{"command", "0x86"}, {"from", 1}, {"to", 3}}, {{"command", "0x02"}}});
    const Lines expected = times(4, {"smb write-byte-data addr=0x98 cmd=0x86 data=0x80"}) +
                           times(11, {"smb read-word-data addr=0x99 cmd=0x02"});

    use_module_station(st);
    uint16_t word = 0xBEEF;
    EXPECT_EQ(AdcConv(0, 0x80, &word), 1);
    // Once a start has succeeded, failed reads overwrite the caller's word with 0. The 0xBEEF put
    // there before makes that visible.
    EXPECT_EQ(word, 0);
    Lines tx = transactions(trace());
    ASSERT_EQ(tx.size(), expected.size());
    // Compared by prefix, so whatever a line carries after the expected text is not checked.
    for (size_t i = 0; i < tx.size(); i++) EXPECT_EQ(tx[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_EQ(trace_kinds(trace(), {"wait"}), times(4, BYTE_TRY) + times(11, WORD_TRY));

    // Setting up the station again restarts the count of refused starts and the trace, so the
    // reading below meets the same 15 transfers.
    use_module_station(st);
    SetPnParam_Ex(0);
    double volt = UNTOUCHED;
    // The rail reading passes the conversion's failure on as 1 and does not scale the zero word
    // into a believable 0 V.
    EXPECT_EQ(Rail33Voltage(0, &volt), 1);
    EXPECT_EQ(volt, UNTOUCHED);
    EXPECT_EQ(transactions(trace()).size(), expected.size());
}

// When no start succeeds, the function gives up after eleven tries without a result read, and the
// caller's word keeps its old content, unlike after failed reads.
TEST(AdcConv, ElevenFailedStartsLeaveTheWord) {
    json st = raw_station("0x8A8F");
    st["modules"][0]["nack"] = json::array({{{"command", "0x86"}}});
    use_module_station(st);
    uint16_t word = 0xBEEF;
    EXPECT_EQ(AdcConv(0, 0x10, &word), 1);
    EXPECT_EQ(word, 0xBEEF);
    Lines tx = transactions(trace());
    EXPECT_EQ(tx.size(), 11u);
    for (const std::string& l : tx) EXPECT_EQ(l, "smb write-byte-data addr=0x98 cmd=0x86 data=0x10");
}

// Address 4 is refused before any bus traffic. It is still recorded in moduleaddr, while smbaddr
// keeps the address of the module used before.
TEST(RailReadings, RefusedAddressGivesOneAndRecordsIt) {
    const struct {
        const char* name;
        Reading reading;
    } readings[] = {{"Rail33Voltage", Rail33Voltage},
                    {"Rail33Current", Rail33Current},
                    {"Get1V5Voltage", Get1V5Voltage},
                    {"Get1V5Current", Get1V5Current}};
    use_module_station(raw_station("0xFFFF"));
    SetPnParam_Ex(0);
    for (const auto& [name, r] : readings) {
        SCOPED_TRACE(name);
        // Each reading leaves 4 in moduleaddr, so both globals are set back; otherwise the next
        // reading's check would pass on the previous one's value.
        moduleaddr = 0;
        smbaddr = 0x98;
        double value = UNTOUCHED;
        EXPECT_EQ(r(4, &value), 1);
        EXPECT_EQ(value, UNTOUCHED);
        EXPECT_EQ(moduleaddr, 4u);
        EXPECT_EQ(smbaddr, 0x98u);
    }
    // The station is set up once for all four readings, so this covers them together.
    EXPECT_EQ(trace(), Lines{});
}

namespace {

// The expected value is for the 3.3V current; the second rail's follows from usecal in the test.
struct OffsetCase {
    int usecal;
    double expected;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << "usecal " << c.usecal; }

class RailOffset : public ::testing::TestWithParam<OffsetCase> {};

}  // namespace

// The offset is applied for the value 1 alone: usecal 2 reads the same as 0, so the switch is not
// a plain true or false.
TEST_P(RailOffset, SubtractedOnlyWhenUsecalIsOne) {
    const OffsetCase& c = GetParam();
    // 0x51F4 carries both current tags, 0x4000 and 0x1000, with code 500, so one station serves
    // both readings: 500 × 2.5 / 4096 is 0.30517578125, times 0.5 for the first rail and 0.25 for
    // the second.
    use_module_station(raw_station("0x51F4"));
    SetPnParam_Ex(0);
    usecal = c.usecal;
    i3v3offset = 0.01;
    i1v5offset = 0.05;
    double amp = UNTOUCHED;
    ASSERT_EQ(Rail33Current(0, &amp), 0);
    EXPECT_EQ(amp, c.expected);
    ASSERT_EQ(Get1V5Current(0, &amp), 0);
    EXPECT_EQ(amp, c.usecal == 1 ? 0.0762939453125 - 0.05 : 0.0762939453125);
}

INSTANTIATE_TEST_SUITE_P(Usecal, RailOffset,
                         ::testing::Values(OffsetCase{1, 0.152587890625 - 0.01}, OffsetCase{2, 0.152587890625},
                                           OffsetCase{0, 0.152587890625}),
                         [](const auto& info) { return "Usecal" + std::to_string(info.param.usecal); });

// A part number and the state SetPnParam must leave behind: its return value, vexotype and the
// four multipliers.
struct PartCase {
    const char* name;
    json module;  // knobs of module 0
    int result;
    int type;
    double v1, i1, v2, i2;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

// The type is the part number's low three bits: 0xF9 & 7 = 1, 0x0B & 7 = 3, and 0x0D & 7 = 5,
// which is refused. The refused and unreadable cases expect the values the test planted, type 3
// and multipliers of 9.0.
const PartCase PART_CASES[] = {
    {"0xF9: type 1 among set bits", {{"part_number", "0xF9"}}, 0, 1, 2.0, 1.0, 6.0, 1.0},
    {"0x02: type 2", {{"part_number", "0x02"}}, 0, 2, 2.0, 0.5, 1.0, 0.25},
    {"0x0B: type 3", {{"part_number", "0x0B"}}, 0, 3, 2.0, 1.0, 6.0, 1.0},
    {"0x0D: type 5 refused", {{"part_number", "0x0D"}}, 1, 3, 9.0, 9.0, 9.0, 9.0},
    {"part number unreadable", {{"present", false}}, 1, 3, 9.0, 9.0, 9.0, 9.0},
};

class SetPnParamPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(SetPnParamPart, TypeFromBitsTwoToZero) {
    const PartCase& c = GetParam();
    json st = mox_station();
    // The case's knobs are laid over module 0 and leave its other settings as they were.
    st["modules"][0].update(c.module);
    use_module_station(st);
    // Neither 9.0 nor this leftover type may change on failure. For part number 0x0B the type is 3
    // before and after, so there the multipliers are the proof.
    vexotype = 3;
    v1_mul = i1_mul = v2_mul = i2_mul = 9.0;
    EXPECT_EQ(SetPnParam(0), c.result);
    EXPECT_EQ(vexotype, c.type);
    EXPECT_EQ(v1_mul, c.v1);
    EXPECT_EQ(i1_mul, c.i1);
    EXPECT_EQ(v2_mul, c.v2);
    EXPECT_EQ(i2_mul, c.i2);
}

INSTANTIATE_TEST_SUITE_P(PartNumbers, SetPnParamPart, ::testing::ValuesIn(PART_CASES),
                         [](const auto& info) { return vexo_test::case_name(info.param.name); });

// The argument 0 does not choose the module; moduleaddr does. The read goes to 0x9B, which is 0x99
// plus 2 for module 1.
TEST(SetPnParam, ReadsTheModuleInModuleaddr) {
    json st = mox_station();
    st["modules"].push_back({{"address", 1}, {"part_number", "0x03"}});
    use_module_station(st);
    moduleaddr = 1;
    EXPECT_EQ(SetPnParam(0), 0);
    EXPECT_EQ(vexotype, 3);
    EXPECT_EQ(transactions(trace()), (Lines{"smb read-byte-data addr=0x9B cmd=0x01 data=0x03"}));
}

TEST(GetPn, FailedReadsStoreZero) {
    json st = mox_station();
    st["modules"][0]["present"] = false;
    use_module_station(st);
    uint8_t byte = 0x77;
    EXPECT_EQ(GetPn(0, &byte), 1);
    EXPECT_EQ(byte, 0);
}

// Types 7 and -1 have no multipliers: the call still returns 0 and leaves the old ones in place,
// so its result does not tell whether a type is known.
TEST(SetPnParamEx, SetsMultipliersOnlyAndSendsNothing) {
    struct {
        int type;
        double v1, i1, v2, i2;
    } cases[] = {
        {0, 2.0, 0.5, 1.0, 0.25}, {2, 2.0, 0.5, 1.0, 0.25}, {1, 2.0, 1.0, 6.0, 1.0},
        {3, 2.0, 1.0, 6.0, 1.0},  {7, 9.0, 9.0, 9.0, 9.0},  {-1, 9.0, 9.0, 9.0, 9.0},
    };
    use_module_station(mox_station());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        vexotype = 1;
        v1_mul = i1_mul = v2_mul = i2_mul = 9.0;
        EXPECT_EQ(SetPnParam_Ex(c.type), 0);
        // Unlike SetPnParam, this call leaves the current type alone, so multipliers and vexotype
        // can disagree afterwards.
        EXPECT_EQ(vexotype, 1);
        EXPECT_EQ(v1_mul, c.v1);
        EXPECT_EQ(i1_mul, c.i1);
        EXPECT_EQ(v2_mul, c.v2);
        EXPECT_EQ(i2_mul, c.i2);
    }
    EXPECT_EQ(trace(), Lines{});
}

TEST(GetPnName, NameOfTheCurrentTypeWithItsTerminator) {
    struct {
        int type;
        const char* name;  // nullptr: refused
    } cases[] = {{0, "MOX-1L"}, {1, "VRX-1L"}, {2, "VRC-1L"}, {3, "VRX-16L"}, {4, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        vexotype = c.type;
        char buf[12];
        // The filler shows exactly how many bytes were written: "VRX-16L" takes 8 with its
        // terminator and must leave the last 4 untouched. For a refused type all 12 must still be
        // filler.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(GetPnName(buf), c.name ? 0 : 1);
        size_t used = c.name ? strlen(c.name) + 1 : 0;
        if (c.name) {
            EXPECT_EQ(memcmp(buf, c.name, used), 0);
        }
        for (size_t i = used; i < sizeof buf; i++) EXPECT_EQ(buf[i], 'x') << i;
    }
    // A valid type, so that the null buffer is the sole reason for the refusal.
    vexotype = 0;
    EXPECT_EQ(GetPnName(nullptr), 1);
}

namespace {

struct OccupiedCase {
    const char* name;
    json module;
    size_t reads;
};

void PrintTo(const OccupiedCase& c, std::ostream* os) { *os << c.name; }

// The empty object leaves module 0 as mox_station makes it, with a card detected by one read. An
// unreadable card detect is tried five times and then counts as not empty.
const OccupiedCase OCCUPIED_CASES[] = {
    {"a card in the slot", json::object(), 1},
    {"card detect unreadable", {{"present", false}}, 5},
};

class CalibrationRefused : public ::testing::TestWithParam<OccupiedCase> {};

}  // namespace

TEST_P(CalibrationRefused, WhenTheSlotIsNotEmpty) {
    const OccupiedCase& c = GetParam();
    const struct {
        const char* name;
        int (*cal)(uint32_t);
    } calibrations[] = {{"Set3V3ICal", Set3V3ICal}, {"Set1V5ICal", Set1V5ICal}};
    for (const auto& [name, cal] : calibrations) {
        SCOPED_TRACE(name);
        json st = mox_station();
        st["modules"][0].update(c.module);
        use_module_station(st);
        usecal = 1;
        i3v3offset = i1v5offset = 0.125;
        EXPECT_EQ(cal(0), 1);
        Lines tx = transactions(trace());
        EXPECT_EQ(tx.size(), c.reads);
        // rfind with position 0 tests for a prefix. Seeing card-detect reads alone shows that no
        // conversion was started.
        for (const std::string& l : tx) EXPECT_EQ(l.rfind("smb read-byte-data addr=0x99 cmd=0x00", 0), 0u) << l;
        EXPECT_EQ(usecal, 1);
        EXPECT_EQ(i3v3offset + i1v5offset, 0.25);
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, CalibrationRefused, ::testing::ValuesIn(OCCUPIED_CASES),
                         [](const auto& info) { return vexo_test::case_name(info.param.name); });

namespace {

// Module 0 with an empty slot whose both current channels read code 500.
json empty_slot_station() {
    // Both current tags are set in this word, so the same station serves the 3.3V and the
    // second-rail calibration.
    json st = raw_station("0x51F4");
    // Status 0x04 is what the calibrations accept as an empty slot.
    st["modules"][0]["status"] = "0x04";
    return st;
}

}  // namespace

// One failed sample drops the whole calibration: the three good samples before it do not become a
// partial mean.
TEST(Calibration, FailingFourthSampleKeepsTheOffsetAndRestoresUsecal) {
    json st = empty_slot_station();
    // Transfer 1 is the card-detect read; sample k starts at transfer 2k.
    st["modules"][0]["nack"] = json::array({{{"from", 8}, {"to", 18}}});
    use_module_station(st);
    SetPnParam_Ex(0);
    usecal = 1;
    i3v3offset = 0.125;
    EXPECT_EQ(Set3V3ICal(0), 1);
    EXPECT_EQ(i3v3offset, 0.125);
    EXPECT_EQ(usecal, 1);
    Lines tx = transactions(trace());
    // One card-detect read, three samples of a start and a read, then eleven refused starts make
    // 18 transfers. Transfers 8 to 18 are exactly one exhausted start loop, which is why the
    // refusal spans them.
    ASSERT_EQ(tx.size(), 1u + 3 * 2 + 11);
    for (size_t i = 7; i < tx.size(); i++) EXPECT_EQ(tx[i], "smb write-byte-data addr=0x98 cmd=0x86 data=0x40");
}

TEST(Calibration, MeansTenUncorrectedSamplesWithAWaitAfterEach) {
    use_module_station(empty_slot_station());
    SetPnParam_Ex(0);
    usecal = 1;
    // A misleading old offset with usecal at 1: were it applied while sampling, the mean would
    // come out near 0.0526 instead of the raw 0.152587890625.
    i3v3offset = 0.1;
    EXPECT_EQ(Set3V3ICal(0), 0);
    EXPECT_EQ(i3v3offset, 0.152587890625);
    EXPECT_EQ(usecal, 1);
    EXPECT_EQ(transactions(trace()), Lines{"smb read-byte-data addr=0x99 cmd=0x00 data=0x04"} +
                                         times(10, {"smb write-byte-data addr=0x98 cmd=0x86 data=0x40",
                                                    "smb read-word-data addr=0x99 cmd=0x02 data=0x51F4"}));
    // The 25 ms wait follows the tenth sample too, so the waits alone last at least 250 ms.
    EXPECT_EQ(trace_kinds(trace(), {"wait"}), BYTE_TRY + times(10, BYTE_TRY + WORD_TRY + Lines{"wait us=25000"}));
}

TEST(SetUseCal, LoadsOnlyTheOffsetsCalibratedInThisRun) {
    use_module_station(empty_slot_station());
    SetPnParam_Ex(0);
    // Planted offsets that no calibration produced; switching correction on must replace them with
    // 0 and not adopt them.
    i1v5offset = 0.3;
    i3v3offset = 0.3;
    ASSERT_EQ(SetUseCal(1), 0);  // nothing calibrated yet
    EXPECT_EQ(i1v5offset, 0.0);
    EXPECT_EQ(i3v3offset, 0.0);

    ASSERT_EQ(Set3V3ICal(0), 0);
    // Planted again, to show that a calibrated first rail does not make the second rail's leftover
    // count.
    i1v5offset = 0.3;
    ASSERT_EQ(SetUseCal(1), 0);
    EXPECT_EQ(GetUseCal(), 1);
    EXPECT_EQ(i3v3offset, 0.15258789);  // the "%.8f" text read back
    EXPECT_EQ(i1v5offset, 0.0);
    double amp = UNTOUCHED;
    ASSERT_EQ(Rail33Current(0, &amp), 0);
    // Rounding to eight decimals loses 0.000000000625, so the corrected current of the empty slot
    // is close to zero but not zero.
    EXPECT_EQ(amp, 0.152587890625 - 0.15258789);

    ASSERT_EQ(Set1V5ICal(0), 0);
    // The calibration itself leaves the full mean in the global. The next SetUseCal(1) replaces it
    // with the eight-decimal text, here rounded up to 0.07629395.
    EXPECT_EQ(i1v5offset, 0.0762939453125);
    ASSERT_EQ(SetUseCal(1), 0);
    EXPECT_EQ(i1v5offset, 0.07629395);
    EXPECT_EQ(i3v3offset, 0.15258789);
    ASSERT_EQ(Get1V5Current(0, &amp), 0);
    // The rounding up makes this result slightly negative, about -0.0000000047, and the reading
    // returns it without clamping to zero.
    EXPECT_EQ(amp, 0.0762939453125 - 0.07629395);

    // Any value other than 1 tried here is kept for GetUseCal as given, but clears both offsets.
    // Five comes first because the offsets are still loaded then.
    for (int off : {5, 0}) {
        SCOPED_TRACE(off);
        ASSERT_EQ(SetUseCal(off), 0);
        EXPECT_EQ(GetUseCal(), off);
        EXPECT_EQ(i1v5offset, 0.0);
        EXPECT_EQ(i3v3offset, 0.0);
        ASSERT_EQ(Rail33Current(0, &amp), 0);
        EXPECT_EQ(amp, 0.152587890625);
    }
}
