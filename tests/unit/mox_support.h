// Helpers of the module-control tests (unit and program tests): the base
// station, and the trace reduced to the events a case asserts on.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"

namespace mox_test {

using vexo_test::json;

// The SMBus controller at I/O 0xF000 and module 0 (type 0) with a card in
// its slot; a case adds its knobs to the parsed object.
inline json mox_station() { return json::parse(vexo_test::fixture_station("mox_station")); }

// The trace lines of the given kinds, in order, without their time.
inline std::vector<std::string> events(const std::vector<std::string>& trace,
                                       std::initializer_list<const char*> kinds) {
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string rest = line.substr(blank + 1);
        for (const char* kind : kinds) {
            std::string k = std::string(kind) + " ";
            if (rest.compare(0, k.size(), k) == 0) {
                out.push_back(rest);
                break;
            }
        }
    }
    return out;
}

// "smb ..." lines without their final status, and the statuses alone: the
// transactions a case expects, and how each ended.
inline std::vector<std::string> transactions(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (std::string line : events(trace, {"smb"})) {
        size_t at = line.find(" status=");
        out.push_back(at == std::string::npos ? line : line.substr(0, at));
    }
    return out;
}

// Expected-sequence builder: the items of part, n times.
inline std::vector<std::string> times(int n, const std::vector<std::string>& part) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Wait lines of a byte-data try (the transaction's 10 ms, then 25 ms) and of
// a word-data try (5 ms, then 25 ms).
inline const std::vector<std::string> BYTE_TRY = {"wait us=10000", "wait us=25000"};
inline const std::vector<std::string> WORD_TRY = {"wait us=5000", "wait us=25000"};

}  // namespace mox_test
