// The PCI configuration file functions of pcilib, in-process against stations
// built here: the file byte for byte as written, the name rule, where a
// restore writes and in which order (the BIOS calls of the trace), what it
// prints and counts, and the files it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "in_process.h"
#include "pci.h"
#include "pcilib.h"
#include "vexsim/sim.h"

namespace {

using json = nlohmann::json;
using vexo_test::Lines;
using vexo_test::pcg_text;
using vexo_test::stdout_of;
using vexo_test::TraceEvent;
using vexo_test::operator+;

// The card at bus 0, device 3 (devfn 0x18) of tests/fixtures/stations/pcicfg_card.json:
// a 4 KB memory BAR, interrupt pin A on line 11, and two doublewords whose
// bits do not take (0x38 reserved, 0x40 device-specific).
const unsigned kDevfn = 0x18;
json card() { return vexo_test::fixture("pcicfg_card")["pci"]["bus"][0]; }

// The card's firmware configuration, as the scan and a store see it.
std::vector<uint32_t> firmware() {
    std::vector<uint32_t> v(64, 0);
    v[0] = 0x905410B5;   // device and vendor ID
    v[1] = 0x00000002;   // memory space enabled, status 0
    v[2] = 0x06800000;   // class 0x068000, revision 0
    v[4] = 0xFE000000;   // BAR 0
    v[15] = 0x0000010B;  // pin A, line 11
    return v;
}

std::string call(const char* op, unsigned devfn, unsigned reg, uint32_t value) {
    char line[128];
    snprintf(line, sizeof line, "pci %s bus=0x00 devfn=0x%02X reg=0x%02X value=0x%08X ah=0x00 cf=0 via=dpmi", op, devfn,
             reg, value);
    return line;
}

// The PCI calls of the trace as "write-dword 0x04", in order.
Lines reg_shapes(const std::vector<TraceEvent>& calls, const std::string& op = "") {
    Lines out;
    for (const TraceEvent& c : calls)
        if (op.empty() || c.op == op) {
            char s[40];
            snprintf(s, sizeof s, "%s 0x%02llX", c.op.c_str(), c.num("reg"));
            out.push_back(s);
        }
    return out;
}

Lines regs(const char* op, std::initializer_list<unsigned> list) {
    Lines out;
    for (unsigned r : list) {
        char s[40];
        snprintf(s, sizeof s, "%s 0x%02X", op, r);
        out.push_back(s);
    }
    return out;
}

Lines reg_range(const char* op, unsigned first, unsigned last, int skip = -1) {
    Lines out;
    for (unsigned r = first; r <= last; r += 4)
        if ((int)r != skip) out.push_back(regs(op, {r})[0]);
    return out;
}

// Each case runs in a fresh working directory, on the station of its own,
// scanned; the trace starts after the scan.
class PcicfgFile : public testing::Test {
protected:
    vexo_test::Sandbox sandbox;
    vexo_test::WorkingDirectory in_sandbox{sandbox.dir()};

    void SetUp() override { start(station()); }
    // The station scanned in SetUp. A later start() changes the station, not
    // the tree: the scan runs once per process.
    virtual json station() { return json{{"pci", {{"bus", {card()}}}}}; }

    void start(const json& station) {
        vexo_test::use_station(station);
        stdout_of([] { pci_init(); });
        vexsim::clear_trace();
    }

    struct pci_dev* card_dev() {
        return pci_find_slot(0, kDevfn);
    }
};

// ---------------------------------------------------------------------------
// Storing.

TEST_F(PcicfgFile, StoreWritesLocationAndSixtyFourLiveDoublewords) {
    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = StorePCICFGtoFileEx(card_dev(), "B0D03F0.pcg"); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sandbox.file("B0D03F0.pcg"), pcg_text(0, kDevfn, firmware()));
    EXPECT_EQ(sandbox.files(), Lines{"B0D03F0.pcg"});
    EXPECT_EQ(reg_shapes(vexo_test::pci_calls()), reg_range("read-dword", 0x00, 0xFC));
}

TEST_F(PcicfgFile, StoreKeepsGoingPastAFailedReadWithZero) {
    json bad = card();
    bad["read_fail"] = {{"0x10", "0x87"}};
    bad["regs"] = {{"0x44", "0xCAFEF00D"}};
    start(json{{"pci", {{"bus", {bad}}}}});
    std::vector<uint32_t> expected = firmware();
    expected[4] = 0;  // the failed BAR read
    expected[17] = 0xCAFEF00D;

    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(StorePCICFGtoFileEx(card_dev(), "cfg.pcg"), 0); }), "");
    EXPECT_EQ(sandbox.file("cfg.pcg"), pcg_text(0, kDevfn, expected));
}

