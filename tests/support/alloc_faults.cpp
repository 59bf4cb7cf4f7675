// Allocation faults in this process: the linker sends the test's calls of
// calloc and free here (--wrap), and the real ones are __real_calloc and
// __real_free (glibc's, or the sanitizer's).
#include "alloc_faults.h"

extern "C" void* __real_calloc(size_t n, size_t size);
extern "C" void __real_free(void* p);

namespace vexo_test {

namespace {

size_t fail_size = 0;  // 0: no failure set
int fail_countdown = 0;
bool recording = false;

// The record of allocations. Its own memory comes from operator new, which
// the wrapping does not reach.
std::vector<Allocation>& log() {
    static std::vector<Allocation>* entries = new std::vector<Allocation>;
    return *entries;
}

}  // namespace

void fail_calloc(size_t size, int nth) {
    fail_size = size;
    fail_countdown = nth;
}

bool calloc_failure_pending() { return fail_size != 0; }

void clear_calloc_failure() { fail_size = 0; }

void record_allocations(bool on) { recording = on; }

const std::vector<Allocation>& allocations() { return log(); }

}  // namespace vexo_test

using namespace vexo_test;

extern "C" void* __wrap_calloc(size_t n, size_t size) {
    if (fail_size != 0 && n * size == fail_size && --fail_countdown == 0) {
        fail_size = 0;
        return nullptr;
    }
    void* p = __real_calloc(n, size);
    if (recording) log().push_back({p, n * size, false});
    return p;
}

extern "C" void __wrap_free(void* p) {
    if (recording && p != nullptr)
        for (Allocation& a : log())
            if (a.address == p && !a.freed) {
                a.freed = true;
                break;
            }
    __real_free(p);
}
