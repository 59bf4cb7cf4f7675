// The write-back program vexccfg as a process: which functions it finds and
// restores from their PCI configuration files (the presence reads and the
// restore's calls on the wire, the card's configuration in the station
// afterwards), what it prints for each, and the per-module file it needs.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "setup_programs.h"

using namespace vexo_test;

namespace {

// The devfn argument packs device << 3 | function, so 0x28 is device 5 function 0 and 0x2A is
// function 2 of the same device.
Lines presence(unsigned bus, unsigned devfn) { return regs("read-dword", bus, devfn, 0x00, 0x00); }

// Presence reads of the functions from..7 of a device, none answering.
Lines absent(unsigned bus, unsigned dev, unsigned from) {
    Lines out;
    // Shift binds tighter than |, so device 5 from function 3 gives devfn 0x2B to 0x2F, five reads
    // in ascending order.
    for (unsigned fn = from; fn < 8; fn++) out = out + presence(bus, dev << 3 | fn);
    return out;
}

// The text expected for one file written back without a mismatch. A run that restores two files
// prints it twice, and the number is the program's argument, whatever the per-module file says.
std::string restored(int module) {
    return "Copy PCICFG Back!\n\nVEXO[" + std::to_string(module) + "] Copy CFG Back Successful!\n";
}

// Module 1's card as saved, with values of its own to show they were written.
Dwords card1_saved() {
    // Indexes count dwords, so the byte offset is four times the index: v[4] is offset 0x10 and
    // v[15] is offset 0x3C.
    Dwords v = demo_card1();
    v[1] = 0x00000007;   // bus master on as well
    v[4] = 0xFE740000;   // BAR 0 moved
    v[15] = 0x00000105;  // interrupt line 5
    return v;
}

// One run of the program: the station, argument and files that go in, then the output, bus traffic
// and final header that must come out.
struct Restore {
    const char* what;
    json station;
    std::string arg;
    std::string modfile;                                   // VEXO<arg>.txt
    std::vector<std::pair<std::string, std::string>> pcg;  // name, content
    std::string out;
    Lines wire;
    const char* path;  // a function whose header must read back as its file holds
    Dwords header;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Restore.
void PrintTo(const Restore& r, std::ostream* os) { *os << r.what; }

// The wire lists follow the scan: functions are tried from 0 upward, and each one that answers is
// restored before the next presence read. An absent function does not end the scan, but a missing
// .pcg file does, so that case stops after the read of function 1. Bus numbers are cut to eight
// bits on the wire, 0x103 becoming 3, while the file name keeps the full value. In the last case
// the restore goes to the location inside the file, and the scan then carries on with bus 3.
std::vector<Restore> restores() {
    const Dwords sparse0 =
        dwords({{0, 0x95011415}, {1, 0x00000002}, {2, 0x07000200}, {3, 0x00800000}, {4, 0xFEB00000}});
    // Writing 0xFEB01010 reads back as 0xFEB01000, which gives the expected error line. Pos[0x04]
    // there is the dword index, not the byte offset 0x10.
    const Dwords sparse2_bad_bar =  // the BAR decodes 4 KB: its low bits read back 0
        dwords({{0, 0x95111415}, {1, 0x00000002}, {2, 0x07000200}, {3, 0x00800000}, {4, 0xFEB01010}});
    // Used with device 0x21: 0x21 << 3 is 0x108, which loses its ninth bit and reaches devfn 0x08,
    // device 1 function 0.
    const Dwords single = dwords({{0, 0x905410B5}, {1, 0x00000002}, {2, 0x06800000}, {4, 0xFEC08000}});
    // clang-format off
    return {
        {"single-function card", demo(), "1", modfile_line(4, 0, 1, 0x10D3, 0x8086, 0),
         {{"B4D00F0.pcg", pcg_text(4, 0, card1_saved())}}, restored(1),
         presence(4, 0) + header_restore(4, 0) + absent(4, 0, 1), "1c.2/00.0", header(card1_saved())},
        {"functions 0 and 2, a BAR whose low bits do not take", fixture("setup_functions_0_and_2"), "0",
         modfile_line(0, 5, 0, 0x9501, 0x1415, 0),
         {{"B0D05F0.pcg", pcg_text(0, 0x28, sparse0)}, {"B0D05F2.pcg", pcg_text(0, 0x2A, sparse2_bad_bar)}},
         restored(0) + "Copy PCICFG Back!\nError Pos[0x04] CFG[0xFEB01010] RB[0xFEB01000]\n" +
             "VEXO[0] Copy CFG Back Error!  status = 1\n",
         presence(0, 0x28) + header_restore(0, 0x28) + presence(0, 0x29) + presence(0, 0x2A) +
             header_restore(0, 0x2A) + absent(0, 5, 3),
         "05.0", header(sparse0)},
        {"function 1's file missing: stops silently", demo(), "0", modfile_line(3, 0, 0, 0x105E, 0x8086, 1),
         {{"B3D00F0.pcg", pcg_text(3, 0, demo_card0(0))}}, restored(0),
         presence(3, 0) + header_restore(3, 0) + presence(3, 1), "1c.1/00.0", header(demo_card0(0))},
        {"no function answers", demo(), "2", modfile_line(5, 0, 2, 0x105E, 0x8086, 0),
         {{"B5D00F0.pcg", pcg_text(5, 0, demo_card0(0))}}, "", absent(5, 0, 0), nullptr, {}},
        {"the argument names the messages, not column 3", demo(), "2", modfile_line(4, 0, 1, 0x10D3, 0x8086, 0),
         {{"B4D00F0.pcg", pcg_text(4, 0, card1_saved())}}, restored(2),
         presence(4, 0) + header_restore(4, 0) + absent(4, 0, 1), "1c.2/00.0", header(card1_saved())},
        {"device 0x21 reads device 1, names its file D21", fixture("setup_functions_0_and_2"), "0",
         modfile_line(0, 0x21, 0, 0x9054, 0x10B5, 0), {{"B0D21F0.pcg", pcg_text(0, 0x08, single)}}, restored(0),
         presence(0, 0x08) + header_restore(0, 0x08) + absent(0, 1, 1), "01.0", header(single)},
        {"bus 0x103 reads bus 3, names its file B103", demo(), "0", modfile_line(0x103, 0, 0, 0x105E, 0x8086, 1),
         {{"B103D00F0.pcg", pcg_text(3, 0, demo_card0(0))}}, restored(0),
         presence(3, 0) + header_restore(3, 0) + presence(3, 1), "1c.1/00.0", header(demo_card0(0))},
        // The file of function 1 names module 1's card: that card is restored.
        {"a file's first line names the location restored", demo(), "0", modfile_line(3, 0, 0, 0x105E, 0x8086, 1),
         {{"B3D00F0.pcg", pcg_text(3, 0, demo_card0(0))}, {"B3D00F1.pcg", pcg_text(4, 0, card1_saved())}},
         restored(0) + restored(0),
         presence(3, 0) + header_restore(3, 0) + presence(3, 1) + header_restore(4, 0) + absent(3, 0, 2),
         "1c.2/00.0", header(card1_saved())},
    };
    // clang-format on
}

class Vexccfg : public testing::TestWithParam<Restore> {};

// Runs the program once in a fresh sandbox per case, then checks what it printed, what it did on
// the bus and what the station holds afterwards.
TEST_P(Vexccfg, RestoresEachPresentFunctionFromItsFile) {
    const Restore& c = GetParam();
    Sandbox sandbox;
    sandbox.station(c.station.dump());
    sandbox.put("VEXO" + c.arg + ".txt", c.modfile);
    Lines files = {"VEXO" + c.arg + ".txt"};
    for (const auto& [name, text] : c.pcg) {
        sandbox.put(name, text);
        files.push_back(name);
    }
    // The lists are compared in order, and "VEXO..." was put in first although it sorts after the
    // "B..." names. Equality also shows that the run left no new file behind.
    std::sort(files.begin(), files.end());

    RunResult r = sandbox.run("vexccfg", {c.arg});
    // The exit status is 0 even when a register fails to read back; only the printed text reports
    // it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(wire(r.trace, false, true), c.wire);
    EXPECT_TRUE(vexo_test::trace_kind(r.trace, "smb").empty());
    EXPECT_EQ(sandbox.files(), files);
    // The path is null where no function answers, since nothing was restored that could be read
    // back.
    if (c.path) {
        EXPECT_EQ(header(state_dwords(sandbox.station_json(), c.path)), c.header);
    }
}

// Test names may hold only letters, digits and underscores and must be unique, so the descriptions
// go through case_name and no two may reduce to the same name.
INSTANTIATE_TEST_SUITE_P(Cases, Vexccfg, testing::ValuesIn(restores()),
                         [](const testing::TestParamInfo<Restore>& info) { return case_name(info.param.what); });

TEST(VexccfgFile, MissingOrInvalidPerModuleFileMakesNoPciAccess) {
    struct {
        const char* what;
        // An empty string still creates a file, of zero length, which gives a different message
        // from no file at all.
        const char* content;  // nullptr: no file
        const char* out;
        // clang-format off
    } cases[] = {
        {"no file", nullptr, "VEXO[3] Initialization Error : Can't Open File!\n"},
        {"five fields", "0x03\t0x00\t0x00\t0x105E\t0x8086\r\n", "VEXO[3] Initialization Error : Invalid File Content!\n"},
        {"not hexadecimal", "0x03\tzz\t0x00\t0x105E\t0x8086\t0x0000F000\t1\r\n",
         "VEXO[3] Initialization Error : Invalid File Content!\n"},
        {"empty", "", "VEXO[3] Initialization Error : Invalid File Content!\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        sandbox.station(demo().dump());
        // The configuration file is present in every case, so the lack of PCI access can only come
        // from the per-module file.
        sandbox.put("B3D00F0.pcg", pcg_text(3, 0, demo_card0(0)));
        if (c.content) sandbox.put("VEXO3.txt", c.content);
        RunResult r = sandbox.run("vexccfg", {"3"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(vexo_test::trace_kind(r.trace, "pci").empty());
        // Two files are the .pcg and VEXO3.txt, one is the .pcg alone; the program adds none.
        EXPECT_EQ(sandbox.files().size(), c.content ? 2u : 1u);
    }
}

TEST(VexccfgFile, UsageAndOutOfMemory) {
    struct {
        Lines args;
        // The two allocations fail with messages that differ only in the space before the colon,
        // so the text tells which one failed.
        int nth;  // which 64-byte allocation fails; 0: none
        int status;
        const char* out;
        // clang-format off
    } cases[] = {
        {{}, 0, 1, "Error!  Please specify Module Address!\nExample : vexccfg 0\n"},
        {{"0"}, 1, 253, "VEXO Initialization Error : VEXO : out of memory.\n"},
        {{"0"}, 2, 253, "VEXO Initialization Error : VEXO: out of memory.\n"},
        {{}, 2, 253, "VEXO Initialization Error : VEXO: out of memory.\n"},   // before the argument test
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, allocation " << c.nth);
        Sandbox sandbox;
        sandbox.station(demo().dump());
        // Both input files are valid, so a run that got past the tested failure would reach the
        // PCI bus and fail the last check.
        sandbox.put("VEXO0.txt", modfile_line(3, 0, 0, 0x105E, 0x8086, 1));
        sandbox.put("B3D00F0.pcg", pcg_text(3, 0, demo_card0(0)));
        // Both branches of the conditional need a common type, hence the spelled-out empty map
        // when no allocation is to fail.
        RunResult r =
            sandbox.run("vexccfg", c.args, "",
                        c.nth ? vexo_test::failing_allocation(64, c.nth) : std::map<std::string, std::string>{});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(vexo_test::trace_kind(r.trace, "pci").empty());
    }
}

}  // namespace
