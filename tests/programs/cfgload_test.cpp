// cfgload as a process: files from cfgsave (as they are, or with chosen
// fields changed) and hand-made ones restored; the console and the log byte
// for byte, the exit status, and on the wire the bridge preparation with its
// waits, each doubleword written and read back, the rewrites, and byte 4
// written last.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "realmode.h"

namespace {

using vexo_test::Call;
using vexo_test::expect_calls;
using vexo_test::find_call;
using vexo_test::json;
using vexo_test::ProgramRun;
using vexo_test::Record;
using vexo_test::Sandbox;
using vexo_test::TraceEvent;

const std::string BANNER = "Slotware - Cfgload (DOS/V86 version) ver 3.10\n\n";
const std::string PREPARED = "initialize pcitopci bridge ok!\n";
const std::string FIFTY_DOTS = std::string(50, '.') + "\n";

constexpr int BRIDGE_BUS = 0;
constexpr int BRIDGE_DEVFN = 0xE0;

std::string restored(int record) { return "Restore " + std::to_string(record) + " function\n\n"; }

std::string restored_count(int devices) { return "Restore " + std::to_string(devices) + " device(s) configuration \n"; }

// The station of a fixture with a knob set on one function of the bridge's
// secondary bus (its index in the fixture's list).
std::string with_knob(const char* fixture, int function, const char* knob, const json& value) {
    json st = json::parse(vexo_test::fixture_station(fixture));
    st["pci"]["bus"][1]["bus"][function][knob] = value;
    return st.dump();
}

// Stores the station's configuration with cfgsave (it must be clean) and
// returns the records of its data file.
std::vector<Record> save(Sandbox& b) {
    ProgramRun run = vexo_test::run_program(b, "cfgsave");
    EXPECT_EQ(b.file("cfgsave.log"), "0x0000");
    return vexo_test::parse_data_file(b.file("shed.txt").value_or(""));
}

ProgramRun run_cfgload(Sandbox& b, const std::vector<std::string>& args = {}) {
    return vexo_test::run_program(b, "cfgload", args);
}

// The calls that restore one present record: the vendor ID, for record 0
// the bridge preparation, each doubleword written (register 4 with its low
// byte 0) and read back once, then byte 4 with its stored value.
std::vector<Call> restore_calls(const Record& rec, bool bridge) {
    int bus = rec.bus, devfn = rec.devfn;
    std::vector<Call> c = {{"read-word", bus, devfn, 0x00}};
    if (bridge) {
        c.push_back({"read-byte", bus, devfn, 0x41});
        c.push_back({"write-byte", bus, devfn, 0x41});
        c.push_back({"read-word", bus, devfn, 0x3E});
        c.push_back({"write-word", bus, devfn, 0x3E});
    }
    int limit = bridge ? 256 : 64;
    for (int r = 0; r < limit; r += 4) {
        uint32_t v = vexo_test::get_dword(rec, r);
        if (r == 4) v &= 0xFFFFFF00u;
        c.push_back({"write-dword", bus, devfn, r, v});
        c.push_back({"read-dword", bus, devfn, r});
    }
    c.push_back({"write-byte", bus, devfn, 0x04, rec.bytes[4]});
    return c;
}

std::vector<Call> restore_all_calls(const std::vector<Record>& records) {
    std::vector<Call> c = {{"install-check"}};
    for (size_t i = 0; i < records.size(); i++) {
        std::vector<Call> one = restore_calls(records[i], i == 0);
        c.insert(c.end(), one.begin(), one.end());
    }
    return c;
}

// A file from cfgsave written back as it is.
struct RoundTrip {
    const char* fixture;
    size_t records;
};

// The case by its name, in test listings.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.fixture; }

class CfgloadRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CfgloadRoundTrip, RestoresEveryRecordAfterPreparingTheBridge) {
    Sandbox b;
    b.station(vexo_test::fixture_station(GetParam().fixture));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), GetParam().records);
    std::string file = *b.file("shed.txt");

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 0);
    std::string out = BANNER + PREPARED;
    for (size_t i = 0; i < saved.size(); i++) out += restored(static_cast<int>(i));
    EXPECT_EQ(run.r.out, out + restored_count(static_cast<int>(saved.size()) - 1));
    EXPECT_EQ(b.file("cfgload.log"), "0x0000");
    EXPECT_EQ(b.files(), (std::vector<std::string>{"cfgload.log", "cfgsave.log", "shed.txt"}));
    EXPECT_EQ(b.file("shed.txt"), file);

    expect_calls(run.pci, restore_all_calls(saved));

    // The preparation: register 0x41 with chip reset set over the value
    // read (0x24), 100 ms, the bridge control register with secondary bus
    // reset clear over the value read, 100 ms, then record 0.
    const std::vector<TraceEvent>& ev = run.events;
    size_t rd41 = find_call(ev, "read-byte", BRIDGE_BUS, BRIDGE_DEVFN, 0x41);
    size_t wr41 = find_call(ev, "write-byte", BRIDGE_BUS, BRIDGE_DEVFN, 0x41);
    size_t rd3e = find_call(ev, "read-word", BRIDGE_BUS, BRIDGE_DEVFN, 0x3E);
    size_t wr3e = find_call(ev, "write-word", BRIDGE_BUS, BRIDGE_DEVFN, 0x3E);
    size_t first = find_call(ev, "write-dword", BRIDGE_BUS, BRIDGE_DEVFN, 0x00);
    ASSERT_LT(first, ev.size());
    EXPECT_EQ(ev[rd41].num("value"), 0x24);
    EXPECT_EQ(ev[wr41].num("value"), 0x25);
    EXPECT_EQ(ev[wr3e].num("value"), ev[rd3e].num("value") & ~0x40);
    const uint64_t wait = vexo_test::delay_us(100);
    for (auto [from, to] : {std::pair{wr41, rd3e}, std::pair{wr3e, first}}) {
        EXPECT_GE(vexo_test::pit_span_between(ev, from, to), wait);
        EXPECT_GE(ev[to].t - ev[from].t, wait);
        EXPECT_LT(ev[to].t - ev[from].t, wait + vexo_test::POLL_SLACK_US);
    }
    // No other wait: nothing was rewritten.
    EXPECT_EQ(vexo_test::pit_span_between(ev, 0, ev.size()),
              vexo_test::pit_span_between(ev, wr41, rd3e) + vexo_test::pit_span_between(ev, wr3e, first));

    // The restored station stores the same file again.
    b.put("shed.txt", "");
    save(b);
    EXPECT_EQ(b.file("shed.txt"), file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CfgloadRoundTrip,
                         testing::Values(RoundTrip{"rm_bridge_alone", 1}, RoundTrip{"rm_bridge_two_devices", 4}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.fixture); });

