// Routing configuration cycles through the bridges' bus numbers.
#include "pci/fabric.h"

#include "core/clock.h"

namespace vexsim {

using namespace pcireg;

void PciFabric::adopt(PciTree tree, const Clock& clock) {
    tree_ = std::move(tree);
    clock_ = &clock;
    slots_ = SlotPower{};
    host_bridge_ = nullptr;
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
    for (const auto& f : tree_.roots.front().bus)
        if ((f->space.poweron[CLASS >> 2] >> 16) == 0x0600) {
            host_bridge_ = f.get();
            break;
        }
    reroute();
}

// A configuration cycle to bus n: a root bus by its number, else down through
// the bridge whose secondary..subordinate range holds n, to the bus whose
// number it is. It stops at a bridge that holds its secondary bus in reset:
// nothing behind answers. Nothing claims it: the cycle ends on the host bus.
PciFabric::Route PciFabric::resolve(unsigned n) const {
    for (const auto& root : tree_.roots)
        if (root.number == n) return {index_of_.at(&root.bus), nullptr, n == 0};
    for (const auto& root : tree_.roots) {
        const PciBus* bus = &root.bus;
        PciFunction* last = nullptr;
        for (;;) {
            PciFunction* claim = nullptr;
            for (const auto& f : *bus)
                if (forwards(*f) && f->secondary_bus() <= n && n <= f->subordinate_bus()) {
                    claim = f.get();
                    break;
                }
            if (!claim) break;
            last = claim;
            if (claim->secondary_bus() == n) return {index_of_.at(&claim->bus), claim, false};
            if (claim->in_secondary_reset()) break;
            bus = &claim->bus;
        }
        if (last) return {nullptr, last, false};
    }
    return {nullptr, nullptr, true};
}

void PciFabric::read_aborted(unsigned bus) {
    constexpr uint32_t kReceived = STATUS_RECEIVED_MASTER_ABORT << 16;
    const Route& r = reach(bus & 0xFF);
    if (r.bridge) {
        // The secondary status: 0x1E of a PCI-to-PCI bridge, 0x16 of a
        // CardBus bridge unless the upper half of its 64-bit BAR took it.
        const unsigned sec = r.bridge->layout == Layout::cardbus ? C_SEC_STATUS : B_SEC_STATUS;
        if (r.bridge->displaced != (sec & ~3u)) r.bridge->space.cur[sec >> 2] |= kReceived;
    } else if (r.host && host_bridge_) {
        host_bridge_->space.cur[STATUS >> 2] |= kReceived;
    }
}

void PciFabric::come_up(PciFunction& f, uint64_t at) const {
    f.space.reset();
    f.ready_at = tree_.settle_us ? at + tree_.settle_us : 0;
}

void PciFabric::reset_behind(const PciFunction& bridge) {
    const uint64_t now = clock_->now();
    for_each_function(bridge.bus, [&](PciFunction& g) { come_up(g, now); });
}

bool PciFabric::switch_slot(int slot, bool on, uint64_t at) {
    if (!slots_.set(slot, on)) return false;
    if (on)
        for (PciFunction* f : slots_.card(slot)) come_up(*f, at);
    reroute();
    return true;
}

bool PciFabric::settling(const PciFunction& f) const { return f.ready_at && clock_->now() < f.ready_at; }

bool PciFabric::alive(const PciFunction& f) const {
    if (!powered(f) || settling(f)) return false;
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
    const Route r = resolve(s);
    return r.bus && r.bus->bus == &f.parent->bus ? static_cast<int>(s) : -1;
}

}  // namespace vexsim
