// The bus scan: which functions it probes and records, what it reads from
// each (as the simulator's trace shows it), the bus tree it builds, and how it
// survives failed reads, rejected functions, odd bridges and lack of memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "alloc_faults.h"
#include "in_process.h"
#include "pci.h"
#include "vexsim/sim.h"

using nlohmann::json;
using vexo_test::calls_at;
using vexo_test::case_name;
using vexo_test::pci_calls;
using vexo_test::stdout_of;
using vexo_test::TraceEvent;

namespace {

// Runs pci_init against the station; returns what it printed.
std::string scan(const std::string& station) {
    // The station has to be in place before pci_init makes its first BIOS call.
    vexsim::use_station_json(station);
    return stdout_of(pci_init);
}

// The global device list as "bus:devfn" in hexadecimal.
std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Two hexadecimal digits, a colon, two more digits and the terminator take 6 bytes.
    char buf[8];
    for (pci_dev* d = pci_devices; d; d = d->next) {
        snprintf(buf, sizeof buf, "%02X:%02X", d->bus->number, d->devfn);
        out.push_back(buf);
    }
    return out;
}

// Matches bus and devfn together, since the same devfn occurs on several buses. Returns nullptr
// when the scan recorded no such function.
pci_dev* at(unsigned bus, unsigned devfn) {
    for (pci_dev* d = pci_devices; d; d = d->next)
        if (d->bus->number == bus && d->devfn == devfn) return d;
    return nullptr;
}

// Bus number -> how many times its function 0 of device 0 was probed (each
// scan of a bus probes it exactly once).
std::map<unsigned, int> bus_scans(const std::vector<TraceEvent>& calls) {
    // Counts byte reads of the header type; the snapshot reads doublewords and so does not disturb
    // the count. A bus that was not scanned has no key, so comparing with an exact map also proves
    // which buses were left alone.
    std::map<unsigned, int> n;
    for (const TraceEvent& c : calls)
        if (c.op == "read-byte" && c.num("devfn") == 0 && c.num("reg") == 0x0E) n[(unsigned)c.num("bus")]++;
    return n;
}

// The devfns of a bus whose header type was read.
std::set<unsigned> probed(const std::vector<TraceEvent>& calls, unsigned bus) {
    // Failed reads count too, because the trace entry is matched by its operation and register and
    // not by its status.
    std::set<unsigned> s;
    for (const TraceEvent& c : calls)
        if (c.op == "read-byte" && c.num("bus") == bus && c.num("reg") == 0x0E) s.insert((unsigned)c.num("devfn"));
    return s;
}

// rfind with position 0 tests for a prefix, so byte, word and doubleword writes are all caught.
bool any_write(const std::vector<TraceEvent>& calls) {
    for (const TraceEvent& c : calls)
        if (c.op.rfind("write-", 0) == 0) return true;
    return false;
}

// The registers read from one function after its snapshot and class
// doubleword, in order: what its header type's rule reads.
std::vector<std::string> rule_reads(const std::vector<TraceEvent>& calls, unsigned bus, unsigned devfn) {
    std::vector<std::string> out;
    // The class register alone cannot mark the end of the snapshot, because the snapshot reads
    // 0x08 as well. The number of doubleword reads tells the two apart.
    bool after_class = false;
    int snapshot = 0;
    for (const TraceEvent& c : calls) {
        if (c.num("bus") != bus || c.num("devfn") != devfn || c.op.rfind("read-", 0) != 0) continue;
        if (!after_class) {
            // The separate read of 0x08 is the 66th doubleword read: 1 for the identity, 64 for
            // the snapshot, then the class. A function whose reads end earlier, or whose snapshot
            // is cut short, yields an empty list.
            if (c.op == "read-dword") snapshot++;
            // doubleword 0, the 64 of the snapshot, then doubleword 8
            after_class = snapshot > 65 && c.num("reg") == 0x08;
            continue;
        }
        char buf[24];
        snprintf(buf, sizeof buf, "%s %02llX", c.op.c_str(), c.num("reg"));
        out.push_back(buf);
    }
    return out;
}

// Takes the functions of bus 0 as comma-separated JSON objects and wraps them into a whole
// station.
std::string station(const std::string& bus0) { return R"({ "pci": { "bus": [ )" + bus0 + " ] } }"; }

// The single-function host bridge at 00:00 that the stations here start with, so the expected
// lists begin with it.
const char* const kHost = R"({ "dev": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" })";
// A network function at device 0, the one device behind the bridges of several cases.
const char* const nic = R"({ "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" })";

// ---------------------------------------------------------------- probing

TEST(ScanProbe, FunctionsProbedBySingleMultiAndEmptySlots) {
    // Device 1 gets its multi-function bit from the simulator because it has two functions. Device
    // 2 has two as well, but its header type is forced to 0x00, which hides the second one from
    // the scan.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "fn": 0, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" },
      { "dev": 1, "fn": 1, "vendor": "0x8086", "device": "0x1112", "class": "0x020000" },
      { "dev": 2, "fn": 0, "vendor": "0x8086", "device": "0x1113", "class": "0x020000", "header_type": "0x00" },
      { "dev": 2, "fn": 1, "vendor": "0x8086", "device": "0x1114", "class": "0x020000", "header_type": "0x00" },
      { "dev": 31, "fn": 0, "vendor": "0x8086", "device": "0x24D0", "class": "0x060100" },
      { "dev": 31, "fn": 7, "vendor": "0x8086", "device": "0x24D7", "class": "0x0C0500" })"));
    EXPECT_EQ(out, "");
    EXPECT_EQ(pci_initialized, 1);
    // Two functions that exist are absent: 00:11, hidden by its device's header type, and 00:FF,
    // which the scan stops short of.
    EXPECT_EQ(listed(), (std::vector<std::string>{"00:00", "00:08", "00:09", "00:10", "00:F8"}));

    // Device 0 and device 2 are single-function: their functions 1 to 7 are
    // not probed. Device 1 (0x80) and every empty slot have all eight probed;
    // devfn 0xFF is never touched, though a function answers there.
    std::set<unsigned> expect;
    // Function 0 of all 32 devices is expected, and functions 1 to 7 of each device other than 0
    // and 2, less 0xFF: 32 + 30 * 7 - 1 = 241 probes.
    for (unsigned devfn = 0; devfn < 0xFF; devfn++)
        if ((devfn & 7) == 0 || ((devfn >> 3) != 0 && (devfn >> 3) != 2)) expect.insert(devfn);
    auto calls = pci_calls();
    EXPECT_EQ(probed(calls, 0), expect);
    for (const TraceEvent& c : calls) EXPECT_NE(c.num("devfn"), 0xFFul) << c.text;
    // The scan must leave the configuration space as the firmware set it up.
    EXPECT_FALSE(any_write(calls));
}

