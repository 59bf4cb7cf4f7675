// The simulated station's own cost, so that a program's overhead stays far
// below the waits the system makes:
//   BM_ConfigRead        one PCI BIOS configuration read (__dpmi_int 0x1A,
//                        AX = 0xB10A) over a mix of places on the demo
//                        station: functions behind one and two bridges, the
//                        host bus, and absent functions as a scan meets them.
//                        Target: under 1 us.
//   BM_SmbusTransaction  the eight port accesses of one write-byte-data
//                        transaction as the driver makes them (status read and
//                        clear, address, command, data, start; status read and
//                        clear), without the driver's wait: the transaction
//                        runs 1 us, so the closing status read already finds
//                        it over. Target: under 5 us.
//   BM_LoadSave          loading the demo station from a file and writing its
//                        state back, as a program's first primitive call and
//                        its end do: "fresh" from the file without a state,
//                        "continued" from one that already holds the state,
//                        "made" from no file at all. The station file is
//                        read and written with the JSON library. Target:
//                        under 1 ms.
// The first two run with the trace off, kept in memory (as tests keep it) and
// appended to a file (VEXO_TRACE); the memory trace is cleared and the trace
// file emptied every few thousand iterations, inside the timing.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/station.h"
#include "harness.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

using json = nlohmann::json;

enum TraceMode { kOff, kMemory, kFile };
const char* const kModeNames[] = {"off", "memory", "file"};

constexpr unsigned kClearEvery = 4096;

// A scratch directory for the station file and the trace, removed at the end.
struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/vexo-sim-bench-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
    }
    ~Scratch() {
        for (const char* name : {"/station.json", "/trace.txt"}) unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
    std::string station() const { return dir + "/station.json"; }
    std::string trace() const { return dir + "/trace.txt"; }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// Makes the station of this text active with the trace as asked: memory as
// vexsim::use_station_json keeps it, a file as VEXO_TRACE names it.
void activate(const std::string& text, TraceMode mode) {
    if (mode == kMemory) {
        vexsim::use_station_json(text);
        return;
    }
    vexo_test::write_file(scratch().station(), text);
    if (mode == kFile) {
        unlink(scratch().trace().c_str());
        setenv("VEXO_TRACE", scratch().trace().c_str(), 1);
    } else {
        unsetenv("VEXO_TRACE");
    }
    vexsim::load_station(scratch().station(), true, false, mode == kFile);
    unsetenv("VEXO_TRACE");
}

// What has piled up in the trace, dropped now and then.
void trim_trace(TraceMode mode) {
    if (mode == kMemory) vexsim::clear_trace();
    if (mode == kFile) {
        vexsim::active().trace.flush();
        if (truncate(scratch().trace().c_str(), 0) != 0) abort();
    }
}

void BM_ConfigRead(benchmark::State& state) {
    const TraceMode mode = static_cast<TraceMode>(state.range(0));
    activate(vexo_test::demo_station(), mode);
    struct Place {
        uint8_t bus, devfn, reg;
    };
    // Behind one bridge (module 0's card), two bridges (on the 0x104C/0x8231
    // bridge's bus), the host bus (the SMBus controller), absent functions.
    static const Place places[8] = {{3, 0x00, 0x10}, {3, 0x01, 0x00}, {2, 0x20, 0x00}, {2, 0x28, 0x14},
                                    {0, 0xFB, 0x20}, {0, 0x08, 0x00}, {3, 0x08, 0x00}, {9, 0x00, 0x00}};
    unsigned i = 0;
    for (auto _ : state) {
        const Place& p = places[i % 8];
        __dpmi_regs r;
        memset(&r, 0, sizeof r);
        r.w.ax = 0xB10A;
        r.b.bh = p.bus;
        r.b.bl = p.devfn;
        r.w.di = p.reg;
        __dpmi_int(0x1A, &r);
        benchmark::DoNotOptimize(r);
        if (++i % kClearEvery == 0) trim_trace(mode);
    }
    state.SetLabel(kModeNames[mode]);
}

void BM_SmbusTransaction(benchmark::State& state) {
    const TraceMode mode = static_cast<TraceMode>(state.range(0));
    json doc = json::parse(vexo_test::demo_station());
    doc["smbus"] = {{"duration_us", 1}};
    activate(doc.dump(), mode);
    constexpr uint16_t base = 0xF000;  // the demo station's controller
    constexpr uint16_t STS = base, CNT = base + 2, CMD = base + 3, SLVA = base + 4, D0 = base + 5;
    unsigned i = 0;
    for (auto _ : state) {
        // GO lamp on in module 0: a write that changes nothing after the first.
        uint8_t s = inp(STS);
        outp(STS, static_cast<uint8_t>(s & 0x1E));
        outp(SLVA, 0x98);
        outp(CMD, 0x84);
        outp(D0, 0x0C);
        outp(CNT, 0x48);
        do {
            s = inp(STS);
        } while (s & 0x01);
        outp(STS, static_cast<uint8_t>(s & 0x1E));
        benchmark::DoNotOptimize(s);
        if (++i % kClearEvery == 0) trim_trace(mode);
    }
    state.SetLabel(kModeNames[mode]);
}

// What the station file holds before a run: a file written without a state,
// the state a previous run left, or no file (the demo station is built in
// and the file made from it).
enum FileCase { kFresh, kContinued, kMade };
const char* const kFileCaseNames[] = {"fresh", "continued", "made"};

void BM_LoadSave(benchmark::State& state) {
    const FileCase c = static_cast<FileCase>(state.range(0));
    unsetenv("VEXO_TRACE");
    const std::string demo = vexo_test::demo_station();
    const std::string path = scratch().station();
    // "fresh" and "made" start from a new file (or none) each time;
    // "continued" renames over the file the iteration before wrote, as each
    // program of a sequence does.
    auto prepare = [&] {
        unlink(path.c_str());
        if (c == kFresh) vexo_test::write_file(path, demo);
    };
    prepare();
    if (c == kContinued) {
        vexsim::load_station(path, true, false, false);
        vexsim::write_back();
    }
    for (auto _ : state) {
        if (c != kContinued) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        vexsim::load_station(path, true, false, false);
        vexsim::write_back();
    }
    state.SetLabel(kFileCaseNames[c]);
}

BENCHMARK(BM_ConfigRead)->DenseRange(kOff, kFile)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SmbusTransaction)->DenseRange(kOff, kFile)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_LoadSave)->DenseRange(kFresh, kMade)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
