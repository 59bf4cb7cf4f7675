// The stations of the tests.
#include "stations.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "files.h"

namespace vexo_test {

// A missing fixture throws, so a case stops with the path in the message instead of going on with
// an empty station.
std::string fixture_station(const std::string& name) {
    std::string path = std::string(VEXO_FIXTURE_DIR) + "/stations/" + name + ".json";
    std::optional<std::string> text = read_file(path);
    if (!text) throw std::runtime_error("no station fixture " + path);
    return *text;
}

json fixture(const std::string& name) { return json::parse(fixture_station(name)); }

std::string demo_station() {
    std::string path = std::string(VEXO_SOURCE_DIR) + "/stations/demo.json";
    std::optional<std::string> text = read_file(path);
    if (!text) throw std::runtime_error("no demo station " + path);
    return *text;
}

json mox_station() { return fixture("mox_station"); }

json four_slots() { return fixture("bind_four_slots"); }

// The double braces make an object with the one member "char"; a single pair would make an array
// of two strings.
json key(const char* ch) { return {{"char", ch}}; }

// Each call parses the text anew, so a case may change its station without touching another's. Any
// keys in the file are replaced, by default with an empty script.
json demo(const json& keys) {
    json st = json::parse(demo_station());
    st["keys"] = keys;
    return st;
}

// The first number of a pair is a doubleword index, so 11 is register 0x2C and 15 is 0x3C. Any fn
// but 0 selects the second function's BARs and interrupt.
Dwords demo_card0(int fn) {
    return dwords({{0, 0x105E8086},
                   {1, 0x00000003},
                   {2, 0x02000006},
                   {3, 0x00800000},
                   {4, fn ? 0xFE820000u : 0xFE800000u},
                   {6, fn ? 0x0000D021u : 0x0000D001u},
                   {11, 0x125E8086},
                   {15, fn ? 0x0000020Au : 0x0000010Bu}});
}

// Card 0 lists doubleword 3 for the multi-function bit of its header type (0x80); this
// single-function card does not list it.
Dwords demo_card1() {
    return dwords({{0, 0x10D38086},
                   {1, 0x00000003},
                   {2, 0x02000000},
                   {4, 0xFE700000},
                   {6, 0x0000C001},
                   {7, 0xFE720000},
                   {11, 0xA01F8086},
                   {15, 0x0000010B}});
}

Dwords state_dwords(const json& station, const std::string& path) {
    Dwords v;
    // Base 0 lets strtoul take the "0x" prefix. A path that the state does not hold makes at()
    // throw rather than give an empty space.
    for (const json& d : station.at("state").at("functions").at(path))
        v.push_back(static_cast<uint32_t>(std::strtoul(d.get<std::string>().c_str(), nullptr, 0)));
    return v;
}

// v must hold at least 16 doublewords (64 bytes), as the range is copied without a check.
Dwords header(const Dwords& v) { return Dwords(v.begin(), v.begin() + 16); }

}  // namespace vexo_test