TEST(ScanProbe, NormalFunctionReadInOrderAndRecorded) {
    // Gives each field that the scan records a distinct non-zero value, with slot 1 left empty
    // between a memory and an I/O register.
    scan(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000", "revision": "0x02",
        "bars": [ { "kind": "mem32", "size": 131072, "value": "0xFEB00000" }, null,
                  { "kind": "io", "size": 32, "value": "0xE000" } ],
        "rom": { "size": 65536, "value": "0xFEA00000" }, "command": "0x0007",
        "irq_pin": 1, "irq_line": 11, "subsystem_vendor": "0x1043", "subsystem_device": "0x8369" })"));
    auto calls = pci_calls();

    // Header type, doubleword 0, the snapshot, command byte, class; then the
    // interrupt pin and line, the six BARs and the ROM register.
    auto at1 = calls_at(calls, "read-byte", 0, 0x08);
    // Later byte reads of the interrupt registers may follow; the first two are what matters here,
    // and they must exist before they are indexed.
    ASSERT_GE(at1.size(), 2u);
    EXPECT_EQ(at1[0].num("reg"), 0x0Eul);
    EXPECT_EQ(at1[1].num("reg"), 0x04ul);
    auto dwords = calls_at(calls, "read-dword", 0, 0x08);
    // 66 is one identity read, 64 snapshot reads and one class read; the indexes below rely on
    // that layout.
    ASSERT_GE(dwords.size(), 66u);
    EXPECT_EQ(dwords[0].num("reg"), 0x00ul);
    for (unsigned i = 0; i < 64; i++) EXPECT_EQ(dwords[1 + i].num("reg"), 4ul * i);
    EXPECT_EQ(dwords[65].num("reg"), 0x08ul);
    // The interrupt pin is read before the line, since the line is of interest only when there is
    // a pin. The six base registers follow at 0x10 to 0x24, then the ROM at 0x30.
    EXPECT_EQ(
        rule_reads(calls, 0, 0x08),
        (std::vector<std::string>{"read-byte 3D", "read-byte 3C", "read-dword 10", "read-dword 14", "read-dword 18",
                                  "read-dword 1C", "read-dword 20", "read-dword 24", "read-dword 30"}));

    pci_dev* d = at(0, 0x08);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bus, &pci_root);
    EXPECT_EQ(d->vendor, 0x8086);
    EXPECT_EQ(d->device, 0x10D3);
    EXPECT_EQ(d->class_code, 0x020000u);
    EXPECT_EQ(d->hdr_type, 0x00u);
    // Taken from the command register: 0x0007 has bit 2, the bus master bit, set.
    EXPECT_EQ(d->master, 1u);
    EXPECT_EQ(d->irq, 11u);
    EXPECT_EQ(d->base_address[0], 0xFEB00000u);
    EXPECT_EQ(d->base_address[1], 0u);
    // Base registers are stored raw: the I/O base 0xE000 keeps its type bit 0 and reads 0xE001.
    EXPECT_EQ(d->base_address[2], 0xE001u);
    // Compared with the simulator's own register, so the test does not depend on the low bits it
    // adds to the ROM base.
    EXPECT_EQ(d->rom_address, *vexsim::config_dword("01.0", 0x30));
    // These fields do not come from configuration space: the scan starts four of them at 1 and
    // leaves the others zero or null.
    EXPECT_EQ(d->restore_type, 1);
    EXPECT_EQ(d->powered, 1);
    EXPECT_EQ(d->winenabled, 1);
    EXPECT_EQ(d->restored, 1);
    EXPECT_EQ(d->ctlen, 0);
    EXPECT_EQ(d->checked, 0);
    EXPECT_EQ(d->sysdata, nullptr);
    EXPECT_EQ(d->procent, nullptr);
    ASSERT_NE(d->cfg, nullptr);
    // The 64 doublewords are kept twice, in cfgbuf and in the separately allocated cfg record, and
    // both copies must agree with the device.
    for (unsigned i = 0; i < 64; i++) {
        EXPECT_EQ(d->cfgbuf[i], *vexsim::config_dword("01.0", 4 * i)) << i;
        EXPECT_EQ(memcmp((const char*)d->cfg + 4 * i, &d->cfgbuf[i], 4), 0) << i;
    }
    // Reads the same bytes through the structure's named fields, which checks that its layout
    // matches the register offsets.
    EXPECT_EQ(d->cfg->type.nonbridge.subsystem_vendorID, 0x1043);
    EXPECT_EQ(d->cfg->type.nonbridge.subsystem_deviceID, 0x8369);
    EXPECT_EQ(d->cfg->type.nonbridge.interrupt_line, 11);
}

// A function 0 whose header-type read fails is skipped, and the
// multi-function flag keeps what it had on this bus (each bus starts with it
// clear): function 1 of the same device is probed only after a multi-function
// device. Function 1 of device 1 (of device 0 on bus 1) answers in each case.
struct HeaderFailCase {
    // Also becomes the test's name through case_name, so it has to differ between rows.
    const char* what;
    std::string station;  // bus 0's functions
    unsigned bus;         // the bus of the failing function
    unsigned failing;     // its devfn
    bool next_probed;     // whether failing + 1 is probed
    // The expected result of listed(), in list order.
    std::vector<std::string> list;
};

// Follows the opening brace and the dev and fn fields, and closes the object itself. The header
// type at 0x0E lies in doubleword 0x0C, so failing that doubleword fails the probe.
const char* const kFailingDevice = R"("vendor": "0x8086", "device": "0x1111", "class": "0x020000",
        "read_fail": [ "0x0C" ] },)";
const char* const kSecondFunction = R"("vendor": "0x8086", "device": "0x1112", "class": "0x020000" },)";
// Has no trailing comma, unlike the two fragments above, because it ends the list of functions.
const char* const kLaterDevice = R"("vendor": "0x8086", "device": "0x1113", "class": "0x020000" })";

// clang-format off
const HeaderFailCase kHeaderFails[] = {
    { "after a single function device",
      R"({ "dev": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" },
        { "dev": 1, "fn": 0, )" + std::string(kFailingDevice) + R"(
        { "dev": 1, "fn": 1, )" + kSecondFunction + R"(
        { "dev": 2, )" + kLaterDevice,
      0, 0x08, false, { "00:00", "00:10" } },
    { "after a multi function device",
      R"({ "dev": 0, "fn": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" },
        { "dev": 0, "fn": 1, "vendor": "0x8086", "device": "0x2E11", "class": "0x088000" },
        { "dev": 1, "fn": 0, )" + std::string(kFailingDevice) + R"(
        { "dev": 1, "fn": 1, )" + kSecondFunction + R"(
        { "dev": 2, )" + kLaterDevice,
      0, 0x08, true, { "00:00", "00:01", "00:09", "00:10" } },
    // Bus 0 ends with an empty device 31, which leaves its flag set.
    { "first device of a child bus",
      R"({ "dev": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" },
        { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 1,
          "subordinate": 1, "bus": [
            { "dev": 0, "fn": 0, )" + std::string(kFailingDevice) + R"(
            { "dev": 0, "fn": 1, )" + kSecondFunction + R"(
            { "dev": 1, )" + kLaterDevice + " ] }",
      1, 0x00, false, { "00:00", "00:08", "01:08" } },
};

class HeaderReadFails : public testing::TestWithParam<HeaderFailCase> {};

TEST_P(HeaderReadFails, FunctionSkippedFlagKept)
{
    const HeaderFailCase& c = GetParam();
    EXPECT_EQ(scan(station(c.station)), "");
    // The failing function is missing from the list in each case, while the later device shows
    // that the scan went on.
    EXPECT_EQ(listed(), c.list);
    auto calls = pci_calls();
    std::set<unsigned> p = probed(calls, c.bus);
    EXPECT_TRUE(p.count(c.failing));
    // Whether function 1 is probed shows what the flag held when function 0 could not be read: set
    // lets the probe through, clear skips it.
    EXPECT_EQ(p.count(c.failing + 1) != 0, c.next_probed);
    // The failing function: its header-type read and nothing more.
    std::vector<std::string> reads;
    for (const TraceEvent& f : calls)
        if (f.num("bus") == c.bus && f.num("devfn") == c.failing)
            reads.push_back(f.op + (f.num("ah") ? " failed" : " ok"));
    // One entry in all: after the failed probe there must be no identity read and no snapshot.
    EXPECT_EQ(reads, (std::vector<std::string>{ "read-byte failed" }));
}

// gtest allows letters, digits and underscores in these names, so the description goes through
// case_name.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderReadFails, testing::ValuesIn(kHeaderFails),
                         [](const auto& i) { return case_name(i.param.what); });

// A normal function without an interrupt pin: its interrupt line is not read
// and irq stays 0, whatever the line register holds.
TEST(ScanProbe, NoInterruptPinLeavesIrqZero)
{
    // The line register holds 11 although the pin is 0, so a scan that ignored the pin would
    // record irq 11.
    scan(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000", "irq_pin": 0, "irq_line": 11 })"));
    pci_dev* d = at(0, 0x08);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->irq, 0u);
    // The snapshot still has the 11, since it copies the doubleword at 0x3C without judging it.
    EXPECT_EQ(d->cfg->type.nonbridge.interrupt_line, 11);
    EXPECT_EQ(rule_reads(pci_calls(), 0, 0x08),
              (std::vector<std::string>{ "read-byte 3D", "read-dword 10", "read-dword 14", "read-dword 18",
                                         "read-dword 1C", "read-dword 20", "read-dword 24", "read-dword 30" }));
}

