// cfgsave as a process: the data file and the log byte for byte, the console,
// the exit status, and on the wire the order of the PCI BIOS calls with
// interrupts disabled from the first call to the last.
#include <map>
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
using vexo_test::json;
using vexo_test::ProgramRun;
using vexo_test::Record;
using vexo_test::Sandbox;
using vexo_test::TraceEvent;

const std::string BANNER = "Slotware - Cfgsave (DOS/V86 version) ver 3.10\n\n";

// The bridge of every fixture sits at 00:1C.0 with secondary bus 1.
constexpr int BRIDGE_BUS = 0;
constexpr int BRIDGE_DEVFN = 0xE0;
constexpr int SECONDARY = 1;

// One function the scan asks for on the secondary bus, and whether it answers.
struct Probe {
    int devfn;
    bool present;
};

// The calls of a clean run: presence test, bridge search, the bridge's 256
// bytes, its secondary bus number, then each probe: the vendor ID, and for
// a function that answers its device ID, its 64 bytes and, at function 0,
// its header type.
std::vector<Call> expected_calls(const std::vector<Probe>& probes) {
    std::vector<Call> c = {{"install-check"}, {"find-device"}};
    for (int r = 0; r < 256; r++) c.push_back({"read-byte", BRIDGE_BUS, BRIDGE_DEVFN, r});
    c.push_back({"read-byte", BRIDGE_BUS, BRIDGE_DEVFN, 0x19});
    for (const Probe& p : probes) {
        c.push_back({"read-word", SECONDARY, p.devfn, 0x00});
        if (!p.present) continue;
        c.push_back({"read-word", SECONDARY, p.devfn, 0x02});
        for (int r = 0; r < 64; r++) c.push_back({"read-byte", SECONDARY, p.devfn, r});
        if ((p.devfn & 7) == 0) c.push_back({"read-byte", SECONDARY, p.devfn, 0x0E});
    }
    return c;
}

// Function 0 of each of these slots is absent.
std::vector<Probe> empty_slots(int from, int to) {
    std::vector<Probe> p;
    for (int dev = from; dev <= to; dev++) p.push_back({dev << 3, false});
    return p;
}

