// The header layouts of a configuration space as tables: the keys of the
// station file that name a header register, where each layout has it, and
// the write masks of each layout's registers.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "pci/function.h"
#include "pci/regs.h"

namespace vexsim::pcilayout {

using namespace pcireg;

// The header layouts: what each type has where, and the write masks of its
// registers (the command register and the status bits come from knobs).
inline constexpr unsigned kNone = 0x100;  // no such register in this layout

struct MaskEntry {
    unsigned reg;    // a doubleword
    uint32_t wmask;  // its writable bits
};

inline constexpr MaskEntry kCommonMasks[] = {
    {CACHE_LINE, 0x0000FFFF},  // cache line size, latency timer
    {IRQ_LINE, 0x000000FF},    // interrupt line
};
inline constexpr MaskEntry kBridgeMasks[] = {
    {B_PRIMARY, 0xFFFFFFFF},    // bus numbers, secondary latency timer
    {B_IO_BASE, 0x0000F0F0},    // the I/O window's upper nibbles
    {B_MEM_BASE, 0xFFF0FFF0},   // the memory window but its low nibbles
    {B_PREF_BASE, 0xFFF0FFF0},  // the prefetchable window but its low nibbles
    {B_CONTROL & ~3u, B_CONTROL_MASK << 16},
};
inline constexpr MaskEntry kCardbusMasks[] = {
    {B_PRIMARY, 0xFFFFFFFF},      // bus numbers, CardBus latency timer
    {C_MEM_WINDOWS, 0xFFFFF000},  // memory base 0, limit 0, base 1, limit 1
    {C_MEM_WINDOWS + 4, 0xFFFFF000},  {C_MEM_WINDOWS + 8, 0xFFFFF000},
    {C_MEM_WINDOWS + 12, 0xFFFFF000}, {C_IO_WINDOWS, 0xFFFFFFFC},  // I/O base 0, limit 0, base 1, limit 1
    {C_IO_WINDOWS + 4, 0xFFFFFFFC},   {C_IO_WINDOWS + 8, 0xFFFFFFFC},
    {C_IO_WINDOWS + 12, 0xFFFFFFFC},  {C_CONTROL & ~3u, C_CONTROL_MASK << 16},
    {C_LEGACY_BASE, 0xFFFFFFFF},
};

struct LayoutInfo {
    const char* type;  // the station file's word
    uint8_t header_type;
    uint32_t default_class;  // 0: "class" is required
    unsigned bars;           // BAR positions from 0x10
    unsigned rom;            // the expansion ROM register
    unsigned sec_status;     // the secondary status, cleared by writing 1 like the status
    unsigned specific;       // the first device-specific doubleword
    unsigned cap_pointer;    // the capabilities pointer
    std::span<const MaskEntry> masks;
};

inline constexpr LayoutInfo kLayouts[] = {
    {"normal", 0, 0, N_BARS, N_ROM, kNone, 0x40, N_CAP_POINTER, {}},
    {"bridge", 1, 0x060400, B_BARS, B_ROM, B_SEC_STATUS, 0x40, B_CAP_POINTER, kBridgeMasks},
    {"cardbus", 2, 0x060700, C_BARS, kNone, C_SEC_STATUS, 0x48, C_CAP_POINTER, kCardbusMasks},
};

inline const LayoutInfo& info(Layout l) { return kLayouts[static_cast<size_t>(l)]; }

// The keys that name a header register, in the order they are read; reg by
// layout (normal, bridge, CardBus), kNone where the layout has no such
// register and the key is refused with the reason given.
struct HeaderField {
    const char* key;
    unsigned width;
    unsigned reg[3];
    const char* refused = nullptr;
    bool identity = false;  // required unless an image gives it (or, the class, the layout has a default)
};

inline constexpr const char* kNoGrant = "only a normal function has this register (0x3E is a bridge's bridge control)";
inline constexpr const char* kNoLatency =
    "only a normal function has this register (0x3F is a bridge's bridge control)";
inline constexpr const char* kNoSubsystem = "a PCI-to-PCI bridge has no subsystem ID registers in its header";
inline constexpr const char* kNoBusNumbers = "only a bridge has bus numbers";

inline constexpr HeaderField kFields[] = {
    {"vendor", 2, {VENDOR_ID, VENDOR_ID, VENDOR_ID}, nullptr, true},
    {"device", 2, {DEVICE_ID, DEVICE_ID, DEVICE_ID}, nullptr, true},
    {"class", 3, {CLASS, CLASS, CLASS}, nullptr, true},
    {"revision", 1, {REVISION, REVISION, REVISION}},
    {"header_type", 1, {HEADER_TYPE, HEADER_TYPE, HEADER_TYPE}},
    {"command", 2, {COMMAND, COMMAND, COMMAND}},
    {"status", 2, {STATUS, STATUS, STATUS}},
    {"cacheline", 1, {CACHE_LINE, CACHE_LINE, CACHE_LINE}},
    {"latency", 1, {LATENCY, LATENCY, LATENCY}},
    {"bist", 1, {BIST, BIST, BIST}},
    {"irq_line", 1, {IRQ_LINE, IRQ_LINE, IRQ_LINE}},
    {"irq_pin", 1, {IRQ_PIN, IRQ_PIN, IRQ_PIN}},
    {"min_grant", 1, {N_MIN_GRANT, kNone, kNone}, kNoGrant},
    {"max_latency", 1, {N_MAX_LATENCY, kNone, kNone}, kNoLatency},
    {"subsystem_vendor", 2, {N_SUBSYSTEM_VENDOR, kNone, C_SUBSYSTEM_VENDOR}, kNoSubsystem},
    {"subsystem_device", 2, {N_SUBSYSTEM_ID, kNone, C_SUBSYSTEM_ID}, kNoSubsystem},
    {"primary", 1, {kNone, B_PRIMARY, B_PRIMARY}, kNoBusNumbers},
    {"secondary", 1, {kNone, B_SECONDARY, B_SECONDARY}, kNoBusNumbers},
    {"subordinate", 1, {kNone, B_SUBORDINATE, B_SUBORDINATE}, kNoBusNumbers},
};

}  // namespace vexsim::pcilayout
