// The simulated station's PCI side, driven through the primitives as the
// system drives it: the PCI BIOS by interrupt 0x1A, the first megabyte by
// dos_peekl, the slots through the SMBus ports, checked against the BIOS's
// answers, the model's registers and the trace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

using json = nlohmann::json;

// The bytes 'P', 'C', 'I' and a space read as a little-endian doubleword: 0x50 is the lowest byte
// and 0x20 the highest. The BIOS hands it back in EDX from the installation check.
constexpr uint32_t PCI_SIGNATURE = 0x20494350;

// Shift binds tighter than OR, so this is (dev << 3) | fn: device 2 function 0 gives 0x10, device
// 31 function 3 gives 0xFB. Nothing is masked, so fn must stay within 0 to 7 or it spills into the
// device number.
unsigned devfn(unsigned dev, unsigned fn) { return dev << 3 | fn; }

// AH and carry are pulled out because nearly every check needs them; the whole register block
// stays alongside for the results that come back in BX, ECX or EDX.
struct Answer {
    uint8_t ah;
    bool cf;
    __dpmi_regs r;
};

// Everything not set here starts at zero, so carry is clear on entry and a caller that leaves out
// bus, devfn or register addresses 0. A test that wants to see carry actively cleared has to set
// it itself.
__dpmi_regs bios_regs(uint8_t fn) {
    __dpmi_regs r;
    memset(&r, 0, sizeof r);
    r.b.ah = 0xB1;
    r.b.al = fn;
    return r;
}

// The block is taken by value, so the caller's copy never shows the answer; use the returned one.
// A nonzero return code counts as a test failure here, which is why the test of a refused call
// goes to __dpmi_int directly. The choice of real_mode is visible in the trace as via=rm instead
// of via=dpmi.
Answer call(__dpmi_regs r, bool real_mode = false) {
    int rc = real_mode ? rm_int(0x1A, &r) : __dpmi_int(0x1A, &r);
    EXPECT_EQ(rc, 0);
    return {r.b.ah, (r.w.flags & VEXO_FLAG_CARRY) != 0, r};
}

// Widths are in bytes. Anything other than 1 or 2 falls through to the doubleword function, so a
// wrong width is not noticed here.
uint8_t read_fn(unsigned width) { return width == 1 ? 0x08 : width == 2 ? 0x09 : 0x0A; }
uint8_t write_fn(unsigned width) { return width == 1 ? 0x0B : width == 2 ? 0x0C : 0x0D; }

// The ecx argument preloads the result register, so a test can tell which bytes the BIOS replaced
// and whether a failed read left it alone. The register number goes to DI at 16 bits, so offsets
// above 0xFF reach the BIOS unshortened.
Answer cfg_read(unsigned width, unsigned bus, unsigned dfn, unsigned reg, uint32_t ecx = 0) {
    __dpmi_regs r = bios_regs(read_fn(width));
    r.b.bh = static_cast<uint8_t>(bus);
    r.b.bl = static_cast<uint8_t>(dfn);
    r.w.di = static_cast<uint16_t>(reg);
    r.d.ecx = ecx;
    return call(r);
}

// The value is loaded into the whole of ECX whatever the width, so a byte or word write also
// carries upper bytes that must not reach the register.
Answer cfg_write(unsigned width, unsigned bus, unsigned dfn, unsigned reg, uint32_t value) {
    __dpmi_regs r = bios_regs(write_fn(width));
    r.b.bh = static_cast<uint8_t>(bus);
    r.b.bl = static_cast<uint8_t>(dfn);
    r.w.di = static_cast<uint16_t>(reg);
    r.d.ecx = value;
    return call(r);
}

// For reads that are expected to succeed: reg must be a multiple of 4 and below 0x100, otherwise
// the BIOS answers 0x87 and the checks here fail. They are non-fatal, so the test goes on with
// whatever ECX held. Use cfg_read where a failure is the thing being tested.
uint32_t rd(unsigned bus, unsigned dfn, unsigned reg) {
    Answer a = cfg_read(4, bus, dfn, reg);
    EXPECT_EQ(a.ah, 0) << "read " << bus << ":" << dfn << " reg " << reg;
    EXPECT_FALSE(a.cf);
    return a.r.d.ecx;
}

// The writing partner of rd: it demands success from the BIOS, not that the value took. Writes to
// read-only bits or to an absent function pass here too, so a test must read back to learn the
// effect.
void wr(unsigned width, unsigned bus, unsigned dfn, unsigned reg, uint32_t value) {
    Answer a = cfg_write(width, bus, dfn, reg, value);
    EXPECT_EQ(a.ah, 0) << "write " << bus << ":" << dfn << " reg " << reg;
    EXPECT_FALSE(a.cf);
}

// The index counts matches from 0, so a program walks all devices of one kind by raising it until
// AH comes back as 0x86.
Answer find_device(uint16_t vendor, uint16_t device, uint16_t index) {
    __dpmi_regs r = bios_regs(0x02);
    r.w.dx = vendor;
    r.w.cx = device;
    r.w.si = index;
    return call(r);
}