TEST(Cfgload, CommandLowByteIsWrittenAsZeroThenLast) {
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_two_devices"));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    // 01:02.0 stores its command register with I/O, memory and bus master on.
    saved[3].bytes[4] = 0x07;
    b.put("shed.txt", vexo_test::data_file(saved));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(b.file("cfgload.log"), "0x0000");
    const std::vector<TraceEvent>& ev = run.events;
    size_t cmd = find_call(ev, "write-dword", 1, 0x10, 0x04);
    ASSERT_LT(cmd, ev.size());
    EXPECT_EQ(ev[cmd].num("value") & 0xFF, 0);
    // After the last doubleword, the byte; nothing else is written to it.
    size_t last = find_call(ev, "read-dword", 1, 0x10, 0x3C);
    ASSERT_LT(last + 1, ev.size());
    EXPECT_TRUE(ev[last + 1].at("write-byte", 1, 0x10, 0x04));
    EXPECT_EQ(ev[last + 1].num("value"), 0x07);
    EXPECT_EQ(find_call(ev, "write-byte", 1, 0x10, 0x04, last + 2), ev.size());

    save(b);
    EXPECT_EQ(vexo_test::parse_data_file(*b.file("shed.txt"))[3].bytes[4], 0x07);
}

TEST(Cfgload, DoublewordThatNeverTakesIsRewrittenFiftyTimes) {
    Sandbox b;
    b.station(with_knob("rm_bridge_two_devices", 2, "stuck", {{"0x10", "0xFFFFFFFF"}}));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    uint32_t stuck = vexo_test::get_dword(saved[3], 0x10);
    vexo_test::set_dword(saved[3], 0x10, 0x0000E001);
    b.put("shed.txt", vexo_test::data_file(saved));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.out, BANNER + PREPARED + restored(0) + restored(1) + restored(2) + FIFTY_DOTS + restored(3) +
                             restored_count(3));
    char line[100];
    std::snprintf(line, sizeof line, "0x2000 0x01 0x02 0x00 0x10 0x0000E001 0x%.8X\r\n", stuck);
    // The detail line alone: no result line after a verify failure.
    EXPECT_EQ(b.file("cfgload.log"), std::string(line));

    // The first write and read-back, then exactly 50 rewrites, each after a
    // 10 ms wait, then the next doubleword.
    const std::vector<TraceEvent>& ev = run.events;
    size_t i = find_call(ev, "write-dword", 1, 0x10, 0x10);
    ASSERT_LT(i + 1, ev.size());
    EXPECT_EQ(ev[i].num("value"), 0xE001);
    EXPECT_TRUE(ev[i + 1].at("read-dword", 1, 0x10, 0x10));
    EXPECT_EQ(ev[i + 1].num("value"), stuck);
    i += 2;
    for (int n = 0; n < 50; n++, i += 3) {
        SCOPED_TRACE("rewrite " + std::to_string(n + 1));
        ASSERT_LT(i + 2, ev.size());
        ASSERT_EQ(ev[i].kind, "pit");
        EXPECT_GE(ev[i].num("span_us"), static_cast<long long>(vexo_test::delay_us(10)));
        EXPECT_LT(ev[i].num("span_us"), static_cast<long long>(vexo_test::delay_us(10) + vexo_test::POLL_SLACK_US));
        EXPECT_TRUE(ev[i + 1].at("write-dword", 1, 0x10, 0x10));
        EXPECT_EQ(ev[i + 1].num("value"), 0xE001);
        EXPECT_TRUE(ev[i + 2].at("read-dword", 1, 0x10, 0x10));
    }
    ASSERT_LT(i, ev.size());
    EXPECT_TRUE(ev[i].at("write-dword", 1, 0x10, 0x14));
}