TEST_F(PcicfgFile, StoreFromTheSnapshotTakesTheScansValuesWithoutConfigurationAccess) {
    pcibios_write_config_dword(0, kDevfn, 0x10, 0xFE001000);  // changed since the scan
    vexsim::clear_trace();

    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(StorePCICFGtoFile(card_dev(), "snap.pcg"), 0); }), "");
    EXPECT_EQ(sandbox.file("snap.pcg"), pcg_text(0, kDevfn, firmware()));
    EXPECT_EQ(vexo_test::pci_calls().size(), 0u);
}

TEST_F(PcicfgFile, StoreFailures) {
    ASSERT_EQ(mkdir((sandbox.dir() + "/adir").c_str(), 0755), 0);
    const std::string long_name(256, 'n');
    struct {
        const char* what;
        bool null_dev;
        std::string name;
        int result;
        const char* out;
    } cases[] = {
        {"no device", true, "x.pcg", 2, "Write PCICFG to File Failed : Device Don't Exist!\n"},
        {"no device, name too long", true, long_name, 2, "Write PCICFG to File Failed : Device Don't Exist!\n"},
        {"name of a directory", false, "adir", 1, "Write PCICFG to File Failed : Can't Open File!\n"},
        {"name of 256 characters", false, long_name, 1, "Write PCICFG to File Failed : Can't Open File!\n"},
    };
    const struct {
        const char* name;
        int (*store)(struct pci_dev*, const char*);
    } stores[] = {{"StorePCICFGtoFileEx", StorePCICFGtoFileEx}, {"StorePCICFGtoFile", StorePCICFGtoFile}};
    for (const auto& c : cases) {
        for (const auto& [name, store] : stores) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            struct pci_dev* dev = c.null_dev ? nullptr : card_dev();
            int result = -9;
            EXPECT_EQ(stdout_of([&] { result = store(dev, c.name.c_str()); }), c.out);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(sandbox.files(), Lines{"adir"});
            EXPECT_EQ(vexo_test::pci_calls().size(), 0u);
        }
    }
}

// A file whose writes fail (its name links to /dev/full, a disk that is
// full) fails as a file that cannot be created, and the name is gone
// afterwards: no cut-off file is left for a reader. The live store has read
// its 64 doublewords by the time the failure shows.
TEST_F(PcicfgFile, StoreOnAFullDiskFailsAsAFileThatCannotBeCreated) {
    struct {
        const char* what;
        int (*store)(struct pci_dev*, const char*);
        Lines reads;
    } cases[] = {{"live", StorePCICFGtoFileEx, reg_range("read-dword", 0x00, 0xFC)},
                 {"snapshot", StorePCICFGtoFile, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexsim::clear_trace();
        ASSERT_EQ(symlink("/dev/full", "full.pcg"), 0);
        int result = -9;
        EXPECT_EQ(stdout_of([&] { result = c.store(card_dev(), "full.pcg"); }),
                  "Write PCICFG to File Failed : Can't Open File!\n");
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sandbox.files(), Lines{});
        EXPECT_EQ(reg_shapes(vexo_test::pci_calls()), c.reads);
    }
}

TEST_F(PcicfgFile, ShortNamesStandForDefaultCfg) {
    const std::string longest(255, 'n');
    struct {
        const char* name;
        const char* file;
    } cases[] = {{"", "default.cfg"}, {"a", "default.cfg"}, {"ab", "ab"}, {longest.c_str(), longest.c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(StorePCICFGtoFileEx(card_dev(), c.name), 0);
        EXPECT_EQ(sandbox.file(c.file), pcg_text(0, kDevfn, firmware()));
        ASSERT_EQ(unlink((sandbox.dir() + "/" + c.file).c_str()), 0);
    }

    // Written under an empty name, found again under a one-character one.
    ASSERT_EQ(StorePCICFGtoFileEx(card_dev(), ""), 0);
    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("x", 0); }), "Copy PCICFG Back!\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sandbox.files(), Lines{"default.cfg"});
}

// ---------------------------------------------------------------------------
// Restoring from a file.