std::vector<Probe> operator+(std::vector<Probe> a, const std::vector<Probe>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the run stored for a function: the values its byte reads returned,
// in order, 255 for a read that failed.
Record read_back(const std::vector<TraceEvent>& pci, int bus, int devfn, int count) {
    Record r{bus, devfn, {}};
    for (const TraceEvent& e : pci)
        if (e.is_pci("read-byte") && e.num("bus") == bus && e.num("devfn") == devfn &&
            static_cast<int>(r.bytes.size()) < count && e.num("reg") == static_cast<long long>(r.bytes.size()))
            r.bytes.push_back(e.ok() ? static_cast<uint8_t>(e.num("value")) : 255);
    return r;
}

std::string found(int dev, int fn, const char* device_id) {
    return "The device found: Bus=1 Device=" + std::to_string(dev) + " Function=" + std::to_string(fn) +
           "\nStore the configuration of device " + device_id + "\n\n";
}

ProgramRun run_cfgsave(Sandbox& b, const std::vector<std::string>& args = {},
                       const std::map<std::string, std::string>& env = {}) {
    ProgramRun run = vexo_test::run_program(b, "cfgsave", args, env);
    EXPECT_EQ(run.r.status, 0);
    return run;
}

TEST(Cfgsave, BridgeWithNothingBehindItGivesOneRecord) {
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_alone"));
    ProgramRun run = run_cfgsave(b);

    EXPECT_EQ(run.r.out, BANNER);
    EXPECT_EQ(b.files(), (std::vector<std::string>{"cfgsave.log", "shed.txt"}));
    EXPECT_EQ(b.file("cfgsave.log"), "0x0000");

    std::string data = *b.file("shed.txt");
    ASSERT_EQ(data.size(), 10u + 1026u);
    EXPECT_EQ(data.substr(0, 10), "   0 224\r\n");
    // The vendor ID 0x104C and device ID 0x8231, low byte first.
    EXPECT_EQ(data.substr(10, 16), "  76  16  49 130");
    // Register 0x41 holds 0x24.
    EXPECT_EQ(data.substr(10 + 4 * 0x41, 4), "  36");
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");

    expect_calls(run.pci, expected_calls(empty_slots(0, 31)));
    EXPECT_EQ(data, vexo_test::data_file({read_back(run.pci, BRIDGE_BUS, BRIDGE_DEVFN, 256)}));
}

TEST(Cfgsave, MultiFunctionRules) {
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_multifunction"));
    ProgramRun run = run_cfgsave(b);

    // Device 0 (header type 0x80): function 2 is missing, 3 and 7 are still
    // found. Device 1 (0x81): function 0 only. Device 2: no function 0, so
    // its function 1 is never asked for. Device 4: single-function.
    EXPECT_EQ(run.r.out, BANNER + found(0, 0, "a00") + found(0, 1, "a01") + found(0, 3, "a03") + found(0, 7, "a07") +
                             found(1, 0, "b00") + found(4, 0, "d00"));

    std::vector<Probe> probes = {{0x00, true},  {0x01, true},  {0x02, false}, {0x03, true},
                                 {0x04, false}, {0x05, false}, {0x06, false}, {0x07, true},
                                 {0x08, true},  {0x10, false}, {0x18, false}, {0x20, true}};
    expect_calls(run.pci, expected_calls(probes + empty_slots(5, 31)));

    std::vector<Record> want = {read_back(run.pci, BRIDGE_BUS, BRIDGE_DEVFN, 256)};
    for (int devfn : {0x00, 0x01, 0x03, 0x07, 0x08, 0x20}) want.push_back(read_back(run.pci, SECONDARY, devfn, 64));
    std::string data = *b.file("shed.txt");
    EXPECT_EQ(data, vexo_test::data_file(want));
    EXPECT_EQ(data.size(), 1036u + 6 * 268u);
    // The record of 01:00.7 begins "   1   7"; its data line starts with vendor 0x1111.
    EXPECT_EQ(data.substr(1036 + 3 * 268, 26), "   1   7\r\n  17  17   7  10");
    EXPECT_EQ(b.file("cfgsave.log"), "0x0000");
}

TEST(Cfgsave, UnreadableHeaderTypeGoesOnAndUnreadableVendorIdEndsTheScan) {
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_read_faults"));
    ProgramRun run = run_cfgsave(b);

    EXPECT_EQ(run.r.out, BANNER + found(0, 0, "e00") + found(0, 1, "e01"));
    // Device 0's header type (0x00) cannot be read, so function 1 is probed;
    // device 1's vendor-ID read fails and nothing after it is asked for.
    std::vector<Call> want = expected_calls({{0x00, true},
                                             {0x01, true},
                                             {0x02, false},
                                             {0x03, false},
                                             {0x04, false},
                                             {0x05, false},
                                             {0x06, false},
                                             {0x07, false}});
    want.push_back({"read-word", SECONDARY, 0x08, 0x00});
    expect_calls(run.pci, want);
    EXPECT_FALSE(run.pci.back().ok());

    std::vector<Record> records = vexo_test::parse_data_file(*b.file("shed.txt"));
    ASSERT_EQ(records.size(), 3u);
    // The bytes of doubleword 0x0C of 01:00.0 could not be read: 255 each.
    for (int reg = 0x0C; reg < 0x10; reg++) EXPECT_EQ(records[1].bytes[reg], 255) << reg;
    EXPECT_EQ(vexo_test::get_dword(records[1], 0), 0x0E005555u);
    EXPECT_EQ(*b.file("shed.txt"),
              vexo_test::data_file({read_back(run.pci, BRIDGE_BUS, BRIDGE_DEVFN, 256),
                                    read_back(run.pci, SECONDARY, 0x00, 64), read_back(run.pci, SECONDARY, 0x01, 64)}));
    EXPECT_EQ(b.file("cfgsave.log"), "0x0000");
}

TEST(Cfgsave, UnreadableSecondaryBusNumberStoresTheBridgeAlone) {
    json st = json::parse(vexo_test::fixture_station("rm_bridge_two_devices"));
    st["pci"]["bus"][1]["read_fail"] = json::array({"0x18"});
    Sandbox b;
    b.station(st.dump());
    ProgramRun run = run_cfgsave(b);

    EXPECT_EQ(run.r.out, BANNER);
    expect_calls(run.pci, expected_calls({}));
    std::vector<Record> records = vexo_test::parse_data_file(*b.file("shed.txt"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(vexo_test::get_dword(records[0], 0x18), 0xFFFFFFFFu);
    EXPECT_EQ(b.file("shed.txt")->size(), 1036u);
    EXPECT_EQ(b.file("cfgsave.log"), "0x0000");
}

// The ends before anything is stored, and where the files go.
struct EndCase {
    const char* name;
    std::string station;
    std::vector<std::string> dirs;  // names taken by directories before the run
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::optional<std::string> log;
    std::string datafile;  // its name; absent when size is -1
    long size;             // bytes on disk
    std::vector<std::string> files;
    bool searched;  // the bridge search ran
};

// The case by its name, in test listings.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const char* const NO_BRIDGE = R"({ "pci": { "bus": [
  { "dev": 0, "vendor": "0x8086", "device": "0x2010", "class": "0x060000" } ] } })";
const char* const NO_BIOS = R"({ "pci_bios": { "present": false },
  "pci": { "bus": [ { "dev": 28, "type": "bridge", "vendor": "0x104C", "device": "0x8231",
                      "primary": 0, "secondary": 1, "subordinate": 1, "bus": [] } ] } })";

