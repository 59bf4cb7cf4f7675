// Helpers of the unit tests, which run the system's code in this process
// against a station the case makes active: the station, standard output
// around a call, the trace of this process, and the working directory of
// code that opens files by name.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "stations.h"
#include "trace.h"
#include "vexsim/sim.h"

namespace vexo_test {

// Makes the station active; its trace starts empty.
inline void use_station(const json& station) { vexsim::use_station_json(station.dump()); }

// What fn printed on standard output.
inline std::string stdout_of(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The PCI BIOS calls of this process's trace, parsed, and as text.
inline std::vector<TraceEvent> pci_calls() { return pci_calls(vexsim::trace_lines()); }
inline Lines pci_lines() { return trace_kind(vexsim::trace_lines(), "pci"); }

// The process works in dir for the object's life, then where it was.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(dir.c_str()) != 0)
            ADD_FAILURE() << "cannot work in " << dir;
        else
            home_ = cwd;
    }
    ~WorkingDirectory() {
        if (!home_.empty() && chdir(home_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << home_;
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string home_;
};

}  // namespace vexo_test
