// The seven hardware primitives, answered by the active station.
#include "core/process.h"
#include "core/station.h"
#include "core/text.h"

namespace vexsim {
namespace {

// Interrupt 0x15, AH = 0x86: wait CX:DX microseconds.
void bios_wait(Station& st, __dpmi_regs& r) {
    uint64_t us = (static_cast<uint64_t>(r.w.cx) << 16) | r.w.dx;
    if (!st.iflag) st.hazard("bios wait with interrupts disabled");
    if (st.trace.active()) st.trace.line(LineText("wait us=").dec(us));
    st.smbus.tick(st.clock.now() + us);
    st.clock.advance(us);
    r.b.ah = 0;
    r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
}

// The services both ways of calling an interrupt reach.
void real_mode_interrupt(Station& st, int vector, __dpmi_regs& r, bool via_dpmi) {
    switch (vector) {
    case 0x1A:
        // A transaction that is over has had its effect (slot power) before
        // the BIOS looks at the tree.
        st.smbus.tick(st.clock.now());
        st.pci.int1a(r, via_dpmi);
        break;
    case 0x15:
        if (r.b.ah == 0x86) {
            bios_wait(st, r);
        } else {
            // Another system service: not supported.
            r.b.ah = 0x86;
            r.w.flags |= VEXO_FLAG_CARRY;
        }
        break;
    case 0x16: st.keys.service(r); break;
    default: break;  // nothing else answers on this station
    }
}

// "io in port=0xF000 value=0x02", put together only while the trace records.
void trace_port(Station& st, const char* dir, uint16_t port, uint8_t value) {
    if (!st.trace.active()) return;
    LineText l("io ");
    l << dir << " port=";
    l.hex(port, 4) << " value=";
    l.hex(value, 2);
    st.trace.line(l);
}

}  // namespace
}  // namespace vexsim

using vexsim::Station;

extern "C" {

int __dpmi_int(int vector, __dpmi_regs* regs) {
    Station& st = vexsim::active();
    if (vector == 0x1A && st.pci.dpmi_refuses()) {
        st.trace.line("dpmi refused int=0x1A");
        return -1;
    }
    vexsim::real_mode_interrupt(st, vector, *regs, true);
    return 0;
}

int rm_int(int vector, __dpmi_regs* regs) {
    vexsim::real_mode_interrupt(vexsim::active(), vector, *regs, false);
    return 0;
}

unsigned char inp(unsigned short port) {
    Station& st = vexsim::active();
    st.smbus.tick(st.clock.now());
    uint8_t value = 0xFF;
    unsigned offset = 0;
    if (st.pit.owns(port)) {
        value = st.pit.in(port);
        st.trace.pit_access();
    } else {
        if (st.pci.smbus_port(port, offset)) value = st.smbus.in(offset);
        vexsim::trace_port(st, "in", port, value);
    }
    st.clock.port_cycle();
    return value;
}

void outp(unsigned short port, unsigned char value) {
    Station& st = vexsim::active();
    st.smbus.tick(st.clock.now());
    unsigned offset = 0;
    if (st.pit.owns(port)) {
        st.pit.out(port, value);
        st.trace.pit_access();
    } else {
        if (st.pci.smbus_port(port, offset)) st.smbus.out(offset, value);
        vexsim::trace_port(st, "out", port, value);
    }
    st.clock.port_cycle();
}

void disable(void) {
    Station& st = vexsim::active();
    if (st.iflag) st.trace.line("cli");
    st.iflag = false;
}

void enable(void) {
    Station& st = vexsim::active();
    if (!st.iflag) st.trace.line("sti");
    st.iflag = true;
}

uint32_t dos_peekl(uint32_t linear) { return vexsim::active().memory.peekl(linear); }

}  // extern "C"
