// DOS text-mode streams: "\n" goes to disk as CR LF, CR LF and a bare LF come
// back as "\n", a lone CR stays; binary modes pass bytes unchanged. The
// stdio functions the programs use work on the stream as they are.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "vexo_dos.h"

using namespace vexo_test;

namespace {

class TextFileTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return sandbox_.dir() + "/" + name; }
    std::string on_disk(const std::string& name) const { return read_file(path(name)).value_or("<none>"); }

    // Everything a stream opened with mode yields, read with fgetc.
    std::string read_all(const std::string& name, const char* mode) const {
        FILE* fp = dos_fopen(path(name).c_str(), mode);
        EXPECT_NE(fp, nullptr);
        if (fp == nullptr) return "";
        std::string text;
        int c;
        while ((c = fgetc(fp)) != EOF) text.push_back(static_cast<char>(c));
        EXPECT_FALSE(ferror(fp));
        EXPECT_EQ(fclose(fp), 0);
        return text;
    }

    void write_with(const std::string& name, const char* mode, const std::string& text) const {
        FILE* fp = dos_fopen(path(name).c_str(), mode);
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), fp), text.size());
        ASSERT_EQ(fclose(fp), 0);
    }

    Sandbox sandbox_;
};

struct Translation {
    const char* name;
    std::string program;  // what the program writes or reads
    std::string disk;     // the bytes in the file
};

const Translation kWritten[] = {
    {"Lines", "a\nb\n", "a\r\nb\r\n"},
    {"EmptyLines", "\n\n", "\r\n\r\n"},
    {"NoLineEnd", "0x00000000", "0x00000000"},
    {"CarriageReturnKept", "x\ry\r\n", "x\ry\r\r\n"},
    {"Nothing", "", ""},
};

const Translation kRead[] = {
    {"CrLf", "a\nb\n", "a\r\nb\r\n"}, {"BareLf", "a\nb\n", "a\nb\n"}, {"Mixed", "1\n2\n3", "1\r\n2\n3"},
    {"LoneCr", "a\rb\n", "a\rb\r\n"}, {"CrCrLf", "\r\n", "\r\r\n"},   {"CrAtEnd", "end\r", "end\r"},
    {"LfCr", "\n\r", "\n\r"},
};

class WriteTranslation : public TextFileTest, public testing::WithParamInterface<Translation> {};
class ReadTranslation : public TextFileTest, public testing::WithParamInterface<Translation> {};

TEST_P(WriteTranslation, TextModeWritesCrLf) {
    write_with("out.txt", "w", GetParam().program);
    EXPECT_EQ(on_disk("out.txt"), GetParam().disk);
}

TEST_P(ReadTranslation, TextModeReadsLineEnds) {
    write_file(path("in.txt"), GetParam().disk);
    EXPECT_EQ(read_all("in.txt", "r"), GetParam().program);
    EXPECT_EQ(read_all("in.txt", "rt"), GetParam().program);
}

auto case_name = [](const testing::TestParamInfo<Translation>& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Text, WriteTranslation, testing::ValuesIn(kWritten), case_name);
INSTANTIATE_TEST_SUITE_P(Text, ReadTranslation, testing::ValuesIn(kRead), case_name);

// A CR LF split across two blocks of the file is still one line end, and a
// lone CR at a block's end is still a CR. The offsets straddle the runtime's
// and stdio's buffer sizes.
TEST_F(TextFileTest, LineEndAcrossBufferBoundary) {
    for (size_t at : {0u, 4095u, 4096u, 8191u, 8192u, 65535u}) {
        for (const std::string next : {"\n", "y", "\r"}) {
            SCOPED_TRACE("CR at offset " + std::to_string(at) + " before " + std::to_string(next[0]));
            const std::string before(at, 'x');
            write_file(path("edge.txt"), before + "\r" + next + "tail\r\n");
            const std::string line_end = next == "\n" ? "\n" : "\r" + next;
            EXPECT_EQ(read_all("edge.txt", "r"), before + line_end + "tail\n");
        }
    }
}

TEST_F(TextFileTest, FormattedIoAcrossLines) {
    // The shapes of the station's files: a header line and hexadecimal lines.
    FILE* fp = dos_fopen(path("B01D00F0.pcg").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fprintf(fp, "%d %d \n", 1, 0);
    fprintf(fp, "0x%.8lX\n", 0x82318086ul);
    fputs("0x00100007\n", fp);
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(on_disk("B01D00F0.pcg"), "1 0 \r\n0x82318086\r\n0x00100007\r\n");

    fp = dos_fopen(path("B01D00F0.pcg").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int bus = -1, devfn = -1;
    unsigned int d0 = 0;
    ASSERT_EQ(fscanf(fp, "%d %d", &bus, &devfn), 2);
    ASSERT_EQ(fscanf(fp, "%X", &d0), 1);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);  // the rest of the line
    EXPECT_STREQ(line, "\n");
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "0x00100007\n");
    EXPECT_EQ(fgets(line, sizeof line, fp), nullptr);
    EXPECT_TRUE(feof(fp));
    EXPECT_EQ(fclose(fp), 0);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(devfn, 0);
    EXPECT_EQ(d0, 0x82318086u);
}

