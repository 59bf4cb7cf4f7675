// vexsim: the simulated station's own tool. "vexsim status [FILE]" prints a
// station's state for a person; it never changes the file.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/process.h"
#include "core/station.h"

namespace {

int usage() {
    fprintf(stderr, "usage: vexsim status [FILE]\n");
    return 2;
}

int status(const std::string& path) {
    // A bad file ends here with its one-line message and status 125.
    vexsim::Station& st = vexsim::load_station(path, true, false, false);
    std::cout << "Station " << path << ", clock " << st.clock.now() << " us" << (st.fresh ? ", fresh" : "") << "\n\n";
    st.smbus.describe(std::cout);
    std::cout << "\n";
    st.pci.describe(std::cout);
    std::cout.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "status") != 0 || argc > 3) return usage();
    return status(argc == 3 ? argv[2] : vexsim::station_file_path());
}
