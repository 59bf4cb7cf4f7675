// The 0x104C/0x8231 bridge's chip reset.
#include "pci/bridge_8231.h"

#include "pci/fabric.h"

namespace vexsim {

void Bridge8231::write(PciFunction& f, unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) {
    // Any write whose byte 0x41 has bit 0 set resets the chip instead; the
    // functions behind keep their configuration unless the reset ends a
    // secondary bus reset.
    const bool chip_reset = reg <= kDiag && kDiag < reg + width && ((value >> (8 * (kDiag - reg))) & kChipReset) != 0;
    if (!chip_reset) {
        BridgeDevice::write(f, reg, width, value, fabric);
        return;
    }
    const bool was_reset = f.in_secondary_reset();
    f.space.reset();
    changed(f, was_reset, fabric);
}

}  // namespace vexsim
