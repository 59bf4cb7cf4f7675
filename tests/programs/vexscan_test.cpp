// vexscan as a process: the four probes on the wire, the device list printed
// at most once, the controller and PCI BIOS failures, exit status 0 always.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "modules.h"

using vexo_test::expect_prefixes;
using vexo_test::four_slots;
using vexo_test::json;
using vexo_test::Lines;
using vexo_test::operator+;
using vexo_test::RunResult;
using vexo_test::Sandbox;
using vexo_test::times;
using vexo_test::trace_kinds;

namespace {

// tests/fixtures/stations/bind_four_slots.json with its parts picked out.
void remove_functions(json& st, const std::function<bool(const json&)>& which) {
    json kept = json::array();
    for (const json& f : st["pci"]["bus"])
        if (!which(f)) kept.push_back(f);
    st["pci"]["bus"] = kept;
}

bool is_card(const json& f) { return f.contains("slot"); }
bool named(const json& f, const char* name) { return f.value("name", "") == name; }

std::string read_tx(unsigned module, unsigned cmd) { return vexo_test::module_tx("read-byte-data", module, cmd); }

// The probe of a module that never answers: 11 reads, 10 ms and 50 ms each.
Lines silent(unsigned m) { return times(11, {"wait us=10000", read_tx(m, 0x00), "wait us=50000"}); }
// A module that answers: one probe read, then its status and part number.
Lines answering(unsigned m) {
    return {"wait us=10000", read_tx(m, 0x00), "wait us=50000",  "wait us=10000", read_tx(m, 0x00),
            "wait us=25000", "wait us=10000",  read_tx(m, 0x01), "wait us=25000"};
}

const std::string LIST_CARD_AT_3 =
    "  1 BUS[00] Dev[03] Fun[00] VID[10B5] DID[9054] HD[80] BADR0[00000000]\n"
    "  2 BUS[00] Dev[03] Fun[01] VID[10B5] DID[9055] HD[80] BADR0[00000000]\n"
    "  3 BUS[00] Dev[03] Fun[03] VID[10B5] DID[9056] HD[80] BADR0[00000000]\n";
const std::string LIST_CARD_AT_4 = "  4 BUS[00] Dev[04] Fun[00] VID[8086] DID[10D3] HD[00] BADR0[FEB00000]\n";
const std::string LIST_SMBUS_5 = "  5 BUS[00] Dev[1F] Fun[03] VID[8086] DID[24D3] HD[00] BADR0[00000000]\n";
const std::string LIST_SMBUS_4 = "  4 BUS[00] Dev[1F] Fun[03] VID[8086] DID[24D3] HD[00] BADR0[00000000]\n";

const std::string NO_BIOS = "PCI bus not installed.\nPCI: No PCI bus detected\nCan't Find SMBus Controller\n";

struct ScanCase {
    const char* name;
    std::function<void(json&)> station;
    Lines args;
    std::string out;
    Lines wire;  // smb and wait lines
    int install_checks;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const ScanCase CASES[] = {
    {"NoModule", [](json& st) { st.erase("modules"); }, {}, "", silent(0) + silent(1) + silent(2) + silent(3), 1},
    {"ModulesWithoutCards",
     [](json& st) { remove_functions(st, is_card); },
     {},
     "",
     answering(0) + answering(1) + answering(2) + answering(3),
     1},
    {"OnlyModule2WithACard",
     [](json& st) {
         remove_functions(st, [](const json& f) { return named(f, "card1") || named(f, "card3"); });
         for (json& f : st["pci"]["bus"])
             if (is_card(f)) f["slot"] = 2;
         st["modules"][1]["present"] = false;
     },
     {},
     LIST_CARD_AT_3 + LIST_SMBUS_4,
     answering(0) + silent(1) + answering(2) + answering(3),
     1},
    {"Modules0And1WithCards",
     [](json& st) { remove_functions(st, [](const json& f) { return named(f, "card3"); }); },
     {"7", "extra"},
     LIST_CARD_AT_3 + LIST_CARD_AT_4 + LIST_SMBUS_5,
     answering(0) + answering(1) + answering(2) + answering(3),
     1},
    {"NoController",
     [](json& st) { remove_functions(st, [](const json& f) { return named(f, "smbus"); }); },
     {},
     "Can't Find SMBus Controller\nCan't Find SMBus Controller\nCan't Find SMBus Controller\n"
     "Can't Find SMBus Controller\n",
     {},
     1},
    {"NoPciBios",
     [](json& st) {
         st["pci_bios"] = {{"present", false}};
     },
     {},
     NO_BIOS + NO_BIOS + NO_BIOS + NO_BIOS,
     {},
     4},
};

class Vexscan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Vexscan, ProbesAllFourModulesAndListsOnce) {
    const ScanCase& c = GetParam();
    json st = four_slots();
    c.station(st);
    Sandbox sandbox;
    sandbox.station(st.dump());
    RunResult r = sandbox.run("vexscan", c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");

    Lines wire = trace_kinds(r.trace, {"smb", "wait"});
    expect_prefixes(wire, c.wire);
    // Only reads go to the modules, and no configuration register is written.
    for (const std::string& l : trace_kinds(r.trace, {"smb", "pci"}))
        EXPECT_EQ(l.find("write"), std::string::npos) << l;
    EXPECT_EQ(trace_kinds(r.trace, {"slot"}), Lines{});
    // The bus is scanned once (tried at every probe without a PCI BIOS).
    int checks = 0;
    for (const std::string& l : trace_kinds(r.trace, {"pci"})) checks += l.rfind("pci install-check", 0) == 0;
    EXPECT_EQ(checks, c.install_checks);
    EXPECT_EQ(sandbox.files(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Stations, Vexscan, ::testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(VexscanTime, NoModuleWaits264Seconds) {
    json st = four_slots();
    st.erase("modules");
    Sandbox sandbox;
    sandbox.station(st.dump());
    RunResult r = sandbox.run("vexscan");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // 44 status reads of 10 ms and 50 ms each, on the virtual clock, and no other wait.
    EXPECT_EQ(vexo_test::total_wait_us(r.trace), 2640000u);
}

}  // namespace
