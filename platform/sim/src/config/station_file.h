// The station file on disk: reading it whole, writing it back whole under a
// lock, and replacing only the "state" object of its text.
#pragma once

#include <sys/types.h>

#include <string>

#include "config/node.h"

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

// Reads the file into text: 0, or the errno of the failure. mode gets the
// file's permission bits.
int read_whole(const std::string& path, std::string& text, mode_t* mode);

// Replaces the file whole with text: a temporary file in the same directory,
// renamed over it, while holding an exclusive lock on the directory. mode 0
// gives a new file's default permissions. Returns an error text, or "".
std::string write_replacing(const std::string& path, const std::string& text, mode_t mode);

// Where the parts of text lie, found by scanning it: text is a JSON object
// that the library has parsed already.
TextLayout layout_of(const std::string& text);

// The document text with its top-level "state" value replaced by state_text
// (or a "state" member added at the end); everything else is kept byte for
// byte. layout is where text's parts lie.
std::string replace_state(const std::string& text, const TextLayout& layout, const std::string& state_text);

// "line N: what" for a JSON syntax error.
std::string parse_fault(const json::parse_error& e);

}  // namespace vexsim
