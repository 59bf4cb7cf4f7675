// vexinitb: set-up of one module from the command line (module address, bus
// number, device number); asks nothing.
#include <stdio.h>
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    char* cfgfile = modfile_name_buffer(MODFILE_OOM_CFGFILE);
    if (cfgfile == NULL) return -3;
    char* fname = modfile_name_buffer(MODFILE_OOM_FNAME);
    if (fname == NULL) return -3;
    if (argc < 4) {
        printf("Error!  Please specify [Module Address][Bus No][Device No]!\n");
        printf("Example : vexinitb 0 3 0\n");
        free(cfgfile);
        free(fname);
        return 1;
    }
    uint32_t modaddr = (uint32_t)atoi(argv[1]);
    uint32_t bus = (uint32_t)atoi(argv[2]);
    uint32_t dev = (uint32_t)atoi(argv[3]);
    if (modfile_setup(modaddr, bus, dev, cfgfile, fname, NULL, NULL) != 0) return -1;
    free(cfgfile);
    free(fname);
    MoxCtrl_Exit(modaddr);
    return 0;
}
