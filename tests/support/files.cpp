// Files and text as the tests read and write them.
#include "files.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexo_test {

// Moves whole files in binary mode, so CR LF line ends survive unchanged; a failed read is left to
// the caller as nullopt, while a failed write throws.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a late error is already in the stream state tested next.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> split_lines(const std::string& text, const std::string& sep) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        // "a\n\nb" gives "a", "" and "b", but "a\n" gives just "a", because start then reaches the
        // end of the text.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + sep.size();
    }
    return lines;
}

std::string case_name(std::string what) {
    for (char& ch : what)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return what;
}

}  // namespace vexo_test
