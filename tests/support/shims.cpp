// The settings of the shims the program tests preload into a run.
#include "shims.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vexo_test {

namespace fs = std::filesystem;

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

namespace {

// The path of a shim library of the build.
std::string shim_path(const std::string& library) {
    fs::path shim = fs::path(VEXO_BIN_DIR) / ".." / "lib" / library;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(shim, ec);
    return (ec ? shim : canonical).string();
}

// A shim library with its setting. Under the sanitizer the shim is loaded
// before the sanitizer's run-time, which is then told not to refuse that.
std::map<std::string, std::string> preload(const std::string& library, const std::string& variable,
                                           const std::string& setting) {
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", shim_path(library)},
        {variable, setting},
    };
    if (sanitized_build()) {
        const char* options = getenv("ASAN_OPTIONS");
        std::string asan = options != nullptr ? options : "";
        env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    return env;
}

}  // namespace

std::map<std::string, std::string> failing_allocation(size_t size, int nth) {
    return preload("libvexo_failalloc.so", "VEXO_FAILALLOC", std::to_string(size) + ":" + std::to_string(nth));
}

std::map<std::string, std::string> failing_writes(const std::string& name, size_t bytes) {
    return preload("libvexo_failwrite.so", "VEXO_FAILWRITE", "write:" + name + ":" + std::to_string(bytes));
}

std::map<std::string, std::string> failing_close(const std::string& name) {
    return preload("libvexo_failwrite.so", "VEXO_FAILWRITE", "close:" + name);
}

}  // namespace vexo_test