// Doubleword 0 values that count as no function, beside the all ones of an
// empty slot: the function is skipped after two reads, the scan goes on.
class EmptyId : public testing::TestWithParam<uint32_t> {};

TEST_P(EmptyId, FunctionSkipped)
{
    uint32_t id = GetParam();
    char fn[200];
    // The vendor is the low half of the doubleword and the device the high half: 0x0000FFFF
    // becomes vendor FFFF with device 0000.
    snprintf(fn, sizeof fn, R"({ "dev": 1, "vendor": "0x%04X", "device": "0x%04X", "class": "0x020000" })",
             id & 0xFFFF, id >> 16);
    std::string out = scan(station(std::string(kHost) + "," + fn + R"(,
      { "dev": 2, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" })"));
    EXPECT_EQ(out, "");
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:10" }));
    auto calls = pci_calls();
    auto reads = calls_at(calls, "read-dword", 0, 0x08);
    // A single doubleword read means that no snapshot was taken and no class was read.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].num("value"), (unsigned long)id);
}

// Both halves zero, the vendor alone all ones, and the device alone all ones.
INSTANTIATE_TEST_SUITE_P(Values, EmptyId, testing::Values(0x00000000u, 0x0000FFFFu, 0xFFFF0000u));

// ---------------------------------------------------------------- header rules

struct HeaderCase {
    const char* what;
    const char* fields;   // type, class and header type of the function at 0:3.0
    // The whole expected output. The class prints without its interface byte, padded to six
    // digits: 0x060400 appears as 000604.
    const char* line;
};

// Header type and class must agree: type 0 may not carry the PCI bridge class 0604, type 1 must
// carry it, and type 2 is refused with it. The multi-function bit is no part of that choice but is
// printed, hence 81. Type 3 is refused with an ordinary class.
const HeaderCase kHeaders[] = {
    { "normal function of bridge class", R"("type": "normal", "class": "0x060400")",
      "PCI: 00:18 [abcd/ef01/000604] has unknown header type 00, ignoring.\n" },
    { "bridge of network class", R"("type": "bridge", "class": "0x020000")",
      "PCI: 00:18 [abcd/ef01/000200] has unknown header type 01, ignoring.\n" },
    { "multi function bridge of other class", R"("type": "bridge", "class": "0x078000", "header_type": "0x81")",
      "PCI: 00:18 [abcd/ef01/000780] has unknown header type 81, ignoring.\n" },
    { "cardbus of bridge class", R"("type": "cardbus", "class": "0x060400")",
      "PCI: 00:18 [abcd/ef01/000604] has unknown header type 02, ignoring.\n" },
    { "header type 3", R"("type": "normal", "class": "0x0C0500", "header_type": "0x03")",
      "PCI: 00:18 [abcd/ef01/000c05] has unknown header type 03, ignoring.\n" },
};

class HeaderRule : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRule, UnknownHeaderLineAndNoRecord)
{
    const HeaderCase& c = GetParam();
    // The ordinary function at device 4 follows the rejected one to show that the scan carries on.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 3, "vendor": "0xABCD", "device": "0xEF01", )" + c.fields + R"( },
      { "dev": 4, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" })"));
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:20" }));
    // A rejected bridge must not be descended either, so the root gets no child.
    EXPECT_EQ(pci_root.children, nullptr);
    // Rejected once its class is known: nothing more is read from it.
    EXPECT_TRUE(rule_reads(pci_calls(), 0, 0x18).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderRule, testing::ValuesIn(kHeaders),
                         [](const auto& i) { return case_name(i.param.what); });

// ---------------------------------------------------------------- bridges

TEST(ScanBridge, ConfiguredBridgeGetsChildBusAfterBusZero)
{
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 1,
        "subordinate": 1, "bars": [ { "kind": "mem32", "size": 4096, "value": "0xFE000000" } ],
        "rom": { "size": 2048, "value": "0xFD000000" }, "irq_pin": 1, "irq_line": 5,
        "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" } ] },
      { "dev": 2, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" })"));
    EXPECT_EQ(out, "");
    // All of bus 0 is recorded before any bridge is followed, so 00:10 comes before 01:00 although
    // its device number is higher than the bridge's.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "00:10", "01:00" }));

    pci_dev* bridge = at(0, 0x08);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->hdr_type, 0x01u);
    EXPECT_EQ(bridge->class_code, 0x060400u);
    EXPECT_EQ(bridge->base_address[0], 0xFE000000u);
    // A bridge keeps its ROM register at 0x38, not at 0x30 as a normal function does.
    EXPECT_EQ(bridge->rom_address, *vexsim::config_dword("01.0", 0x38));
    EXPECT_EQ(bridge->irq, 0u);
    auto calls = pci_calls();
    // Two BARs and the ROM at 0x38 in the first phase, the bus numbers when
    // descending.
    EXPECT_EQ(rule_reads(calls, 0, 0x08),
              (std::vector<std::string>{ "read-dword 10", "read-dword 14", "read-dword 38", "read-dword 18" }));

    // The child is linked both ways: from the parent's children list, and back through parent and
    // through self, the bridge that leads to it.
    pci_bus* child = pci_root.children;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->next, nullptr);
    EXPECT_EQ(child->parent, &pci_root);
    EXPECT_EQ(child->self, bridge);
    EXPECT_EQ(child->number, 1);
    EXPECT_EQ(child->primary, 0);
    EXPECT_EQ(child->secondary, 1);
    EXPECT_EQ(child->subordinate, 1);
    ASSERT_NE(child->devices, nullptr);
    EXPECT_EQ(child->devices, at(1, 0x00));
    EXPECT_EQ(at(1, 0x00)->bus, child);
    // The root's subordinate is the result of its scan, here the child bus number 1.
    EXPECT_EQ(pci_root.subordinate, 1);
    EXPECT_EQ(pci_root.devices, at(0, 0x00));
    // sibling chains the functions of one bus in devfn order; next, which listed() follows, runs
    // across all buses.
    EXPECT_EQ(at(0, 0x00)->sibling, bridge);
    EXPECT_EQ(bridge->sibling, at(0, 0x10));
    EXPECT_EQ(at(0, 0x10)->sibling, nullptr);
    EXPECT_FALSE(any_write(calls));
}

