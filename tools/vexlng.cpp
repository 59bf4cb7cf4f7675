// vexlng: NG lamp on (state non-zero) or off (state 0).
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify Module Address!\n",
    .example = "Example : vexlng 0 1\n",
    .min_args = 2,
    .args_first = 0,
    .with_cfgfile = 0,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!program_switch_begin(argc, argv, &start, val, &status)) return status;
    uint32_t state = (uint32_t)atoi(argv[2]);
    LedNg(val[MODFILE_COL_MODADDR], state);
    return 0;
}
