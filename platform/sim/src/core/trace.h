// The trace: one line per event, prefixed with the station time; appended to
// the VEXO_TRACE file and, in tests, kept in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vexsim {

class Clock;

class Trace {
public:
    void attach(const Clock* clock) { clock_ = clock; }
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
    const Clock* clock_ = nullptr;
    FILE* file_ = nullptr;
    bool memory_ = false;
    std::vector<std::string> lines_;
    uint64_t pit_count_ = 0, pit_first_ = 0, pit_last_ = 0;
};

}  // namespace vexsim
