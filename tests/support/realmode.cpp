// Helpers of the program tests of cfgsave and cfgload.
#include "realmode.h"

#include <gtest/gtest.h>

namespace vexo_test {

ProgramRun run_program(Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    ProgramRun run;
    run.r = sandbox.run(program, args, "", env);
    run.events = parse_trace(run.r.trace);
    // These are copies with indexes of their own: a position in pci is not one in events, which is
    // what pit_span_between needs.
    run.pci = of_kind(run.events, "pci");
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the case
    // gets the run even after a failure here.
    EXPECT_TRUE(interrupts_off_for_whole_run(run.events)) << program;
    EXPECT_EQ(run.r.err, "") << program;
    return run;
}

void expect_calls(const std::vector<TraceEvent>& pci, const std::vector<Call>& want) {
    ASSERT_EQ(pci.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i) + ": " + want[i].op + " reg " + std::to_string(want[i].reg));
        EXPECT_TRUE(pci[i].is_pci(want[i].op)) << pci[i].op;
        if (want[i].bus >= 0) {
            EXPECT_EQ(pci[i].num("bus"), want[i].bus);
            EXPECT_EQ(pci[i].num("devfn"), want[i].devfn);
            EXPECT_EQ(pci[i].num("reg"), want[i].reg);
        }
        if (want[i].value >= 0) {
            EXPECT_EQ(pci[i].num("value"), want[i].value);
        }
        EXPECT_EQ(pci[i].fields.at("via"), "rm");
    }
}

// Searched over the full events, the result can serve as an end of pit_span_between; the size
// returned for no match stays within what that loop accepts.
size_t find_call(const std::vector<TraceEvent>& events, const std::string& op, int bus, int devfn, int reg,
                 size_t from) {
    for (size_t i = from; i < events.size(); i++)
        if (events[i].at(op, bus, devfn, reg)) return i;
    return events.size();
}

// The cast comes first because the product outgrows 32 bits: for 10 ms it is 11930000000, which
// divided by 1193182 and rounded down gives 9998 µs.
uint64_t delay_us(unsigned ms) { return static_cast<uint64_t>(ms) * 1193u * 1000000u / 1193182u; }

uint64_t pit_span_between(const std::vector<TraceEvent>& events, size_t from, size_t to) {
    uint64_t span = 0;
    // Both ends are left out, so from and to may be the calls on either side of a wait.
    for (size_t i = from + 1; i < to && i < events.size(); i++)
        if (events[i].kind == "pit") span += static_cast<uint64_t>(events[i].num("span_us"));
    return span;
}

}  // namespace vexo_test
