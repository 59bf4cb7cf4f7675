// vexexit: release a module in the control library; nothing is sent to it.
#include <stdio.h>

#include "modfile.h"
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify [Module Address]!\n",
    .example = "Example : vexexit 0\n",
    .min_args = 1,
    .args_first = 0,
    .with_cfgfile = 0,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status = 0;
    // A zero return ends the program before any release, with status as its exit status.
    if (!program_switch_begin(argc, argv, &start, val, &status)) return status;
    // Success and failure differ only in the printed line; the exit status is 0 either way.
    if (MoxCtrl_Exit(val[MODFILE_COL_MODADDR]) == MOKCTRL_SUCCESS)
        printf("MoxCtrl_Exit \n");
    else
        printf("MoxCtrl_Exit fail \n");
    return 0;
}
