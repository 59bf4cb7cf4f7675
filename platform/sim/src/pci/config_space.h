// A function's 256-byte configuration space as 64 doublewords, with the write
// masks that make it behave like hardware.
#pragma once

#include <array>
#include <cstdint>

namespace vexsim {

// A write changes only the bits of wmask and clears the bits of w1c where it
// writes a 1; the other bits keep their value. Power-on holds what hardware
// brings up: the bits software cannot change; every writable bit 0.
struct ConfigSpace {
    std::array<uint32_t, 64> cur{};
    std::array<uint32_t, 64> poweron{};
    std::array<uint32_t, 64> wmask{};
    std::array<uint32_t, 64> w1c{};

    uint32_t dword(unsigned reg) const { return cur[(reg & 0xFF) >> 2]; }
    // width 1, 2 or 4 bytes at reg (the caller keeps the access inside one doubleword).
    uint32_t read(unsigned reg, unsigned width) const;
    void write(unsigned reg, unsigned width, uint32_t value);
    void reset() { cur = poweron; }
    uint8_t byte(unsigned reg) const { return static_cast<uint8_t>(read(reg, 1)); }
};

}  // namespace vexsim
