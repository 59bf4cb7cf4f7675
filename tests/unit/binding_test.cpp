// Controller discovery and module binding against simulated stations: which
// controller and BAR smb_Init takes, the probe's reads and waits on the wire,
// MoxCtrl_Init's outcomes, the device-under-test record of MoxCtrl_InitEx,
// and the three selection operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "in_process.h"
#include "modules.h"
#include "moxctrl.h"
#include "pci.h"
#include "smbctrl.h"
#include "vexsim/sim.h"

using vexo_test::expect_prefixes;
using vexo_test::four_slots;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::operator+;
using vexo_test::pci_lines;
using vexo_test::stdout_of;
using vexo_test::times;
using vexo_test::trace_kinds;
using vexo_test::use_station;

namespace {

// The function of the "pci" bus of tests/fixtures/stations/bind_four_slots.json
// with this name.
json& function(json& st, const std::string& name) {
    // The lookup uses an empty default, so bus entries without a name are skipped instead of
    // raising an error. The result refers into st, so a caller's assignment edits the station
    // itself; use_station must then load it to take effect.
    for (json& f : st["pci"]["bus"])
        if (f.value("name", "") == name) return f;
    // A misspelled name stops the test here. Otherwise the station would stay unchanged and a row
    // could pass without its special condition.
    throw std::runtime_error("no function " + name);
}

// Takes one function off the bus, as if the device were not fitted. The loop runs by index because
// erase needs the position, and it returns at once because erasing shifts the later entries down.
void remove_function(json& st, const std::string& name) {
    json& bus = st["pci"]["bus"];
    for (size_t i = 0; i < bus.size(); i++)
        if (bus[i].value("name", "") == name) return bus.erase(i);
    throw std::runtime_error("no function " + name);
}

// Records the system keeps by design but that a later allocation makes
// unreachable stay reachable from here, so leak detection does not report them
// (a plain array: it outlives the static destructors that run before the check).
pcie_ext* kept[8];
// Stores ext in the first free slot and does nothing if it is already there, so it can be called
// after each library call. A null ext equals the first free slot and therefore uses none up. Slots
// are not released between tests, so the eight entries serve the whole test program.
void keep() {
    for (pcie_ext*& k : kept) {
        // This comparison has to come before the free-slot test: it handles both a record stored
        // earlier and a null ext.
        if (k == ext) return;
        if (k == nullptr) {
            k = ext;
            return;
        }
    }
    // Reached when all eight slots hold other records. A new test that allocates and keeps more
    // records needs a larger array.
    ADD_FAILURE() << "more records than kept[] holds";
}

Lines smb_lines() { return vexo_test::trace_kind(vexsim::trace_lines(), "smb"); }

// Builds the whole trace line of a successful read of configuration doubleword 0. That doubleword
// has the device ID in its upper half and the vendor ID in its lower half, so 0x905410B5 is device
// 0x9054 of vendor 0x10B5. devfn is the device number times 8 plus the function: device 3,
// function 0 gives 0x18, and device 9 gives 0x48.
std::string live_read(unsigned bus, unsigned devfn, const char* value) {
    char s[120];
    snprintf(s, sizeof s, "pci read-dword bus=0x%.2X devfn=0x%.2X reg=0x00 value=%s ah=0x00 cf=0 via=dpmi", bus, devfn,
             value);
    return s;
}

// ------------------------------------------------------------------ smb_Init

const char* const SMBUS_AT_F000 =
    R"({ "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500", "command": "0x0001",
         "smbus": true, "bars": [null, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" }] })";

// Differs from a plain SMBus controller in the last byte of the class code, 01 instead of 00. It
// has a usable I/O BAR, so a row that passes over it does so because of the class and not for lack
// of an address.
const char* const NOT_PLAIN_SMBUS =
    R"({ "dev": 1, "vendor": "0x1022", "device": "0x780B", "class": "0x0C0501", "command": "0x0001",
         "bars": [null, null, null, null, { "kind": "io", "size": 32, "value": "0xD000" }] })";

// One station and what smb_Init must leave behind. The preset 0x1234 separates two failures: it
// survives when no controller is found, while a controller whose BARs give no address leaves 0.
struct SmbInitCase {
    const char* name;
    std::string functions;  // the functions of bus 0
    bool bios;
    int result;
    uint32_t badr;  // SMBC_BADR afterwards (preset 0x1234)
    uint32_t vendor, device;
    const char* out;  // printed by each call
};

const std::string CANT_FIND = "Can't Find SMBus Controller\n";

