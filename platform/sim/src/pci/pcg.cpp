// Reading a PCI configuration file's 64 doublewords.
#include "pci/pcg.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace vexsim {

namespace {

// Turns a JSON value, either an array of numbers or the text of a configuration file, into exactly
// 64 doublewords. Text is split at white space, an optional leading pair of decimal tokens is
// skipped, and the rest pass one by one through the hexadecimal check here. A wrong count or a bad
// token throws a ConfigError that names the path.
uint32_t hex_token(const std::string& tok, const std::string& path, size_t index) {
    size_t i = 0;
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) i = 2;
    // With at most 8 digits the value fits 32 bits, and testing the characters first keeps out
    // signs and trailing text that stoul would accept. A bare "0x" keeps i at 0 and fails on its
    // x.
    if (i == tok.size() || tok.size() - i > 8 ||
        !std::all_of(tok.begin() + static_cast<long>(i), tok.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; }))
        throw ConfigError(path + ": doubleword " + std::to_string(index) + " (\"" + tok +
                          "\") is not a hexadecimal number");
    return static_cast<uint32_t>(std::stoul(tok.substr(i), nullptr, 16));
}

}  // namespace

std::array<uint32_t, 64> parse_pcg(const json& v, const std::string& path) {
    std::array<uint32_t, 64> out{};
    if (v.is_array()) {
        if (v.size() != 64) throw ConfigError(path + ": expected 64 doublewords, found " + std::to_string(v.size()));
        for (size_t i = 0; i < 64; ++i)
            out[i] = static_cast<uint32_t>(Node::number(v[i], path + "[" + std::to_string(i) + "]", 0xFFFFFFFF));
        return out;
    }
    if (!v.is_string())
        throw ConfigError(path + ": expected an array of 64 doublewords or the text of a PCI configuration file");
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : v.get<std::string>()) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Text that ends without white space still has its last token in cur.
    if (!cur.empty()) tokens.push_back(cur);
    size_t first = 0;
    // The token count alone tells whether the first line is there; line breaks are not looked at.
    // With 66 tokens, tokens[2] becomes doubleword 0.
    if (tokens.size() == 66) {
        for (size_t i = 0; i < 2; ++i)
            if (!std::all_of(tokens[i].begin(), tokens[i].end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
                throw ConfigError(path + ": the first line must hold the bus number and devfn in decimal");
        first = 2;
    } else if (tokens.size() != 64) {
        throw ConfigError(path + ": expected the 64 doublewords of a PCI configuration file, found " +
                          std::to_string(tokens.size()) + " values");
    }
    for (size_t i = 0; i < 64; ++i) out[i] = hex_token(tokens[first + i], path, i);
    return out;
}

}  // namespace vexsim
