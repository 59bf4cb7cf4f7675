/*
 * modfile: the per-module file "VEXO%d.txt" as the module programs read it,
 * and the module set-up of the two set-up programs that write it.
 *
 * One line of seven fields written with
 * "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08lX\t%d\n": bus, device,
 * module address, device ID, vendor ID, SMBus I/O base, module type.
 *
 * Three layers, so that each program takes what its texts allow:
 *   modfile_scan   the field parser, for any stream;
 *   modfile_load   name, open, parse and close, printing nothing (vexccfg
 *                  and the set-up programs, with their own messages);
 *   modfile_begin  the whole common start of a switch or measuring program,
 *                  with its messages.
 * The writer's side is modfile_setup, one module's turn in a set-up program.
 */
#ifndef MODFILE_H
#define MODFILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Columns of the per-module file, as indexes into the fields read. */
#define MODFILE_COL_BUS        0
#define MODFILE_COL_DEV        1
#define MODFILE_COL_MODADDR    2
#define MODFILE_COL_DID        3
#define MODFILE_COL_VID        4
#define MODFILE_COL_SMBC_BADR  5
#define MODFILE_COL_TYPE       6
#define MODFILE_COLUMNS        7

/* Size of a program's file-name buffer. */
#define MODFILE_NAME_SIZE 64

/* Reads up to count hexadecimal fields from fp into val, as fscanf with
 * "%X" fields separated by white space reads them: white space of any kind
 * before a field is skipped; an optional sign, an optional 0x or 0X prefix,
 * then hexadecimal digits. A field without digits, or whose value does not
 * fit 32 bits, ends the reading. Returns the number of fields read (0 to
 * count); fields after the first bad one are not touched. */
int modfile_scan(FILE *fp, uint32_t *val, int count);

/* Outcomes of modfile_load. */
#define MODFILE_OK        0
#define MODFILE_CANTOPEN  1 /* the file does not open */
#define MODFILE_INVALID   2 /* fewer than count good fields */

/* Fills fname (MODFILE_NAME_SIZE bytes) with "VEXO%d.txt" for num, opens it
 * for reading in text mode, reads count fields into val and closes it. */
int modfile_load(int num, char *fname, uint32_t *val, int count);

/* The common start of a switch or measuring program. */
struct modfile_prog {
    const char *usage;       /* the "Error!  Please specify ..." line */
    const char *example;     /* the "Example : ..." line */
    int min_args;            /* arguments after the program name */
    int count;               /* fields read: 6, or 7 in the measuring programs */
    int args_first;          /* non-zero: test the arguments before the allocation */
    int nofile_status;       /* exit status when the file is missing or invalid */
};

/* Allocates the name buffer, tests the arguments, reads the per-module file
 * named by the first argument and sets SMBC_BADR from column 6. Returns 1
 * with val filled when the program goes on with its module operations;
 * otherwise prints the line of the failure and returns 0 with the program's
 * exit status in *status: -3 out of memory, 1 usage, nofile_status for a
 * file that cannot be opened or holds invalid content. */
int modfile_begin(int argc, char **argv, const struct modfile_prog *prog, uint32_t *val, int *status);

/* The main road of a measuring program after dos_startup. */
struct modfile_rail {
    const char *example;                  /* its "Example : ..." line */
    int (*reading)(uint32_t, double *);   /* the rail reading */
    const char *success;                  /* "... = %f\n" */
    const char *failure;                  /* "Get ... fail! status = %d\n" */
};

/* Exit status: 0 a reading was printed, 3 no ADC, 4 the failure line, 2 the
 * file missing or invalid, 1 usage, -3 out of memory. */
int modfile_rail_main(int argc, char **argv, const struct modfile_rail *rail);

/* One module's set-up in a set-up program (vexinita, vexinitb), with the two
 * name buffers cfgfile and fname (MODFILE_NAME_SIZE bytes each):
 * MoxCtrl_Init and its messages; the per-module file removed; an old file
 * that survived the removal is reused for MoxCtrl_InitEx and nothing more
 * happens; otherwise ask (when not null) gives bus and device, ext is set to
 * NULL, MoxCtrl_InitEx binds, and a bound device that confirm (when not null)
 * accepts is stored: one PCI configuration file per function, then the
 * per-module file. Returns 0, or -1 after "Can't Open file\n" when the
 * per-module file cannot be created (the program then ends at once). The
 * caller frees the buffers and releases the module. */
int modfile_setup(uint32_t modaddr, uint32_t bus, uint32_t dev, char *cfgfile, char *fname,
                  void (*ask)(uint32_t modaddr, uint32_t *bus, uint32_t *dev), int (*confirm)(void));

/* The out-of-memory lines of the two name buffers: the PCI configuration
 * file name of the set-up programs and vexccfg, and the per-module file name. */
#define MODFILE_OOM_CFGFILE "VEXO Initialization Error : VEXO : out of memory.\n"
#define MODFILE_OOM_FNAME   "VEXO Initialization Error : VEXO: out of memory.\n"

/* Allocates a name buffer (MODFILE_NAME_SIZE bytes) and makes it the empty
 * string; prints oom_line and returns NULL when it cannot. */
char *modfile_name_buffer(const char *oom_line);

#ifdef __cplusplus
}
#endif

#endif /* MODFILE_H */