// The trace lines without their time stamps.
std::vector<std::string> events() {
    std::vector<std::string> out;
    // Cutting after the first space removes the time stamp. A line without a space is kept whole,
    // because npos + 1 wraps to 0.
    for (const std::string& l : vexsim::trace_lines()) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// The comparison includes the space after the kind, so asking for "pci" does not pick up an event
// whose first word merely starts with those letters. Order is kept as in the trace.
std::vector<std::string> events_of(const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& e : events())
        if (e.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(e);
    return out;
}

// Both arguments are JSON text without a leading or trailing comma. Functions may hold several
// objects separated by commas; extra lands beside "pci" at the top level, so it suits keys such as
// "pci_bios" or "memory", not keys of the bus.
std::string station_with(const std::string& functions, const std::string& extra = "") {
    return R"({ "pci": { "bus": [ )" + functions + " ] }" + (extra.empty() ? "" : ", " + extra) + " }";
}

// One normal function at 00:02.0 with the given further keys.
std::string one_function(const std::string& keys, const std::string& extra = "") {
    // The function object is left open so that further keys can follow; the comma is added only
    // when there are some, since JSON allows none before a closing brace. The identity given here
    // reads back as the doubleword 0x56781234, device in the upper half.
    return station_with(R"({ "dev": 2, "vendor": "0x1234", "device": "0x5678", "class": "0x020000")" +
                            (keys.empty() ? "" : ", " + keys) + " }",
                        extra);
}

// ---------------------------------------------------------------------------
// Base address registers: all ones written, the size mask read, the value restored.

struct BarCase {
    // Becomes the suffix of the test's name, so it must be unique within the list and made of
    // letters, digits and underscores.
    const char* name;
    const char* keys;
    // The configuration offset probed, not an index into "bars": entry n lies at 0x10 + 4n, the
    // upper half of a 64-bit BAR in the doubleword after it, and the ROM BAR of a normal function
    // at 0x30.
    unsigned reg;
    // What stands in the register before any write, type bits included: an I/O value of 0xE000
    // reads 0x0000E001 because bit 0 marks I/O space, and a prefetchable memory BAR shows bit 3.
    uint32_t firmware;
    // The size mask plus the fixed type bits. For 32 ports it is ~31 = 0xFFFFFFE0 with bit 0 set,
    // so 0xFFFFFFE1. An 8 GiB 64-bit BAR has the mask 0xFFFFFFFE00000000: its low half shows
    // nothing but the type bits, 0x0000000C, and its high half 0xFFFFFFFE.
    uint32_t sized;
};

class BarSizing : public testing::TestWithParam<BarCase> {};

// Plays the sizing sequence a driver uses and checks it twice, by the values read and by the exact
// list of five BIOS events. The saved value is written back with its type bits in place; those are
// read-only, so the restore still gives the original register.
TEST_P(BarSizing, AllOnesGiveTheSizeMaskAndTheValueComesBack) {
    const BarCase& c = GetParam();
    vexsim::use_station_json(one_function(c.keys));
    // Cleared after the station is loaded, so the trace compared at the end holds the five calls
    // below and nothing from the set-up.
    vexsim::clear_trace();
    const unsigned dfn = devfn(2, 0);
    uint32_t saved = rd(0, dfn, c.reg);
    EXPECT_EQ(saved, c.firmware);
    wr(4, 0, dfn, c.reg, 0xFFFFFFFF);
    EXPECT_EQ(rd(0, dfn, c.reg), c.sized);
    wr(4, 0, dfn, c.reg, saved);
    EXPECT_EQ(rd(0, dfn, c.reg), c.firmware);

    // Large enough for the fixed formats: "0x28" takes 5 bytes with its terminator, an eight-digit
    // doubleword 11.
    char reg[8], fw[16], sz[16];
    snprintf(reg, sizeof reg, "0x%02X", c.reg);
    snprintf(fw, sizeof fw, "0x%08X", c.firmware);
    snprintf(sz, sizeof sz, "0x%08X", c.sized);
    const std::string at = std::string("bus=0x00 devfn=0x10 reg=") + reg;
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "pci read-dword " + at + " value=" + fw + " ah=0x00 cf=0 via=dpmi",
                            "pci write-dword " + at + " value=0xFFFFFFFF ah=0x00 cf=0 via=dpmi",
                            "pci read-dword " + at + " value=" + sz + " ah=0x00 cf=0 via=dpmi",
                            "pci write-dword " + at + " value=" + fw + " ah=0x00 cf=0 via=dpmi",
                            "pci read-dword " + at + " value=" + fw + " ah=0x00 cf=0 via=dpmi",
                        }));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, BarSizing,
    testing::Values(
        BarCase{"io", R"("bars": [ { "kind": "io", "size": 32, "value": "0xE000" } ])", 0x10, 0x0000E001, 0xFFFFFFE1},
        BarCase{"io_decode16", R"("bars": [ { "kind": "io", "size": 32, "value": "0xE000", "decode16": true } ])", 0x10,
                0x0000E001, 0x0000FFE1},
        BarCase{"mem32", R"("bars": [ { "kind": "mem32", "size": 4096, "value": "0xFEB00000" } ])", 0x10, 0xFEB00000,
                0xFFFFF000},
        BarCase{"mem32_prefetch_2g",
                R"("bars": [ { "kind": "mem32", "size": "0x80000000", "value": "0x80000000", "prefetch": true } ])", 0x10,
                0x80000008, 0x80000008},
        BarCase{"mem1m", R"("bars": [ { "kind": "mem1m", "size": 65536, "value": "0xD0000" } ])", 0x10, 0x000D0002,
                0x000F0002},
        BarCase{"mem64_low_half",
                R"("bars": [ null, { "kind": "mem64", "size": "0x200000000", "value": "0x400000000", "prefetch": true } ])",
                0x14, 0x0000000C, 0x0000000C},
        BarCase{"mem64_high_half",
                R"("bars": [ null, { "kind": "mem64", "size": "0x200000000", "value": "0x400000000", "prefetch": true } ])",
                0x18, 0x00000004, 0xFFFFFFFE},
        // A 64-bit BAR in the last position takes its upper half from the
        // doubleword after the block.
        BarCase{"mem64_last_low_half",
                R"("bars": [ null, null, null, null, null, { "kind": "mem64", "size": 4096, "value": "0xFEB00000" } ])",
                0x24, 0xFEB00004, 0xFFFFF004},
        BarCase{"mem64_last_high_half",
                R"("bars": [ null, null, null, null, null, { "kind": "mem64", "size": 4096, "value": "0x100000000" } ])",
                0x28, 0x00000001, 0xFFFFFFFF},
        BarCase{"mem64_last_high_half_bridge",
                R"("type": "bridge", "bars": [ null, { "kind": "mem64", "size": "0x100000000", "value": "0x300000000" } ])", 0x18,
                0x00000003, 0xFFFFFFFF},
        BarCase{"mem64_last_high_half_cardbus",
                R"("type": "cardbus", "bars": [ { "kind": "mem64", "size": "0x200000000", "value": "0x400000000" } ])", 0x14,
                0x00000004, 0xFFFFFFFE},
        BarCase{"unimplemented", R"("bars": [ null, { "kind": "io", "size": 4 } ])", 0x10, 0, 0},
        BarCase{"unassigned_io", R"("bars": [ null, { "kind": "io", "size": 4 } ])", 0x14, 0x00000001, 0xFFFFFFFD},
        BarCase{"rom", R"("rom": { "size": 65536, "value": "0xFEC00000" })", 0x30, 0xFEC00000, 0xFFFF0001}),
    [](const testing::TestParamInfo<BarCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(PciBars, ALastPosition64BitBarDisplacesWhatTheDoublewordAfterTheBlockHeld) {
    // The bridge's bus numbers are gone: what is written to 0x18 is the
    // upper half, and the bus behind is reached by no number.
    vexsim::use_station_json(station_with(
        R"({ "dev": 3, "type": "bridge", "vendor": "0x8086", "device": "0x2940",
             "bars": [ null, { "kind": "mem64", "size": 4096 } ],
             "bus": [ { "dev": 0, "vendor": "0x1111", "device": "0x0001", "class": "0x020000" } ] },
           { "dev": 4, "type": "cardbus", "vendor": "0x104C", "device": "0xAC56",
             "bars": [ { "kind": "mem64", "size": 4096 } ] })"));
    // On an ordinary bridge this would set primary 0, secondary 1 and subordinate 1. Here bars[1]
    // at 0x14 is 64 bits wide, so 0x18 is its upper half, and with a size of 4096 all 32 of those
    // bits are writable and read back as written.
    wr(4, 0, devfn(3, 0), 0x18, 0x00010100);
    EXPECT_EQ(rd(0, devfn(3, 0), 0x18), 0x00010100u);
    // All ones although 0x18 now holds what looks like secondary bus 1: routing must not take bus
    // numbers from a doubleword that belongs to a BAR.
    EXPECT_EQ(rd(1, devfn(0, 0), 0), 0xFFFFFFFFu);
    EXPECT_EQ(find_device(0x1111, 0x0001, 0).ah, 0x86);
    EXPECT_EQ(call(bios_regs(0x01)).r.b.cl, 0);  // no bus number from the firmware
    // The CardBus bridge's secondary status at 0x16 is gone: ones written stay.
    wr(4, 0, devfn(4, 0), 0x14, 0xFFFF0000);
    EXPECT_EQ(rd(0, devfn(4, 0), 0x14), 0xFFFF0000u);
}

TEST(PciBars, FirmwareCommandEnablesTheKindsOfBarsItHas) {
    vexsim::use_station_json(one_function(
        R"("bars": [ { "kind": "io", "size": 32, "value": "0xE000" }, { "kind": "mem32", "size": 4096, "value": "0xFEB00000" } ])"));
    // With no "command" key the start value follows from the BARs: bit 0 for the I/O one and bit 1
    // for the memory one, together 0x0003. The mask drops the status register in the upper half.
    EXPECT_EQ(rd(0, devfn(2, 0), 0x04) & 0xFFFF, 0x0003u);
}

// ---------------------------------------------------------------------------
// Write-one-to-clear status bits and merged writes.

struct ClearCase {
    const char* name;
    unsigned dev;  // 2: the normal function, 3: the bridge
    // Goes into the normal function at device 2 even when the case aims at the bridge, so bridge
    // cases leave it empty.
    const char* keys;
    // Width in bytes and offset of the one write under test; a status register at 0x06 can be hit
    // as a word, as its upper byte at 0x07, or together with the command as the doubleword at
    // 0x04.
    unsigned width, reg;
    uint32_t value;
    unsigned check;  // the doubleword read afterwards
    // The whole doubleword, so for status cases the command register makes up the low half.
    uint32_t expected;
};

class WriteOneToClear : public testing::TestWithParam<ClearCase> {};

// One write, then one read of the doubleword around it. A one clears a status bit and a zero
// leaves it: status 0xF910 with 0x4000 written gives 0xB910. In "with_the_command" the write
// 0x09000006 sets the command to 6 and clears bits 11 and 8 in one go, so 0xF910 becomes 0xF010.
// Where only the low byte clears by ones, 0x78 with 0x0F written leaves 0x70, while the bytes
// above take the new value.
TEST_P(WriteOneToClear, OnlyTheOnesWrittenClear) {
    const ClearCase& c = GetParam();
    // The command is pinned to 0 so that the low half of the expected values is known without the
    // start value the model would otherwise derive.
    vexsim::use_station_json(station_with(
        std::string(R"({ "dev": 2, "vendor": "0x1234", "device": "0x5678", "class": "0x020000", "command": 0)") +
        (*c.keys ? ", " : "") + c.keys +
        R"( }, { "dev": 3, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "regs": { "0x1C": "0x22000000" } })"));
    const unsigned dfn = devfn(c.dev, 0);
    wr(c.width, 0, dfn, c.reg, c.value);
    EXPECT_EQ(rd(0, dfn, c.check), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Registers, WriteOneToClear,
    testing::Values(
        ClearCase{"one_bit", 2, R"("status": "0xF910")", 2, 0x06, 0x4000, 0x04, 0xB9100000},
        ClearCase{"all_ones_leave_read_only_bits", 2, R"("status": "0xF910")", 2, 0x06, 0xFFFF, 0x04, 0x00100000},
        ClearCase{"zeros_clear_nothing", 2, R"("status": "0xF910")", 2, 0x06, 0x0000, 0x04, 0xF9100000},
        ClearCase{"byte_write", 2, R"("status": "0xF910")", 1, 0x07, 0x80, 0x04, 0x79100000},
        ClearCase{"with_the_command", 2, R"("status": "0xF910")", 4, 0x04, 0x09000006, 0x04, 0xF0100006},
        ClearCase{"status_rw1c_knob", 2, R"("status": "0xF910", "status_rw1c": "0x8000")", 2, 0x06, 0xFFFF, 0x04,
                  0x79100000},
        ClearCase{"rw1c_knob_merges_with_writable_bits", 2, R"("regs": { "0x40": "0x12345678" }, "rw1c": { "0x40": "0xFF" })",
                  4, 0x40, 0xABCDEF0F, 0x40, 0xABCDEF70},
        ClearCase{"bridge_secondary_status", 3, "", 2, 0x1E, 0x2000, 0x1C, 0x02000000}),
    [](const testing::TestParamInfo<ClearCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(PciAccess, ByteAndWordAccessesTouchOnlyTheirLanes) {
    vexsim::use_station_json(one_function(R"("irq_pin": 1, "irq_line": 10, "header_type": "0x80")"));
    const unsigned dfn = devfn(2, 0);
    // A read fills CL or CX and keeps the rest of ECX.
    Answer b = cfg_read(1, 0, dfn, 0x0E, 0xAABBCCDD);
    // Only CL changed: the header type 0x80 replaced 0xDD and the upper three bytes are the
    // caller's own.
    EXPECT_EQ(b.r.d.ecx, 0xAABBCC80u);
    Answer w = cfg_read(2, 0, dfn, 0x02, 0xAABBCCDD);
    EXPECT_EQ(w.r.d.ecx, 0xAABB5678u);
    // 0xFE is the last word that fits in the 256 bytes, so it must pass the check that rejects
    // larger offsets.
    Answer top = cfg_read(2, 0, dfn, 0xFE, 0);
    EXPECT_EQ(top.ah, 0);
    // Writes merge: the interrupt line takes, the pin next to it is read-only.
    wr(2, 0, dfn, 0x3C, 0xFF05);
    // 0xFF05 was aimed at line and pin together. The line at 0x3C became 5, while the pin at 0x3D
    // kept its 1, which gives 0x0105.
    EXPECT_EQ(rd(0, dfn, 0x3C), 0x00000105u);
    wr(1, 0, dfn, 0x42, 0x5A);
    // Offset 0x42 is the third byte of the doubleword at 0x40, so 0x5A appears shifted left by 16
    // and its neighbours stay 0.
    EXPECT_EQ(rd(0, dfn, 0x40), 0x005A0000u);
    // Identity and class do not take.
    wr(4, 0, dfn, 0x00, 0);
    wr(4, 0, dfn, 0x08, 0);
    EXPECT_EQ(rd(0, dfn, 0x00), 0x56781234u);
    // The class 0x020000 occupies the upper three bytes; the lowest byte is the revision, 0 here.
    EXPECT_EQ(rd(0, dfn, 0x08), 0x02000000u);
}

// Absence is not an error to the BIOS: it answers success with all ones in the width read, as a
// bus does when nothing claims the cycle. A program must therefore recognise a missing function by
// its vendor ID of 0xFFFF, not by AH or carry.
TEST(PciAccess, AnAbsentFunctionReadsAllOnesAndTakesWritesQuietly) {
    vexsim::use_station_json(one_function(""));
    vexsim::clear_trace();
    for (unsigned width : {1u, 2u, 4u}) {
        Answer a = cfg_read(width, 0, devfn(2, 1), 0, 0x12345678);
        EXPECT_EQ(a.ah, 0);
        EXPECT_FALSE(a.cf);
        // The all ones fill just the width that was read, and the rest of the preloaded 0x12345678
        // survives: 0x123456FF for a byte, 0x1234FFFF for a word.
        EXPECT_EQ(a.r.d.ecx, width == 1 ? 0x123456FFu : width == 2 ? 0x1234FFFFu : 0xFFFFFFFFu);
    }
    EXPECT_EQ(rd(7, devfn(0, 0), 0), 0xFFFFFFFFu);  // a bus that nothing reaches
    Answer w = cfg_write(4, 0, devfn(5, 0), 0x10, 0);
    EXPECT_EQ(w.ah, 0);
    EXPECT_FALSE(w.cf);
    EXPECT_EQ(events_of("pci").front(), "pci read-byte bus=0x00 devfn=0x11 reg=0x00 value=0xFF ah=0x00 cf=0 via=dpmi");
    EXPECT_EQ(events_of("pci").back(),
              "pci write-dword bus=0x00 devfn=0x28 reg=0x10 value=0x00000000 ah=0x00 cf=0 via=dpmi");
}

struct BadRegister {
    const char* name;
    bool write;
    // An offset that breaks one of two rules: a word or doubleword must be aligned to its own
    // width, and the number must not exceed 0xFF.
    unsigned width, reg;
};

class BadRegisterNumber : public testing::TestWithParam<BadRegister> {};

// The BIOS must reject the number before it touches anything, so the test checks the error, the
// caller's ECX and the register that a careless implementation would have reached.
TEST_P(BadRegisterNumber, Gives0x87AndTouchesNothing) {
    const BadRegister& c = GetParam();
    vexsim::use_station_json(one_function(R"("irq_line": 10)"));
    const uint32_t before = rd(0, devfn(2, 0), c.reg & 0xFC);
    // All ones would show in whatever writable bits they reached, and the 0x5A pattern shows
    // whether a rejected read still stored something.
    Answer a = c.write ? cfg_write(c.width, 0, devfn(2, 0), c.reg, 0xFFFFFFFF)
                       : cfg_read(c.width, 0, devfn(2, 0), c.reg, 0x5A5A5A5A);
    EXPECT_EQ(a.ah, 0x87);
    EXPECT_TRUE(a.cf);
    // Only a read has a result register to protect; after a write ECX still holds the value that
    // was sent.
    if (!c.write) {
        EXPECT_EQ(a.r.d.ecx, 0x5A5A5A5Au);
    }
    EXPECT_EQ(rd(0, devfn(2, 0), c.reg & 0xFC), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Accesses, BadRegisterNumber,
                         testing::Values(BadRegister{"odd_word_read", false, 2, 0x01},
                                         BadRegister{"unaligned_dword_read", false, 4, 0x02},
                                         BadRegister{"odd_word_write", true, 2, 0x03},
                                         BadRegister{"unaligned_dword_write", true, 4, 0x06},
                                         BadRegister{"byte_above_0xFF", false, 1, 0x100},
                                         BadRegister{"dword_above_0xFF", false, 4, 0x104},
                                         BadRegister{"write_above_0xFF", true, 1, 0x13C}),
                         [](const testing::TestParamInfo<BadRegister>& i) { return std::string(i.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// The BIOS itself: installation check, finds, error styles, no BIOS, DPMI.

TEST(PciBios, InstallationCheckReportsMechanismLevelLastBusAndSignature) {
    vexsim::use_station_json(station_with(
        R"({ "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "primary": 0, "secondary": 1, "subordinate": 4 })",
        R"("root_buses": [ { "number": 2, "bus": [] } ])"));
    vexsim::clear_trace();
    // Made through real mode on purpose, so that path is covered as well; the trace line below
    // must then end in via=rm.
    Answer a = call(bios_regs(0x01), true);
    EXPECT_EQ(a.ah, 0);
    EXPECT_FALSE(a.cf);
    EXPECT_EQ(a.r.b.al, 0x01);
    // The interface level in BCD, major in BH and minor in BL: version 2.10.
    EXPECT_EQ(a.r.w.bx, 0x0210);
    // The highest bus number in use comes from the bridge's subordinate 4, which is above the
    // extra root bus 2. It does not depend on a device answering there.
    EXPECT_EQ(a.r.b.cl, 4);
    EXPECT_EQ(a.r.d.edx, PCI_SIGNATURE);
    EXPECT_EQ(events(), std::vector<std::string>{"pci install-check edx=0x20494350 ah=0x00 cf=0 via=rm"});
}

TEST(PciBios, FindDeviceAndClassCountAnsweringFunctionsBusByBus) {
    // The functions are listed out of order to show that the search does not follow the file.
    // Index 0 is device 4, index 1 is 31.3, and the card behind the bridge at device 28 comes
    // last: bus 0 is finished before bus 1 begins, although device 28 lies below 31.
    vexsim::use_station_json(station_with(R"(
        { "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500" },
        { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "secondary": 1, "subordinate": 1, "bus": [
            { "dev": 0, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500" } ] },
        { "dev": 4, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0501" })"));
    struct Want {
        uint16_t index;
        uint8_t ah, bus, devfn;
    };
    for (const Want& w : {Want{0, 0, 0, 0x20}, Want{1, 0, 0, 0xFB}, Want{2, 0, 1, 0x00}, Want{3, 0x86, 0, 0}}) {
        Answer a = find_device(0x8086, 0x27DA, w.index);
        EXPECT_EQ(a.ah, w.ah) << "index " << w.index;
        // After a failure BX carries no location, so the zeros in the last entry are fillers and
        // are not compared.
        if (w.ah == 0) {
            EXPECT_EQ(a.r.b.bh, w.bus) << "index " << w.index;
            EXPECT_EQ(a.r.b.bl, w.devfn) << "index " << w.index;
        }
    }
    __dpmi_regs r = bios_regs(0x03);
    r.d.ecx = 0xFF0C0500;  // only the low 24 bits are the class
    // Of the three functions with the same device ID, device 4 has class 0x0C0501 and does not
    // count. Index 0 is therefore 31.3 and index 1 the function on bus 1.
    r.w.si = 1;
    Answer c = call(r);
    EXPECT_EQ(c.ah, 0);
    EXPECT_EQ(c.r.b.bh, 1);
    EXPECT_EQ(c.r.b.bl, 0x00);
    // Vendor 0xFFFF is what an empty slot reads, so it cannot be searched for; the BIOS has its
    // own code for it, distinct from the 0x86 of a search that finds nothing.
    EXPECT_EQ(find_device(0xFFFF, 0x27DA, 0).ah, 0x83);
    vexsim::clear_trace();
    find_device(0x8086, 0x27DA, 1);
    find_device(0x8086, 0x1111, 0);
    // A find that fails is traced without bus and devfn, since there is none to report.
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  "pci find-device vendor=0x8086 device=0x27DA index=1 bus=0x00 devfn=0xFB ah=0x00 cf=0 via=dpmi",
                  "pci find-device vendor=0x8086 device=0x1111 index=0 ah=0x86 cf=1 via=dpmi"}));
}

struct StyleCase {
    // The value of "error_style" in the station file as it is spelled there; the test's name is
    // derived from it below.
    const char* style;
    bool ah;  // the code comes back in AH
    // Whether carry is set on failure. With the two flags, one style reports by AH alone and
    // another by carry alone, so code under test that looks at just one of them misses failures.
    bool cf;
};

class ErrorStyle : public testing::TestWithParam<StyleCase> {};

// Three failures of different origin go through the same style: a bad register number (0x87), a
// code set by a read_fail knob (0x88) and a device not found (0x86). In the "carry" style AH is 0
// for each of them and the reason is lost.
TEST_P(ErrorStyle, FailuresAnswerInTheStyleAndSuccessClearsCarry) {
    const StyleCase& c = GetParam();
    vexsim::use_station_json(one_function(R"("read_fail": { "0x10": "0x88" })",
                                          std::string(R"("pci_bios": { "error_style": ")") + c.style + "\" }"));
    Answer bad = cfg_read(2, 0, devfn(2, 0), 0x01);
    EXPECT_EQ(bad.ah, c.ah ? 0x87 : 0);
    EXPECT_EQ(bad.cf, c.cf);
    Answer knob = cfg_read(4, 0, devfn(2, 0), 0x10, 0x77);
    EXPECT_EQ(knob.ah, c.ah ? 0x88 : 0);
    EXPECT_EQ(knob.cf, c.cf);
    EXPECT_EQ(knob.r.d.ecx, 0x77u);
    Answer missing = find_device(0x1234, 0x9999, 0);
    EXPECT_EQ(missing.ah, c.ah ? 0x86 : 0);
    __dpmi_regs r = bios_regs(0x0A);
    r.b.bl = static_cast<uint8_t>(devfn(2, 0));
    // Carry is set on entry so that the success below proves the BIOS clears it. With the zeroed
    // block from bios_regs a BIOS that left the flags alone would pass unnoticed.
    r.w.flags = VEXO_FLAG_CARRY;
    Answer good = call(r);
    EXPECT_EQ(good.ah, 0);
    EXPECT_FALSE(good.cf);
    EXPECT_EQ(good.r.d.ecx, 0x56781234u);
}

INSTANTIATE_TEST_SUITE_P(Styles, ErrorStyle,
                         testing::Values(StyleCase{"carry+ah", true, true}, StyleCase{"ah", true, false},
                                         StyleCase{"carry", false, true}),
                         [](const testing::TestParamInfo<StyleCase>& i) {
                             // Test names may not contain '+', so that one style is renamed; the
                             // other two are usable as they are.
                             std::string s = i.param.style;
                             return s == "carry+ah" ? std::string("carry_ah") : s;
                         });

TEST(PciBios, UnknownFunctionIsNotSupported) {
    vexsim::use_station_json(one_function(""));
    vexsim::clear_trace();
    // The numbers right after the two groups that are implemented: 0x04 follows the find-class
    // call 0x03, and 0x0E follows the doubleword write 0x0D.
    for (uint8_t fn : {0x04, 0x0E}) {
        Answer a = call(bios_regs(fn));
        EXPECT_EQ(a.ah, 0x81);
        EXPECT_TRUE(a.cf);
    }
    // A valid function number in AL does not help when AH is not 0xB1: the call is unknown as a
    // whole, and the trace shows the full AX.
    __dpmi_regs other = bios_regs(0x02);
    other.b.ah = 0xB0;
    EXPECT_EQ(call(other).ah, 0x81);
    EXPECT_EQ(events(), (std::vector<std::string>{"pci unknown ax=0xB104 ah=0x81 cf=1 via=dpmi",
                                                  "pci unknown ax=0xB10E ah=0x81 cf=1 via=dpmi",
                                                  "pci unknown ax=0xB002 ah=0x81 cf=1 via=dpmi"}));
}

// Each variant fails just one of the three signs of a present BIOS: carry clear, AH zero,
// signature in EDX. A detection routine has to check all three, because the other two look right
// each time.
struct MissingCase {
    const char* missing;
    uint8_t ah;
    bool cf;
    uint32_t edx;
};

class NoBios : public testing::TestWithParam<MissingCase> {};

// The variant shapes the installation check and nothing else. Any other call answers 0x81 with
// carry set, leaves ECX alone and does not reach the configuration space, even though the function
// is described in the station.
TEST_P(NoBios, InstallationCheckFailsItsWayAndEveryOtherCallIs0x81) {
    const MissingCase& c = GetParam();
    vexsim::use_station_json(
        one_function("", std::string(R"("pci_bios": { "present": false, "missing": ")") + c.missing + "\" }"));
    Answer a = call(bios_regs(0x01));
    EXPECT_EQ(a.ah, c.ah);
    EXPECT_EQ(a.cf, c.cf);
    EXPECT_EQ(a.r.d.edx, c.edx);
    Answer r = cfg_read(4, 0, devfn(2, 0), 0, 0x11111111);
    EXPECT_EQ(r.ah, 0x81);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.r.d.ecx, 0x11111111u);
    EXPECT_EQ(find_device(0x1234, 0x5678, 0).ah, 0x81);
    EXPECT_EQ(cfg_write(4, 0, devfn(2, 0), 0x40, 1).ah, 0x81);
    // config_dword looks into the model without going through the BIOS, so it can show that the
    // refused write of 1 did not land.
    EXPECT_EQ(vexsim::config_dword("02.0", 0x40), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Variants, NoBios,
                         testing::Values(MissingCase{"carry", 0x00, true, PCI_SIGNATURE},
                                         MissingCase{"signature", 0x00, false, 0},
                                         MissingCase{"ah", 0x81, false, PCI_SIGNATURE}),
                         [](const testing::TestParamInfo<MissingCase>& i) { return std::string(i.param.missing); });
// clang-format on

TEST(PciBios, RefusedDpmiCallLeavesTheBlockAndRealModeStillWorks) {
    vexsim::use_station_json(one_function("", R"("pci_bios": { "dpmi_refuses": true })"));
    vexsim::clear_trace();
    __dpmi_regs r = bios_regs(0x0A);
    r.b.bl = static_cast<uint8_t>(devfn(2, 0));
    r.d.ecx = 0xDEADBEEF;
    // Nonzero flags, like the marker in ECX, give the comparison below something to notice if the
    // refused call wrote to the block.
    r.w.flags = 0x0202;
    __dpmi_regs before = r;
    EXPECT_EQ(__dpmi_int(0x1A, &r), -1);
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    // The same untouched block is used again, so this also shows that a program can fall back to
    // real mode after a refusal without rebuilding its registers.
    EXPECT_EQ(rm_int(0x1A, &r), 0);
    EXPECT_EQ(r.d.ecx, 0x56781234u);
    __dpmi_regs wait;
    memset(&wait, 0, sizeof wait);
    // Interrupt 0x15 with AH = 0x86 waits for CX:DX microseconds, 1000 here. That it succeeds
    // shows the refusal is confined to interrupt 0x1A and not to DPMI calls as a whole.
    wait.b.ah = 0x86;
    wait.w.dx = 1000;
    EXPECT_EQ(__dpmi_int(0x15, &wait), 0);
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  "dpmi refused int=0x1A",
                  "pci read-dword bus=0x00 devfn=0x10 reg=0x00 value=0x56781234 ah=0x00 cf=0 via=rm", "wait us=1000"}));
}

// ---------------------------------------------------------------------------
// Fault knobs of a function.

TEST(PciKnobs, ReadFailWriteRefuseStuckAndWriteMask) {
    vexsim::use_station_json(one_function(R"(
        "regs": { "0x44": "0x000000AA", "0x48": "0x0000FF00" },
        "read_fail": [ "0x4C" ], "write_refuse": { "0x40": "0x87" },
        "stuck": { "0x44": "0x000000F0" }, "write_mask": { "0x48": "0x000000FF" })"));
    const unsigned dfn = devfn(2, 0);
    // The knob names the doubleword 0x40, and a byte write to 0x41 inside it is refused as well:
    // fault knobs cover the doubleword, not the exact offset.
    Answer refused = cfg_write(1, 0, dfn, 0x41, 0x12);
    EXPECT_EQ(refused.ah, 0x87);
    EXPECT_TRUE(refused.cf);
    EXPECT_EQ(rd(0, dfn, 0x40), 0u);
    // In the list form no status is given and 0x87 is used. Offset 0x4E falls within the listed
    // doubleword 0x4C.
    Answer failed = cfg_read(1, 0, dfn, 0x4E, 0);
    EXPECT_EQ(failed.ah, 0x87);
    EXPECT_EQ(vexsim::config_dword("02.0", 0x4C), 0u);  // the model itself has no fault
    wr(4, 0, dfn, 0x44, 0x12345655);
    EXPECT_EQ(rd(0, dfn, 0x44), 0x123456A5u);  // bits 7..4 keep their 0xA
    wr(4, 0, dfn, 0x48, 0x12345678);
    EXPECT_EQ(rd(0, dfn, 0x48), 0x0000FF78u);  // only the low byte takes
}

// A BAR probe whose first read succeeds and whose sizing read fails, and a
// register whose second read alone fails.
TEST(PciKnobs, ReadFailFromOrAtTheNthRead) {
    // "from": 2 fails the second read and those after it, with the given status; "read": 2 fails
    // the second alone, with 0x87 as the default. Reads are counted per doubleword, and the write
    // in between does not count.
    vexsim::use_station_json(one_function(R"(
        "bars": [ { "kind": "mem32", "size": 4096, "value": "0xFEB00000" } ],
        "read_fail": { "0x10": { "status": "0x88", "from": 2 }, "0x40": { "read": 2 } })"));
    vexsim::clear_trace();
    const unsigned dfn = devfn(2, 0);
    EXPECT_EQ(rd(0, dfn, 0x10), 0xFEB00000u);
    wr(4, 0, dfn, 0x10, 0xFFFFFFFF);
    Answer sized = cfg_read(4, 0, dfn, 0x10, 0x5A5A5A5A);
    EXPECT_EQ(sized.ah, 0x88);
    EXPECT_EQ(sized.r.d.ecx, 0x5A5A5A5Au);
    EXPECT_EQ(cfg_read(1, 0, dfn, 0x12, 0).ah, 0x88);  // every later read of the doubleword, any width
    // The sizing write did take in the model; only the answer through the BIOS fails. A driver
    // that stops at this point leaves the BAR holding the size mask.
    EXPECT_EQ(vexsim::config_dword("02.0", 0x10), 0xFFFFF000u);
    EXPECT_EQ(
        events_of("pci"),
        (std::vector<std::string>{"pci read-dword bus=0x00 devfn=0x10 reg=0x10 value=0xFEB00000 ah=0x00 cf=0 via=dpmi",
                                  "pci write-dword bus=0x00 devfn=0x10 reg=0x10 value=0xFFFFFFFF ah=0x00 cf=0 via=dpmi",
                                  "pci read-dword bus=0x00 devfn=0x10 reg=0x10 ah=0x88 cf=1 via=dpmi",
                                  "pci read-byte bus=0x00 devfn=0x10 reg=0x12 ah=0x88 cf=1 via=dpmi"}));
    // The AH expected from three reads in a row: the first passes, the second fails, the third
    // passes again.
    const uint8_t at_40[] = {0x00, 0x87, 0x00};
    for (uint8_t want : at_40) EXPECT_EQ(cfg_read(4, 0, dfn, 0x40).ah, want);
}

TEST(PciKnobs, CommandMaskLimitsTheCommandRegister) {
    vexsim::use_station_json(one_function(R"("command": 0, "command_mask": "0x0003")"));
    wr(2, 0, devfn(2, 0), 0x04, 0xFFFF);
    EXPECT_EQ(rd(0, devfn(2, 0), 0x04) & 0xFFFF, 0x0003u);
    vexsim::use_station_json(one_function(R"("command": 0)"));
    wr(2, 0, devfn(2, 0), 0x04, 0xFFFF);
    // Without the knob the writable command bits are 0, 1, 2, 6, 8 and 10: I/O, memory, bus
    // master, parity error response, SERR enable and interrupt disable. The other ones written are
    // dropped.
    EXPECT_EQ(rd(0, devfn(2, 0), 0x04) & 0xFFFF, 0x0547u);
}

// ---------------------------------------------------------------------------
// Header types and multi-function devices.

TEST(PciHeaders, MultiFunctionBitIsSetForDevicesWithOtherFunctions) {
    vexsim::use_station_json(station_with(R"(
        { "dev": 1, "vendor": "0x1234", "device": "0x0001", "class": "0x020000" },
        { "dev": 2, "vendor": "0x1234", "device": "0x0002", "class": "0x020000" },
        { "dev": 2, "fn": 3, "vendor": "0x1234", "device": "0x0003", "class": "0x020000" },
        { "dev": 3, "vendor": "0x1234", "device": "0x0004", "class": "0x020000", "header_type": 0 },
        { "dev": 3, "fn": 1, "vendor": "0x1234", "device": "0x0005", "class": "0x020000" },
        { "dev": 4, "type": "bridge", "vendor": "0x1234", "device": "0x0006" },
        { "dev": 5, "type": "cardbus", "vendor": "0x1234", "device": "0x0007", "subsystem_vendor": "0x1111" })"));
    // The header type is the byte at 0x0E, so it sits in bits 16 to 23 of the doubleword at 0x0C.
    auto header = [](unsigned dev, unsigned fn) { return (rd(0, devfn(dev, fn), 0x0C) >> 16) & 0xFF; };
    EXPECT_EQ(header(1, 0), 0x00u);
    EXPECT_EQ(header(2, 0), 0x80u);
    // The multi-function bit appears on the device's higher functions too, not just on function 0.
    EXPECT_EQ(header(2, 3), 0x80u);
    EXPECT_EQ(header(3, 0), 0x00u);  // given: kept as given
    // A header type given for function 0 holds for that function alone; function 1 still gets its
    // bit from the fact that the device has two functions.
    EXPECT_EQ(header(3, 1), 0x80u);
    EXPECT_EQ(header(4, 0), 0x01u);
    // No class was given, so it follows from the type: 0x060400 for a PCI-to-PCI bridge, and below
    // 0x060700 for a CardBus bridge. The shift drops the revision.
    EXPECT_EQ(rd(0, devfn(4, 0), 0x08) >> 8, 0x060400u);
    EXPECT_EQ(header(5, 0), 0x02u);
    EXPECT_EQ(rd(0, devfn(5, 0), 0x08) >> 8, 0x060700u);
    // A CardBus header keeps its subsystem IDs at 0x40, not at 0x2C as a normal function does.
    EXPECT_EQ(rd(0, devfn(5, 0), 0x40), 0x00001111u);
}

TEST(PciHeaders, BridgeWindowsKeepTheirReadOnlyLowNibbles) {
    vexsim::use_station_json(station_with(
        R"({ "dev": 4, "type": "bridge", "vendor": "0x1234", "device": "0x0006",
             "regs": { "0x1C": "0x00000101", "0x24": "0x00010001" } },
           { "dev": 5, "type": "bridge", "vendor": "0x1234", "device": "0x0007" })"));
    struct Want {
        unsigned dev, reg;
        // The value after all ones are written, with the read-only bits as they were. I/O base and
        // limit 0x0101 become 0xF1F1, because the low nibble of each byte states the decoding
        // width and does not take. The secondary status above them clears by ones and so stays 0.
        uint32_t after_ones;
    };
    // The low nibbles also decide whether the upper halves exist. Device 4 declares wide decoding
    // at 0x1C and 0x24, so 0x28 and 0x30 are fully writable; device 5 declares none and reads 0
    // there. At 0x3C the interrupt pin stays 0 and the low 12 bits of the bridge control take.
    for (const Want& w : {Want{4, 0x1C, 0x0000F1F1}, Want{4, 0x20, 0xFFF0FFF0}, Want{4, 0x24, 0xFFF1FFF1},
                          Want{4, 0x28, 0xFFFFFFFF}, Want{4, 0x30, 0xFFFFFFFF}, Want{4, 0x3C, 0x0FFF00FF},
                          Want{5, 0x1C, 0x0000F0F0}, Want{5, 0x28, 0}, Want{5, 0x30, 0}}) {
        wr(4, 0, devfn(w.dev, 0), w.reg, 0xFFFFFFFF);
        EXPECT_EQ(rd(0, devfn(w.dev, 0), w.reg), w.after_ones) << "dev " << w.dev << " reg " << w.reg;
    }
}

TEST(PciHeaders, PcgImageGivesTheConfigurationAndItsIdentity) {
    std::string text = "3 8 \n";
    // The 16 doublewords of the standard header. Entry 4 is the memory BAR at 0x10, entry 7 the
    // I/O BAR at 0x1C, and entry 11 the subsystem IDs at 0x2C.
    const uint32_t words[16] = {0x105E8086, 0x00100007, 0x02000006, 0x00800010, 0xFE9E0000, 0,    0, 0x0000E001,
                                0,          0,          0,          0x125E8086, 0,          0x40, 0, 0x0000010B};
    // Entry 16 is the first doubleword after the standard header; its marker shows that the image
    // is loaded beyond the header as well.
    for (unsigned i = 0; i < 64; ++i) {
        char line[16];
        snprintf(line, sizeof line, "0x%.8X\n", i < 16 ? words[i] : (i == 16 ? 0xCAFE0001u : 0u));
        text += line;
    }
    // Vendor, device and class are left out and must come from the image. The BARs carry only kind
    // and size, which an image cannot tell, while their addresses are taken from the image.
    json fn = {
        {"dev", 0},
        {"pcg", text},
        {"bars",
         json::array({{{"kind", "mem32"}, {"size", 131072}}, nullptr, nullptr, {{"kind", "io"}, {"size", 32}}})}};
    vexsim::use_station_json(json{{"pci", {{"bus", json::array({fn})}}}}.dump());
    const unsigned dfn = devfn(0, 0);
    for (unsigned i = 0; i < 17; ++i)
        EXPECT_EQ(rd(0, dfn, 4 * i), i < 16 ? words[i] : 0xCAFE0001u) << "doubleword " << i;
    wr(4, 0, dfn, 0x10, 0xFFFFFFFF);
    // The size mask of 128 KiB: ~0x1FFFF = 0xFFFE0000. It can only come from the "bars" key, so
    // image and keys work together.
    EXPECT_EQ(rd(0, dfn, 0x10), 0xFFFE0000u);
    // The same image as an array of numbers, with the identity given by keys.
    json arr = json::array();
    for (unsigned i = 0; i < 64; ++i) arr.push_back(i < 16 ? words[i] : 0u);
    json fn2 = {
        {"dev", 0},
        {"pcg", arr},
        {"device", "0x10D3"},
        {"bars",
         json::array({{{"kind", "mem32"}, {"size", 131072}}, nullptr, nullptr, {{"kind", "io"}, {"size", 32}}})}};
    vexsim::use_station_json(json{{"pci", {{"bus", json::array({fn2})}}}}.dump());
    // An explicit key wins over the image: the device becomes 0x10D3, while the vendor, which has
    // no key, stays as in the image.
    EXPECT_EQ(rd(0, dfn, 0x00), 0x10D38086u);
    EXPECT_EQ(rd(0, dfn, 0x1C), 0x0000E001u);
}

// ---------------------------------------------------------------------------
// Routing of configuration cycles through the bridges' bus numbers.

const char* const kRoutedStation = R"({ "pci": { "bus": [
    { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "primary": 0, "secondary": 1, "subordinate": 2, "bus": [
        { "dev": 0, "vendor": "0x1111", "device": "0x0001", "class": "0x020000" },
        { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x2941", "primary": 1, "secondary": 2, "subordinate": 2, "bus": [
            { "dev": 3, "vendor": "0x1111", "device": "0x0002", "class": "0x020000" } ] } ] },
    { "dev": 29, "type": "bridge", "vendor": "0x8086", "device": "0x2942", "bus": [
        { "dev": 0, "vendor": "0x1111", "device": "0x0003", "class": "0x020000" } ] } ] },
  "root_buses": [ { "number": 8, "bus": [ { "dev": 0, "vendor": "0x1111", "device": "0x0004", "class": "0x060000" } ] } ] })";

TEST(PciRouting, BusNumbersDecideWhatAnswers) {
    vexsim::use_station_json(kRoutedStation);
    EXPECT_EQ(rd(1, devfn(0, 0), 0), 0x00011111u);
    EXPECT_EQ(rd(2, devfn(3, 0), 0), 0x00021111u);
    EXPECT_EQ(rd(8, devfn(0, 0), 0), 0x00041111u);
    // No bridge covers 3: device 28 forwards 1 to 2, and 8 is a root bus of its own.
    EXPECT_EQ(rd(3, devfn(0, 0), 0), 0xFFFFFFFFu);
    // The unnumbered bridge forwards nothing: its function answers nowhere.
    EXPECT_EQ(find_device(0x1111, 0x0003, 0).ah, 0x86);
    EXPECT_EQ(rd(0, devfn(29, 0), 0x18), 0u);
    // A model path names each hop by device and function in hexadecimal and does not depend on bus
    // numbers, so it reaches the function that no configuration cycle can.
    EXPECT_EQ(vexsim::config_dword("1d.0/00.0", 0), 0x00031111u);

    // Numbering it brings its bus up at the new number.
    wr(4, 0, devfn(29, 0), 0x18, 0x00030300);
    // The value written holds primary 0, secondary 3 and subordinate 3 from the lowest byte up, so
    // bus 3, which read all ones above, now answers.
    EXPECT_EQ(rd(3, devfn(0, 0), 0), 0x00031111u);
    Answer found = find_device(0x1111, 0x0003, 0);
    EXPECT_EQ(found.ah, 0);
    EXPECT_EQ(found.r.b.bh, 3);

    // Renumbering the first bridge moves its bus; the bridge behind it keeps
    // secondary 2, outside the new range, until it too is renumbered.
    wr(4, 0, devfn(28, 0), 0x18, 0x00060500);
    // With secondary 5 and subordinate 6, device 28 no longer forwards bus 1, and its card answers
    // at 5 instead.
    EXPECT_EQ(rd(1, devfn(0, 0), 0), 0xFFFFFFFFu);
    EXPECT_EQ(rd(5, devfn(0, 0), 0), 0x00011111u);
    EXPECT_EQ(rd(2, devfn(3, 0), 0), 0xFFFFFFFFu);
    // The inner bridge is itself addressed on bus 5 now, device 1. Secondary at 0x19 and
    // subordinate at 0x1A are set by byte writes; both must be 6 to lie within the outer bridge's
    // range of 5 to 6.
    wr(1, 5, devfn(1, 0), 0x19, 6);
    wr(1, 5, devfn(1, 0), 0x1A, 6);
    EXPECT_EQ(rd(6, devfn(3, 0), 0), 0x00021111u);

    // Bus numbers back to 0: nothing behind is reached.
    wr(4, 0, devfn(28, 0), 0x18, 0);
    // Clearing the outer bridge is enough: the inner one still holds secondary 6, but cycles for
    // it no longer get past device 28.
    EXPECT_EQ(rd(5, devfn(0, 0), 0), 0xFFFFFFFFu);
    EXPECT_EQ(rd(6, devfn(3, 0), 0), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// The card in a module's slot, switched through the SMBus as the system does.

const char* const kCardStation = R"({
  "pci": { "bus": [
    { "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500", "smbus": true,
      "bars": [ null, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" } ] },
    { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "secondary": 3, "subordinate": 3, "bus": [
      { "dev": 0, "slot": 0, "vendor": "0x8086", "device": "0x105E", "class": "0x020000", "irq_pin": 1, "irq_line": 11,
        "status": "0x4010",
        "subsystem_vendor": "0x8086", "subsystem_device": "0x125E",
        "bars": [ { "kind": "mem32", "size": 131072, "value": "0xFE9E0000" } ] },
      { "dev": 0, "fn": 1, "slot": 0, "vendor": "0x8086", "device": "0x105E", "class": "0x020000",
        "bars": [ { "kind": "mem32", "size": 131072, "value": "0xFE9C0000" } ] } ] },
    { "dev": 29, "type": "bridge", "vendor": "0x8086", "device": "0x2942", "secondary": 4, "subordinate": 4, "bus": [
      { "dev": 0, "slot": 1, "vendor": "0x10B5", "device": "0x9054", "class": "0x068000" } ] } ] },
  "modules": [ { "address": 0 }, { "address": 1, "power_at_start": false } ] })";

// Module control write through the controller at 0xF000, then a wait for it to end.
void module_control(unsigned module, uint8_t control) {
    // The status register clears by ones, so this removes what an earlier transaction left before
    // a new one is set up.
    outp(0xF000, 0xFF);
    // The 7-bit address is shifted up with bit 0 clear for a write, so neighbouring modules lie 2
    // apart: 0x98 for module 0, 0x9A for module 1.
    outp(0xF004, static_cast<unsigned char>(0x98 + 2 * module));
    outp(0xF003, 0x84);
    outp(0xF005, control);
    // Starts the transaction: 0x40 is the start bit and 0x08 selects the byte-data protocol. It
    // has to come last, since address, command and data must already be in place.
    outp(0xF002, 0x48);
    __dpmi_regs w;
    memset(&w, 0, sizeof w);
    w.b.ah = 0x86;
    w.w.dx = 1000;
    // Simulated time has to pass before the transaction ends and the slot changes; 1000
    // microseconds is enough with the station's default timing. The return code is not checked, so
    // do not use this with a station that could refuse the wait.
    __dpmi_int(0x15, &w);
}

TEST(PciSlots, CardVanishesAtPowerOffAndReturnsWithItsPowerOnConfiguration) {
    vexsim::use_station_json(kCardStation);
    EXPECT_TRUE(events_of("slot").empty());  // power_at_start is set-up, not an event
    EXPECT_EQ(rd(3, devfn(0, 0), 0x10), 0xFE9E0000u);
    // The given status 0x4010 sits above the derived command 0x0002, memory only, as this card has
    // no I/O BAR.
    EXPECT_EQ(rd(3, devfn(0, 0), 0x04), 0x40100002u);
    EXPECT_EQ((rd(3, devfn(0, 0), 0x0C) >> 16) & 0xFF, 0x80u);
    EXPECT_EQ(rd(4, devfn(0, 0), 0), 0xFFFFFFFFu);  // module 1's slot starts unpowered

    // In this test control 0x20 switches the slot off and 0x30 switches it on.
    module_control(0, 0x20);
    EXPECT_EQ(events_of("slot"), std::vector<std::string>{"slot module=0 power=off"});
    EXPECT_EQ(rd(3, devfn(0, 0), 0), 0xFFFFFFFFu);
    // Function 1 goes too: both functions name slot 0, so power acts on the card as a whole.
    EXPECT_EQ(rd(3, devfn(0, 1), 0), 0xFFFFFFFFu);
    // A model path to an unpowered card still gives a value, all ones. Only a path that names no
    // function gives none.
    EXPECT_EQ(vexsim::config_dword("1c.0/00.0", 0), 0xFFFFFFFFu);
    EXPECT_EQ(find_device(0x8086, 0x105E, 0).ah, 0x86);
    wr(4, 3, devfn(0, 0), 0x10, 0x12340000);  // a write to nothing

    module_control(0, 0x30);
    EXPECT_EQ(events_of("slot"), (std::vector<std::string>{"slot module=0 power=off", "slot module=0 power=on"}));
    // Identity, class, header type, subsystem IDs, pin and the capability
    // bit of the status come back; everything writable or cleared by 1 is 0.
    const uint32_t power_on[16] = {0x105E8086, 0x00100000, 0x02000000, 0x00800000, 0, 0, 0, 0,
                                   0,          0,          0,          0x125E8086, 0, 0, 0, 0x00000100};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(rd(3, devfn(0, 0), 4 * i), power_on[i]) << "doubleword " << i;
    // Function 1's BAR is lost like that of function 0, so a program has to restore every function
    // of the card after a power cycle.
    EXPECT_EQ(rd(3, devfn(0, 1), 0x10), 0u);

    module_control(1, 0x30);
    EXPECT_EQ(rd(4, devfn(0, 0), 0), 0x905410B5u);
    module_control(1, 0x30);  // already on: no change, no event
    // Off and on for module 0 plus one on for module 1; the repeated 0x30 adds nothing.
    EXPECT_EQ(events_of("slot").size(), 3u);
}

TEST(PciSlots, ABiosCallRightAfterASlotPowerTransactionSeesTheNewPower) {
    // A transaction of 1 us: over by the BIOS call that follows its start,
    // with no wait and no port access in between.
    json doc = json::parse(kCardStation);
    // Added at the top level of the parsed station, which leaves the shared text constant as it is
    // for the other tests.
    doc["smbus"] = {{"duration_us", 1}};
    vexsim::use_station_json(doc.dump());
    outp(0xF000, 0xFF);
    outp(0xF004, 0x98);
    outp(0xF003, 0x84);
    outp(0xF005, 0x20);  // slot power off
    outp(0xF002, 0x48);
    // The transaction has been started but nothing has let time pass yet, so its completion must
    // still appear in the trace after this point.
    vexsim::clear_trace();
    EXPECT_EQ(rd(3, devfn(0, 0), 0), 0xFFFFFFFFu);
    // The order is the point: the transaction ends, the slot loses power, and only then is the
    // read answered. If the BIOS looked at the slot before bringing the model up to date, the read
    // would return the card's identity.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "smb write-byte-data addr=0x98 cmd=0x84 data=0x20 status=0x02", "slot module=0 power=off",
                            "pci read-dword bus=0x03 devfn=0x00 reg=0x00 value=0xFFFFFFFF ah=0x00 cf=0 via=dpmi"}));
}

// ---------------------------------------------------------------------------
// The 0x104C/0x8231 bridge's chip reset and every bridge's secondary bus reset.

const char* const kBridge8231Station = R"({ "pci": { "bus": [
    { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "secondary": 1, "subordinate": 2, "bus": [
      { "dev": 0, "type": "bridge", "vendor": "0x104C", "device": "0x8231", "primary": 1, "secondary": 2, "subordinate": 2,
        "command": "0x0007", "regs": { "0x40": "0x00001200", "0x3C": "0x000300FF" }, "bus": [
        { "dev": 1, "vendor": "0x10B5", "device": "0x9030", "class": "0x068000", "command": "0x0003",
          "bars": [ { "kind": "mem32", "size": 128, "value": "0xFE800000" } ] },
        { "dev": 1, "fn": 1, "vendor": "0x10B5", "device": "0x9031", "class": "0x068000" } ] } ] } ] } })";

