// vexlng: NG lamp on (state non-zero) or off (state 0).
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_prog prog = {
    "Error!  Please specify Module Address!\n", "Example : vexlng 0 1\n", 2, 6, 0, 0};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!modfile_begin(argc, argv, &prog, val, &status)) return status;
    uint32_t state = (uint32_t)atoi(argv[2]);
    LedNg(val[MODFILE_COL_MODADDR], state);
    return 0;
}
