// vexlgo: GO lamp on (state non-zero) or off (state 0). It tests its
// arguments before it allocates the name buffer.
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify [Module Address] [State] !\n",
    .example = "Example : vexlgo 0 1\n",
    .min_args = 2,
    .args_first = 1,
    .with_cfgfile = 0,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!program_switch_begin(argc, argv, &start, val, &status)) return status;
    uint32_t state = (uint32_t)atoi(argv[2]);
    LedGo(val[MODFILE_COL_MODADDR], state);
    return 0;
}