// A read-back that fails is a difference whatever value was written: all
// ones (what cfgsave stored for the unreadable doubleword) or zero.
class CfgloadFailedReadBack : public testing::TestWithParam<uint32_t> {};

TEST_P(CfgloadFailedReadBack, CountsAsADifferenceLoggedAsAllOnes) {
    Sandbox b;
    b.station(with_knob("rm_bridge_two_devices", 2, "read_fail", json::array({"0x10"})));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    ASSERT_EQ(vexo_test::get_dword(saved[3], 0x10), 0xFFFFFFFFu);
    vexo_test::set_dword(saved[3], 0x10, GetParam());
    b.put("shed.txt", vexo_test::data_file(saved));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.out, BANNER + PREPARED + restored(0) + restored(1) + restored(2) + FIFTY_DOTS + restored(3) +
                             restored_count(3));
    char line[100];
    std::snprintf(line, sizeof line, "0x2000 0x01 0x02 0x00 0x10 0x%.8X 0xFFFFFFFF\r\n", GetParam());
    EXPECT_EQ(b.file("cfgload.log"), std::string(line));
    int rewrites = 0;
    for (const TraceEvent& e : run.pci) rewrites += e.at("write-dword", 1, 0x10, 0x10) ? 1 : 0;
    EXPECT_EQ(rewrites, 51);
}

