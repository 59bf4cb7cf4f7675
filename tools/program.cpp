// program: the shapes shared by the station programs that take a module
// number.
#include "program.h"

#include <stdio.h>
#include <stdlib.h>

#include "modfile.h"
#include "moxctrl.h"
#include "pcilib.h"
#include "smbctrl.h"

namespace {

// A name buffer made the empty string; NULL after oom_line when it cannot be
// allocated.
char* name_buffer(const char* oom_line) {
    char* name = (char*)malloc(MODFILE_NAME_SIZE);
    if (name == NULL) {
        printf("%s", oom_line);
        return NULL;
    }
    name[0] = '\0';
    return name;
}

bool too_few(int argc, const program_start* start) { return argc - 1 < start->min_args; }

void usage(const program_start* start) {
    printf("%s", start->usage);
    printf("%s", start->example);
}

// program_begin, then the per-module file of the first argument: count
// fields into val, the name buffer freed, SMBC_BADR from column 6. A file
// that cannot be used ends the program with nofile_status.
int begin_with_modfile(int argc, char** argv, const program_start* start, uint32_t* val, int count, int nofile_status,
                       int* status) {
    program_names names;
    if (!program_begin(argc, start, &names, status)) return 0;
    int loaded = modfile_load(atoi(argv[1]), names.fname, val, count);
    program_free_names(&names);
    if (loaded != MODFILE_OK) {
        if (loaded == MODFILE_CANTOPEN)
            printf("VEXO Initialization Error : Can't Open File!\n");
        else
            printf("VEXO Initialization Error : Invalid File Content!\n");
        *status = nofile_status;
        return 0;
    }
    SMBC_BADR = val[MODFILE_COL_SMBC_BADR];
    return 1;
}

// The store of a set-up program for the device bound in ext: a PCI
// configuration file for every function found (a failed one prints its line
// and the loop goes on), then the per-module file. -1 when that cannot be
// written. The module type written is the one this bind read from the
// module's part number: an empty record (no card answered at the location)
// holds type 0 whatever the module is, and only its zero IDs mark the slot
// as empty.
int store(uint32_t modaddr, uint32_t bus, uint32_t dev, const program_names* names) {
    printf("StorePCICFG ........\n");
    for (int j = 0; j < 8; j++) {
        if (ext->dev_func[j] == NULL) continue;
        snprintf(names->cfgfile, MODFILE_NAME_SIZE, "B%.1XD%.2XF%.1X.pcg", (unsigned)ext->bus, (unsigned)ext->dev,
                 (unsigned)j);
        StorePCICFGtoFileEx(ext->dev_func[j], names->cfgfile);
    }
    uint32_t line[MODFILE_COLUMNS];
    line[MODFILE_COL_BUS] = bus;
    line[MODFILE_COL_DEV] = dev;
    line[MODFILE_COL_MODADDR] = modaddr;
    line[MODFILE_COL_DID] = ext->did;
    line[MODFILE_COL_VID] = ext->vid;
    line[MODFILE_COL_SMBC_BADR] = SMBC_BADR;
    line[MODFILE_COL_TYPE] = (uint32_t)vexotype;
    if (modfile_save(names->fname, line) != MODFILE_OK) {
        printf("Can't Open file\n");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int program_alloc_names(struct program_names* names, int with_cfgfile) {
    names->cfgfile = NULL;
    names->fname = NULL;
    if (with_cfgfile) {
        names->cfgfile = name_buffer("VEXO Initialization Error : VEXO : out of memory.\n");
        if (names->cfgfile == NULL) return -3;
    }
    names->fname = name_buffer("VEXO Initialization Error : VEXO: out of memory.\n");
    if (names->fname == NULL) return -3;
    return 0;
}

void program_free_names(struct program_names* names) {
    free(names->cfgfile);
    free(names->fname);
    names->cfgfile = NULL;
    names->fname = NULL;
}

int program_begin(int argc, const struct program_start* start, struct program_names* names, int* status) {
    if (start->args_first && too_few(argc, start)) {
        usage(start);
        *status = 1;
        return 0;
    }
    if (program_alloc_names(names, start->with_cfgfile) != 0) {
        *status = -3;
        return 0;
    }
    if (too_few(argc, start)) {
        usage(start);
        program_free_names(names);
        *status = 1;
        return 0;
    }
    return 1;
}

int program_switch_begin(int argc, char** argv, const struct program_start* start, uint32_t* val, int* status) {
    return begin_with_modfile(argc, argv, start, val, 6, 0, status);
}

int program_power_main(int argc, char** argv, const struct program_power* prog) {
    uint32_t val[6];
    int status = 0;
    if (!program_switch_begin(argc, argv, &prog->start, val, &status)) return status;
    uint32_t m = val[MODFILE_COL_MODADDR];
    PcamInit(m);
    prog->power(m);
    PcamExit(m);
    return 0;
}

int program_lamp_main(int argc, char** argv, const struct program_lamp* prog) {
    uint32_t val[6];
    int status = 0;
    if (!program_switch_begin(argc, argv, &prog->start, val, &status)) return status;
    uint32_t state = (uint32_t)atoi(argv[2]);
    prog->lamp(val[MODFILE_COL_MODADDR], state);
    return 0;
}

int program_rail_main(int argc, char** argv, const struct program_rail* rail) {
    double dval = 0.0;
    const program_start start = {
        .usage = "Error!  Please specify [Module Address]!\n",
        .example = rail->example,
        .min_args = 1,
        .args_first = 0,
        .with_cfgfile = 0,
    };
    uint32_t val[MODFILE_COLUMNS];
    int exit_status = 0;
    if (!begin_with_modfile(argc, argv, &start, val, MODFILE_COLUMNS, 2, &exit_status)) return exit_status;

    uint32_t m = val[MODFILE_COL_MODADDR];
    vexotype = (int)val[MODFILE_COL_TYPE];
    SetPnParam_Ex((int)val[MODFILE_COL_TYPE]);
    PcamInit(m);
    int status = rail->reading(m, &dval);
    if (status == MOKCTRL_SUCCESS) {
        printf(rail->success, dval);
        exit_status = 0;
    } else if (status == MOXCTRL_ERROR_ADCNOTEXIST) {
        printf("ADC Not Exist!\n");
        exit_status = 3;
    } else {
        printf(rail->failure, status);
        exit_status = 4;
    }
    PcamExit(m);
    return exit_status;
}

int program_setup(uint32_t modaddr, uint32_t bus, uint32_t dev, const struct program_names* names,
                  void (*ask)(uint32_t, uint32_t*, uint32_t*), int (*confirm)(void)) {
    int status = MoxCtrl_Init(modaddr);
    if (status != MOKCTRL_SUCCESS) {
        if (status == MOXCTRL_ERROR_MOXNOTEXIST)
            printf("VEXO[%d] Not Exist!!\n", (int)modaddr);
        else if (status == MOXCTRL_ERROR_DEVNOTEXIST)
            printf("Device Not Exist!!\n");
        else
            printf("Moxctrl_Init failed\n");
        return 0;
    }

    // The module answered with a card: its old file goes before anything is
    // asked. A file that survives the removal (a write-protected disk) is
    // reused as it stands; only its first two columns are needed.
    modfile_name(names->fname, (int)modaddr);
    remove(names->fname);
    uint32_t old[2];
    int loaded = modfile_load((int)modaddr, names->fname, old, 2);
    if (loaded != MODFILE_CANTOPEN) {
        if (loaded == MODFILE_OK) MoxCtrl_InitEx(modaddr, old[MODFILE_COL_BUS], old[MODFILE_COL_DEV]);
        return 0;
    }

    if (ask != NULL) ask(modaddr, &bus, &dev);
    ext = NULL;  // still NULL after a good bind: slot power was off
    status = MoxCtrl_InitEx(modaddr, bus, dev);
    if (status != MOKCTRL_SUCCESS || ext == NULL) return 0;
    if (confirm != NULL && !confirm()) return 0;
    return store(modaddr, bus, dev, names);
}

}  // extern "C"
