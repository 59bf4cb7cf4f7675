// rail33v: prints the 3.3V voltage of the module the per-module file names.
#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_rail rail = {
    "Example : rail33v 0\n", Rail33Voltage, "3.3V Voltage = %f\n", "Get 3.3V Voltage fail! status = %d\n"};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return modfile_rail_main(argc, argv, &rail);
}
