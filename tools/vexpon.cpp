// vexpon: slot power on, between entering and leaving pcam mode.
#include "modfile.h"
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify [Module Address]!\n",
    .example = "Example : vexpon 0\n",
    .min_args = 1,
    .args_first = 0,
    .with_cfgfile = 0,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!program_switch_begin(argc, argv, &start, val, &status)) return status;
    uint32_t m = val[MODFILE_COL_MODADDR];
    PcamInit(m);
    Pon(m);
    // Runs whatever Pon did, as no result is checked, so pcam mode is not left open by a failed
    // power-on; the exit status is 0 in that case too.
    PcamExit(m);
    return 0;
}
