// The simulated SMBus host controller and MOX modules, driven through the
// port primitives as the driver drives them, checked on the registers, the
// module's state and the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "in_process.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

using json = nlohmann::json;

// Port addresses follow from the base 0xF000 that station() puts in the controller's BAR: status
// at +0, control at +2, command at +3, address at +4, data 0 and data 1 at +5 and +6. Change the
// base in one place and the other must follow.
constexpr uint16_t STS = 0xF000, CNT = 0xF002, CMD = 0xF003, SLVA = 0xF004, D0 = 0xF005, D1 = 0xF006;
// Protocol codes as the control register takes them, before start() shifts them left by two.
// BYTE_DATA therefore becomes 0x08, and 0x48 together with the start bit.
constexpr uint8_t QUICK = 0, BYTE = 1, BYTE_DATA = 2, WORD_DATA = 3;

// The controller at I/O 0xF000 and a card in the slot of module 0 (bus 0,
// device 2); the case gives the modules and the controller's knobs.
json station(const json& modules, const json& smbus = json::object()) {
    // The I/O base sits in the fifth BAR (index 4), and command 1 enables I/O decoding. The
    // "slot": 0 key ties the second device to module 0, so switching that module's slot power
    // makes the card appear or vanish in configuration space.
    json doc = json::parse(R"({"pci": {"bus": [
        {"dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500",
         "bars": [null, null, null, null, {"kind": "io", "size": 32, "value": "0xF000"}],
         "command": 1, "smbus": true},
        {"dev": 2, "vendor": "0x10B5", "device": "0x9054", "class": "0x068000", "slot": 0}]}})");
    doc["modules"] = modules;
    doc["smbus"] = smbus;
    return doc;
}

using vexo_test::use_station;

// Module 0 of type 0 with the card, and the given extra keys.
void use_module0(const json& extra = json::object(), const json& smbus = json::object()) {
    json m = {{"address", 0}};
    // A bare {} passed for extra arrives as a JSON null, not as an empty object, and update()
    // throws on a null. The check lets callers write {} for "no extra keys".
    if (extra.is_object()) m.update(extra);
    use_station(station(json::array({m}), smbus));
}

// BIOS wait, INT 15h function 86h, with the microseconds split over CX (high word) and DX (low
// word). 100000 us is 0x186A0, so CX is 1 and DX is 0x86A0.
void wait_us(uint32_t us) {
    __dpmi_regs r{};
    r.b.ah = 0x86;
    r.w.cx = static_cast<uint16_t>(us >> 16);
    r.w.dx = static_cast<uint16_t>(us);
    __dpmi_int(0x15, &r);
}

// Loads the registers and sets the start bit last, since that write launches the transaction with
// what is loaded by then. A write takes four port accesses and a read three; the timing tests
// count on these numbers. Bit 0 of the address selects a read.
void start(uint8_t address, uint8_t command, uint8_t data, uint8_t protocol) {
    outp(SLVA, address);
    outp(CMD, command);
    if (!(address & 1)) outp(D0, data);  // a read loads no data
    outp(CNT, static_cast<uint8_t>(0x40 | protocol << 2));
}

// One transaction as the driver runs it: clear what is left, load, start,
// wait 1 ms, read the low five status bits.
uint8_t transact(uint8_t address, uint8_t command, uint8_t data = 0, uint8_t protocol = BYTE_DATA) {
    outp(STS, 0x1E);
    start(address, command, data, protocol);
    wait_us(1000);
    return inp(STS) & 0x1F;
}

// Sets the read bit itself, so callers pass the even address. Data 0 is returned whatever the
// status was: after a refused read it is the register's former content, which several tests rely
// on.
uint8_t read_byte(uint8_t address, uint8_t command, uint8_t* status = nullptr) {
    uint8_t s = transact(static_cast<uint8_t>(address | 1), command);
    if (status) *status = s;
    return inp(D0);
}

// Data 0 holds the low byte and data 1 the high byte: 0x8F and 0x8A give 0x8A8F. As in read_byte,
// a refused read returns what the two registers held before.
uint16_t read_word(uint8_t address, uint8_t command, uint8_t* status = nullptr) {
    uint8_t s = transact(static_cast<uint8_t>(address | 1), command, 0, WORD_DATA);
    if (status) *status = s;
    return static_cast<uint16_t>(inp(D0) | inp(D1) << 8);
}

// Drops the leading time stamp and the space after it. A line without a space comes back whole,
// because npos + 1 wraps to 0.
std::string body(const std::string& line) { return line.substr(line.find(' ') + 1); }

// The trace lines of one kind ("smb", "slot", ...), with or without their time.
std::vector<std::string> lines(const std::string& kind, bool with_time = false) {
    // The space added to the kind makes the prefix match a whole word, so "smb" does not pick up a
    // kind that merely starts with those letters.
    std::vector<std::string> out;
    for (const std::string& l : vexsim::trace_lines())
        if (body(l).rfind(kind + " ", 0) == 0) out.push_back(with_time ? l : body(l));
    return out;
}

// PCI BIOS read of a configuration doubleword.
uint32_t config_read(uint8_t bus, uint8_t devfn, uint16_t reg) {
    // INT 1Ah function B10Ah takes the bus in BH, device and function in BL and the register in
    // DI, and returns the value in ECX. The carry flag and return code are not looked at; the
    // tests recognise an absent card by a value of all ones.
    __dpmi_regs r{};
    r.w.ax = 0xB10A;
    r.b.bh = bus;
    r.b.bl = devfn;
    r.w.di = reg;
    __dpmi_int(0x1A, &r);
    return r.d.ecx;
}

