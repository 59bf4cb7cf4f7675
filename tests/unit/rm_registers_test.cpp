// PCIViewer against a PCI BIOS of the test's own: this executable defines the
// primitives the class uses (rm_int, disable, enable), so the simulator is
// not linked in and every register block the class hands to interrupt 0x1A
// is seen whole, the bits the trace does not show included (the upper half
// of ECX for a byte or word write, all of DI, the upper ECX of an answer).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PCIVIEW.h"
#include "files.h"
#include "rm_methods.h"
#include "vexo_hw.h"

const char pciviewer_banner[] = "registers under test\n";

namespace {

struct Call {
    int vector;
    __dpmi_regs regs;  // as the class loaded them
};

std::vector<Call> calls;
// What the BIOS does with the block; by default it succeeds and leaves the
// registers as they came.
std::function<void(__dpmi_regs&)> answer;

}  // namespace

extern "C" int rm_int(int vector, __dpmi_regs* regs) {
    calls.push_back({vector, *regs});
    regs->w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    regs->b.ah = 0;
    if (answer) answer(*regs);
    return 0;
}

extern "C" void disable(void) {}
extern "C" void enable(void) {}

namespace {

class OpenViewer : public PCIViewer {
public:
    using PCIViewer::pci_bios_present;
};

// A BIOS that answers every call with this ECX and BH:BL = 0x02:0x0F.
void answer_with(uint32_t ecx) {
    answer = [ecx](__dpmi_regs& r) {
        r.d.ecx = ecx;
        r.b.bh = 0x02;
        r.b.bl = 0x0F;
    };
}

class PciViewerRegisters : public testing::TestWithParam<rm_methods::MethodCase> {};

TEST_P(PciViewerRegisters, EachMethodLoadsItsRegistersAndTakesItsOutput) {
    const rm_methods::MethodCase& c = GetParam();
    testing::internal::CaptureStdout();
    answer = nullptr;
    OpenViewer viewer;  // its presence call fails on the plain answer
    testing::internal::GetCapturedStdout();
    calls.clear();
    answer_with(0xA1B2C3D4);

    uint32_t out = 0;
    EXPECT_EQ(rm_methods::call_method(viewer, c.method, c.bios, 0, out), 0);
    EXPECT_EQ(out, c.bios_output);

    ASSERT_EQ(calls.size(), 1u);
    const __dpmi_regs& r = calls[0].regs;
    EXPECT_EQ(calls[0].vector, 0x1A);
    EXPECT_EQ(r.w.ax, c.ax);
    const struct {
        const char* name;
        long long want;
        uint32_t loaded;
    } loads[] = {{"BX", c.loads.bx, r.w.bx}, {"CX", c.loads.cx, r.w.cx}, {"ECX", c.loads.ecx, r.d.ecx},
                 {"DX", c.loads.dx, r.w.dx}, {"SI", c.loads.si, r.w.si}, {"EDI", c.loads.edi, r.d.edi}};
    for (const auto& l : loads) {
        if (l.want >= 0) {
            EXPECT_EQ(l.loaded, l.want) << l.name;
        }
    }
    answer = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Methods, PciViewerRegisters, testing::ValuesIn(rm_methods::method_cases()),
                         [](const auto& i) { return vexo_test::case_name(i.param.name); });

// The presence call: AX = 0xB101, and on the signature AL, BX and CL come
// back through the pointers; the constructor sets bios_present from it.
TEST(PciViewerRegisters, PresenceCallAndItsOutputs) {
    calls.clear();
    answer = [](__dpmi_regs& r) {
        r.b.al = 0x11;
        r.w.bx = 0x0210;
        r.d.ecx = 0xFFFFFF05;
        r.d.edx = 0x20494350;  // "PCI "
    };
    testing::internal::CaptureStdout();
    OpenViewer viewer;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "registers under test\n");
    EXPECT_EQ(viewer.bios_present, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].vector, 0x1A);
    EXPECT_EQ(calls[0].regs.w.ax, 0xB101);

    byte mechanism = 0, last_bus = 0;
    word version = 0;
    EXPECT_EQ(viewer.pci_bios_present(&mechanism, &version, &last_bus), 0);
    EXPECT_EQ(mechanism, 0x11);
    EXPECT_EQ(version, 0x0210);
    EXPECT_EQ(last_bus, 0x05);
    answer = nullptr;
}

}  // namespace
