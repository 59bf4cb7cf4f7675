// Reading the station file: every value is checked, every key accounted for,
// and a fault is reported with the path of the value ("modules[1].part_number").
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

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
    }

    const std::string& path() const { return path_; }
    bool has(const std::string& key) const { return j_.contains(key) && !j_.at(key).is_null(); }
    const json& raw(const std::string& key) {
        used_.insert(key);
        return j_.at(key);
    }
    std::string sub(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    // A number (JSON integer, or a string "0x1F" / "31") from 0 to max.
    uint64_t num(const std::string& key, uint64_t max) {
        if (!has(key)) fail_at(key, "required");
        return number(raw(key), sub(key), max);
    }
    uint64_t num(const std::string& key, uint64_t max, uint64_t def) {
        used_.insert(key);
        if (!has(key)) return def;
        return number(j_.at(key), sub(key), max);
    }
    std::optional<uint64_t> opt_num(const std::string& key, uint64_t max) {
        used_.insert(key);
        if (!has(key)) return std::nullopt;
        return number(j_.at(key), sub(key), max);
    }
    double real(const std::string& key, double def) {
        used_.insert(key);
        if (!has(key)) return def;
        const json& v = j_.at(key);
        if (!v.is_number()) fail_at(key, "expected a number");
        return v.get<double>();
    }
    bool flag(const std::string& key, bool def) {
        used_.insert(key);
        if (!has(key)) return def;
        const json& v = j_.at(key);
        if (!v.is_boolean()) fail_at(key, "expected true or false");
        return v.get<bool>();
    }
    std::string text(const std::string& key, const std::string& def) {
        used_.insert(key);
        if (!has(key)) return def;
        const json& v = j_.at(key);
        if (!v.is_string()) fail_at(key, "expected a string");
        return v.get<std::string>();
    }
    // One of a fixed set of words.
    std::string choice(const std::string& key, std::initializer_list<const char*> words, const std::string& def) {
        std::string w = text(key, def);
        for (const char* c : words)
            if (w == c) return w;
        std::string list;
        for (const char* c : words) list += std::string(list.empty() ? "" : ", ") + "\"" + c + "\"";
        fail_at(key, "expected one of " + list);
    }
    void ignore(const std::string& key) { used_.insert(key); }

    void done() const {
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!used_.count(it.key())) throw ConfigError(sub(it.key()) + ": unknown key");
    }

    [[noreturn]] void fail(const std::string& what) const { throw ConfigError((path_.empty() ? "station" : path_) + ": " + what); }
    [[noreturn]] void fail_at(const std::string& key, const std::string& what) const { throw ConfigError(sub(key) + ": " + what); }

    // A number in either form, checked against max.
    static uint64_t number(const json& v, const std::string& path, uint64_t max) {
        uint64_t n = 0;
        if (v.is_number_unsigned()) {
            n = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            int64_t s = v.get<int64_t>();
            if (s < 0) throw ConfigError(path + ": " + range_text(max));
            n = static_cast<uint64_t>(s);
        } else if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            size_t i = 0;
            int base = 10;
            if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                base = 16;
                i = 2;
            }
            if (i >= s.size()) throw ConfigError(path + ": expected a number");
            for (; i < s.size(); ++i) {
                int d;
                char c = s[i];
                if (c >= '0' && c <= '9') d = c - '0';
                else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else throw ConfigError(path + ": expected a number");
                if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
                    throw ConfigError(path + ": " + range_text(max));
                n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            }
        } else {
            throw ConfigError(path + ": expected a number");
        }
        if (n > max) throw ConfigError(path + ": " + range_text(max));
        return n;
    }

private:
    static std::string range_text(uint64_t max) {
        char buf[64];
        snprintf(buf, sizeof buf, "expected a number from 0 to %llu", static_cast<unsigned long long>(max));
        return buf;
    }

    const json& j_;
    std::string path_;
    std::set<std::string> used_;
};

// Hexadecimal text of a value, for the state object and the trace.
inline std::string hex(uint64_t v, int digits) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace vexsim
