// delay() of the real-mode programs: polls channel 0 of the 8254, in both of
// its counting modes, without an interrupt and without the BIOS wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "vexo_dos.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

using namespace vexo_test;

namespace {

struct PitCase {
    int mode;
    unsigned ms;
    uint64_t took;  // microseconds of the virtual clock
};

// The fields of the trace's "T pit accesses=N span_us=S" line.
struct PitRun {
    uint64_t at = 0, accesses = 0, span = 0;
};

std::vector<PitRun> pit_runs(const std::vector<std::string>& trace) {
    std::vector<PitRun> runs;
    for (const std::string& line : trace_kind(trace, "pit", false)) {
        PitRun r;
        r.at = trace_time(line);
        EXPECT_EQ(sscanf(line.c_str(), "%*u pit accesses=%lu span_us=%lu", &r.accesses, &r.span), 2) << line;
        runs.push_back(r);
    }
    return runs;
}

void use_pit(int mode) {
    json st = fixture("no_devices");
    st["pit"] = {{"mode", mode}};
    use_station(st);
}

class PitDelay : public testing::TestWithParam<PitCase> {};

// Only the port accesses move the clock, one microsecond each, so a delay
// lasts exactly as long as its polling: the mode read (two accesses), the
// first count, latched at 2 us when 2 input clocks of 1.193182 MHz have
// passed, then three accesses a poll up to the first poll whose latch finds
// ms × 1193 more. That is a little under the time asked for (1193 steps are
// a millisecond of 1.193 MHz), the same in both counting modes; a delay
// longer than the counter's period (55 ms) runs across its wraps.
TEST_P(PitDelay, ElapsedIsThePolling) {
    const PitCase& c = GetParam();
    use_pit(c.mode);
    uint64_t start = vexsim::now_us();

    delay(c.ms);

    uint64_t took = vexsim::now_us() - start;
    EXPECT_EQ(took, c.took);

    std::vector<std::string> trace = vexsim::trace_lines();
    EXPECT_TRUE(trace_kind(trace, "wait").empty()) << "no BIOS wait";
    std::vector<PitRun> runs = pit_runs(trace);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(trace.size(), 1u);
    EXPECT_EQ(runs[0].at, start);
    EXPECT_EQ(runs[0].span, took);
    EXPECT_EQ(runs[0].accesses, took);  // the clock moved only by port cycles
}

// 1 ms: the poll latched at 1004 us is the first to find floor(t × 1.193182)
// ≥ 1193 + 2 (1002 us would do; the polls latch at 2 + 3k), and it ends at 1007.
const PitCase kCases[] = {
    {2, 1, 1007}, {2, 10, 10004}, {2, 25, 25001}, {2, 100, 99992}, {2, 1000, 999854},
    {3, 1, 1007}, {3, 10, 10004}, {3, 25, 25001}, {3, 100, 99992}, {3, 1000, 999854},
};

INSTANTIATE_TEST_SUITE_P(Pit, PitDelay, testing::ValuesIn(kCases), [](const testing::TestParamInfo<PitCase>& i) {
    return "Mode" + std::to_string(i.param.mode) + "_" + std::to_string(i.param.ms) + "ms";
});

// The counting mode is read once, at the first call (the read-back command
// and one status read: two accesses); later calls only latch and read the
// count, three accesses per poll: 2 + 3 × 1668 accesses for the first 5 ms,
// 3 × 1668 for the second, which starts at 5006 us.
TEST(PitDelayOnce, ModeReadOnce) {
    use_pit(3);
    delay(5);
    std::vector<PitRun> first = pit_runs(vexsim::trace_lines());
    vexsim::clear_trace();
    delay(5);
    std::vector<PitRun> second = pit_runs(vexsim::trace_lines());

    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].accesses, 5006u);
    EXPECT_EQ(second[0].accesses, 5004u);
}

// It needs no interrupt: with interrupts disabled it still ends, and the
// station reports no hazard.
TEST(PitDelayOnce, WorksWithInterruptsDisabled) {
    use_pit(2);
    disable();
    delay(50);
    enable();
    std::vector<std::string> trace = vexsim::trace_lines();
    EXPECT_TRUE(trace_kind(trace, "hazard").empty());
    EXPECT_EQ(trace_kind(trace, "cli").size(), 1u);
    EXPECT_EQ(vexsim::now_us(), 50000u);  // the clock moved by the polling alone
}

}  // namespace
