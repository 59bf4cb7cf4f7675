// The start of an in-process case of the module layer: the station active
// and the SMBus driver at the base of the fixture's controller (I/O 0xF000),
// as smb_Init leaves it, without the scan that smb_Init makes.
#pragma once

#include "in_process.h"
#include "modules.h"
#include "smbctrl.h"

namespace vexo_test {

inline void use_module_station(const json& station) {
    use_station(station);
    SMBC_BADR = 0xF000;
    vexsim::clear_trace();
}

}  // namespace vexo_test
