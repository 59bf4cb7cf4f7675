// The station file's JSON, read and written fast: every program reads the
// whole file at its first hardware access and writes its state back at the
// end, and the JSON library takes several times the rest of that work.
// Both give exactly what the library gives: the reader builds the same
// document as json::parse or declines, the writer writes what dump(2) writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_util.h"

namespace vexsim {

// Where the parts of a station file's text lie, for replacing its state:
// the top-level object's '{', the end of its last member's value, and the
// value of its (last) "state" member. npos where there is none.
struct TextLayout {
    static constexpr size_t npos = std::string::npos;
    size_t open = npos;
    size_t last_end = npos;
    size_t state_begin = npos, state_end = npos;
};

// The 64 doublewords of each function in state.functions, by path.
using FunctionWords = std::map<std::string, std::array<uint32_t, 64>>;

// What the reader notes besides the document.
struct StationNotes {
    TextLayout layout;
    // state.functions read straight from the text, when each of its members
    // is an array of 64 numbers that the station takes (as a number member
    // of the state is read: an integer, or a string "0x1F" / "31", up to
    // 0xFFFFFFFF). The document then holds an empty object there.
    std::optional<FunctionWords> functions;
};

// Reads text into out as json::parse(text) would and returns true; returns
// false, out undefined, for what it leaves to the library: any syntax error
// (the library then reports it), a \u escape, nesting deeper than 200, a
// number too large for a double. notes, when given, are filled in.
bool read_json(std::string_view text, json& out, StationNotes* notes = nullptr);

// A member of an object that the caller writes itself: its key and what
// writes its value (given the member's indentation).
struct Splice {
    std::string key;
    std::function<void(int indent, std::string& out)> write;
};

// Appends value as value.dump(2) writes it, with every line after the first
// indented by indent further spaces (a member value nested that deep). The
// splices join value's own members (an object) in key order, in place of a
// member of the same key.
void write_json(const json& value, int indent, std::string& out, const std::vector<Splice>& splices = {});

// A string as the writer writes it, quotes and escapes included.
void write_json_string(const std::string& s, std::string& out);

}  // namespace vexsim
