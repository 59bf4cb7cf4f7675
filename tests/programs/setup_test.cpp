// The set-up programs vexinita and vexinitb as processes on the demo station:
// the answers on standard input and the key from the key script; what is
// printed, the files written (and removed, and left alone), the module
// transactions and the PCI reads of the store on the wire, and the exit
// status.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "modules.h"
#include "setup_programs.h"

using namespace vexo_test;

namespace {

const char* const NOT_EXIST_1_TO_3 = "VEXO[1] Not Exist!!\nVEXO[2] Not Exist!!\nVEXO[3] Not Exist!!\n";
const char* const PROMPTS_0 = "Please Enter Busno of modaddr[0]!\nPlease Enter Deviceno of modaddr[0]!\n";
const char* const CONFIRM_CARD0 = "Vendor ID = 0x8086,  Device ID = 0x105E, [Y/N]? \n\n";
const char* const PCG_FAILED = "Write PCICFG to File Failed : Can't Open File!\n";

// An old per-module file, as an earlier set-up left it.
std::string old_modfile(unsigned module) { return modfile_line(0x07, 0x01, module, 0x1234, 0x5678, 2); }

// The demo station with only module 0 answering (module 3 is absent in it).
json one_module(const json& keys = json::array()) {
    json st = demo(keys);
    st["modules"][1]["present"] = false;
    st["modules"][2]["present"] = false;
    return st;
}

// What MoxCtrl_Init and MoxCtrl_InitEx each send to a module that answers:
// the probe, the status byte, the part number.
Lines bind(unsigned m) {
    char addr[16];
    snprintf(addr, sizeof addr, "0x%.2X", 0x99 + 2 * m);
    return {std::string("smb read-byte-data addr=") + addr + " cmd=0x00",
            std::string("smb read-byte-data addr=") + addr + " cmd=0x00",
            std::string("smb read-byte-data addr=") + addr + " cmd=0x01"};
}
Lines probes(unsigned m, int n) { return times(n, {bind(m)[0]}); }

// MoxCtrl_InitEx's identity read, and the store's 64 live reads per function.
Lines identity(unsigned bus, unsigned dev) { return regs("read-dword", bus, dev << 3, 0x00, 0x00); }
Lines stored(unsigned bus, unsigned devfn) { return regs("read-dword", bus, devfn, 0x00, 0xFC); }
const Lines KEY_Y = {"key read char=0x79"};

// The files of module 0's card stored by a set-up, byte for byte.
void expect_card0_stored(const Sandbox& sandbox) {
    EXPECT_EQ(sandbox.file("B3D00F0.pcg"), pcg_text(3, 0, demo_card0(0)));
    EXPECT_EQ(sandbox.file("B3D00F1.pcg"), pcg_text(3, 1, demo_card0(1)));
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile_line(3, 0, 0, 0x105E, 0x8086, 1));
}

// ---------------------------------------------------------------------------
// vexinita