TEST_F(PcicfgFile, HeaderRestoreWritesCommandMaskedFirstAndWholeLastNeverOffset0x38) {
    std::vector<uint32_t> saved = firmware();
    saved[1] = 0x02B00147;  // I/O, memory, bus master, parity, SERR enabled; status bits set
    saved[3] = 0x00004010;  // latency 0x40, cache line 0x10
    sandbox.put("B0D03F0.pcg", pcg_text(0, kDevfn, saved));

    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("B0D03F0.pcg", 0); }), "Copy PCICFG Back!\n");
    EXPECT_EQ(result, 0);

    std::vector<TraceEvent> calls = vexo_test::pci_calls();
    EXPECT_EQ(reg_shapes(calls), regs("read-dword", {0x00}) + regs("write-dword", {0x00, 0x04}) +
                                     reg_range("write-dword", 0x08, 0x3C, 0x38) + regs("write-dword", {0x04}) +
                                     reg_range("read-dword", 0x00, 0x3C));
    std::vector<TraceEvent> writes = vexo_test::calls_at(calls, "write-dword", 0, kDevfn);
    ASSERT_EQ(writes.size(), 16u);
    // Both writes carry the status half as saved.
    EXPECT_EQ(writes[1].text, call("write-dword", kDevfn, 0x04, 0x02B00140));
    EXPECT_EQ(writes[15].text, call("write-dword", kDevfn, 0x04, 0x02B00147));
    for (size_t i = 0; i < 15; ++i) {
        unsigned dw = i < 14 ? (unsigned)i : 15;
        if (dw != 1) {
            EXPECT_EQ(writes[i].num("value"), saved[dw]) << "doubleword " << dw;
        }
    }
    EXPECT_EQ(*vexsim::config_dword("03.0", 0x04), 0x00000147u);
    EXPECT_EQ(*vexsim::config_dword("03.0", 0x0C), 0x00004010u);
}

TEST_F(PcicfgFile, TheLocationComesFromLineOneWhateverTheName) {
    json other = card();
    other["dev"] = 1;
    other["name"] = "other";
    start(json{{"pci", {{"bus", {card(), other}}}}});
    std::vector<uint32_t> saved = firmware();
    saved[4] = 0xFE005000;
    sandbox.put("B0D03F0.pcg", pcg_text(0, 8, saved));  // named for 03.0, recorded for 01.0

    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(CopyPCICFGfromFile("B0D03F0.pcg", 0), 0); }), "Copy PCICFG Back!\n");
    for (const TraceEvent& c : vexo_test::pci_calls()) EXPECT_EQ(c.num("devfn"), 8u) << c.text;
    EXPECT_EQ(*vexsim::config_dword("01.0", 0x10), 0xFE005000u);
    EXPECT_EQ(*vexsim::config_dword("03.0", 0x10), 0xFE000000u);
}

// A card behind a bridge to bus 3, at device 1 (devfn 8), beside a function
// at 00:01.0 with the same devfn on the host bus.
json behind_bridge() {
    json behind = card();
    behind["dev"] = 1;
    json host_twin = card();
    host_twin["dev"] = 1;
    host_twin["name"] = "host twin";
    return json{{"pci",
                 {{"bus",
                   {host_twin,
                    {{"dev", 6},
                     {"type", "bridge"},
                     {"vendor", "0x8086"},
                     {"device", "0x244E"},
                     {"primary", 0},
                     {"secondary", 3},
                     {"subordinate", 3},
                     {"bus", {behind}}}}}}}};
}

class BehindBridge : public PcicfgFile {
protected:
    json station() override { return behind_bridge(); }
};

TEST_F(BehindBridge, StoreRecordsTheBusOfTheFunction) {
    EXPECT_EQ(StorePCICFGtoFileEx(pci_find_slot(3, 8), "B3D01F0.pcg"), 0);
    EXPECT_EQ(sandbox.file("B3D01F0.pcg"), pcg_text(3, 8, firmware()));
    std::vector<TraceEvent> calls = vexo_test::pci_calls();
    ASSERT_EQ(calls.size(), 64u);
    for (const TraceEvent& c : calls) EXPECT_TRUE(c.num("bus") == 3 && c.num("devfn") == 8) << c.text;
}

