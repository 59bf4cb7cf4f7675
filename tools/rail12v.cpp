// rail12v: prints the 12V rail voltage of the module the per-module file names.
#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_rail rail = {
    "Example : rail12v 0\n", Get1V5Voltage, "12V Voltage = %f\n", "Get 12V Voltage fail! status = %d\n"};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return modfile_rail_main(argc, argv, &rail);
}
