// vexinita: interactive set-up of modules 0 to 3. For each module that
// answers with a card, the operator types the card's bus and device number
// and confirms its identity with y; the card's configuration is then stored
// and the module's per-module file written.
#include <stdio.h>
#include <stdlib.h>

#include "moxctrl.h"
#include "program.h"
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
    // Each module has name buffers of its own.
    for (uint32_t i = 0; i < 4; i++) {
        struct program_names names;
        if (program_alloc_names(&names, 1) != 0) return -3;
        if (program_setup(i, 0, 0, &names, ask, confirm) != 0) return -1;
        program_free_names(&names);
        MoxCtrl_Exit(i);
    }
    return 0;
}
