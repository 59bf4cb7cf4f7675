// delay() of the protected-mode programs: one BIOS wait (interrupt 0x15,
// AH = 0x86, CX:DX microseconds) of the right length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "in_process.h"
#include "vexo_dos.h"
#include "vexsim/sim.h"

using namespace vexo_test;

namespace {

struct DelayCase {
    unsigned ms;
    std::vector<std::string> waits;  // the trace's wait lines
};

const DelayCase kCases[] = {
    {0, {}},  // no call at all
    {1, {"wait us=1000"}},
    {10, {"wait us=10000"}},
    {25, {"wait us=25000"}},
    {65, {"wait us=65000"}},  // DX alone
    {66, {"wait us=66000"}},  // past 16 bits: CX in use
    {1000, {"wait us=1000000"}},
    {4294967, {"wait us=4294967000"}},                 // the longest single wait
    {4294968, {"wait us=4294967295", "wait us=705"}},  // longer than CX:DX holds
};

class BiosDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(BiosDelay, WaitsTheVirtualTime) {
    use_station(fixture("no_devices"));
    uint64_t start = vexsim::now_us();

    delay(GetParam().ms);

    std::vector<std::string> trace = vexsim::trace_lines();
    EXPECT_EQ(trace_kind(trace, "wait"), GetParam().waits);
    EXPECT_EQ(trace.size(), GetParam().waits.size()) << "a BIOS wait and nothing else";
    EXPECT_EQ(vexsim::now_us() - start, uint64_t{GetParam().ms} * 1000);
}

INSTANTIATE_TEST_SUITE_P(Delay, BiosDelay, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DelayCase>& i) { return std::to_string(i.param.ms) + "ms"; });

// Successive delays add up, each its own wait.
TEST(BiosDelay, SuccessiveDelays) {
    use_station(fixture("no_devices"));
    delay(25);
    delay(10);
    EXPECT_EQ(trace_kind(vexsim::trace_lines(), "wait", false),
              (std::vector<std::string>{"0 wait us=25000", "25000 wait us=10000"}));
    EXPECT_EQ(vexsim::now_us(), 35000u);
}

}  // namespace
