// Recorded station sessions: each tests/fixtures/golden/NAME.run lists the
// programs to run in order on one station, and NAME.out holds what they must
// give, byte for byte: exit status, standard output and error, the trace of
// each run, and the files left in the working directory. A change to the
// programs' code that keeps their behaviour keeps every transcript.
//
// A .run file holds one directive a line ('#' starts a comment):
//   station demo | station NAME   the demo station or tests/fixtures/stations/NAME.json
//   keys JSON                     the station's key script (an array)
//   file NAME TEXT                a file put into the working directory
//   in TEXT                       standard input of the next run
//   run PROGRAM ARG...            runs a built program
// TEXT takes the escapes \n, \r, \t, \\ and \xNN.
//
// The configuration reads of a trace are many (a bus scan alone reads
// thousands of registers), so a transcript lists every other trace line and
// covers all of them by their count and a digest. VEXO_GOLDEN_UPDATE=1
// writes the transcripts anew instead of comparing them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using vexo_test::RunResult;
using vexo_test::Sandbox;

std::string golden_dir() { return std::string(VEXO_FIXTURE_DIR) + "/golden"; }

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Bytes as readable lines: each line of the text after "| ", with CR, tab
// and other control bytes escaped; a last line without its end is marked.
std::string as_lines(const std::string& bytes) {
    std::string out;
    std::string line;
    auto flush = [&](bool ended) {
        out += "| " + line + (ended ? "" : "\\ (no line end)") + "\n";
        line.clear();
    };
    for (unsigned char c : bytes) {
        if (c == '\n') {
            flush(true);
            continue;
        }
        if (c == '\\')
            line += "\\\\";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\t')
            line += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        } else
            line += static_cast<char>(c);
    }
    if (!line.empty()) flush(false);
    return out;
}

bool is_config_read(const std::string& line) {
    size_t sp = line.find(' ');
    return sp != std::string::npos && line.compare(sp + 1, 9, "pci read-") == 0;
}

// FNV-1a, 64 bits, over the lines each ended by "\n".
uint64_t digest(const std::vector<std::string>& lines) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const std::string& l : lines) {
        for (unsigned char c : l + "\n") {
            h ^= c;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

std::string transcript_of_run(const std::string& command, const std::string& stdin_text, const RunResult& r) {
    std::ostringstream out;
    out << "$ " << command << "\n";
    if (!stdin_text.empty()) out << "stdin\n" << as_lines(stdin_text);
    out << "status " << r.status << "\n";
    out << "stdout\n" << as_lines(r.out);
    if (!r.err.empty()) out << "stderr\n" << as_lines(r.err);
    size_t reads = std::count_if(r.trace.begin(), r.trace.end(), is_config_read);
    char head[96];
    snprintf(head, sizeof head, "trace %zu lines, %zu configuration reads, digest %016llx\n", r.trace.size(), reads,
             static_cast<unsigned long long>(digest(r.trace)));
    out << head;
    for (const std::string& l : r.trace)
        if (!is_config_read(l)) out << "| " << l << "\n";
    return out.str();
}

// Runs a .run file and returns its transcript.
std::string play(const std::string& run_path) {
    std::optional<std::string> script = vexo_test::read_file(run_path);
    if (!script) throw std::runtime_error("cannot read " + run_path);
    Sandbox sandbox;
    vexo_test::json station;
    bool started = false;
    std::string stdin_text;
    std::string out;
    for (const std::string& raw : vexo_test::split_lines(*script)) {
        if (raw.empty() || raw[0] == '#') continue;
        size_t sp = raw.find(' ');
        std::string word = raw.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : raw.substr(sp + 1);
        if (word == "station") {
            station =
                vexo_test::json::parse(rest == "demo" ? vexo_test::demo_station() : vexo_test::fixture_station(rest));
        } else if (word == "keys") {
            station["keys"] = vexo_test::json::parse(rest);
        } else if (word == "file") {
            size_t name_end = rest.find(' ');
            sandbox.put(rest.substr(0, name_end),
                        name_end == std::string::npos ? "" : unescape(rest.substr(name_end + 1)));
        } else if (word == "in") {
            stdin_text = unescape(rest);
        } else if (word == "run") {
            if (!started) {
                sandbox.station(station.dump(2));
                started = true;
            }
            std::istringstream words(rest);
            std::string program;
            std::vector<std::string> args;
            words >> program;
            for (std::string a; words >> a;) args.push_back(a);
            RunResult r = sandbox.run(program, args, stdin_text);
            out += transcript_of_run(rest, stdin_text, r);
            stdin_text.clear();
        } else {
            throw std::runtime_error(run_path + ": unknown directive: " + raw);
        }
    }
    out += "files\n";
    for (const std::string& name : sandbox.files())
        out += "--- " + name + "\n" + as_lines(sandbox.file(name).value_or(""));
    return out;
}

std::vector<std::string> sessions() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(golden_dir()))
        if (entry.path().extension() == ".run") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, TranscriptIsUnchanged) {
    const std::string base = golden_dir() + "/" + GetParam();
    const std::string actual = play(base + ".run");
    const char* update = getenv("VEXO_GOLDEN_UPDATE");
    if (update != nullptr && std::string(update) == "1") {
        vexo_test::write_file(base + ".out", actual);
        return;
    }
    std::optional<std::string> expected = vexo_test::read_file(base + ".out");
    ASSERT_TRUE(expected) << "no transcript " << base << ".out (VEXO_GOLDEN_UPDATE=1 records it)";
    // Compared line by line, so that a failure names the first line that differs.
    std::vector<std::string> want = vexo_test::split_lines(*expected), got = vexo_test::split_lines(actual);
    for (size_t i = 0; i < std::max(want.size(), got.size()); i++) {
        const std::string w = i < want.size() ? want[i] : "(end of transcript)";
        const std::string g = i < got.size() ? got[i] : "(end of transcript)";
        ASSERT_EQ(g, w) << GetParam() << ".out line " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, Golden, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
