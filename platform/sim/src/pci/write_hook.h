// What a device does on a configuration write beyond its write masks. A plain
// function has no hook: the masks alone decide. A bridge and the special
// bridges are small devices with a hook of their own.
#pragma once

#include <cstdint>

namespace vexsim {

class PciFabric;
struct PciFunction;

class ConfigWriteHook {
public:
    virtual ~ConfigWriteHook() = default;
    // A write of width bytes at reg that the BIOS let through, in place of
    // the masked write; fabric is where routing and resets are told.
    virtual void write(PciFunction& f, unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) = 0;
};

}  // namespace vexsim