TEST(Pci8231, ChipResetReturnsTheBridgeToPowerOn) {
    vexsim::use_station_json(kBridge8231Station);
    const unsigned br = devfn(0, 0);
    EXPECT_EQ(rd(1, br, 0x40), 0x00001200u);
    // Register 0x41 held 0x12; 0x13 is the same value with bit 0 set, and that bit triggers the
    // reset. The byte read back later is 0x12 again.
    wr(1, 1, br, 0x41, 0x13);
    EXPECT_EQ(rd(1, br, 0x00), 0x8231104Cu);
    EXPECT_EQ(rd(1, br, 0x04) & 0xFFFF, 0u);
    // The bus numbers are lost with the reset, so whoever resets the chip must save and rewrite
    // 0x18 before talking to the devices behind it.
    EXPECT_EQ(rd(1, br, 0x18), 0u);
    EXPECT_EQ(rd(1, br, 0x3C), 0u);
    // The device-specific area is back as the station file describes it;
    // the reset bit reads back 0.
    EXPECT_EQ(rd(1, br, 0x40), 0x00001200u);
    EXPECT_EQ(rd(2, devfn(1, 0), 0), 0xFFFFFFFFu);  // unnumbered now
    // The functions behind kept their configuration through the chip reset.
    wr(4, 1, br, 0x18, 0x00020201);
    // Primary 1, secondary 2 and subordinate 2 are back, and the BAR behind the bridge still holds
    // its address. This is the difference from a secondary bus reset, which clears it.
    EXPECT_EQ(rd(2, devfn(1, 0), 0x10), 0xFE800000u);
    // A write without the bit changes the register as any other.
    wr(1, 1, br, 0x41, 0x34);
    // 0x34 has bit 0 clear, so no reset happens and the new value simply stays at 0x41.
    EXPECT_EQ(rd(1, br, 0x40), 0x00003400u);
}

