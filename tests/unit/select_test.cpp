// Device selection by list position: the count of the function-0 devices,
// the bounds of a selection, the getters, and smb_Init resetting the bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "in_process.h"
#include "moxctrl.h"
#include "pci.h"
#include "smbctrl.h"
#include "vexsim/sim.h"

using vexo_test::stdout_of;

namespace {

// Function-0 devices in list order: the host bridge (00:00), the
// three-function device (00:01, counted once), the bridge to bus 2 (00:1E)
// and the device behind it (02:1C). The SMBus controller is function 3 of
// device 0x1F and never counted.
const std::string STATION = vexo_test::fixture_station("select_four_devices");

// Rows are numbered from 1, the same numbers SelPCIDev takes. A number is a place in this list and
// not a device number: 4 is device 1C on bus 2.
const char* const LISTING =
    " 1 BUS[00] Dev[00] Fun[00] VID[8086] DID[29C0]\n"
    " 2 BUS[00] Dev[01] Fun[00] VID[8086] DID[10C9]\n"
    " 3 BUS[00] Dev[1E] Fun[00] VID[8086] DID[244E]\n"
    " 4 BUS[02] Dev[1C] Fun[00] VID[10EC] DID[8168]\n";

// Loads an unaltered station and scans it through smb_Init, which must print nothing. No count has
// been made on return, so a test has to call GetPCIDevCount before any number selects.
void scanned() {
    vexsim::use_station_json(STATION);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(smb_Init(), 0); }), "");
}

// The getters answer 0 when nothing is selected. Bus 0 and device 0 are also the true address of
// the host bridge, so the null dev is what tells the two apart.
void expect_nothing_selected() {
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(GetPCIDevVid(), 0u);
    EXPECT_EQ(GetPCIDevDid(), 0u);
    EXPECT_EQ(GetPCIDevBusno(), 0u);
    EXPECT_EQ(GetPCIDevDevno(), 0u);
}

// ------------------------------------------------------------ before a scan

struct BeforeCase {
    const char* name;
    // False replaces the station's pci_bios entry with an absent one and makes the test run
    // pci_init first.
    bool bios;
    int count;  // pcidevcount before
};

void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

class PositionBeforeAScan : public ::testing::TestWithParam<BeforeCase> {};

TEST_P(PositionBeforeAScan, CountRefusesAndNoNumberSelects) {
    const BeforeCase& c = GetParam();
    vexo_test::json st = vexo_test::json::parse(STATION);
    // st is parsed anew for each case, so this edit does not reach the shared STATION text.
    if (!c.bios) st["pci_bios"] = {{"present", false}};
    vexo_test::use_station(st);
    if (!c.bios) {
        // The scan was tried and failed.
        EXPECT_EQ(stdout_of(pci_init), "PCI bus not installed.\nPCI: No PCI bus detected\n");
    }
    // Set after the failed scan so that the scan cannot overwrite it. With the stale bound of 3,
    // number 1 would be in range, so its refusal has to come from the missing scan.
    pcidevcount = c.count;
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(GetPCIDevCount(), -1); }), "");
    EXPECT_EQ(pcidevcount, c.count);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(SelPCIDev(1), 1); }), "");
    expect_nothing_selected();
    // Only the failed scan asked the PCI BIOS anything.
    EXPECT_EQ(vexo_test::trace_kind(vexsim::trace_lines(), "pci").size(), c.bios ? 0u : 1u);
}

const BeforeCase BEFORE_CASES[] = {
    {"NoScanYet", true, 0},
    {"NoScanYetWithAStaleBound", true, 3},
    {"NoPciBios", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, PositionBeforeAScan, ::testing::ValuesIn(BEFORE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ count and select

TEST(PositionCount, ListsTheFunction0DevicesOnce) {
    scanned();
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(GetPCIDevCount(), 4); }), LISTING);
    EXPECT_EQ(pcidevcount, 4);
    // Counting fills the bound but selects nothing.
    expect_nothing_selected();
    EXPECT_EQ(GetPCIDevDrvDesc(), nullptr);
}