TEST(ScanBridge, CardBusBridgeHasOneBarAndNothingBehind)
{
    // Register 0x18 names secondary bus 2, which would be followed on a PCI bridge; here it must
    // have no effect.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 3, "type": "cardbus", "vendor": "0x104C", "device": "0xAC56",
        "bars": [ { "kind": "mem32", "size": 4096, "value": "0xFC000000" } ],
        "regs": { "0x18": "0x00020200" }, "irq_pin": 1, "irq_line": 9 })"));
    EXPECT_EQ(out, "");
    pci_dev* cb = at(0, 0x18);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->hdr_type, 0x02u);
    EXPECT_EQ(cb->class_code, 0x060700u);
    EXPECT_EQ(cb->base_address[0], 0xFC000000u);
    // One base register is read for this header type, and the remaining slots keep the zeros they
    // were allocated with.
    for (int i = 1; i < 6; i++)
        EXPECT_EQ(cb->base_address[i], 0u);
    EXPECT_EQ(cb->rom_address, 0u);
    EXPECT_EQ(cb->irq, 0u);
    auto calls = pci_calls();
    // The interrupt registers are left unread although pin and line are set, and there is no ROM
    // read.
    EXPECT_EQ(rule_reads(calls, 0, 0x18), (std::vector<std::string>{ "read-dword 10" }));
    EXPECT_EQ(pci_root.children, nullptr);
    // Bus 0 is the sole key, so bus 2 was not probed.
    EXPECT_EQ(bus_scans(calls), (std::map<unsigned, int>{ { 0, 1 } }));
}

// 64-bit memory BARs: the upper half is read and never stored; a non-zero one
// drops the register with a message.
struct Bar64Case {
    const char* what;
    const char* function;   // at 0:1.0
    // Expected base_address slots, in register order, with the type bits still in place.
    uint32_t bases[6];
    const char* out;
};

// Names device 00:08, so the cases that expect it must put their function at device 1.
const char* const kDropped = "PCI: Unable to handle 64-bit address for device 00:08\n";

// In 0x1FE000000 the upper half is 1, so slot 0 is dropped to 0. With a zero upper half the low
// register is kept as 0xFE000004, its 64-bit type bit included. The null entries hold the place of
// the upper half, so the I/O register in slot 2 shows that reading resumes after the pair.
const Bar64Case kBar64[] = {
    { "upper half zero", R"("class": "0x030000", "bars": [ { "kind": "mem64", "size": 16384, "value": "0xFE000000" } ])",
      { 0xFE000004, 0, 0, 0, 0, 0 }, "" },
    { "upper half set",
      R"("class": "0x030000", "bars": [ { "kind": "mem64", "size": 16384, "value": "0x1FE000000" },
          null, { "kind": "io", "size": 16, "value": "0xD000" } ])",
      { 0, 0, 0xD001, 0, 0, 0 }, kDropped },
    { "last pair", R"("class": "0x030000", "bars": [ null, null, null, null,
          { "kind": "mem64", "size": 16384, "value": "0xFD000000" } ])",
      { 0, 0, 0, 0, 0xFD000004, 0 }, "" },
    // An upper half that cannot be read counts as all ones: dropped too.
    { "upper half read fails",
      R"("class": "0x030000", "bars": [ { "kind": "mem64", "size": 16384, "value": "0xFE000000" },
          null, { "kind": "io", "size": 16, "value": "0xD000" } ], "read_fail": [ "0x14" ])",
      { 0, 0, 0xD001, 0, 0, 0 }, kDropped },
};

class Bar64 : public testing::TestWithParam<Bar64Case> {};

TEST_P(Bar64, UpperHalfRule)
{
    const Bar64Case& c = GetParam();
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x1002", "device": "0x5159", )" + c.function + " }"));
    // A dropped register costs a message but not the function, which must still be recorded.
    EXPECT_EQ(out, c.out);
    pci_dev* d = at(0, 0x08);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(d->base_address[i], c.bases[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Bar64, testing::ValuesIn(kBar64),
                         [](const auto& i) { return case_name(i.param.what); });

// A 64-bit register in the last slot of the block takes its upper half from
// the doubleword after the block (here a block of one register).
TEST(ReadBases, LastSlotUpperHalfComesFromAfterTheBlock)
{
    // The upper half of 0x0FE000000 is 0 and the base is kept; that of 0x2FE000000 is 2 and the
    // base is dropped.
    struct {
        const char* value;
        uint32_t base0;
        const char* out;
    } cases[] = { { "0xFE000000", 0xFE000004, "" }, { "0x2FE000000", 0, kDropped } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("BAR value ") + c.value);
        vexsim::use_station_json(station(std::string(kHost) + R"(,
          { "dev": 1, "vendor": "0x1002", "device": "0x5159", "class": "0x030000",
            "bars": [ { "kind": "mem64", "size": 16384, "value": ")" + c.value + R"(" } ] })"));
        // pci_read_bases is called directly on a local record, so the trace holds its reads and
        // none from a scan.
        pci_bus bus{};
        pci_dev dev{};
        dev.bus = &bus;
        dev.devfn = 0x08;
        EXPECT_EQ(stdout_of([&] { pci_read_bases(&dev, 1); }), c.out);
        EXPECT_EQ(dev.base_address[0], c.base0);
        // The upper half was read from 0x14 but must not land in the slot beyond the block.
        EXPECT_EQ(dev.base_address[1], 0u);
        auto calls = pci_calls();
        // Two reads for a block of one register: 0x10, then 0x14 for the upper half.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].at("read-dword", 0, 0x08, 0x10)) << calls[0].text;
        EXPECT_TRUE(calls[1].at("read-dword", 0, 0x08, 0x14)) << calls[1].text;
    }
}

TEST(ScanBridge, SkipListedBridgesAreNotDescended)
{
    // One configured bridge of each skip-listed identity, bus n behind the
    // bridge at device n, each with a function; bus 7 behind an ordinary one.
    const char* const ids[][2] = { { "0x1166", "0x0008" }, { "0x1166", "0x0009" }, { "0x1166", "0x0011" },
                                   { "0x0E11", "0x6010" }, { "0x8086", "0x84CA" }, { "0x8086", "0x84CB" },
                                   { "0x8086", "0x244E" } };
    std::string bus0 = kHost;
    // Device n leads to bus n. The first six bridges are skipped, while the seventh is followed
    // and proves that bridges in this layout can be descended.
    for (int n = 1; n <= 7; n++) {
        char b[400];
        snprintf(b, sizeof b,
                 R"(, { "dev": %d, "type": "bridge", "vendor": "%s", "device": "%s", "primary": 0, "secondary": %d,
                        "subordinate": %d, "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8139",
                        "class": "0x020000" } ] })",
                 n, ids[n - 1][0], ids[n - 1][1], n, n);
        // Each object starts with a comma, as kHost is already at the front of the list.
        bus0 += b;
    }
    EXPECT_EQ(scan(station(bus0)), "");
    // Skipping concerns what lies behind a bridge: all seven bridges are recorded, at devfns n <<
    // 3, but 07:00 is the one function found beyond them.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "00:10", "00:18", "00:20", "00:28", "00:30",
                                                  "00:38", "07:00" }));
    auto calls = pci_calls();
    // Comparing the whole map rules out a scan of buses 1 to 6.
    EXPECT_EQ(bus_scans(calls), (std::map<unsigned, int>{ { 0, 1 }, { 7, 1 } }));
    ASSERT_NE(pci_root.children, nullptr);
    EXPECT_EQ(pci_root.children->number, 7);
    EXPECT_EQ(pci_root.children->next, nullptr);
    // A skipped bridge's bus numbers are read by the snapshot only.
    for (unsigned n = 1; n <= 6; n++) {
        int reads = 0;
        // Following a bridge takes a second read of 0x18, after the one made by the snapshot.
        for (const TraceEvent& c : calls_at(calls, "read-dword", 0, n << 3))
            reads += c.num("reg") == 0x18;
        EXPECT_EQ(reads, 1) << n;
    }
}

