// Files and text as the tests read and write them, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexo_test {

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The lines of a text, without their line ends (sep: "\n", or "\r\n" for a
// DOS text file); a last line without its end counts.
std::vector<std::string> split_lines(const std::string& text, const std::string& sep = "\n");

// A test name made of a case's description: every character that is not a
// letter or a digit becomes '_'.
std::string case_name(std::string what);

}  // namespace vexo_test
