// One simulated PCI function: its configuration space, its fault knobs, its
// place in the tree and the device behind it (a write hook).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/numbered.h"
#include "pci/config_space.h"
#include "pci/regs.h"
#include "pci/write_hook.h"

namespace vexsim {

enum class Layout { normal, bridge, cardbus };

struct PciFunction {
    std::string path;  // place in the tree: "1c.0/00.1"
    std::string name;
    unsigned dev = 0, fn = 0;
    Layout layout = Layout::normal;
    int slot = -1;                                  // the card in module n's slot, or -1
    bool smbus = false;                             // the SMBus host controller
    PciFunction* parent = nullptr;                  // the bridge whose secondary bus holds it
    std::vector<std::unique_ptr<PciFunction>> bus;  // a bridge's secondary bus
    ConfigSpace space;
    std::unique_ptr<ConfigWriteHook> hook;  // nullptr: the masks alone
    // Coming up after slot power-on or a secondary bus reset: the function
    // reads as absent until this station time (0: it has settled).
    uint64_t ready_at = 0;
    // Reads of a doubleword that the BIOS fails: all of them, or those whose
    // number (counting every read of that doubleword in this run from 1) is
    // in reads.
    struct ReadFail {
        uint8_t code = 0x87;
        NumberRange reads;
        uint64_t count = 0;
    };
    std::map<unsigned, ReadFail> read_fail;    // by doubleword offset
    std::map<unsigned, uint8_t> write_refuse;  // doubleword offset -> BIOS code
    int io_bar = -1;                           // offset of the first I/O BAR, -1 when none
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

    // A configuration write that the BIOS let through.
    void config_write(unsigned reg, unsigned width, uint32_t value, PciFabric& fabric) {
        if (hook)
            hook->write(*this, reg, width, value, fabric);
        else
            space.write(reg, width, value);
    }

    unsigned devfn() const { return dev << 3 | fn; }
    bool is_bridge() const { return layout != Layout::normal; }
    // A bridge's bus numbers at 0x18, unless its last BAR's upper half took them.
    bool has_bus_numbers() const { return is_bridge() && displaced != pcireg::B_PRIMARY; }
    unsigned secondary_bus() const { return (space.dword(pcireg::B_PRIMARY) >> 8) & 0xFF; }
    unsigned subordinate_bus() const { return (space.dword(pcireg::B_PRIMARY) >> 16) & 0xFF; }
    bool in_secondary_reset() const {
        return is_bridge() && (space.read(pcireg::B_CONTROL, 2) & pcireg::B_CONTROL_SEC_RESET) != 0;
    }
    uint32_t id() const { return space.poweron[0]; }
};

using PciBus = std::vector<std::unique_ptr<PciFunction>>;

}  // namespace vexsim
