// vexlgo: GO lamp on (state non-zero) or off (state 0). It tests its
// arguments before it allocates the name buffer.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_lamp vexlgo = {
    .start =
        {
            .usage = "Error!  Please specify [Module Address] [State] !\n",
            .example = "Example : vexlgo 0 1\n",
            .min_args = 2,
            .args_first = 1,
            .with_cfgfile = 0,
        },
    .lamp = LedGo,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_lamp_main(argc, argv, &vexlgo);
}
