// vexccfg: writes the saved configuration header back into every present
// function of the device that the per-module file names.
#include <stdio.h>
#include <stdlib.h>

#include "modfile.h"
#include "pci.h"
#include "pcilib.h"
#include "program.h"
#include "smbctrl.h"
#include "vexo_dos.h"

static const struct program_start start = {
    .usage = "Error!  Please specify Module Address!\n",
    .example = "Example : vexccfg 0\n",
    .min_args = 1,
    .args_first = 0,
    .with_cfgfile = 1,
};

int main(int argc, char** argv) {
    dos_startup(&argc, &argv);
    struct program_names names;
    int exit_status = 0;
    if (!program_begin(argc, &start, &names, &exit_status)) return exit_status;

    int modaddr = atoi(argv[1]);
    uint32_t val[6];
    int loaded = modfile_load(modaddr, names.fname, val, 6);
    if (loaded != MODFILE_OK) {
        // Without the whole line no location is formed: no PCI access.
        if (loaded == MODFILE_CANTOPEN)
            printf("VEXO[%d] Initialization Error : Can't Open File!\n", modaddr);
        else
            printf("VEXO[%d] Initialization Error : Invalid File Content!\n", modaddr);
        // The exit status stays 0 on this path too, so a calling script can tell the failure only
        // from the printed text.
        program_free_names(&names);
        return 0;
    }
    uint32_t curbusno = val[MODFILE_COL_BUS];
    uint32_t curdevno = val[MODFILE_COL_DEV];
    SMBC_BADR = val[MODFILE_COL_SMBC_BADR];

    for (int j = 0; j < 8; j++) {
        // Preset to all ones, which is also what PCI returns for an absent function, so a read
        // that leaves rval untouched skips the function as well.
        uint32_t rval = 0xFFFFFFFFu;
        // The device goes in bits 7..3 and the function in bits 2..0: device 2, function 3 gives
        // (2 << 3) + 3 = 0x13.
        pcibios_read_config_dword((int)(curbusno & 0xFF), (int)((curdevno & 0x1F) << 3) + j, 0x00, &rval);
        if (rval == 0xFFFFFFFFu) continue;
        // One buffer is refilled for each function found; bus 3, device 0, function 1 gives
        // B3D00F1.pcg.
        snprintf(names.cfgfile, MODFILE_NAME_SIZE, "B%.1XD%.2XF%.1X.pcg", (unsigned)curbusno, (unsigned)curdevno,
                 (unsigned)j);
        int status = CopyPCICFGfromFile(names.cfgfile, 0);
        // -1 ends the loop with no message here; other non-zero values are printed and the next
        // function still gets its turn.
        if (status == -1) break;
        if (status == 0)
            printf("\nVEXO[%d] Copy CFG Back Successful!\n", modaddr);
        else
            printf("VEXO[%d] Copy CFG Back Error!  status = %d\n", modaddr, status);
    }
    program_free_names(&names);
    return 0;
}