INSTANTIATE_TEST_SUITE_P(Values, CfgloadFailedReadBack, testing::Values(0xFFFFFFFFu, 0x00000000u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == 0 ? "zero" : "all_ones");
                         });

// Differences that are accepted without a rewrite: the bridge's 0x1C in
// record 0 and bit 7 of register 4; the same 0x1C difference in a later
// record is rewritten.
TEST(Cfgload, AcceptedDifferences) {
    json st = json::parse(vexo_test::fixture_station("rm_bridge_two_devices"));
    json& bridge = st["pci"]["bus"][1];
    bridge["stuck"] = {{"0x1C", "0xFFFFFFFF"}};
    bridge["bus"][1]["stuck"] = {{"0x1C", "0xFFFFFFFF"}};
    bridge["bus"][2]["regs"] = {{"0x04", "0x00000081"}};
    bridge["bus"][2]["stuck"] = {{"0x04", "0x00000080"}};
    Sandbox b;
    b.station(st.dump());
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    ASSERT_EQ(saved[3].bytes[4], 0x81);
    uint32_t bridge_1c = vexo_test::get_dword(saved[0], 0x1C);
    uint32_t fn1_1c = vexo_test::get_dword(saved[2], 0x1C);
    vexo_test::set_dword(saved[0], 0x1C, bridge_1c ^ 0x00002211);
    vexo_test::set_dword(saved[2], 0x1C, fn1_1c ^ 0x00002211);
    b.put("shed.txt", vexo_test::data_file(saved));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.out, BANNER + PREPARED + restored(0) + restored(1) + FIFTY_DOTS + restored(2) + restored(3) +
                             restored_count(3));
    char line[100];
    std::snprintf(line, sizeof line, "0x2000 0x01 0x00 0x01 0x1c 0x%.8X 0x%.8X\r\n", fn1_1c ^ 0x00002211, fn1_1c);
    EXPECT_EQ(b.file("cfgload.log"), std::string(line));

    const std::vector<TraceEvent>& ev = run.events;
    // Record 0 at 0x1C: one write, one read-back that differs, on to 0x20.
    size_t i = find_call(ev, "read-dword", BRIDGE_BUS, BRIDGE_DEVFN, 0x1C);
    ASSERT_LT(i + 1, ev.size());
    EXPECT_NE(ev[i].num("value"), bridge_1c ^ 0x00002211);
    EXPECT_TRUE(ev[i + 1].at("write-dword", BRIDGE_BUS, BRIDGE_DEVFN, 0x20));
    // 01:02.0 register 4: bit 7 reads back set; on to register 8.
    i = find_call(ev, "read-dword", 1, 0x10, 0x04);
    ASSERT_LT(i + 1, ev.size());
    EXPECT_EQ(ev[i].num("value") & 0x80, 0x80);
    EXPECT_TRUE(ev[i + 1].at("write-dword", 1, 0x10, 0x08));
    EXPECT_EQ(run.r.status, 0);
}

// Register 4 of 01:02.0 reads back with command bits that do not take. Only
// a differing bit 7 lets the doubleword pass, whatever else differs with it;
// any other difference there is rewritten like everywhere else.
struct CommandCase {
    const char* name;
    const char* stuck;  // command bits set by the firmware that keep that value
    bool accepted;
};

// The case by its name, in test listings.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CfgloadCommandRegister : public testing::TestWithParam<CommandCase> {};

