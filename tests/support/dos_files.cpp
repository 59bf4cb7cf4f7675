// The station programs' files as they are on disk.
#include "dos_files.h"

#include <cstdio>
#include <cstdlib>

#include "files.h"

namespace vexo_test {

// Converts between values in memory and the exact bytes of the station programs' text files. A
// record leaves through data_file, which builds both of its lines with fields4, and comes back
// through parse_data_file, which cuts at the same four-column width, so these have to change
// together.
Dwords dwords(const std::map<int, uint32_t>& set) {
    Dwords v(64, 0);
    // The index is unchecked, so keys must lie in 0 to 63; they count doublewords, which puts byte
    // register 0x10 at key 4.
    for (const auto& [i, value] : set) v[i] = value;
    return v;
}

std::string pcg_text(unsigned bus, unsigned devfn, const Dwords& values) {
    char line[32];
    snprintf(line, sizeof line, "%u %u \r\n", bus, devfn);
    std::string text = line;
    for (uint32_t v : values) {
        snprintf(line, sizeof line, "0x%.8X\r\n", v);
        text += line;
    }
    return text;
}

std::string modfile_line(unsigned bus, unsigned dev, unsigned module, unsigned did, unsigned vid, unsigned type,
                         unsigned badr) {
    char line[96];
    // The file order differs from the parameter order: badr is printed before type, and its
    // default comes out as 0x0000F000.
    snprintf(line, sizeof line, "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08X\t%u\r\n", bus, dev, module, did, vid,
             badr, type);
    return line;
}

std::string fields4(const std::vector<int>& values) {
    std::string s;
    char buf[16];
    for (int v : values) {
        snprintf(buf, sizeof buf, "%4d", v);
        s += buf;
    }
    return s;
}

std::string data_file(const std::vector<Record>& records) {
    std::string s;
    for (const Record& r : records) {
        s += fields4({r.bus, r.devfn}) + "\r\n";
        s += fields4(std::vector<int>(r.bytes.begin(), r.bytes.end())) + "\r\n";
    }
    return s;
}

std::vector<Record> parse_data_file(const std::string& text) {
    std::vector<std::string> lines = split_lines(text, "\r\n");
    std::vector<Record> records;
    // A location line with no byte line after it is dropped.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        Record r;
        r.bus = std::atoi(lines[i].substr(0, 4).c_str());
        r.devfn = std::atoi(lines[i].substr(4, 4).c_str());
        for (size_t k = 0; k + 4 <= lines[i + 1].size(); k += 4)
            r.bytes.push_back(static_cast<uint8_t>(std::atoi(lines[i + 1].substr(k, 4).c_str())));
        records.push_back(r);
    }
    return records;
}

void set_dword(Record& r, int reg, uint32_t value) {
    // Low byte first: 0x12345678 at reg 4 stores 0x78 in byte 4 and 0x12 in byte 7. at() throws
    // when the record is too short.
    for (int i = 0; i < 4; i++) r.bytes.at(reg + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_dword(const Record& r, int reg) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(r.bytes.at(reg + i)) << (8 * i);
    return v;
}

}  // namespace vexo_test
