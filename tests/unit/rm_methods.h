// The PCIViewer methods that make one PCI BIOS call each, as one table of
// cases for the two tests of the class: rm_registers_test, against a BIOS of
// its own that sees the whole register block, and rm_pciviewer_test, against
// the simulated station whose trace shows the call.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "PCIVIEW.h"

namespace rm_methods {

enum class Method {
    FindDevice,
    FindDeviceWithoutOutputs,
    FindClassCode,
    ReadByte,
    ReadWord,
    ReadDword,
    WriteByte,
    WriteWord,
    WriteDword,
};

// The arguments of a call: a search (device ID or class code, vendor ID,
// index) or an access (location, register, the value written).
struct Args {
    uint32_t id = 0;
    uint16_t vendor = 0;
    uint16_t index = 0;
    byte bus = 0, devfn = 0, reg = 0;
    uint32_t value = 0;
};

// The registers a call must load; -1 where the method loads nothing.
struct Loads {
    long long bx, cx, ecx, dx, si, edi;
};

struct MethodCase {
    const char* name;
    Method method;
    uint16_t ax;  // the function the method asks for
    // Against the test's own BIOS, which answers every call with
    // ECX = 0xA1B2C3D4 and BH:BL = 0x02:0x0F: the registers loaded, and what
    // the method hands back.
    Args bios;
    Loads loads;
    uint32_t bios_output;
    // Against the simulated station: the call and its registers as traced,
    // and what the method hands back (for a write, what the register holds
    // afterwards).
    Args station;
    const char* op;
    std::vector<std::pair<const char*, long long>> traced;
    uint32_t station_output;
};

// The case by its name, in test listings.
inline void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

inline bool is_write(Method m) { return m == Method::WriteByte || m == Method::WriteWord || m == Method::WriteDword; }

// The mask of the register a write of this method changes.
inline uint32_t write_mask(Method m) {
    return m == Method::WriteByte ? 0xFF : m == Method::WriteWord ? 0xFFFF : 0xFFFFFFFF;
}

// Calls the method with the arguments, its outputs preset to preset. out gets
// what it handed back: a location found as bus << 8 | devfn, the value read;
// 0 for a write or a search without outputs.
inline int call_method(PCIViewer& v, Method m, const Args& a, uint32_t preset, uint32_t& out) {
    byte bus = static_cast<byte>(preset), devfn = static_cast<byte>(preset), b = static_cast<byte>(preset);
    word w = static_cast<word>(preset);
    dword d = preset;
    int s = 0;
    out = 0;
    switch (m) {
    case Method::FindDevice:
        s = v.find_pci_device(static_cast<word>(a.id), a.vendor, a.index, &bus, &devfn);
        out = static_cast<uint32_t>(bus << 8 | devfn);
        break;
    case Method::FindDeviceWithoutOutputs:
        s = v.find_pci_device(static_cast<word>(a.id), a.vendor, a.index, nullptr, nullptr);
        break;
    case Method::FindClassCode:
        s = v.find_pci_class_code(a.id, a.index, &bus, &devfn);
        out = static_cast<uint32_t>(bus << 8 | devfn);
        break;
    case Method::ReadByte:
        s = v.read_configuration_byte(a.bus, a.devfn, a.reg, &b);
        out = b;
        break;
    case Method::ReadWord:
        s = v.read_configuration_word(a.bus, a.devfn, a.reg, &w);
        out = w;
        break;
    case Method::ReadDword:
        s = v.read_configuration_dword(a.bus, a.devfn, a.reg, &d);
        out = d;
        break;
    case Method::WriteByte: s = v.write_configuration_byte(a.bus, a.devfn, a.reg, static_cast<byte>(a.value)); break;
    case Method::WriteWord: s = v.write_configuration_word(a.bus, a.devfn, a.reg, static_cast<word>(a.value)); break;
    case Method::WriteDword: s = v.write_configuration_dword(a.bus, a.devfn, a.reg, a.value); break;
    }
    return s;
}

// The card behind the bridge of the station: bus 1, device 0.
constexpr byte CARD_BUS = 1;
constexpr byte CARD_DEVFN = 0x00;

inline Args search(uint32_t id, uint16_t vendor, uint16_t index) { return Args{id, vendor, index, 0, 0, 0, 0}; }
inline Args access(byte bus, byte devfn, byte reg, uint32_t value = 0) { return Args{0, 0, 0, bus, devfn, reg, value}; }

inline const std::vector<MethodCase>& method_cases() {
    // clang-format off
    static const std::vector<MethodCase> cases = {
        {"find_pci_device", Method::FindDevice, 0xB102,
         search(0x8231, 0x104C, 3), {-1, 0x8231, -1, 0x104C, 3, -1}, 0x020F,
         search(0x8231, 0x104C, 0), "find-device",
         {{"vendor", 0x104C}, {"device", 0x8231}, {"index", 0}, {"bus", 0}, {"devfn", 0xE0}}, 0x00E0},
        {"find_pci_device without outputs", Method::FindDeviceWithoutOutputs, 0xB102,
         search(0x8231, 0x104C, 3), {-1, 0x8231, -1, 0x104C, 3, -1}, 0,
         search(0x5678, 0x1234, 0), "find-device", {{"vendor", 0x1234}, {"device", 0x5678}, {"index", 0}}, 0},
        {"find_pci_class_code", Method::FindClassCode, 0xB103,
         search(0x000C0330, 0, 2), {-1, -1, 0x000C0330, -1, 2, -1}, 0x020F,
         search(0x028000, 0, 0), "find-class", {{"class", 0x028000}, {"index", 0}, {"bus", 1}, {"devfn", 0x00}},
         0x0100},
        // DI is the register widened with zeros: 0xFC, not 0xFFFC.
        {"read_configuration_byte", Method::ReadByte, 0xB108,
         access(0x12, 0x34, 0xFC), {0x1234, -1, -1, -1, -1, 0xFC}, 0xD4,
         access(CARD_BUS, CARD_DEVFN, 0x03), "read-byte", {{"bus", 1}, {"devfn", 0}, {"reg", 0x03}, {"value", 0x56}},
         0x56},
        {"read_configuration_word", Method::ReadWord, 0xB109,
         access(0x12, 0x34, 0xFE), {0x1234, -1, -1, -1, -1, 0xFE}, 0xC3D4,
         access(CARD_BUS, CARD_DEVFN, 0x02), "read-word",
         {{"bus", 1}, {"devfn", 0}, {"reg", 0x02}, {"value", 0x5678}}, 0x5678},
        {"read_configuration_dword", Method::ReadDword, 0xB10A,
         access(0x12, 0x34, 0x80), {0x1234, -1, -1, -1, -1, 0x80}, 0xA1B2C3D4,
         access(CARD_BUS, CARD_DEVFN, 0x00), "read-dword",
         {{"bus", 1}, {"devfn", 0}, {"reg", 0x00}, {"value", 0x56781234}}, 0x56781234},
        // The writes load ECX with the value and zeros above.
        {"write_configuration_byte", Method::WriteByte, 0xB10B,
         access(0xFF, 0xF8, 0x3C, 0xAB), {0xFFF8, -1, 0x000000AB, -1, -1, 0x3C}, 0,
         access(CARD_BUS, CARD_DEVFN, 0x3C, 0xAB), "write-byte",
         {{"bus", 1}, {"devfn", 0}, {"reg", 0x3C}, {"value", 0xAB}}, 0xAB},
        {"write_configuration_word", Method::WriteWord, 0xB10C,
         access(0xFF, 0xF8, 0x3E, 0xBEEF), {0xFFF8, -1, 0x0000BEEF, -1, -1, 0x3E}, 0,
         access(CARD_BUS, CARD_DEVFN, 0x04, 0x0100), "write-word",
         {{"bus", 1}, {"devfn", 0}, {"reg", 0x04}, {"value", 0x0100}}, 0x0100},
        {"write_configuration_dword", Method::WriteDword, 0xB10D,
         access(0xFF, 0xF8, 0xF0, 0xDEADBEEF), {0xFFF8, -1, 0xDEADBEEF, -1, -1, 0xF0}, 0,
         access(CARD_BUS, CARD_DEVFN, 0x10, 0xFEC00000), "write-dword",
         {{"bus", 1}, {"devfn", 0}, {"reg", 0x10}, {"value", 0xFEC00000}}, 0xFEC00000},
    };
    // clang-format on
    return cases;
}

}  // namespace rm_methods
