// The PCI tree as the station file describes it: the host bus 0 and any
// further root buses, each a list of functions, bridges with theirs.
#pragma once

#include <cstdint>
#include <vector>

#include "pci/function.h"

namespace vexsim {

struct PciRootBus {
    unsigned number = 0;
    PciBus bus;
};

struct PciTree {
    std::vector<PciRootBus> roots;  // the host bus 0 first, then "root_buses"
    PciFunction* smbus = nullptr;   // the function marked "smbus": true
    unsigned last_bus = 0;          // the highest bus number the firmware gave
    uint64_t settle_us = 0;         // how long functions read as absent after power-on or a reset
};

// Visits every function of a bus, parents before their secondary bus.
template <class F>
void for_each_function(const PciBus& bus, F&& f) {
    for (const auto& fn : bus) {
        f(*fn);
        for_each_function(fn->bus, f);
    }
}

}  // namespace vexsim
