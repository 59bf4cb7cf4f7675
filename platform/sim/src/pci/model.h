// The PCI side of the station: the PCI BIOS (interrupt 0x1A, AH = 0xB1), the
// tree of buses, bridges and functions with their configuration spaces and
// write masks, the module slots, the 0x104C/0x8231 bridge, the DPMI host's
// refusal knob and the first megabyte of memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/node.h"
#include "vexo_hw.h"

namespace vexsim {

class Station;

class PciModel {
public:
    PciModel();
    ~PciModel();
    // Reads "pci_bios", "pci", "root_buses" and "memory" of the station file.
    void configure(Station& st, const json& doc);
    // state["functions"] and what else the PCI side keeps (slot power).
    void save_state(json& state) const;
    void restore_state(const json& state);

    // Interrupt 0x1A: the PCI BIOS. via_dpmi tells the trace which way it came.
    void int1a(__dpmi_regs& r, bool via_dpmi);
    bool dpmi_refuses() const;

    // dos_peekl: a doubleword of the first megabyte.
    uint32_t peekl(uint32_t linear) const;

    // Module slots (0 to 3).
    void set_slot_power(int module, bool on);
    bool slot_powered(int module) const;
    bool slot_has_card(int module) const;

    // The SMBus host controller's decode: true when port is one of its
    // registers (its first I/O BAR's current value, I/O space enabled);
    // offset is then the register offset.
    bool smbus_port(uint16_t port, unsigned& offset) const;

    // The model's view of a function's doubleword, for tests (see vexsim/sim.h).
    std::optional<uint32_t> model_dword(const std::string& path, unsigned reg) const;

    // For vexsim status: the functions with their locations and IDs.
    void describe(std::ostream& os) const;
    // The card in a module's slot, in a few words ("8086:105E at 03:00, 2 functions").
    std::string card_text(int module) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexsim
