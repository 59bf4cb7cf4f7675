// Every PCI-to-PCI and CardBus bridge as a device: routing follows its bus
// numbers and its bridge control, and the end of a secondary bus reset
// brings the functions behind it up with their power-on configuration.
#pragma once

#include "pci/write_hook.h"

namespace vexsim {

class BridgeDevice : public ConfigWriteHook {
public:
    void write(PciFunction& f, unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) override;

protected:
    // After the bridge's configuration changed: what routing and the
    // functions behind it make of the change. was_reset: the secondary bus
    // was held in reset before.
    static void changed(PciFunction& f, bool was_reset, PciFabric& fabric);
};

}  // namespace vexsim
