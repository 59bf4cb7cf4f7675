// What the set-up and write-back programs must do on the PCI side.
#include "setup_programs.h"

namespace vexo_test {

Lines regs(const char* op, unsigned bus, unsigned devfn, unsigned first, unsigned last, int skip) {
    Lines out;
    for (unsigned r = first; r <= last; r += 4)
        if (static_cast<int>(r) != skip) out.push_back(call_shape(op, bus, devfn, r));
    return out;
}

Lines header_restore(unsigned bus, unsigned devfn) {
    return regs("read-dword", bus, devfn, 0x00, 0x00) + regs("write-dword", bus, devfn, 0x00, 0x3C, 0x38) +
           Lines{call_shape("write-dword", bus, devfn, 0x04)} + regs("read-dword", bus, devfn, 0x00, 0x3C);
}

}  // namespace vexo_test
