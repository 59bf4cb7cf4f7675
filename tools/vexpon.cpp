// vexpon: slot power on, between entering and leaving pcam mode.
#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_prog prog = {
    "Error!  Please specify [Module Address]!\n", "Example : vexpon 0\n", 1, 6, 0, 0};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!modfile_begin(argc, argv, &prog, val, &status)) return status;
    uint32_t m = val[MODFILE_COL_MODADDR];
    PcamInit(m);
    Pon(m);
    PcamExit(m);
    return 0;
}
