// One simulated PCI function: its 256-byte configuration space with the write
// masks that make it behave like hardware, its fault knobs and its place in
// the tree.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/numbered.h"

namespace vexsim {

// The configuration space as 64 doublewords. A write changes only the bits of
// wmask and clears the bits of w1c where it writes a 1; the other bits keep
// their value. Power-on holds what hardware brings up: the bits software
// cannot change; every writable bit 0.
struct ConfigSpace {
    std::array<uint32_t, 64> cur{};
    std::array<uint32_t, 64> poweron{};
    std::array<uint32_t, 64> wmask{};
    std::array<uint32_t, 64> w1c{};

    uint32_t dword(unsigned reg) const { return cur[(reg & 0xFF) >> 2]; }
    // width 1, 2 or 4 bytes at reg (the caller keeps the access inside one doubleword).
    uint32_t read(unsigned reg, unsigned width) const;
    void write(unsigned reg, unsigned width, uint32_t value);
    void reset() { cur = poweron; }
    uint8_t byte(unsigned reg) const { return static_cast<uint8_t>(read(reg, 1)); }
};

enum class Layout { normal, bridge, cardbus };

struct PciFunction {
    std::string path;          // place in the tree: "1c.0/00.1"
    std::string name;
    unsigned dev = 0, fn = 0;
    Layout layout = Layout::normal;
    int slot = -1;             // the card in module n's slot, or -1
    bool smbus = false;        // the SMBus host controller
    PciFunction* parent = nullptr;   // the bridge whose secondary bus holds it
    std::vector<std::unique_ptr<PciFunction>> bus;   // a bridge's secondary bus
    ConfigSpace space;
    // Reads of a doubleword that the BIOS fails: all of them, or those whose
    // number (counting every read of that doubleword in this run from 1) is
    // in reads.
    struct ReadFail {
        uint8_t code = 0x87;
        NumberRange reads;
        uint64_t count = 0;
    };
    std::map<unsigned, ReadFail> read_fail;     // by doubleword offset
    std::map<unsigned, uint8_t> write_refuse;   // doubleword offset -> BIOS code
    int io_bar = -1;           // offset of the first I/O BAR, -1 when none
    uint32_t io_bar_size = 0;
    // The doubleword after the BARs (0x28, 0x18, 0x14) when a 64-bit BAR in
    // the last position takes it for its upper half, else 0.
    unsigned displaced = 0;

    // The BIOS code with which a read (which counts) or a write of the
    // register at reg fails, or 0.
    uint8_t read_failed(unsigned reg) {
        auto it = read_fail.find(reg & 0xFC);
        if (it == read_fail.end()) return 0;
        ReadFail& r = it->second;
        return r.reads.contains(++r.count) ? r.code : 0;
    }
    uint8_t write_refused(unsigned reg) const {
        auto it = write_refuse.find(reg & 0xFC);
        return it == write_refuse.end() ? 0 : it->second;
    }

    unsigned devfn() const { return dev << 3 | fn; }
    bool is_bridge() const { return layout != Layout::normal; }
    // A bridge's bus numbers at 0x18, unless its last BAR's upper half took them.
    bool has_bus_numbers() const { return is_bridge() && displaced != 0x18; }
    uint32_t id() const { return space.poweron[0]; }
};

using PciBus = std::vector<std::unique_ptr<PciFunction>>;

}  // namespace vexsim
