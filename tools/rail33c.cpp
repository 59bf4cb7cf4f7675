// rail33c: prints the 3.3V current of the module the per-module file names.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_rail rail33c = {
    .example = "Example : rail33i 0\n",
    .reading = Rail33Current,
    .success = "3.3V Current = %f\n",
    .failure = "Get 3.3V Current fail! status = %d\n",
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_rail_main(argc, argv, &rail33c);
}
