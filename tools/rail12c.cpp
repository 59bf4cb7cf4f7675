// rail12c: prints the 12V rail current of the module the per-module file names.
#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_rail rail = {
    "Example : rail12i 0\n", Get1V5Current, "12V Current = %f\n", "Get 12V Current fail! status = %d\n"};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return modfile_rail_main(argc, argv, &rail);
}
