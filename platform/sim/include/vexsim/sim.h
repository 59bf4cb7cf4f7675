// The simulated station's C++ interface for tests: build exactly the station a
// case needs, run the system's code in-process against it, read back the
// state and the trace. Programs never include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexsim {

// Make the station described by this JSON text (the station file's format,
// docs/station.md) the active station of this process. Nothing is loaded from
// or saved to a file; the trace is recorded in memory. The clock is virtual.
// Throws std::runtime_error with the simulator's message when the text is
// malformed.
void use_station_json(const std::string& json_text);

// The trace lines recorded since use_station_json (or clear_trace), without
// their line ends, in the format of docs/station.md.
std::vector<std::string> trace_lines();
void clear_trace();

// The virtual clock, in microseconds.
uint64_t now_us();

// The state object as it would be written to the station file.
std::string state_json();

// What a module shows, read from the model (no SMBus traffic).
struct ModuleView {
    bool present = false;
    bool pcam = false;
    bool power = false;
    bool go = false;
    bool ng = false;
    bool card = false;
    int last_beep = -1;  // the last beeper byte, -1 when none
};
ModuleView module_view(int address);

// The current configuration doubleword of the function at this place in the
// tree, read from the model (no BIOS call, no fault knobs): the path is the
// (dev.fn) steps from the host bus, as "1c.0/00.1" (hexadecimal). Returns
// nullopt when the path names no function; 0xFFFFFFFF when the function is
// there but does not answer (slot power off, secondary bus reset, settling).
std::optional<uint32_t> config_dword(const std::string& path, unsigned reg);

// Keys to come (virtual clock), appended to the key script.
void press_key(uint64_t at_us, uint8_t ch, uint8_t scan = 0);

// The interrupt flag as the model holds it.
bool interrupts_enabled();

}  // namespace vexsim
