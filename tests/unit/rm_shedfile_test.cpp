// The data file and log of cfgsave and cfgload, in-process: the records of a
// station written through PCIViewer and read back field for field, the
// reader's rules for lines that cfgsave would not write, a write that fails
// part-way, and the common start and end of the two programs.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PCIVIEW.h"
#include "shedfile.h"
#include "vexo_dos.h"
#include "vexsim/sim.h"

const char pciviewer_banner[] = "shedfile under test\n";

namespace {

namespace fs = std::filesystem;

// The bridge at 00:1C.0 with bytes 0 and 255 in its device-specific space,
// 255 last; behind it, on bus 1, a card at 00.0 and a lone function at
// 1F.7 (devfn 255); the card fails the reads of doubleword 0x08. The host
// bridge, the cards and the lone function have 255 as their last header
// byte.
const char *const kStation = R"({
  "pci": { "bus": [
    { "dev": 0, "vendor": "0x8086", "device": "0x2010", "class": "0x060000", "regs": { "0x3C": "0xFF000000" } },
    { "dev": 28, "type": "bridge", "vendor": "0x104C", "device": "0x8231",
      "primary": 0, "secondary": 1, "subordinate": 1,
      "regs": { "0x40": "0x00FF00FF", "0x80": "0x01FE7F80", "0xFC": "0xFF000000" },
      "bus": [
        { "dev": 0, "vendor": "0x1234", "device": "0xA0A0", "class": "0x028000",
          "bars": [ { "kind": "mem32", "size": 4096, "value": "0xFEB00000" } ],
          "regs": { "0x3C": "0xFF00010B" }, "read_fail": { "0x08": "0x87" } },
        { "dev": 31, "fn": 7, "vendor": "0x5678", "device": "0x0001", "class": "0x078000",
          "regs": { "0x3C": "0xFF000000" } }
      ] }
  ] }
})";

// A record as the station holds it: its place in the tree, its location and
// size, and the doubleword whose reads fail (-1: none).
struct StationRecord {
    const char *path;
    byte bus, devfn;
    int count;
    int unreadable;
};

// clang-format off
const StationRecord kRecords[] = {
    {"1c.0", 0, 0xE0, BRIDGE_RECORD_BYTES, -1},
    {"1c.0/00.0", 1, 0x00, FUNCTION_RECORD_BYTES, 0x08},
    {"1c.0/1f.7", 1, 0xFF, FUNCTION_RECORD_BYTES, -1},
    {"00.0", 0, 0x00, FUNCTION_RECORD_BYTES, -1},
};
// clang-format on

