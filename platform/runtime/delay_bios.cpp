// delay() of the protected-mode programs: the BIOS wait service, interrupt
// 0x15 with AH = 0x86 and the wait in microseconds in CX:DX, called through
// the DPMI host's real-mode interrupt service.
#include <stdint.h>

#include "vexo_dos.h"
#include "vexo_hw.h"

namespace {

// CX:DX holds 32 bits of microseconds: a little over 71 minutes per call.
constexpr uint64_t kMaxWaitUs = 0xFFFFFFFFu;

void bios_wait(uint32_t us) {
    __dpmi_regs r = {};
    r.b.ah = 0x86;
    r.w.cx = static_cast<uint16_t>(us >> 16);
    r.w.dx = static_cast<uint16_t>(us & 0xFFFFu);
    __dpmi_int(0x15, &r);
}

}  // namespace

extern "C" void delay(unsigned ms) {
    // A wait of 0 ms makes no BIOS call at all.
    uint64_t us = static_cast<uint64_t>(ms) * 1000u;
    while (us > 0) {
        uint64_t part = us < kMaxWaitUs ? us : kMaxWaitUs;
        bios_wait(static_cast<uint32_t>(part));
        us -= part;
    }
}
