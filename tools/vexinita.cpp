// vexinita: interactive set-up of modules 0 to 3. For each module that
// answers with a card, the operator types the card's bus and device number
// and confirms its identity with y; the card's configuration is then stored
// and the module's per-module file written.
#include <stdio.h>
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

namespace {

// One word typed at a prompt, converted with atoi. A word longer than the
// answer buffer gives its first 63 characters; the rest of it is skipped.
// No word at all (end of input) counts as an empty one. The prompt is
// written out first, so that it shows before the wait also when the output
// goes to a pipe or a file.
uint32_t answer(void) {
    char str[64] = "";
    fflush(stdout);
    if (scanf("%63s", str) == 1) {
        int rest = scanf("%*[^ \t\n\v\f\r]");
        (void)rest;
    }
    return (uint32_t)atoi(str);
}

void ask(uint32_t modaddr, uint32_t* bus, uint32_t* dev) {
    printf("Please Enter Busno of modaddr[%d]!\n", (int)modaddr);
    *bus = answer();
    printf("Please Enter Deviceno of modaddr[%d]!\n", (int)modaddr);
    *dev = answer();
}

// Only a lower-case y or n acts; every other key does nothing.
int confirm(void) {
    printf("Vendor ID = 0x%.4X,  Device ID = 0x%.4X, [Y/N]? \n\n", (unsigned)ext->vid, (unsigned)ext->did);
    int key = getch();
    if (key == 'n') printf("Got the Wrong Card\n\n");
    return key == 'y';
}

}  // namespace

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    for (uint32_t i = 0; i < 4; i++) {
        char* cfgfile = modfile_name_buffer(MODFILE_OOM_CFGFILE);
        if (cfgfile == NULL) return -3;
        char* fname = modfile_name_buffer(MODFILE_OOM_FNAME);
        if (fname == NULL) return -3;
        if (modfile_setup(i, 0, 0, cfgfile, fname, ask, confirm) != 0) return -1;
        free(cfgfile);
        free(fname);
        MoxCtrl_Exit(i);
    }
    return 0;
}
