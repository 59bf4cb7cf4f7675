// Placeholder of the PCI side: compiles, answers nothing. Replaced by the real model.
#include "pci_model.h"

#include <ostream>

#include "station.h"

namespace vexsim {

// Gives fixed answers to PCI requests and keeps no state: configuration and saved state are
// ignored, and queries report zero, false or nothing.
struct PciModel::Impl {};

PciModel::PciModel() : impl_(std::make_unique<Impl>()) {}
PciModel::~PciModel() = default;
void PciModel::configure(Station&, const json& doc) {
    (void)doc;
}
void PciModel::save_state(json&) const {}
void PciModel::restore_state(const json&) {}
// Whatever function the registers ask for, the call comes back with carry set and AH = 0x81, the
// PCI BIOS code for an unsupported function.
void PciModel::int1a(__dpmi_regs& r, bool) {
    r.b.ah = 0x81;
    r.w.flags |= VEXO_FLAG_CARRY;
}
bool PciModel::dpmi_refuses() const { return false; }
uint32_t PciModel::peekl(uint32_t) const { return 0; }
void PciModel::set_slot_power(int, bool) {}
bool PciModel::slot_powered(int) const { return false; }
bool PciModel::slot_has_card(int) const { return false; }
bool PciModel::smbus_port(uint16_t, unsigned&) const { return false; }
std::optional<uint32_t> PciModel::model_dword(const std::string&, unsigned) const { return std::nullopt; }
void PciModel::describe(std::ostream&) const {}
std::string PciModel::card_text(int) const { return "none"; }

}  // namespace vexsim
