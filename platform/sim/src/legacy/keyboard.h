// The keyboard service (interrupt 0x16): the key script of the virtual clock,
// or the terminal with the real clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/node.h"
#include "vexo_hw.h"

namespace vexsim {

class Station;

class Keyboard {
public:
    struct Key {
        uint64_t at_us;
        uint8_t ch;
        uint8_t scan;
    };
    // Reads "keys" of the station file.
    void configure(Station& st, const json& doc);
    void restore_state(const json& state);
    void save_state(json& state) const;
    void append(Key k) { script_.push_back(k); }
    // Interrupt 0x16 AH=0x01 and AH=0x00.
    void service(__dpmi_regs& r);

private:
    Station* st_ = nullptr;
    std::vector<Key> script_;
    size_t used_ = 0;
    int pending_ = -1;  // a key read from the terminal, not yet consumed
};

}  // namespace vexsim