TEST(Vexinita, TwoCardsConfirmedWithYAreStoredOthersKeepTheirFiles) {
    Sandbox sandbox;
    sandbox.station(demo({key("y"), key("y")}).dump());
    sandbox.put("VEXO0.txt", old_modfile(0));
    sandbox.put("VEXO2.txt", old_modfile(2));
    sandbox.put("VEXO3.txt", old_modfile(3));

    RunResult r = sandbox.run("vexinita", {}, "3\n0\n4\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(PROMPTS_0) + CONFIRM_CARD0 + "StorePCICFG ........\n" +
                         "Please Enter Busno of modaddr[1]!\nPlease Enter Deviceno of modaddr[1]!\n" +
                         "Vendor ID = 0x8086,  Device ID = 0x10D3, [Y/N]? \n\n" + "StorePCICFG ........\n" +
                         "Device Not Exist!!\n" + "VEXO[3] Not Exist!!\n");
    EXPECT_EQ(sandbox.files(),
              (Lines{"B3D00F0.pcg", "B3D00F1.pcg", "B4D00F0.pcg", "VEXO0.txt", "VEXO1.txt", "VEXO2.txt", "VEXO3.txt"}));
    expect_card0_stored(sandbox);
    EXPECT_EQ(sandbox.file("B4D00F0.pcg"), pcg_text(4, 0, demo_card1()));
    EXPECT_EQ(sandbox.file("VEXO1.txt"), modfile_line(4, 0, 1, 0x10D3, 0x8086, 0));
    EXPECT_EQ(sandbox.file("VEXO2.txt"), old_modfile(2));  // an empty slot
    EXPECT_EQ(sandbox.file("VEXO3.txt"), old_modfile(3));  // no module

    // Each module bound twice, the key read after the identity, the store's
    // reads after the key; the empty slot and the absent module end early.
    EXPECT_EQ(wire(r.trace), bind(0) + bind(0) + identity(3, 0) + KEY_Y + stored(3, 0) + stored(3, 1) + bind(1) +
                                 bind(1) + identity(4, 0) + KEY_Y + stored(4, 0) + bind(2) + probes(3, 11));
    EXPECT_TRUE(vexo_test::trace_kind(r.trace, "pci write-dword").empty());
}

struct Key {
    const char* what;
    json key;
    const char* read;  // the key read on the wire
    const char* out;   // after the confirmation line
};
void PrintTo(const Key& k, std::ostream* os) { *os << k.what; }

class VexinitaKey : public testing::TestWithParam<Key> {};

TEST_P(VexinitaKey, OnlyLowerCaseYStoresAndTheOldFileStaysRemoved) {
    const Key& k = GetParam();
    Sandbox sandbox;
    sandbox.station(one_module(json::array({k.key})).dump());
    sandbox.put("VEXO0.txt", old_modfile(0));

    RunResult r = sandbox.run("vexinita", {}, "3 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(PROMPTS_0) + CONFIRM_CARD0 + k.out + NOT_EXIST_1_TO_3);
    EXPECT_EQ(sandbox.files(), Lines{});
    EXPECT_EQ(wire(r.trace),
              bind(0) + bind(0) + identity(3, 0) + Lines{k.read} + probes(1, 11) + probes(2, 11) + probes(3, 11));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, VexinitaKey,
                         testing::Values(Key{"n", key("n"), "key read char=0x6E", "Got the Wrong Card\n\n"},
                                         Key{"Y", key("Y"), "key read char=0x59", ""},
                                         Key{"N", key("N"), "key read char=0x4E", ""},
                                         Key{"Enter", key("\r"), "key read char=0x0D", ""},
                                         Key{"arrow", {{"char", 0}, {"scan", "0x48"}}, "key read char=0x00", ""}),
                         [](const testing::TestParamInfo<Key>& info) { return std::string(info.param.what); });
// clang-format on

TEST(Vexinita, AnswersAreWordsTakenWithAtoi) {
    const std::string long_word = std::string(62, '0') + "345";  // 65 characters: "0...03" is taken
    struct {
        const char* what;
        std::string answers;
        const char* confirm;
        Lines files;
        std::string modfile;
        // clang-format off
    } cases[] = {
        {"0x10 is bus 0", "0x10\n0\n", "Vendor ID = 0x8086,  Device ID = 0x29C0, [Y/N]? \n\n",
         {"B0D00F0.pcg", "VEXO0.txt"}, modfile_line(0, 0, 0, 0x29C0, 0x8086, 1)},
        {"white space and line ends around the words", "\n\n  3\t\n \n0", CONFIRM_CARD0,
         {"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"}, modfile_line(3, 0, 0, 0x105E, 0x8086, 1)},
        {"a word of 65 characters: its first 63, the rest skipped", long_word + " 0\n", CONFIRM_CARD0,
         {"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"}, modfile_line(3, 0, 0, 0x105E, 0x8086, 1)},
        // Device 35 addresses device 3 of bus 3, where nothing answers: an
        // empty record, shown and stored with zero IDs and the module's own
        // type; the number stays as typed.
        {"nothing at the location", "3 35\n", "Vendor ID = 0x0000,  Device ID = 0x0000, [Y/N]? \n\n",
         {"VEXO0.txt"}, modfile_line(3, 0x23, 0, 0, 0, 1)},
        {"no answers at all: bus and device 0", "", "Vendor ID = 0x8086,  Device ID = 0x29C0, [Y/N]? \n\n",
         {"B0D00F0.pcg", "VEXO0.txt"}, modfile_line(0, 0, 0, 0x29C0, 0x8086, 1)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        sandbox.station(one_module(json::array({key("y")})).dump());
        RunResult r = sandbox.run("vexinita", {}, c.answers);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(PROMPTS_0) + c.confirm + "StorePCICFG ........\n" + NOT_EXIST_1_TO_3);
        EXPECT_EQ(sandbox.files(), c.files);
        EXPECT_EQ(sandbox.file("VEXO0.txt"), c.modfile);
    }
}

// Driven by a script through pipes (or behind "| tee"), vexinita shows each
// prompt before it waits for the answer: the case writes an answer only once
// its prompt has come, so a prompt held back in the output buffer fails the
// case instead of being answered blindly.
TEST(Vexinita, EachPromptReachesAPipeBeforeItsAnswerIsRead) {
    Sandbox sandbox;
    sandbox.station(one_module(json::array({key("y")})).dump());
    vexo_test::Dialog d = sandbox.start("vexinita");

    ASSERT_TRUE(d.read_until("Please Enter Busno of modaddr[0]!\n")) << "shown so far: " << d.out();
    EXPECT_EQ(d.out(), "Please Enter Busno of modaddr[0]!\n");
    d.write("3\n");
    ASSERT_TRUE(d.read_until("Please Enter Deviceno of modaddr[0]!\n")) << "shown so far: " << d.out();
    EXPECT_EQ(d.out(), PROMPTS_0);
    d.write("0\n");

    RunResult r = d.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(PROMPTS_0) + CONFIRM_CARD0 + "StorePCICFG ........\n" + NOT_EXIST_1_TO_3);
    expect_card0_stored(sandbox);
    EXPECT_EQ(wire(r.trace), bind(0) + bind(0) + identity(3, 0) + KEY_Y + stored(3, 0) + stored(3, 1) + probes(1, 11) +
                                 probes(2, 11) + probes(3, 11));
}

