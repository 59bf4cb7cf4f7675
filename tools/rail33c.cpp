// rail33c: prints the 3.3V current of the module the per-module file names.
#include "modfile.h"
#include "moxctrl.h"
#include "vexo_dos.h"

static const struct modfile_rail rail = {
    "Example : rail33i 0\n", Rail33Current, "3.3V Current = %f\n", "Get 3.3V Current fail! status = %d\n"};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return modfile_rail_main(argc, argv, &rail);
}
