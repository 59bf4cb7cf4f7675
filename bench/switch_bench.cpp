// Wall time of the switch and measuring programs in real-clock mode, against
// the waits they are fixed to make: the "ratio" counter is wall time divided
// by those waits (target: at most 1.02). Each run is a process of its own on
// a station file in a temporary directory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace {

using vexo_test::json;

json station(bool module_answers) {
    json st = json::parse(vexo_test::fixture_station("mox_station"));
    st["modules"][0]["present"] = module_answers;
    return st;
}

// Runs bin/program in dir with the real clock (VEXO_CLOCK unset), standard
// output discarded; returns the exit status.
int run_real_clock(const std::string& dir, const std::string& station_path, const std::string& program,
                   const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::string(*e).rfind("VEXO_", 0) != 0) env.push_back(*e);
    env.push_back("VEXO_STATION=" + station_path);
    std::string path = std::string(VEXO_BIN_DIR) + "/" + program;
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void program_against_waits(benchmark::State& state, const char* program, bool module_answers, double waits_ms) {
    vexo_test::Sandbox bench;
    bench.station(station(module_answers).dump());
    bench.put("VEXO0.txt", "0x03\t0x00\t0x00\t0x9054\t0x10B5\t0x0000F000\t0\r\n");
    double total_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = run_real_clock(bench.dir(), bench.station_path(), program, {"0"});
        auto end = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(end - start).count();
        state.SetIterationTime(ms / 1000.0);
        total_ms += ms;
        if (status < 0 || status > 4) state.SkipWithError("the program did not end normally");
    }
    state.counters["waits_ms"] = waits_ms;
    state.counters["ratio"] = total_ms / (double)state.iterations() / waits_ms;
}

}  // namespace

BENCHMARK_CAPTURE(program_against_waits, vexpon_answering, "vexpon", true, 140.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(program_against_waits, vexpon_never_answering, "vexpon", false, 525.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(program_against_waits, rail33v_answering, "rail33v", true, 135.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
