// The four module slots: the card in each (its functions, those behind a
// bridge of the card too) and whether the slot is powered.
#pragma once

#include <array>
#include <vector>

#include "pci/function.h"

namespace vexsim {

class SlotPower {
public:
    static constexpr int kSlots = 4;

    // A function of the card in its slot (f.slot 0 to 3).
    void add_card_function(PciFunction& f) { cards_[static_cast<size_t>(f.slot)].push_back(&f); }
    bool powered(int slot) const { return valid(slot) && power_[static_cast<size_t>(slot)]; }
    bool has_card(int slot) const { return valid(slot) && !cards_[static_cast<size_t>(slot)].empty(); }
    const std::vector<PciFunction*>& card(int slot) const { return cards_[static_cast<size_t>(slot)]; }
    // Switches a slot; false when it was so already.
    bool set(int slot, bool on) {
        if (!valid(slot) || power_[static_cast<size_t>(slot)] == on) return false;
        power_[static_cast<size_t>(slot)] = on;
        return true;
    }
    // The flags as the state holds them, and back (no reset: a restored
    // state brings its configuration spaces with it).
    const std::array<bool, kSlots>& flags() const { return power_; }
    void restore(const std::array<bool, kSlots>& flags) { power_ = flags; }

private:
    static bool valid(int slot) { return slot >= 0 && slot < kSlots; }
    std::array<bool, kSlots> power_{true, true, true, true};
    std::array<std::vector<PciFunction*>, kSlots> cards_;
};

}  // namespace vexsim
