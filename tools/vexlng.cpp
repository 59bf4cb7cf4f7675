// vexlng: NG lamp on (state non-zero) or off (state 0).
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

// LedNg is handed over as a pointer, so program_lamp_main can switch this lamp with the same code
// that serves vexlgo and its LedGo.
static const struct program_lamp vexlng = {
    .start =
        {
            .usage = "Error!  Please specify Module Address!\n",
            .example = "Example : vexlng 0 1\n",
            .min_args = 2,
            .args_first = 0,
            .with_cfgfile = 0,
        },
    .lamp = LedNg,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_lamp_main(argc, argv, &vexlng);
}
