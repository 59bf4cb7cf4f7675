// Configuration space registers as the simulated functions lay them out: each
// register's offset once, its bits indented under it.
#pragma once

#include <cstdint>

namespace vexsim::pcireg {

// The layout above is kept by hand: clang-format would flatten the bits.
// clang-format off

// Common to every header type.
constexpr unsigned VENDOR_ID = 0x00;
constexpr unsigned DEVICE_ID = 0x02;
constexpr unsigned COMMAND = 0x04;
constexpr uint32_t   COMMAND_IO = 0x0001;       // I/O space enable
constexpr uint32_t   COMMAND_MEMORY = 0x0002;   // memory space enable
constexpr uint32_t   COMMAND_MASK_DEFAULT = 0x0547;
constexpr unsigned STATUS = 0x06;
constexpr uint32_t   STATUS_CAP_LIST = 0x0010;   // a capability list from the capabilities pointer
constexpr uint32_t   STATUS_RECEIVED_MASTER_ABORT = 0x2000;
constexpr uint32_t   STATUS_RW1C_DEFAULT = 0xF900;
constexpr unsigned REVISION = 0x08;
constexpr unsigned CLASS = 0x09;                // 24 bits: base class, subclass, interface
constexpr unsigned CACHE_LINE = 0x0C;
constexpr unsigned LATENCY = 0x0D;
constexpr unsigned HEADER_TYPE = 0x0E;
constexpr uint32_t   HEADER_MULTI = 0x80;       // other functions in the device
constexpr unsigned BIST = 0x0F;
constexpr unsigned BAR0 = 0x10;
constexpr uint32_t   BAR_IO = 0x1;              // bit 0: an I/O register
constexpr uint32_t   BAR_MEM_1M = 0x2;          // bits 2:1 = 01: below 1 MB
constexpr uint32_t   BAR_MEM_64 = 0x4;          // bits 2:1 = 10: 64-bit, takes two positions
constexpr uint32_t   BAR_PREFETCH = 0x8;
constexpr unsigned IRQ_LINE = 0x3C;
constexpr unsigned IRQ_PIN = 0x3D;

// Header type 0, a normal function.
constexpr unsigned N_CARDBUS_CIS = 0x28;
constexpr unsigned N_SUBSYSTEM_VENDOR = 0x2C;
constexpr unsigned N_SUBSYSTEM_ID = 0x2E;
constexpr unsigned N_ROM = 0x30;
constexpr uint32_t   ROM_ENABLE = 0x1;
constexpr unsigned N_CAP_POINTER = 0x34;
constexpr unsigned N_MIN_GRANT = 0x3E;
constexpr unsigned N_MAX_LATENCY = 0x3F;
constexpr unsigned N_BARS = 6;

// Header type 1, a PCI-to-PCI bridge.
constexpr unsigned B_PRIMARY = 0x18;
constexpr unsigned B_SECONDARY = 0x19;
constexpr unsigned B_SUBORDINATE = 0x1A;
constexpr unsigned B_SEC_LATENCY = 0x1B;
constexpr unsigned B_IO_BASE = 0x1C;            // low nibble read-only: 1 = 32-bit I/O
constexpr unsigned B_IO_LIMIT = 0x1D;
constexpr unsigned B_SEC_STATUS = 0x1E;         // write-one-to-clear like the status register, the same bits
constexpr unsigned B_MEM_BASE = 0x20;
constexpr unsigned B_MEM_LIMIT = 0x22;
constexpr unsigned B_PREF_BASE = 0x24;          // low nibble read-only: 1 = 64-bit
constexpr unsigned B_PREF_LIMIT = 0x26;
constexpr unsigned B_PREF_BASE_UPPER = 0x28;
constexpr unsigned B_PREF_LIMIT_UPPER = 0x2C;
constexpr unsigned B_IO_UPPER = 0x30;           // I/O base and limit, upper halves
constexpr unsigned B_CAP_POINTER = 0x34;
constexpr unsigned B_ROM = 0x38;
constexpr unsigned B_CONTROL = 0x3E;
constexpr uint32_t   B_CONTROL_SEC_RESET = 0x40; // secondary bus reset
constexpr uint32_t   B_CONTROL_MASK = 0x0FFF;
constexpr unsigned B_BARS = 2;

// Header type 2, a CardBus bridge (bus numbers at the same places as type 1).
constexpr unsigned C_CAP_POINTER = 0x14;
constexpr unsigned C_SEC_STATUS = 0x16;
constexpr unsigned C_MEM_WINDOWS = 0x1C;        // base 0, limit 0, base 1, limit 1
constexpr unsigned C_IO_WINDOWS = 0x2C;         // base 0, limit 0, base 1, limit 1
constexpr unsigned C_CONTROL = 0x3E;
constexpr uint32_t   C_CONTROL_MASK = 0x07FF;
constexpr unsigned C_SUBSYSTEM_VENDOR = 0x40;
constexpr unsigned C_SUBSYSTEM_ID = 0x42;
constexpr unsigned C_LEGACY_BASE = 0x44;
constexpr unsigned C_BARS = 1;

// The SMBus host controller's own registers.
constexpr unsigned SMB_HOSTC = 0x40;            // host configuration
constexpr uint32_t   SMB_HOSTC_HST_EN = 0x01;   // host enable: the controller runs transactions

// A capability in the device-specific area: its ID, then the offset of the
// next one (0: the last).
constexpr unsigned CAP_ID = 0;
constexpr unsigned CAP_NEXT = 1;

// clang-format on

}  // namespace vexsim::pcireg
