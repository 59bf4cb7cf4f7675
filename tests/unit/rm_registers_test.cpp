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

extern "C" int rm_int(int vector, __dpmi_regs* regs)
{
    calls.push_back({vector, *regs});
    regs->w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    regs->b.ah = 0;
    if (answer)
        answer(*regs);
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
void answer_with(uint32_t ecx)
{
    answer = [ecx](__dpmi_regs& r) {
        r.d.ecx = ecx;
        r.b.bh = 0x02;
        r.b.bl = 0x0F;
    };
}

struct RegisterCase {
    const char* name;
    std::function<int(OpenViewer&, uint32_t&)> call;  // stores its output in the second argument
    uint16_t ax;
    // The registers the call must load; -1 where the method loads nothing.
    long long bx, cx, ecx, dx, si, edi;
    uint32_t output;
};

std::vector<RegisterCase> register_cases()
{
    return {
        {"find_pci_device",
         [](OpenViewer& v, uint32_t& out) {
             byte bus = 0, devfn = 0;
             int s = v.find_pci_device(0x8231, 0x104C, 3, &bus, &devfn);
             out = static_cast<uint32_t>(bus << 8 | devfn);
             return s;
         },
         0xB102, -1, 0x8231, -1, 0x104C, 3, -1, 0x020F},
        {"find_pci_class_code",
         [](OpenViewer& v, uint32_t& out) {
             byte bus = 0, devfn = 0;
             int s = v.find_pci_class_code(0x000C0330, 2, &bus, &devfn);
             out = static_cast<uint32_t>(bus << 8 | devfn);
             return s;
         },
         0xB103, -1, -1, 0x000C0330, -1, 2, -1, 0x020F},
        // DI is the register widened with zeros: 0xFC, not 0xFFFC.
        {"read_configuration_byte",
         [](OpenViewer& v, uint32_t& out) {
             byte b = 0;
             int s = v.read_configuration_byte(0x12, 0x34, 0xFC, &b);
             out = b;
             return s;
         },
         0xB108, 0x1234, -1, -1, -1, -1, 0xFC, 0xD4},
        {"read_configuration_word",
         [](OpenViewer& v, uint32_t& out) {
             word w = 0;
             int s = v.read_configuration_word(0x12, 0x34, 0xFE, &w);
             out = w;
             return s;
         },
         0xB109, 0x1234, -1, -1, -1, -1, 0xFE, 0xC3D4},
        {"read_configuration_dword",
         [](OpenViewer& v, uint32_t& out) {
             dword d = 0;
             int s = v.read_configuration_dword(0x12, 0x34, 0x80, &d);
             out = d;
             return s;
         },
         0xB10A, 0x1234, -1, -1, -1, -1, 0x80, 0xA1B2C3D4},
        // The writes load ECX with the value and zeros above.
        {"write_configuration_byte",
         [](OpenViewer& v, uint32_t& out) {
             out = 0;
             return v.write_configuration_byte(0xFF, 0xF8, 0x3C, 0xAB);
         },
         0xB10B, 0xFFF8, -1, 0x000000AB, -1, -1, 0x3C, 0},
        {"write_configuration_word",
         [](OpenViewer& v, uint32_t& out) {
             out = 0;
             return v.write_configuration_word(0xFF, 0xF8, 0x3E, 0xBEEF);
         },
         0xB10C, 0xFFF8, -1, 0x0000BEEF, -1, -1, 0x3E, 0},
        {"write_configuration_dword",
         [](OpenViewer& v, uint32_t& out) {
             out = 0;
             return v.write_configuration_dword(0xFF, 0xF8, 0xF0, 0xDEADBEEF);
         },
         0xB10D, 0xFFF8, -1, 0xDEADBEEF, -1, -1, 0xF0, 0},
    };
}

TEST(PciViewerRegisters, EachMethodLoadsItsRegistersAndTakesItsOutput)
{
    for (const RegisterCase& c : register_cases()) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        answer = nullptr;
        OpenViewer viewer;  // its presence call fails on the plain answer
        testing::internal::GetCapturedStdout();
        calls.clear();
        answer_with(0xA1B2C3D4);

        uint32_t out = 0;
        EXPECT_EQ(c.call(viewer, out), 0);
        EXPECT_EQ(out, c.output);

        ASSERT_EQ(calls.size(), 1u);
        const __dpmi_regs& r = calls[0].regs;
        EXPECT_EQ(calls[0].vector, 0x1A);
        EXPECT_EQ(r.w.ax, c.ax);
        if (c.bx >= 0) {
            EXPECT_EQ(r.w.bx, c.bx);
        }
        if (c.cx >= 0) {
            EXPECT_EQ(r.w.cx, c.cx);
        }
        if (c.ecx >= 0) {
            EXPECT_EQ(r.d.ecx, c.ecx);
        }
        if (c.dx >= 0) {
            EXPECT_EQ(r.w.dx, c.dx);
        }
        if (c.si >= 0) {
            EXPECT_EQ(r.w.si, c.si);
        }
        if (c.edi >= 0) {
            EXPECT_EQ(r.d.edi, c.edi);
        }
    }
    answer = nullptr;
}

// The presence call: AX = 0xB101, and on the signature AL, BX and CL come
// back through the pointers; the constructor sets bios_present from it.
TEST(PciViewerRegisters, PresenceCallAndItsOutputs)
{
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