std::vector<EndCase> end_cases() {
    std::string alone = vexo_test::fixture_station("rm_bridge_alone");
    // clang-format off
    return {
        {"no_pci_bios", NO_BIOS, {}, {}, "PCI BIOS not present\n\nThe pci bios is not present !!\n", "0x0100",
         "shed.txt", 0, {"cfgsave.log", "shed.txt"}, false},
        {"no_bridge", NO_BRIDGE, {}, {}, "The first bridge is not present !!\n", "0x0010", "shed.txt", 0,
         {"cfgsave.log", "shed.txt"}, true},
        {"data_file_not_creatable", alone, {"shed.txt"}, {}, "\n cannot open file : shed.txt\n\n", "0x0002",
         "shed.txt", -1, {"cfgsave.log", "shed.txt"}, false},
        {"name_longer_than_8", alone, {}, {"config.txt"}, "\n cannot open file : config.txt\n\n", "0x0002",
         "config.txt", -1, {"cfgsave.log"}, false},
        {"name_of_8", alone, {}, {"cfg1.txt"}, "", "0x0000", "cfg1.txt", 1036, {"cfg1.txt", "cfgsave.log"}, true},
        {"second_argument_ignored", alone, {}, {"a.txt", "b.txt"}, "", "0x0000", "a.txt", 1036,
         {"a.txt", "cfgsave.log"}, true},
        {"log_not_creatable", alone, {"cfgsave.log"}, {}, "cannot open log file! \n", std::nullopt, "shed.txt", 1036,
         {"cfgsave.log", "shed.txt"}, true},
    };
    // clang-format on
}

class CfgsaveEnds : public testing::TestWithParam<EndCase> {};

TEST_P(CfgsaveEnds, ConsoleLogAndFiles) {
    const EndCase& c = GetParam();
    Sandbox b;
    b.station(c.station);
    b.block(c.dirs);
    ProgramRun run = run_cfgsave(b, c.args);

    EXPECT_EQ(run.r.out, BANNER + c.out);
    EXPECT_EQ(b.files(), c.files);
    if (c.log) {
        EXPECT_EQ(b.file("cfgsave.log"), *c.log);
    }
    if (c.size >= 0) {
        ASSERT_TRUE(b.file(c.datafile).has_value());
        EXPECT_EQ(static_cast<long>(b.file(c.datafile)->size()), c.size);
    }
    bool searched = false;
    for (const TraceEvent& e : run.pci) searched = searched || e.is_pci("find-device");
    EXPECT_EQ(searched, c.searched);
}

INSTANTIATE_TEST_SUITE_P(Cases, CfgsaveEnds, testing::ValuesIn(end_cases()),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Writes to the data file that fail, through the write shim (a full disk
// after so many bytes, or a close that reports data it could not store):
// the outcome of a data file that cannot be created, code 0x0002 in the log,
// and no cut-off file left for cfgload. The failure shows when the records
// go to the file, after the store has read them all.
struct WriteFault {
    const char* what;
    std::vector<std::string> args;
    const char* file;
    long bytes;  // what still goes to the file; -1: every write goes, the close fails
};

void PrintTo(const WriteFault& w, std::ostream* os) { *os << w.what; }

class CfgsaveFailingWrites : public testing::TestWithParam<WriteFault> {};

TEST_P(CfgsaveFailingWrites, FailAsADataFileThatCannotBeCreated) {
    const WriteFault& w = GetParam();
    Sandbox b;
    b.station(vexo_test::fixture_station("rm_bridge_two_devices"));
    auto shim = w.bytes < 0 ? vexo_test::failing_close(w.file) : vexo_test::failing_writes(w.file, w.bytes);
    ProgramRun run = run_cfgsave(b, w.args, shim);

    EXPECT_EQ(run.r.out, BANNER + found(0, 0, "a0a0") + found(0, 1, "a0a1") + found(2, 0, "b0b0") +
                             "\n cannot open file : " + w.file + "\n\n");
    EXPECT_EQ(b.files(), std::vector<std::string>{"cfgsave.log"});
    EXPECT_EQ(b.file("cfgsave.log"), "0x0002");
    std::vector<Probe> probes = {{0x00, true}, {0x01, true}};
    for (int devfn = 0x02; devfn <= 0x08; devfn++) probes.push_back({devfn, false});
    probes.push_back({0x10, true});
    expect_calls(run.pci, expected_calls(probes + empty_slots(3, 31)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CfgsaveFailingWrites,
                         testing::Values(WriteFault{"full_disk", {}, "shed.txt", 0},
                                         WriteFault{"cut_off_in_the_first_device", {}, "shed.txt", 1100},
                                         WriteFault{"close_fails", {}, "shed.txt", -1},
                                         WriteFault{"named_file_cut_off_in_the_bridge", {"cfg1.txt"}, "cfg1.txt", 500}),
                         [](const testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.what); });
// clang-format on

}  // namespace
