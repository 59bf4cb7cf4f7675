// Allocation faults in this process, for the unit tests linked with
// -Wl,--wrap=calloc -Wl,--wrap=free (tests/CMakeLists.txt lists them): every
// calloc and free of the code linked into the test, the library's among
// them, comes through here, in the plain and the sanitizer build alike
// (the C and C++ libraries' own allocations do not). A case makes one
// calloc fail, and sees what was allocated and released.
#pragma once

#include <cstddef>
#include <vector>

namespace vexo_test {

// The n-th calloc of exactly size bytes in all from now on returns null.
void fail_calloc(size_t size, int nth = 1);
// True while the failure set by fail_calloc has not happened yet.
bool calloc_failure_pending();
// Takes back a failure that has not happened.
void clear_calloc_failure();

// The callocs made while recording is on, and whether each was freed then.
struct Allocation {
    void* address;
    size_t size;
    bool freed;
};
void record_allocations(bool on);
const std::vector<Allocation>& allocations();

}  // namespace vexo_test
