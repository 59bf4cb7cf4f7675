// vexbp: one beeper command. The second argument ([Freq]) goes to Beeper's
// time (bits 3..2 of the beeper byte), the third ([Time]) to its freq
// (bits 1..0), each masked to two bits by Beeper.
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify [Module Address] [Freq] [Time]!\n",
    .example = "Example : vexbp 0 2 2\n",
    .min_args = 3,
    .args_first = 0,
    .with_cfgfile = 0,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status = 0;
    if (!program_switch_begin(argc, argv, &start, val, &status)) return status;
    uint32_t freq = (uint32_t)atoi(argv[2]);
    uint32_t time = (uint32_t)atoi(argv[3]);
    Beeper(val[MODFILE_COL_MODADDR], freq, time);
    return 0;
}
