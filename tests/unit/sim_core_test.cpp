// The simulated station's core in-process: the clock and the two waits, the
// 8254, the interrupt flag, the keyboard script, and the checks of a station
// text. Everything goes through the seven primitives and is read back from the
// trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A station with nothing on the host bus but what the case adds.
std::string station(const std::string& extra = "") {
    // The argument is the text of further members without a leading comma or outer braces. An
    // empty one adds no comma, which would make the JSON invalid.
    return R"({ "pci": { "bus": [] })" + (extra.empty() ? "" : ", " + extra) + " }";
}

// INT 15h service 86h takes the microseconds in CX:DX, high word first: 0x12345 gives CX 0x0001
// and DX 0x2345.
__dpmi_regs bios_wait_regs(uint32_t us) {
    __dpmi_regs r{};
    r.b.ah = 0x86;
    r.w.cx = static_cast<uint16_t>(us >> 16);
    r.w.dx = static_cast<uint16_t>(us & 0xFFFF);
    return r;
}

void bios_wait(uint32_t us) {
    __dpmi_regs r = bios_wait_regs(us);
    ASSERT_EQ(__dpmi_int(0x15, &r), 0);
}

// AH 0 takes the next key and waits for it, AH 1 only looks. The block comes back with the
// character in AL, the scan code in AH, and the zero flag set after a look that found no key.
__dpmi_regs keyboard(uint8_t ah) {
    __dpmi_regs r{};
    r.b.ah = ah;
    EXPECT_EQ(__dpmi_int(0x16, &r), 0);
    return r;
}

// The 8254's channel 0 as the system reads it: latch, low byte, high byte.
uint16_t pit_count() {
    // The latch is the first of three port accesses, so the count belongs to the time of the call
    // and two calls in a row latch 3 us apart. Both bytes have to be read, or the next read would
    // start with the high one.
    outp(0x43, 0x00);
    uint8_t lo = inp(0x40);
    uint8_t hi = inp(0x40);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// --- The clock and the BIOS wait --------------------------------------------

struct WaitCase {
    uint32_t us;
    // Chooses between the call through the DPMI host and the direct real-mode call; both must give
    // the same result.
    bool via_dpmi;
};

class SimCoreBiosWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SimCoreBiosWait, AdvancesTheClockByCxDxAndTracesTheWait) {
    const WaitCase& c = GetParam();
    // A clock that does not start at zero shows that the wait adds to the time and does not set
    // it.
    vexsim::use_station_json(station(R"("state": { "clock_us": 7000 })"));
    __dpmi_regs r = bios_wait_regs(c.us);
    // Carry is set beforehand, so finding it clear afterwards proves that the service cleared it.
    r.w.flags = VEXO_FLAG_CARRY;
    int rc = c.via_dpmi ? __dpmi_int(0x15, &r) : rm_int(0x15, &r);
    EXPECT_EQ(rc, 0);
    // The sum needs 64 bits: 7000 + 0xFFFFFFFF is 4294974295, which would wrap to 6999 in 32.
    EXPECT_EQ(vexsim::now_us(), 7000 + uint64_t{c.us});
    EXPECT_EQ(r.w.flags & VEXO_FLAG_CARRY, 0);
    EXPECT_EQ(r.b.ah, 0);
    // The time at the head of a trace line is when the event began, here 7000, before the wait is
    // added.
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("7000 wait us=" + std::to_string(c.us)));
}

// A wait of 0 is still traced, and the largest 32-bit wait must not overflow the clock.
INSTANTIATE_TEST_SUITE_P(Waits, SimCoreBiosWait,
                         ::testing::Values(WaitCase{0, true}, WaitCase{25000, true},
                                           WaitCase{0x12345, false},  // CX carries the high word
                                           WaitCase{0xFFFFFFFFu, true}));

TEST(SimCoreClock, EveryPortAccessTakesOneMicrosecond) {
    vexsim::use_station_json(station());
    EXPECT_EQ(inp(0x0080), 0xFF);  // nothing decodes there
    outp(0x0080, 0x12);
    EXPECT_EQ(inp(0x0CF8), 0xFF);
    // The accesses are stamped 0, 1 and 2, each with the time before its own microsecond was
    // added, which leaves the clock at 3.
    EXPECT_EQ(vexsim::now_us(), 3u);
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("0 io in port=0x0080 value=0xFF", "1 io out port=0x0080 value=0x12",
                                                   "2 io in port=0x0CF8 value=0xFF"));
}