TEST(ScanBridge, ListOrderIsDepthFirstInDevfnOrder)
{
    // The bus numbers are chosen against the device order: device 1 leads to bus 5 and device 2 to
    // bus 2, so sorting by bus number would give another list.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 5,
        "subordinate": 9, "bus": [ )" + nic + R"(,
          { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244F", "primary": 5, "secondary": 6,
            "subordinate": 6, "bus": [ )" + nic + R"( ] } ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x2450", "primary": 0, "secondary": 2,
        "subordinate": 2, "bus": [ )" + nic + R"( ] },
      { "dev": 3, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" })"));
    EXPECT_EQ(out, "");
    // Bus 5 is completed, its bridge 05:08 included, before bus 6 is entered, and bus 6 is done
    // before the scan returns to the second bridge of bus 0.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "00:10", "00:18", "05:00", "05:08", "06:00",
                                                  "02:00" }));
    // Children newest first; each bridge adds one to the running maximum, so
    // the root's result passes the highest number a register names.
    ASSERT_NE(pci_root.children, nullptr);
    EXPECT_EQ(pci_root.children->number, 2);
    ASSERT_NE(pci_root.children->next, nullptr);
    EXPECT_EQ(pci_root.children->next->number, 5);
    EXPECT_EQ(pci_root.children->next->subordinate, 9);   // as the register names it
    ASSERT_NE(pci_root.children->next->children, nullptr);
    EXPECT_EQ(pci_root.children->next->children->number, 6);
    EXPECT_EQ(pci_root.children->next->children->primary, 5);
    // The first bridge moves the maximum from 0 to 1 and its subtree returns 6; the second adds
    // one to make 7, and the smaller result from bus 2 does not lower it.
    EXPECT_EQ(pci_root.subordinate, 7);
}

TEST(ScanBridge, UnconfiguredBridgeScansUnderProvisionalNumber)
{
    // After the bridge to bus 3 the running maximum is 3, so the unnumbered
    // bridge at device 2 gets bus 4, where a root bus answers; behind that
    // root bus's own bridge lies bus 9, which becomes the running maximum, so
    // the unnumbered bridge at device 3 gets bus 10.
    std::string out = scan(R"({ "pci": { "bus": [ )" + std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 3,
        "subordinate": 3, "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" } ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x244F",
        "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8169", "class": "0x020000" } ] },
      { "dev": 3, "type": "bridge", "vendor": "0x8086", "device": "0x2450" } ] },
      "root_buses": [ { "number": 4, "bus": [
        { "dev": 5, "vendor": "0x1B21", "device": "0x0612", "class": "0x010601" },
        { "dev": 6, "type": "bridge", "vendor": "0x1B21", "device": "0x1080", "primary": 4, "secondary": 9,
          "subordinate": 9, "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8168", "class": "0x020000" } ] }
      ] } ] })");
    EXPECT_EQ(out, "");
    // The network function with device 8169 is absent: the firmware gave its bridge no bus number,
    // so what answers on bus 4 is the root bus instead.
    EXPECT_EQ(listed(),
              (std::vector<std::string>{ "00:00", "00:08", "00:10", "00:18", "03:00", "04:28", "04:30", "09:00" }));
    // The newest child is at the head, so the chain runs from device 3's bus 10 through device 2's
    // bus 4 to device 1's bus 3.
    pci_bus* second = pci_root.children;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->self, at(0, 0x18));
    EXPECT_EQ(second->number, 10);
    EXPECT_EQ(second->subordinate, 10);
    pci_bus* provisional = second->next;
    ASSERT_NE(provisional, nullptr);
    EXPECT_EQ(provisional->self, at(0, 0x10));
    EXPECT_EQ(provisional->number, 4);
    // A provisional number serves as both number and secondary, and primary is the number of the
    // parent bus.
    EXPECT_EQ(provisional->secondary, 4);
    EXPECT_EQ(provisional->primary, 0);
    EXPECT_EQ(provisional->subordinate, 9);   // the result of its scan
    EXPECT_EQ(at(4, 0x28)->bus, provisional);
    ASSERT_NE(provisional->next, nullptr);
    EXPECT_EQ(provisional->next->number, 3);
    EXPECT_EQ(pci_root.subordinate, 10);
    auto calls = pci_calls();
    EXPECT_EQ(bus_scans(calls), (std::map<unsigned, int>{ { 0, 1 }, { 3, 1 }, { 4, 1 }, { 9, 1 }, { 10, 1 } }));
    // Provisional numbers live in the records alone; they are not written to the bridge.
    EXPECT_FALSE(any_write(calls));
}

// ---------------------------------------------------------------- failed reads

// A normal function at 0:1.0 with one doubleword whose reads fail: the
// snapshot ends there (the function is still recorded), and the field read
// from it takes its fallback.
struct FailCase {
    // The register whose doubleword fails, which also names the test.
    const char* reg;
    unsigned snapshot;   // doublewords kept
    // The values expected in the record; a field whose own register failed is 0.
    unsigned master, class_code, irq;
    uint32_t base0, rom;
};

const uint32_t kBar0 = 0xFEB00000, kRom = 0xFEA00000;

// The doublewords kept are the register divided by four: 0x40 / 4 = 16 and 0x3C / 4 = 15. The
// first row fails a register that no field is taken from, so the snapshot alone is affected.
const FailCase kFails[] = {
    { "0x40", 16, 1, 0x020000, 11, kBar0, kRom },
    { "0x04", 1, 0, 0x020000, 11, kBar0, kRom },
    { "0x08", 2, 1, 0, 11, kBar0, kRom },
    { "0x10", 4, 1, 0x020000, 11, 0, kRom },
    { "0x30", 12, 1, 0x020000, 11, kBar0, 0 },
    { "0x3C", 15, 1, 0x020000, 0, kBar0, kRom },
};

class FailedRead : public testing::TestWithParam<FailCase> {};

TEST_P(FailedRead, SnapshotStopsAndFieldFallsBack)
{
    const FailCase& c = GetParam();
    // Registers 0x44 and 0xFC hold data so that a snapshot that skipped the failing doubleword and
    // went on would differ from the zeros expected there.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000", "command": "0x0006",
        "bars": [ { "kind": "mem32", "size": 131072, "value": "0xFEB00000" } ],
        "rom": { "size": 65536, "value": "0xFEA00000" }, "irq_pin": 1, "irq_line": 11,
        "regs": { "0x44": "0x12345678", "0xFC": "0x9ABCDEF0" }, "read_fail": [ ")" + c.reg + R"(" ] })"));
    EXPECT_EQ(out, "");
    pci_dev* d = at(0, 0x08);
    ASSERT_NE(d, nullptr);
    for (unsigned i = 0; i < 64; i++) {
        // From the failing doubleword onwards both copies must be zero, whatever the device holds.
        uint32_t expect = i < c.snapshot ? *vexsim::config_dword("01.0", 4 * i) : 0;
        EXPECT_EQ(d->cfgbuf[i], expect) << i;
        EXPECT_EQ(memcmp((const char*)d->cfg + 4 * i, &expect, 4), 0) << i;
    }
    // The fields are read separately from the snapshot, so those behind the failing register are
    // still filled: with 0x04 failing, irq is 11 and the ROM base is there.
    EXPECT_EQ(d->master, c.master);
    EXPECT_EQ(d->class_code, c.class_code);
    EXPECT_EQ(d->irq, c.irq);
    EXPECT_EQ(d->base_address[0], c.base0);
    EXPECT_EQ(d->rom_address, c.rom);
    // The snapshot reads no further than the failing doubleword.
    auto dwords = calls_at(pci_calls(), "read-dword", 0, 0x08);
    // Entry 0 is the identity read, which puts snapshot doubleword k at entry k + 1. With 0x40
    // failing that is entry 17, register 4 * 16.
    EXPECT_EQ(dwords[c.snapshot + 1].num("reg"), 4ul * c.snapshot);
    // A non-zero ah in the trace marks the read as failed.
    EXPECT_NE(dwords[c.snapshot + 1].num("ah"), 0ul);
    ASSERT_GT(dwords.size(), c.snapshot + 2);
    EXPECT_EQ(dwords[c.snapshot + 2].num("reg"), 0x08ul);   // the class read comes next
}

