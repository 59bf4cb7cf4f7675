// Reading the station file: every value is checked, every key accounted for,
// and a fault is reported with the path of the value ("modules[1].part_number").
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vexsim {

using json = nlohmann::json;

// A station description that breaks the rules; what() is "path: fault".
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One JSON object of the station file, read key by key. Call done() when all
// keys have been taken: any key left over is refused as unknown.
class Node {
public:
    Node(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) fail("expected an object");
        // The members in a flat list: objects here are small, and every key
        // is looked up several times.
        entries_.reserve(members().size());
        for (const auto& [key, value] : members()) entries_.push_back({key, &value, false});
    }

    const std::string& path() const { return path_; }
    bool has(std::string_view key) const {
        const json* v = find(key);
        return v && !v->is_null();
    }
    const json& raw(std::string_view key) {
        const json* v = take(key);
        if (!v) return j_.at(std::string(key));  // throws, as a missing key does
        return *v;
    }
    std::string sub(std::string_view key) const {
        std::string s;
        s.reserve(path_.size() + 1 + key.size());
        if (!path_.empty()) s.append(path_).append(1, '.');
        return s.append(key);
    }

    // A number (JSON integer, or a string "0x1F" / "31") from 0 to max.
    uint64_t num(std::string_view key, uint64_t max) {
        if (!has(key)) fail_at(key, "required");
        return number_at(
            raw(key), [&] { return sub(key); }, max);
    }
    uint64_t num(std::string_view key, uint64_t max, uint64_t def) {
        const json* v = given(key);
        return v ? number_at(
                       *v, [&] { return sub(key); }, max)
                 : def;
    }
    std::optional<uint64_t> opt_num(std::string_view key, uint64_t max) {
        const json* v = given(key);
        if (!v) return std::nullopt;
        return number_at(
            *v, [&] { return sub(key); }, max);
    }
    double real(std::string_view key, double def) {
        const json* v = given(key);
        if (!v) return def;
        if (!v->is_number()) fail_at(key, "expected a number");
        return v->get<double>();
    }
    bool flag(std::string_view key, bool def) {
        const json* v = given(key);
        if (!v) return def;
        if (!v->is_boolean()) fail_at(key, "expected true or false");
        return v->get<bool>();
    }
    std::string text(std::string_view key, const std::string& def) {
        const json* v = given(key);
        if (!v) return def;
        if (!v->is_string()) fail_at(key, "expected a string");
        return v->get<std::string>();
    }
    // One of a fixed set of words.
    std::string choice(std::string_view key, std::initializer_list<const char*> words, const std::string& def) {
        std::string w = text(key, def);
        for (const char* c : words)
            if (w == c) return w;
        std::string list;
        for (const char* c : words) list += std::string(list.empty() ? "" : ", ") + "\"" + c + "\"";
        fail_at(key, "expected one of " + list);
    }
    void ignore(std::string_view key) { take(key); }

    void done() const {
        for (const Entry& e : entries_)
            if (!e.used) throw ConfigError(sub(e.key) + ": unknown key");
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw ConfigError((path_.empty() ? "station" : path_) + ": " + what);
    }
    [[noreturn]] void fail_at(std::string_view key, const std::string& what) const {
        throw ConfigError(sub(key) + ": " + what);
    }

    // A number in either form, checked against max.
    static uint64_t number(const json& v, const std::string& path, uint64_t max) {
        return number_at(
            v, [&] { return path; }, max);
    }
    // A number in the string form (an object key such as "0x40"), checked against max.
    static uint64_t key_number(std::string_view s, const std::string& path, uint64_t max) {
        uint64_t n = 0;
        switch (read_text(s, n)) {
        case Fault::none:
            if (n <= max) return n;
            break;
        case Fault::form: throw ConfigError(path + ": expected a number");
        case Fault::range: break;
        }
        throw ConfigError(path + ": " + range_text(max));
    }
    // A number in the string form from 0 to max: true and n, or false.
    static bool text_number(std::string_view s, uint64_t max, uint64_t& n) {
        return read_text(s, n) == Fault::none && n <= max;
    }
    // The same, with the value's path put together only for a fault.
    template <class Path>
    static uint64_t number_at(const json& v, Path&& path, uint64_t max) {
        uint64_t n = 0;
        switch (read_number(v, max, n)) {
        case Fault::none: return n;
        case Fault::form: throw ConfigError(path() + ": expected a number");
        case Fault::range: break;
        }
        throw ConfigError(path() + ": " + range_text(max));
    }

private:
    enum class Fault { none, form, range };
    static Fault read_number(const json& v, uint64_t max, uint64_t& n) {
        n = 0;
        if (v.is_number_unsigned()) {
            n = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            int64_t s = v.get<int64_t>();
            if (s < 0) return Fault::range;
            n = static_cast<uint64_t>(s);
        } else if (v.is_string()) {
            Fault f = read_text(v.get_ref<const std::string&>(), n);
            if (f != Fault::none) return f;
        } else {
            return Fault::form;
        }
        return n > max ? Fault::range : Fault::none;
    }
    // The string form: "0x1F" (hexadecimal) or "31" (decimal).
    static Fault read_text(std::string_view s, uint64_t& n) {
        n = 0;
        size_t i = 0;
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            i = 2;
        }
        if (i >= s.size()) return Fault::form;
        for (; i < s.size(); ++i) {
            int d;
            char c = s[i];
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return Fault::form;
            if (__builtin_mul_overflow(n, static_cast<uint64_t>(base), &n) ||
                __builtin_add_overflow(n, static_cast<uint64_t>(d), &n))
                return Fault::range;
        }
        return Fault::none;
    }

    static std::string range_text(uint64_t max) {
        char buf[64];
        snprintf(buf, sizeof buf, "expected a number from 0 to %llu", static_cast<unsigned long long>(max));
        return buf;
    }

    struct Entry {
        std::string_view key;
        const json* value;
        bool used;
    };
    const json::object_t& members() const { return j_.get_ref<const json::object_t&>(); }
    template <class Entries>
    static auto entry_of(Entries& entries, std::string_view key) -> decltype(&entries[0]) {
        for (auto& e : entries)
            if (e.key.size() == key.size() && memcmp(e.key.data(), key.data(), key.size()) == 0) return &e;
        return nullptr;
    }
    Entry* entry(std::string_view key) { return entry_of(entries_, key); }
    const Entry* entry(std::string_view key) const { return entry_of(entries_, key); }
    const json* find(std::string_view key) const {
        const Entry* e = entry(key);
        return e ? e->value : nullptr;
    }
    // The member's value, marked as taken.
    const json* take(std::string_view key) {
        Entry* e = entry(key);
        if (!e) return nullptr;
        e->used = true;
        return e->value;
    }
    // Taken, and there with a value other than null.
    const json* given(std::string_view key) {
        const json* v = take(key);
        return v && !v->is_null() ? v : nullptr;
    }

    const json& j_;
    std::string path_;
    std::vector<Entry> entries_;  // in key order, as the object holds them
};

// Hexadecimal text of a value, for the state object and the trace.
inline std::string hex(uint64_t v, int digits) {
    char buf[20];
    return std::string(buf, put_hex(buf, v, digits));
}

}  // namespace vexsim