TEST(SimCoreClock, StateCarriesTheClockAndAFileWithoutStateStartsAtZero) {
    vexsim::use_station_json(station());
    EXPECT_EQ(vexsim::now_us(), 0u);
    bios_wait(1500);
    EXPECT_EQ(nlohmann::json::parse(vexsim::state_json()).at("clock_us"), 1500);

    // Numbers in a station may also be hexadecimal strings; this one is 65536 us.
    vexsim::use_station_json(station(R"("state": { "clock_us": "0x10000" })"));
    EXPECT_EQ(vexsim::now_us(), 0x10000u);
}

TEST(SimCoreInterrupts, OtherBiosServicesAreRefusedWithCarry) {
    vexsim::use_station_json(station());
    __dpmi_regs r{};
    r.b.ah = 0x88;  // extended memory size
    // The call itself succeeds because the interrupt was delivered. The refusal is reported in the
    // registers, by carry and by 0x86 in AH, so a caller has to look at both.
    EXPECT_EQ(__dpmi_int(0x15, &r), 0);
    EXPECT_NE(r.w.flags & VEXO_FLAG_CARRY, 0);
    EXPECT_EQ(r.b.ah, 0x86);
    EXPECT_TRUE(vexsim::trace_lines().empty());
}

// --- Where the primitives lead -------------------------------------------------

// The host bus with the SMBus controller at I/O 0xF000 (BAR4, 32 bytes).
const char* const kSmbusController = R"({ "pci": { "bus": [
    { "dev": "0x1F", "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500", "smbus": true,
      "bars": [ null, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" } ] } ] } })";

TEST(SimCorePorts, TheSmbusControllerDecodesItsThirtyTwoPortsOnly) {
    // Thirty-two ports from 0xF000 end at 0xF01F, which makes 0xF020 the first one outside. A
    // write there is traced but lost, and the read gives 0xFF.
    vexsim::use_station_json(kSmbusController);
    outp(0xF004, 0x9B);  // transmit slave address
    EXPECT_EQ(inp(0xF004), 0x9B);
    outp(0xF020, 0x55);  // just past the controller
    EXPECT_EQ(inp(0xF020), 0xFF);
    EXPECT_THAT(vexsim::trace_lines(),
                ElementsAre("0 io out port=0xF004 value=0x9B", "1 io in port=0xF004 value=0x9B",
                            "2 io out port=0xF020 value=0x55", "3 io in port=0xF020 value=0xFF"));
}

TEST(SimCoreInterrupts, ARefusingDpmiHostLeavesTheBlockAsItWasAndOnlyForThePciBios) {
    vexsim::use_station_json(R"({ "pci_bios": { "dpmi_refuses": true }, "pci": { "bus": [
        { "dev": 0, "vendor": "0x8086", "device": "0x29C0", "class": "0x060000" } ] } })");
    __dpmi_regs r{};
    r.w.ax = 0xB101;  // installation check
    r.w.flags = 0x1234;
    // The whole block is compared with this copy, so a change to any register shows. The flags
    // were given a value other than zero so that clearing them would show too.
    const __dpmi_regs before = r;
    EXPECT_EQ(__dpmi_int(0x1A, &r), -1);
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("0 dpmi refused int=0x1A"));

    // The real-mode call reaches the BIOS; other vectors still go through the host.
    EXPECT_EQ(rm_int(0x1A, &r), 0);
    EXPECT_EQ(r.d.edx, 0x20494350u);  // "PCI "
    bios_wait(10);
    EXPECT_EQ(vexsim::now_us(), 10u);
}

TEST(SimCoreMemory, PeekReadsTheFirstMegabyteAsTheStationGivesIt) {
    vexsim::use_station_json(station(R"("memory": { "0xE1230": "0x12345678" })"));
    EXPECT_EQ(dos_peekl(0xE1230), 0x12345678u);
    EXPECT_EQ(dos_peekl(0xE1234), 0u);
    // Memory reads differ from port reads: they leave no trace line and take no time.
    EXPECT_TRUE(vexsim::trace_lines().empty());
    EXPECT_EQ(vexsim::now_us(), 0u);
}

