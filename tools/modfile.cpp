// modfile: reading the per-module file, and the common start of the module
// programs that read it.
#include "modfile.h"

#include <stdlib.h>

#include "moxctrl.h"
#include "pcilib.h"
#include "smbctrl.h"
#include "vexo_dos.h"

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One "%X" field. The stream is read a character at a time, so no line or
// field length can overrun anything; one character of look-ahead goes back.
bool scan_field(FILE* fp, uint32_t* out) {
    int c;
    do c = getc(fp);
    while (is_blank(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(fp);
    }
    int digits = 0;
    uint64_t value = 0;
    if (c == '0') {
        digits = 1;
        c = getc(fp);
        if (c == 'x' || c == 'X') {
            digits = 0;  // a prefix alone is no number
            c = getc(fp);
        }
    }
    for (; hex_digit(c) >= 0; c = getc(fp), digits++) {
        value = value << 4 | (uint64_t)hex_digit(c);
        if (value > 0xFFFFFFFFu) return false;
    }
    if (c != EOF) ungetc(c, fp);
    if (digits == 0) return false;
    *out = negative ? (uint32_t)(0u - (uint32_t)value) : (uint32_t)value;
    return true;
}

void usage(const modfile_prog* prog) {
    printf("%s", prog->usage);
    printf("%s", prog->example);
}

bool too_few(int argc, const modfile_prog* prog) { return argc - 1 < prog->min_args; }

// The store of a set-up program for the device bound in ext: a PCI
// configuration file for every function found (a failed one prints its line
// and the loop goes on), then the per-module file. -1 when that cannot be
// created or written whole; a file cut off by a failed write or close is
// removed, so that no module program reads it. The module type written is
// the one this bind read from the module's part number: an empty record (no
// card answered at the location) holds type 0 whatever the module is, and
// only its zero IDs mark the slot as empty.
int store(uint32_t modaddr, uint32_t bus, uint32_t dev, char* cfgfile, const char* fname) {
    printf("StorePCICFG ........\n");
    for (int j = 0; j < 8; j++) {
        if (ext->dev_func[j] == NULL) continue;
        snprintf(cfgfile, MODFILE_NAME_SIZE, "B%.1XD%.2XF%.1X.pcg", (unsigned)ext->bus, (unsigned)ext->dev, (unsigned)j);
        StorePCICFGtoFileEx(ext->dev_func[j], cfgfile);
    }
    FILE* fp = dos_fopen(fname, "w");
    if (fp == NULL) {
        printf("Can't Open file\n");
        return -1;
    }
    bool written = fprintf(fp, "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08lX\t%d\n", (unsigned)bus,
                           (unsigned)dev, (unsigned)modaddr, (unsigned)ext->did, (unsigned)ext->vid,
                           (unsigned long)SMBC_BADR, vexotype) >= 0;
    if (fclose(fp) != 0 || !written) {
        remove(fname);
        printf("Can't Open file\n");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int modfile_scan(FILE* fp, uint32_t* val, int count) {
    int n = 0;
    while (n < count && scan_field(fp, &val[n])) n++;
    return n;
}

int modfile_load(int num, char* fname, uint32_t* val, int count) {
    snprintf(fname, MODFILE_NAME_SIZE, "VEXO%d.txt", num);
    FILE* fp = dos_fopen(fname, "r");
    if (fp == NULL) return MODFILE_CANTOPEN;
    int n = modfile_scan(fp, val, count);
    fclose(fp);
    return n == count ? MODFILE_OK : MODFILE_INVALID;
}

int modfile_begin(int argc, char** argv, const struct modfile_prog* prog, uint32_t* val, int* status) {
    if (prog->args_first && too_few(argc, prog)) {
        usage(prog);
        *status = 1;
        return 0;
    }
    char* fname = modfile_name_buffer(MODFILE_OOM_FNAME);
    if (fname == NULL) {
        *status = -3;
        return 0;
    }
    if (too_few(argc, prog)) {
        usage(prog);
        free(fname);
        *status = 1;
        return 0;
    }
    int loaded = modfile_load(atoi(argv[1]), fname, val, prog->count);
    free(fname);
    if (loaded != MODFILE_OK) {
        if (loaded == MODFILE_CANTOPEN)
            printf("VEXO Initialization Error : Can't Open File!\n");
        else
            printf("VEXO Initialization Error : Invalid File Content!\n");
        *status = prog->nofile_status;
        return 0;
    }
    SMBC_BADR = val[MODFILE_COL_SMBC_BADR];
    return 1;
}

int modfile_rail_main(int argc, char** argv, const struct modfile_rail* rail) {
    double dval = 0.0;
    const modfile_prog prog = {"Error!  Please specify [Module Address]!\n", rail->example, 1, MODFILE_COLUMNS, 0, 2};
    uint32_t val[MODFILE_COLUMNS];
    int exit_status;
    if (!modfile_begin(argc, argv, &prog, val, &exit_status)) return exit_status;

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

char* modfile_name_buffer(const char* oom_line) {
    char* name = (char*)malloc(MODFILE_NAME_SIZE);
    if (name == NULL) {
        printf("%s", oom_line);
        return NULL;
    }
    name[0] = '\0';
    return name;
}

int modfile_setup(uint32_t modaddr, uint32_t bus, uint32_t dev, char* cfgfile, char* fname,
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
    snprintf(fname, MODFILE_NAME_SIZE, "VEXO%d.txt", (int)modaddr);
    remove(fname);
    uint32_t old[2];
    int loaded = modfile_load((int)modaddr, fname, old, 2);
    if (loaded != MODFILE_CANTOPEN) {
        if (loaded == MODFILE_OK) MoxCtrl_InitEx(modaddr, old[MODFILE_COL_BUS], old[MODFILE_COL_DEV]);
        return 0;
    }

    if (ask != NULL) ask(modaddr, &bus, &dev);
    ext = NULL;  // still NULL after a good bind: slot power was off
    status = MoxCtrl_InitEx(modaddr, bus, dev);
    if (status != MOKCTRL_SUCCESS || ext == NULL) return 0;
    if (confirm != NULL && !confirm()) return 0;
    return store(modaddr, bus, dev, cfgfile, fname);
}

}  // extern "C"
