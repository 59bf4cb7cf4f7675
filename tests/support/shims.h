// The shims the program tests preload into a run (tests/shim): the
// environment settings that make one allocation, or the writes or the close
// of one file, fail.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace vexo_test {

// True when built with AddressSanitizer.
bool sanitized_build();

// The shims are usable in both builds.
// The allocation shim (tests/shim/failalloc.c): LD_PRELOAD value and the
// setting that makes the n-th malloc of exactly size bytes fail.
std::map<std::string, std::string> failing_allocation(size_t size, int nth = 1);

// The write shim (tests/shim/failwrite.c): the
// settings that let bytes bytes go to the file name of the working directory
// and fail every write after them (ENOSPC, a full disk), or that let every
// write through and fail the file's close (EIO).
std::map<std::string, std::string> failing_writes(const std::string& name, size_t bytes = 0);
std::map<std::string, std::string> failing_close(const std::string& name);

}  // namespace vexo_test