// The bytes a record must carry: the model's configuration space, 255 for
// each byte whose read fails.
std::vector<byte> expected_bytes(const StationRecord &rec) {
    std::vector<byte> bytes;
    for (int reg = 0; reg < rec.count; reg += 4) {
        uint32_t dw = vexsim::config_dword(rec.path, static_cast<unsigned>(reg)).value();
        if (reg == rec.unreadable) dw = 0xFFFFFFFF;
        for (int i = 0; i < 4; i++) bytes.push_back(static_cast<byte>(dw >> (8 * i)));
    }
    return bytes;
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_whole(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh directory of the case's own, the working directory while the case
// runs.
class ShedDir : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rm_shedfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        home_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    fs::path home_;
};

using ShedRoundTrip = ShedDir;

TEST_F(ShedRoundTrip, RecordsOfAStationReadBackAsStored) {
    vexsim::use_station_json(kStation);
    testing::internal::CaptureStdout();
    {
        PCIViewer viewer;
        viewer.fp = dos_fopen(path("shed.txt").c_str(), "w");
        ASSERT_NE(viewer.fp, nullptr);
        for (const StationRecord &rec : kRecords)
            ASSERT_TRUE(shed_write_record(viewer, rec.bus, rec.devfn, rec.count)) << rec.path;
    }
    testing::internal::GetCapturedStdout();

    // Each record reads every byte of its function once, in order.
    size_t reads = 0;
    for (const std::string &line : vexsim::trace_lines()) reads += line.find(" pci read-byte ") != std::string::npos;
    EXPECT_EQ(reads, 256u + 3 * 64u);

    // On disk: CR LF line ends, headers of 8 characters, data lines of
    // 4 characters a byte; the last record ends the file.
    std::string text = read_whole(path("shed.txt"));
    ASSERT_EQ(text.size(), (10u + 1026u) + 3 * (10u + 258u));
    EXPECT_EQ(text.substr(0, 10), "   0 224\r\n");
    EXPECT_EQ(text.substr(10, 16), "  76  16  49 130");
    EXPECT_EQ(text.substr(10 + 4 * 0x40, 16), " 255   0 255   0");
    EXPECT_EQ(text.substr(10 + 1024 - 4, 6), " 255\r\n");
    EXPECT_EQ(text.substr(1036, 10), "   1   0\r\n");
    EXPECT_EQ(text.substr(1036 + 268, 10), "   1 255\r\n");
    EXPECT_EQ(text.substr(1036 + 2 * 268, 10), "   0   0\r\n");
    EXPECT_EQ(text.substr(text.size() - 6), " 255\r\n");

    FILE *fp = dos_fopen(path("shed.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    for (const StationRecord &rec : kRecords) {
        SCOPED_TRACE(rec.path);
        std::vector<byte> want = expected_bytes(rec);
        // The station holds the edge values where the record says.
        ASSERT_EQ(want.back(), 255);
        byte bus = 0x5A, devfn = 0x5A;
        ASSERT_TRUE(shed_read_header(fp, &bus, &devfn));
        EXPECT_EQ(bus, rec.bus);
        EXPECT_EQ(devfn, rec.devfn);
        std::vector<byte> got(static_cast<size_t>(rec.count), 0x5A);
        ASSERT_TRUE(shed_read_data(fp, rec.count, got.data()));
        EXPECT_EQ(got, want);
    }
    byte bus = 0x5A, devfn = 0x5A;
    EXPECT_FALSE(shed_read_header(fp, &bus, &devfn));
    EXPECT_EQ(bus, 0x5A);
    EXPECT_EQ(devfn, 0x5A);
    fclose(fp);
}

// A write of the data file that fails part-way: the record stops at the
// field that failed, and so do its reads.
struct FailingStream {
    size_t room;  // bytes that still go through
    size_t written = 0;
};

ssize_t failing_write(void *cookie, const char *buf, size_t size) {
    auto *s = static_cast<FailingStream *>(cookie);
    if (s->written + size > s->room) return -1;
    s->written += size;
    return static_cast<ssize_t>(size);
}

TEST(ShedWriter, RecordAndItsReadsStopAtTheFirstFailedWrite) {
    struct Case {
        const char *name;
        size_t room;
        size_t reads;
    };
    // clang-format off
    const Case cases[] = {
        // The header line is 9 bytes on this stream (no CR), a byte 4.
        {"header fails", 7, 0},
        {"sixth byte fails", 9 + 4 * 5, 6},
        {"line end fails", 9 + 4 * 64, 64},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vexsim::use_station_json(kStation);
        FailingStream stream{c.room};
        cookie_io_functions_t io = {nullptr, failing_write, nullptr, nullptr};
        testing::internal::CaptureStdout();
        PCIViewer viewer;
        testing::internal::GetCapturedStdout();
        viewer.fp = fopencookie(&stream, "w", io);
        ASSERT_NE(viewer.fp, nullptr);
        setvbuf(viewer.fp, nullptr, _IONBF, 0);
        vexsim::clear_trace();

        EXPECT_FALSE(shed_write_record(viewer, 1, 0x00, FUNCTION_RECORD_BYTES));
        size_t reads = 0;
        for (const std::string &line : vexsim::trace_lines())
            reads += line.find(" pci read-byte ") != std::string::npos;
        EXPECT_EQ(reads, c.reads);
    }
}

// The reader over lines that cfgsave does not write.
struct ReadCase {
    const char *name;
    std::string file;
    int count;    // fields the data line must hold
    bool header;  // a header line is read
    byte bus, devfn;
    bool data;               // the data line is taken
    std::vector<byte> head;  // its first fields
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

std::string fields(int n, const char *field) {
    std::string s;
    for (int i = 0; i < n; i++) s += field;
    return s;
}

std::vector<ReadCase> read_cases() {
    const std::string head = "   1   8\r\n";
    // clang-format off
    return {
        {"as_written", head + "  12 255   0" + fields(61, "   7") + "\r\n", 64, true, 1, 8, true, {12, 255, 0, 7}},
        {"bare_lf_and_no_last_line_end", "   1   8\n" + fields(64, "   3"), 64, true, 1, 8, true, {3, 3}},
        {"more_fields_than_taken", head + fields(70, "   9"), 64, true, 1, 8, true, {9, 9}},
        {"one_field_short", head + fields(63, "   9") + "\r\n", 64, true, 1, 8, false, {}},
        // A field that the line end cuts short is no whole field.
        {"last_field_cut_short", head + fields(63, "   9") + "  9\r\n", 64, true, 1, 8, false, {}},
        {"bridge_line_one_field_short", head + fields(255, "   9") + "\r\n", 256, true, 1, 8, false, {}},
        {"bridge_line_whole", head + fields(256, "   9") + "\r\n", 256, true, 1, 8, true, {9, 9}},
        {"no_data_line", head, 64, true, 1, 8, false, {}},
        {"empty_file", "", 64, false, 0, 0, false, {}},
        {"blank_header_is_location_0", "\r\n" + fields(64, "   1") + "\r\n", 64, true, 0, 0, true, {1}},
        {"header_of_one_field", "   1\r\n" + fields(64, "   1") + "\r\n", 64, true, 1, 0, true, {1}},
        {"fields_cut_to_8_bits", "12345678\r\n  -1 256 511" + fields(61, "   0") + "\r\n", 64, true, 210, 46, true,
         {255, 0, 255, 0}},
        {"fields_not_plain_numbers", "  +1 0x0\r\n" + std::string("0176254 abcd  1x") + fields(60, "   0") + "\r\n",
         64, true, 1, 0, true, {176, 254, 0, 1, 0}},
        // The tail of a header line longer than 8 characters is read as the
        // data line.
        {"header_too_long", "   1   8  \r\n" + fields(64, "   1") + "\r\n", 64, true, 1, 8, false, {}},
    };
    // clang-format on
}

class ShedReader : public ShedDir, public testing::WithParamInterface<ReadCase> {};

TEST_P(ShedReader, HeaderAndDataLine) {
    const ReadCase &c = GetParam();
    write_whole(path("data.txt"), c.file);
    FILE *fp = dos_fopen(path("data.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    byte bus = 0x5A, devfn = 0x5A;
    ASSERT_EQ(shed_read_header(fp, &bus, &devfn), c.header);
    if (c.header) {
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(devfn, c.devfn);
        std::vector<byte> bytes(BRIDGE_RECORD_BYTES + 1, 0x5A);
        ASSERT_EQ(shed_read_data(fp, c.count, bytes.data()), c.data);
        if (c.data) {
            EXPECT_EQ(std::vector<byte>(bytes.begin(), bytes.begin() + static_cast<long>(c.head.size())), c.head);
            EXPECT_EQ(bytes[static_cast<size_t>(c.count)], 0x5A) << "past the fields taken";
        } else {
            EXPECT_EQ(bytes[0], 0x5A) << "a refused line stores nothing";
        }
    }
    fclose(fp);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShedReader, testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_F(ShedRoundTrip, SkippedDataLineLeavesTheNextRecord) {
    write_whole(path("data.txt"),
                "   1 248\r\n" + fields(256, "  17") + "\r\n   1  16\r\n" + fields(64, "   2") + "\r\n");
    FILE *fp = dos_fopen(path("data.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    byte bus = 0, devfn = 0;
    ASSERT_TRUE(shed_read_header(fp, &bus, &devfn));
    shed_skip_data(fp);
    ASSERT_TRUE(shed_read_header(fp, &bus, &devfn));
    EXPECT_EQ(devfn, 16);
    std::vector<byte> bytes(64);
    EXPECT_TRUE(shed_read_data(fp, 64, bytes.data()));
    EXPECT_EQ(bytes, std::vector<byte>(64, 2));
    fclose(fp);
}

// The common start: the log, then the data file by the first argument.
struct StartCase {
    const char *name;
    std::vector<std::string> args;
    bool log_blocked;   // a directory takes the log's name
    bool data_present;  // the data file exists (read mode)
    bool started;
    std::string filename;  // the name buffer afterwards
    std::string out;
    word errorflag;
    std::string log;  // the log after shed_end ("-": none)
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

std::vector<StartCase> start_cases() {
    // clang-format off
    return {
        {"default_name", {}, false, true, true, "shed.txt", "", 0, "0x0000"},
        {"name_of_8", {"cfg1.txt"}, false, true, true, "cfg1.txt", "", 0, "0x0000"},
        {"second_argument_ignored", {"cfg1.txt", "shed.txt"}, false, true, true, "cfg1.txt", "", 0, "0x0000"},
        {"name_of_9_not_copied", {"cfg12.txt"}, false, true, false, "shed.txt",
         "\n cannot open file : cfg12.txt\n\n", ERR_DATAFILE, "0x0002"},
        {"missing_file", {}, false, false, false, "shed.txt", "\n cannot open file : shed.txt\n\n", ERR_DATAFILE,
         "0x0002"},
        {"log_not_creatable", {}, true, true, true, "shed.txt", "cannot open log file! \n", ERR_LOGFILE, "-"},
    };
    // clang-format on
}

class ShedStart : public ShedDir, public testing::WithParamInterface<StartCase> {};

TEST_P(ShedStart, LogThenDataFile) {
    const StartCase &c = GetParam();
    vexsim::use_station_json(kStation);
    if (c.log_blocked) {
        ASSERT_TRUE(fs::create_directory(path("test.log")));
    }
    if (c.data_present) {
        write_whole(path("shed.txt"), "");
        write_whole(path("cfg1.txt"), "");
        write_whole(path("cfg12.txt"), "");
    }
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    testing::internal::CaptureStdout();
    PCIViewer viewer;
    testing::internal::GetCapturedStdout();
    shed_run run;
    testing::internal::CaptureStdout();
    bool started = shed_start(run, viewer, static_cast<int>(words.size()), argv.data(), "test.log", "r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(std::string(run.filename), c.filename);
    EXPECT_EQ(run.errorflag, c.errorflag);
    EXPECT_EQ(viewer.fp != nullptr, c.started);
    if (started) shed_end(run);
    EXPECT_EQ(run.fplog, nullptr);
    EXPECT_EQ(c.log_blocked ? "-" : read_whole(path("test.log")), c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShedStart, testing::ValuesIn(start_cases()),
                         [](const testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

// The end of the log: the result line below the detail codes, after the
// detail lines; none for a code that came with its own line.
using ShedEnd = ShedDir;

TEST_F(ShedEnd, ResultLineOnlyBelowTheDetailCodes) {
    struct Case {
        word code;
        std::string log;
    };
    // clang-format off
    const Case cases[] = {
        {0x0000, "0x2001 0x01 0x1F 0x00\r\n0x0000"}, {ERR_RECORD, "0x2001 0x01 0x1F 0x00\r\n0x0003"},
        {ERR_WRITE, "0x2001 0x01 0x1F 0x00\r\n0x1000"}, {ERR_VERIFY, "0x2001 0x01 0x1F 0x00\r\n"},
        {ERR_ABSENT, "0x2001 0x01 0x1F 0x00\r\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        shed_run run;
        run.fplog = dos_fopen(path("test.log").c_str(), "w");
        ASSERT_NE(run.fplog, nullptr);
        shed_log(run, "0x%.4X 0x%.2X 0x%.2X 0x%.2X\n", 0x2001u, 1, 0x1F, 0);
        run.errorflag = c.code;
        shed_end(run);
        EXPECT_EQ(run.fplog, nullptr);
        EXPECT_EQ(read_whole(path("test.log")), c.log);
    }
    // Without a log nothing is written, and nothing fails.
    shed_run none;
    none.fplog = nullptr;
    none.errorflag = ERR_LOGFILE;
    shed_log(none, "0x%.4X\n", 1u);
    shed_end(none);
}

}  // namespace