// clang-format off
const SmbInitCase SMB_INIT_CASES[] = {
    {"FirstControllerInListOrder",
     std::string(NOT_PLAIN_SMBUS) + "," +
         R"({ "dev": 2, "vendor": "0x8086", "device": "0x2930", "class": "0x0C0500", "command": "0x0001",
              "bars": [null, null, null, null, { "kind": "io", "size": 32, "value": "0xE000" }] },)" +
         SMBUS_AT_F000,
     true, 0, 0xE000, 0x8086, 0x2930, ""},
    {"ProgrammingInterface01NeverTaken", NOT_PLAIN_SMBUS, true, 1, 0x1234, 0, 0, "Can't Find SMBus Controller\n"},
    {"Bar4AfterFourZeroBars", SMBUS_AT_F000, true, 0, 0xF000, 0x8086, 0x24D3, ""},
    {"MemoryBarBeforeIoBar",
     R"({ "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500", "smbus": true,
          "bars": [{ "kind": "mem32", "size": 1024, "value": "0xFEB00400" }, null, null, null,
                   { "kind": "io", "size": 32, "value": "0xF000" }] })",
     true, 0, 0xFEB00400, 0x8086, 0x24D3, ""},
    {"OnlyBit0IsCleared",
     R"({ "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500", "smbus": true,
          "bars": [{ "kind": "mem1m", "size": 1024, "value": "0xD0000" }] })",
     true, 0, 0xD0002, 0x8086, 0x24D3, ""},
    {"Bar0ReadsOnlyTheIoBit",
     R"({ "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500", "smbus": true,
          "bars": [{ "kind": "io", "size": 16 }, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" }] })",
     true, 1, 0, 0x8086, 0x24D3, "SMBUSCOM_ERROR\n"},
    {"AllBarsZero", R"({ "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x24D3", "class": "0x0C0500" })", true,
     1, 0, 0x8086, 0x24D3, "SMBUSCOM_ERROR\n"},
    {"NoController", R"({ "dev": 3, "vendor": "0x10B5", "device": "0x9054", "class": "0x068000" })", true, 1,
     0x1234, 0, 0, "Can't Find SMBus Controller\n"},
    {"NoPciBios", SMBUS_AT_F000, false, 1, 0x1234, 0, 0,
     "PCI bus not installed.\nPCI: No PCI bus detected\nCan't Find SMBus Controller\n"},
};
// clang-format on

void PrintTo(const SmbInitCase& c, std::ostream* os) { *os << c.name; }

class SmbInit : public ::testing::TestWithParam<SmbInitCase> {};

// Runs each station twice in the same run. The expected values are the same for both calls, so
// state left by the first call must not change the outcome of the second.
TEST_P(SmbInit, TakesTheFirstControllerAndItsFirstNonZeroBar) {
    const SmbInitCase& c = GetParam();
    // The station text is put together from the row's functions. The pci_bios section is added
    // just for the row without a BIOS; the others rely on the simulator's default.
    std::string st = R"({ "pci": { "bus": [ )" + c.functions + " ] }" +
                     (c.bios ? "" : R"(, "pci_bios": { "present": false })") + " }";
    vexsim::use_station_json(st);
    // The three globals start with values that smb_Init is not expected to produce, so an
    // assignment it leaves out shows up. pcidevcount and pSMBDev must come back as 0 even when the
    // call fails.
    SMBC_BADR = 0x1234;
    pcidevcount = 7;
    pSMBDev = 1;
    // A second call repeats the look-up on the same list (and, without a PCI
    // BIOS, the failed scan with its lines).
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(testing::Message() << "call " << call);
        // The result is checked inside the captured call, so one call yields both the return value
        // and the exact text printed.
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(smb_Init(), c.result); }), c.out);
        EXPECT_EQ(SMBC_BADR, c.badr);
        EXPECT_EQ(vendorid, c.vendor);
        EXPECT_EQ(deviceid, c.device);
        EXPECT_EQ(pcidevcount, 0);
        EXPECT_EQ(pSMBDev, 0);
    }
    // No configuration register is written.
    for (const std::string& l : pci_lines()) EXPECT_EQ(l.find("pci write"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Controllers, SmbInit, ::testing::ValuesIn(SMB_INIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call has to produce PCI traffic, or the empty trace after the second would prove
// nothing. SMBC_BADR is zeroed in between, so the 0xF000 found afterwards was stored by the second
// call from the list already held.
TEST(SmbInitScan, BusIsScannedOncePerRun) {
    use_station(four_slots());
    ASSERT_EQ(smb_Init(), 0);
    EXPECT_FALSE(pci_lines().empty());
    vexsim::clear_trace();
    SMBC_BADR = 0;
    EXPECT_EQ(smb_Init(), 0);
    EXPECT_EQ(SMBC_BADR, 0xF000u);
    EXPECT_TRUE(pci_lines().empty());
}

// HST_CNT and delaytime start at values other than the expected 2 and 5, so both must be written
// by the call. An empty trace together with pci_initialized at 0 shows that neither the PCI bus
// nor the SMBus was used.
TEST(SmbInitEx, StoresTheParametersAgainWithoutLookingForTheController) {
    use_station(four_slots());
    HST_CNT = 9;
    delaytime = 1;
    EXPECT_EQ(smb_InitEx(), 0);
    EXPECT_EQ(HST_CNT, 2u);
    EXPECT_EQ(delaytime, 5u);
    EXPECT_EQ(pci_initialized, 0);
    EXPECT_TRUE(vexsim::trace_lines().empty());
}

// ------------------------------------------------------------------ the probe

// One probe read: the byte-data transaction's 10 ms, the read, then 50 ms.
Lines probe_reads(int n) {
    // The address on the wire is 0x99 because the low bit marks a read; the module's own address,
    // as kept in smbaddr, is 0x98. A probe that gets no answer makes eleven such reads before it
    // gives up.
    return times(n, {"wait us=10000", "smb read-byte-data addr=0x99 cmd=0x00", "wait us=50000"});
}
// After an answer: the status read and the part-number read (25 ms each).
const Lines STATUS_AND_PART = {"wait us=10000", "smb read-byte-data addr=0x99 cmd=0x00", "wait us=25000",
                               "wait us=10000", "smb read-byte-data addr=0x99 cmd=0x01", "wait us=25000"};

// One behaviour of module 0 and the exact sequence of reads and waits it must cause. A status byte
// of 0 counts as no answer, just like a missing acknowledge, so both rows expect the same eleven
// reads.
struct ProbeCase {
    const char* name;
    const char* module0;  // knobs of module 0
    int result;
    Lines wire;
    int valid;
};

// clang-format off
const ProbeCase PROBE_CASES[] = {
    {"ElevenZeroStatusBytes", R"({ "status": 0 })", MOXCTRL_ERROR_MOXNOTEXIST, probe_reads(11), 0},
    {"NoAcknowledge", R"({ "present": false })", MOXCTRL_ERROR_MOXNOTEXIST, probe_reads(11), 0},
    {"AnswerAtTheEleventhRead", R"({ "nack": [ { "from": 1, "to": 10 } ] })", MOKCTRL_SUCCESS,
     probe_reads(11) + STATUS_AND_PART, 1},
    {"AnswerAtTheFirstRead", "{}", MOKCTRL_SUCCESS, probe_reads(1) + STATUS_AND_PART, 1},
};
// clang-format on

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// With ten refused reads the wire shows 11 x 3 probe lines followed by the 6 lines of the status
// and part-number reads, 39 in all. An answer at the first read gives 3 + 6 = 9.
TEST_P(Probe, ReadsAndWaits) {
    const ProbeCase& c = GetParam();
    json st = four_slots();
    // Merges the row's keys into module 0 and leaves its other settings alone, so the row with {}
    // runs on the unmodified module.
    st["modules"][0].update(json::parse(c.module0));
    use_station(st);
    // The controller is found beforehand and the trace cleared, so what remains on record comes
    // from MoxCtrl_Init.
    ASSERT_EQ(smb_Init(), 0);
    vexsim::clear_trace();
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(MoxCtrl_Init(0), c.result); }), "");
    Lines wire = trace_kinds(vexsim::trace_lines(), {"smb", "wait"});
    // The expected lines end before the fields that tell a read's outcome, so they are compared as
    // prefixes.
    expect_prefixes(wire, c.wire);
    EXPECT_EQ(valid, c.valid);
    // Both addresses are expected in the failing rows too: they are set even when the module never
    // answers, so they are no sign of a bound module. valid is the one that tells.
    EXPECT_EQ(moduleaddr, 0u);
    EXPECT_EQ(smbaddr, 0x98u);
}