// Module 1's slot is off: its bind makes no record, and the record module 0
// left behind must not be taken for one.
TEST(Vexinita, SlotPowerOffAsksNoConfirmationAndStoresNothing) {
    Sandbox sandbox;
    json st = demo(json::array({key("y"), key("y")}));
    st["modules"][1]["power_at_start"] = false;
    st["modules"][2]["present"] = false;
    sandbox.station(st.dump());
    sandbox.put("VEXO1.txt", old_modfile(1));

    RunResult r = sandbox.run("vexinita", {}, "3\n0\n4\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(PROMPTS_0) + CONFIRM_CARD0 + "StorePCICFG ........\n" +
                         "Please Enter Busno of modaddr[1]!\nPlease Enter Deviceno of modaddr[1]!\n" +
                         "VEXO[2] Not Exist!!\nVEXO[3] Not Exist!!\n");
    EXPECT_EQ(sandbox.files(), (Lines{"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"}));
    EXPECT_EQ(wire(r.trace), bind(0) + bind(0) + identity(3, 0) + KEY_Y + stored(3, 0) + stored(3, 1) + bind(1) +
                                 bind(1) + probes(2, 11) + probes(3, 11));
}

TEST(Vexinita, NoModuleAnswering) {
    Sandbox sandbox;
    json st = demo();
    for (int m = 0; m < 3; m++) st["modules"][m]["present"] = false;
    sandbox.station(st.dump());
    for (unsigned m = 0; m < 4; m++) sandbox.put("VEXO" + std::to_string(m) + ".txt", old_modfile(m));

    RunResult r = sandbox.run("vexinita", {}, "3 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "VEXO[0] Not Exist!!\n" + std::string(NOT_EXIST_1_TO_3));
    for (unsigned m = 0; m < 4; m++) EXPECT_EQ(sandbox.file("VEXO" + std::to_string(m) + ".txt"), old_modfile(m));
    EXPECT_EQ(sandbox.files().size(), 4u);
    // Eleven probes per module, each with its transfer's 10 ms and 50 ms.
    Lines expected;
    for (unsigned m = 0; m < 4; m++)
        for (int i = 0; i < 11; i++) expected = expected + Lines{"wait us=10000", bind(m)[0], "wait us=50000"};
    EXPECT_EQ(wire(r.trace, true), Lines(expected.begin() + 1, expected.end()));
}

TEST(Vexinita, NoSmbusController) {
    Sandbox sandbox;
    json st = demo();
    json bus = json::array();
    for (const json& f : st["pci"]["bus"])
        if (!f.contains("smbus")) bus.push_back(f);
    st["pci"]["bus"] = bus;
    sandbox.station(st.dump());
    sandbox.put("VEXO0.txt", old_modfile(0));

    RunResult r = sandbox.run("vexinita", {}, "3 0\n");
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int m = 0; m < 4; m++) expected += "Can't Find SMBus Controller\nMoxctrl_Init failed\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
    EXPECT_EQ(sandbox.file("VEXO0.txt"), old_modfile(0));
    EXPECT_TRUE(vexo_test::trace_kind(r.trace, "smb").empty());
    EXPECT_TRUE(vexo_test::trace_kind(r.trace, "io").empty());
}

