// The SMBus itself: it routes a transfer to the slave at its 7-bit address.
#pragma once

#include <cstdint>
#include <map>

#include "smbus/slave.h"

namespace vexsim {

class SmbBus {
public:
    void attach(uint8_t address7, SmbSlave* slave) { slaves_[address7] = slave; }
    // The device at a 7-bit address, or nullptr: nobody acknowledges.
    SmbSlave* find(uint8_t address7) const {
        auto it = slaves_.find(address7);
        return it == slaves_.end() ? nullptr : it->second;
    }

private:
    std::map<uint8_t, SmbSlave*> slaves_;
};

}  // namespace vexsim
