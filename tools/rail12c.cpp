// rail12c: prints the 12V rail current of the module the per-module file names.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_rail rail12c = {
    .example = "Example : rail12i 0\n",
    .reading = Get1V5Current,
    .success = "12V Current = %f\n",
    .failure = "Get 12V Current fail! status = %d\n",
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_rail_main(argc, argv, &rail12c);
}
