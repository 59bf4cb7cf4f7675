// The SMBus side of the station: the host controller as a small state machine
// over its registers, the bus, and the MOX modules as slaves on it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "config/node.h"

namespace vexsim {

class Station;
struct ModuleView;

class SmbusModel {
public:
    SmbusModel();
    ~SmbusModel();
    // Reads "smbus" and "modules" of the station file (after the PCI side).
    void configure(Station& st, const json& doc);
    void save_state(json& state) const;
    void restore_state(const json& state);

    // A register of the controller (offset from its I/O base).
    uint8_t in(unsigned offset);
    void out(unsigned offset, uint8_t value);
    // Called by the core before the clock moves on to time t (a wait):
    // completes a transaction that ends by then, traced at its end time.
    void tick(uint64_t t);
    // Completes a transaction still running when the program ends.
    void settle();

    ModuleView view(int address) const;
    // For vexsim status: one block per module.
    void describe(std::ostream& os) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexsim
