// The program-test harness: the sandbox's directories, the built programs run
// as processes in it with the virtual clock and a trace.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

// Runs a program in a temporary working directory and collects its exit status, output, errors and
// new trace lines. Sandbox::run does this in one go through files, while Sandbox::start hands back
// a Dialog that talks to the live process through pipes until finish is called. Both go through
// spawn, which fixes the clock, station and trace settings, and both end in wait_with_limit and
// new_trace. The trace position is kept in the Sandbox, so successive runs each report their own
// lines, and a Dialog needs its Sandbox alive until it has finished.
extern char** environ;

namespace vexo_test {

namespace fs = std::filesystem;

namespace {

// A program that runs longer than this (wall clock) is killed and the test fails.
constexpr int kRunLimitSeconds = 60;

std::string make_temp_dir(const char* what) {
    std::string templ = (fs::temp_directory_path() / (std::string("vexo-") + what + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so templ holds the real name afterwards.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + templ + ": " + strerror(errno));
    return templ;
}

// The environment of a program run: ours without the simulator's settings
// and the shim's, then the run's own.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& set) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        // Settings left in the tester's own shell would otherwise change the result of a run; the
        // ones a run needs are put back from set below.
        if (name.rfind("VEXO_", 0) == 0) continue;
        env[name] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : set) env[name] = value;
    // Runs end by design with records still held: no leak report.
    std::string& asan = env["ASAN_OPTIONS"];
    // Appended, so that options already present stay in force: "a=1" becomes "a=1:detect_leaks=0".
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";

    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

int open_or_die(const std::string& path, int flags) {
    // Close-on-exec keeps this descriptor out of the program; the copies that spawn makes with
    // dup2 do not inherit the flag and stay open.
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    return fd;
}

// Waits for the child, killing it after the time limit. Returns the wait
// status, and sets timed_out when it had to be killed.
int wait_with_limit(pid_t pid, bool& timed_out) {
    timed_out = false;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct timespec pause = {0, 1000000};  // 1 ms between looks
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // After the kill the loop goes on, since the child still has to be reaped by waitpid;
        // timed_out keeps the signal from being sent again.
        if (now.tv_sec - start.tv_sec >= kRunLimitSeconds && !timed_out) {
            kill(pid, SIGKILL);
            timed_out = true;
        }
        nanosleep(&pause, nullptr);
        // The pause doubles from 1 ms through 2, 4, 8 and 16 to 32 ms and stays there, so short
        // programs are noticed quickly and long ones cost little polling.
        if (pause.tv_nsec < 20000000) pause.tv_nsec *= 2;
    }
}

}  // namespace

Sandbox::Sandbox() {
    dir_ = make_temp_dir("run");
    // The destructor does not run for an object whose constructor throws, so the first directory
    // has to be removed here.
    try {
        station_dir_ = make_temp_dir("station");
    } catch (...) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
    station_ = station_dir_ + "/station.json";
    trace_ = station_dir_ + "/trace.txt";
}

Sandbox::~Sandbox() {
    // The error_code overloads report a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all(station_dir_, ec);
}

void Sandbox::station(const std::string& json_text) { write_file(station_, json_text); }

json Sandbox::station_json() const {
    std::optional<std::string> text = read_file(station_);
    if (!text) throw std::runtime_error("no station file " + station_);
    return json::parse(*text);
}

int Sandbox::spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, int in_fd, int out_fd, int err_fd) {
    // A name containing a slash is taken as a path as it stands, which run_unprivileged relies on
    // to start setpriv.
    std::string path = program.find('/') != std::string::npos ? program : std::string(VEXO_BIN_DIR) + "/" + program;

    std::map<std::string, std::string> settings = env;
    // Set after env is copied, so these three win over whatever the caller passed.
    settings["VEXO_CLOCK"] = "virtual";
    settings["VEXO_STATION"] = station_;
    settings["VEXO_TRACE"] = trace_;
    std::vector<std::string> env_strings = child_environment(settings);

    std::vector<std::string> argv_strings;
    argv_strings.push_back(path);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());

    // These arrays point into argv_strings and env_strings, which must not change before execve.
    // All of it is built before the fork because the child may not allocate memory.
    std::vector<char*> argv_ptrs, env_ptrs;
    for (std::string& a : argv_strings) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (std::string& e : env_strings) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here on. A dialog's case ignores
        // SIGPIPE; the program gets the default.
        signal(SIGPIPE, SIG_DFL);
        if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
        if (chdir(dir_.c_str()) != 0) _exit(126);
        // execve returns only on failure. Status 127 then means the program could not be executed,
        // and 126 that its descriptors or directory could not be set up.
        execve(path.c_str(), argv_ptrs.data(), env_ptrs.data());
        static const char msg[] = "harness: cannot execute the program\n";
        ssize_t ignored = ::write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    return pid;
}

