// A function's configuration space given as a PCI configuration file of the
// set-up programs' format ("pcg" in the station file), so that a
// configuration saved on a station can be replayed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/node.h"

namespace vexsim {

// The 64 doublewords: an array of 64 numbers, or the file's text with or
// without its first line ("%d %d"). Throws ConfigError.
std::array<uint32_t, 64> parse_pcg(const json& v, const std::string& path);

}  // namespace vexsim
