// The simulated station as one object: clock, trace, the PCI side, the SMBus
// side with its modules, the 8254, the keyboard, the first megabyte and the
// interrupt flag.
#pragma once

#include <string>

#include "config/node.h"
#include "core/clock.h"
#include "core/trace.h"
#include "legacy/first_megabyte.h"
#include "legacy/keyboard.h"
#include "legacy/pit.h"
#include "pci/model.h"
#include "smbus/model.h"

namespace vexsim {

class Station {
public:
    Station();
    // Build the station from a parsed station file; throws ConfigError.
    void configure(const json& doc);
    json save_state() const;
    // The state object as the station file's "state" member holds it: as the
    // library writes it with an indent of 2, nested one level.
    std::string state_text() const;

    Clock clock;
    Trace trace;
    PciModel pci;
    SmbusModel smbus;
    PitModel pit;
    Keyboard keys;
    FirstMegabyte memory;
    bool iflag = true;  // the processor's interrupt flag
    bool fresh = true;  // no state object yet: the station starts afresh

    // Something that would hang real hardware: standard error and the trace.
    void hazard(const std::string& what);
};

}  // namespace vexsim
