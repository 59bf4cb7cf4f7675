// The PCI Express-to-PCI bridge 0x104C/0x8231 of the real-mode utilities: a
// bridge whose chip reset (bit 0 of register 0x41) returns its configuration
// to the power-on values; the bit reads back 0.
#pragma once

#include "pci/bridge.h"

namespace vexsim {

class Bridge8231 : public BridgeDevice {
public:
    static constexpr uint32_t kId = 0x8231104C;  // device << 16 | vendor
    static constexpr unsigned kDiag = 0x41;
    static constexpr uint32_t kChipReset = 0x01;

    void write(PciFunction& f, unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) override;
};

}  // namespace vexsim
