// The station file across program runs: the state one run leaves is what the
// next one sees, a run that fails leaves the file as it was, the document is
// kept as written, the demo station stands in when there is no file, and
// vexsim status reads a station without changing it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vexo_test::json;
using vexo_test::RunResult;
using vexo_test::Sandbox;

// Written by a person: a comment, hexadecimal strings, keys out of order.
const char* const kTwoKeys =
    "{\n"
    "  \"comment\": \"two keys, one at start and one at 8 ms\",\n"
    "  \"pci\": { \"bus\": [] },\n"
    "  \"keys\": [ { \"at_ms\": 8, \"char\": \"b\" },   { \"char\": \"a\", \"scan\": \"0x1E\" } ]\n"
    "}\n";

json without_state(json doc) {
    doc.erase("state");
    return doc;
}

TEST(SimStationStationFile, StateOfOneRunIsWhatTheNextSees) {
    Sandbox b;
    b.station(kTwoKeys);

    RunResult r1 = b.run("simpoke", {"wait", "5000", "key"});
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.out, "key 0x61 0x1E\n");
    EXPECT_THAT(r1.trace, ElementsAre("0 wait us=5000", "5000 key read char=0x61 scan=0x1E"));
    json st = b.station_json().at("state");
    EXPECT_EQ(st.at("clock_us"), 5000);
    EXPECT_EQ(st.at("keys_used"), 1);

    // The second key comes at 8 ms: the next run waits for it from 5 ms on.
    RunResult r2 = b.run("simpoke", {"check", "key"});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.out, "check none\nkey 0x62 0x00\n");
    EXPECT_THAT(r2.trace, ElementsAre("5000 key check ready=0", "8000 key read char=0x62 scan=0x00"));
    st = b.station_json().at("state");
    EXPECT_EQ(st.at("clock_us"), 8000);
    EXPECT_EQ(st.at("keys_used"), 2);
}

TEST(SimStationStationFile, ARunThatFailsLeavesTheFileByteIdentical) {
    Sandbox b;
    b.station(kTwoKeys);
    ASSERT_EQ(b.run("simpoke", {"key", "key"}).status, 0);
    std::string before = *vexo_test::read_file(b.station_path());

    // No key is left: the wait before the read must not be saved either.
    RunResult r = b.run("simpoke", {"wait", "100", "key"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, b.station_path() + ": no key can come\n");
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.trace, ElementsAre("8000 wait us=100"));
    EXPECT_EQ(*vexo_test::read_file(b.station_path()), before);
    EXPECT_THAT(b.files(), IsEmpty());
}

struct BadFile {
    const char* what;
    const char* text;
    const char* fault;  // after "FILE: "
};

class SimStationMalformedFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(SimStationMalformedFile, OneLineStatus125AndTheFileUntouched) {
    Sandbox b;
    b.station(GetParam().text);
    RunResult r = b.run("simpoke", {"in", "0x80"});
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, StartsWith(b.station_path() + ": " + GetParam().fault));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.trace, IsEmpty());
    EXPECT_EQ(*vexo_test::read_file(b.station_path()), GetParam().text);
    EXPECT_THAT(b.files(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimStationMalformedFile,
    ::testing::Values(BadFile{"Syntax", "{\n  \"pci\": { \"bus\": [] }\n  \"pit\": { \"mode\": 2 }\n}\n",
                              "line 3: syntax error"},
                      BadFile{"UnknownKey", "{ \"pci\": { \"bus\": [] }, \"pit\": { \"mode\": 2, \"rate\": 1 } }\n",
                              "pit.rate: unknown key\n"},
                      BadFile{"BadState", "{ \"pci\": { \"bus\": [] }, \"state\": { \"clock_us\": \"soon\" } }\n",
                              "state.clock_us: expected a number\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SimStationStationFile, ConfigurationWrittenByOneRunIsReadByTheNext) {
    Sandbox b;  // the demo station: its SMBus controller is 00:1F.3 (devfn 0xFB)
    RunResult r1 = b.run("simpoke", {"cfgw", "0", "0xFB", "0x40", "0x12345678"});
    EXPECT_EQ(r1.out, "cfgw rc=0 ah=0x00\n");
    EXPECT_EQ(vexo_test::trace_kind(r1.trace, "pci").size(), 1u);
    RunResult r2 = b.run("simpoke", {"cfgr", "0", "0xFB", "0x40", "in", "0xF004"});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.out, "cfgr rc=0 ah=0x00 value=0x12345678\nin 0xF004 = 0x00\n");
    EXPECT_THAT(vexo_test::trace_kind(r2.trace, "io"), ElementsAre("io in port=0xF004 value=0x00"));
}

// A scan behind a bridge ends in master aborts at the empty places; the
// bridge records Received Master Abort in its secondary status (0x1E), and the
// next program finds it there, as on a real station. cfgsave then stores a
// 0x1C that cfgload's chip reset clears, so its read-back differs, and the
// difference of the bridge's record is accepted.
TEST(SimStationStationFile, AScanLeavesReceivedMasterAbortForTheNextProgram) {
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_two_devices"));
    const std::string bridge_1c = "bus=0x00 devfn=0xE0 reg=0x1C";
    RunResult first = b.run("cfgsave");
    ASSERT_EQ(first.status, 0);
    EXPECT_THAT(vexo_test::trace_kind(first.trace, "pci"),
                ::testing::Contains("pci read-byte " + bridge_1c + " value=0x00 ah=0x00 cf=0 via=rm"));
    RunResult second = b.run("cfgsave");
    ASSERT_EQ(second.status, 0);
    EXPECT_THAT(vexo_test::trace_kind(second.trace, "pci"),
                ::testing::Contains("pci read-byte bus=0x00 devfn=0xE0 reg=0x1F value=0x20 ah=0x00 cf=0 via=rm"));

    RunResult load = b.run("cfgload");
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(b.file("cfgload.log"), "0x0000");
    const std::vector<std::string> pci = vexo_test::trace_kind(load.trace, "pci");
    auto at =
        std::find(pci.begin(), pci.end(), "pci write-dword " + bridge_1c + " value=0x20000000 ah=0x00 cf=0 via=rm");
    ASSERT_NE(at, pci.end());
    ASSERT_GE(pci.end() - at, 3);
    EXPECT_EQ(at[1], "pci read-dword " + bridge_1c + " value=0x00000000 ah=0x00 cf=0 via=rm");
    EXPECT_THAT(at[2], StartsWith("pci write-dword bus=0x00 devfn=0xE0 reg=0x20 "));
}

// A card still settling when a program ends settles on in the next one.
TEST(SimStationStationFile, ACardStillSettlingStaysSoForTheNextProgram) {
    Sandbox b;
    json demo = json::parse(vexo_test::demo_station());
    demo["pci"]["settle_ms"] = 5;
    b.station(demo.dump());
    // Module 0's slot off and on again: the power comes on at 1207 us, when the
    // second transaction ends, and the next program starts at 2008 us.
    auto control = [](const char* value) {
        return std::vector<std::string>{"out",    "0xF004", "0x98", "out",    "0xF003", "0x84", "out",
                                        "0xF005", value,    "out",  "0xF002", "0x48",   "wait", "1000"};
    };
    std::vector<std::string> steps = control("0x20");
    for (const std::string& w : control("0x30")) steps.push_back(w);
    RunResult first = b.run("simpoke", steps);
    ASSERT_EQ(first.status, 0);
    EXPECT_THAT(vexo_test::trace_kind(first.trace, "slot", false),
                ElementsAre("203 slot module=0 power=off", "1207 slot module=0 power=on"));
    EXPECT_EQ(b.station_json().at("state").at("settling"), json({{"1c.1/00.0", 6207}, {"1c.1/00.1", 6207}}));

    RunResult second = b.run(
        "simpoke", {"cfgr", "3", "0", "0", "wait", "4198", "cfgr", "3", "0", "0", "wait", "1", "cfgr", "3", "0", "0"});
    EXPECT_EQ(
        second.out,
        "cfgr rc=0 ah=0x00 value=0xFFFFFFFF\ncfgr rc=0 ah=0x00 value=0xFFFFFFFF\ncfgr rc=0 ah=0x00 value=0x105E8086\n");
    EXPECT_FALSE(b.station_json().at("state").contains("settling"));
}

TEST(SimStationStationFile, TheTraceFileGetsTheLastRunOfTimerAccessesAndTheHazards) {
    Sandbox b;
    b.station(kTwoKeys);
    RunResult r = b.run("simpoke", {"cli", "wait", "20", "sti", "out", "0x43", "0", "in", "0x40", "in", "0x40"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "in 0x0040 = 0xD2\nin 0x0040 = 0xFF\n");  // latched at 20 us: 23 steps of two
    EXPECT_EQ(r.err, "vexsim: hazard: bios wait with interrupts disabled\n");
    EXPECT_THAT(r.trace, ElementsAre("0 cli", "0 hazard bios wait with interrupts disabled", "0 wait us=20", "20 sti",
                                     "20 pit accesses=3 span_us=3"));
}

TEST(SimStationStationFile, DocumentIsKeptAsWrittenAndOnlyTheStateIsReplaced) {
    Sandbox b;
    const std::string original = kTwoKeys;
    b.station(original);
    ASSERT_EQ(b.run("simpoke", {"key"}).status, 0);
    std::string after1 = *vexo_test::read_file(b.station_path());
    // Everything up to the end of the last member stays byte for byte; the
    // state comes after it.
    std::string kept = original.substr(0, original.rfind(']') + 1);
    EXPECT_THAT(after1, StartsWith(kept + ",\n  \"state\": {\n"));
    EXPECT_EQ(after1.substr(after1.size() - 7), "\n  }\n}\n");
    EXPECT_EQ(without_state(json::parse(after1)), json::parse(original));

    // A second run replaces the state where it is.
    ASSERT_EQ(b.run("simpoke", {"wait", "10"}).status, 0);
    std::string after2 = *vexo_test::read_file(b.station_path());
    EXPECT_THAT(after2, StartsWith(kept + ",\n  \"state\": {\n"));
    EXPECT_EQ(after2.substr(after2.size() - 7), "\n  }\n}\n");
    json doc = json::parse(after2);
    EXPECT_EQ(without_state(doc), json::parse(original));
    EXPECT_EQ(doc.at("state").at("clock_us"), 10);
    EXPECT_EQ(doc.at("state").at("keys_used"), 1);
}

// The write-back replaces the value of the top-level "state" member (or adds
// the member after the last one) and keeps every other byte of the text.
struct WriteBackCase {
    const char* name;
    std::string before;  // the text up to the state's value (or up to where it is added)
    std::string state;   // the state's value in the file, "" when there is none
    std::string after;   // the text after it
    int clock_us;        // the clock after a wait of 10 us
};

class SimStationWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

TEST_P(SimStationWriteBack, KeepsTheTextOutsideTheStateByteForByte) {
    const WriteBackCase& c = GetParam();
    Sandbox b;
    b.station(c.before + c.state + c.after);
    ASSERT_EQ(b.run("simpoke", {"wait", "10"}).status, 0);
    const std::string text = *vexo_test::read_file(b.station_path());
    const std::string added = c.state.empty() ? ",\n  \"state\": " : "";
    ASSERT_THAT(text, StartsWith(c.before + added));
    ASSERT_GE(text.size(), c.before.size() + added.size() + c.after.size());
    EXPECT_EQ(text.substr(text.size() - c.after.size()), c.after);
    const std::string state =
        text.substr(c.before.size() + added.size(), text.size() - c.before.size() - added.size() - c.after.size());
    EXPECT_EQ(json::parse(state).at("clock_us"), c.clock_us);
    // As the library writes it, nested one level.
    std::string nested;
    for (char ch : json::parse(state).dump(2)) nested += ch == '\n' ? std::string("\n  ") : std::string(1, ch);
    EXPECT_EQ(state, nested);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SimStationWriteBack,
    ::testing::Values(
        WriteBackCase{"NoStateYet", "{\n  \"pci\": { \"bus\": [] }", "", "\n}\n", 10},
        WriteBackCase{"StateInTheMiddle", "{ \"comment\": \"a } and a \\\"state\\\": { in a string\",\n  \"state\": ",
                      "{ \"clock_us\": 5 }", ",\n  \"pci\": { \"bus\": [] }, \"keys\": [ { \"char\": \"}\" } ] }", 15},
        WriteBackCase{"EscapedKey", "{ \"pci\": { \"bus\": [] }, \"\\u0073tate\": ", "{ \"clock_us\": 5 }", " }", 15},
        WriteBackCase{"NullState", "{ \"pci\": { \"bus\": [] },\n\t\"state\": ", "null", "\n}", 10},
        WriteBackCase{"TheLastOfTwoStatesCounts",
                      "{ \"state\": { \"clock_us\": 1 }, \"pci\": { \"bus\": [] }, \"state\": ", "{ \"clock_us\": 5 }",
                      " }", 15},
        WriteBackCase{"ByteOrderMarkAndDosLineEnds", "\xEF\xBB\xBF{\r\n\t\"pci\": {\"bus\": []}", "", "\r\n}\r\n", 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimStationStationFile, ARoundTripOfTheDemoStationIsIdentical) {
    Sandbox b;
    ASSERT_EQ(b.run("simpoke", {"wait", "250"}).status, 0);
    const std::string demo = vexo_test::demo_station();
    const std::string made = *vexo_test::read_file(b.station_path());
    // The demo's text as it is, the state added after its last member.
    const size_t last = demo.rfind(']') + 1;
    EXPECT_THAT(made, StartsWith(demo.substr(0, last) + ",\n  \"state\": {\n"));
    EXPECT_EQ(made.substr(made.size() - (demo.size() - last)), demo.substr(last));
    // A run that changes nothing (a BIOS read takes no station time) writes
    // the same bytes back.
    RunResult r = b.run("simpoke", {"cfgr", "0", "0", "0"});
    EXPECT_EQ(r.out, "cfgr rc=0 ah=0x00 value=0x29C08086\n");
    EXPECT_EQ(*vexo_test::read_file(b.station_path()), made);
}

TEST(SimStationStationFile, NoFileMeansTheDemoStationAndTheFileIsMadeFromIt) {
    Sandbox b;
    RunResult r = b.run("simpoke", {"wait", "250"});
    EXPECT_EQ(r.status, 0);
    json doc = b.station_json();
    EXPECT_EQ(without_state(doc), json::parse(vexo_test::demo_station()));
    EXPECT_EQ(doc.at("state").at("clock_us"), 250);
    EXPECT_THAT(b.files(), IsEmpty());
}

TEST(SimStationStationFile, WithoutASettingTheFileIsStationJsonInTheCurrentDirectory) {
    Sandbox b;
    // The harness always sets VEXO_STATION: take it away for this run.
    const std::vector<std::string> unset = {"-u", "VEXO_STATION", std::string(VEXO_BIN_DIR) + "/simpoke"};
    auto with = [&](std::vector<std::string> steps) {
        steps.insert(steps.begin(), unset.begin(), unset.end());
        return steps;
    };
    RunResult r = b.run("/usr/bin/env", with({"wait", "250"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(b.files(), ElementsAre("station.json"));
    EXPECT_FALSE(vexo_test::read_file(b.station_path()).has_value());
    std::optional<std::string> made = b.file("station.json");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(json::parse(*made).at("state").at("clock_us"), 250);

    // The next run continues from it.
    r = b.run("/usr/bin/env", with({"wait", "50"}));
    EXPECT_THAT(r.trace, ElementsAre("250 wait us=50"));
}

TEST(SimStationStationFile, ARunThatFailsMakesNoFileFromTheDemo) {
    Sandbox b;
    RunResult r = b.run("simpoke", {"key"});  // the demo has no key script
    EXPECT_EQ(r.status, 125);
    EXPECT_FALSE(vexo_test::read_file(b.station_path()).has_value());
}

TEST(SimStationStationFile, AProgramThatTouchesNoHardwareLeavesTheFileAlone) {
    Sandbox b;
    b.station(kTwoKeys);
    EXPECT_EQ(b.run("simpoke", {}).status, 0);
    EXPECT_EQ(*vexo_test::read_file(b.station_path()), kTwoKeys);
}

// --- vexsim status ------------------------------------------------------------

TEST(SimStationVexsimStatus, ReadsTheStationAndChangesNothing) {
    Sandbox b;
    b.station(kTwoKeys);
    ASSERT_EQ(b.run("simpoke", {"wait", "1234"}).status, 0);
    std::string before = *vexo_test::read_file(b.station_path());
    RunResult r = b.run("vexsim", {"status", b.station_path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("Station " + b.station_path() + ", clock 1234 us\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(*vexo_test::read_file(b.station_path()), before);
}

TEST(SimStationVexsimStatus, ShowsHostEnableMasterAbortsAndSettling) {
    Sandbox b;
    json demo = json::parse(vexo_test::demo_station());
    demo["pci"]["settle_ms"] = 5;
    b.station(demo.dump());
    // A probe of an empty place behind root port 2 and of a bus nothing
    // reaches, module 0's slot switched on (it was on: off first), host
    // enable cleared.
    ASSERT_EQ(b.run("simpoke",
                    {"cfgr", "3",      "8",    "0",    "cfgr",   "9",    "0",    "0",      "out",  "0xF004", "0x98",
                     "out",  "0xF003", "0x84", "out",  "0xF005", "0x20", "out",  "0xF002", "0x48", "wait",   "1000",
                     "out",  "0xF004", "0x98", "out",  "0xF003", "0x84", "out",  "0xF005", "0x30", "out",    "0xF002",
                     "0x48", "wait",   "1000", "cfgw", "0",      "0xFB", "0x40", "0"})
                  .status,
              0);
    RunResult r = b.run("vexsim", {"status", b.station_path()});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = vexo_test::split_lines(r.out);
    auto line_of = [&](const std::string& path) {
        for (const std::string& l : lines)
            if (l.size() > path.size() + 2 &&
                l.compare(l.size() - path.size() - 2, std::string::npos, "[" + path + "]") == 0)
                return l;
        return std::string();
    };
    EXPECT_THAT(lines, ::testing::Contains("Settle time after slot power-on or a secondary bus reset: 5 ms"));
    EXPECT_THAT(line_of("00.0"), ::testing::HasSubstr("\"host bridge\"  status: received master abort  [00.0]"));
    EXPECT_THAT(line_of("1c.1"), ::testing::HasSubstr("bus 03..03  secondary status: received master abort  [1c.1]"));
    EXPECT_THAT(line_of("1c.0"), ::testing::Not(::testing::HasSubstr("master abort")));
    EXPECT_THAT(line_of("1c.1/00.0"), ::testing::HasSubstr("card of module 0  (no answer: settling until 6207 us)"));
    EXPECT_THAT(line_of("1f.3"), ::testing::HasSubstr("SMBus host controller, host disabled (a start runs nothing)"));
}

TEST(SimStationVexsimStatus, DefaultsToTheProgramsFileAndDoesNotMakeIt) {
    Sandbox b;
    RunResult r = b.run("vexsim", {"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("Station " + b.station_path() + ", clock 0 us, fresh\n"));
    EXPECT_FALSE(vexo_test::read_file(b.station_path()).has_value());
    EXPECT_THAT(b.files(), IsEmpty());
}

TEST(SimStationVexsimStatus, ABadFileIsOneLineAndStatus125) {
    Sandbox b;
    b.station("{ \"pci\": { \"bus\": [] }, \"colour\": 1 }");
    RunResult r = b.run("vexsim", {"status"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, b.station_path() + ": colour: unknown key\n");
    EXPECT_EQ(r.out, "");
}

TEST(SimStationVexsimStatus, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"stat"}, {"status", "a.json", "b.json"}}) {
        Sandbox b;
        RunResult r = b.run("vexsim", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "usage: vexsim status [FILE]\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
