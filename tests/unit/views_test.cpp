// The configuration and BAR views of pcilib, in-process against stations
// built here: the header views byte for byte, the BAR probes with their four
// BIOS calls on the wire, and the live configuration dump.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "in_process.h"
#include "pci.h"
#include "pcilib.h"
#include "vexsim/sim.h"

namespace {

using json = nlohmann::json;
using vexo_test::pci_lines;
using vexo_test::stdout_of;

// Makes the station active, scans it (whatever the scan prints is dropped)
// and starts the trace afresh.
void start(const std::string& station) {
    vexsim::use_station_json(station);
    stdout_of([] { pci_init(); });
    // The scan makes PCI calls of its own. With them removed, pci_lines holds just what the
    // function under test does.
    vexsim::clear_trace();
}

// A station whose host bus holds these functions.
std::string host_bus(const json& functions) { return json{{"pci", {{"bus", functions}}}}.dump(); }

// One successful configuration-doubleword call as the trace shows it.
std::string call(const char* op, unsigned bus, unsigned devfn, unsigned reg, uint32_t value) {
    char line[160];
    // The fixed ah=0x00 and cf=0 mean that this text equals a successful call alone. Tests of
    // failing reads compare parts of the line instead.
    snprintf(line, sizeof line, "pci %s bus=0x%02X devfn=0x%02X reg=0x%02X value=0x%08X ah=0x00 cf=0 via=dpmi", op, bus,
             devfn, reg, value);
    return line;
}

// The four calls of one BAR probe: save, all ones, size, restore.
std::vector<std::string> probe_calls(unsigned bus, unsigned devfn, unsigned reg, uint32_t saved, uint32_t sizing) {
    // The restore writes the value of the first read, so a probe leaves the register as it found
    // it. Any other order, or a missing restore, would leave the device decoding at a wrong
    // address.
    return {call("read-dword", bus, devfn, reg, saved), call("write-dword", bus, devfn, reg, 0xFFFFFFFFu),
            call("read-dword", bus, devfn, reg, sizing), call("write-dword", bus, devfn, reg, saved)};
}

// The operation and register of each PCI call, as "read-dword 0x10".
std::vector<std::string> call_shapes() {
    std::vector<std::string> out;
    for (const std::string& line : pci_lines()) {
        // Each line starts with "pci ", so the operation begins at index 4 and runs to the next
        // space. From "reg=" four characters are skipped and the four of "0x10" are kept.
        size_t op_end = line.find(' ', 4);
        size_t reg = line.find("reg=");
        out.push_back(line.substr(4, op_end - 4) + " " + line.substr(reg + 4, 4));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The class-name table and its look-up.

TEST(DeviceList, RunsByCodeAndEndsEachBaseClassWithNone) {
    const int rows = sizeof devicelist / sizeof devicelist[0];
    ASSERT_EQ(rows, 93);
    // Strictly rising codes also rule out duplicates, so a code can match one row at most.
    for (int i = 1; i < rows; ++i) EXPECT_LT(devicelist[i - 1].code, devicelist[i].code) << "row " << i;
    for (int i = 0; i < rows; ++i) {
        // A code holds the base class in bits 16 to 23, the subclass in bits 8 to 15 and the
        // interface in the low byte. For 0x0C0300 the base is 0x0C.
        const uint32_t base = devicelist[i].code >> 16;
        EXPECT_LE(base, 0x0Cu) << "row " << i;
        // A row is the last of its class when the table ends or the next row has another base. The
        // comparison below works both ways: a class without its closing row fails, and so does a
        // closing row in the middle of a class.
        const bool last_of_class = i + 1 == rows || (devicelist[i + 1].code >> 16) != base;
        const bool none_row = (devicelist[i].code & 0xFFFFu) == 0xFF00u;
        EXPECT_EQ(last_of_class, none_row) << "row " << i;
        if (none_row) {
            EXPECT_STREQ(devicelist[i].name, "None") << "row " << i;
        } else {
            EXPECT_GT(strlen(devicelist[i].name), 0u) << "row " << i;
        }
    }
    EXPECT_EQ(devicelist[rows - 1].code >> 16, 0x0Cu);
}

// The full code is tried first, then the same code with the interface byte set to 0. 0x030001 has
// a row of its own and keeps that name, while 0x0C0310 has none and takes the name of 0x0C0300.
// When both steps miss, as for 0x0D0000, the name is empty but the line is still printed.
struct ClassCase {
    uint32_t code;
    const char* name;
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << std::hex << "class " << c.code; }

class ClassName : public testing::TestWithParam<ClassCase> {};

TEST_P(ClassName, IsLookedUpByCodeThenWithInterfaceZero) {
    const ClassCase& c = GetParam();
    // The station has this one function, so it is position 1 in the list. The revision is not
    // given and prints as 0h.
    start(host_bus({{{"dev", 2}, {"vendor", "0x1234"}, {"device", "0x5678"}, {"class", c.code}}}));

    const std::string out = stdout_of([] { view_device_cs(1); });

    char expected[160];
    snprintf(expected, sizeof expected,
             "Device Class Code  \t: %06Xh\nDevice Type  \t\t: %s\nHardware Revision \t: 0h\n", c.code, c.name);
    // The view prints more lines before and after these three, so the text is searched for and not
    // compared whole.
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Views, ClassName,
    testing::Values(ClassCase{0x080002, "EISA PIC"},                  // own row, interface 2
                    ClassCase{0x030001, "VESA SVGA Controller"},      // own row wins over 03 00 00
                    ClassCase{0x0C0100, "ACCESS.bus Controller"},
                    ClassCase{0x060100, "PCI-ISA Brigde"},            // as the table spells it
                    ClassCase{0x000000, "Reserved"},
                    ClassCase{0x06FF00, "None"},
                    ClassCase{0x0C0310, "USB Controller"},            // second step
                    ClassCase{0x01018A, "IDE Controller"},            // second step
                    ClassCase{0x070003, "XT Compatible RS-232 Device"},
                    ClassCase{0x01FF01, "None"},
                    ClassCase{0x0D0000, ""},                          // base class not in the table
                    ClassCase{0x010500, ""},                          // subclass not in the table
                    ClassCase{0xFF0000, ""}));
// clang-format on

// ---------------------------------------------------------------------------
// The lines that depend on a value: latency timer, interrupt line and pin.

struct ConditionalCase {
    int latency, irq_line, irq_pin;
    const char* lines;
};
void PrintTo(const ConditionalCase& c, std::ostream* os) {
    *os << "latency " << c.latency << " line " << c.irq_line << " pin " << c.irq_pin;
}

class ConditionalLines : public testing::TestWithParam<ConditionalCase> {};

TEST_P(ConditionalLines, PrintTheValueOrNA) {
    const ConditionalCase& c = GetParam();
    start(host_bus({{{"dev", 3},
                     {"vendor", "0x8086"},
                     {"device", "0x2922"},
                     {"class", "0x010601"},
                     {"latency", c.latency},
                     {"irq_line", c.irq_line},
                     {"irq_pin", c.irq_pin}}}));

    const std::string out = stdout_of([] { view_device_cs(1); });

    // The neighbouring lines are part of the text, so the three lines must stand between them in
    // this order with nothing else printed. The spacing differs between the N/A and the value form
    // of the latency line, and the table spells out both.
    const std::string expected =
        std::string("Hardware Revision \t: 0h\n") + c.lines + "Device Type   \t\t: Non-Bridge\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Views, ConditionalLines,
    testing::Values(
        ConditionalCase{0, 0, 0,
                        "Latency Timer   \t\t: N/A\nInterrupt Line  \t: N/A\nInterrupt Pin \t\t: N/A\n"},
        ConditionalCase{0x40, 1, 1,
                        "Latency Timer  \t\t: 64 Clocks\nInterrupt Line  \t: IRQ1\n"
                        "Interrupt Pin \t\t: INTA#\n"},
        ConditionalCase{0xFF, 15, 4,
                        "Latency Timer  \t\t: 255 Clocks\nInterrupt Line  \t: IRQ15\n"
                        "Interrupt Pin \t\t: INTD#\n"},
        ConditionalCase{1, 16, 5,
                        "Latency Timer  \t\t: 1 Clocks\nInterrupt Line  \t: N/A\n"
                        "Interrupt Pin \t\t: N/A\n"},
        ConditionalCase{0, 0xFF, 2,
                        "Latency Timer   \t\t: N/A\nInterrupt Line  \t: N/A\nInterrupt Pin \t\t: INTB#\n"},
        ConditionalCase{0x20, 11, 3,
                        "Latency Timer  \t\t: 32 Clocks\nInterrupt Line  \t: IRQ11\n"
                        "Interrupt Pin \t\t: INTC#\n"}));
// clang-format on

// ---------------------------------------------------------------------------
// The header layouts, whole.

TEST(HeaderView, NormalFunctionOfAMultiFunctionDevice) {
    // The second function at device 3 is what makes the first one report itself as multi-function.
    // Most fields have values different from their neighbours, so a view that reads the wrong
    // offset prints a visibly wrong number.
    start(host_bus({{{"dev", 3},
                     {"vendor", "0x8086"},
                     {"device", "0x100E"},
                     {"class", "0x020000"},
                     {"revision", 2},
                     {"latency", "0x40"},
                     {"irq_line", 11},
                     {"irq_pin", 1},
                     {"min_grant", 1},
                     {"max_latency", 8},
                     {"subsystem_vendor", "0x8086"},
                     {"subsystem_device", "0x001E"},
                     {"bars",
                      {{{"kind", "mem32"}, {"size", "0x20000"}, {"value", "0xFEBC0000"}},
                       {{"kind", "io"}, {"size", 64}, {"value", "0xC000"}}}},
                     {"rom", {{"size", 65536}, {"value", "0xFEB80000"}}},
                     {"regs", {{"0x28", "0x00000123"}}}},
                    {{"dev", 3}, {"fn", 1}, {"vendor", "0x8086"}, {"device", "0x100F"}, {"class", "0x020000"}}}));

    std::string out;
    int result = 0;
    // The record of the first list entry is passed directly, without a position. The base
    // addresses come out as raw register values: the I/O BAR at 0xC000 prints as 0000C001h because
    // bit 0 marks it as I/O.
    out = stdout_of([&] { result = view_sel_device_cs(pci_getroot()->cfg); });

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out,
              "Vendor ID    \t\t: 8086h\n"
              "Device ID     \t\t: 100Eh\n"
              "Device Class Code  \t: 020000h\n"
              "Device Type  \t\t: Ethernet Controller\n"
              "Hardware Revision \t: 2h\n"
              "Latency Timer  \t\t: 64 Clocks\n"
              "Interrupt Line  \t: IRQ11\n"
              "Interrupt Pin \t\t: INTA#\n"
              "Device Type   \t\t: Non-Bridge\n"
              "Multi-function Device \t: Yes\n"
              "Subsystem Vendor ID \t: 8086h\n"
              "Subsystem Device ID \t: 001Eh\n"
              "Base Address0 \t\t: FEBC0000h\n"
              "Base Address1 \t\t: 0000C001h\n"
              "Base Address2 \t\t: 00000000h\n"
              "Base Address3 \t\t: 00000000h\n"
              "Base Address4 \t\t: 00000000h\n"
              "Base Address5 \t\t: 00000000h\n"
              "CardBus      \t\t: 00000123\n"
              "ExpansionROM  \t\t: FEB80000\n"
              "Minimum Grant  \t\t: 01\n"
              "Maximum Latency  \t: 08\n");
}

TEST(HeaderView, PciToPciBridgeWithItsWindowsDecoded) {
    // I/O base byte 0x21 gives 0x2000, and the upper half 1 makes it 0x12000. Limit byte 0x31
    // gives 0x3000, filled up to 0x3FFF, and the upper half 2 makes it 0x23FFF. In the memory
    // window 0xFE50 becomes FE500000 and 0xFE70 is filled up to FE7FFFFF. The prefetchable window
    // does the same and takes its upper 32 bits from 0x28 and 0x2C, which gives 1C0000000 to
    // 2DFFFFFFF.
    start(host_bus({{{"dev", 1},
                     {"type", "bridge"},
                     {"vendor", "0x8086"},
                     {"device", "0x244E"},
                     {"revision", "0xA1"},
                     {"bars", {{{"kind", "mem32"}, {"size", 4096}, {"value", "0xFE400000"}}, nullptr}},
                     {"regs",
                      {{"0x18", "0x40020100"},  // buses 0, 1, 2; secondary latency 0x40
                       {"0x1C", "0x00003121"},  // I/O base 0x21, limit 0x31 (32-bit I/O)
                       {"0x20", "0xFE70FE50"},  // memory window
                       {"0x24", "0xDFF1C001"},  // prefetchable window, 64-bit capable
                       {"0x28", "0x00000001"},
                       {"0x2C", "0x00000002"},
                       {"0x30", "0x00020001"}}}}}));  // I/O upper halves 1 and 2

    // A bridge header has two base address registers, not six, so the view ends after Base
    // Address1. The second was given as null and reads 0.
    const std::string out = stdout_of([] { view_device_cs(1); });

    EXPECT_EQ(out,
              "Vendor ID    \t\t: 8086h\n"
              "Device ID     \t\t: 244Eh\n"
              "Device Class Code  \t: 060400h\n"
              "Device Type  \t\t: PCI-PCI Brigde\n"
              "Hardware Revision \t: A1h\n"
              "Latency Timer   \t\t: N/A\n"
              "Interrupt Line  \t: N/A\n"
              "Interrupt Pin \t\t: N/A\n"
              "Device Type   \t\t: PCI-PCI Bridge\n"
              "Multi-function Device \t: No\n"
              "Primary Bus \t\t: 00\n"
              "Secondary Bus    \t: 01\n"
              "Subordinate Bus   \t: 02\n"
              "Secondary Latency   \t: 40\n"
              "Expansion ROM    \t: 00\n"
              "I/O Range \t\t: [00012000] ~ [00023FFF]\n"
              "Memory Range  \t\t: [FE500000] ~ [FE7FFFFF]\n"
              "Prefetch Memory Range\t: [00000001C0000000]~[00000002DFFFFFFF]\n"
              "Base Address0  \t\t: FE400000h\n"
              "Base Address1  \t\t: 00000000h\n");
}

TEST(HeaderView, CardBusBridgeShowsSubordinateNotCardBus) {
    // Card bus 4 and subordinate bus 5 differ, so a view that prints one for the other fails. The
    // two latency values differ as well: 0x20 comes from the common header and prints as 32
    // Clocks, 0xB0 is the top byte of register 0x18 and prints in hexadecimal.
    start(host_bus({{{"dev", 2},
                     {"type", "cardbus"},
                     {"vendor", "0x104C"},
                     {"device", "0xAC56"},
                     {"latency", "0x20"},
                     {"irq_line", 10},
                     {"irq_pin", 1},
                     {"subsystem_vendor", "0x1028"},
                     {"subsystem_device", "0x00B0"},
                     {"bars", {{{"kind", "mem32"}, {"size", 4096}, {"value", "0xFEA00000"}}}},
                     {"regs",
                      {{"0x18", "0xB0050400"},  // PCI bus 0, card bus 4, subordinate 5, latency 0xB0
                       {"0x1C", "0x10000000"},
                       {"0x20", "0x103FF000"},
                       {"0x24", "0x10400000"},
                       {"0x28", "0x107FF000"},
                       {"0x2C", "0x00004000"},
                       {"0x30", "0x000040FC"},
                       {"0x34", "0x00004400"},
                       {"0x38", "0x000044FC"},
                       {"0x44", "0x000003E1"}}}}}));

    // The base address register given above is not among the lines this layout prints. The legacy
    // base comes from register 0x44, beyond the first 64 bytes of configuration space.
    const std::string out = stdout_of([] { view_device_cs(1); });

    EXPECT_EQ(out,
              "Vendor ID    \t\t: 104Ch\n"
              "Device ID     \t\t: AC56h\n"
              "Device Class Code  \t: 060700h\n"
              "Device Type  \t\t: CardBus Brigde\n"
              "Hardware Revision \t: 0h\n"
              "Latency Timer  \t\t: 32 Clocks\n"
              "Interrupt Line  \t: IRQ10\n"
              "Interrupt Pin \t\t: INTA#\n"
              "Device Type   \t\t: CardBus Bridge\n"
              "Multi-function Device \t: No\n"
              "Subsystem Vendor ID     \t\t: 1028\n"
              "Subsystem Device ID   \t\t: 00B0\n"
              "PCI Bus        \t\t: 00\n"
              "Card Bus       \t\t: 04\n"
              "Subordinate Bus   \t\t: 05\n"
              "Latency Timer   \t\t: B0 clocks\n"
              "Memory Row 0   \t\t: 103FF000 bytes at 10000000\n"
              "Memory Row 1  \t\t: 107FF000 bytes at 10400000\n"
              "I/O Range 0    \t\t: 40FC ports at 4000\n"
              "I/O Range 1  \t\t: 44FC ports at 4400\n"
              "Legacy Mode base address   \t: 000003E1\n");
}

// Layouts the scan never records, from a record built here.
struct UnknownLayoutCase {
    // Bit 7 is the multi-function flag and the low seven bits are the layout. So 0x85 prints as
    // layout 5h with Yes, and 0x7F prints as 7Fh with No.
    uint8_t header_type;
    const char* tail;
};
void PrintTo(const UnknownLayoutCase& c, std::ostream* os) {
    *os << std::hex << "header type " << (unsigned)c.header_type;
}

class UnknownLayout : public testing::TestWithParam<UnknownLayoutCase> {};

TEST_P(UnknownLayout, NamesTheLayoutAndStopsAfterTheCommonLines) {
    PCICFG cfg;
    // Zeroing gives the fields not set below a known value: the latency timer prints N/A, and
    // interface 0 lets class 0C 05 find its name.
    memset(&cfg, 0, sizeof cfg);
    cfg.vendorID = 0x1234;
    cfg.deviceID = 0xABCD;
    cfg.classcode = 0x0C;
    cfg.subclass = 0x05;
    cfg.revisionID = 0x10;
    cfg.header_type = GetParam().header_type;
    // The record is addressed by configuration offset, which needs PCICFG to keep the byte layout
    // of the real header. A padded or reordered field would put these two bytes elsewhere.
    reinterpret_cast<uint8_t*>(&cfg)[0x3C] = 5;  // interrupt line and pin, as in every layout
    reinterpret_cast<uint8_t*>(&cfg)[0x3D] = 2;

    int result = 0;
    // No station is chosen and no scan is made, because this function works from the record it is
    // given.
    const std::string out = stdout_of([&] { result = view_sel_device_cs(&cfg); });

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, std::string("Vendor ID    \t\t: 1234h\n"
                               "Device ID     \t\t: ABCDh\n"
                               "Device Class Code  \t: 0C0500h\n"
                               "Device Type  \t\t: SMBus Controller\n"
                               "Hardware Revision \t: 10h\n"
                               "Latency Timer   \t\t: N/A\n"
                               "Interrupt Line  \t: IRQ5\n"
                               "Interrupt Pin \t\t: INTB#\n") +
                       GetParam().tail);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Views, UnknownLayout,
    testing::Values(UnknownLayoutCase{0x05,
                                      "Device Type  \t\t: Other (5h)\n"
                                      "Multi-function Device \t: No\n"
                                      "(Unknown Header format)\n"},
                    UnknownLayoutCase{0x85,
                                      "Device Type  \t\t: Other (5h)\n"
                                      "Multi-function Device \t: Yes\n"
                                      "(Unknown Header format)\n"},
                    UnknownLayoutCase{0x7F,
                                      "Device Type  \t\t: Other (7Fh)\n"
                                      "Multi-function Device \t: No\n"
                                      "(Unknown Header format)\n"}));
// clang-format on

// ---------------------------------------------------------------------------
// view_device_cs: which device, and from where.

// Three single functions at devices 1, 2 and 3 (vendor IDs 0x1111, 0x2222, 0x3333).
const std::string kThreeFunctions = vexo_test::fixture_station("three_functions");

// Positions count from 1, yet -1 and 0 also give the first device. Past the last device nothing is
// printed, and a position far beyond the end behaves like the one just after it.
struct PositionCase {
    int d;
    const char* first_line;  // empty: nothing printed
};
void PrintTo(const PositionCase& c, std::ostream* os) { *os << "position " << c.d; }

class PositionTable : public testing::TestWithParam<PositionCase> {};

TEST_P(PositionTable, CountsFromOneAndPrintsNothingPastTheEnd) {
    start(kThreeFunctions);

    const std::string out = stdout_of([] { view_device_cs(GetParam().d); });

    // With no newline in the output, find returns npos and adding 1 wraps to 0, so the substring
    // is empty. That suits the cases that expect silence.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), GetParam().first_line);
    // Output without a newline would also pass the comparison above as empty, so the silent cases
    // compare the whole text.
    if (*GetParam().first_line == '\0') {
        EXPECT_EQ(out, "");
    }
    // The view prints from the records of the scan, so it makes no PCI call even for a device that
    // exists.
    EXPECT_TRUE(pci_lines().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Views, PositionTable,
                         testing::Values(PositionCase{-1, "Vendor ID    \t\t: 1111h\n"},
                                         PositionCase{0, "Vendor ID    \t\t: 1111h\n"},
                                         PositionCase{1, "Vendor ID    \t\t: 1111h\n"},
                                         PositionCase{2, "Vendor ID    \t\t: 2222h\n"},
                                         PositionCase{3, "Vendor ID    \t\t: 3333h\n"},
                                         PositionCase{4, ""},
                                         PositionCase{1000, ""}));
// clang-format on

TEST(EmptyList, ViewsPrintNothingBeforeAnyScan) {
    // The station is active but pci_init is not called, so there are devices on the bus and none
    // in the list.
    vexsim::use_station_json(kThreeFunctions);
    EXPECT_EQ(stdout_of([] { view_device_cs(1); }), "");
    EXPECT_EQ(stdout_of([] { view_badr_region(1); }), "");
    // The call is repeated outside the capture to get at its result: an empty list still returns
    // 0.
    EXPECT_EQ(view_badr_region(1), 0);
    EXPECT_TRUE(pci_lines().empty());
}

TEST(HeaderView, ShowsTheSnapshotNotTheLiveRegisters) {
    start(R"({"pci": {"bus": [
        {"dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000",
         "irq_line": 11, "irq_pin": 1, "latency": 0}]}})");
    // The interrupt line and the latency timer change after the scan.
    pcibios_write_config_dword(0, 0x08, 0x3C, 0x00000105);
    // In both writes 0x08 is device 1, function 0, since the device number sits above three
    // function bits. The latency timer is the second byte of register 0x0C, so 0x00004000 sets it
    // to 0x40, which is 64 clocks.
    pcibios_write_config_dword(0, 0x08, 0x0C, 0x00004000);
    // The two writes above leave lines in the trace. They must go before the check at the end that
    // the view made no PCI call.
    vexsim::clear_trace();

    const std::string out = stdout_of([] { view_device_cs(1); });

    // Latency N/A and IRQ11 as scanned, not 64 clocks and IRQ5.
    EXPECT_EQ(out,
              "Vendor ID    \t\t: 8086h\n"
              "Device ID     \t\t: 10D3h\n"
              "Device Class Code  \t: 020000h\n"
              "Device Type  \t\t: Ethernet Controller\n"
              "Hardware Revision \t: 0h\n"
              "Latency Timer   \t\t: N/A\n"
              "Interrupt Line  \t: IRQ11\n"
              "Interrupt Pin \t\t: INTA#\n"
              "Device Type   \t\t: Non-Bridge\n"
              "Multi-function Device \t: No\n"
              "Subsystem Vendor ID \t: 0000h\n"
              "Subsystem Device ID \t: 0000h\n"
              "Base Address0 \t\t: 00000000h\n"
              "Base Address1 \t\t: 00000000h\n"
              "Base Address2 \t\t: 00000000h\n"
              "Base Address3 \t\t: 00000000h\n"
              "Base Address4 \t\t: 00000000h\n"
              "Base Address5 \t\t: 00000000h\n"
              "CardBus      \t\t: 00000000\n"
              "ExpansionROM  \t\t: 00000000\n"
              "Minimum Grant  \t\t: 00\n"
              "Maximum Latency  \t: 00\n");
    EXPECT_TRUE(pci_lines().empty());
}

