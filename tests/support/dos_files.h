// The files the station programs write and read, as they are on disk (text
// lines ending in CR LF): a case builds the bytes a program must write, or a
// file for it to read, and reads a written file back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexo_test {

using Dwords = std::vector<uint32_t>;

// 64 doublewords, zero but for the given ones.
Dwords dwords(const std::map<int, uint32_t>& set);

// A PCI configuration file as the set-up programs and StorePCICFGtoFile
// write it: the location, then one doubleword a line.
std::string pcg_text(unsigned bus, unsigned devfn, const Dwords& values);

// A per-module file line as the set-up programs write it.
std::string modfile_line(unsigned bus, unsigned dev, unsigned module, unsigned did, unsigned vid, unsigned type,
                         unsigned badr = 0xF000);

// A record of the configuration data file of cfgsave and cfgload: a line
// with its location, a line with its bytes, every field four characters.
struct Record {
    int bus = 0;
    int devfn = 0;
    std::vector<uint8_t> bytes;
};

// The values as fields of four characters.
std::string fields4(const std::vector<int>& values);
// The records as they are on disk.
std::string data_file(const std::vector<Record>& records);
// A data file in that layout read back into records.
std::vector<Record> parse_data_file(const std::string& text);
// A doubleword of a record's bytes, lowest register first.
void set_dword(Record& r, int reg, uint32_t value);
uint32_t get_dword(const Record& r, int reg);

}  // namespace vexo_test