TEST_P(CfgloadCommandRegister, OnlyADifferingBit7IsAccepted) {
    const CommandCase& c = GetParam();
    json st = json::parse(vexo_test::fixture_station("rm_bridge_two_devices"));
    json& fn = st["pci"]["bus"][1]["bus"][2];
    const uint32_t stuck = static_cast<uint32_t>(std::stoul(c.stuck, nullptr, 16));
    fn["command"] = 0x0001u | stuck;
    fn["stuck"] = {{"0x04", c.stuck}};
    Sandbox b;
    b.station(st.dump());
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    // The file stores the command register with I/O enable alone.
    uint32_t stored = (vexo_test::get_dword(saved[3], 0x04) & 0xFFFF0000u) | 0x0001u;
    vexo_test::set_dword(saved[3], 0x04, stored);
    b.put("shed.txt", vexo_test::data_file(saved));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 0);
    const uint32_t written = stored & 0xFFFFFF00u;
    const uint32_t read = written | stuck;
    std::string out = BANNER + PREPARED + restored(0) + restored(1) + restored(2);
    if (c.accepted) {
        EXPECT_EQ(b.file("cfgload.log"), "0x0000");
    } else {
        out += FIFTY_DOTS;
        char line[100];
        std::snprintf(line, sizeof line, "0x2000 0x01 0x02 0x00 0x04 0x%.8X 0x%.8X\r\n", written, read);
        EXPECT_EQ(b.file("cfgload.log"), std::string(line));
    }
    EXPECT_EQ(run.r.out, out + restored(3) + restored_count(3));

    // The first write and its read-back, then the rewrites, if any; byte 4
    // with its stored value at the end.
    int writes = 0;
    for (const TraceEvent& e : run.pci) writes += e.at("write-dword", 1, 0x10, 0x04) ? 1 : 0;
    EXPECT_EQ(writes, c.accepted ? 1 : 51);
    size_t i = find_call(run.events, "read-dword", 1, 0x10, 0x04);
    ASSERT_LT(i, run.events.size());
    EXPECT_EQ(run.events[i].num("value"), read);
    ASSERT_FALSE(run.pci.empty());
    EXPECT_TRUE(run.pci.back().at("write-byte", 1, 0x10, 0x04));
    EXPECT_EQ(run.pci.back().num("value"), 0x01);
}

INSTANTIATE_TEST_SUITE_P(Cases, CfgloadCommandRegister,
                         testing::Values(CommandCase{"bit_7_and_serr", "0x0180", true},
                                         CommandCase{"serr_alone", "0x0100", false}),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Records whose function is absent.
struct AbsentCase {
    const char* name;
    bool vendor_unreadable;  // 01:02.0 fails its vendor-ID read when restored
    // Builds the file from cfgsave's records.
    std::vector<Record> (*file)(const std::vector<Record>&);
    std::string out;  // after the banner
    std::string log;
    bool prepared;  // the bridge preparation ran
};

// The case by its name, in test listings.
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

Record absent_record(int bytes) { return Record{1, 0xF8, std::vector<uint8_t>(bytes, 0x11)}; }

std::vector<Record> absent_first(const std::vector<Record>& saved) {
    std::vector<Record> f = {absent_record(256)};
    f.insert(f.end(), saved.begin() + 1, saved.end());
    return f;
}

std::vector<Record> as_saved(const std::vector<Record>& saved) { return saved; }

std::vector<AbsentCase> absent_cases() {
    // clang-format off
    return {
        {"absent_record_0", false, absent_first,
         "Card (Bus:1 Dev:1f Func:0) is absent now !!\n" + restored(1) + restored(2) + restored(3) +
             restored_count(2),
         "0x2001 0x01 0x1F 0x00\r\n", false},
        {"vendor_id_unreadable", true, as_saved,
         PREPARED + restored(0) + restored(1) + restored(2) + "Card (Bus:1 Dev:2 Func:0) is absent now !!\n" +
             restored_count(2),
         "0x2001 0x01 0x02 0x00\r\n", true},
    };
    // clang-format on
}

class CfgloadAbsent : public testing::TestWithParam<AbsentCase> {};

TEST_P(CfgloadAbsent, ReportedLoggedAndSkipped) {
    const AbsentCase& c = GetParam();
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_two_devices"));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    std::vector<Record> file = c.file(saved);
    b.put("shed.txt", vexo_test::data_file(file));
    if (c.vendor_unreadable) b.station(with_knob("rm_bridge_two_devices", 2, "read_fail", json::array({"0x00"})));

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.out, BANNER + c.out);
    EXPECT_EQ(b.file("cfgload.log"), c.log);

    // An absent record costs its vendor-ID read alone; every present one
    // after record 0 is restored with 64 bytes.
    std::vector<Call> want = {{"install-check"}};
    for (size_t i = 0; i < file.size(); i++) {
        bool present = !(file[i].devfn == 0xF8 || (c.vendor_unreadable && file[i].devfn == 0x10));
        if (!present) {
            want.push_back({"read-word", file[i].bus, file[i].devfn, 0x00});
            continue;
        }
        std::vector<Call> one = restore_calls(file[i], i == 0);
        want.insert(want.end(), one.begin(), one.end());
    }
    expect_calls(run.pci, want);
    EXPECT_EQ(find_call(run.events, "write-byte", BRIDGE_BUS, BRIDGE_DEVFN, 0x41) < run.events.size(), c.prepared);
}

