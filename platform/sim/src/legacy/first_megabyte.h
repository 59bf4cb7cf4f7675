// The first megabyte of memory as dos_peekl reads it: the BIOS32 service
// directory, where the station has one, and the doublewords the station file
// gives; every other byte reads 0.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "config/node.h"

namespace vexsim {

class FirstMegabyte {
public:
    // Reads "bios32" of "pci_bios" and "memory" of the station file.
    void configure(const json& doc);
    // The doubleword at a linear address, its bytes as they lie; bytes past
    // 0xFFFFF read 0.
    uint32_t peekl(uint32_t linear) const;

private:
    std::unordered_map<uint32_t, uint32_t> words_;  // doubleword-aligned
};

}  // namespace vexsim
