// The PCI fabric: the root buses, the bridges and the buses behind them, and
// the routing of a configuration cycle to the function it reaches. A cycle
// reaches a bus behind a bridge only through the bridges' current secondary
// and subordinate numbers, as on hardware; one that no function answers ends
// in master abort, which the bridge that put it on the bus records.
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

class Clock;

class PciFabric {
public:
    // Takes the tree the builder made; clock is the station's.
    void adopt(PciTree tree, const Clock& clock);

    unsigned last_bus() const { return tree_.last_bus; }
    uint64_t settle_us() const { return tree_.settle_us; }
    PciFunction* smbus() const { return tree_.smbus; }
    // The host bridge: the first function of class 0x0600xx on the host bus
    // 0, or nullptr when the station describes none.
    PciFunction* host_bridge() const { return host_bridge_; }
    SlotPower& slots() { return slots_; }
    const SlotPower& slots() const { return slots_; }

    // The function that answers a configuration cycle to bus, devfn; nullptr
    // when none does.
    PciFunction* locate(unsigned bus, unsigned devfn) const {
        const Route& r = reach(bus & 0xFF);
        if (!r.bus) return nullptr;
        PciFunction* f = r.bus->at[devfn & 0xFF];
        return f && answers(*f) ? f : nullptr;
    }
    // A configuration read to bus, devfn that no function answered: the
    // master abort is recorded as Received Master Abort by the bridge that
    // put the cycle on the bus where it ended (its secondary status), or on
    // the host bus by the host bridge (its status).
    void read_aborted(unsigned bus);
    // The index-th answering function for which match is true, bus by bus
    // (0 to 255), in devfn order: true with its bus and devfn.
    template <class Match>
    bool find(Match&& match, unsigned index, unsigned& bus, unsigned& devfn) const {
        for (unsigned n = 0; n < 256; ++n) {
            const BusIndex* b = reach(n).bus;
            if (!b) continue;
            for (const auto& f : *b->bus) {
                if (!answers(*f) || !match(*f)) continue;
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
    void write(PciFunction& f, unsigned reg, unsigned width, uint32_t value) {
        f.config_write(reg, width, value, *this);
    }

    // Routing may have changed (a bridge's bus numbers or bridge control
    // written, a reset, slot power): worked out again when next asked.
    void reroute() { routed_.fill(false); }
    // Brings every function behind a bridge, at any depth, up with its
    // power-on configuration (the end of a secondary bus reset).
    void reset_behind(const PciFunction& bridge);
    // Switches a slot's power at station time at: the card's functions come
    // up with their power-on configuration when it comes on. False when the
    // slot was so already.
    bool switch_slot(int slot, bool on, uint64_t at);

    // Powered (its slot, if any, is on).
    bool powered(const PciFunction& f) const { return f.slot < 0 || slots_.powered(f.slot); }
    // Powered, not held in reset by a bridge above it and not settling.
    bool alive(const PciFunction& f) const;
    // Reads as absent for a while after power-on or a reset.
    bool settling(const PciFunction& f) const;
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
    // Where a cycle to a bus number goes: the bus it reaches (nullptr: none),
    // and the bridge that put it on the bus where it ends, whether it
    // reaches its bus or not (nullptr: a root bus, the host bus 0 when
    // host is set).
    struct Route {
        const BusIndex* bus = nullptr;
        PciFunction* bridge = nullptr;
        bool host = false;
    };
    // A bridge takes a cycle for its bus range while it answers, even while
    // its secondary bus is held in reset (nothing there answers then).
    bool forwards(const PciFunction& b) const { return b.has_bus_numbers() && powered(b) && b.secondary_bus() != 0; }
    // On a bus that a cycle reaches: powered, the bridge above it does not
    // hold its bus in reset, and it has settled.
    bool answers(const PciFunction& f) const {
        return powered(f) && !(f.parent && f.parent->in_secondary_reset()) && !settling(f);
    }
    // Power-on configuration, and the settle time from at.
    void come_up(PciFunction& f, uint64_t at) const;
    Route resolve(unsigned bus) const;
    // For each bus number its route, worked out when first asked.
    const Route& reach(unsigned n) const {
        if (!routed_[n]) {
            route_[n] = resolve(n);
            routed_[n] = true;
        }
        return route_[n];
    }

    PciTree tree_;
    const Clock* clock_ = nullptr;
    SlotPower slots_;
    PciFunction* host_bridge_ = nullptr;
    std::map<std::string, PciFunction*> by_path_;
    std::vector<std::unique_ptr<BusIndex>> indexes_;
    std::unordered_map<const PciBus*, const BusIndex*> index_of_;
    mutable std::array<Route, 256> route_{};
    mutable std::array<bool, 256> routed_{};
};

}  // namespace vexsim