// Device number in bits 7 to 3 and function in bits 2 to 0: device 2, function 0 is 0x10.
constexpr uint8_t CARD0_DEVFN = 2 << 3;

// --- The controller -------------------------------------------------------

TEST(SmbController, WriteByteDataChangesOnlyTheSelectedFieldAndCompletes) {
    // Slot power starts off so that the four fields begin false and each change in the table comes
    // from a control byte.
    use_module0({{"power_at_start", false}});
    // The control byte holds a pair of bits per field: the upper one selects the field, the lower
    // one is its new value. For pcam 0xC0 is select plus on, and 0x80 is select plus off. 0x45 has
    // value bits for pcam, GO and NG but no select bit, so nothing moves. The steps build on one
    // another; each row gives the state after it, so their order matters.
    struct Step {
        uint8_t control;
        bool pcam, power, go, ng;
    } steps[] = {
        {0xC0, true, false, false, false},   // pcam on
        {0x0C, true, false, true, false},    // GO on
        {0x03, true, false, true, true},     // NG on
        {0x30, true, true, true, true},      // slot power on
        {0x00, true, true, true, true},      // selects nothing
        {0x80, false, true, true, true},     // pcam off
        {0x08, false, true, false, true},    // GO off
        {0x20, false, false, false, true},   // slot power off
        {0x02, false, false, false, false},  // NG off
        {0x45, false, false, false, false},  // value bits without select bits
        {0xFF, true, true, true, true},      // every field on
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << int(s.control));
        EXPECT_EQ(transact(0x98, 0x84, s.control), 0x02);
        vexsim::ModuleView v = vexsim::module_view(0);
        EXPECT_EQ(v.pcam, s.pcam);
        EXPECT_EQ(v.power, s.power);
        EXPECT_EQ(v.go, s.go);
        EXPECT_EQ(v.ng, s.ng);
        char line[80];
        snprintf(line, sizeof line, "smb write-byte-data addr=0x98 cmd=0x84 data=0x%02X status=0x02", s.control);
        expected.push_back(line);
    }
    EXPECT_EQ(lines("smb"), expected);
}

TEST(SmbController, TransactionRunsItsDurationWithHostBusySet) {
    // A short duration keeps the polling loop small, and turning the in-use bit off lets the last
    // status compare equal to plain 0x02.
    use_module0({}, {{"duration_us", 50}, {"inuse_bit", false}});
    uint64_t t0 = vexsim::now_us();
    start(0x98, 0x84, 0x0C, BYTE_DATA);  // the start is the fourth access, at t0 + 3
    // An access is stamped with the time before it advances the clock, so the four writes of
    // start() fall at t0 to t0 + 3. Polling then begins at t0 + 4, which is started + 1.
    uint64_t started = t0 + 3;
    // Every port access takes a microsecond: poll until busy clears.
    int busy_reads = 0;
    uint8_t s;
    while ((s = inp(STS)) & 0x01) ++busy_reads;
    EXPECT_EQ(s, 0x02);
    // With a duration of 50 the read at started + 50 is the first to see busy clear, and it ends
    // the loop uncounted.
    EXPECT_EQ(busy_reads, 49);  // reads at started + 1 .. started + 49
    EXPECT_EQ(lines("smb", true),
              std::vector<std::string>{std::to_string(started + 50) +
                                       " smb write-byte-data addr=0x98 cmd=0x84 data=0x0C status=0x02"});
    // The effect is there once the transaction is over, not before.
    EXPECT_TRUE(vexsim::module_view(0).go);
}

TEST(SmbController, TransactionEndingDuringAWaitIsTracedAtItsEnd) {
    use_module0();
    uint64_t t0 = vexsim::now_us();
    start(0x98, 0x84, 0xC0, BYTE_DATA);
    wait_us(10000);
    std::vector<std::string> trace = vexsim::trace_lines();
    // Stops the test before the indexing below if the trace is short. The four register writes of
    // start() fill entries 0 to 3.
    ASSERT_GE(trace.size(), 6u);
    // The wait is stamped with its beginning, t0 + 4, and the transaction with its end, t0 + 3 +
    // 200. The trace is therefore in time order even though the transaction was started before the
    // wait.
    EXPECT_EQ(trace[4], std::to_string(t0 + 4) + " wait us=10000");
    EXPECT_EQ(trace[5], std::to_string(t0 + 3 + 200) + " smb write-byte-data addr=0x98 cmd=0x84 data=0xC0 status=0x02");
}

TEST(SmbController, DataRegistersAndControlReadBack) {
    // The part number 0xA5 is what command 0x01 returns, a value that none of the writes below put
    // into a register.
    use_module0({{"part_number", "0xA5"}});
    outp(SLVA, 0x99);
    outp(CMD, 0x01);
    outp(D1, 0x77);
    // 0x48 is the start bit 0x40 plus BYTE_DATA shifted left by two. The registers are written by
    // hand here, instead of through start(), so that data 1 can be loaded before the start.
    outp(CNT, 0x48);
    EXPECT_EQ(inp(CNT), 0x08);  // the start bit reads back 0
    EXPECT_EQ(inp(SLVA), 0x99);
    EXPECT_EQ(inp(CMD), 0x01);
    for (uint16_t unused : {0xF001, 0xF007, 0xF00F}) EXPECT_EQ(inp(unused), 0x00) << unused;
    wait_us(1000);
    EXPECT_EQ(inp(D0), 0xA5);
    EXPECT_EQ(inp(D1), 0x77);  // a byte read leaves data 1 alone
}