TEST(Pci8231, SecondaryBusResetHidesTheFunctionsBehindAndBringsThemUpAtPowerOn) {
    vexsim::use_station_json(kBridge8231Station);
    const unsigned br = devfn(0, 0);
    // Bit 6 of the bridge control, 0x40, holds the secondary bus in reset; the lower bits keep the
    // 0x0003 from the station. The reset lasts until the bit is written back to 0.
    wr(2, 1, br, 0x3E, 0x0043);
    EXPECT_EQ(rd(1, br, 0x3C), 0x004300FFu);  // the bridge itself still answers
    EXPECT_EQ(rd(2, devfn(1, 0), 0), 0xFFFFFFFFu);
    EXPECT_EQ(rd(2, devfn(1, 1), 0), 0xFFFFFFFFu);
    // The functions are hidden from the model path as well while reset is held, so the all ones
    // above are not a matter of routing.
    EXPECT_EQ(vexsim::config_dword("1c.0/00.0/01.0", 0x10), 0xFFFFFFFFu);
    wr(2, 1, br, 0x3E, 0x0003);
    // Bus 2 is reached at once, because this reset acts on what lies behind the bridge and leaves
    // the bridge's own bus numbers alone.
    EXPECT_EQ(rd(2, devfn(1, 0), 0x00), 0x903010B5u);
    // The command was 0x0003 before the reset. Identity and header type come back by themselves,
    // but enables and BAR addresses have to be written again.
    EXPECT_EQ(rd(2, devfn(1, 0), 0x04), 0u);
    EXPECT_EQ(rd(2, devfn(1, 0), 0x10), 0u);
    EXPECT_EQ((rd(2, devfn(1, 0), 0x0C) >> 16) & 0xFF, 0x80u);
    EXPECT_EQ(rd(2, devfn(1, 1), 0x00), 0x903110B5u);
}

