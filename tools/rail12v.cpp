// rail12v: prints the 12V rail voltage of the module the per-module file names.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_rail rail12v = {
    .example = "Example : rail12v 0\n",
    .reading = Get1V5Voltage,
    .success = "12V Voltage = %f\n",
    .failure = "Get 12V Voltage fail! status = %d\n",
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_rail_main(argc, argv, &rail12v);
}