std::vector<std::string> Sandbox::new_trace() {
    std::string trace = read_file(trace_).value_or("");
    // A missing file reads as empty and also resets the position. Otherwise, with 100 bytes seen
    // and 140 in the file, the last 40 are split into lines.
    if (trace.size() < trace_seen_) trace_seen_ = 0;  // the trace file was replaced
    std::vector<std::string> lines = split_lines(trace.substr(trace_seen_));
    trace_seen_ = trace.size();
    return lines;
}

RunResult Sandbox::run(const std::string& program, const std::vector<std::string>& args, const std::string& stdin_text,
                       const std::map<std::string, std::string>& env) {
    // Standard input, output and error go through files outside dir(), so
    // that nothing can block and nothing is lost.
    const std::string in_path = station_dir_ + "/stdin.txt";
    const std::string out_path = station_dir_ + "/stdout.txt";
    const std::string err_path = station_dir_ + "/stderr.txt";
    write_file(in_path, stdin_text);
    int in_fd = open_or_die(in_path, O_RDONLY);
    int out_fd = open_or_die(out_path, O_WRONLY | O_CREAT | O_TRUNC);
    int err_fd = open_or_die(err_path, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = -1;
    try {
        pid = spawn(program, args, env, in_fd, out_fd, err_fd);
    } catch (...) {
        close(in_fd);
        close(out_fd);
        close(err_fd);
        throw;
    }
    // The child has its own copies by now, so the parent's can go before the wait.
    close(in_fd);
    close(out_fd);
    close(err_fd);

    bool timed_out = false;
    int wstatus = wait_with_limit(pid, timed_out);

    RunResult result;
    // A program ended by a signal, the time limit's kill included, has no exit code and is
    // reported as -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_file(out_path).value_or("");
    result.err = read_file(err_path).value_or("");
    if (timed_out) ADD_FAILURE() << program << " did not end within " << kRunLimitSeconds << " s and was killed";
    result.trace = new_trace();
    return result;
}

Dialog Sandbox::start(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
    // An answer written after the program has ended must fail the case, not
    // end the test process.
    signal(SIGPIPE, SIG_IGN);
    const std::string err_path = station_dir_ + "/stderr.txt";
    int in_pipe[2], out_pipe[2];
    // Without close-on-exec the program would inherit the write end of its own input pipe and
    // would not see end of file when the Dialog closes its side.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        // The close calls may change errno, so it is saved for the message.
        int e = errno;
        close(in_pipe[0]);
        close(in_pipe[1]);
        throw std::runtime_error(std::string("pipe: ") + strerror(e));
    }
    int err_fd = -1;
    pid_t pid = -1;
    try {
        err_fd = open_or_die(err_path, O_WRONLY | O_CREAT | O_TRUNC);
        pid = spawn(program, args, env, in_pipe[0], out_pipe[1], err_fd);
    } catch (...) {
        // err_fd is still -1 when opening the error file was what failed.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_fd})
            if (fd >= 0) close(fd);
        throw;
    }
    // The parent has to drop the program's ends: while it held the write end of out_pipe, reading
    // the output would not reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_fd);
    // From here the Dialog owns the process and both remaining pipe ends, and its destructor
    // releases them.
    return Dialog(*this, program, pid, in_pipe[1], out_pipe[0], err_path);
}

Dialog::Dialog(Sandbox& sandbox, std::string program, int pid, int in_fd, int out_fd, std::string err_path)
    : sandbox_(&sandbox),
      program_(std::move(program)),
      err_path_(std::move(err_path)),
      pid_(pid),
      in_fd_(in_fd),
      out_fd_(out_fd) {}

