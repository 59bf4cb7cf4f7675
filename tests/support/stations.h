// The stations of the tests: the fixtures of tests/fixtures/stations, the
// built-in demo station, and what the demo station's cards hold.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "dos_files.h"

namespace vexo_test {

using json = nlohmann::json;

// A station fixture of tests/fixtures/stations/NAME.json, as text and parsed;
// a case adds its knobs to the parsed object.
std::string fixture_station(const std::string& name);
json fixture(const std::string& name);
// The built-in demo station (stations/demo.json), as text.
std::string demo_station();

// The SMBus controller at I/O 0xF000 and module 0 (type 0) with a card in
// its slot (mox_station.json).
json mox_station();
// Four modules and the cards of their slots on bus 0 (bind_four_slots.json).
json four_slots();

// The demo station with a key script, and one key of such a script.
json key(const char* ch);
json demo(const json& keys = json::array());

// The firmware configuration of the demo station's cards: module 0's two
// functions at bus 3, device 0 (memory and I/O BARs enabled), and module 1's
// single function at bus 4, device 0.
Dwords demo_card0(int fn);
Dwords demo_card1();

// The configuration space of a function in the station file's state, by its
// path in the tree ("1c.1/00.0"), and its 64-byte header.
Dwords state_dwords(const json& station, const std::string& path);
Dwords header(const Dwords& v);

}  // namespace vexo_test
