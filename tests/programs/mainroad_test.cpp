// The station's main road on the demo station, program after program on one
// station file: set up module 0, switch its slot off and on again (the card
// comes back with its power-on configuration), write the saved header back
// (the station then holds the header as saved).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "setup_programs.h"

using namespace vexo_test;

namespace {

const char* const CARD0_FN[2] = {"1c.1/00.0", "1c.1/00.1"};

// Module 0's card as the slot's power-on leaves it: identity, class, header
// type, subsystem IDs and interrupt pin; every writable register 0 (the I/O
// BAR shows only its type bit).
Dwords power_on(int fn) {
    return dwords({{0, 0x105E8086},
                   {2, 0x02000006},
                   {3, 0x00800000},
                   {6, 0x00000001},
                   {11, 0x125E8086},
                   {15, fn ? 0x0200u : 0x0100u}});
}

TEST(MainRoad, SetUpPowerOffPowerOnWriteBack) {
    Sandbox sandbox;
    sandbox.station(demo().dump());

    RunResult r = sandbox.run("vexinitb", {"0", "3", "0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "StorePCICFG ........\n");
    const std::string saved[2] = {pcg_text(3, 0, demo_card0(0)), pcg_text(3, 1, demo_card0(1))};
    EXPECT_EQ(sandbox.file("B3D00F0.pcg"), saved[0]);
    EXPECT_EQ(sandbox.file("B3D00F1.pcg"), saved[1]);
    const std::string modfile = modfile_line(3, 0, 0, 0x105E, 0x8086, 1);
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile);

    r = sandbox.run("vexpoff", {"0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vexo_test::trace_kind(r.trace, "slot"), Lines{"slot module=0 power=off"});

    r = sandbox.run("vexpon", {"0"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vexo_test::trace_kind(r.trace, "slot"), Lines{"slot module=0 power=on"});
    json station = sandbox.station_json();
    for (int fn = 0; fn < 2; fn++)
        EXPECT_EQ(header(state_dwords(station, CARD0_FN[fn])), header(power_on(fn))) << "function " << fn;

    r = sandbox.run("vexccfg", {"0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Copy PCICFG Back!\n\nVEXO[0] Copy CFG Back Successful!\n"
              "Copy PCICFG Back!\n\nVEXO[0] Copy CFG Back Successful!\n");
    Lines wire_expected =
        regs("read-dword", 3, 0, 0, 0) + header_restore(3, 0) + regs("read-dword", 3, 1, 0, 0) + header_restore(3, 1);
    for (unsigned fn = 2; fn < 8; fn++) wire_expected = wire_expected + regs("read-dword", 3, fn, 0, 0);
    EXPECT_EQ(wire(r.trace, false, true), wire_expected);
    station = sandbox.station_json();
    for (int fn = 0; fn < 2; fn++)
        EXPECT_EQ(header(state_dwords(station, CARD0_FN[fn])), header(demo_card0(fn))) << "function " << fn;

    // Only the set-up wrote files, and nothing changed them since.
    EXPECT_EQ(sandbox.files(), (Lines{"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"}));
    EXPECT_EQ(sandbox.file("B3D00F0.pcg"), saved[0]);
    EXPECT_EQ(sandbox.file("B3D00F1.pcg"), saved[1]);
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile);
}

}  // namespace
