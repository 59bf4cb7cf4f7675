// pci_init on a large simulated topology and on the demo station.
//
// The scan runs once per process (its one-scan flag and the bus numbers it
// has seen cannot be reset), so every iteration forks: the child runs
// pci_init on the station the parent loaded, then replays the same PCI BIOS
// calls straight into the simulator (the primitive, no library code) to
// measure the simulator's own share, and reports back through a pipe.
//
// Counters:
//   reads          configuration reads (and the install check) of one scan
//   lib_ns_read    the library's own time per read: scan time less the
//                  replayed simulator time and the BIOS32 search, per read
//   sim_ns_read    the simulator's time per read (the replay)
//   bios32_us      the BIOS32 directory search (memory reads, no BIOS calls)
//   functions      functions recorded
//   heap_bytes     bytes the scan allocated (records, snapshots, bus records),
//                  its peak too, as it frees only what it rejects (plain builds)
//   bytes_per_fn   heap_bytes / functions
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "pci.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {
// Bytes handed out by calloc while counting (the scan allocates only there).
// Counted in plain builds only: the sanitizers bring their own allocator.
size_t g_calloc_bytes = 0;
bool g_counting = false;
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_calloc(size_t, size_t);

extern "C" void* calloc(size_t n, size_t size) {
    if (g_counting) g_calloc_bytes += n * size;
    return __libc_calloc(n, size);
}
#endif

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Result {
    double scan_ns, bios32_ns, replay_ns;
    uint64_t reads, functions, heap_bytes;
};

// 31 configured bridges on bus 0, each leading to a bus of 32 devices with
// four functions each: 32 buses, 3968 functions behind the bridges.
std::string large_topology() {
    json bus0 = json::array();
    bus0.push_back({{"dev", 0}, {"vendor", "0x8086"}, {"device", "0x2E10"}, {"class", "0x060000"}});
    for (int b = 1; b <= 31; b++) {
        json behind = json::array();
        for (int d = 0; d < 32; d++)
            for (int f = 0; f < 4; f++)
                behind.push_back(
                    {{"dev", d},
                     {"fn", f},
                     {"vendor", "0x8086"},
                     {"device", "0x10D3"},
                     {"class", "0x020000"},
                     {"bars", json::array({{{"kind", "mem32"},
                                            {"size", 4096},
                                            {"value", 0xE0000000u + (b << 20) + (d << 14) + (f << 12)}}})}});
        bus0.push_back({{"dev", b},
                        {"type", "bridge"},
                        {"vendor", "0x8086"},
                        {"device", "0x244E"},
                        {"primary", 0},
                        {"secondary", b},
                        {"subordinate", b},
                        {"bus", behind}});
    }
    return json{{"pci", {{"bus", bus0}}}}.dump();
}

// One PCI BIOS call of the trace, ready to be replayed.
struct Call {
    uint16_t ax;
    uint8_t bus, devfn;
    uint16_t reg;
};

std::vector<Call> calls_of_trace() {
    std::vector<Call> calls;
    for (const std::string& line : vexo_test::trace_kind(vexsim::trace_lines(), "pci")) {
        std::istringstream words(line.substr(4));
        std::string op, w;
        words >> op;
        Call c{};
        if (op == "install-check")
            c.ax = 0xB101;
        else if (op == "read-byte")
            c.ax = 0xB108;
        else if (op == "read-word")
            c.ax = 0xB109;
        else if (op == "read-dword")
            c.ax = 0xB10A;
        else
            continue;
        while (words >> w) {
            if (w.rfind("bus=", 0) == 0)
                c.bus = (uint8_t)std::strtoul(w.c_str() + 4, nullptr, 0);
            else if (w.rfind("devfn=", 0) == 0)
                c.devfn = (uint8_t)std::strtoul(w.c_str() + 6, nullptr, 0);
            else if (w.rfind("reg=", 0) == 0)
                c.reg = (uint16_t)std::strtoul(w.c_str() + 4, nullptr, 0);
        }
        calls.push_back(c);
    }
    return calls;
}

double ns_since(Clock::time_point t0) {
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// The child's work: one scan, then the replay.
Result scan_in_child() {
    Result r{};
    vexsim::clear_trace();

    g_counting = true;
    auto t0 = Clock::now();
    pci_init();
    r.scan_ns = ns_since(t0);
    g_counting = false;
    r.heap_bytes = g_calloc_bytes;
    for (pci_dev* d = pci_devices; d; d = d->next) r.functions++;

    t0 = Clock::now();
    pcibios_init();
    r.bios32_ns = ns_since(t0);

    std::vector<Call> calls = calls_of_trace();
    r.reads = calls.size();
    t0 = Clock::now();
    for (const Call& c : calls) {
        __dpmi_regs regs;
        memset(&regs, 0, sizeof regs);
        regs.w.ax = c.ax;
        regs.b.bh = c.bus;
        regs.b.bl = c.devfn;
        regs.w.di = c.reg;
        __dpmi_int(0x1A, &regs);
        benchmark::DoNotOptimize(regs);
    }
    r.replay_ns = ns_since(t0);
    return r;
}

void run_scans(benchmark::State& state, const std::string& station) {
    vexsim::use_station_json(station);
    Result sum{};
    uint64_t n = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            Result r = scan_in_child();
            ssize_t w = write(fds[1], &r, sizeof r);
            _exit(w == (ssize_t)sizeof r ? 0 : 1);
        }
        close(fds[1]);
        Result r{};
        ssize_t got = read(fds[0], &r, sizeof r);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got != (ssize_t)sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the scan's child failed");
            return;
        }
        state.SetIterationTime(r.scan_ns / 1e9);
        sum.scan_ns += r.scan_ns;
        sum.bios32_ns += r.bios32_ns;
        sum.replay_ns += r.replay_ns;
        sum.reads = r.reads;
        sum.functions = r.functions;
        sum.heap_bytes = r.heap_bytes;
        n++;
    }
    if (n == 0 || sum.reads == 0) return;
    double reads = (double)sum.reads * (double)n;
    state.counters["reads"] = (double)sum.reads;
    state.counters["lib_ns_read"] = (sum.scan_ns - sum.bios32_ns - sum.replay_ns) / reads;
    state.counters["sim_ns_read"] = sum.replay_ns / reads;
    state.counters["bios32_us"] = sum.bios32_ns / (double)n / 1e3;
    state.counters["functions"] = (double)sum.functions;
    if (sum.heap_bytes) {
        state.counters["heap_bytes"] = (double)sum.heap_bytes;
        if (sum.functions) state.counters["bytes_per_fn"] = (double)sum.heap_bytes / (double)sum.functions;
    }
}

void BM_PciInitLargeTopology(benchmark::State& state) {
    static const std::string station = large_topology();
    run_scans(state, station);
}

void BM_PciInitDemoStation(benchmark::State& state) {
    static const std::string station = vexo_test::demo_station();
    run_scans(state, station);
}

BENCHMARK(BM_PciInitLargeTopology)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PciInitDemoStation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