INSTANTIATE_TEST_SUITE_P(Answers, Probe, ::testing::ValuesIn(PROBE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ MoxCtrl_Init

struct InitCase {
    const char* name;
    // Edits the station before it is loaded, so the module or controller already differs at the
    // first scan.
    std::function<void(json&)> station;
    uint32_t modaddr;
    std::function<void()> before;  // earlier calls of the run
    int result;
    int valid;
    // Expected card-present and slot-power readings. They are independent: a card in an unpowered
    // slot gives 1 and 0 and still counts as success, while an empty slot gives 0 and ends in
    // MOXCTRL_ERROR_DEVNOTEXIST with valid at 1.
    uint32_t cds, psts;
    int vexotype;
    const char* out;
};

// clang-format off
const InitCase INIT_CASES[] = {
    {"CardInThePoweredSlot", [](json&) {}, 0, [] {}, MOKCTRL_SUCCESS, 1, 1, 1, 2, ""},
    {"EmptySlot", [](json&) {}, 2, [] {}, MOXCTRL_ERROR_DEVNOTEXIST, 1, 0, 0, 1, ""},
    {"CardInAnUnpoweredSlot", [](json&) {}, 3, [] {}, MOKCTRL_SUCCESS, 1, 1, 0, 0, ""},
    {"NoAnswer", [](json& st) { st["modules"][1]["present"] = false; }, 1, [] {}, MOXCTRL_ERROR_MOXNOTEXIST, 0, 0,
     0, 0, ""},
    {"NoController", [](json& st) { remove_function(st, "smbus"); }, 0, [] {}, MOXCTRL_ERROR, 0, 0, 0, 0,
     "Can't Find SMBus Controller\n"},
    // Status and part number unreadable after the answer: the values of the
    // earlier module decide.
    {"StatusUnreadableAfterTheAnswer", [](json& st) { st["modules"][2]["nack"] = json::parse(R"([{ "from": 2 }])"); },
     2, [] { ASSERT_EQ(MoxCtrl_Init(1), 0); }, MOKCTRL_SUCCESS, 1, 1, 1, 3, ""},
    // Address 4 probes module 0; its status and part-number reads refuse it.
    {"Address4InAFreshRun", [](json&) {}, 4, [] {}, MOXCTRL_ERROR_DEVNOTEXIST, 1, 0, 0, 0, ""},
    {"Address4AfterABoundModule", [](json&) {}, 4, [] { ASSERT_EQ(MoxCtrl_Init(1), 0); }, MOKCTRL_SUCCESS, 1, 1, 1, 3,
     ""},
};
// clang-format on

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class Init : public ::testing::TestWithParam<InitCase> {};

// The order matters: the station is edited, then loaded, then the earlier calls run, and just the
// last call is checked. Rows with earlier calls depend on the globals those calls leave behind.
TEST_P(Init, ResultAndModuleGlobals) {
    const InitCase& c = GetParam();
    json st = four_slots();
    c.station(st);
    use_station(st);
    c.before();
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(MoxCtrl_Init(c.modaddr), c.result); }), c.out);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(cds, c.cds);
    EXPECT_EQ(psts, c.psts);
    EXPECT_EQ(vexotype, c.vexotype);
    // The address is stored as given, even 4, which has no module of its own, and even when the
    // call fails.
    EXPECT_EQ(moduleaddr, c.modaddr);
    // MoxCtrl_Init binds a module but selects no device, so there is no record and devvalid stays
    // 0.
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(devvalid, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, Init, ::testing::ValuesIn(INIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A single SMBus line is the proof here. The probe is answered at once, and the status and
// part-number reads that normally follow it never reach the wire.
TEST(InitAddress4, ProbesModule0Only) {
    use_station(four_slots());
    ASSERT_EQ(smb_Init(), 0);
    vexsim::clear_trace();
    EXPECT_EQ(MoxCtrl_Init(4), MOXCTRL_ERROR_DEVNOTEXIST);
    Lines smb = smb_lines();
    ASSERT_EQ(smb.size(), 1u);
    // The 38 characters include the space after cmd=0x00, so the command field is compared as a
    // whole.
    EXPECT_EQ(smb[0].substr(0, 38), "smb read-byte-data addr=0x99 cmd=0x00 ");
    EXPECT_EQ(smbaddr, 0x98u);
}

// Fixes the printed text to the character, in list order. Device numbers are hexadecimal, so the
// SMBus controller at device 31 appears as 1F. The card at device 5 is missing because its slot
// has no power during the scan.
TEST(Initest, PrintsTheDeviceListOfTheFirstScan) {
    use_station(four_slots());
    std::string out = stdout_of([] { EXPECT_EQ(MoxCtrl_Initest(), 0); });
    EXPECT_EQ(out,
              "  1 BUS[00] Dev[03] Fun[00] VID[10B5] DID[9054] HD[80] BADR0[00000000]\n"
              "  2 BUS[00] Dev[03] Fun[01] VID[10B5] DID[9055] HD[80] BADR0[00000000]\n"
              "  3 BUS[00] Dev[03] Fun[03] VID[10B5] DID[9056] HD[80] BADR0[00000000]\n"
              "  4 BUS[00] Dev[04] Fun[00] VID[8086] DID[10D3] HD[00] BADR0[FEB00000]\n"
              "  5 BUS[00] Dev[1F] Fun[03] VID[8086] DID[24D3] HD[00] BADR0[00000000]\n");
    EXPECT_EQ(pci_initialized, 1);
}

// ------------------------------------------------------------ MoxCtrl_InitEx

struct Call {
    // Arguments of one MoxCtrl_InitEx call. bus and dev are passed on unreduced, so rows can use
    // values beyond the PCI range, such as bus 256 or device 35.
    uint32_t modaddr, bus, dev;
};

// What ext must be after the call: null, the same pointer as before, a new record with all fields
// at zero, or a new record with an identity. Only the last sets devvalid to 1.
enum Record { NO_RECORD, EARLIER_RECORD, EMPTY_RECORD, FILLED_RECORD };

struct InitExCase {
    const char* name;
    std::function<void(json&)> station;
    std::vector<Call> before;  // earlier calls of the run
    Call call;
    int result;
    Record record;
    // Compared for the two kinds of new record; in the other rows these zeros are placeholders
    // that the test does not read.
    uint32_t vid, did, bus, dev, func_count;
    int vexotype;
    // For example 0x0B is binary 1011, which means functions 0, 1 and 3, and goes with a
    // func_count of 3.
    unsigned funcs;    // bit j: entry j of dev_func is set
    Lines live_reads;  // the PCI BIOS calls of the call itself
    // False in the row for address 4, which is refused before the module is probed. The other rows
    // reach the SMBus, even those that fail.
    bool smbus_traffic;
};

void no_change(json&) {}

// clang-format off
const InitExCase INIT_EX_CASES[] = {
    {"Address4", no_change, {}, {4, 0, 3}, MOXCTRL_ERROR_MOXNOTEXIST, NO_RECORD, 0, 0, 0, 0, 0, 0, 0, {}, false},
    {"SlotPowerOff", no_change, {}, {3, 0, 5}, MOKCTRL_SUCCESS, NO_RECORD, 0, 0, 0, 0, 0, 0, 0, {}, true},
    {"SlotPowerOffKeepsTheEarlierRecord", no_change, {{0, 0, 3}}, {3, 0, 5}, MOKCTRL_SUCCESS, EARLIER_RECORD, 0, 0,
     0, 0, 0, 0, 0, {}, true},
    {"EmptySlot", no_change, {}, {2, 0, 3}, MOXCTRL_ERROR_DEVNOTEXIST, NO_RECORD, 0, 0, 0, 0, 0, 0, 0, {}, true},
    {"NoAnswer", [](json& st) { st["modules"][1]["present"] = false; }, {}, {1, 0, 4}, MOXCTRL_ERROR_MOXNOTEXIST,
     NO_RECORD, 0, 0, 0, 0, 0, 0, 0, {}, true},
    {"NothingAtTheLocation", no_change, {}, {0, 0, 9}, MOKCTRL_SUCCESS, EMPTY_RECORD, 0, 0, 0, 0, 0, 0, 0,
     {live_read(0, 0x48, "0xFFFFFFFF")}, true},
    {"LocationReadFails", [](json& st) { function(st, "card0.0")["read_fail"] = json::parse(R"({ "0x00": "0x87" })"); },
     {}, {0, 0, 3}, MOKCTRL_SUCCESS, EMPTY_RECORD, 0, 0, 0, 0, 0, 0, 0,
     {"pci read-dword bus=0x00 devfn=0x18 reg=0x00 ah=0x87 cf=1 via=dpmi"}, true},
    {"FunctionsZeroOneAndThree", no_change, {}, {0, 0, 3}, MOKCTRL_SUCCESS, FILLED_RECORD, 0x10B5, 0x9054, 0, 3, 3, 2,
     0x0B, {live_read(0, 0x18, "0x905410B5")}, true},
    {"OneFunction", no_change, {}, {1, 0, 4}, MOKCTRL_SUCCESS, FILLED_RECORD, 0x8086, 0x10D3, 0, 4, 1, 3, 0x01,
     {live_read(0, 0x20, "0x10D38086")}, true},
    {"Device35IsDevice3", no_change, {}, {0, 0, 35}, MOKCTRL_SUCCESS, FILLED_RECORD, 0x10B5, 0x9054, 0, 35, 3, 2, 0x0B,
     {live_read(0, 0x18, "0x905410B5")}, true},
    {"Bus256ReadsBus0FindsNoFunction", no_change, {}, {0, 256, 3}, MOKCTRL_SUCCESS, FILLED_RECORD, 0x10B5, 0x9054,
     256, 3, 0, 2, 0x00, {live_read(0, 0x18, "0x905410B5")}, true},
    {"PartNumberType5KeepsTheEarlierType", [](json& st) { st["modules"][0]["part_number"] = 5; }, {{1, 0, 4}},
     {0, 0, 3}, MOKCTRL_SUCCESS, FILLED_RECORD, 0x10B5, 0x9054, 0, 3, 3, 3, 0x0B, {live_read(0, 0x18, "0x905410B5")},
     true},
    {"PartNumberType5InAFreshRun", [](json& st) { st["modules"][0]["part_number"] = 5; }, {}, {0, 0, 3},
     MOKCTRL_SUCCESS, FILLED_RECORD, 0x10B5, 0x9054, 0, 3, 3, 0, 0x0B, {live_read(0, 0x18, "0x905410B5")}, true},
};
// clang-format on

void PrintTo(const InitExCase& c, std::ostream* os) { *os << c.name; }

class InitEx : public ::testing::TestWithParam<InitExCase> {};

// Earlier calls, scan and trace clearing come first, so that live_reads can be compared with the
// complete PCI trace of the one call under test.
TEST_P(InitEx, RecordOfTheDeviceUnderTest) {
    const InitExCase& c = GetParam();
    json st = four_slots();
    c.station(st);
    use_station(st);
    for (const Call& b : c.before) {
        ASSERT_EQ(MoxCtrl_InitEx(b.modaddr, b.bus, b.dev), 0);
        keep();
    }
    // Null in rows without earlier calls. Comparing pointers tells a kept record from a new one
    // with the same contents.
    pcie_ext* earlier = ext;
    int devvalid_before = devvalid;
    // Address 4 is rejected before any scan. Scanning here in that row would set pci_initialized
    // and spoil the check below that the call leaves it at 0.
    bool scanned = pci_initialized != 0 || c.call.modaddr <= 3;
    if (scanned) smb_Init();  // the scan's reads are not the call's
    vexsim::clear_trace();

    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(MoxCtrl_InitEx(c.call.modaddr, c.call.bus, c.call.dev), c.result); }), "");
    keep();

    EXPECT_EQ(pci_lines(), c.live_reads);
    EXPECT_EQ(!smb_lines().empty(), c.smbus_traffic);
    if (!scanned) {
        EXPECT_EQ(pci_initialized, 0);
    }
    switch (c.record) {
    case NO_RECORD: EXPECT_EQ(ext, nullptr); break;
    case EARLIER_RECORD: EXPECT_EQ(ext, earlier); break;
    case EMPTY_RECORD:
    case FILLED_RECORD: {
        // Has to be an ASSERT, since the lines below dereference ext.
        ASSERT_NE(ext, nullptr);
        EXPECT_NE(ext, earlier);
        EXPECT_EQ(ext->vid, c.vid);
        EXPECT_EQ(ext->did, c.did);
        EXPECT_EQ(ext->bus, c.bus);
        // The device number is recorded as the caller gave it: 35 stays 35 although the read went
        // to device 3.
        EXPECT_EQ(ext->dev, c.dev);
        EXPECT_EQ(ext->func_count, c.func_count);
        EXPECT_EQ(ext->vexotype, c.vexotype);
        // These four fields keep their zeros in a record made by MoxCtrl_InitEx, even for a card
        // with three functions. The state of the bound module is in the globals, not here.
        EXPECT_EQ(ext->is_multi, 0u);
        EXPECT_EQ(ext->moduleaddr, 0u);
        EXPECT_EQ(ext->smbaddr, 0u);
        EXPECT_EQ(ext->devvalid, 0);
        for (unsigned j = 0; j < 8; j++) {
            // The shift binds tighter than the mask, so this tests bit j. With 0x0B, j = 3 gives 1
            // and j = 2 gives 0.
            if (c.funcs >> j & 1) {
                ASSERT_NE(ext->dev_func[j], nullptr) << j;
                // The expected pointer is looked up in the scanned list with the device number cut
                // to five bits: 35 & 0x1F is 3, so function 1 is devfn 0x19. The bus is not cut,
                // which is why bus 256 reads bus 0 live but has no functions in the list.
                EXPECT_EQ(ext->dev_func[j], pci_find_slot(c.bus, (c.dev & 0x1F) << 3 | j)) << j;
            } else {
                EXPECT_EQ(ext->dev_func[j], nullptr) << j;
            }
        }
        // An empty record must not touch devvalid, although the call reports success. Callers
        // therefore cannot take the return value as a sign that a card was found.
        EXPECT_EQ(devvalid, c.record == FILLED_RECORD ? 1 : devvalid_before);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Locations, InitEx, ::testing::ValuesIn(INIT_EX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading the first record after the second call shows that it was neither freed nor reused: it
// still has device 0x9054 and type 2, while ext now describes 0x10D3 and type 3.
TEST(InitExTwice, TheSecondRecordReplacesTheFirstWhichStaysAllocated) {
    use_station(four_slots());
    ASSERT_EQ(MoxCtrl_InitEx(0, 0, 3), 0);
    keep();
    pcie_ext* first = ext;
    ASSERT_EQ(MoxCtrl_InitEx(1, 0, 4), 0);
    keep();
    ASSERT_NE(ext, nullptr);
    EXPECT_NE(ext, first);
    EXPECT_EQ(ext->did, 0x10D3u);
    EXPECT_EQ(ext->vexotype, 3);
    EXPECT_EQ(first->did, 0x9054u);
    EXPECT_EQ(first->vexotype, 2);
    EXPECT_EQ(first->func_count, 3u);
}

TEST(InitExList, FunctionsComeFromTheFirstScanIdentityFromTheLiveRead) {
    // Module 3's card is not powered at the scan; switched on later it
    // answers at its location, but the list never holds it.
    use_station(four_slots());
    // This call makes the scan while slot 3 is off. If Pon came first, the card would be in the
    // list and its functions would be found.
    ASSERT_EQ(MoxCtrl_Init(3), 0);
    ASSERT_EQ(Pon(3), 0);
    ASSERT_EQ(MoxCtrl_InitEx(3, 0, 5), 0);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->vid, 0x1415u);
    EXPECT_EQ(ext->did, 0x9501u);
    EXPECT_EQ(ext->func_count, 0u);
    EXPECT_EQ(ext->dev_func[0], nullptr);
    // devvalid follows the live identity, so it is 1 even though the record has no functions.
    EXPECT_EQ(devvalid, 1);
}

// -------------------------------------------------------- out of memory

// The n-th calloc of a record's size fails (tests/support/alloc_faults.h);
// the case checks that it came.
class OutOfMemory : public ::testing::Test {
protected:
    void TearDown() override {
        // Checked before the failure is cleared. Clearing it afterwards keeps an unused failure
        // from hitting an allocation in a later test.
        EXPECT_FALSE(vexo_test::calloc_failure_pending()) << "the failing allocation was not made";
        vexo_test::clear_calloc_failure();
    }
};

TEST_F(OutOfMemory, InitExStoresNullInExt) {
    // The first record is allocated normally and the second allocation fails, so the test can show
    // that the earlier pointer in ext is overwritten with null and not kept. From then on the
    // first record is reachable through kept[] alone.
    vexo_test::fail_calloc(sizeof(pcie_ext), 2);
    use_station(four_slots());
    ASSERT_EQ(MoxCtrl_InitEx(0, 0, 3), 0);
    ASSERT_NE(ext, nullptr);
    keep();
    vexsim::clear_trace();
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(MoxCtrl_InitEx(1, 0, 4), -1); }), "pciext: out of memory.\n");
    EXPECT_EQ(ext, nullptr);
    // The live read is on the wire although the call fails: the identity is read before the record
    // is allocated.
    EXPECT_EQ(pci_lines(), Lines{live_read(0, 0x20, "0x10D38086")});
}