TEST_F(BehindBridge, RestoreGoesWhereLineOneSaysByItsLowEightBits) {
    const char* const lines[] = {"3 8 \r\n", "259 264 \r\n", "-253 8 \r\n"};
    for (const char* first : lines) {
        SCOPED_TRACE(first);
        start(behind_bridge());
        std::vector<uint32_t> saved = firmware();
        saved[4] = 0xFE007000;
        std::string text = pcg_text(0, 0, saved);
        sandbox.put("B0D03F0.pcg", first + text.substr(text.find('\n') + 1));

        int result = -9;
        EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("B0D03F0.pcg", 0); }), "Copy PCICFG Back!\n");
        EXPECT_EQ(result, 0);
        std::vector<TraceEvent> calls = vexo_test::pci_calls();
        EXPECT_EQ(calls.size(), 1u + 16u + 16u);  // presence, 15 + 1 writes, 16 read-backs
        for (const TraceEvent& c : calls) EXPECT_TRUE(c.num("bus") == 3 && c.num("devfn") == 8) << c.text;
        EXPECT_EQ(*vexsim::config_dword("06.0/01.0", 0x10), 0xFE007000u);
        EXPECT_EQ(*vexsim::config_dword("01.0", 0x10), 0xFE000000u);
    }
}

TEST_F(PcicfgFile, NothingAnsweringOrNoFileGivesMinusOneSilently) {
    struct {
        const char* what;
        const char* file;  // nullptr: none
        bool directory;    // a directory of that name instead
        size_t pci_calls;  // the presence read only, or nothing
    } cases[] = {
        {"no function at the location", "0 40 \r\n", false, 1},  // devfn 0x28: device 5, empty
        {"no such file", nullptr, false, 0},
        {"a directory of that name", nullptr, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexsim::clear_trace();
        unlink((sandbox.dir() + "/B0D05F0.pcg").c_str());
        if (c.file) {
            std::string text = c.file;
            for (int i = 0; i < 64; ++i) text += "0x00000000\r\n";
            sandbox.put("B0D05F0.pcg", text);
        }
        if (c.directory) {
            ASSERT_EQ(mkdir((sandbox.dir() + "/B0D05F0.pcg").c_str(), 0755), 0);
        }
        int result = -9;
        EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("B0D05F0.pcg", 0); }), "");
        EXPECT_EQ(result, -1);
        std::vector<TraceEvent> calls = vexo_test::pci_calls();
        ASSERT_EQ(calls.size(), c.pci_calls);
        if (c.pci_calls) {
            EXPECT_EQ(calls[0].text, call("read-dword", 0x28, 0x00, 0xFFFFFFFF));
        }
    }
    EXPECT_EQ(CopyPCICFGfromFile(std::string(256, 'n').c_str(), 0), -1);
}

TEST_F(PcicfgFile, FilesNotHoldingLocationAndSixtyFourValuesAreRefusedWithoutAccess) {
    const std::string values63 = [] {
        std::string s;
        for (int i = 0; i < 63; ++i) s += "0x00000000\r\n";
        return s;
    }();
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"63 values", "0 24 \r\n" + values63},
        {"empty", ""},
        {"bus not a number", "x 24 \r\n" + values63 + "0x0\r\n"},
        {"devfn missing", "0\r\n0x905410B5\r\n" + values63},
        {"a value that is no number", "0 24 \r\n" + values63 + "0xZZ\r\n"},
        {"a value beyond 32 bits", "0 24 \r\n0x1905410B5\r\n" + values63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexsim::clear_trace();
        sandbox.put("bad.pcg", c.text);
        int result = -9;
        EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("bad.pcg", 0); }), "");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(vexo_test::pci_calls().size(), 0u);
    }
}

TEST_F(PcicfgFile, ReaderTakesAnyWhiteSpaceEitherCaseAndIgnoresWhatFollowsValue64) {
    std::string text = "  0\t24\n";  // LF only, blanks and a tab
    std::vector<uint32_t> saved = firmware();
    saved[4] = 0xfe003000;
    for (int i = 0; i < 64; ++i) {
        char v[24];
        snprintf(v, sizeof v, i % 2 ? "%x " : "0X%X\n", saved[i]);  // prefix or none, either case
        text += v;
    }
    text += "0x12345678 trailing words\n";
    sandbox.put("loose.pcg", text);

    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(CopyPCICFGfromFile("loose.pcg", 0), 0); }), "Copy PCICFG Back!\n");
    EXPECT_EQ(*vexsim::config_dword("03.0", 0x10), 0xFE003000u);
}

// ---------------------------------------------------------------------------
// What both restores print and count.