// ---------------------------------------------------------------------------
// BAR probes.

// Bus 0: a function with one BAR of each kind, a function with a 64-bit BAR,
// a bridge to bus 26 (with a function 3 behind it) and a CardBus bridge.
// List positions: 1 = 04.0, 2 = 05.0, 3 = the bridge, 4 = the CardBus
// bridge, 5 = 26:1F.0, 6 = 26:1F.3.
const std::string kBarStation = vexo_test::fixture_station("bar_kinds");

// saved is what the register holds before the probe, and sizing is what it reads after all ones
// were written. The size is the complement of sizing without its flag bits, plus 1: 0xFFFFF008
// becomes 0xFFFFF000 and gives 4096. For memory, bits 1 and 2 are the type and bit 3 is prefetch,
// so 0xFFF0000C has type 2 and prefetch 1. I/O drops two flag bits, and 0x0000FFE1 gives 32
// although its upper half reads 0.
struct ProbeCase {
    const char* path;  // the function in the tree
    unsigned devfn, where;
    uint32_t saved, sizing;
    const char* line;
    _region region;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.path << std::hex << " reg " << c.where; }

class ProbeTable : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, SizesTheRegisterAndPutsItBack) {
    const ProbeCase& c = GetParam();
    start(kBarStation);
    _region region;
    // The fill pattern makes a field that the probe leaves unset show up as 0xAA bytes, also in
    // the unused case, where each field must be 0.
    memset(&region, 0xAA, sizeof region);

