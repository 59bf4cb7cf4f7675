/*
 * program: the shapes that the station programs taking a module number
 * share. Each program keeps its own main and its own texts; what is the
 * same in several of them is here:
 *   program_begin         name buffers, usage and argument test;
 *   program_switch_begin  that, then the per-module file (switch programs);
 *   program_power_main    vexpon and vexpoff;
 *   program_lamp_main     vexlgo and vexlng;
 *   program_rail_main     the four measuring programs;
 *   program_setup         one module's turn in vexinita and vexinitb.
 * Each main calls dos_startup before any of them.
 */
#ifndef PROGRAM_H
#define PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a program starts. */
struct program_start {
    const char *usage;   /* the "Error!  Please specify ..." line */
    const char *example; /* the "Example : ..." line */
    int min_args;        /* arguments needed after the program name */
    int args_first;      /* non-zero: the arguments are tested before the allocation */
    int with_cfgfile;    /* non-zero: a PCI configuration file name is allocated too, first */
};

/* A program's name buffers, MODFILE_NAME_SIZE bytes each. */
struct program_names {
    char *cfgfile; /* the PCI configuration file name; NULL when the program has none */
    char *fname;   /* the per-module file name */
};

/* Allocates the name buffers, cfgfile first (when with_cfgfile) and then
 * fname, each made the empty string. Returns 0; or -3 after the
 * out-of-memory line of the buffer that could not be allocated, with
 * nothing freed: the program then ends at once. */
int program_alloc_names(struct program_names *names, int with_cfgfile);

/* Frees the name buffers. */
void program_free_names(struct program_names *names);

/* Tests the arguments (when args_first) and allocates the name buffers, then
 * tests the arguments: too few print the usage and example lines. Returns 1
 * with the names allocated when the program goes on; otherwise 0 with the
 * program's exit status in *status: -3 out of memory (nothing freed), 1 after
 * the usage lines (the names freed). */
int program_begin(int argc, const struct program_start *start, struct program_names *names, int *status);

/* The start of a switch program: program_begin, then the six fields of the
 * per-module file named by the first argument into val, its name buffer
 * freed, and SMBC_BADR set from column 6. Returns 1 when the program goes on
 * with its module operations; otherwise 0 with the exit status in *status:
 * -3, 1, or 0 after the message for a file that cannot be opened or holds
 * invalid content. */
int program_switch_begin(int argc, char **argv, const struct program_start *start, uint32_t *val, int *status);

/* A slot power program: the power operation is sent between entering and
 * leaving pcam mode; no result is looked at. Exit status as
 * program_switch_begin, else 0. */
struct program_power {
    struct program_start start;
    int (*power)(uint32_t modaddr);
};
int program_power_main(int argc, char **argv, const struct program_power *prog);

/* A lamp program: the lamp operation with the state of the second argument;
 * its result is not looked at. Exit status as program_switch_begin, else 0. */
struct program_lamp {
    struct program_start start;
    int (*lamp)(uint32_t modaddr, uint32_t state);
};
int program_lamp_main(int argc, char **argv, const struct program_lamp *prog);

/* A measuring program: one reading between entering and leaving pcam mode,
 * the module type taken from column 7. The usage line and "ADC Not Exist!\n"
 * are the same for all four. Exit status: 0 a reading was printed, 3 no ADC,
 * 4 the failure line, 2 the file missing or invalid, 1 usage, -3 out of
 * memory. */
struct program_rail {
    const char *example;                             /* its "Example : ..." line */
    int (*reading)(uint32_t modaddr, double *value); /* the rail reading */
    const char *success;                             /* "... = %f\n" */
    const char *failure;                             /* "Get ... fail! status = %d\n" */
};
int program_rail_main(int argc, char **argv, const struct program_rail *rail);

/* One module's turn in a set-up program, with its name buffers:
 * MoxCtrl_Init and its messages; the per-module file removed; an old file
 * that survived the removal is reused for MoxCtrl_InitEx and nothing more
 * happens; otherwise ask (when not null) gives bus and device, ext is set to
 * NULL, MoxCtrl_InitEx binds, and a bound device that confirm (when not null)
 * accepts is stored: one PCI configuration file per function, then the
 * per-module file. Returns 0, or -1 after "Can't Open file\n" when the
 * per-module file cannot be created (the program then ends at once). The
 * caller frees the buffers and releases the module. */
int program_setup(uint32_t modaddr, uint32_t bus, uint32_t dev, const struct program_names *names,
                  void (*ask)(uint32_t modaddr, uint32_t *bus, uint32_t *dev), int (*confirm)(void));

#ifdef __cplusplus
}
#endif

#endif /* PROGRAM_H */
