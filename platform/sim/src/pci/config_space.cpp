// Byte, word and doubleword accesses to a configuration space through its masks.
#include "pci/config_space.h"

namespace vexsim {

namespace {

uint32_t lanes(unsigned reg, unsigned width) {
    uint32_t m = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return m << ((reg & 3) * 8);
}

}  // namespace

uint32_t ConfigSpace::read(unsigned reg, unsigned width) const {
    return (dword(reg) & lanes(reg, width)) >> ((reg & 3) * 8);
}

void ConfigSpace::write(unsigned reg, unsigned width, uint32_t value) {
    const unsigned i = (reg & 0xFF) >> 2;
    const uint32_t lane = lanes(reg, width);
    const uint32_t v = (value << ((reg & 3) * 8)) & lane;
    const uint32_t take = wmask[i] & lane;
    cur[i] = ((cur[i] & ~take) | (v & take)) & ~(v & w1c[i]);
}

}  // namespace vexsim
