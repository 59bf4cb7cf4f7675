// rail33v: prints the 3.3V voltage of the module the per-module file names.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_rail rail33v = {
    .example = "Example : rail33v 0\n",
    .reading = Rail33Voltage,
    .success = "3.3V Voltage = %f\n",
    .failure = "Get 3.3V Voltage fail! status = %d\n",
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_rail_main(argc, argv, &rail33v);
}