// devno is already 3 when the allocation fails, so the location globals are written earlier in the
// call. devvalid is still 0, and that is the value to go by.
TEST_F(OutOfMemory, InitVdStoresNullInExt) {
    vexo_test::fail_calloc(sizeof(pcie_ext), 1);
    use_station(four_slots());
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(MoxCtrl_Init_vd(1, 0, 0x10B5, 0x9054), -1); }), "pciext: out of memory.\n");
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(devvalid, 0);
    EXPECT_EQ(devno, 3u);
}

// ------------------------------------------------ the selection operations

// The state of the run before the operation.
enum World {
    UNPROBED,    // scanned; the only probe got no answer
    PROBED,      // module 0 bound
    REPLACED,    // bound, then another card (device ID 0x9099) in its place
    READ_FAILS,  // bound, then the live read of the card's doubleword 0 fails
    UNPOWERED,   // bound, then the slot switched off: the location reads all ones
};

// Brings the run into one of the worlds in a fixed order: bind, change the hardware, clear the
// trace. If the hardware changed before the bind, the scan would already list the new state and
// there would be no mismatch left to detect.
void enter(World w) {
    json st = four_slots();
    // Module 1 is silent in all worlds, which gives UNPROBED a module whose probe fails. That call
    // still scans the bus, so the list is filled while valid stays 0.
    st["modules"][1]["present"] = false;
    use_station(st);
    if (w == UNPROBED) {
        ASSERT_EQ(MoxCtrl_Init(1), MOXCTRL_ERROR_MOXNOTEXIST);
    } else {
        ASSERT_EQ(MoxCtrl_Init(0), 0);
    }
    if (w == REPLACED || w == READ_FAILS) {
        if (w == REPLACED) function(st, "card0.0")["device"] = "0x9099";
        if (w == READ_FAILS) function(st, "card0.0")["read_fail"] = json::parse(R"({ "0x00": "0x86" })");
        use_station(st);  // the hardware changed; the run's device list did not
    }
    if (w == UNPOWERED) {
        // Switching the slot off through the library leaves the scanned list alone, so the card is
        // still found there, but its location then reads as all ones.
        ASSERT_EQ(Poff(0), 0);
    }
    vexsim::clear_trace();
}