// --- The 8254 ----------------------------------------------------------------

struct PitCase {
    int mode;
    // The mode number shifted left by one: 2 gives 0x04 and 3 gives 0x06.
    uint8_t status_mode_bits;  // bits 3..1 of the read-back status
    // The 8254 runs at about 1.193182 MHz, so 10000 us are 11931 whole steps. Mode 2 counts down
    // by one, 65536 - 11931 = 0xD165; mode 3 counts down by two, 65536 - 23862 = 0xA2CA.
    uint16_t count_at_10ms;    // 65536 - 11931 steps of one or two
    unsigned steps_per_ms;
};

class SimCorePit : public ::testing::TestWithParam<PitCase> {
protected:
    // Runs before each test, so each one starts at time 0 with a counter that has not yet moved.
    void SetUp() override {
        vexsim::use_station_json(station(R"("pit": { "mode": )" + std::to_string(GetParam().mode) + " }"));
    }
};

TEST_P(SimCorePit, ReadBackReportsTheMode) {
    // In a read-back command a zero bit asks for the latch: bit 5 is set, so the count is not
    // latched, and bit 4 is clear, so the status is. Bit 1 picks channel 0.
    outp(0x43, 0xE2);  // read-back, status only, channel 0
    uint8_t status = inp(0x40);
    EXPECT_EQ(status & 0x0E, GetParam().status_mode_bits);
    EXPECT_EQ(status & 0x30, 0x30);  // low byte then high byte
    // The status is read once; the next reads are the count again, latched at 2 us.
    EXPECT_EQ(pit_count(), GetParam().mode == 2 ? 0xFFFE : 0xFFFC);
}

TEST_P(SimCorePit, LatchedCountAtAKnownTime) {
    bios_wait(10000);
    EXPECT_EQ(pit_count(), GetParam().count_at_10ms);
}

TEST_P(SimCorePit, UnlatchedBytesComeFromTheRunningCount) {
    bios_wait(10000);
    uint8_t lo = inp(0x40);  // at 10000 us
    uint8_t hi = inp(0x40);  // at 10001 us, still the same high byte
    // The low bytes 0x65 and 0xCA are far enough above zero that the few steps of one microsecond
    // cannot borrow from the high byte. At other times two unlatched reads could come from
    // different high bytes.
    EXPECT_EQ(lo, GetParam().count_at_10ms & 0xFF);
    EXPECT_EQ(hi, GetParam().count_at_10ms >> 8);
}

TEST_P(SimCorePit, APollingLoopSeesTimePassAndTracesOneRun) {
    bios_wait(5000);
    // Drops the line of the wait, so that the trace holds nothing but the polling.
    vexsim::clear_trace();
    const int polls = 4000;  // three accesses each: 12 ms
    uint64_t steps = 0;
    // This is the first of the 4000 polls, which is why the loop starts at 1.
    uint16_t last = pit_count();
    for (int i = 1; i < polls; ++i) {
        uint16_t now = pit_count();
        // The counter runs downwards, so the steps are last minus now. The cast keeps this right
        // across a wrap: from 5 to 0xFFFE is 7 steps. It holds as long as less than a full 65536
        // passes between two polls.
        steps += static_cast<uint16_t>(last - now);
        last = now;
    }
    EXPECT_EQ(vexsim::now_us(), 5000u + 3 * polls);
    // From the first latch to the last, 3 * (polls - 1) us have passed.
    double expected = 3.0 * (polls - 1) / 1000.0 * GetParam().steps_per_ms;
    // steps_per_ms is rounded to a whole number, so some difference is expected. In mode 2, 11.997
    // ms at 1193 gives about 14312, while the true rate gives about 14315; the tolerance is 4
    // steps there and 6 in mode 3.
    EXPECT_NEAR(static_cast<double>(steps), expected, 2.0 * GetParam().mode);
    // Consecutive accesses to the 8254 are folded into one line with the start, the number and the
    // time spanned. Otherwise this loop would leave 12000 lines.
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("5000 pit accesses=12000 span_us=12000"));
}

