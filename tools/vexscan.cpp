// vexscan: probe modules 0 to 3 and, when at least one answers with a card
// in its slot, list the PCI devices that the host found. Prints nothing of
// its own; always ends with 0.
#include "moxctrl.h"
#include "vexo_dos.h"

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    int vexo_count = 0;
    for (uint32_t modaddr = 0; modaddr < 4; modaddr++)
        if (MoxCtrl_Init(modaddr) == MOKCTRL_SUCCESS) vexo_count++;
    if (vexo_count > 0) MoxCtrl_Initest();
    return 0;
}