// One operation in one world. The read count tells where a failure arose: 0 means refused or not
// found in the list, 1 means found there and then compared with the card itself.
struct SelectCase {
    const char* name;
    World world;
    std::function<int()> op;
    int result;
    int live_reads;  // configuration reads of the call
    int devvalid;
};

// Needs an answered probe and function 0 in the list. Device 31 has just function 3 and is
// reported as not found, the same as the vacant device 9.
int select_dev3() { return SelectDevice(0, 3); }
// The index counts from 1 among the listed functions with this vendor and device ID. There is one
// such function, so both 0 and 2 give MOXCTRL_ERROR.
int select_vd1() { return SelectDevice_vd(0x10B5, 0x9054, 1); }
// More lenient than the two selections: it works without an answered probe, and a failed or
// all-ones read still returns success with devvalid at 0. A different identity is the one live
// result it reports as MOXCTRL_ERROR_DEVNOTMATCH.
int init_vd1() { return MoxCtrl_Init_vd(1, 0, 0x10B5, 0x9054); }

// clang-format off
const SelectCase SELECT_CASES[] = {
    {"SelectDevice_BeforeAnAnswer", UNPROBED, select_dev3, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_NotFound", PROBED, [] { return SelectDevice(0, 9); }, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_OtherFunctionOnly", PROBED, [] { return SelectDevice(0, 31); }, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_Replaced", REPLACED, select_dev3, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_ReadFails", READ_FAILS, select_dev3, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_AllOnes", UNPOWERED, select_dev3, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_Match", PROBED, select_dev3, MOKCTRL_SUCCESS, 1, 1},
    {"SelectDevice_vd_BeforeAnAnswer", UNPROBED, select_vd1, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_vd_Index2OfOne", PROBED, [] { return SelectDevice_vd(0x10B5, 0x9054, 2); }, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_vd_Index0", PROBED, [] { return SelectDevice_vd(0x10B5, 0x9054, 0); }, MOXCTRL_ERROR, 0, 0},
    {"SelectDevice_vd_Replaced", REPLACED, select_vd1, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_vd_ReadFails", READ_FAILS, select_vd1, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_vd_AllOnes", UNPOWERED, select_vd1, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"SelectDevice_vd_Match", PROBED, select_vd1, MOKCTRL_SUCCESS, 1, 1},
    {"Init_vd_WithoutAnAnswer", UNPROBED, init_vd1, MOKCTRL_SUCCESS, 1, 1},
    {"Init_vd_NotFound", PROBED, [] { return MoxCtrl_Init_vd(1, 0, 0x10B5, 0x9999); }, MOXCTRL_ERROR, 0, 0},
    {"Init_vd_Replaced", REPLACED, init_vd1, MOXCTRL_ERROR_DEVNOTMATCH, 1, 0},
    {"Init_vd_ReadFails", READ_FAILS, init_vd1, MOKCTRL_SUCCESS, 1, 0},
    {"Init_vd_AllOnes", UNPOWERED, init_vd1, MOKCTRL_SUCCESS, 1, 0},
    {"Init_vd_Match", PROBED, init_vd1, MOKCTRL_SUCCESS, 1, 1},
};
// clang-format on

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class Selection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selection, ResultAndConfigurationReads) {
    const SelectCase& c = GetParam();
    enter(c.world);
    // A value that no row expects, so a call that did not set it cannot pass by chance.
    int result = -2;
    // The printed text is captured and dropped, because a matching MoxCtrl_Init_vd prints four
    // lines. Their wording is checked in a separate test.
    stdout_of([&] { result = c.op(); });
    keep();
    EXPECT_EQ(result, c.result);
    Lines pci = pci_lines();
    EXPECT_EQ((int)pci.size(), c.live_reads);
    // Device 3, function 0 is devfn 0x18. The value is left out of the comparison because it
    // differs between the worlds.
    const std::string at_device3 = "pci read-dword bus=0x00 devfn=0x18 reg=0x00 ";
    for (const std::string& l : pci) EXPECT_EQ(l.substr(0, at_device3.size()), at_device3);
    // None of the operations asks the module again; the selections rely on the valid flag left by
    // the earlier probe.
    EXPECT_TRUE(smb_lines().empty());
    EXPECT_EQ(devvalid, c.devvalid);
}

