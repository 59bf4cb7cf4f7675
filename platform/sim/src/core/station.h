// The simulated station as one object: clock, trace, the PCI side, the SMBus
// side with its modules, the 8254, the keyboard and the interrupt flag.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/node.h"
#include "pci/model.h"
#include "smbus/model.h"
#include "config/station_file.h"
#include "vexo_hw.h"

namespace vexsim {

// The station clock in microseconds. Virtual: waits advance it at once.
// Real: it follows the monotonic clock from the value the station file held.
class Clock {
public:
    void start(bool virtual_mode, uint64_t from_us);
    bool is_virtual() const { return virtual_; }
    uint64_t now() const;
    // Let us microseconds pass (a wait): virtual adds, real sleeps.
    void advance(uint64_t us);
    // One ISA bus cycle: every port access costs a microsecond of virtual time.
    void port_cycle();

private:
    static constexpr uint64_t kWaitSlackUs = 2000;
    bool virtual_ = true;
    uint64_t base_us_ = 0;      // virtual time, or the station time at start
    uint64_t real_start_ns_ = 0;
    uint64_t deadline_us_ = 0;  // where the last real-clock wait ended
};

// One line per event, prefixed with the virtual time: appended to the
// VEXO_TRACE file and, in tests, kept in memory.
class Trace {
public:
    void attach(Station* st) { st_ = st; }
    void open_file(const std::string& path);
    void keep_in_memory(bool on) { memory_ = on; }
    // Whether lines are recorded at all: callers put a line together only then.
    bool active() const { return file_ != nullptr || memory_; }
    // Records "<now> <text>". Closes a pending run of 8254 accesses first.
    void line(std::string_view text);
    // The same with a given time (an event that happened between two accesses,
    // such as the end of an SMBus transaction).
    void line_at(uint64_t t, std::string_view text);
    // A port access of the 8254: consecutive ones collapse into one line.
    void pit_access();
    // Writes out what is pending (a run of 8254 accesses).
    void flush();
    std::vector<std::string>& lines() { return lines_; }
    ~Trace();

private:
    void emit(uint64_t t, std::string_view text);
    void close_pit_run();
    Station* st_ = nullptr;
    FILE* file_ = nullptr;
    bool memory_ = false;
    std::vector<std::string> lines_;
    uint64_t pit_count_ = 0, pit_first_ = 0, pit_last_ = 0;
};

// Channel 0 of the 8254 counting at 1.193182 MHz from the clock: mode 2 counts
// by one, mode 3 by two. Latch command 0x00 and read-back on port 0x43, the
// count (low byte, then high byte) on port 0x40.
class PitModel {
public:
    void configure(Station& st, const json& doc);
    bool owns(uint16_t port) const { return port >= 0x40 && port <= 0x43; }
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

private:
    Station* st_ = nullptr;
    int mode_ = 3;
    uint16_t latched_ = 0;
    bool latch_valid_ = false;
    bool read_high_next_ = false;
    uint8_t status_ = 0;
    bool status_latched_ = false;
    uint16_t current_count() const;
    void latch_count();
};

// The key script of the virtual clock, or the terminal with the real clock.
class Keyboard {
public:
    struct Key {
        uint64_t at_us;
        uint8_t ch;
        uint8_t scan;
    };
    void configure(Station& st, const json& doc);
    void restore_state(const json& state);
    void save_state(json& state) const;
    void append(Key k) { script_.push_back(k); }
    // Interrupt 0x16 AH=0x01 and AH=0x00.
    void service(__dpmi_regs& r);

private:
    Station* st_ = nullptr;
    std::vector<Key> script_;
    size_t used_ = 0;
    int pending_ = -1;   // a key read from the terminal, not yet consumed
};

class Station {
public:
    Station();
    // Build the station from a parsed station file; throws ConfigError.
    void configure(const json& doc);
    json save_state() const;
    // The state object as the station file's "state" member holds it: as the
    // library writes it with an indent of 2, nested one level.
    std::string state_text() const;

    Clock clock;
    Trace trace;
    PciModel pci;
    SmbusModel smbus;
    PitModel pit;
    Keyboard keys;
    bool iflag = true;       // the processor's interrupt flag
    bool fresh = true;       // no state object yet: the station starts afresh

    // Something that would hang real hardware: standard error and the trace.
    void hazard(const std::string& what);
};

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