// The wait splits the six accesses into two runs of three. The second starts at 103 us, 3 for the
// first run and 100 for the wait.
TEST_P(SimCorePit, ARunEndsWhenAnotherEventComes) {
    pit_count();
    bios_wait(100);
    pit_count();
    EXPECT_EQ(inp(0x80), 0xFF);
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("0 pit accesses=3 span_us=3", "3 wait us=100",
                                                   "103 pit accesses=3 span_us=3", "106 io in port=0x0080 value=0xFF"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SimCorePit,
                         ::testing::Values(PitCase{2, 0x04, 0xD165, 1193}, PitCase{3, 0x06, 0xA2CA, 2386}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

// Without a pit member the station behaves as in mode 3.
TEST(SimCorePitDefault, CountsByTwo) {
    vexsim::use_station_json(station());
    outp(0x43, 0xE2);
    EXPECT_EQ(inp(0x40) & 0x0E, 0x06);
}

// --- The interrupt flag and the hazards ---------------------------------------

TEST(SimCoreInterruptFlag, TracedOnlyWhenItChanges) {
    vexsim::use_station_json(station());
    EXPECT_TRUE(vexsim::interrupts_enabled());
    // Interrupts are already enabled when a station is loaded, so this call changes nothing and
    // leaves no line. Of the five calls only the first disable and the enable after it are traced,
    // and neither takes time.
    enable();
    disable();
    disable();
    EXPECT_FALSE(vexsim::interrupts_enabled());
    enable();
    enable();
    EXPECT_TRUE(vexsim::interrupts_enabled());
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("0 cli", "0 sti"));
}

TEST(SimCoreInterruptFlag, BiosWaitWithInterruptsDisabledIsReportedAndStillWaits) {
    vexsim::use_station_json(station());
    disable();
    ::testing::internal::CaptureStderr();
    bios_wait(1000);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The hazard goes to standard error with a prefix and into the trace without it. In the trace
    // it stands before the wait, both stamped 0, because it is reported before the clock moves.
    EXPECT_EQ(err, "vexsim: hazard: bios wait with interrupts disabled\n");
    EXPECT_EQ(vexsim::now_us(), 1000u);
    EXPECT_THAT(vexsim::trace_lines(),
                ElementsAre("0 cli", "0 hazard bios wait with interrupts disabled", "0 wait us=1000"));
}

// A key without a time is there from the start, and one without a scan code has scan 0, as the
// trace shows.
TEST(SimCoreInterruptFlag, KeyReadWithInterruptsDisabledIsReportedAndStillReads) {
    vexsim::use_station_json(station(R"("keys": [ { "char": "y" } ])"));
    disable();
    ::testing::internal::CaptureStderr();
    __dpmi_regs r = keyboard(0x00);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vexsim: hazard: key read with interrupts disabled\n");
    EXPECT_EQ(r.b.al, 'y');
    // Asking whether a key waits does not hang: no hazard.
    keyboard(0x01);
    EXPECT_THAT(vexsim::trace_lines(), ElementsAre("0 cli", "0 hazard key read with interrupts disabled",
                                                   "0 key read char=0x79 scan=0x00", "0 key check ready=0"));
}

// --- The keyboard script --------------------------------------------------------

TEST(SimCoreKeys, CheckDoesNotTakeTheKeyAndReadWaitsForTheNextOne) {
    vexsim::use_station_json(station(R"("keys": [
        { "at_ms": 0, "char": "q", "scan": "0x10" },
        { "at_ms": 50, "char": 0, "scan": "0x48" } ])"));
    // Looking twice gives the same key, so a check leaves it in place. The clear zero flag says
    // that a key is waiting.
    for (int i = 0; i < 2; ++i) {
        __dpmi_regs r = keyboard(0x01);
        EXPECT_EQ(r.w.flags & VEXO_FLAG_ZERO, 0);
        // The scan code 0x10 is the high byte and the letter q, 0x71, the low byte.
        EXPECT_EQ(r.w.ax, 0x1071);
    }
    __dpmi_regs r = keyboard(0x00);
    EXPECT_EQ(r.w.ax, 0x1071);
    // The key was due at time 0, so reading it took no time.
    EXPECT_EQ(vexsim::now_us(), 0u);

    r = keyboard(0x01);  // the arrow is pressed at 50 ms only
    EXPECT_NE(r.w.flags & VEXO_FLAG_ZERO, 0);
    r = keyboard(0x00);  // reading waits for it
    EXPECT_EQ(r.b.al, 0x00);
    EXPECT_EQ(r.b.ah, 0x48);
    // The read moves the clock straight to the moment the key is pressed, 50 ms, which is also the
    // time on its trace line.
    EXPECT_EQ(vexsim::now_us(), 50000u);
    EXPECT_THAT(
        vexsim::trace_lines(),
        ElementsAre("0 key check ready=1 char=0x71 scan=0x10", "0 key check ready=1 char=0x71 scan=0x10",
                    "0 key read char=0x71 scan=0x10", "0 key check ready=0", "50000 key read char=0x00 scan=0x48"));
    auto state = nlohmann::json::parse(vexsim::state_json());
    // The state carries how many keys were taken, so that a later run can go on with the next one.
    EXPECT_EQ(state.at("keys_used"), 2);
    EXPECT_EQ(state.at("clock_us"), 50000);
}

TEST(SimCoreKeys, AKeyPressedBeforeTheProgramStartedIsWaiting) {
    // Two keys used by earlier programs; the third was pressed at 5 ms, before now.
    vexsim::use_station_json(station(R"("keys": [
        { "at_ms": 1, "char": "a" }, { "at_ms": 2, "char": "b" },
        { "at_us": 5000, "char": "0xE0", "scan": "0x50" }, { "at_ms": 900, "char": 13, "scan": 28 } ],
        "state": { "clock_us": 20000, "keys_used": 2 })"));
    // keys_used skips a and b. The third key was due at 5000 us and the clock stands at 20000, so
    // it is ready at once.
    __dpmi_regs r = keyboard(0x01);
    EXPECT_EQ(r.w.flags & VEXO_FLAG_ZERO, 0);
    EXPECT_EQ(r.w.ax, 0x50E0);
    r = keyboard(0x00);
    EXPECT_EQ(r.w.ax, 0x50E0);
    EXPECT_EQ(vexsim::now_us(), 20000u);
    r = keyboard(0x00);
    // The plain decimal numbers 28 and 13 are 0x1C and 0x0D. This key is still to come, so the
    // read moves the clock on to 900 ms.
    EXPECT_EQ(r.w.ax, 0x1C0D);
    EXPECT_EQ(vexsim::now_us(), 900000u);
}

TEST(SimCoreKeys, ScriptIsTakenInTimeOrderAndPressKeyAppends) {
    vexsim::use_station_json(station(R"("keys": [ { "at_ms": 20, "char": "2" }, { "at_ms": 10, "char": "1" } ])"));
    // press_key takes microseconds, so 30000 is 30 ms and comes after both keys of the script.
    vexsim::press_key(30000, '3');
    std::string got;
    // The script lists 2 before 1, but the keys come out at 10, 20 and 30 ms, in order of time and
    // not of the text.
    for (int i = 0; i < 3; ++i) got += static_cast<char>(keyboard(0x00).b.al);
    EXPECT_EQ(got, "123");
    EXPECT_EQ(vexsim::now_us(), 30000u);
}

TEST(SimCoreKeysDeathTest, AReadWithNoKeyLeftEndsTheProgram) {
    vexsim::use_station_json(station(R"("keys": [ { "char": "x" } ])"));
    keyboard(0x00);
    // Nothing could ever end this wait, so the program exits with code 125 instead of hanging.
    // EXPECT_EXIT runs the read in a child process, and the test itself lives on.
    EXPECT_EXIT(keyboard(0x00), ::testing::ExitedWithCode(125), "^station: no key can come\n$");
}

TEST(SimCoreKeysDeathTest, NoScriptAtAll) {
    vexsim::use_station_json(station());
    // Only a read ends the program; looking for a key without any script just reports that none is
    // waiting.
    EXPECT_EQ(keyboard(0x01).w.flags & VEXO_FLAG_ZERO, VEXO_FLAG_ZERO);
    EXPECT_EXIT(keyboard(0x00), ::testing::ExitedWithCode(125), "no key can come");
}

// --- Checks of the station text ------------------------------------------------

struct BadStation {
    // Used as the name of the case, so it may hold only letters, digits and underscores.
    const char* what;
    const char* text;
    const char* message;  // the whole message, or its start for a syntax error
};

class SimCoreValidation : public ::testing::TestWithParam<BadStation> {};

TEST_P(SimCoreValidation, RefusedWithPathAndFault) {
    const BadStation& c = GetParam();
    try {
        vexsim::use_station_json(c.text);
        // Reached only when the station was taken without an exception; a bad one must never load
        // quietly.
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        // Only the start is compared, since the text after a syntax error's line number may come
        // from the JSON library.
        EXPECT_THAT(e.what(), StartsWith(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stations, SimCoreValidation,
    ::testing::Values(
        BadStation{"SyntaxErrorLine", "{\n  \"pci\": { \"bus\": [] },\n  \"pit\": { \"mode\": 2, }\n}\n",
                   "line 3: syntax error"},
        BadStation{"Truncated", "{\n  \"pci\": { \"bus\": []\n", "line 3: syntax error"},
        BadStation{"Empty", "", "line 1: "}, BadStation{"NotAnObject", "[]", "station: expected an object"},
        BadStation{"UnknownTopKey", R"({ "pci": { "bus": [] }, "moduls": [] })", "moduls: unknown key"},
        BadStation{"PitMode", R"({ "pci": { "bus": [] }, "pit": { "mode": 4 } })", "pit.mode: expected 2 or 3"},
        BadStation{"PitUnknownKey", R"({ "pci": { "bus": [] }, "pit": { "mode": 2, "hz": 1 } })",
                   "pit.hz: unknown key"},
        BadStation{"KeysNotArray", R"({ "pci": { "bus": [] }, "keys": { "char": "a" } })", "keys: expected an array"},
        BadStation{"KeyScan", R"({ "pci": { "bus": [] }, "keys": [ { "char": "a" }, { "char": "b", "scan": 256 } ] })",
                   "keys[1].scan: expected a number from 0 to 255"},
        BadStation{"KeyNoChar", R"({ "pci": { "bus": [] }, "keys": [ { "at_ms": 5 } ] })", "keys[0].char: required"},
        BadStation{"KeyCharText", R"({ "pci": { "bus": [] }, "keys": [ { "char": "ab" } ] })",
                   "keys[0].char: expected a number"},
        BadStation{"KeyTwoTimes", R"({ "pci": { "bus": [] }, "keys": [ { "char": "a", "at_ms": 1, "at_us": 1 } ] })",
                   "keys[0]: give at_ms or at_us, not both"},
        BadStation{"KeyUnknownKey", R"({ "pci": { "bus": [] }, "keys": [ { "char": "a", "shift": true } ] })",
                   "keys[0].shift: unknown key"},
        BadStation{"StateClock", R"({ "pci": { "bus": [] }, "state": { "clock_us": -1 } })",
                   "state.clock_us: expected a number"},
        BadStation{"StateUnknownKey", R"({ "pci": { "bus": [] }, "state": { "clock_us": 5, "clock_ms": 0 } })",
                   "state.clock_ms: unknown key"},
        BadStation{"StateKeysUsed",
                   R"({ "pci": { "bus": [] }, "keys": [ { "char": "a" } ], "state": { "keys_used": 2 } })",
                   "state.keys_used: expected a number from 0 to 1"},
        BadStation{"NumberTooLargeForADouble", R"({ "pci": { "bus": [] }, "pit": { "mode": 1e999 } })",
                   "number overflow parsing '1e999'"},
        BadStation{"StateFunctionShort",
                   R"({ "pci": { "bus": [ { "dev": 2, "vendor": 1, "device": 2, "class": 3 } ] },
                        "state": { "functions": { "02.0": [ "0x00020001" ] } } })",
                   "state.functions.02.0: expected 64 doublewords"},
        BadStation{"StateFunctionWordTooLarge",
                   R"({ "pci": { "bus": [ { "dev": 2, "vendor": 1, "device": 2, "class": 3 } ] },
                        "state": { "functions": { "02.0": [ "0x00020001", "0x100000000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ] } } })",
                   "state.functions.02.0[1]: expected a number from 0 to 4294967295"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