INSTANTIATE_TEST_SUITE_P(Operations, Selection, ::testing::ValuesIn(SELECT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The functions 0, 1 and 3 of device 3 in the scanned list.
void expect_functions_of_device3(struct pci_dev* const funcs[8]) {
    for (unsigned j = 0; j < 8; j++) {
        // Function 2 does not exist, so the array has a gap: entries stand at their function
        // number and are not packed together. The devfn values are 0x18, 0x19 and 0x1B.
        if (j == 0 || j == 1 || j == 3) {
            ASSERT_NE(funcs[j], nullptr) << j;
            EXPECT_EQ(funcs[j]->devfn, 0x18 | j);
        } else {
            EXPECT_EQ(funcs[j], nullptr) << j;
        }
    }
}

// Device 35 is read at devfn 0x18, that is device 3, while devno keeps 35. The results go to the
// globals; ext stays null because a selection allocates no record.
TEST(SelectDeviceMatch, RecordsTheLocationAsGivenAndTheScannedIdentity) {
    enter(PROBED);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(SelectDevice(0, 35), 0); }), "");
    EXPECT_EQ(pci_lines(), Lines{live_read(0, 0x18, "0x905410B5")});
    EXPECT_EQ(busno, 0u);
    EXPECT_EQ(devno, 35u);
    EXPECT_EQ(vid, 0x10B5u);
    EXPECT_EQ(did, 0x9054u);
    EXPECT_EQ(func_count, 3u);
    EXPECT_EQ(is_multi, 1u);
    expect_functions_of_device3(dev_func);
    EXPECT_EQ(ext, nullptr);
}