INSTANTIATE_TEST_SUITE_P(Registers, FailedRead, testing::ValuesIn(kFails),
                         [](const auto& i) { return case_name(std::string("reg_") + i.param.reg); });

TEST(ScanFailedRead, BridgeClassFailureRejectsIt)
{
    // An unreadable class counts as 0. A normal function is still recorded with that, but header
    // type 1 needs the bridge class, so this one is rejected and its class prints as 000000.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "read_fail": [ "0x08" ] })"));
    EXPECT_EQ(out, "PCI: 00:08 [8086/244e/000000] has unknown header type 01, ignoring.\n");
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00" }));
}

TEST(ScanFailedRead, BridgeBusNumbersFailureCountsAsUnconfigured)
{
    // The firmware numbered this bridge 5, but the scan cannot read that. The bridge is given the
    // next number, 1, where nothing answers, so the function on bus 5 stays undiscovered.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 5,
        "subordinate": 5, "read_fail": [ "0x18" ],
        "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" } ] })"));
    EXPECT_EQ(out, "");
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08" }));
    ASSERT_NE(pci_root.children, nullptr);
    EXPECT_EQ(pci_root.children->number, 1);
    EXPECT_EQ(bus_scans(pci_calls()), (std::map<unsigned, int>{ { 0, 1 }, { 1, 1 } }));
}

// ---------------------------------------------------------------- peer buses

TEST(ScanPeer, PeerBusIsScannedOnceAndSkippedBehindItsBridge)
{
    vexsim::use_station_json(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 1,
        "subordinate": 1, "bus": [ { "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" } ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x244F" })"));

    // Called before any scan of bus 0, so that the later scan meets a bus that is already
    // recorded.
    pci_bus* peer = pci_scan_peer_bridge(1);
    ASSERT_NE(peer, nullptr);
    // Peer buses are chained behind the root through next, not through its children list.
    EXPECT_EQ(pci_root.next, peer);
    EXPECT_EQ(peer->number, 1);
    EXPECT_EQ(peer->secondary, 1);
    EXPECT_EQ(peer->subordinate, 1);
    // No bridge leads to a peer bus as far as its record goes, hence neither a parent nor a self.
    EXPECT_EQ(peer->parent, nullptr);
    EXPECT_EQ(peer->self, nullptr);
    EXPECT_EQ(listed(), (std::vector<std::string>{ "01:00" }));
    // Asked again, the record that is there comes back, with no BIOS call.
    vexsim::clear_trace();
    EXPECT_EQ(pci_scan_peer_bridge(1), peer);
    EXPECT_TRUE(pci_calls().empty());

    // Bus 0: the bridge to the peer bus is skipped; the peer's subordinate
    // raises the maximum, so the unnumbered bridge gets bus 2.
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(pci_scan_bus(&pci_root), 2u); }), "");
    // New functions are appended, so the peer's function stays in front of those of bus 0.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "01:00", "00:00", "00:08", "00:10" }));
    ASSERT_NE(pci_root.children, nullptr);
    // The skipped bridge adds no child, but the maximum becomes the peer's subordinate 1, and the
    // next number is 2.
    EXPECT_EQ(pci_root.children->number, 2);
    EXPECT_EQ(pci_root.children->self, at(0, 0x10));
    EXPECT_EQ(pci_root.children->next, nullptr);
    // The trace was cleared after the peer scan, so bus 1 would appear here only if it had been
    // scanned a second time.
    EXPECT_EQ(bus_scans(pci_calls()), (std::map<unsigned, int>{ { 0, 1 }, { 2, 1 } }));
}

TEST(ScanPeer, PeerOfAScannedBusIsNotScannedAgain)
{
    // pci_init scans bus 0 through pci_root, which is not itself a peer record.
    scan(station(kHost));
    vexsim::clear_trace();
    pci_bus* b = pci_scan_peer_bridge(0);
    ASSERT_NE(b, nullptr);
    // The caller gets a new record with number 0 rather than the root. It stays empty, since
    // scanning bus 0 again would list its functions twice.
    EXPECT_NE(b, &pci_root);
    EXPECT_EQ(pci_root.next, b);
    EXPECT_EQ(b->number, 0);
    EXPECT_EQ(b->devices, nullptr);
    EXPECT_TRUE(pci_calls().empty());
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00" }));
}

// ---------------------------------------------------------------- set master

struct MasterCase {
    const char* what;
    // JSON fields for the function at device 1: its command and latency registers, and the
    // doublewords that fail.
    const char* fields;
    const char* out;
    std::vector<std::string> writes;   // "op reg value"
};

// Bit 2 is added to the command: 0x0003 becomes 0x0007. A latency below 16 is raised to 64 (0x40),
// and 16 itself is left alone. The two steps are independent, so a failed read in one does not
// keep the other from its write.
const MasterCase kMaster[] = {
    { "both raised", R"("command": "0x0003", "latency": 15)",
      "PCI: Enabling bus mastering for device 00:08\nPCI: Increasing latency timer of device 00:08 to 64\n",
      { "write-word 04 0007", "write-byte 0D 40" } },
    { "nothing to do", R"("command": "0x0006", "latency": 16)", "", {} },
    { "master only", R"("command": "0x0002", "latency": 32)", "PCI: Enabling bus mastering for device 00:08\n",
      { "write-word 04 0006" } },
    { "latency only", R"("command": "0x0004", "latency": 0)",
      "PCI: Increasing latency timer of device 00:08 to 64\n", { "write-byte 0D 40" } },
    { "failed command read skips its step", R"("command": "0x0002", "latency": 8, "read_fail": [ "0x04" ])",
      "PCI: Increasing latency timer of device 00:08 to 64\n", { "write-byte 0D 40" } },
    { "failed latency read skips its step", R"("command": "0x0002", "latency": 8, "read_fail": [ "0x0C" ])",
      "PCI: Enabling bus mastering for device 00:08\n", { "write-word 04 0006" } },
};

class SetMaster : public testing::TestWithParam<MasterCase> {};

TEST_P(SetMaster, WritesWhatIsLow)
{
    const MasterCase& c = GetParam();
    vexsim::use_station_json(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000", )" + c.fields + " }"));
    // No scan is needed: a local record with its bus and devfn is enough, and the trace then holds
    // the calls of pci_set_master alone.
    pci_bus bus{};
    pci_dev dev{};
    dev.bus = &bus;
    dev.devfn = 0x08;
    pci_dev* d = &dev;
    EXPECT_EQ(stdout_of([&] { pci_set_master(d); }), c.out);

    std::vector<std::string> writes;
    auto calls = pci_calls();
    ASSERT_FALSE(calls.empty());
    // The command register is read first, also in the case where that read fails.
    EXPECT_TRUE(calls[0].at("read-word", 0, 0x08, 0x04)) << calls[0].text;
    for (const TraceEvent& w : calls)
        if (w.op.rfind("write-", 0) == 0) {
            char buf[40];
            // The star takes the width from the argument: four digits for a word, two for a byte,
            // as the table spells them.
            snprintf(buf, sizeof buf, "%s %02llX %0*llX", w.op.c_str(), w.num("reg"), w.op == "write-word" ? 4 : 2,
                     w.num("value"));
            writes.push_back(buf);
        }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(d->master, 0u);   // the record is not updated
}

INSTANTIATE_TEST_SUITE_P(Cases, SetMaster, testing::ValuesIn(kMaster),
                         [](const auto& i) { return case_name(i.param.what); });

// ---------------------------------------------------------------- pci_init

TEST(ScanInit, SecondCallReturnsAtOnce)
{
    scan(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0x8086", "device": "0x1111", "class": "0x020000" })"));
    auto first = listed();
    // Drops the entries of the first scan, so what is checked below belongs to the second call.
    vexsim::clear_trace();
    EXPECT_EQ(stdout_of(pci_init), "");
    // Looks at the whole trace and not just the PCI calls: the second pci_init must not reach the
    // simulator at all.
    EXPECT_TRUE(vexsim::trace_lines().empty());
    // A repeated scan would append the same functions again.
    EXPECT_EQ(listed(), first);
    EXPECT_EQ(pci_initialized, 1);
}