    int result = -1;
    const std::string out = stdout_of([&] { result = determine_region(0, (int)c.devfn, (int)c.where, &region); });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(region.is_io, c.region.is_io);
    EXPECT_EQ(region.type, c.region.type);
    EXPECT_EQ(region.prefetch, c.region.prefetch);
    EXPECT_EQ(region.base, c.region.base);
    EXPECT_EQ(region.size, c.region.size);
    // An unused register goes through the same four calls, with 0 for the saved and the sizing
    // value.
    EXPECT_EQ(pci_lines(), probe_calls(0, c.devfn, c.where, c.saved, c.sizing));
    // This looks at the register inside the simulator, so the restore is checked by its effect as
    // well as by the call in the trace.
    EXPECT_EQ(vexsim::config_dword(c.path, c.where), c.saved);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Views, ProbeTable,
    testing::Values(
        // I/O decoding 16 bits: the upper half of the size mask reads 0.
        ProbeCase{"04.0", 0x20, 0x10, 0x0000E001, 0x0000FFE1,
                  "I/O Mapped     \t: Base[0000E000] Size[32]Bytes\n", {1, 0, 0, 0xE000, 32}},
        // The same size decoding all 32 bits.
        ProbeCase{"04.0", 0x20, 0x14, 0x0000E021, 0xFFFFFFE1,
                  "I/O Mapped     \t: Base[0000E020] Size[32]Bytes\n", {1, 0, 0, 0xE020, 32}},
        // 2 GB prints as a signed number.
        ProbeCase{"04.0", 0x20, 0x18, 0x80000000, 0x80000000,
                  "Memory Mapped \t: Base[80000000] Size[-2147483648]Bytes\n",
                  {0, 0, 0, 0x80000000, 0x80000000}},
        ProbeCase{"04.0", 0x20, 0x1C, 0xFEB00008, 0xFFFFF008,
                  "Memory Mapped \t: Base[FEB00000] Size[4096]Bytes\n", {0, 0, 1, 0xFEB00000, 4096}},
        // Below 1 MB: the register decodes 20 bits, its upper bits read 0,
        // and the size is the complement of the whole sizing value.
        ProbeCase{"04.0", 0x20, 0x20, 0x000D0002, 0x000F0002,
                  "Memory Mapped \t: Base[000D0000] Size[-983040]Bytes\n",
                  {0, 1, 0, 0x000D0000, 0xFFF10000}},
        ProbeCase{"04.0", 0x20, 0x24, 0, 0, "   \t: Not Used\n", {0, 0, 0, 0, 0}},
        ProbeCase{"05.0", 0x28, 0x10, 0xFE00000C, 0xFFF0000C,
                  "Memory Mapped \t: Base[FE000000] Size[1048576]Bytes\n",
                  {0, 2, 1, 0xFE000000, 1048576}},
        // The upper half of a 64-bit register is probed like any other.
        ProbeCase{"05.0", 0x28, 0x14, 0x00000004, 0xFFFFFFFF,
                  "I/O Mapped     \t: Base[00000004] Size[4]Bytes\n", {1, 0, 0, 4, 4}}));
// clang-format on

TEST(BarProbe, UsesTheLowEightBitsOfItsArguments) {
    start(kBarStation);
    _region region;

    // 0x100, 0x120 and 0x110 reduce to bus 0, devfn 0x20 and register 0x10, which is the first
    // case of the table above. Both the printed line and the calls must match that case.
    const std::string out = stdout_of([&] { determine_region(0x100, 0x120, 0x110, &region); });

    EXPECT_EQ(out, "I/O Mapped     \t: Base[0000E000] Size[32]Bytes\n");
    EXPECT_EQ(pci_lines(), probe_calls(0, 0x20, 0x10, 0x0000E001, 0x0000FFE1));
}

TEST(BarProbe, AnUnreadableRegisterIsNotWrittenAndNotUsed) {
    start(R"({"pci": {"bus": [
        {"dev": 4, "vendor": "0x8086", "device": "0x1501", "class": "0x020000",
         "bars": [{"kind": "mem32", "size": 4096, "value": "0xFEB00000"}],
         "read_fail": {"0x10": "0x87"}}]}})");
    _region region;
    memset(&region, 0xAA, sizeof region);

    // The first read fails, so there is no value to put back later. Writing all ones at that point
    // would lose the BAR setting, so the probe must stop here.
    const std::string out = stdout_of([&] { determine_region(0, 0x20, 0x10, &region); });

    EXPECT_EQ(out, "   \t: Not Used\n");
    EXPECT_EQ(region.is_io, 0);
    EXPECT_EQ(region.type, 0);
    EXPECT_EQ(region.prefetch, 0);
    EXPECT_EQ(region.base, 0u);
    EXPECT_EQ(region.size, 0u);
    const std::vector<std::string> calls = pci_lines();
    ASSERT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
    // Just the start of the line and its error code are compared, since the value shown for a
    // failed read is not of interest here.
    EXPECT_EQ(calls[0].rfind("pci read-dword bus=0x00 devfn=0x20 reg=0x10 ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("ah=0x87"), std::string::npos) << calls[0];
    // The BAR still holds the address it was given, which confirms that no write reached it.
    EXPECT_EQ(vexsim::config_dword("04.0", 0x10), 0xFEB00000u);
}

// ---------------------------------------------------------------------------
// view_badr_region.

TEST(BarView, NormalFunctionProbesItsSixRegistersInOrder) {
    start(kBarStation);

    int result = -1;
    const std::string out = stdout_of([&] { result = view_badr_region(1); });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(out,
              "BUS[00] Dev[04] Fun[00] VID[8086] DID[1501]\n"
              "BADR0 I/O Mapped     \t: Base[0000E000] Size[32]Bytes\n"
              "BADR1 I/O Mapped     \t: Base[0000E020] Size[32]Bytes\n"
              "BADR2 Memory Mapped \t: Base[80000000] Size[-2147483648]Bytes\n"
              "BADR3 Memory Mapped \t: Base[FEB00000] Size[4096]Bytes\n"
              "BADR4 Memory Mapped \t: Base[000D0000] Size[-983040]Bytes\n"
              "BADR5    \t: Not Used\n");
    std::vector<std::string> expected;
    // Six registers with four calls each make 24 entries. A register must be restored before the
    // next one is touched, so that no more than one BAR at a time holds the sizing pattern.
    for (unsigned reg = 0x10; reg <= 0x24; reg += 4)
        for (const char* op : {"read-dword", "write-dword", "read-dword", "write-dword"}) {
            char shape[32];
            snprintf(shape, sizeof shape, "%s 0x%02X", op, reg);
            expected.push_back(shape);
        }
    EXPECT_EQ(call_shapes(), expected);
    // These are the full register values with their flag bits, such as 0x0000E001 for the I/O BAR
    // printed with base 0000E000. The restore must bring the flags back too.
    const uint32_t saved[6] = {0x0000E001, 0x0000E021, 0x80000000, 0xFEB00008, 0x000D0002, 0};
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(vexsim::config_dword("04.0", 0x10 + 4 * k), saved[k]) << "BAR " << k;
}

TEST(BarView, FunctionBehindABridgeNamesItsBusInDecimal) {
    start(kBarStation);

    const std::string out = stdout_of([] { view_badr_region(6); });

    EXPECT_EQ(out,
              "BUS[26] Dev[1F] Fun[03] VID[1B21] DID[0613]\n"
              "BADR0 I/O Mapped     \t: Base[0000D000] Size[256]Bytes\n"
              "BADR1    \t: Not Used\n"
              "BADR2    \t: Not Used\n"
              "BADR3    \t: Not Used\n"
              "BADR4    \t: Not Used\n"
              "BADR5    \t: Not Used\n");
    const std::vector<std::string> calls = pci_lines();
    // Six registers with four calls each are probed even though five of them are unused. The
    // ASSERT also makes the access to calls[0] valid.
    ASSERT_EQ(calls.size(), 24u);
    // The header line shows the bus in decimal, while the call trace has it as 0x1A. Device 0x1F
    // with function 3 gives devfn 0xFB, since 0x1F times 8 is 0xF8.
    EXPECT_EQ(calls[0], call("read-dword", 26, 0xFB, 0x10, 0x0000D001));
}

TEST(BarView, BridgeShowsItsSnapshotWindowsThenTwoRegisters) {
    start(kBarStation);
    // The live memory window changes after the scan; the view shows the snapshot.
    pcibios_write_config_dword(0, 0x30, 0x20, 0xFC00FC00);
    // The write above must not be counted among the calls of the view, which are compared in full
    // below.
    vexsim::clear_trace();

    const std::string out = stdout_of([] { view_badr_region(3); });

    EXPECT_EQ(out,
              "I/O Range  \t\t: [00012000] ~ [00023FFF]\n"
              "Memory Range \t\t: [FE500000] ~ [FE7FFFFF]\n"
              "Prefetch Memory Range \t: [00000001C0000000]~[00000002DFFFFFFF]\n"
              "BADR0 Memory Mapped \t: Base[FE400000] Size[4096]Bytes\n"
              "BADR1    \t: Not Used\n");
    // Eight calls in all: the window registers are not read again, and just 0x10 and 0x14 are
    // probed. The second register is empty and still gets its four calls.
    std::vector<std::string> expected = probe_calls(0, 0x30, 0x10, 0xFE400000, 0xFFFFF000);
    const std::vector<std::string> second = probe_calls(0, 0x30, 0x14, 0, 0);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(pci_lines(), expected);
}

// scan tells whether pci_init runs before the call, so the same test covers an empty list and a
// filled one. curr is the list position asked for.
struct SilentCase {
    bool scan;
    int curr;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << (c.scan ? "position " : "no scan, position ") << c.curr; }

class BarViewSilent : public testing::TestWithParam<SilentCase> {};

TEST_P(BarViewSilent, PrintsNothingAndTouchesNothing) {
    vexsim::use_station_json(kBarStation);
    // Without this call the list stays empty, and position 1, a valid one after a scan, has no
    // device.
    if (GetParam().scan) stdout_of([] { pci_init(); });
    vexsim::clear_trace();

    // Starting from -1 shows that the 0 is really returned. It is the same result as for a device
    // that was probed, so a caller cannot tell the two apart by it.
    int result = -1;
    const std::string out = stdout_of([&] { result = view_badr_region(GetParam().curr); });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(pci_lines().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Views, BarViewSilent,
                         testing::Values(SilentCase{true, 4},      // a CardBus bridge
                                         SilentCase{true, 7},      // past the end
                                         SilentCase{true, 1000},
                                         SilentCase{false, 1}));   // empty list
// clang-format on

TEST(BarView, PositionZeroIsTheFirstDevice) {
    start(kBarStation);
    // As in view_device_cs, position 0 gives the same device as position 1.
    const std::string out = stdout_of([] { view_badr_region(0); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "BUS[00] Dev[04] Fun[00] VID[8086] DID[1501]\n");
}

// ---------------------------------------------------------------------------
// DispPCICFG.

class DumpCount : public testing::TestWithParam<int> {};

TEST_P(DumpCount, ReadsCountOverFourDoublewordsLive) {
    start(kBarStation);
    // Devices are found by bus and devfn here, so the test does not depend on the order of the
    // list. The ASSERT keeps a failed look-up from passing as the null case, which prints nothing.
    struct pci_dev* dev = pci_find_slot(26, 0xFB);
    ASSERT_NE(dev, nullptr);
    const int count = GetParam();

    int result = -1;
    // The count is given in bytes and passed as 8 bits, so 255 is the largest possible value.
    const std::string out = stdout_of([&] { result = DispPCICFG(dev, (uint8_t)count); });

    std::string expected = "Device Bus[0x1A] Dev[0x1F] Func[0x03] PCICFG\n";
    std::vector<std::string> calls;
    // The division drops a remainder: 255 gives 63 doublewords, the last at 0xF8, and 4 gives one.
    // With 3 or 0 just the heading line is printed and no call is made.
    for (int i = 0; i < count / 4; ++i) {
        // The expected value comes straight from the simulator and adds no line to the trace, so
        // the comparison of calls below sees the reads of DispPCICFG alone. The path goes through
        // the bridge at 06.0 to the function behind it.
        const uint32_t value = vexsim::config_dword("06.0/1f.3", 4 * i).value();
        char line[64];
        snprintf(line, sizeof line, "0x%.2X ---  0x%.8X\n", 4 * i, value);
        expected += line;
        calls.push_back(call("read-dword", 26, 0xFB, 4 * i, value));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(pci_lines(), calls);
}

INSTANTIATE_TEST_SUITE_P(Views, DumpCount, testing::Values(64, 3, 255, 4, 0));

TEST(Dump, NullDevicePrintsNothing) {
    start(kBarStation);
    int result = -1;
    // The null check must come before the heading line, which needs the bus and devfn of the
    // device. A null device also returns 0, like a completed dump.
    EXPECT_EQ(stdout_of([&] { result = DispPCICFG(nullptr, 64); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(pci_lines().empty());
}

TEST(Dump, AFailedReadPrintsZero) {
    start(R"({"pci": {"bus": [
        {"dev": 2, "vendor": "0x8086", "device": "0x2930", "class": "0x0C0500",
         "revision": 2, "read_fail": {"0x08": "0x87"}}]}})");

    // A count of 16 covers registers 0x00 to 0x0C. Register 0x08 holds revision 2 and class
    // 0x0C0500, so the zero printed for it can come just from the failed read. The dump then
    // carries on with 0x0C.
    const std::string out = stdout_of([] { DispPCICFG(pci_getroot(), 16); });

    EXPECT_EQ(out,
              "Device Bus[0x00] Dev[0x02] Func[0x00] PCICFG\n"
              "0x00 ---  0x29308086\n"
              "0x04 ---  0x00000000\n"
              "0x08 ---  0x00000000\n"
              "0x0C ---  0x00000000\n");
}

}  // namespace