TEST(Pci8231, SecondaryBusResetOfAnUpstreamBridgeResetsTheWholeSubtree) {
    vexsim::use_station_json(kBridge8231Station);
    wr(2, 0, devfn(28, 0), 0x3E, 0x0040);
    EXPECT_EQ(rd(1, devfn(0, 0), 0), 0xFFFFFFFFu);
    wr(2, 0, devfn(28, 0), 0x3E, 0x0000);
    EXPECT_EQ(rd(1, devfn(0, 0), 0), 0x8231104Cu);
    EXPECT_EQ(rd(1, devfn(0, 0), 0x18), 0u);  // came up unnumbered
    // Read by model path, because the inner bridge lost its numbers and bus 2 is out of reach. The
    // 0 in place of 0xFE800000 shows that the reset went through the inner bridge to the functions
    // behind it.
    EXPECT_EQ(vexsim::config_dword("1c.0/00.0/01.0", 0x10), 0u);
}

// ---------------------------------------------------------------------------
// The first megabyte: the BIOS32 service directory and memory doublewords.

struct Bios32Case {
    const char* name;
    // The JSON value for the "bios32" key, so it can be the text null as well as an object.
    const char* bios32;
    int at;  // -1: none
    // Whether the 16 bytes sum to zero. It has no meaning for the case without a directory, where
    // the test returns before the checksum.
    bool good;
};