struct SelCase {
    const char* name;
    int num;
    // What SelPCIDev returns: 0 for selected, 1 for refused.
    int result;
    const char* out;
    // For a refused number these are still the values of device 2, the earlier selection.
    uint32_t vid, did, bus, devno;  // the getters afterwards
};

void PrintTo(const SelCase& c, std::ostream* os) { *os << c.name; }

// Device 2 (00:01.0) is selected before each case.
const SelCase SEL_CASES[] = {
    {"Zero", 0, 1, "", 0x8086, 0x10C9, 0, 1},
    {"Negative", -1, 1, "", 0x8086, 0x10C9, 0, 1},
    {"AboveTheCount", 5, 1, "", 0x8086, 0x10C9, 0, 1},
    {"First", 1, 0, "Select[ 1] BUS[00] Dev[00] Fun[00] VID[8086] DID[29C0]\n", 0x8086, 0x29C0, 0, 0},
    {"AfterTheMultiFunctionDevice", 3, 0, "Select[ 3] BUS[00] Dev[1E] Fun[00] VID[8086] DID[244E]\n", 0x8086, 0x244E, 0,
     0x1E},
    {"LastBehindTheBridge", 4, 0, "Select[ 4] BUS[02] Dev[1C] Fun[00] VID[10EC] DID[8168]\n", 0x10EC, 0x8168, 2, 0x1C},
};

class Position : public ::testing::TestWithParam<SelCase> {};

TEST_P(Position, BoundsAndGetters) {
    const SelCase& c = GetParam();
    scanned();
    stdout_of([] {
        ASSERT_EQ(GetPCIDevCount(), 4);
        ASSERT_EQ(SelPCIDev(2), 0);
    });
    // The pointer is kept because a refused number must leave the very same entry selected, not
    // merely one with equal values.
    struct pci_dev* before = dev;
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SelPCIDev(c.num), c.result); }), c.out);
    if (c.result != 0) {
        EXPECT_EQ(dev, before);
    }
    EXPECT_EQ(GetPCIDevVid(), c.vid);
    EXPECT_EQ(GetPCIDevDid(), c.did);
    EXPECT_EQ(GetPCIDevBusno(), c.bus);
    EXPECT_EQ(GetPCIDevDevno(), c.devno);
    EXPECT_EQ(GetPCIDevDrvDesc(), nullptr);
    // The trace also covers the scan and the count, so none of these steps may touch the SMBus.
    EXPECT_TRUE(vexo_test::trace_kind(vexsim::trace_lines(), "smb").empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, Position, ::testing::ValuesIn(SEL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ smb_Init resets the bound

struct ResetCase {
    const char* name;
    std::function<void()> call;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class PositionReset : public ::testing::TestWithParam<ResetCase> {};

// Selects the last device, makes the call that resets the bound, then shows that old numbers are
// refused until a new count sets the bound again.
TEST_P(PositionReset, NoNumberSelectsUntilTheNextCount) {
    scanned();
    stdout_of([] {
        ASSERT_EQ(GetPCIDevCount(), 4);
        ASSERT_EQ(SelPCIDev(4), 0);
    });
    // The reset clears the bound only; dev must still point to this entry after the call and after
    // the refused selections.
    struct pci_dev* selected = dev;
    stdout_of(GetParam().call);
    EXPECT_EQ(pcidevcount, 0);
    // 1 and 4 are the two ends of the range that was valid before the call.
    for (int num : {1, 4}) EXPECT_EQ(stdout_of([&] { EXPECT_EQ(SelPCIDev(num), 1); }), "") << num;
    EXPECT_EQ(dev, selected);
    // The same four rows come back, so scanning a second time does not add the devices twice.
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(GetPCIDevCount(), 4); }), LISTING);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(SelPCIDev(1), 0); }),
              "Select[ 1] BUS[00] Dev[00] Fun[00] VID[8086] DID[29C0]\n");
}

// MoxCtrl_Init fails on this station, yet the bound is already reset by then.
const ResetCase RESET_CASES[] = {
    {"SmbInit", [] { EXPECT_EQ(smb_Init(), 0); }},
    {"ThroughMoxCtrlInit", [] { EXPECT_EQ(MoxCtrl_Init(0), MOXCTRL_ERROR_MOXNOTEXIST); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, PositionReset, ::testing::ValuesIn(RESET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