TEST(SelectDeviceVdMatch, RecordsTheDeviceLocationButNoIdentity) {
    json st = four_slots();
    // enter() is not used here because it silences module 1, which this test has to bind.
    use_station(st);
    ASSERT_EQ(MoxCtrl_Init(1), 0);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(SelectDevice_vd(0x8086, 0x10D3, 1), 0); }), "");
    EXPECT_EQ(busno, 0u);
    EXPECT_EQ(devno, 4u);
    EXPECT_EQ(func_count, 1u);
    EXPECT_EQ(is_multi, 0u);
    EXPECT_NE(dev_func[0], nullptr);
    // vid and did stay at 0 after a successful match, unlike after SelectDevice. Code that runs
    // after this call cannot read the identity from them.
    EXPECT_EQ(vid, 0u);
    EXPECT_EQ(did, 0u);
    EXPECT_EQ(ext, nullptr);
}

TEST(InitVdMatch, FillsANewRecordAndPrintsTheFourLines) {
    enter(PROBED);
    ASSERT_EQ(SelectDevice(0, 3), 0);  // fills the global dev_func, which Init_vd clears
    vexsim::clear_trace();
    // The location comes from the list entry that matches the IDs, here bus 0 and device 3, since
    // the caller passes none.
    std::string out = stdout_of([] { EXPECT_EQ(MoxCtrl_Init_vd(1, 2, 0x10B5, 0x9054), 0); });
    EXPECT_EQ(out,
              "Vendor ID_Init_vd      \t\t: 10B5h\n"
              "Device ID_Init_vd      \t\t: 9054h\n"
              "Vendor ID_Init_ext     \t\t: 10B5h\n"
              "Device ID_Init_ext\t\t\t: 9054h\n");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->vid, 0x10B5u);
    EXPECT_EQ(ext->did, 0x9054u);
    EXPECT_EQ(ext->bus, 0u);
    EXPECT_EQ(ext->dev, 3u);
    EXPECT_EQ(ext->func_count, 3u);
    // Set here because the card has three functions, whereas MoxCtrl_InitEx leaves it at 0 for the
    // same card. The vexotype below is 0, where MoxCtrl_InitEx stores 2.
    EXPECT_EQ(ext->is_multi, 1u);
    EXPECT_EQ(ext->vexotype, 0);
    EXPECT_EQ(ext->moduleaddr, 0u);
    EXPECT_EQ(ext->smbaddr, 0u);
    EXPECT_EQ(ext->devvalid, 0);
    expect_functions_of_device3(ext->dev_func);
    // The functions are stored in the record alone. The entries left by the SelectDevice call
    // above must be gone from the global array.
    for (struct pci_dev* f : dev_func) EXPECT_EQ(f, nullptr);
    EXPECT_EQ(busno, 0u);
    EXPECT_EQ(devno, 3u);
    EXPECT_TRUE(smb_lines().empty());
}

