// Placeholder of the SMBus side: compiles, answers nothing. Replaced by the real model.
#include "smbus_model.h"

#include <ostream>

#include "station.h"
#include "vexsim/sim.h"

namespace vexsim {

struct SmbusModel::Impl {};

SmbusModel::SmbusModel() : impl_(std::make_unique<Impl>()) {}
SmbusModel::~SmbusModel() = default;
void SmbusModel::configure(Station&, const json&) {}
void SmbusModel::save_state(json&) const {}
void SmbusModel::restore_state(const json&) {}
uint8_t SmbusModel::in(unsigned) { return 0xFF; }
void SmbusModel::out(unsigned, uint8_t) {}
void SmbusModel::tick(uint64_t) {}
void SmbusModel::settle() {}
ModuleView SmbusModel::view(int) const { return ModuleView{}; }
void SmbusModel::describe(std::ostream&) const {}

}  // namespace vexsim
