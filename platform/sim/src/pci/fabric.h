// The PCI fabric: the root buses, the bridges and the buses behind them, and
// the routing of a configuration cycle to the function it reaches. A cycle
// reaches a bus behind a bridge only through the bridges' current secondary
// and subordinate numbers, as on hardware.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pci/slots.h"
#include "pci/tree.h"

namespace vexsim {

class PciFabric {
public:
    // Takes the tree the builder made.
    void adopt(PciTree tree);

    unsigned last_bus() const { return tree_.last_bus; }
    PciFunction* smbus() const { return tree_.smbus; }
    SlotPower& slots() { return slots_; }
    const SlotPower& slots() const { return slots_; }

    // The function that answers a configuration cycle to bus, devfn; nullptr
    // when none does (the cycle ends in master abort).
    PciFunction* locate(unsigned bus, unsigned devfn) const {
        const BusIndex* b = reach(bus & 0xFF);
        if (!b) return nullptr;
        PciFunction* f = b->at[devfn & 0xFF];
        return f && powered(*f) ? f : nullptr;
    }
    // The index-th answering function for which match is true, bus by bus
    // (0 to 255), in devfn order: true with its bus and devfn.
    template <class Match>
    bool find(Match&& match, unsigned index, unsigned& bus, unsigned& devfn) const {
        for (unsigned n = 0; n < 256; ++n) {
            const BusIndex* b = reach(n);
            if (!b) continue;
            for (const auto& f : *b->bus) {
                if (!powered(*f) || !match(*f)) continue;
                if (index-- == 0) {
                    bus = n;
                    devfn = f->devfn();
                    return true;
                }
            }
        }
        return false;
    }
    // A configuration write that the BIOS let through: the function's device
    // decides what it does.
    void write(PciFunction& f, unsigned reg, unsigned width, uint32_t value) { f.config_write(reg, width, value, *this); }

    // Routing may have changed (a bridge's bus numbers or bridge control
    // written, a reset, slot power): worked out again when next asked.
    void reroute() { routed_.fill(false); }
    // Brings every function behind a bridge, at any depth, up with its
    // power-on configuration (the end of a secondary bus reset).
    void reset_behind(const PciFunction& bridge);

    // Powered (its slot, if any, is on).
    bool powered(const PciFunction& f) const { return f.slot < 0 || slots_.powered(f.slot); }
    // Powered and not held in reset by a bridge above it.
    bool alive(const PciFunction& f) const;
    // The bus number at which the function answers now, or -1 when no
    // configuration cycle reaches its bus.
    int bus_number(const PciFunction& f) const;

    // Every function by its path ("1c.0/00.1"), in path order.
    const std::map<std::string, PciFunction*>& by_path() const { return by_path_; }
    const std::vector<PciRootBus>& roots() const { return tree_.roots; }

private:
    // A bus's functions by devfn.
    struct BusIndex {
        const PciBus* bus = nullptr;
        std::array<PciFunction*, 256> at{};
    };
    bool forwards(const PciFunction& b) const {
        return b.has_bus_numbers() && powered(b) && !b.in_secondary_reset() && b.secondary_bus() != 0;
    }
    const PciBus* resolve(unsigned bus) const;
    // For each bus number the bus it reaches, worked out when first asked.
    const BusIndex* reach(unsigned n) const {
        if (!routed_[n]) {
            const PciBus* bus = resolve(n);
            route_[n] = bus ? index_of_.at(bus) : nullptr;
            routed_[n] = true;
        }
        return route_[n];
    }

    PciTree tree_;
    SlotPower slots_;
    std::map<std::string, PciFunction*> by_path_;
    std::vector<std::unique_ptr<BusIndex>> indexes_;
    std::unordered_map<const PciBus*, const BusIndex*> index_of_;
    mutable std::array<const BusIndex*, 256> route_{};
    mutable std::array<bool, 256> routed_{};
};

}  // namespace vexsim