TEST(ScanInit, WithoutBiosNothingIsScannedAndEachCallRetries)
{
    vexsim::use_station_json(R"({ "pci_bios": { "present": false }, "pci": { "bus": [ )" + std::string(kHost) +
                             " ] } }");
    // Both messages appear twice because a failed pci_init does not count as initialised, so the
    // second call asks again.
    EXPECT_EQ(stdout_of([] { pci_init(); pci_init(); }),
              "PCI bus not installed.\nPCI: No PCI bus detected\nPCI bus not installed.\nPCI: No PCI bus detected\n");
    EXPECT_EQ(pci_initialized, 0);
    EXPECT_EQ(pci_devices, nullptr);
    // The tail pointer still refers to the list head, so a later successful scan would append its
    // first record there.
    EXPECT_EQ(pci_last_dev_p, &pci_devices);
    // Static storage is zero-filled, padding included, which a memcmp over the whole record
    // depends on.
    static const pci_bus zero{};
    EXPECT_EQ(memcmp(&pci_root, &zero, sizeof zero), 0);
    auto calls = pci_calls();
    // One install check for each pci_init and nothing after it: without a BIOS no configuration
    // read is tried.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "install-check");
    EXPECT_EQ(calls[1].op, "install-check");
}

// ---------------------------------------------------------------- descent bound

// A configured bridge on bus 1 whose secondary bus is bus 1 itself or the
// root: it gets no child bus, and every bus is scanned once.
class OwnBus : public testing::TestWithParam<const char*> {};

// Parallel to the values in the instantiation below and picked by index, because those values are
// JSON text and cannot serve as test names.
const char* const kOwnBusNames[] = { "secondary_is_own_bus", "secondary_is_root",
                                     "secondary_is_root_subordinate_255" };

TEST_P(OwnBus, BridgeBackIntoTheTreeIsRefused)
{
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 1,
        "subordinate": 1, "bus": [
          { "dev": 0, "vendor": "0x10EC", "device": "0x8139", "class": "0x020000" },
          { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244F", )" +
                               GetParam() + R"( } ] } )"));
    EXPECT_EQ(out, "");
    // The refused bridge is still recorded, as 01:08; it merely gets no bus of its own.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "01:00", "01:08" }));
    EXPECT_EQ(bus_scans(pci_calls()), (std::map<unsigned, int>{ { 0, 1 }, { 1, 1 } }));
    ASSERT_NE(pci_root.children, nullptr);
    EXPECT_EQ(pci_root.children->children, nullptr);
    // The refused bridge leaves the maximum alone, even when its register names subordinate 255.
    EXPECT_EQ(pci_root.subordinate, 1);
}

// From the low byte up, register 0x18 holds primary, secondary and subordinate. 0x00010101 leads
// from bus 1 to bus 1, while 0x00000001 and 0x00FF0001 lead back to bus 0. None of them is zero,
// so the bridges count as configured.
INSTANTIATE_TEST_SUITE_P(Numbers, OwnBus,
                         testing::Values(R"("regs": { "0x18": "0x00010101" })",
                                         R"("regs": { "0x18": "0x00000001" })",
                                         R"("regs": { "0x18": "0x00FF0001" })"),
                         [](const auto& i) { return std::string(kOwnBusNames[i.index]); });

// An unnumbered bridge whose provisional number is a bus scanned already:
// bus 2 is scanned after bus 5, and its third unnumbered bridge would get 5.
TEST(ScanBound, ProvisionalNumberScannedAlreadyGetsNoBus)
{
    // Bus 2 starts its own count at 2, so its unnumbered bridges are offered 3, 4 and 5. Bus 5 was
    // scanned through device 1 before that.
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 5,
        "subordinate": 5, "bus": [ )" + nic + R"( ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x244F", "primary": 0, "secondary": 2,
        "subordinate": 2, "bus": [
          { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x2448" },
          { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x2448" },
          { "dev": 3, "type": "bridge", "vendor": "0x8086", "device": "0x2448" } ] })"));
    EXPECT_EQ(out, "");
    // The third bridge, 02:18, is listed like the other two, although it gets no bus.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "00:10", "05:00", "02:08", "02:10", "02:18" }));
    EXPECT_EQ(bus_scans(pci_calls()),
              (std::map<unsigned, int>{ { 0, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 } }));
    pci_bus* bus2 = pci_root.children;
    ASSERT_NE(bus2, nullptr);
    ASSERT_EQ(bus2->number, 2);
    ASSERT_NE(bus2->children, nullptr);
    // Newest first: bus 4, then bus 3, and the chain ends there because no record for a second bus
    // 5 was linked.
    EXPECT_EQ(bus2->children->number, 4);
    ASSERT_NE(bus2->children->next, nullptr);
    EXPECT_EQ(bus2->children->next->number, 3);
    EXPECT_EQ(bus2->children->next->next, nullptr);
    // The first bridge brings the maximum to 5 and the second adds one; the result of bus 2 does
    // not exceed that.
    EXPECT_EQ(pci_root.subordinate, 6);
}

// Bridges numbered 0 -> 253 -> 254 -> 255, an unnumbered bridge on bus 255
// and another on bus 0: their provisional numbers would pass 255.
TEST(ScanBound, ChainPastBus255Ends)
{
    // A braced list of pairs that start with a string becomes a JSON object, while json::array
    // forces an array even for a single element.
    json fn_nic = { { "dev", 0 }, { "vendor", "0x10EC" }, { "device", "0x8139" }, { "class", "0x020000" } };
    json unnumbered = { { "dev", 1 }, { "type", "bridge" }, { "vendor", "0x8086" }, { "device", "0x2448" },
                        { "bus", json::array({ fn_nic }) } };
    // The contents of bus 255, the innermost bus; the loop wraps them from the inside out.
    json inner = json::array({ fn_nic, unnumbered });
    // Each pass puts the bus built so far behind a bridge with secondary n, then makes that bridge
    // part of the next outer bus. After n = 253 the variable holds the contents of bus 0.
    for (int n = 255; n >= 253; n--) {
        json bridge = { { "dev", 2 },         { "type", "bridge" }, { "vendor", "0x8086" },
                        { "device", "0x244E" }, { "primary", n == 253 ? 0 : n - 1 },
                        { "secondary", n },   { "subordinate", 255 }, { "bus", inner } };
        inner = json::array({ fn_nic, bridge });
    }
    json bus0 = inner;
    // Replaces the network function that the loop put at device 0 of each bus, as bus 0 needs the
    // host bridge there.
    bus0[0] = json::parse(kHost);
    bus0.push_back(json{ { "dev", 3 }, { "type", "bridge" }, { "vendor", "0x8086" }, { "device", "0x2449" } });
    std::string out = scan(json{ { "pci", { { "bus", bus0 } } } }.dump());

    EXPECT_EQ(out, "");
    EXPECT_EQ(pci_initialized, 1);
    // Both unnumbered bridges, 00:18 and FF:08, are recorded, but nothing is scanned behind them.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:10", "00:18", "FD:00", "FD:10", "FE:00", "FE:10",
                                                  "FF:00", "FF:08" }));
    EXPECT_EQ(bus_scans(pci_calls()),
              (std::map<unsigned, int>{ { 0, 1 }, { 253, 1 }, { 254, 1 }, { 255, 1 } }));
    // The maximum stops at 255 and must not run on to 256, which is no bus number.
    EXPECT_EQ(pci_root.subordinate, 255);
    ASSERT_NE(pci_root.children, nullptr);
    EXPECT_EQ(pci_root.children->next, nullptr);   // the unnumbered bridge on bus 0 has none
    // Steps down through bus 253 and bus 254 to bus 255.
    pci_bus* b255 = pci_root.children->children->children;
    ASSERT_NE(b255, nullptr);
    EXPECT_EQ(b255->number, 255);
    EXPECT_EQ(b255->children, nullptr);
}

