// Helpers of the program tests of the real-mode utilities cfgsave and
// cfgload: a run with its trace parsed, the PCI BIOS calls a run must make,
// in order, and the 8254 polling of their waits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace vexo_test {

struct ProgramRun {
    RunResult r;
    std::vector<TraceEvent> events;
    std::vector<TraceEvent> pci;
};

// Runs a real-mode program in the sandbox. Its object keeps interrupts
// disabled from its first hardware access to its last, and nothing comes on
// standard error.
ProgramRun run_program(Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args = {},
                       const std::map<std::string, std::string>& env = {});

// One PCI BIOS call as a run must make it: bus -1 for a call without a
// location, value -1 where the value is not checked.
struct Call {
    std::string op;
    int bus = -1, devfn = -1, reg = -1;
    long long value = -1;
};

// The calls are the ones wanted, in order, each through the real-mode path.
void expect_calls(const std::vector<TraceEvent>& pci, const std::vector<Call>& want);

// The index in events of the first PCI call matching, at or after from;
// events.size() when there is none.
size_t find_call(const std::vector<TraceEvent>& events, const std::string& op, int bus, int devfn, int reg,
                 size_t from = 0);

// How long delay(ms) polls at the least: until ms × 1193 steps of the
// 8254's 1.193182 MHz input clock have passed, a little under ms × 1000 µs.
// A poll takes a few microseconds more.
uint64_t delay_us(unsigned ms);
constexpr uint64_t POLL_SLACK_US = 50;

// The 8254 polling between two events: the sum of the spans of the pit runs.
uint64_t pit_span_between(const std::vector<TraceEvent>& events, size_t from, size_t to);

}  // namespace vexo_test