// The functions come from the scanned list and so survive the power-off. Identity and location
// depend on the live read and stay 0, which makes bus 0, device 0 in such a record no real
// location. Nothing is printed either.
TEST(InitVdNoAnswer, KeepsTheFunctionsButNoIdentity) {
    enter(UNPOWERED);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(init_vd1(), 0); }), "");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->vid, 0u);
    EXPECT_EQ(ext->did, 0u);
    EXPECT_EQ(ext->bus, 0u);
    EXPECT_EQ(ext->dev, 0u);
    EXPECT_EQ(ext->func_count, 3u);
    EXPECT_EQ(ext->is_multi, 1u);
    expect_functions_of_device3(ext->dev_func);
}

// No probe and no smb_Init come before this call, so it must fill the device list by itself. The
// module stays unbound: there is no SMBus traffic and valid is still 0.
TEST(InitVdBeforeAScan, ScansTheBusItself) {
    use_station(four_slots());
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(MoxCtrl_Init_vd(1, 0, 0x8086, 0x10D3), 0); }),
              "Vendor ID_Init_vd      \t\t: 8086h\n"
              "Device ID_Init_vd      \t\t: 10D3h\n"
              "Vendor ID_Init_ext     \t\t: 8086h\n"
              "Device ID_Init_ext\t\t\t: 10D3h\n");
    keep();
    EXPECT_EQ(pci_initialized, 1);
    EXPECT_TRUE(smb_lines().empty());
    EXPECT_EQ(valid, 0);
}

}  // namespace