class Bios32Directory : public testing::TestWithParam<Bios32Case> {};

// Finds the directory as a program does, by scanning 0xE0000 to 0xFFFFF for "_32_", whose bytes
// read as 0x5F32335F in a little-endian doubleword. The signature alone does not prove it valid,
// hence the checksum that follows.
TEST_P(Bios32Directory, FoundByItsSignatureWithItsChecksum) {
    const Bios32Case& c = GetParam();
    vexsim::use_station_json(one_function("", std::string(R"("pci_bios": { "bios32": )") + c.bios32 + " }"));
    int found = -1;
    for (uint32_t a = 0xE0000; a < 0x100000; a += 4)
        if (dos_peekl(a) == 0x5F32335F) {
            found = static_cast<int>(a);
            break;
        }
    EXPECT_EQ(found, c.at);
    // Nothing was found, as expected or as already reported above; going on would turn -1 into a
    // meaningless address.
    if (found < 0) return;
    uint8_t sum = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t w = dos_peekl(static_cast<uint32_t>(found) + 4 * k);
        // Takes the four bytes of each doubleword from the lowest up and keeps the sum modulo 256,
        // which is what the directory's checksum is defined on.
        for (int b = 0; b < 4; ++b) sum = static_cast<uint8_t>(sum + (w >> (8 * b)));
    }
    EXPECT_EQ(sum == 0, c.good);
    // The low word holds the bytes at 8 and 9: revision 0 below and length 1 above, counted in
    // units of 16 bytes.
    EXPECT_EQ(dos_peekl(static_cast<uint32_t>(found) + 8) & 0xFFFF, 0x0100u);  // revision 0, length 1
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Placements, Bios32Directory,
                         testing::Values(Bios32Case{"good", R"({ "address": "0xFD000", "checksum": "good" })", 0xFD000, true},
                                         Bios32Case{"bad", R"({ "address": "0xE0010", "checksum": "bad" })", 0xE0010, false},
                                         Bios32Case{"none", "null", -1, true}),
                         [](const testing::TestParamInfo<Bios32Case>& i) { return std::string(i.param.name); });