Dialog::Dialog(Dialog&& other) noexcept
    : sandbox_(other.sandbox_),
      program_(std::move(other.program_)),
      err_path_(std::move(other.err_path_)),
      out_(std::move(other.out_)),
      pid_(other.pid_),
      in_fd_(other.in_fd_),
      out_fd_(other.out_fd_) {
    // Leaves the source with nothing to release; otherwise its destructor would close the
    // descriptors and kill the process now held by the new object.
    other.pid_ = other.in_fd_ = other.out_fd_ = -1;
}

Dialog::~Dialog() {
    close_input();
    if (out_fd_ >= 0) close(out_fd_);
    // The test matters beyond skipping a finished program: kill with a pid of -1 would signal
    // every process it is permitted to.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

void Dialog::close_input() {
    if (in_fd_ >= 0) close(in_fd_);
    // Makes a second call harmless, as when the destructor runs after finish.
    in_fd_ = -1;
}

bool Dialog::read_until(const std::string& text, int limit_seconds) { return read_output(&text, limit_seconds); }

bool Dialog::read_output(const std::string* text, int limit_seconds) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The search covers everything collected since the start, so text that appeared before an
    // earlier call is found at once. A null text means reading to the end of the output.
    while (text == nullptr || out_.find(*text) == std::string::npos) {
        if (out_fd_ < 0) return text == nullptr;  // the output has ended
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still works out: from 10.9 s to 12.1 s is 2000 -
        // 800 = 1200 ms, which leaves 3800 of a 5 s limit.
        long long left_ms =
            limit_seconds * 1000LL - ((now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left_ms <= 0) return false;
        struct pollfd p = {out_fd_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left_ms));
        if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + strerror(errno));
        // A timeout or an interrupted poll goes back to the top, where the remaining time is
        // worked out afresh.
        if (ready <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error are both treated as the end of the output; the next pass
        // returns on the closed descriptor.
        if (n <= 0) {
            close(out_fd_);
            out_fd_ = -1;
            continue;
        }
        out_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void Dialog::write(const std::string& text) {
    size_t done = 0;
    // A pipe may take part of the text, so the rest is sent in further rounds. Once the input is
    // closed, the text is dropped silently.
    while (in_fd_ >= 0 && done < text.size()) {
        ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ADD_FAILURE() << program_ << " no longer reads its standard input: " << strerror(errno);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

RunResult Dialog::finish() {
    // Closing comes first because a program that reads to the end of its input would not end
    // otherwise. The output is drained before the wait, since a program blocked on a full pipe
    // cannot exit.
    close_input();
    if (!read_output(nullptr, kRunLimitSeconds)) {
        ADD_FAILURE() << program_ << ": the output did not end within " << kRunLimitSeconds
                      << " s; the program was killed";
        // pid_ is kept, so that the block below still reaps the killed process.
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    RunResult result;
    if (pid_ > 0) {
        bool timed_out = false;
        int wstatus = wait_with_limit(pid_, timed_out);
        // A reaped pid can be given to another process, so the destructor must not signal it.
        pid_ = -1;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        if (timed_out) ADD_FAILURE() << program_ << " did not end within " << kRunLimitSeconds << " s and was killed";
    }
    result.out = out_;
    result.err = read_file(err_path_).value_or("");
    result.trace = sandbox_->new_trace();
    return result;
}

std::optional<std::string> Sandbox::file(const std::string& name) const { return read_file(dir_ + "/" + name); }

void Sandbox::put(const std::string& name, const std::string& bytes) const { write_file(dir_ + "/" + name, bytes); }

std::vector<std::string> Sandbox::files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting lets a case compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult Sandbox::run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& stdin_text) {
    // mkdtemp creates directories for their owner alone, so the other user needs access to the
    // station directory opened up. dir_ keeps its mode, and spawn enters it before setpriv changes
    // the user. The results are ignored, as the trace file may not exist yet.
    chmod(station_dir_.c_str(), 0777);
    chmod(station_.c_str(), 0666);
    chmod(trace_.c_str(), 0666);
    std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                     std::string(VEXO_BIN_DIR) + "/" + program};
    full.insert(full.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", full, stdin_text);
}

void Sandbox::block(const std::vector<std::string>& names) const {
    // A directory under that name makes a program's attempt to open it as a file for writing fail.
    // The assertion also fails if the name already exists, and it leaves this function only, not
    // the calling case.
    for (const std::string& n : names) ASSERT_TRUE(fs::create_directory(dir_ + "/" + n)) << n;
}

}  // namespace vexo_test
