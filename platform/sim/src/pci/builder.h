// Building the PCI tree from the station file's "pci" and "root_buses":
// every key checked, every fault reported with its path.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/node.h"
#include "pci/function.h"

namespace vexsim {

struct PciRootBus {
    unsigned number = 0;
    PciBus bus;
};

struct PciTree {
    std::vector<PciRootBus> roots;     // the host bus 0 first, then "root_buses"
    PciFunction* smbus = nullptr;      // the function marked "smbus": true
    unsigned last_bus = 0;             // the highest bus number the firmware gave
};

// Throws ConfigError.
void build_pci_tree(const json& doc, PciTree& tree);

// The 64 doublewords of a PCI configuration file: an array of 64 numbers, or
// the file's text with or without its first line ("%d %d").
std::array<uint32_t, 64> parse_pcg(const json& v, const std::string& path);

// Visits every function of the tree, parents before their secondary bus.
template <class F>
void for_each_function(const PciBus& bus, F&& f) {
    for (const auto& fn : bus) {
        f(*fn);
        for_each_function(fn->bus, f);
    }
}

}  // namespace vexsim
