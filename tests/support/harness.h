// Test helpers: a fresh temporary directory, a station file outside it, the
// built programs run as processes with the virtual clock and a trace, and a
// few readers for what they leave behind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexo_test {

using json = nlohmann::json;

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The lines of a text, without their line ends (sep: "\n", or "\r\n" for a
// DOS text file); a last line without its end counts.
std::vector<std::string> split_lines(const std::string& text, const std::string& sep = "\n");

// A station fixture of tests/fixtures/stations/NAME.json, as text.
std::string fixture_station(const std::string& name);
// The built-in demo station (stations/demo.json), as text.
std::string demo_station();

struct RunResult {
    int status = -1;                 // the exit status (0..255), or -1 when killed by a signal
    std::string out;                 // standard output, byte for byte
    std::string err;                 // standard error
    std::vector<std::string> trace;  // the trace lines this run appended
};

class Sandbox;

// A program running with its standard input and output on pipes, as under a
// script that answers its prompts or behind "| tee": the case reads what the
// program has shown so far and writes an answer only when it chooses.
class Dialog {
public:
    Dialog(Dialog&& other) noexcept;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    Dialog& operator=(Dialog&&) = delete;
    ~Dialog();   // a program still running is killed

    // Reads standard output until what has come contains text. False when
    // the program ends first, or when limit_seconds (wall clock) pass: a
    // guard, so that a program that waits without showing its prompt fails
    // the case instead of hanging it.
    bool read_until(const std::string& text, int limit_seconds = 20);
    // Writes text to the program's standard input.
    void write(const std::string& text);
    // Standard output as read so far.
    const std::string& out() const { return out_; }
    // Closes standard input, reads the rest of the output and waits for the
    // end (killed after the run limit, which fails the case).
    RunResult finish();

private:
    friend class Sandbox;
    Dialog(Sandbox& sandbox, std::string program, int pid, int in_fd, int out_fd, std::string err_path);
    void close_input();
    // Reads until the output contains *text (text null: until it ends).
    bool read_output(const std::string* text, int limit_seconds);

    Sandbox* sandbox_;
    std::string program_, err_path_, out_;
    int pid_, in_fd_, out_fd_;
};

// One case's world: a temporary working directory (removed at the end), and a
// station file in a separate temporary directory.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }               // the programs' working directory
    const std::string& station_path() const { return station_; }  // VEXO_STATION

    // Writes the station file.
    void station(const std::string& json_text);
    // The station file as it is now, parsed.
    json station_json() const;

    // Runs a built program (bin/NAME) in dir() with VEXO_CLOCK=virtual,
    // VEXO_STATION and VEXO_TRACE set, stdin_text on standard input; extra
    // environment variables may be added. Leak detection of a sanitizer
    // build is off in the child (its runs end by design with records held).
    RunResult run(const std::string& program, const std::vector<std::string>& args = {},
                  const std::string& stdin_text = "",
                  const std::map<std::string, std::string>& env = {});

    // Starts a built program as run() does, but with standard input and
    // output on pipes that the case drives through the Dialog.
    Dialog start(const std::string& program, const std::vector<std::string>& args = {},
                 const std::map<std::string, std::string>& env = {});

    // Files in dir(): a name's bytes, and the sorted list of names.
    std::optional<std::string> file(const std::string& name) const;
    void put(const std::string& name, const std::string& bytes) const;
    std::vector<std::string> files() const;

private:
    friend class Dialog;
    // Forks and executes the program in dir() with these three descriptors
    // as its standard input, output and error; returns its process id.
    int spawn(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, int in_fd, int out_fd, int err_fd);
    // The trace lines appended since the last run.
    std::vector<std::string> new_trace();

    std::string dir_, station_dir_, station_, trace_;
    size_t trace_seen_ = 0;
};

// Trace helpers. The lines of one kind ("smb", "pci", "wait", "key", ...),
// with their time prefix removed when strip_time is set.
std::vector<std::string> trace_kind(const std::vector<std::string>& trace, const std::string& kind,
                                    bool strip_time = true);
// The time of a trace line, in microseconds.
uint64_t trace_time(const std::string& line);
// The total of all "wait us=N" lines, in microseconds.
uint64_t total_wait_us(const std::vector<std::string>& trace);

// True when built with AddressSanitizer (the allocation shim cannot be used).
bool sanitized_build();
// The allocation shim (tests/shim/failalloc.c): LD_PRELOAD value and the
// setting that makes the n-th allocation of exactly size bytes fail.
std::map<std::string, std::string> failing_allocation(size_t size, int nth = 1);
// The same for the n-th calloc of size bytes in all (a zero-filled record).
std::map<std::string, std::string> failing_calloc(size_t size, int nth = 1);

// The write shim (tests/shim/failwrite.c), usable in both builds: the
// settings that let bytes bytes go to the file name of the working directory
// and fail every write after them (ENOSPC, a full disk), or that let every
// write through and fail the file's close (EIO).
std::map<std::string, std::string> failing_writes(const std::string& name, size_t bytes = 0);
std::map<std::string, std::string> failing_close(const std::string& name);

}  // namespace vexo_test
