// PCIViewer against the simulated station, in-process: the registers each
// method loads (as the trace shows them), its outputs, the return convention
// in each BIOS error style, the banner and presence test, and the interrupt
// flag over the object's life.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PCIVIEW.h"
#include "files.h"
#include "rm_methods.h"
#include "stations.h"
#include "trace.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

const char pciviewer_banner[] = "PCIViewer under test\n\n";

namespace {

using vexo_test::parse_trace;
using vexo_test::TraceEvent;

// The host bus holds the bridge 0x104C/0x8231 at 00:1C.0 with one card
// behind it on bus 1; the card fails reads of 0x2C with 0x81 and refuses
// writes of 0x14 (tests/fixtures/stations/rm_bridge_and_card.json). The
// members of the PCI BIOS object are given as text.
std::string station(const std::string& bios = "") {
    vexo_test::json st = vexo_test::fixture("rm_bridge_and_card");
    st["pci_bios"] = vexo_test::json::parse("{" + bios + "}");
    return st.dump();
}

using rm_methods::CARD_BUS;
using rm_methods::CARD_DEVFN;
const char* const CARD_PATH = "1c.0/00.0";

std::vector<TraceEvent> trace() { return parse_trace(vexsim::trace_lines()); }

// The PCI BIOS calls the trace recorded since the last clear.
std::vector<TraceEvent> calls() { return vexo_test::of_kind(trace(), "pci"); }

// Exposes the members that only the class itself calls.
class OpenViewer : public PCIViewer {
public:
    using PCIViewer::pci_bios_present;
    using PCIViewer::read_configuration_area;
    using PCIViewer::write_configuration_area;
};

TEST(PciViewerLife, BannerThenInterruptsOffThenPresenceTest) {
    vexsim::use_station_json(station());
    testing::internal::CaptureStdout();
    {
        PCIViewer viewer;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "PCIViewer under test\n\n");
        EXPECT_EQ(viewer.bios_present, 1);
        EXPECT_EQ(viewer.fp, nullptr);
        EXPECT_FALSE(vexsim::interrupts_enabled());

        std::vector<TraceEvent> t = trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].kind, "cli");
        EXPECT_TRUE(t[1].is_pci("install-check"));
        EXPECT_EQ(t[1].fields["via"], "rm");
    }
    // A null fp at destruction: nothing to close, interrupts on all the same.
    EXPECT_TRUE(vexsim::interrupts_enabled());
    std::vector<TraceEvent> t = trace();
    EXPECT_TRUE(vexo_test::interrupts_off_for_whole_run(t));
    EXPECT_EQ(t.size(), 3u);
}

// A cookie stream whose close records whether interrupts were enabled then.
struct CloseProbe {
    int closes = 0;
    bool enabled_at_close = true;
};

int probe_close(void* cookie) {
    auto* p = static_cast<CloseProbe*>(cookie);
    p->closes++;
    p->enabled_at_close = vexsim::interrupts_enabled();
    return 0;
}

TEST(PciViewerLife, DestructorClosesDataFileThenEnablesInterrupts) {
    vexsim::use_station_json(station());
    CloseProbe probe;
    cookie_io_functions_t io = {nullptr, nullptr, nullptr, probe_close};
    testing::internal::CaptureStdout();
    {
        PCIViewer viewer;
        viewer.fp = fopencookie(&probe, "w", io);
        ASSERT_NE(viewer.fp, nullptr);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.closes, 1);
    EXPECT_FALSE(probe.enabled_at_close);
    EXPECT_TRUE(vexsim::interrupts_enabled());
}

// Each way a station can lack a PCI BIOS, the signature-less answer (AH 0,
// carry clear, EDX not "PCI ") among them.
class MissingBios : public testing::TestWithParam<const char*> {};

