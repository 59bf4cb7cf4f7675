// The program-test harness: a sandbox of a fresh working directory and a
// station file outside it, the built programs run in it as processes with
// the virtual clock and a trace. It brings the readers of what a run leaves
// (files, stations, trace) and the shims along.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "shims.h"
#include "stations.h"
#include "trace.h"

namespace vexo_test {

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
    ~Dialog();  // a program still running is killed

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
                  const std::string& stdin_text = "", const std::map<std::string, std::string>& env = {});

    // Starts a built program as run() does, but with standard input and
    // output on pipes that the case drives through the Dialog.
    Dialog start(const std::string& program, const std::vector<std::string>& args = {},
                 const std::map<std::string, std::string>& env = {});

    // Runs a built program as run() does, as the unprivileged user 65534
    // (the tests run as root, for whom permissions stop nothing). The
    // station's directory and files are opened to that user; the working
    // directory keeps the mode the case gave it.
    RunResult run_unprivileged(const std::string& program, const std::vector<std::string>& args = {},
                               const std::string& stdin_text = "");

    // Takes these names in dir() with directories, so that a program cannot
    // create files of those names.
    void block(const std::vector<std::string>& names) const;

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

}  // namespace vexo_test
