// Building the PCI tree from the station file's "pci" and "root_buses":
// every key checked, every fault reported with its path.
#pragma once

#include "config/node.h"
#include "pci/tree.h"

namespace vexsim {

// Throws ConfigError.
void build_pci_tree(const json& doc, PciTree& tree);

}  // namespace vexsim
