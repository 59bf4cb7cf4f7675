// The first megabyte: the BIOS32 service directory and memory doublewords.
#include "legacy/first_megabyte.h"

namespace vexsim {

namespace {

constexpr uint32_t BIOS32_SIGNATURE = 0x5F32335F;  // "_32_"
constexpr uint32_t BIOS32_ENTRY = 0x000FD8A0;      // where the directory says its entry point is

}  // namespace

// Rebuilds the doubleword map in two passes, the directory first and then the memory entries,
// because the overlap test of the second pass needs the directory's four words already in place.
// Every key stored is a multiple of 4, which peekl relies on. A document with neither section
// leaves the map empty, so every address reads 0.
void FirstMegabyte::configure(const json& doc) {
    words_.clear();
    if (doc.contains("pci_bios") && doc.at("pci_bios").is_object() && doc.at("pci_bios").contains("bios32") &&
        !doc.at("pci_bios").at("bios32").is_null()) {
        Node d(doc.at("pci_bios").at("bios32"), "pci_bios.bios32");
        uint32_t at = static_cast<uint32_t>(d.num("address", 0xFFFF0));
        if (at < 0xE0000 || at % 16) d.fail_at("address", "expected a multiple of 16 from 0xE0000 to 0xFFFF0");
        bool good = d.choice("checksum", {"good", "bad"}, "good") == "good";
        d.done();
        // "_32_", entry point, revision 0, length 1 (paragraphs), checksum, 5 bytes 0.
        uint32_t head[4] = {BIOS32_SIGNATURE, BIOS32_ENTRY, 0x00000100, 0};
        uint8_t sum = 0;
        for (uint32_t w : head)
            for (int k = 0; k < 4; ++k) sum = static_cast<uint8_t>(sum + (w >> (8 * k)));
        // The byte that brings the sum of all 16 to 0 modulo 256. The bytes before it sum to
        // 0x2AB, kept as 0xAB, so a good checksum is 0x55 and a bad one 0x56.
        uint8_t check = static_cast<uint8_t>(0x100 - sum);
        if (!good) check = static_cast<uint8_t>(check + 1);
        head[2] |= static_cast<uint32_t>(check) << 16;
        for (int k = 0; k < 4; ++k) words_[at + 4u * static_cast<uint32_t>(k)] = head[k];
    }

    if (!doc.contains("memory") || doc.at("memory").is_null()) return;
    const json& m = doc.at("memory");
    if (!m.is_object())
        throw ConfigError("memory: expected an object of doublewords, such as { \"0xE1230\": \"0x12345678\" }");
    // A copy taken before any memory entry is added, so the overlap test sees directory words
    // alone and not entries from this same loop.
    const std::unordered_map<uint32_t, uint32_t> bios32 = words_;
    for (auto it = m.begin(); it != m.end(); ++it) {
        std::string p = "memory." + it.key();
        uint32_t at = static_cast<uint32_t>(Node::key_number(it.key(), p, 0xFFFFC));
        if (at % 4) throw ConfigError(p + ": expected an address that is a multiple of 4");
        if (bios32.count(at)) throw ConfigError(p + ": overlaps the BIOS32 service directory");
        words_[at] = static_cast<uint32_t>(Node::number(it.value(), p, 0xFFFFFFFF));
    }
}

// Gathers the result byte by byte, so the address may be unaligned and span two stored words. With
// 0x12345678 at 0xE1230 and nothing after it, a read at 0xE1232 gives 0x00001234.
uint32_t FirstMegabyte::peekl(uint32_t linear) const {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t a = linear + k;
        if (a > 0xFFFFF) break;
        auto it = words_.find(a & ~3u);
        if (it != words_.end()) v |= ((it->second >> (8 * (a & 3))) & 0xFF) << (8 * k);
    }
    return v;
}

}  // namespace vexsim
