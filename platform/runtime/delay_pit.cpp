// delay() of the real-mode programs: polls channel 0 of the 8254 and needs no
// interrupt, so it works while maskable interrupts are disabled.
//
// Channel 0 counts down from its reload value at 1.193182 MHz; in mode 3
// (square wave) the count falls by two at each input clock. The mode is read
// once, at the first call, with the read-back command. Elapsed steps are the
// 16-bit differences of successive counts, so the counter's wrap needs no
// special case as long as one poll takes less than a full period (it takes a
// few microseconds).
#include <stdint.h>

#include "vexo_dos.h"
#include "vexo_hw.h"

namespace {

constexpr unsigned short PIT_CH0 = 0x40;
constexpr unsigned short PIT_CTRL = 0x43;

constexpr uint8_t PIT_LATCH_CH0 = 0x00;         // counter latch command, channel 0
constexpr uint8_t PIT_READBACK_STATUS0 = 0xE2;  // read-back: status only, channel 0

constexpr unsigned STEPS_PER_MS = 1193;        // 1.193182 MHz, counting by one
constexpr unsigned STEPS_PER_MS_MODE3 = 2386;  // counting by two

unsigned steps_per_ms = 0;  // 0 until the mode has been read

uint16_t pit_read_count() {
    outp(PIT_CTRL, PIT_LATCH_CH0);
    uint8_t lo = inp(PIT_CH0);
    uint8_t hi = inp(PIT_CH0);
    return static_cast<uint16_t>(lo | (hi << 8));
}

unsigned pit_steps_per_ms() {
    outp(PIT_CTRL, PIT_READBACK_STATUS0);
    uint8_t status = inp(PIT_CH0);
    // Mode in bits 3..1; 3 and 7 are both the square-wave mode.
    return ((status >> 1) & 0x3) == 0x3 ? STEPS_PER_MS_MODE3 : STEPS_PER_MS;
}

}  // namespace

extern "C" void delay(unsigned ms) {
    if (steps_per_ms == 0) steps_per_ms = pit_steps_per_ms();
    if (ms == 0) return;

    uint64_t needed = static_cast<uint64_t>(ms) * steps_per_ms;
    uint64_t elapsed = 0;
    uint16_t last = pit_read_count();
    while (elapsed < needed) {
        uint16_t now = pit_read_count();
        elapsed += static_cast<uint16_t>(last - now);
        last = now;
    }
}
