// vexpoff: slot power off, between entering and leaving pcam mode.
#include "moxctrl.h"
#include "program.h"
#include "vexo_dos.h"

static const struct program_power vexpoff = {
    .start =
        {
            .usage = "Error!  Please specify [Module Address]!\n",
            .example = "Example : vexpoff 0\n",
            .min_args = 1,
            .args_first = 0,
            .with_cfgfile = 0,
        },
    .power = Poff,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    return program_power_main(argc, argv, &vexpoff);
}