TEST_P(MissingBios, ConstructorReportsItAndCompletes) {
    vexsim::use_station_json(station(std::string(R"("present": false, "missing": ")") + GetParam() + "\""));
    testing::internal::CaptureStdout();
    OpenViewer viewer;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PCIViewer under test\n\nPCI BIOS not present\n\n");
    EXPECT_EQ(viewer.bios_present, 0);
    EXPECT_EQ(viewer.fp, nullptr);
    EXPECT_FALSE(vexsim::interrupts_enabled());

    // The presence call fails with 1 and leaves every output as it was.
    byte mechanism = 0x5A, last_bus = 0x5A;
    word version = 0x5A5A;
    EXPECT_EQ(viewer.pci_bios_present(&mechanism, &version, &last_bus), 1);
    EXPECT_EQ(mechanism, 0x5A);
    EXPECT_EQ(version, 0x5A5A);
    EXPECT_EQ(last_bus, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Styles, MissingBios, testing::Values("carry", "signature", "ah"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(PciViewerPresence, StoresAlBxClThroughTheGivenPointersOnly) {
    vexsim::use_station_json(station());
    testing::internal::CaptureStdout();
    OpenViewer viewer;
    testing::internal::GetCapturedStdout();

    // What the BIOS answers, asked directly.
    __dpmi_regs r = {};
    r.w.ax = 0xB101;
    rm_int(0x1A, &r);
    ASSERT_EQ(r.d.edx, 0x20494350u);

    byte mechanism = 0x5A, last_bus = 0x5A;
    word version = 0x5A5A;
    EXPECT_EQ(viewer.pci_bios_present(&mechanism, &version, &last_bus), 0);
    EXPECT_EQ(mechanism, r.b.al);
    EXPECT_EQ(version, r.w.bx);
    EXPECT_EQ(last_bus, r.b.cl);
    EXPECT_EQ(last_bus, 1);  // the station's highest bus

    byte only = 0x5A;
    EXPECT_EQ(viewer.pci_bios_present(&only, nullptr, nullptr), 0);
    EXPECT_EQ(only, r.b.al);
    EXPECT_EQ(viewer.pci_bios_present(nullptr, nullptr, nullptr), 0);
}

// One method call: what it returns, what it stored, and the one BIOS call
// it made as the trace shows it.
class PciViewerMethods : public testing::TestWithParam<rm_methods::MethodCase> {};

const byte SENTINEL = 0x5A;

TEST_P(PciViewerMethods, LoadTheRegistersAndStoreTheOutputs) {
    const rm_methods::MethodCase& c = GetParam();
    vexsim::use_station_json(station());
    testing::internal::CaptureStdout();
    PCIViewer viewer;
    testing::internal::GetCapturedStdout();
    vexsim::clear_trace();

    uint32_t out = 0;
    EXPECT_EQ(rm_methods::call_method(viewer, c.method, c.station, SENTINEL, out), 0);
    if (rm_methods::is_write(c.method)) {
        const unsigned shift = 8 * (c.station.reg & 3);
        out = *vexsim::config_dword(CARD_PATH, c.station.reg & ~3u) >> shift & rm_methods::write_mask(c.method);
    }
    EXPECT_EQ(out, c.station_output);

    std::vector<TraceEvent> t = calls();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].is_pci(c.op)) << t[0].op;
    EXPECT_EQ(t[0].fields["via"], "rm");
    EXPECT_TRUE(t[0].ok());
    for (const auto& [key, value] : c.traced) EXPECT_EQ(t[0].num(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(Methods, PciViewerMethods, testing::ValuesIn(rm_methods::method_cases()),
                         [](const auto& i) { return vexo_test::case_name(i.param.name); });

// The static pair that the six configuration methods go through.
TEST(PciViewerMethods, ConfigurationAreaKeepsAllOfEcxAndStoresOnlyOnSuccess) {
    vexsim::use_station_json(station());
    testing::internal::CaptureStdout();
    OpenViewer viewer;
    testing::internal::GetCapturedStdout();

    // A byte read still hands back ECX whole; the byte method keeps CL alone.
    dword data = 0;
    EXPECT_EQ(OpenViewer::read_configuration_area(0x0A, CARD_BUS, CARD_DEVFN, 0x00, &data), 0);
    EXPECT_EQ(data, 0x56781234u);
    EXPECT_EQ(OpenViewer::write_configuration_area(0x0B, CARD_BUS, CARD_DEVFN, 0x3C, 0x000000CD), 0);
    EXPECT_EQ(*vexsim::config_dword(CARD_PATH, 0x3C) & 0xFF, 0xCDu);

    // A failed read stores nothing, at this level too.
    data = 0x5A5A5A5A;
    EXPECT_EQ(OpenViewer::read_configuration_area(0x0A, CARD_BUS, CARD_DEVFN, 0x2C, &data), 1);
    EXPECT_EQ(data, 0x5A5A5A5Au);
}

// The return convention in each error style: 1 whenever carry is set, else
// the BIOS status from AH; outputs untouched.
struct StyleCase {
    const char* style;
    int not_found;     // find for index 1 of the bridge: 0x86
    int bad_register;  // word read at an odd register: 0x87
    int read_failed;   // the card's read_fail knob: 0x81
    int refused;       // the card's write_refuse knob: 0x87
};

// The case by its name, in test listings.
void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.style; }

class ErrorStyle : public testing::TestWithParam<StyleCase> {};

TEST_P(ErrorStyle, FailingCallsReturnTheConventionAndStoreNothing) {
    const StyleCase& c = GetParam();
    vexsim::use_station_json(station(std::string(R"("error_style": ")") + c.style + "\""));
    testing::internal::CaptureStdout();
    PCIViewer viewer;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(viewer.bios_present, 1);
    vexsim::clear_trace();

    byte bus = SENTINEL, devfn = SENTINEL;
    EXPECT_EQ(viewer.find_pci_device(0x8231, 0x104C, 1, &bus, &devfn), c.not_found);
    EXPECT_EQ(bus, SENTINEL);
    EXPECT_EQ(devfn, SENTINEL);

    word w = 0x5A5A;
    EXPECT_EQ(viewer.read_configuration_word(CARD_BUS, CARD_DEVFN, 0x01, &w), c.bad_register);
    EXPECT_EQ(w, 0x5A5A);

    dword d = 0x5A5A5A5A;
    EXPECT_EQ(viewer.read_configuration_dword(CARD_BUS, CARD_DEVFN, 0x2C, &d), c.read_failed);
    EXPECT_EQ(d, 0x5A5A5A5Au);
    byte b = SENTINEL;
    EXPECT_EQ(viewer.read_configuration_byte(CARD_BUS, CARD_DEVFN, 0x2D, &b), c.read_failed);
    EXPECT_EQ(b, SENTINEL);

    uint32_t before = *vexsim::config_dword(CARD_PATH, 0x14);
    EXPECT_EQ(viewer.write_configuration_dword(CARD_BUS, CARD_DEVFN, 0x14, 0x12345678), c.refused);
    EXPECT_EQ(*vexsim::config_dword(CARD_PATH, 0x14), before);

    // Every one of them reached the BIOS, and none succeeded.
    std::vector<TraceEvent> t = calls();
    ASSERT_EQ(t.size(), 5u);
    for (const TraceEvent& e : t) {
        EXPECT_EQ(e.fields.at("via"), "rm");
        EXPECT_FALSE(e.ok());
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, ErrorStyle,
                         testing::Values(StyleCase{"carry+ah", 1, 1, 1, 1}, StyleCase{"ah", 0x86, 0x87, 0x81, 0x87},
                                         StyleCase{"carry", 1, 1, 1, 1}),
                         [](const testing::TestParamInfo<StyleCase>& info) {
                             std::string n = info.param.style;
                             return n == "carry+ah" ? std::string("carry_and_ah") : n;
                         });

// The methods never look at bios_present: without a BIOS they still call it.
TEST(PciViewerMethods, CallTheBiosEvenWhenThePresenceTestFailed) {
    vexsim::use_station_json(station(R"("present": false)"));
    testing::internal::CaptureStdout();
    PCIViewer viewer;
    testing::internal::GetCapturedStdout();
    vexsim::clear_trace();

    word w = 0x5A5A;
    EXPECT_NE(viewer.read_configuration_word(CARD_BUS, CARD_DEVFN, 0x00, &w), 0);
    EXPECT_EQ(w, 0x5A5A);
    std::vector<TraceEvent> t = calls();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].at("read-word", CARD_BUS, CARD_DEVFN, 0x00));
}

}  // namespace
