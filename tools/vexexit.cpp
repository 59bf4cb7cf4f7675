// vexexit: release a module in the control library; nothing is sent to it.
#include <stdio.h>

#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_prog prog = {
    "Error!  Please specify [Module Address]!\n", "Example : vexexit 0\n", 1, 6, 0, 0};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    uint32_t val[6];
    int status;
    if (!modfile_begin(argc, argv, &prog, val, &status)) return status;
    if (MoxCtrl_Exit(val[MODFILE_COL_MODADDR]) == MOKCTRL_SUCCESS)
        printf("MoxCtrl_Exit \n");
    else
        printf("MoxCtrl_Exit fail \n");
    return 0;
}