struct Difference {
    const char* what;
    int restore_type_file;  // restore_type for CopyPCICFGfromFile
    int restore_type_snap;  // restore_type of the device for CopyPCICFG
    void (*change)(std::vector<uint32_t>&);
    const char* file_out;  // after "Copy PCICFG Back!\n"
    int file_count;
    const char* snap_out;
    int snap_count;
};
void PrintTo(const Difference& d, std::ostream* os) { *os << d.what; }

const Difference DIFFERENCES[] = {
    {"none", 0, 1, [](std::vector<uint32_t>&) {}, "", 0, "", 0},
    // A status bit that the write clears: doubleword 1 reads back without it.
    {"doubleword 1", 0, 1, [](std::vector<uint32_t>& v) { v[1] |= 0x01000000; }, "", 0,
     "Error Pos[0x01] CFG[0x01000002] RB[0x00000002]\n", 0},
    // A BAR decodes 4 KB: its low bits read back 0; the position is the index.
    {"BAR 0", 0, 1, [](std::vector<uint32_t>& v) { v[4] = 0x12345678; },
     "Error Pos[0x04] CFG[0x12345678] RB[0x12345000]\n", 1, "Error Pos[0x04] CFG[0x12345678] RB[0x12345000]\n", 1},
    // Another card's identity: written all the same, differs on read-back.
    {"doubleword 0", 0, 1, [](std::vector<uint32_t>& v) { v[0] = 0x12348086; },
     "Error Pos[0x00] CFG[0x12348086] RB[0x905410B5]\n", 1, "Error Pos[0x00] CFG[0x12348086] RB[0x905410B5]\n", 1},
    // The interrupt pin is read-only.
    {"doubleword 15", 0, 1, [](std::vector<uint32_t>& v) { v[15] = 0x0000020B; },
     "Error Pos[0x0F] CFG[0x0000020B] RB[0x0000010B]\n", 1, "Error Pos[0x0F] CFG[0x0000020B] RB[0x0000010B]\n", 1},
    // Offset 0x38: left alone by the file, written and counted from the snapshot.
    {"doubleword 14", 0, 1, [](std::vector<uint32_t>& v) { v[14] = 0xAAAA5555; }, "", 0,
     "Error Pos[0x0E] CFG[0xAAAA5555] RB[0x00000000]\n", 1},
    // Beyond the header: the whole space restored, never counted.
    {"doubleword 16", 1, 2, [](std::vector<uint32_t>& v) { v[16] = 0xDEADBEEF; }, "", 0,
     "Error Pos[0x10] CFG[0xDEADBEEF] RB[0x00000000]\n", 0},
    {"doublewords 4, 16 and 63", 1, 2,
     [](std::vector<uint32_t>& v) {
         v[4] = 0x00000010;
         v[16] = 0x00000001;
         v[63] = 0x00000002;  // not stuck: takes, no difference
     },
     "Error Pos[0x04] CFG[0x00000010] RB[0x00000000]\n", 1,
     "Error Pos[0x04] CFG[0x00000010] RB[0x00000000]\nError Pos[0x10] CFG[0x00000001] RB[0x00000000]\n", 1},
};

class RestoreDifferences : public PcicfgFile, public testing::WithParamInterface<Difference> {};

TEST_P(RestoreDifferences, FromFile) {
    const Difference& d = GetParam();
    std::vector<uint32_t> saved = firmware();
    d.change(saved);
    sandbox.put("B0D03F0.pcg", pcg_text(0, kDevfn, saved));
    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("B0D03F0.pcg", d.restore_type_file); }),
              std::string("Copy PCICFG Back!\n") + d.file_out);
    EXPECT_EQ(result, d.file_count);
}

TEST_P(RestoreDifferences, FromSnapshot) {
    const Difference& d = GetParam();
    struct pci_dev* dev = card_dev();
    ASSERT_NE(dev, nullptr);
    std::vector<uint32_t> saved = firmware();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(dev->cfgbuf[i], saved[i]) << "snapshot doubleword " << i;
    d.change(saved);
    for (int i = 0; i < 64; ++i) dev->cfgbuf[i] = saved[i];
    dev->restore_type = d.restore_type_snap;
    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = CopyPCICFG(dev); }), std::string("Copy PCICFG Back!\n") + d.snap_out);
    EXPECT_EQ(result, d.snap_count);
}