TEST(SmbController, InUseBitIsTakenByTheReadThatFindsItClear) {
    use_module0();
    // The read that returns 0x00 is also the one that sets the bit, so the same read repeated
    // gives 0x40. An extra status read placed anywhere in this test would change the values after
    // it.
    EXPECT_EQ(inp(STS), 0x00);
    EXPECT_EQ(inp(STS), 0x40);
    outp(STS, 0x02);  // other bits leave it
    EXPECT_EQ(inp(STS), 0x40);
    outp(STS, 0x40);  // only writing 1 frees it
    EXPECT_EQ(inp(STS), 0x00);
    EXPECT_EQ(inp(STS), 0x40);
    // The clear inside transact() writes 0x1E, which does not contain 0x40, so ownership survives
    // the transaction and the next read shows 0x40 together with completion 0x02.
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x02);
    EXPECT_EQ(inp(STS), 0x42);
}

TEST(SmbController, InUseBitKnobOff) {
    use_module0({}, {{"inuse_bit", false}});
    // With the knob off, reading the status has no side effect, so repeated reads agree. Tests
    // that compare the whole status register use this setting.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inp(STS), 0x00);
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x02);
    EXPECT_EQ(inp(STS), 0x02);
}

// The second start() also overwrites the command and data registers while the first transaction
// runs. The trace still shows data 0xC0, and pcam is on while GO is off: the running transaction
// keeps the values it was started with.
TEST(SmbController, StartWhileBusyIsIgnored) {
    use_module0({}, {{"inuse_bit", false}});
    start(0x98, 0x84, 0xC0, BYTE_DATA);
    start(0x98, 0x84, 0x0C, BYTE_DATA);
    wait_us(1000);
    EXPECT_EQ(inp(STS), 0x02);
    EXPECT_EQ(lines("smb"), (std::vector<std::string>{"smb start-ignored status=0x01",
                                                      "smb write-byte-data addr=0x98 cmd=0x84 data=0xC0 status=0x02"}));
    vexsim::ModuleView v = vexsim::module_view(0);
    EXPECT_TRUE(v.pcam);
    EXPECT_FALSE(v.go);
}

TEST(SmbController, StartWhileAnErrorBitIsSetDoesNotRun) {
    for (uint8_t error : {0x04, 0x08, 0x10}) {
        SCOPED_TRACE(int(error));
        // Forcing the status of transaction 1 alone gives the error bit under test, while the
        // later transaction in the same pass is free to complete normally.
        use_module0({}, {{"inuse_bit", false}, {"force_status", {{{"transaction", 1}, {"status", error}}}}});
        EXPECT_EQ(transact(0x98, 0x84, 0x0C), error);
        // Calls start() directly because transact() would clear the error first, and then this
        // start would run.
        start(0x98, 0x84, 0x03, BYTE_DATA);  // the error is still set
        wait_us(1000);
        EXPECT_EQ(inp(STS), error);
        // The following call differs from the refused one in that transact() writes 0x1E to the
        // status register before it starts.
        vexsim::clear_trace();
        EXPECT_EQ(transact(0x98, 0x84, 0x03), 0x02);  // cleared first: runs
        EXPECT_TRUE(vexsim::module_view(0).ng);
    }
    // The refused start is traced with the status that refused it.
    use_module0({}, {{"inuse_bit", false}});
    // Here the error comes from a real transfer: the station has no module at 0x9E, so the address
    // goes unacknowledged and leaves 0x04 set.
    EXPECT_EQ(transact(0x9E, 0x84, 0x0C), 0x04);
    start(0x98, 0x84, 0x03, BYTE_DATA);
    wait_us(1000);
    EXPECT_EQ(lines("smb").back(), "smb start-not-run status=0x04");
    EXPECT_FALSE(vexsim::module_view(0).ng);
}

TEST(SmbController, StatusBitsAreClearedByWritingOne) {
    use_module0({}, {{"force_status", {{{"transaction", 1}, {"status", "0x3E"}}}}});
    start(0x98, 0x84, 0xC0, BYTE_DATA);
    wait_us(1000);
    // This first read finds the in-use bit clear and takes it, which is why the values in the
    // table below include 0x40.
    EXPECT_EQ(inp(STS), 0x3E);
    // Each write acts on what the previous one left. From 0x7E, writing 0x04 leaves 0x7A; 0x01 and
    // 0x80 change nothing; 0x12 removes bits 1 and 4, giving 0x68; 0x28 removes bits 3 and 5,
    // giving 0x40. 0xFF also frees the in-use bit, so the next read shows 0x00.
    struct {
        uint8_t write, after;
    } steps[] = {{0x04, 0x7A}, {0x01, 0x7A}, {0x80, 0x7A}, {0x12, 0x68}, {0x28, 0x40}, {0xFF, 0x00}};
    for (auto s : steps) {
        outp(STS, s.write);
        EXPECT_EQ(inp(STS), s.after) << "after writing " << int(s.write);
    }
}