INSTANTIATE_TEST_SUITE_P(Cases, CfgloadAbsent, testing::ValuesIn(absent_cases()),
                         [](const testing::TestParamInfo<AbsentCase>& info) { return std::string(info.param.name); });

// Files that end the restore early, and the files the program cannot open.
struct EndCase {
    const char* name;
    std::vector<std::string> blocked;  // names taken by directories
    std::vector<std::string> args;
    // The data file put in place (nullopt: none), from cfgsave's records.
    std::optional<std::string> (*file)(const std::vector<Record>&);
    std::string out;                 // after the banner
    std::optional<std::string> log;  // nullopt: the log could not be created
    int writes;                      // configuration doubleword writes made
    bool prepared;
};

// The case by its name, in test listings.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::optional<std::string> no_file(const std::vector<Record>&) { return std::nullopt; }

std::optional<std::string> empty_file(const std::vector<Record>&) { return std::string(); }

std::optional<std::string> saved_file(const std::vector<Record>& saved) { return vexo_test::data_file(saved); }

// The bridge and the first function alone.
std::optional<std::string> first_two(const std::vector<Record>& saved) {
    return vexo_test::data_file({saved[0], saved[1]});
}

// Record 0 with 255 fields.
std::optional<std::string> short_bridge_line(const std::vector<Record>& saved) {
    std::vector<Record> f = {saved[0]};
    f[0].bytes.pop_back();
    return vexo_test::data_file(f);
}

// Record 1 with 63 fields.
std::optional<std::string> short_function_line(const std::vector<Record>& saved) {
    std::vector<Record> f = {saved[0], saved[1]};
    f[1].bytes.pop_back();
    return vexo_test::data_file(f);
}

// An absent record, then a header line with no data line.
std::optional<std::string> absent_then_missing_line(const std::vector<Record>& saved) {
    return vexo_test::data_file({absent_record(256)}) + vexo_test::fields4({saved[1].bus, saved[1].devfn}) + "\r\n";
}