// clang-format on

TEST(PciMemory, DoublewordsOfTheFirstMegabyteAndNothingBeyond) {
    vexsim::use_station_json(one_function("", R"("memory": { "0xE1230": "0x12345678", "0xFFFFC": "0xAABBCCDD" })"));
    EXPECT_EQ(dos_peekl(0xE1230), 0x12345678u);
    // Reads need not be aligned and are put together byte by byte: from 0xE1231 come 0x56, 0x34,
    // 0x12 and then a 0 from the next doubleword.
    EXPECT_EQ(dos_peekl(0xE1231), 0x00123456u);
    // Starts two bytes early, so two zeros come first and 0x78 and 0x56 land in the upper half.
    EXPECT_EQ(dos_peekl(0xE122E), 0x56780000u);
    // The read straddles the end of the first megabyte: the two bytes inside are 0xBB and 0xAA,
    // and the two beyond read 0 without wrapping to address 0.
    EXPECT_EQ(dos_peekl(0xFFFFE), 0x0000AABBu);
    EXPECT_EQ(dos_peekl(0x100000), 0u);
    EXPECT_EQ(dos_peekl(0), 0u);
}

// ---------------------------------------------------------------------------
// The SMBus controller's decode follows its BAR and its I/O enable.

TEST(PciSmbusDecode, FollowsTheIoBarAndTheIoEnable) {
    vexsim::use_station_json(kCardStation);
    const unsigned smb = devfn(31, 3);
    // Ports that nobody decodes read 0xFF, so any other value shows that the controller answers.
    EXPECT_NE(inp(0xF000), 0xFF);
    EXPECT_EQ(inp(0xF010), 0xFF);  // 16 ports
    wr(2, 0, smb, 0x04, 0x0000);
    // With the I/O enable cleared the controller lets go of its ports although its BAR still holds
    // 0xF000.
    EXPECT_EQ(inp(0xF000), 0xFF);
    wr(2, 0, smb, 0x04, 0x0001);
    wr(4, 0, smb, 0x20, 0x0000E001);
    // I/O is enabled again by now, so the silence here is due to the BAR at 0x20 having moved to
    // 0xE000.
    EXPECT_EQ(inp(0xF000), 0xFF);
    EXPECT_NE(inp(0xE000), 0xFF);
}

// ---------------------------------------------------------------------------
// State: what one program leaves is what the next finds.

