// Routing configuration cycles through the bridges' bus numbers.
#include "pci/fabric.h"

namespace vexsim {

void PciFabric::adopt(PciTree tree) {
    tree_ = std::move(tree);
    slots_ = SlotPower{};
    by_path_.clear();
    indexes_.clear();
    index_of_.clear();
    auto add = [&](const PciBus& bus) {
        auto ix = std::make_unique<BusIndex>();
        ix->bus = &bus;
        for (const auto& f : bus) ix->at[f->devfn()] = f.get();
        index_of_[&bus] = ix.get();
        indexes_.push_back(std::move(ix));
    };
    for (auto& root : tree_.roots) {
        add(root.bus);
        for_each_function(root.bus, [&](PciFunction& f) {
            by_path_[f.path] = &f;
            if (f.slot >= 0) slots_.add_card_function(f);
            if (f.is_bridge()) add(f.bus);
        });
    }
    reroute();
}

// A configuration cycle to bus n: a root bus by its number, else down through
// the bridge whose secondary..subordinate range holds n, to the bus whose
// number it is. Nothing claims it: master abort (nullptr).
const PciBus* PciFabric::resolve(unsigned n) const {
    for (const auto& root : tree_.roots)
        if (root.number == n) return &root.bus;
    for (const auto& root : tree_.roots) {
        const PciBus* bus = &root.bus;
        bool claimed = false;
        for (;;) {
            const PciFunction* claim = nullptr;
            for (const auto& f : *bus)
                if (forwards(*f) && f->secondary_bus() <= n && n <= f->subordinate_bus()) {
                    claim = f.get();
                    break;
                }
            if (!claim) break;
            claimed = true;
            if (claim->secondary_bus() == n) return &claim->bus;
            bus = &claim->bus;
        }
        if (claimed) return nullptr;
    }
    return nullptr;
}

void PciFabric::reset_behind(const PciFunction& bridge) {
    for_each_function(bridge.bus, [](PciFunction& g) { g.space.reset(); });
}

bool PciFabric::alive(const PciFunction& f) const {
    if (!powered(f)) return false;
    for (const PciFunction* p = f.parent; p; p = p->parent)
        if (p->in_secondary_reset()) return false;
    return true;
}

int PciFabric::bus_number(const PciFunction& f) const {
    if (!f.parent) {
        for (const auto& root : tree_.roots)
            for (const auto& g : root.bus)
                if (g.get() == &f) return static_cast<int>(root.number);
        return -1;
    }
    unsigned s = f.parent->secondary_bus();
    return resolve(s) == &f.parent->bus ? static_cast<int>(s) : -1;
}

}  // namespace vexsim
