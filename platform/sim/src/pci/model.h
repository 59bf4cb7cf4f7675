// The PCI side of the station: the PCI BIOS over the fabric of buses,
// bridges and functions, and the module slots. What the rest of the station
// sees of it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "config/node.h"
#include "pci/bios.h"
#include "pci/fabric.h"
#include "vexo_hw.h"

namespace vexsim {

class Station;

class PciModel {
public:
    // Reads "pci_bios", "pci" and "root_buses" of the station file.
    void configure(Station& st, const json& doc);
    // state["functions"] and what else the PCI side keeps (slot power, the
    // functions still settling).
    void save_state(json& state) const;
    void restore_state(const json& state);

    // Interrupt 0x1A: the PCI BIOS. via_dpmi tells the trace which way it came.
    void int1a(__dpmi_regs& r, bool via_dpmi) { bios_.call(r, via_dpmi); }
    bool dpmi_refuses() const { return bios_.dpmi_refuses(); }

    // Module slots (0 to 3). Switching one is an event of the run at
    // station time at, traced; the station's set-up before the run is not.
    void set_slot_power(int module, bool on, uint64_t at);
    void set_slot_power_at_start(int module, bool on);
    bool slot_powered(int module) const { return fabric_.slots().powered(module); }
    bool slot_has_card(int module) const { return fabric_.slots().has_card(module); }

    // The SMBus host controller's decode: true when port is one of its
    // registers (its first I/O BAR's current value, I/O space enabled);
    // offset is then the register offset.
    bool smbus_port(uint16_t port, unsigned& offset) const;
    // Host enable of the SMBus host controller (its register 0x40 bit 0):
    // it runs transactions only while this is set.
    bool smbus_host_enabled() const;

    // The model's view of a function's doubleword, for tests (see vexsim/sim.h).
    std::optional<uint32_t> model_dword(const std::string& path, unsigned reg) const;

    // For vexsim status: the functions with their locations and IDs.
    void describe(std::ostream& os) const;
    // The card in a module's slot, in a few words ("8086:105E at 03:00, 2 functions").
    std::string card_text(int module) const;

private:
    Station* st_ = nullptr;
    PciFabric fabric_;
    PciBios bios_;
};

}  // namespace vexsim
