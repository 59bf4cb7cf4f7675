// The device list after the scan: the three listings byte for byte, the
// finders and their numbering, and the per-device configuration accessors.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "in_process.h"
#include "pci.h"
#include "vexsim/sim.h"

using vexo_test::pci_calls;
using vexo_test::stdout_of;

namespace {

// tests/fixtures/stations/list_thirteen_functions.json: a host bridge, a
// two-function NIC, an eight-function device and a multi-function bridge to
// bus 26 with one function behind it.
std::string list_station() { return vexo_test::fixture_station("list_thirteen_functions"); }

// Loads the fixture before pci_init so the scan sees that station. A failed ASSERT here returns
// from this helper only, so the calling test runs on.
void scan_list_station() {
    vexsim::use_station_json(list_station());
    EXPECT_EQ(stdout_of(pci_init), "");
    ASSERT_EQ(pci_initialized, 1);
}

// Finds a record by walking the global list itself, so the finders under test are compared with
// something independent of them. Returns nullptr when the list is empty or nothing matches.
pci_dev* at(unsigned bus, unsigned devfn) {
    for (pci_dev* d = pci_devices; d; d = d->next)
        if (d->bus->number == bus && d->devfn == devfn) return d;
    return nullptr;
}

// ---------------------------------------------------------------- listings

TEST(Listing, ViewDeviceListPrintsEveryFunction) {
    scan_list_station();
    // The count leaves the captured call through n; -1 is a value no listing returns.
    int n = -1;
    // The bus prints in decimal (bus 26 would be 1A in hexadecimal), the other fields in
    // hexadecimal. HD keeps the multi-function bit, so 81 is a bridge with bit 7 set, and BADR0
    // keeps the raw I/O bit of E001.
    EXPECT_EQ(stdout_of([&] { n = view_device_list(); }),
              "  1 BUS[00] Dev[00] Fun[00] VID[8086] DID[2E10] HD[00] BADR0[00000000]\n"
              "  2 BUS[00] Dev[01] Fun[00] VID[8086] DID[10D3] HD[80] BADR0[FEB00000]\n"
              "  3 BUS[00] Dev[01] Fun[01] VID[8086] DID[10D4] HD[80] BADR0[00000000]\n"
              "  4 BUS[00] Dev[02] Fun[00] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              "  5 BUS[00] Dev[02] Fun[01] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              "  6 BUS[00] Dev[02] Fun[02] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              "  7 BUS[00] Dev[02] Fun[03] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              "  8 BUS[00] Dev[02] Fun[04] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              "  9 BUS[00] Dev[02] Fun[05] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              " 10 BUS[00] Dev[02] Fun[06] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              " 11 BUS[00] Dev[02] Fun[07] VID[8086] DID[2930] HD[80] BADR0[00000000]\n"
              " 12 BUS[00] Dev[1E] Fun[00] VID[8086] DID[244E] HD[81] BADR0[00000000]\n"
              " 13 BUS[26] Dev[1F] Fun[00] VID[10EC] DID[8139] HD[00] BADR0[0000E001]\n");
    EXPECT_EQ(n, 13);
}

// Of the 13 records, function 1 of device 1 and functions 1 to 7 of device 2 get no number: 13 - 1
// - 7 = 5.
TEST(Listing, DevCountNumbersFunctionZeroOnly) {
    scan_list_station();
    int n = -1;
    EXPECT_EQ(stdout_of([&] { n = get_dev_count(); }),
              " 1 BUS[00] Dev[00] Fun[00] VID[8086] DID[2E10]\n"
              " 2 BUS[00] Dev[01] Fun[00] VID[8086] DID[10D3]\n"
              " 3 BUS[00] Dev[02] Fun[00] VID[8086] DID[2930]\n"
              " 4 BUS[00] Dev[1E] Fun[00] VID[8086] DID[244E]\n"
              " 5 BUS[26] Dev[1F] Fun[00] VID[10EC] DID[8139]\n");
    EXPECT_EQ(n, 5);
}

TEST(Listing, DevicePtrFollowsDevCountNumbering) {
    scan_list_station();
    // devfn is the device number shifted left by three plus the function, so device 1F function 0
    // is 0x1F << 3 = 0xF8.
    struct {
        int d;
        unsigned bus, devfn;
        const char* line;
    } cases[] = {
        {1, 0, 0x00, "Select[ 1] BUS[00] Dev[00] Fun[00] VID[8086] DID[2E10]\n"},
        {2, 0, 0x08, "Select[ 2] BUS[00] Dev[01] Fun[00] VID[8086] DID[10D3]\n"},
        {3, 0, 0x10, "Select[ 3] BUS[00] Dev[02] Fun[00] VID[8086] DID[2930]\n"},
        {5, 26, 0xF8, "Select[ 5] BUS[26] Dev[1F] Fun[00] VID[10EC] DID[8139]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.d);
        pci_dev* d = nullptr;
        EXPECT_EQ(stdout_of([&] { d = get_device_ptr(c.d); }), c.line);
        EXPECT_EQ(d, at(c.bus, c.devfn)) << c.d;
    }
    // One past the last position, then zero and a negative one: each must print nothing and give
    // null.
    for (int d : {6, 0, -1}) {
        // Starts as a real record, so the null checked below must come from the call.
        pci_dev* p = at(0, 0);
        EXPECT_EQ(stdout_of([&] { p = get_device_ptr(d); }), "") << d;
        EXPECT_EQ(p, nullptr) << d;
    }
}

// The station is loaded but pci_init is not run, so the lookups must cope with an empty list.
TEST(Listing, BeforeTheScanEverythingIsEmpty) {
    vexsim::use_station_json(list_station());
    int views = -1, count = -1;
    pci_dev* p = at(0, 0);
    EXPECT_EQ(stdout_of([&] {
                  views = view_device_list();
                  count = get_dev_count();
                  p = get_device_ptr(1);
              }),
              "");
    EXPECT_EQ(views, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pci_getroot(), nullptr);
    EXPECT_EQ(pci_find_slot(0, 0), nullptr);
    EXPECT_EQ(pci_find_device(0x8086, 0x2E10, nullptr), nullptr);
    EXPECT_EQ(pci_find_class(0x060000, nullptr), nullptr);
    EXPECT_EQ(pci_find_device_index(0x8086, 0x2E10, 1), nullptr);
    // None of the calls above may start a scan or fall back to asking the BIOS.
    EXPECT_TRUE(pci_calls().empty());
}

// ---------------------------------------------------------------- finders

TEST(Finders, SlotByBusNumberAndDevfn) {
    scan_list_station();
    EXPECT_EQ(pci_getroot(), at(0, 0x00));
    EXPECT_EQ(pci_find_slot(0, 0x09), at(0, 0x09));
    EXPECT_EQ(pci_find_slot(26, 0xF8), at(26, 0xF8));
    // at() gives nullptr for a missing record, so the equality above would also hold for two
    // nulls; this rules that out.
    EXPECT_NE(pci_find_slot(26, 0xF8), nullptr);
    EXPECT_EQ(pci_find_slot(26 + 256, 0xF8), nullptr);  // the whole bus argument counts
    EXPECT_EQ(pci_find_slot(0, 0x0A), nullptr);
    // 0x108 has the low byte 0x08, which is a listed function; a lookup that cut devfn to 8 bits
    // would find it.
    EXPECT_EQ(pci_find_slot(0, 0x08 + 256), nullptr);
}

TEST(Finders, DeviceFromContinuesInListOrder) {
    scan_list_station();
    // A null start means the head of the list; afterwards each hit is passed back, and the search
    // resumes behind it.
    pci_dev* d = nullptr;
    for (unsigned f = 0; f < 8; f++) {
        d = pci_find_device(0x8086, 0x2930, d);
        ASSERT_EQ(d, at(0, 0x10 + f)) << f;
    }
    // d is now the last match, 0x17, so the search must end here and not wrap round to 0x10.
    EXPECT_EQ(pci_find_device(0x8086, 0x2930, d), nullptr);
    EXPECT_EQ(pci_find_device(0x10EC, 0x8139, nullptr), at(26, 0xF8));
    EXPECT_EQ(pci_find_device(0x8139, 0x10EC, nullptr), nullptr);
}

TEST(Finders, DeviceIndexCountsFromOne) {
    scan_list_station();
    // The expected pointers come from at(), so the table has to be built after the scan. Eight
    // functions share device 2930: index 8 is devfn 0x17, while 9, 0 and -1 give null.
    struct {
        unsigned vendor, device;
        int index;
        pci_dev* expect;
    } cases[] = {
        {0x8086, 0x2930, 0, nullptr},     {0x8086, 0x2930, -1, nullptr}, {0x8086, 0x2930, 1, at(0, 0x10)},
        {0x8086, 0x2930, 8, at(0, 0x17)}, {0x8086, 0x2930, 9, nullptr},  {0x8086, 0x10D3, 1, at(0, 0x08)},
        {0x8086, 0x10D3, 2, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pci_find_device_index(c.vendor, c.device, c.index), c.expect)
            << std::hex << c.device << " index " << std::dec << c.index;
}

TEST(Finders, ClassTakesListOrderOverBusNumber) {
    // An SMBus controller on bus 5 behind the bridge at devfn 0x08 and another
    // on bus 2 behind the bridge at 0x10; on bus 0 a function of the same base
    // class and subclass with another interface.
    const char* smbus = R"({ "dev": 0, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500" })";
    // Bus 5 hangs off the lower devfn and is scanned first, so its controller comes before the one
    // on bus 2 in the list.
    vexsim::use_station_json(std::string(R"({ "pci": { "bus": [
      { "dev": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" },
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 5,
        "subordinate": 5, "bus": [ )") +
                             smbus + R"( ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x244F", "primary": 0, "secondary": 2,
        "subordinate": 2, "bus": [ )" +
                             smbus + R"( ] },
      { "dev": 3, "vendor": "0x8086", "device": "0x24D4", "class": "0x0C0501" } ] } })");
    EXPECT_EQ(stdout_of(pci_init), "");
    pci_dev* first = pci_find_class(0x0C0500, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, at(5, 0x00));
    EXPECT_EQ(pci_find_class(0x0C0500, first), at(2, 0x00));
    EXPECT_EQ(pci_find_class(0x0C0500, at(2, 0x00)), nullptr);
    // All 24 bits of the class take part: interface 01 matches the function at device 3 alone, and
    // below the 16-bit 0x0C05 matches nothing.
    EXPECT_EQ(pci_find_class(0x0C0501, nullptr), at(0, 0x18));
    EXPECT_EQ(pci_find_class(0x0C05, nullptr), nullptr);
}

