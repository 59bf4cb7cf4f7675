// The station of this process: found and loaded at the first primitive call,
// written back when the program ends, and the platform failures that end a
// program instead.
#pragma once

#include <memory>
#include <string>

#include "config/station_file.h"

namespace vexsim {

class Station;

// The active station of the process, loaded from the station file at the
// first call (a platform failure ends the program with status 125).
Station& active();

// A platform failure: one line on standard error, exit status 125, the
// station file left as it was.
[[noreturn]] void platform_failure(const std::string& message);

// The station file of this process: $VEXO_STATION, else station.json.
std::string station_file_path();

// The active station's name for a message: its file, or "station" for one
// built in-process.
std::string station_name();

// Loads the station file at path (the built-in demo when there is no such
// file) and makes it the active station; a fault is a platform failure.
// save_at_end: the state is written back when the process ends (made from
// the demo, the file then appears). trace: $VEXO_TRACE is opened.
Station& load_station(const std::string& path, bool virtual_clock, bool save_at_end, bool trace);

// Writes the active station's state back into its file now, as the end of a
// program does: a transaction still running is completed first, then only
// the file's "state" is replaced (under the lock). A fault is a platform
// failure.
void write_back();

// Builds st from a station text: false with fault set to "line N: ..." (a
// JSON syntax error) or "path: fault" (a rule broken).
// layout, when given, gets where the text's parts lie.
bool build_station(Station& st, const std::string& text, std::string& fault, TextLayout* layout = nullptr);

// Makes st the active station of the process (in-process tests): no file,
// nothing saved.
void use_station(std::unique_ptr<Station> st);

}  // namespace vexsim