TEST(PciState, SaveThenRestoreGivesTheSameConfigurationSpaces) {
    // The four writes leave different kinds of change behind: bus numbers, a BAR, status bits
    // cleared by ones, and a device-specific register. Each has to survive the round trip.
    vexsim::use_station_json(kCardStation);
    wr(4, 0, devfn(29, 0), 0x18, 0x00070700);
    wr(4, 3, devfn(0, 0), 0x10, 0xFE000000);
    wr(2, 3, devfn(0, 1), 0x06, 0xFFFF);
    wr(4, 3, devfn(0, 1), 0x80, 0xA5A5A5A5);
    // The six functions of the station, the one in the unpowered slot included. The number is
    // compared with the saved state below, so a function added to kCardStation must be added here
    // too.
    const std::vector<std::string> paths = {"1f.3", "1c.0", "1c.0/00.0", "1c.0/00.1", "1d.0", "1d.0/00.0"};
    std::vector<std::vector<uint32_t>> before;
    for (const std::string& p : paths) {
        std::vector<uint32_t> words;
        // value() throws if a path or register does not resolve, so a typing error in the list
        // fails the test instead of comparing nothing.
        for (unsigned reg = 0; reg < 256; reg += 4) words.push_back(vexsim::config_dword(p, reg).value());
        before.push_back(words);
    }
    json state = json::parse(vexsim::state_json());
    ASSERT_TRUE(state.contains("functions"));
    EXPECT_EQ(state["functions"].size(), paths.size());

    json doc = json::parse(kCardStation);
    // The state goes into the same station description as another top-level key, the way a
    // following run would find it.
    doc["state"] = state;
    vexsim::use_station_json(doc.dump());
    for (size_t i = 0; i < paths.size(); ++i)
        for (unsigned reg = 0; reg < 256; reg += 4)
            EXPECT_EQ(vexsim::config_dword(paths[i], reg).value(), before[i][reg / 4]) << paths[i] << " reg " << reg;
    // Module 1's slot stays as it was left (off), and its card comes up on
    // the bus number the run gave its bridge.
    EXPECT_TRUE(vexsim::module_view(0).power);
    // Module 1 was off from the start and was not switched in between, so the restored state must
    // keep it off.
    EXPECT_FALSE(vexsim::module_view(1).power);
    EXPECT_EQ(rd(7, devfn(0, 0), 0), 0xFFFFFFFFu);
    module_control(1, 0x30);
    EXPECT_EQ(rd(7, devfn(0, 0), 0), 0x905410B5u);
}

// A saved state that does not fit the station is refused outright, not applied in part. FAIL()
// inside the try makes silent acceptance a failure.
TEST(PciState, AStateNamingAFunctionTheStationLacksIsRefused) {
    json doc = json::parse(kCardStation);
    doc["state"] = {{"functions", {{"05.0", json::array()}}}};
    try {
        vexsim::use_station_json(doc.dump());
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "state.functions.05.0: no such function in the station (remove \"state\" to start afresh)");
    }
}

TEST(PciState, ModelPathsNameFunctionsAndRegisters) {
    vexsim::use_station_json(kRoutedStation);
    // The capital C shows that hexadecimal digits in a path are accepted in either case.
    EXPECT_EQ(vexsim::config_dword("1C.0/01.0/03.0", 0), 0x00021111u);
    // A root bus other than 0 is named by its number and a colon in front of the path.
    EXPECT_EQ(vexsim::config_dword("08:00.0", 0), 0x00041111u);
    // No such function gives no value at all, unlike a function that is unpowered or held in
    // reset, which reads all ones.
    EXPECT_FALSE(vexsim::config_dword("1c.0/05.0", 0).has_value());
    EXPECT_FALSE(vexsim::config_dword("1c.0", 0x100).has_value());
}

// ---------------------------------------------------------------------------
// Station file faults, each reported with its path.

struct FaultCase {
    const char* name;
    // A std::string and not a plain pointer, because the stations are put together at run time by
    // one_function and station_with and the case must own the text.
    std::string station;
    // The full message, compared for equality: the path of the offending key, a colon and the
    // reason. Rewording a message in the loader means changing it here too.
    const char* message;
};

class StationFault : public testing::TestWithParam<FaultCase> {};

// Loading must throw std::runtime_error, and an accepted station fails the test with its text
// printed. Stations with a single fault keep the expected message independent of the order in
// which the loader checks.
TEST_P(StationFault, IsReportedWithItsPath) {
    const FaultCase& c = GetParam();
    try {
        vexsim::use_station_json(c.station);
        FAIL() << "accepted: " << c.station;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, StationFault,
    testing::Values(
        FaultCase{"unknown_key", one_function(R"("colour": "red")"), "pci.bus[0].colour: unknown key"},
        FaultCase{"bar_size_not_power_of_two", one_function(R"("bars": [ { "kind": "io", "size": 24 } ])"),
                  "pci.bus[0].bars[0].size: expected a power of two of at least 4"},
        FaultCase{"bar_memory_too_small", one_function(R"("bars": [ { "kind": "mem32", "size": 8 } ])"),
                  "pci.bus[0].bars[0].size: expected a power of two of at least 16"},
        FaultCase{"bus_numbers_of_a_bridge_whose_last_bar_is_64_bit",
                  station_with(R"({ "dev": 1, "type": "bridge", "vendor": 1, "device": 2, "secondary": 1,
                                    "bars": [ null, { "kind": "mem64", "size": 4096 } ] })"),
                  "pci.bus[0].secondary: 0x18 holds the upper half of the 64-bit BAR bars[1], so this bridge has no bus numbers"},
        FaultCase{"upper_half_after_the_block_too_wide",
                  one_function(R"("bars": [ null, null, null, null, null, { "kind": "mem64", "size": "0x200000000" } ],
                                  "regs": { "0x28": "0x00000001" })"),
                  "pci.bus[0].regs.0x28: 0x28 holds 0x00000001, more than the upper half of bars[5] decodes"},
        FaultCase{"mem64_upper_half_taken",
                  one_function(R"("bars": [ { "kind": "mem64", "size": 4096 }, { "kind": "io", "size": 4 } ])"),
                  "pci.bus[0].bars[1]: taken by the upper half of the 64-bit BAR bars[0] (give null)"},
        FaultCase{"duplicate_dev_fn",
                  station_with(R"({ "dev": 31, "fn": 3, "vendor": 1, "device": 2, "class": 3 },
                                  { "dev": 31, "fn": 3, "vendor": 1, "device": 4, "class": 3 })"),
                  "pci.bus[1]: function 1f.3 is already on this bus"},
        FaultCase{"nested_required_key",
                  station_with(R"({ "dev": 1, "type": "bridge", "vendor": 1, "device": 2, "bus": [ { "dev": 0, "device": 2, "class": 3 } ] })"),
                  "pci.bus[0].bus[0].vendor: required"},
        FaultCase{"bar_value_misaligned",
                  one_function(R"("bars": [ { "kind": "mem32", "size": 4096, "value": "0xFEB00800" } ])"),
                  "pci.bus[0].bars[0].value: 0x10 holds 0xFEB00800, an address that bars[0] cannot decode (alignment or range)"},
        FaultCase{"regs_in_an_unimplemented_bar", one_function(R"("regs": { "0x14": "0xF0000001" })"),
                  "pci.bus[0].regs.0x14: 0x14 holds 0xF0000001, but no BAR is described there, so it reads 0"},
        FaultCase{"pcg_short", one_function(R"("pcg": "0 16 \n0x12345678\n")"),
                  "pci.bus[0].pcg: expected the 64 doublewords of a PCI configuration file, found 3 values"},
        FaultCase{"bus_on_a_normal_function", one_function(R"("bus": [])"), "pci.bus[0].bus: only a bridge has a secondary bus"},
        FaultCase{"min_grant_on_a_bridge", station_with(R"({ "dev": 1, "type": "bridge", "vendor": 1, "device": 2, "min_grant": 1 })"),
                  "pci.bus[0].min_grant: only a normal function has this register (0x3E is a bridge's bridge control)"},
        FaultCase{"slot_out_of_range", one_function(R"("slot": 4)"), "pci.bus[0].slot: expected a number from 0 to 3"},
        FaultCase{"two_smbus_controllers",
                  station_with(R"({ "dev": 1, "vendor": 1, "device": 2, "class": 3, "smbus": true },
                                  { "dev": 2, "vendor": 1, "device": 2, "class": 3, "smbus": true })"),
                  "pci.bus[1].smbus: the station has one SMBus host controller, and it is 01.0"},
        FaultCase{"read_fail_offset", one_function(R"("read_fail": [ "0x11" ])"),
                  "pci.bus[0].read_fail[0]: expected a doubleword offset (a multiple of 4)"},
        FaultCase{"read_fail_without_reads", one_function(R"("read_fail": { "0x10": { "status": "0x87" } })"),
                  "pci.bus[0].read_fail.0x10: expected read or from/to"},
        FaultCase{"settle_time_too_long", R"({ "pci": { "bus": [], "settle_ms": 60001 } })",
                  "pci.settle_ms: expected a number from 0 to 60000"},
        FaultCase{"root_bus_zero", station_with("", R"("root_buses": [ { "number": 0, "bus": [] } ])"),
                  "root_buses[0].number: bus 0 is the host bus (\"pci\")"},
        FaultCase{"bios32_address", one_function("", R"("pci_bios": { "bios32": { "address": "0xD0000" } })"),
                  "pci_bios.bios32.address: expected a multiple of 16 from 0xE0000 to 0xFFFF0"},
        FaultCase{"bios_style", one_function("", R"("pci_bios": { "error_style": "loud" })"),
                  "pci_bios.error_style: expected one of \"carry+ah\", \"ah\", \"carry\""},
        FaultCase{"memory_over_bios32",
                  one_function("", R"("pci_bios": { "bios32": { "address": "0xF0000" } }, "memory": { "0xF0004": 1 })"),
                  "memory.0xF0004: overlaps the BIOS32 service directory"}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });
// clang-format on

}  // namespace
