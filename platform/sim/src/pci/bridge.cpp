// The bridge as a device.
#include "pci/bridge.h"

#include "pci/fabric.h"

namespace vexsim {

using namespace pcireg;

void BridgeDevice::write(PciFunction& f, unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) {
    const bool was_reset = f.in_secondary_reset();
    f.space.write(reg, width, value);
    // Only the bus numbers and the bridge control move routing.
    if ((reg >> 2) == (B_PRIMARY >> 2) || (reg >> 2) == (B_CONTROL >> 2)) changed(f, was_reset, fabric);
}

void BridgeDevice::changed(PciFunction& f, bool was_reset, PciFabric& fabric) {
    fabric.reroute();
    if (was_reset && !f.in_secondary_reset()) fabric.reset_behind(f);
}

}  // namespace vexsim