// ---------------------------------------------------------------------------
// vexinitb

TEST(Vexinitb, BindsAndStoresWithoutAsking) {
    Sandbox sandbox;
    sandbox.station(demo().dump());
    sandbox.put("VEXO0.txt", old_modfile(0));

    RunResult r = sandbox.run("vexinitb", {"0", "3", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "StorePCICFG ........\n");
    EXPECT_EQ(sandbox.files(), (Lines{"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"}));
    expect_card0_stored(sandbox);

    // The transfers with their waits: the probe's 50 ms, 25 ms after the others.
    const Lines probe_waits = {"wait us=50000", "wait us=10000"};
    const Lines waits = {"wait us=25000", "wait us=10000"};
    Lines b = bind(0);
    Lines bound = Lines{b[0]} + probe_waits + Lines{b[1]} + waits + Lines{b[2]} + Lines{"wait us=25000"};
    EXPECT_EQ(wire(r.trace, true),
              bound + Lines{"wait us=10000"} + bound + identity(3, 0) + stored(3, 0) + stored(3, 1));
    EXPECT_TRUE(vexo_test::trace_kind(r.trace, "pci write-dword").empty());
}

TEST(Vexinitb, UsageAndAddressAboveThree) {
    struct {
        Lines args;
        int status;
        const char* out;
        Lines wire;
        // clang-format off
    } cases[] = {
        {{"0", "3"}, 1, "Error!  Please specify [Module Address][Bus No][Device No]!\nExample : vexinitb 0 3 0\n", {}},
        {{}, 1, "Error!  Please specify [Module Address][Bus No][Device No]!\nExample : vexinitb 0 3 0\n", {}},
        // Address 4 probes module 0, whose status and part-number reads then
        // refuse the address: no card seen.
        {{"4", "3", "0"}, 0, "Device Not Exist!!\n", probes(0, 1)},
        {{"3", "3", "0"}, 0, "VEXO[3] Not Exist!!\n", probes(3, 11)},
        {{"2", "5", "0"}, 0, "Device Not Exist!!\n", bind(2)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Sandbox sandbox;
        sandbox.station(demo().dump());
        for (unsigned m = 0; m < 5; m++) sandbox.put("VEXO" + std::to_string(m) + ".txt", old_modfile(m));
        RunResult r = sandbox.run("vexinitb", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(wire(r.trace), c.wire);
        EXPECT_EQ(sandbox.files().size(), 5u);
        for (unsigned m = 0; m < 5; m++) EXPECT_EQ(sandbox.file("VEXO" + std::to_string(m) + ".txt"), old_modfile(m));
    }
}

// A module that answers with a card but whose device is not bound, or bound
// to nothing: the old file goes either way; a new one only after a bind.
TEST(Vexinitb, BindOutcomesAndTheOldFile) {
    struct {
        const char* what;
        bool power;
        Lines args;
        std::string out;
        Lines files;
        std::string modfile;  // VEXO0.txt afterwards, when written
        Lines wire;
        // clang-format off
    } cases[] = {
        {"slot power off: no record, nothing stored", false, {"0", "3", "0"}, "", {}, "", bind(0) + bind(0)},
        {"nothing at the location: zero IDs and the module's type stored", true, {"0", "3", "5"},
         "StorePCICFG ........\n", {"VEXO0.txt"}, modfile_line(3, 5, 0, 0, 0, 1),
         bind(0) + bind(0) + identity(3, 5)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        json st = demo();
        st["modules"][0]["power_at_start"] = c.power;
        sandbox.station(st.dump());
        sandbox.put("VEXO0.txt", old_modfile(0));
        RunResult r = sandbox.run("vexinitb", c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(sandbox.files(), c.files);
        if (!c.modfile.empty()) {
            EXPECT_EQ(sandbox.file("VEXO0.txt"), c.modfile);
        }
        EXPECT_EQ(wire(r.trace), c.wire);
        EXPECT_TRUE(vexo_test::trace_kind(r.trace, "pci write-dword").empty());
    }
}

// A bind where no card answers still records the module's own type (module
// 0 is of type 1, with the 12 V rail at 12.04 V): a later rail12v scales its
// reading with that type's multipliers, 12.041016 and not 2.006836.
TEST(Setup, BindWithoutACardKeepsTheModuleTypeForTheRailPrograms) {
    struct {
        const char* program;
        Lines args;
        std::string answers;
        std::string out;
        std::string modfile;
        // clang-format off
    } cases[] = {
        {"vexinita", {}, "3 35\n",
         std::string(PROMPTS_0) + "Vendor ID = 0x0000,  Device ID = 0x0000, [Y/N]? \n\nStorePCICFG ........\n" +
             NOT_EXIST_1_TO_3,
         modfile_line(3, 0x23, 0, 0, 0, 1)},
        {"vexinitb", {"0", "3", "5"}, "", "StorePCICFG ........\n", modfile_line(3, 5, 0, 0, 0, 1)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Sandbox sandbox;
        sandbox.station(one_module(json::array({key("y")})).dump());
        RunResult setup = sandbox.run(c.program, c.args, c.answers);
        EXPECT_EQ(setup.status, 0);
        EXPECT_EQ(setup.out, c.out);
        EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
        EXPECT_EQ(sandbox.file("VEXO0.txt"), c.modfile);

        RunResult rail = sandbox.run("rail12v", {"0"});
        EXPECT_EQ(rail.status, 0);
        EXPECT_EQ(rail.out, "12V Voltage = 12.041016\n");
        EXPECT_EQ(transactions(rail.trace), (Lines{"smb write-byte-data addr=0x98 cmd=0x84 data=0xC0",
                                                   "smb write-byte-data addr=0x98 cmd=0x86 data=0x20",
                                                   "smb read-word-data addr=0x99 cmd=0x02 data=0x2CD8",
                                                   "smb write-byte-data addr=0x98 cmd=0x84 data=0x80"}));
    }
}

TEST(Vexinitb, AFailedStoreOfOneFunctionDoesNotStopTheOthers) {
    Sandbox sandbox;
    sandbox.station(demo().dump());
    ASSERT_EQ(mkdir((sandbox.dir() + "/B3D00F0.pcg").c_str(), 0755), 0);

    RunResult r = sandbox.run("vexinitb", {"0", "3", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("StorePCICFG ........\n") + PCG_FAILED);
    EXPECT_EQ(sandbox.file("B3D00F1.pcg"), pcg_text(3, 1, demo_card0(1)));
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile_line(3, 0, 0, 0x105E, 0x8086, 1));
}

// An old file that cannot be read: it opened, so nothing is asked, bound or
// written; with no readable fields MoxCtrl_InitEx is not even called.
TEST(Vexinitb, OldFileThatOpensButHoldsNoFields) {
    Sandbox sandbox;
    sandbox.station(demo().dump());
    ASSERT_EQ(mkdir((sandbox.dir() + "/VEXO0.txt").c_str(), 0755), 0);
    sandbox.put("VEXO0.txt/keep", "x");  // a directory that is not empty cannot be removed

    RunResult r = sandbox.run("vexinitb", {"0", "3", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sandbox.files(), Lines{"VEXO0.txt"});
    EXPECT_EQ(wire(r.trace), bind(0));
}

// ---------------------------------------------------------------------------
// Removal and creation that fail: run as an unprivileged user.

struct Protected {
    const char* what;
    const char* program;
    mode_t dir_mode;   // the working directory's
    bool modfile_dir;  // the per-module file's name given to a directory it cannot read
    const char* old;   // an old per-module file, or nullptr
    int status;
    std::string out;
    Lines files;
    Lines wire;
};
void PrintTo(const Protected& p, std::ostream* os) { *os << p.program << ": " << p.what; }

const std::string OLD_BUS4 = modfile_line(4, 0, 0, 0x10D3, 0x8086, 0);

// clang-format off
const Protected PROTECTED[] = {
    // The name is a directory: the configuration files are written, the
    // per-module file cannot be; the later modules are not handled.
    {"per-module name held by a directory", "vexinita", 01777, true, nullptr, 255,
     std::string(PROMPTS_0) + CONFIRM_CARD0 + "StorePCICFG ........\nCan't Open file\n",
     {"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"},
     bind(0) + bind(0) + identity(3, 0) + KEY_Y + stored(3, 0) + stored(3, 1)},
    {"per-module name held by a directory", "vexinitb", 01777, true, nullptr, 255,
     "StorePCICFG ........\nCan't Open file\n", {"B3D00F0.pcg", "B3D00F1.pcg", "VEXO0.txt"},
     bind(0) + bind(0) + identity(3, 0) + stored(3, 0) + stored(3, 1)},
    // A directory that cannot be written: nothing can be created, and a
    // configuration file that cannot be created is not read for.
    {"directory not writable", "vexinitb", 0555, false, nullptr, 255,
     std::string("StorePCICFG ........\n") + PCG_FAILED + PCG_FAILED + "Can't Open file\n", {},
     bind(0) + bind(0) + identity(3, 0)},
    // The old file survives its removal: bound again at its own bus and
    // device, nothing asked, nothing written.
    {"old file survives", "vexinitb", 0555, false, OLD_BUS4.c_str(), 0, "", {"VEXO0.txt"},
     bind(0) + bind(0) + identity(4, 0)},
    {"old file survives", "vexinita", 0555, false, OLD_BUS4.c_str(), 0, NOT_EXIST_1_TO_3, {"VEXO0.txt"},
     bind(0) + bind(0) + identity(4, 0) + probes(1, 11) + probes(2, 11) + probes(3, 11)},
};
// clang-format on

class Unprivileged : public testing::TestWithParam<Protected> {};

TEST_P(Unprivileged, RemovalOrCreationFails) {
    const Protected& p = GetParam();
    Sandbox sandbox;
    sandbox.station(one_module(json::array({key("y")})).dump());
    if (p.old) sandbox.put("VEXO0.txt", p.old);
    if (p.modfile_dir) {
        ASSERT_EQ(mkdir((sandbox.dir() + "/VEXO0.txt").c_str(), 0), 0);
    }
    ASSERT_EQ(chmod(sandbox.dir().c_str(), p.dir_mode), 0);

    const Lines args = std::string(p.program) == "vexinitb" ? Lines{"0", "3", "0"} : Lines{};
    RunResult r = sandbox.run_unprivileged(p.program, args, "3 0\n");
    chmod(sandbox.dir().c_str(), 0700);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, p.status);
    EXPECT_EQ(r.out, p.out);
    EXPECT_EQ(sandbox.files(), p.files);
    EXPECT_EQ(wire(r.trace), p.wire);
    if (p.old) {
        EXPECT_EQ(sandbox.file("VEXO0.txt"), p.old);
    }
    if (p.files.size() == 3) {
        EXPECT_EQ(sandbox.file("B3D00F0.pcg"), pcg_text(3, 0, demo_card0(0)));
        EXPECT_EQ(sandbox.file("B3D00F1.pcg"), pcg_text(3, 1, demo_card0(1)));
    }
}

INSTANTIATE_TEST_SUITE_P(Setup, Unprivileged, testing::ValuesIn(PROTECTED),
                         [](const testing::TestParamInfo<Protected>& info) {
                             return case_name(std::string(info.param.program) + "_" + info.param.what);
                         });

// ---------------------------------------------------------------------------
// Writes that fail, through the write shim: a full disk after so many bytes,
// or a close that reports data it could not store. Either is the outcome of
// a file that cannot be created, and no cut-off file is left for a later
// program to read.

struct WriteFault {
    const char* what;
    const char* program;
    const char* file;  // the file whose writes fail
    long bytes;        // what still goes to it; -1: every write goes, the close fails
    int status;
    std::string out;
    Lines files;
    Lines wire;
};
void PrintTo(const WriteFault& w, std::ostream* os) { *os << w.program << ": " << w.what; }

const Lines STORE_CARD0 = bind(0) + bind(0) + identity(3, 0) + stored(3, 0) + stored(3, 1);
const Lines CONFIRM_STORE_CARD0 = bind(0) + bind(0) + identity(3, 0) + KEY_Y + stored(3, 0) + stored(3, 1);
const std::string STORING = "StorePCICFG ........\n";

// clang-format off
const WriteFault WRITE_FAULTS[] = {
    // The per-module file: "Can't Open file" and -1, its old file gone and
    // no new one; vexinita handles no later module.
    {"per-module file on a full disk", "vexinitb", "VEXO0.txt", 0, 255, STORING + "Can't Open file\n",
     {"B3D00F0.pcg", "B3D00F1.pcg"}, STORE_CARD0},
    {"per-module file cut off", "vexinitb", "VEXO0.txt", 20, 255, STORING + "Can't Open file\n",
     {"B3D00F0.pcg", "B3D00F1.pcg"}, STORE_CARD0},
    {"per-module file close fails", "vexinitb", "VEXO0.txt", -1, 255, STORING + "Can't Open file\n",
     {"B3D00F0.pcg", "B3D00F1.pcg"}, STORE_CARD0},
    {"per-module file on a full disk", "vexinita", "VEXO0.txt", 0, 255,
     std::string(PROMPTS_0) + CONFIRM_CARD0 + STORING + "Can't Open file\n", {"B3D00F0.pcg", "B3D00F1.pcg"},
     CONFIRM_STORE_CARD0},
    // A PCI configuration file: its line, and the store goes on.
    {"configuration file on a full disk", "vexinitb", "B3D00F0.pcg", 0, 0, STORING + PCG_FAILED,
     {"B3D00F1.pcg", "VEXO0.txt"}, STORE_CARD0},
    {"configuration file cut off", "vexinitb", "B3D00F0.pcg", 100, 0, STORING + PCG_FAILED,
     {"B3D00F1.pcg", "VEXO0.txt"}, STORE_CARD0},
    {"configuration file close fails", "vexinitb", "B3D00F1.pcg", -1, 0, STORING + PCG_FAILED,
     {"B3D00F0.pcg", "VEXO0.txt"}, STORE_CARD0},
    {"configuration file cut off", "vexinita", "B3D00F1.pcg", 300, 0,
     std::string(PROMPTS_0) + CONFIRM_CARD0 + STORING + PCG_FAILED + NOT_EXIST_1_TO_3, {"B3D00F0.pcg", "VEXO0.txt"},
     CONFIRM_STORE_CARD0 + probes(1, 11) + probes(2, 11) + probes(3, 11)},
};
// clang-format on

class FailingWrites : public testing::TestWithParam<WriteFault> {};

TEST_P(FailingWrites, FailAsAFileThatCannotBeCreatedAndLeaveNoCutOffFile) {
    const WriteFault& w = GetParam();
    Sandbox sandbox;
    sandbox.station(one_module(json::array({key("y")})).dump());
    sandbox.put("VEXO0.txt", old_modfile(0));

    auto shim = w.bytes < 0 ? vexo_test::failing_close(w.file) : vexo_test::failing_writes(w.file, (size_t)w.bytes);
    const bool b = std::string(w.program) == "vexinitb";
    RunResult r = sandbox.run(w.program, b ? Lines{"0", "3", "0"} : Lines{}, "3 0\n", shim);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(sandbox.files(), w.files);
    EXPECT_EQ(wire(r.trace), w.wire);
    // What is left is whole.
    for (const std::string& f : w.files) {
        SCOPED_TRACE(f);
        if (f == "VEXO0.txt") {
            EXPECT_EQ(sandbox.file(f), modfile_line(3, 0, 0, 0x105E, 0x8086, 1));
        } else {
            int fn = f == "B3D00F1.pcg" ? 1 : 0;
            EXPECT_EQ(sandbox.file(f), pcg_text(3, (unsigned)fn, demo_card0(fn)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Setup, FailingWrites, testing::ValuesIn(WRITE_FAULTS),
                         [](const testing::TestParamInfo<WriteFault>& info) {
                             return case_name(std::string(info.param.program) + "_" + info.param.what);
                         });

// ---------------------------------------------------------------------------
// The two name buffers.

TEST(Setup, OutOfMemoryForEitherNameBuffer) {
    const char* const cfg_oom = "VEXO Initialization Error : VEXO : out of memory.\n";
    const char* const name_oom = "VEXO Initialization Error : VEXO: out of memory.\n";
    struct {
        const char* program;
        Lines args;
        int nth;  // which 64-byte allocation fails
        std::string out;
        // clang-format off
    } cases[] = {
        {"vexinitb", {"0", "3", "0"}, 1, cfg_oom},
        {"vexinitb", {"0", "3", "0"}, 2, name_oom},
        {"vexinitb", {}, 2, name_oom},   // before the arguments are tested
        {"vexinita", {}, 1, cfg_oom},
        {"vexinita", {}, 2, name_oom},
        // Module 1's buffers, allocated after module 0 was handled.
        {"vexinita", {}, 3, std::string(PROMPTS_0) + CONFIRM_CARD0 + "Got the Wrong Card\n\n" + cfg_oom},
        {"vexinita", {}, 4, std::string(PROMPTS_0) + CONFIRM_CARD0 + "Got the Wrong Card\n\n" + name_oom},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " allocation " << c.nth);
        Sandbox sandbox;
        sandbox.station(one_module(json::array({key("n")})).dump());
        sandbox.put("VEXO0.txt", old_modfile(0));
        RunResult r = sandbox.run(c.program, c.args, "3 0\n", vexo_test::failing_allocation(64, c.nth));
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.out, c.out);
        if (c.nth <= 2) {
            EXPECT_TRUE(wire(r.trace).empty());
            EXPECT_EQ(sandbox.file("VEXO0.txt"), old_modfile(0));
        }
    }
}

}  // namespace