TEST_F(TextFileTest, TabSeparatedFieldsFromCrLfFile) {
    write_file(path("VEXO0.txt"), "0x01\t0x00\t0x00\t0x8231\t0x104C\t0x0000F000\t1\r\n");
    FILE* fp = dos_fopen(path("VEXO0.txt").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    unsigned int f[6] = {};
    int type = -1;
    ASSERT_EQ(fscanf(fp, "%X%X%X%X%X%X%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &type), 7);
    fclose(fp);
    EXPECT_EQ(f[3], 0x8231u);
    EXPECT_EQ(f[5], 0xF000u);
    EXPECT_EQ(type, 1);
}

TEST_F(TextFileTest, BinaryModesUnchanged) {
    const std::string bytes = "a\nb\r\nc\r";
    write_with("raw.bin", "wb", bytes);
    EXPECT_EQ(on_disk("raw.bin"), bytes);
    EXPECT_EQ(read_all("raw.bin", "rb"), bytes);
}

TEST_F(TextFileTest, AppendAddsCrLfLines) {
    write_file(path("log.txt"), "first\r\n");
    write_with("log.txt", "a", "second\n");
    write_with("log.txt", "at", "third\n");
    EXPECT_EQ(on_disk("log.txt"), "first\r\nsecond\r\nthird\r\n");
}

TEST_F(TextFileTest, WriteReplacesFileWhole) {
    write_file(path("old.txt"), "a much longer old content\r\n");
    write_with("old.txt", "w", "new\n");
    EXPECT_EQ(on_disk("old.txt"), "new\r\n");
}

TEST_F(TextFileTest, UpdateModes) {
    // w+: write, go back, read what was written.
    FILE* fp = dos_fopen(path("rw.txt").c_str(), "w+");
    ASSERT_NE(fp, nullptr);
    fputs("one\ntwo\n", fp);
    rewind(fp);
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "one\n");
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(on_disk("rw.txt"), "one\r\ntwo\r\n");

    // r+: overwrite the start in place, the rest stays.
    fp = dos_fopen(path("rw.txt").c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    fputs("ONE\n", fp);
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(on_disk("rw.txt"), "ONE\r\ntwo\r\n");

    // a+: reads from the start, writes at the end.
    fp = dos_fopen(path("rw.txt").c_str(), "a+");
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "ONE\n");
    fseek(fp, 0, SEEK_END);
    fputs("three\n", fp);
    ASSERT_EQ(fclose(fp), 0);
    EXPECT_EQ(on_disk("rw.txt"), "ONE\r\ntwo\r\nthree\r\n");
}

TEST_F(TextFileTest, OpenFailures) {
    errno = 0;
    EXPECT_EQ(dos_fopen(path("missing.txt").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dos_fopen(path("missing.txt").c_str(), "r+"), nullptr);
    EXPECT_FALSE(read_file(path("missing.txt")));  // reading never creates

    // A directory in place of the file: the write cannot happen.
    ASSERT_EQ(mkdir(path("VEXO0.txt").c_str(), 0755), 0);
    EXPECT_EQ(dos_fopen(path("VEXO0.txt").c_str(), "w"), nullptr);

    errno = 0;
    EXPECT_EQ(dos_fopen(path("x.txt").c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(read_file(path("x.txt")));
}

// A write that fails (a full disk: the name links to /dev/full) shows in
// the result of the call that sends the buffer to the file, and in the
// stream's error flag: fprintf or fflush when the buffer goes out then,
// fclose for what it still held. A writer checks both: the buffer of a
// failed write is dropped, so the fclose after it has nothing left to fail.
TEST_F(TextFileTest, WriteErrorIsReported) {
    ASSERT_EQ(symlink("/dev/full", path("full.txt").c_str()), 0);
    FILE* fp = dos_fopen(path("full.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("0x00000000\n", fp);
    EXPECT_EQ(fflush(fp), EOF);
    EXPECT_TRUE(ferror(fp));
    fclose(fp);

    fp = dos_fopen(path("full.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    const std::string line(1000, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; i++)  // more than a buffer
        result = fprintf(fp, "%s\n", line.c_str());
    EXPECT_LT(result, 0);
    EXPECT_TRUE(ferror(fp));
    fclose(fp);

    fp = dos_fopen(path("full.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_GT(fprintf(fp, "%d %d \n", 3, 0), 0);  // still in the buffer
    EXPECT_EQ(fclose(fp), EOF);
}

TEST_F(TextFileTest, ReadErrorIsReported) {
    // Opening a directory for reading succeeds on Linux; reading it fails.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    FILE* fp = dos_fopen(path("dir").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char line[8];
    EXPECT_EQ(fgets(line, sizeof line, fp), nullptr);
    EXPECT_TRUE(ferror(fp));
    fclose(fp);
}

}  // namespace