// Once the running maximum is 255, a bridge that the firmware numbered still
// gets its own secondary bus; an unnumbered bridge gets none, its
// provisional number would pass 255.
TEST(ScanBound, NumberedBridgeAfterBus255IsScanned)
{
    std::string out = scan(station(std::string(kHost) + R"(,
      { "dev": 1, "type": "bridge", "vendor": "0x8086", "device": "0x244E", "primary": 0, "secondary": 255,
        "subordinate": 255, "bus": [ )" + nic + R"( ] },
      { "dev": 2, "type": "bridge", "vendor": "0x8086", "device": "0x244F", "primary": 0, "secondary": 3,
        "subordinate": 3, "bus": [ )" + nic + R"( ] },
      { "dev": 3, "type": "bridge", "vendor": "0x8086", "device": "0x2448", "bus": [ )" + nic + " ] }"));

    EXPECT_EQ(out, "");
    // Bus 255 hangs off the lower devfn and is therefore listed before bus 3.
    EXPECT_EQ(listed(), (std::vector<std::string>{ "00:00", "00:08", "00:10", "00:18", "FF:00", "03:00" }));
    EXPECT_EQ(bus_scans(pci_calls()), (std::map<unsigned, int>{ { 0, 1 }, { 3, 1 }, { 255, 1 } }));
    pci_bus* bus3 = pci_root.children;
    ASSERT_NE(bus3, nullptr);
    EXPECT_EQ(bus3->number, 3);
    EXPECT_EQ(bus3->self, at(0, 0x10));
    ASSERT_NE(bus3->next, nullptr);
    EXPECT_EQ(bus3->next->number, 255);
    EXPECT_EQ(bus3->next->next, nullptr);   // the unnumbered bridge has none
    // Bus 3 returns a smaller number than 255, and neither later bridge pushes the maximum beyond
    // it.
    EXPECT_EQ(pci_root.subordinate, 255);
}

// ---------------------------------------------------------------- memory

// Allocation failures, injected in this process: the n-th zero-filled
// allocation of exactly one size fails; allocations and releases of the
// scan's records are remembered (tests/support/alloc_faults.h).
using vexo_test::Allocation;

// The host bridge and two bridges with a function each behind them.
const std::string kTwoBridges = vexo_test::fixture_station("scan_two_bridges");

struct OomCase {
    const char* what;
    // Selects the kind of record, since the injection goes by exact allocation size.
    size_t size;
    // Which allocation of that size fails, counted from 1.
    int nth;
    const char* out;
    std::vector<std::string> list;
};

// The second device record belongs to 00:08; without it the bridge is lost and so is 01:00 behind
// it. The fourth snapshot belongs to 01:00, the first function after the three on bus 0. The first
// bus record is the one for the bridge at 00:08, which stays listed while its bus is not scanned.
const OomCase kOom[] = {
    { "device record", sizeof(pci_dev), 2, "pci: out of memory.\n", { "00:00", "00:10", "02:00" } },
    { "snapshot", sizeof(PCICFG), 4, "pci: out of memory.\n", { "00:00", "00:08", "00:10", "02:00" } },
    { "bridge bus record", sizeof(pci_bus), 1, "pci: out of memory for bridge.\n",
      { "00:00", "00:08", "00:10", "02:00" } },
};

class OutOfMemory : public testing::TestWithParam<OomCase> {};

TEST_P(OutOfMemory, FunctionOrBridgeDroppedScanGoesOn)
{
    const OomCase& c = GetParam();
    // Were two of these sizes equal, the injected failure could hit the wrong kind of record.
    ASSERT_NE(sizeof(pci_dev), sizeof(PCICFG));
    ASSERT_NE(sizeof(pci_bus), sizeof(PCICFG));
    vexsim::use_station_json(kTwoBridges);
    // Armed right before the scan, and recording covers pci_init alone, so the counts do not
    // include allocations made while the station was loaded.
    vexo_test::fail_calloc(c.size, c.nth);
    vexo_test::record_allocations(true);
    std::string out = stdout_of(pci_init);
    vexo_test::record_allocations(false);
    // A failure still pending means the scan made fewer allocations of that size than the case
    // assumes, so the results would prove nothing.
    EXPECT_FALSE(vexo_test::calloc_failure_pending()) << "the allocation did not happen";
    // Disarmed in any case, so that a leftover failure cannot strike code that runs later.
    vexo_test::clear_calloc_failure();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(listed(), c.list);
    EXPECT_EQ(pci_initialized, 1);
    // Every record allocated and not linked was released.
    std::set<void*> kept;
    // A linked device accounts for two allocations: its record and the snapshot it points to.
    for (pci_dev* d = pci_devices; d; d = d->next) {
        kept.insert(d);
        kept.insert(d->cfg);
    }
    // The direct children of the root are enough, because both bridges of this station sit on bus
    // 0.
    for (pci_bus* b = pci_root.children; b; b = b->next)
        kept.insert(b);
    const std::vector<Allocation>& allocs = vexo_test::allocations();
    for (size_t i = 0; i < allocs.size(); i++) {
        size_t s = allocs[i].size;
        // Other sizes, such as buffers used while output is captured, are not the scan's records.
        if (s == sizeof(pci_dev) || s == sizeof(PCICFG) || s == sizeof(pci_bus)) {
            EXPECT_TRUE(kept.count(allocs[i].address) || allocs[i].freed)
                << "allocation " << i << " of " << s << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Allocations, OutOfMemory, testing::ValuesIn(kOom),
                         [](const auto& i) { return case_name(i.param.what); });

TEST(OutOfMemoryPeer, PeerBridgeWithoutMemoryIsNull)
{
    vexsim::use_station_json(kTwoBridges);
    // The first bus record asked for is the peer's own.
    vexo_test::fail_calloc(sizeof(pci_bus), 1);
    EXPECT_EQ(pci_scan_peer_bridge(1), nullptr);
    EXPECT_FALSE(vexo_test::calloc_failure_pending()) << "the allocation did not happen";
    vexo_test::clear_calloc_failure();
    // Nothing half-built may stay on the peer chain, and the check below shows that memory is
    // asked for before the BIOS is.
    EXPECT_EQ(pci_root.next, nullptr);
    EXPECT_TRUE(pci_calls().empty());
}

TEST(RejectedRecord, IsFreed)
{
    // A normal header with the PCI bridge class is refused, but only after the record and its
    // snapshot were allocated.
    vexsim::use_station_json(station(std::string(kHost) + R"(,
      { "dev": 1, "vendor": "0xABCD", "device": "0xEF01", "class": "0x060400" })"));
    vexo_test::record_allocations(true);
    // The captured text is dropped; the wording of the message is covered by the header rule
    // cases.
    stdout_of(pci_init);
    vexo_test::record_allocations(false);
    int rejected = 0;
    // The host bridge is the one function kept and so the head of the list; leaving out its record
    // and snapshot leaves those of the rejected function.
    for (const Allocation& a : vexo_test::allocations())
        if ((a.size == sizeof(pci_dev) || a.size == sizeof(PCICFG)) && a.address != pci_devices &&
            a.address != pci_devices->cfg) {
            EXPECT_TRUE(a.freed);
            rejected++;
        }
    // Exactly the device record and its snapshot; without this count the loop would also pass if
    // it had matched nothing.
    EXPECT_EQ(rejected, 2);
}

}  // namespace

// clang-format on
