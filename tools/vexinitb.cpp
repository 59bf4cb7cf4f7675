// vexinitb: set-up of one module from the command line (module address, bus
// number, device number); asks nothing.
#include <stdlib.h>

#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify [Module Address][Bus No][Device No]!\n",
    .example = "Example : vexinitb 0 3 0\n",
    .min_args = 3,
    .args_first = 0,
    .with_cfgfile = 1,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    struct program_names names;
    int status = 0;
    if (!program_begin(argc, &start, &names, &status)) return status;
    uint32_t modaddr = (uint32_t)atoi(argv[1]);
    uint32_t bus = (uint32_t)atoi(argv[2]);
    uint32_t dev = (uint32_t)atoi(argv[3]);
    if (program_setup(modaddr, bus, dev, &names, NULL, NULL) != 0) return -1;
    program_free_names(&names);
    MoxCtrl_Exit(modaddr);
    return 0;
}