std::vector<EndCase> end_cases() {
    const char* no_record = "Could not restore bridge couple config identifier successfully !!\n";
    const char* bad_record = "Error:Couldn't Access Configuration Record from File\n";
    // clang-format off
    return {
        {"empty_file", {}, {}, empty_file, no_record, "0x0000", 0, false},
        {"no_data_file", {}, {}, no_file, "\n cannot open file : shed.txt\n\n", "0x0002", 0, false},
        {"name_longer_than_8", {}, {"saved.conf"}, saved_file, "\n cannot open file : saved.conf\n\n", "0x0002", 0,
         false},
        {"name_of_8_second_argument_ignored", {}, {"cfg1.txt", "shed.txt"}, first_two,
         PREPARED + restored(0) + restored(1) + restored_count(1), "0x0000", 64 + 16, true},
        {"log_not_creatable", {"cfgload.log"}, {}, short_bridge_line, "cannot open log file! \n" + PREPARED + bad_record,
         std::nullopt, 0, true},
        {"short_bridge_line", {}, {}, short_bridge_line, PREPARED + bad_record, "0x0003", 0, true},
        {"short_function_line", {}, {}, short_function_line, PREPARED + restored(0) + bad_record, "0x0003", 64, true},
        {"absent_then_missing_line", {}, {}, absent_then_missing_line,
         "Card (Bus:1 Dev:1f Func:0) is absent now !!\n" + std::string(bad_record),
         "0x2001 0x01 0x1F 0x00\r\n0x0003", 0, false},
    };
    // clang-format on
}

class CfgloadEnds : public testing::TestWithParam<EndCase> {};

TEST_P(CfgloadEnds, ConsoleLogAndWrites) {
    const EndCase& c = GetParam();
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_two_devices"));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);
    std::optional<std::string> file = c.file(saved);
    std::string name = c.args.empty() ? "shed.txt" : c.args[0];
    if (file)
        b.put(name, *file);
    else
        std::filesystem::remove(b.dir() + "/shed.txt");
    b.block(c.blocked);

    ProgramRun run = run_cfgload(b, c.args);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.out, BANNER + c.out);
    if (c.log) {
        EXPECT_EQ(b.file("cfgload.log"), *c.log);
    } else {
        EXPECT_TRUE(std::filesystem::is_directory(b.dir() + "/cfgload.log"));
    }

    int writes = 0;
    for (const TraceEvent& e : run.pci) writes += e.is_pci("write-dword") ? 1 : 0;
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(find_call(run.events, "write-byte", BRIDGE_BUS, BRIDGE_DEVFN, 0x41) < run.events.size(), c.prepared);
    EXPECT_EQ(find_call(run.events, "write-word", BRIDGE_BUS, BRIDGE_DEVFN, 0x3E) < run.events.size(), c.prepared);
}

INSTANTIATE_TEST_SUITE_P(Cases, CfgloadEnds, testing::ValuesIn(end_cases()),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(Cfgload, RefusedWriteEndsWithStatusOne) {
    Sandbox b;
    b.station(with_knob("rm_bridge_two_devices", 1, "write_refuse", json::array({"0x10"})));
    std::vector<Record> saved = save(b);
    ASSERT_EQ(saved.size(), 4u);

    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.out, BANNER + PREPARED + restored(0) + restored(1) +
                             "Fatal Error:Couldn't Restore Configuration Successfully !!");
    EXPECT_EQ(b.file("cfgload.log"), "0x1000");

    // The refused write is the last call: no read-back, no rewrite, no byte 4.
    ASSERT_FALSE(run.pci.empty());
    EXPECT_TRUE(run.pci.back().at("write-dword", 1, 0x01, 0x10));
    EXPECT_FALSE(run.pci.back().ok());
    size_t cmd = find_call(run.events, "write-dword", 1, 0x01, 0x04);
    ASSERT_LT(cmd, run.events.size());
    EXPECT_EQ(run.events[cmd].num("value") & 0xFF, 0);
    EXPECT_EQ(find_call(run.events, "write-byte", 1, 0x01, 0x04), run.events.size());
}

// The demo station: its bridge's configuration stored and restored cleanly.
TEST(Cfgload, DemoStationRoundTrip) {
    Sandbox b;
    b.station(vexo_test::demo_station());
    std::vector<Record> saved = save(b);
    ASSERT_GE(saved.size(), 1u);
    ProgramRun run = run_cfgload(b);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(b.file("cfgload.log"), "0x0000");
    EXPECT_EQ(run.r.out.find(".\n"), std::string::npos);
    expect_calls(run.pci, restore_all_calls(saved));
}

}  // namespace