INSTANTIATE_TEST_SUITE_P(PcicfgFile, RestoreDifferences, testing::ValuesIn(DIFFERENCES),
                         [](const testing::TestParamInfo<Difference>& info) {
                             return vexo_test::case_name(info.param.what);
                         });

TEST_F(PcicfgFile, AFailedReadBackReadCountsAsAllOnes) {
    json bad = card();
    bad["read_fail"] = {{"0x10", "0x87"}};
    start(json{{"pci", {{"bus", {bad}}}}});
    sandbox.put("B0D03F0.pcg", pcg_text(0, kDevfn, firmware()));
    int result = -9;
    EXPECT_EQ(stdout_of([&] { result = CopyPCICFGfromFile("B0D03F0.pcg", 0); }),
              "Copy PCICFG Back!\nError Pos[0x04] CFG[0xFE000000] RB[0xFFFFFFFF]\n");
    EXPECT_EQ(result, 1);
}

// ---------------------------------------------------------------------------
// How much each restore writes, by restore_type.

struct Extent {
    bool from_file;
    int restore_type;
    int result;
    const char* out;
    Lines calls;  // the PCI calls, in order
};
void PrintTo(const Extent& e, std::ostream* os) {
    *os << (e.from_file ? "file" : "snapshot") << " restore_type " << e.restore_type;
}

const Lines PRESENCE = regs("read-dword", {0x00});
const Lines FINAL_COMMAND = regs("write-dword", {0x04});

const Extent EXTENTS[] = {
    {true, 1, 0, "Copy PCICFG Back!\n",
     PRESENCE + reg_range("write-dword", 0x00, 0xFC, 0x38) + FINAL_COMMAND + reg_range("read-dword", 0x00, 0xFC)},
    {true, 2, 0, "Copy PCICFG Back!\n", PRESENCE + FINAL_COMMAND},
    {true, -1, 0, "Copy PCICFG Back!\n", PRESENCE + FINAL_COMMAND},
    {false, 0, -1, "", {}},
    {false, 1, 0, "Copy PCICFG Back!\n",
     reg_range("write-dword", 0x00, 0x3C) + FINAL_COMMAND + reg_range("read-dword", 0x00, 0x3C)},
    {false, 2, 0, "Copy PCICFG Back!\n",
     reg_range("write-dword", 0x00, 0xFC) + FINAL_COMMAND + reg_range("read-dword", 0x00, 0xFC)},
    {false, 3, 0, "Copy PCICFG Back!\n", FINAL_COMMAND},
};

class RestoreExtent : public PcicfgFile, public testing::WithParamInterface<Extent> {};

TEST_P(RestoreExtent, WritesAndReadsBackTheirDoublewordsInAscendingOrder) {
    const Extent& e = GetParam();
    struct pci_dev* dev = card_dev();
    int result = -9;
    std::string out;
    if (e.from_file) {
        sandbox.put("B0D03F0.pcg", pcg_text(0, kDevfn, firmware()));
        out = stdout_of([&] { result = CopyPCICFGfromFile("B0D03F0.pcg", e.restore_type); });
    } else {
        dev->restore_type = e.restore_type;
        out = stdout_of([&] { result = CopyPCICFG(dev); });
    }
    EXPECT_EQ(out, e.out);
    EXPECT_EQ(result, e.result);
    std::vector<TraceEvent> calls = vexo_test::pci_calls();
    EXPECT_EQ(reg_shapes(calls), e.calls);
    // The first write of doubleword 1 carries its enables clear, the last one
    // the saved value whole.
    std::vector<TraceEvent> command = vexo_test::calls_at(calls, "write-dword", 0, kDevfn);
    Lines command_values;
    for (const TraceEvent& c : command)
        if (c.num("reg") == 0x04) command_values.push_back(c.fields.at("value"));
    const Lines both{"0x00000000", "0x00000002"}, whole{"0x00000002"};
    if (e.result >= 0) {
        EXPECT_EQ(command_values, e.calls.size() > 3 ? both : whole);
    }
}

INSTANTIATE_TEST_SUITE_P(PcicfgFile, RestoreExtent, testing::ValuesIn(EXTENTS),
                         [](const testing::TestParamInfo<Extent>& info) {
                             const Extent& e = info.param;
                             return std::string(e.from_file ? "File" : "Snapshot") + "Type" +
                                    (e.restore_type < 0 ? "Minus" + std::to_string(-e.restore_type)
                                                        : std::to_string(e.restore_type));
                         });

}  // namespace
