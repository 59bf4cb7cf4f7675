// Numbered events chosen in the station file: the transactions of the
// controller whose status is forced, the transfers a module does not
// acknowledge, the reads of a register that the PCI BIOS fails. An entry
// names one number ("transaction": n, "transfer": n, "read": n) or a range
// ("from": n, "to": m; without "to" the range has no end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/node.h"

namespace vexsim {

struct NumberRange {
    uint64_t from = 1;
    uint64_t to = UINT64_MAX;
    bool contains(uint64_t n) const { return n >= from && n <= to; }
};

// The numbers an entry names, or nullopt when it names none (the caller
// decides whether that is allowed). single_key is the entry's word for one
// number.
inline std::optional<NumberRange> read_range(Node& n, const std::string& single_key) {
    const uint64_t max = UINT64_MAX / 4;
    std::optional<uint64_t> one = n.opt_num(single_key, max);
    std::optional<uint64_t> from = n.opt_num("from", max);
    std::optional<uint64_t> to = n.opt_num("to", max);
    if (one && (from || to)) n.fail("give either " + single_key + " or from/to, not both");
    if (to && !from) n.fail_at("to", "needs from");
    NumberRange r;
    if (one) {
        if (*one == 0) n.fail_at(single_key, "numbers count from 1");
        r.from = r.to = *one;
        return r;
    }
    if (!from) return std::nullopt;
    if (*from == 0) n.fail_at("from", "numbers count from 1");
    r.from = *from;
    if (to) {
        if (*to < *from) n.fail_at("to", "expected a number not below from");
        r.to = *to;
    }
    return r;
}

// The array under key of a node, or an empty array when the key is absent.
inline const json& array_at(Node& n, const std::string& key) {
    static const json empty = json::array();
    if (!n.has(key)) {
        n.ignore(key);
        return empty;
    }
    const json& a = n.raw(key);
    if (!a.is_array()) n.fail_at(key, "expected an array");
    return a;
}

inline std::string item_path(const std::string& array_path, size_t i) {
    return array_path + "[" + std::to_string(i) + "]";
}

}  // namespace vexsim