TEST(SmbController, BusyReadsShowBusyOnTheFirstReadsOnly) {
    // The knob counts status reads, not time: three reads show busy although no transaction was
    // started. The loop uses them up, after which a transaction runs as usual.
    use_module0({}, {{"inuse_bit", false}, {"busy_reads", 3}});
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(inp(STS));
    EXPECT_EQ(seen, (std::vector<int>{0x01, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x02);
}

TEST(SmbController, StuckBusyRunsNothing) {
    // Busy stays set from the beginning, so the start in transact() is ignored, no transaction
    // ends, and the trace holds the ignored start alone.
    use_module0({}, {{"inuse_bit", false}, {"stuck_busy", true}});
    EXPECT_EQ(inp(STS), 0x01);
    outp(STS, 0xFF);  // software cannot clear host busy
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x01);
    wait_us(100000);
    EXPECT_EQ(inp(STS), 0x01);
    EXPECT_EQ(lines("smb"), std::vector<std::string>{"smb start-ignored status=0x01"});
    EXPECT_FALSE(vexsim::module_view(0).pcam);
}

TEST(SmbController, ForcedStatusReplacesTheOutcomeOfChosenTransactions) {
    // Transactions are numbered from 1 and both ends of a from/to range are included: number 2
    // reports 0, numbers 3 and 4 report 6, and numbers 1 and 5 report the real outcome.
    use_module0({}, {{"inuse_bit", false},
                     {"force_status", {{{"transaction", 2}, {"status", 0}}, {{"from", 3}, {"to", 4}, {"status", 6}}}}});
    const uint8_t controls[] = {0xC0, 0x0C, 0x03, 0x30, 0x80};
    std::vector<int> statuses;
    // Status 6 includes the error bit 0x04, which would block the next start. The sequence runs
    // through because transact() clears it each time.
    for (uint8_t c : controls) statuses.push_back(transact(0x98, 0x84, c));
    EXPECT_EQ(statuses, (std::vector<int>{0x02, 0x00, 0x06, 0x06, 0x02}));
    EXPECT_EQ(lines("smb")[1], "smb write-byte-data addr=0x98 cmd=0x84 data=0x0C status=0x00");
    // Only the report changes: the module took every write.
    vexsim::ModuleView v = vexsim::module_view(0);
    EXPECT_TRUE(v.go && v.ng && v.power && !v.pcam);
}

TEST(SmbController, BusErrorAndFailedEndEveryTransactionUntaken) {
    struct {
        const char* knob;
        uint8_t status;
    } cases[] = {{"bus_error", 0x08}, {"failed", 0x10}};
    for (auto c : cases) {
        SCOPED_TRACE(c.knob);
        use_module0({}, {{"inuse_bit", false}, {c.knob, true}});
        EXPECT_EQ(transact(0x98, 0x84, 0x0C), c.status);
        // Replaces the 0x0C left by the write with a marker value, so that the read below can show
        // that data 0 was not touched.
        outp(D0, 0x5A);
        EXPECT_EQ(read_byte(0x98, 0x00), 0x5A);  // the read brought nothing into data 0
        EXPECT_FALSE(vexsim::module_view(0).go);
    }
}

// Transfers the module or the bus does not acknowledge, and the protocols.
TEST(SmbController, ProtocolsAndUnacknowledgedTransfers) {
    // The status column is 0x02 where the transfer is acknowledged and 0x04 where it is not. A
    // module's address is 0x98 plus twice its number, so 0x9A is module 1, which this station does
    // not list, and 0x9C is module 2, listed but not present. For quick transfers the command
    // column is loaded but does not show in the trace.
    struct Case {
        const char* what;
        uint8_t address, command, data, protocol;
        uint8_t status;
        const char* line;
    } cases[] = {
        {"read status byte", 0x99, 0x00, 0, BYTE_DATA, 0x02,
         "smb read-byte-data addr=0x99 cmd=0x00 data=0x67 status=0x02"},
        {"read part number", 0x99, 0x01, 0, BYTE_DATA, 0x02,
         "smb read-byte-data addr=0x99 cmd=0x01 data=0x03 status=0x02"},
        {"quick", 0x98, 0x00, 0, QUICK, 0x02, "smb quick addr=0x98 status=0x02"},
        {"receive byte reads the status byte", 0x99, 0x00, 0, BYTE, 0x02,
         "smb receive-byte addr=0x99 data=0x67 status=0x02"},
        {"send byte of a command", 0x98, 0x84, 0, BYTE, 0x02, "smb send-byte addr=0x98 data=0x84 status=0x02"},
        {"send byte of no command", 0x98, 0x33, 0, BYTE, 0x04, "smb send-byte addr=0x98 data=0x33 status=0x04"},
        {"no module at 0x9A", 0x9A, 0x84, 0x0C, BYTE_DATA, 0x04,
         "smb write-byte-data addr=0x9A cmd=0x84 data=0x0C status=0x04"},
        {"absent module", 0x9C, 0x84, 0x0C, BYTE_DATA, 0x04,
         "smb write-byte-data addr=0x9C cmd=0x84 data=0x0C status=0x04"},
        {"absent module, quick", 0x9C, 0x00, 0, QUICK, 0x04, "smb quick addr=0x9C status=0x04"},
        {"write to an unknown command", 0x98, 0x87, 0x0C, BYTE_DATA, 0x04,
         "smb write-byte-data addr=0x98 cmd=0x87 data=0x0C status=0x04"},
        {"write to a read command", 0x98, 0x00, 0x0C, BYTE_DATA, 0x04,
         "smb write-byte-data addr=0x98 cmd=0x00 data=0x0C status=0x04"},
        {"read of a write command", 0x99, 0x84, 0, BYTE_DATA, 0x04,
         "smb read-byte-data addr=0x99 cmd=0x84 data=0x00 status=0x04"},
        {"word read of a byte command", 0x99, 0x00, 0, WORD_DATA, 0x04,
         "smb read-word-data addr=0x99 cmd=0x00 data=0x0000 status=0x04"},
        {"word write to the control", 0x98, 0x84, 0x0C, WORD_DATA, 0x04,
         "smb write-word-data addr=0x98 cmd=0x84 data=0x000C status=0x04"},
        {"block protocol", 0x98, 0x84, 0x0C, 5, 0x04, "smb protocol-5 addr=0x98 cmd=0x84 status=0x04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new station, so the trace holds a single transaction and the data
        // registers start at zero, as the 0x0000 of the refused word read shows.
        use_station(station(json::array({{{"address", 0}, {"part_number", 3}}, {{"address", 2}, {"present", false}}})));
        EXPECT_EQ(transact(c.address, c.command, c.data, c.protocol), c.status);
        EXPECT_EQ(lines("smb"), std::vector<std::string>{c.line});
        vexsim::ModuleView v = vexsim::module_view(0);
        EXPECT_FALSE(v.go || v.pcam);  // nothing acknowledged took effect
    }
}

// --- The module's fault schedule -------------------------------------------

TEST(MoxModule, NackSchedule) {
    // Entries count the module's own transfers from 1. Keys within one entry must hold together:
    // command 0 with from 2 to 4 hits transfer 2 but not transfer 5, which is also a read of 0x00.
    // Separate entries add up: the last case refuses transfer 1 by number and transfer 3 by its
    // command.
    struct Case {
        const char* nack;
        std::vector<int> statuses;  // of: write 0x84, read 0x00, write 0x85, write 0x84, read 0x00, write 0x84
    } cases[] = {
        {R"([{"transfer": 2}])", {2, 4, 2, 2, 2, 2}},
        {R"([{"from": 3, "to": 5}])", {2, 2, 4, 4, 4, 2}},
        {R"([{"from": 5}])", {2, 2, 2, 2, 4, 4}},
        {R"([{"command": "0x84"}])", {4, 2, 2, 4, 2, 4}},
        {R"([{"command": 0, "from": 2, "to": 4}])", {2, 4, 2, 2, 2, 2}},
        {R"([{"transfer": 1}, {"command": "0x85"}])", {4, 2, 4, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nack);
        use_module0({{"nack", json::parse(c.nack)}});
        // Transfers to another address do not count for module 0.
        EXPECT_EQ(transact(0x9E, 0x84, 0x0C), 0x04);
        std::vector<int> got;
        got.push_back(transact(0x98, 0x84, 0xC0));
        read_byte(0x98, 0x00);
        // read_byte() returns the data, so the status is read again here. The bits stay until
        // cleared, and the mask removes the in-use bit taken by the earlier reads.
        got.push_back(inp(STS) & 0x1F);
        got.push_back(transact(0x98, 0x85, 0x8B));
        got.push_back(transact(0x98, 0x84, 0x0C));
        read_byte(0x98, 0x00);
        got.push_back(inp(STS) & 0x1F);
        got.push_back(transact(0x98, 0x84, 0x03));
        EXPECT_EQ(got, c.statuses);
    }
}

TEST(MoxModule, NackedReadLeavesTheDataRegisters) {
    // The first transfer is refused, so the marker 0x5A written beforehand must come back. The
    // trace line carries the same byte, since it reports the content of data 0 and not something
    // the module sent.
    use_module0({{"nack", {{{"transfer", 1}}}}});
    outp(D0, 0x5A);
    uint8_t status = 0;
    EXPECT_EQ(read_byte(0x98, 0x00, &status), 0x5A);
    EXPECT_EQ(status, 0x04);
    EXPECT_EQ(lines("smb"), std::vector<std::string>{"smb read-byte-data addr=0x99 cmd=0x00 data=0x5A status=0x04"});
}

// --- Status byte and slot power ---------------------------------------------

TEST(MoxModule, SlotPowerSwitchesTheCard) {
    use_module0();
    // A configuration doubleword at offset 0 has the device ID in the upper half and the vendor ID
    // in the lower half, here 0x9054 and 0x10B5.
    const uint32_t card_id = 0x905410B5;
    EXPECT_EQ(config_read(0, CARD0_DEVFN, 0), card_id);
    EXPECT_EQ(read_byte(0x98, 0x00), 0x67);  // power, card, 3.3 V aux, both power-good bits

    // 0x20 selects the power field with its value bit clear, so the slot goes off. The status byte
    // falls from 0x67 to 0x24: the three bits of 0x43 follow slot power, while 0x20 and 0x04
    // remain.
    EXPECT_EQ(transact(0x98, 0x84, 0x20), 0x02);
    EXPECT_EQ(config_read(0, CARD0_DEVFN, 0), 0xFFFFFFFFu);
    EXPECT_EQ(read_byte(0x98, 0x00), 0x24);  // card and 3.3 V aux only
    EXPECT_EQ(lines("slot"), std::vector<std::string>{"slot module=0 power=off"});

    EXPECT_EQ(transact(0x98, 0x84, 0x30), 0x02);
    EXPECT_EQ(config_read(0, CARD0_DEVFN, 0), card_id);
    EXPECT_EQ(read_byte(0x98, 0x00), 0x67);
}

TEST(MoxModule, StatusByte) {
    // The card sits in slot 0, so module 1 has the empty slot. Without power_at_start a module
    // with a card starts powered and one without starts off. Comparing 0x24 with 0x04 shows 0x20
    // to be the card bit. The status knob replaces the reported byte but not the power state,
    // which stays true.
    struct Case {
        const char* what;
        json module;
        uint8_t status;
        bool power;
    } cases[] = {
        {"card, powered at start", {{"address", 0}}, 0x67, true},
        {"card, not powered at start", {{"address", 0}, {"power_at_start", false}}, 0x24, false},
        {"empty slot: not powered at start", {{"address", 1}}, 0x04, false},
        {"empty slot powered", {{"address", 1}, {"power_at_start", true}}, 0x47, true},
        {"fixed by the knob", {{"address", 0}, {"status", "0x00"}}, 0x00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_station(station(json::array({c.module})));
        const int a = c.module["address"];
        EXPECT_EQ(read_byte(static_cast<uint8_t>(0x98 + 2 * a), 0x00), c.status);
        EXPECT_EQ(vexsim::module_view(a).power, c.power);
    }
    // The state bits in their places.
    use_module0();
    // pcam and GO on add 0x90 to the base 0x67, giving 0xF7. With NG on and GO off the byte
    // becomes 0xEF, which is 0x67 plus 0x88. So pcam is 0x80, GO is 0x10 and NG is 0x08.
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x02);
    EXPECT_EQ(transact(0x98, 0x84, 0x0C), 0x02);
    EXPECT_EQ(read_byte(0x98, 0x00), 0xF7);
    EXPECT_EQ(transact(0x98, 0x84, 0x03), 0x02);
    EXPECT_EQ(transact(0x98, 0x84, 0x08), 0x02);
    EXPECT_EQ(read_byte(0x98, 0x00), 0xEF);
}

TEST(MoxModule, PowerThatFailsToComeOn) {
    use_module0({{"power_fails", true}});
    // The slot starts powered in spite of the knob, so it has to be switched off before the
    // failing switch-on can be seen.
    EXPECT_EQ(transact(0x98, 0x84, 0x20), 0x02);
    EXPECT_EQ(transact(0x98, 0x84, 0x30), 0x02);  // acknowledged, but the slot stays off
    // 0x43 covers the three status bits that follow slot power; the card and auxiliary bits are
    // left out because they stay set.
    EXPECT_EQ(read_byte(0x98, 0x00) & 0x43, 0x00);
    EXPECT_EQ(config_read(0, CARD0_DEVFN, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(vexsim::module_view(0).power);
}

TEST(MoxModule, BeeperRecordsTheLastBeep) {
    use_module0();
    // -1 stands for "no beep yet", a value that no command byte can have.
    EXPECT_EQ(vexsim::module_view(0).last_beep, -1);
    EXPECT_EQ(transact(0x98, 0x85, 0x86), 0x02);
    EXPECT_EQ(transact(0x98, 0x85, 0x8B), 0x02);
    EXPECT_EQ(vexsim::module_view(0).last_beep, 0x8B);
    // Its time is the end of its transaction.
    std::string last = lines("smb", true).back();
    json beep = json::parse(vexsim::state_json())["smbus"]["modules"][0]["beep"];
    // stoull stops at the space after the time stamp, so the whole trace line can be passed to get
    // the time at which the second beep's transaction ended.
    EXPECT_EQ(beep, json({{"byte", "0x8B"}, {"at_us", std::stoull(last)}}));
    EXPECT_EQ(read_byte(0x98, 0x00), 0x67);  // a beep changes no status bit
}

// --- The ADC ----------------------------------------------------------------

// Starts a conversion and returns the time the result is due.
uint64_t convert(uint8_t channel, uint64_t conversion_us = 1000) {
    uint64_t t = vexsim::now_us();
    EXPECT_EQ(transact(0x98, 0x86, channel), 0x02);
    return t + 4 + 200 + conversion_us;  // the start is the fifth access of transact
}

// Waits so that a read_word started next ends at time t (its start is its
// fourth access; a wait takes no port cycle).
void read_ends_at(uint64_t t) {
    uint64_t now = vexsim::now_us();
    // The 203 us are the three accesses before the start of a read plus the 200 us transaction.
    // The check also keeps the unsigned subtraction below from wrapping to a huge wait. A failed
    // ASSERT returns from this helper alone, and the calling test carries on.
    ASSERT_LE(now + 203, t);
    wait_us(static_cast<uint32_t>(t - 203 - now));
}

TEST(MoxModule, AdcResultIsNotAcknowledgedUntilTheConversionIsDone) {
    use_module0();
    uint8_t status = 0;
    read_word(0x98, 0x02, &status);
    EXPECT_EQ(status, 0x04);  // no conversion yet

    // The pair pins the boundary to the microsecond: a read ending 1 us before the due time is
    // refused, and one ending exactly on it is answered.
    for (uint64_t early : {1, 0}) {
        SCOPED_TRACE(early);
        use_module0({{"adc", {{"conversion_us", 3000}}}});
        uint64_t due = convert(0x80, 3000);
        read_ends_at(due - early);
        uint16_t word = read_word(0x98, 0x02, &status);
        EXPECT_EQ(status, early ? 0x04 : 0x02);
        // The refused read returns 0x0080 because convert() left the channel byte 0x80 in data 0
        // and data 1 is still zero.
        EXPECT_EQ(word, early ? 0x0080 : 0x8A8F);  // a refused read leaves the data registers
        EXPECT_EQ(lines("smb", true).back(), std::to_string(due - early) +
                                                 " smb read-word-data addr=0x99 cmd=0x02 data=" +
                                                 (early ? "0x0080 status=0x04" : "0x8A8F status=0x02"));
    }
    EXPECT_EQ(read_word(0x98, 0x02, &status), 0x8A8F);  // the result stays readable

    // A channel byte without exactly one channel bit is not acknowledged
    // and leaves the last conversion.
    for (uint8_t bad : {0x00, 0xC0, 0x0F}) EXPECT_EQ(transact(0x98, 0x86, bad), 0x04) << int(bad);
    EXPECT_EQ(read_word(0x98, 0x02, &status), 0x8A8F);

    // A new conversion replaces the result once it is done.
    uint64_t due = convert(0x40, 3000);
    read_ends_at(due - 1);
    read_word(0x98, 0x02, &status);
    EXPECT_EQ(status, 0x04);
    // This read starts after the refused one and so ends past the due time, when the new result is
    // ready.
    EXPECT_EQ(read_word(0x98, 0x02, &status), 0x4666);
}

TEST(MoxModule, AdcResultWord) {
    // The upper nibble of the word repeats the channel bit and the lower 12 bits hold the value.
    // The expected numbers fit 4096 steps over 5 V: a rail value of 3.0 gives 3.0 * 819.2 =
    // 2457.6, rounded to 2458 or 0x99A, so channel 0x80 reads 0x899A. Without an ADC the tag is 0.
    // A wrong tag is that of the next lower channel, with 0x10 wrapping round to 8. The raw knob
    // replaces the whole word, tag included.
    struct Case {
        const char* what;
        json module;
        uint8_t channel;
        uint16_t word;
    } cases[] = {
        {"3.3 V of a type 0", {}, 0x80, 0x8A8F},
        {"12 V of a type 1: rounded up", {{"part_number", 1}}, 0x20, 0x2CCD},
        {"second rail of a type 0", {}, 0x20, 0x299A},
        {"3.3 V current of a type 2: rounded down", {{"part_number", 2}}, 0x40, 0x4666},
        {"3.3 V current of a type 3", {{"part_number", 3}}, 0x40, 0x4333},
        {"second-rail current of a type 1", {{"part_number", "0xF9"}}, 0x10, 0x119A},
        {"second-rail current of a type 0", {}, 0x10, 0x1666},
        {"a type 5 converts as type 1", {{"part_number", 5}}, 0x20, 0x2CCD},
        {"a rail's value", {{"rails", {{"v33", 3.0}}}}, 0x80, 0x899A},
        {"held to 4095", {{"rails", {{"v33", 6.0}}}}, 0x80, 0x8FFF},
        {"held to 0", {{"rails", {{"v33", -0.2}}}}, 0x80, 0x8000},
        {"slot unpowered", {{"power_at_start", false}, {"rails_unpowered", {{"v33", 0.1}}}}, 0x80, 0x8052},
        {"slot unpowered, default", {{"power_at_start", false}}, 0x40, 0x4000},
        {"the low nibble is ignored", {}, 0x8F, 0x8A8F},
        {"no ADC", {{"adc", {{"present", false}}}}, 0x80, 0x0A8F},
        {"wrong tag", {{"adc", {{"wrong_tag", true}}}}, 0x80, 0x4A8F},
        {"wrong tag of the last channel", {{"adc", {{"wrong_tag", true}}}}, 0x10, 0x8666},
        {"raw word", {{"adc", {{"raw", "0x0ABC"}}}}, 0x40, 0x0ABC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_module0(c.module);
        convert(c.channel);
        // Adds time to the 1 ms already spent in transact(), so the conversion is finished well
        // before the read.
        wait_us(1000);
        uint8_t status = 0;
        EXPECT_EQ(read_word(0x98, 0x02, &status), c.word);
        EXPECT_EQ(status, 0x02);
    }
}

// The slot is off by the time of the read, so a word worked out at that moment would show the
// unpowered rail instead of 0x8A8F.
TEST(MoxModule, ConversionSamplesTheRailWhenItStarts) {
    use_module0();
    convert(0x80);
    EXPECT_EQ(transact(0x98, 0x84, 0x20), 0x02);  // slot power off after the start
    wait_us(1000);
    EXPECT_EQ(read_word(0x98, 0x02), 0x8A8F);
}

// --- State between programs -------------------------------------------------

TEST(SmbusState, RoundTrip) {
    // Module 1 is there to show that the modules' states are kept apart: it gets NG alone, while
    // module 0 gets pcam, GO, a beep, a conversion and a power-off.
    json doc = station(json::array({{{"address", 0}}, {{"address", 1}, {"part_number", 1}}}));
    use_station(doc);
    EXPECT_EQ(transact(0x98, 0x84, 0xC0), 0x02);
    EXPECT_EQ(transact(0x98, 0x84, 0x0C), 0x02);
    EXPECT_EQ(transact(0x9A, 0x84, 0x03), 0x02);
    EXPECT_EQ(transact(0x98, 0x85, 0x89), 0x02);
    convert(0x40);
    EXPECT_EQ(transact(0x98, 0x84, 0x20), 0x02);
    // Puts a recognisable value into data 1 as the last change before the state is saved, to show
    // that register contents are part of it.
    outp(D1, 0x12);
    json state = json::parse(vexsim::state_json());

    // The saved state is fed back under the "state" key of the same station, so whatever differs
    // from a fresh start below must come from it.
    doc["state"] = state;
    use_station(doc);
    // Compared before the port is touched again, because a status read can take the in-use bit and
    // a transaction changes the registers.
    EXPECT_EQ(json::parse(vexsim::state_json())["smbus"], state["smbus"]);
    vexsim::ModuleView v0 = vexsim::module_view(0), v1 = vexsim::module_view(1);
    EXPECT_TRUE(v0.pcam && v0.go && !v0.ng && !v0.power);
    EXPECT_EQ(v0.last_beep, 0x89);
    EXPECT_TRUE(!v1.pcam && !v1.go && v1.ng);
    EXPECT_EQ(v1.last_beep, -1);
    // The station file alone would start this slot powered, as it holds a card; the restored state
    // takes precedence and keeps the card hidden.
    EXPECT_EQ(config_read(0, CARD0_DEVFN, 0), 0xFFFFFFFFu);
    EXPECT_EQ(inp(STS), 0x42);  // completion and in-use carried over
    // Has to come before the read_word() below, which loads data 1 with the high byte of the ADC
    // result.
    EXPECT_EQ(inp(D1), 0x12);
    // The conversion made before power went off reads without a new start.
    uint8_t status = 0;
    EXPECT_EQ(read_word(0x98, 0x02, &status), 0x4666);
    EXPECT_EQ(status, 0x02);
}

// --- The station file -------------------------------------------------------

TEST(SmbusConfig, FaultsNameTheirPath) {
    // In the nested braces a list of pairs that begin with a string becomes a JSON object, and
    // json::array() forces the outer list to be an array. Each case holds one fault, and the
    // message must name its full path, with array indexes counted from 0. Cases about the
    // controller use an empty module list, so the message can come from the smbus keys alone.
    struct Case {
        json modules, smbus;
        const char* message;
    } cases[] = {
        {json::array({{{"address", 0}, {"colour", 1}}}), {}, "modules[0].colour: unknown key"},
        {json::array({{{"part_number", 1}}}), {}, "modules[0].address: required"},
        {json::array({{{"address", 4}}}), {}, "modules[0].address: expected a number from 0 to 3"},
        {json::array({{{"address", 1}}, {{"address", 1}}}), {}, "modules[1].address: module 1 is given twice"},
        {json::array({{{"address", 0}, {"part_number", 256}}}),
         {},
         "modules[0].part_number: expected a number from 0 to 255"},
        {json::array({{{"address", 0}, {"rails", {{"v5", 1.0}}}}}), {}, "modules[0].rails.v5: unknown key"},
        {json::array({{{"address", 0}, {"rails", {{"v33", "3.3"}}}}}), {}, "modules[0].rails.v33: expected a number"},
        {json::array({{{"address", 0}, {"adc", {{"raw", "0x10000"}}}}}),
         {},
         "modules[0].adc.raw: expected a number from 0 to 65535"},
        {json::array({{{"address", 0}, {"nack", {json::object()}}}}),
         {},
         "modules[0].nack[0]: expected transfer, from/to or command"},
        {json::array({{{"address", 0}, {"nack", {{{"transfer", 1}, {"from", 2}}}}}}),
         {},
         "modules[0].nack[0]: give either transfer or from/to, not both"},
        {json::array({{{"address", 0}, {"nack", {{{"to", 3}}}}}}), {}, "modules[0].nack[0].to: needs from"},
        {json::array({{{"address", 0}, {"nack", {{{"from", 3}, {"to", 2}}}}}}),
         {},
         "modules[0].nack[0].to: expected a number not below from"},
        {json::array({{{"address", 0}, {"nack", {{{"transfer", 0}}}}}}),
         {},
         "modules[0].nack[0].transfer: numbers count from 1"},
        {json::array({{{"address", 0}, {"nack", {{{"command", "0x84"}, {"size", 1}}}}}}),
         {},
         "modules[0].nack[0].size: unknown key"},
        {json::object(), {}, "modules: expected an array"},
        {json::array(), {{"busy", true}}, "smbus.busy: unknown key"},
        {json::array(), {{"duration_us", -1}}, "smbus.duration_us: expected a number from 0 to 10000000"},
        {json::array(),
         {{"force_status", {{{"status", 2}}}}},
         "smbus.force_status[0]: expected transaction or from/to"},
        {json::array(), {{"force_status", {{{"transaction", 1}}}}}, "smbus.force_status[0].status: required"},
        {json::array(),
         {{"force_status", {{{"transaction", 1}, {"status", 1}}}}},
         "smbus.force_status[0].status: expected status bits within 0x7E (host busy and byte done cannot be forced)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A case that writes {} for smbus holds a JSON null; it is turned into an empty object so
        // that the modules' fault is the one reported.
        json smbus = c.smbus.is_null() ? json::object() : c.smbus;
        try {
            use_station(station(c.modules, smbus));
            // Reached when the station loads without throwing. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // Compares the whole text, so a changed wording, path or range in a message fails its
            // case.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