// ---------------------------------------------------------------- accessors

// A device record with a devfn above 8 bits: the accessors pass its bus
// number, the low 8 bits of devfn and of where, and return the BIOS status.
TEST(Accessors, PassLocationAndStatus) {
    vexsim::use_station_json(list_station());
    // No scan is run: the accessors need just a record with its bus pointer and devfn.
    pci_bus bus{};
    bus.number = 26;
    pci_dev dev{};
    dev.bus = &bus;
    dev.devfn = 0x1F8;
    // Bus 26 is reached through the bridge's firmware numbers.

    uint8_t b = 0x5A;
    // Fill patterns differ from the values expected below, so an output that was not written shows
    // up.
    uint16_t w = 0x5A5A;
    uint32_t d = 0x5A5A5A5A;
    // Both arguments lose their high bits: devfn 0x1F8 becomes 0xF8 and register 0x10E becomes
    // 0x0E.
    EXPECT_EQ(pci_read_config_byte(&dev, 0x100 + 0x0E, &b), 0);
    EXPECT_EQ(b, 0x00);
    EXPECT_EQ(pci_read_config_word(&dev, 0x102, &w), 0);
    EXPECT_EQ(w, 0x8139);
    EXPECT_EQ(pci_read_config_dword(&dev, 0x140, &d), 0);
    EXPECT_EQ(d, 0x11223344u);
    d = 0xFFFFFFFF;
    EXPECT_EQ(pci_read_config_dword(&dev, 0x48, &d), 0x87);
    EXPECT_EQ(d, 0xFFFFFFFFu);

    // Register 0x40 holds 0x11223344. Byte 0xAB at 0x41 makes it 0x1122AB44, then word 0xCDEF at
    // 0x42 makes it 0xCDEFAB44; the extra high bits of both values are dropped.
    EXPECT_EQ(pci_write_config_byte(&dev, 0x141, 0x1AB), 0);
    EXPECT_EQ(pci_write_config_word(&dev, 0x142, 0x1CDEF), 0);
    EXPECT_EQ(vexsim::config_dword("1e.0/1f.0", 0x40), std::optional<uint32_t>(0xCDEFAB44));
    EXPECT_EQ(pci_write_config_dword(&dev, 0x140, 0x01020304), 0);
    EXPECT_EQ(vexsim::config_dword("1e.0/1f.0", 0x40), std::optional<uint32_t>(0x01020304));
    EXPECT_EQ(pci_write_config_dword(&dev, 0x44, 0x55), 0x87);

    // ops and regs run in parallel with the eight accessor calls above, in call order; the two
    // calls that returned 0x87 are traced as well.
    const char* ops[] = {"read-byte",  "read-word",  "read-dword",  "read-dword",
                         "write-byte", "write-word", "write-dword", "write-dword"};
    const unsigned regs[] = {0x0E, 0x02, 0x40, 0x48, 0x41, 0x42, 0x40, 0x44};
    auto calls = pci_calls();
    // The loop below indexes eight entries, so a wrong count has to stop the test here.
    ASSERT_EQ(calls.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_TRUE(calls[i].at(ops[i], 26, 0xF8, regs[i])) << calls[i].text;
    // The values were already cut to the width of the access when they reached the BIOS call.
    EXPECT_EQ(calls[4].num("value"), 0xABul);
    EXPECT_EQ(calls[5].num("value"), 0xCDEFul);
}

}  // namespace
