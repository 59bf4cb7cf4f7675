// Channel 0 of the 8254 counting at 1.193182 MHz from the clock: mode 2 counts
// by one, mode 3 by two. Latch command 0x00 and read-back on port 0x43, the
// count (low byte, then high byte) on port 0x40.
#pragma once

#include <cstdint>

#include "config/node.h"

namespace vexsim {

class Clock;

class PitModel {
public:
    // Reads "pit" of the station file.
    void configure(const Clock& clock, const json& doc);
    bool owns(uint16_t port) const { return port >= 0x40 && port <= 0x43; }
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

private:
    const Clock* clock_ = nullptr;
    int mode_ = 3;
    uint16_t latched_ = 0;
    bool latch_valid_ = false;
    bool read_high_next_ = false;
    uint8_t status_ = 0;
    bool status_latched_ = false;
    uint16_t current_count() const;
    void latch_count();
};

}  // namespace vexsim
