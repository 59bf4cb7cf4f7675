/*
 * shedfile: what cfgsave and cfgload share beside the PCIViewer class: the
 * configuration data file (its name, its records written and read), the log
 * file and the result codes.
 *
 * The data file is a text file of records, with nothing before, between or
 * after them. A record is two lines:
 *   header line  bus number, then devfn, each "%4d"
 *   data line    one "%4d" field per configuration byte from register 0 up:
 *                256 bytes in record 0 (the bridge), 64 in every later record
 * The reader takes the fields by position, four characters each, and relies
 * on those widths: a header line longer than 8 characters leaves its tail to
 * be read as the data line that follows.
 *
 * A run's stream of the data file is the fp member of its PCIViewer object,
 * which closes it; the log is opened and closed here.
 */
#ifndef SHEDFILE_H
#define SHEDFILE_H

#include <stddef.h>
#include <stdio.h>

#include "PCIVIEW.h"

/* Result codes: one per run, 0 at the start; each failure stores its own
 * over the one before, so the last failure is the one logged. */
constexpr word ERR_LOGFILE = 0x0001;  /* the log cannot be opened */
constexpr word ERR_DATAFILE = 0x0002; /* the data file cannot be opened (or written whole) */
constexpr word ERR_RECORD = 0x0003;   /* a data line is missing or too short */
constexpr word ERR_NOBRIDGE = 0x0010; /* no bridge 0x104C/0x8231 */
constexpr word ERR_NOBIOS = 0x0100;   /* no PCI BIOS */
constexpr word ERR_WRITE = 0x1000;    /* the PCI BIOS refused a configuration write */
/* From here up a code comes with a detail line in the log, which then ends
 * with that line and has no result line. */
constexpr word ERR_VERIFY = 0x2000; /* a doubleword still differs after its rewrites */
constexpr word ERR_ABSENT = 0x2001; /* the function of a record is absent */

/* The bytes of a record: record 0 is the bridge's whole configuration
 * space, every later one a function's standard header. */
constexpr int BRIDGE_RECORD_BYTES = 256;
constexpr int FUNCTION_RECORD_BYTES = 64;

/* The data file's name: "shed.txt" without an argument, else the first
 * argument, which must fit the 8 characters of the name buffer. */
constexpr size_t SHED_NAME_MAX = 8;

/* A run's data-file name, log and result code. */
struct shed_run {
    char filename[SHED_NAME_MAX + 1];
    FILE *fplog; /* null when the log could not be opened */
    word errorflag;
};

/* The common start of both programs. Opens logfile for writing (a run whose
 * log cannot be opened prints "cannot open log file! \n", takes
 * ERR_LOGFILE and goes on without one), then the data file named by the
 * first argument in mode into viewer.fp. A name longer than 8 characters is
 * not copied and fails like a file that cannot be opened. False when the
 * data file is not open: the failure is reported (shed_data_file_failed),
 * the log is ended, and the program ends. */
bool shed_start(shed_run &run, PCIViewer &viewer, int argc, char *argv[], const char *logfile, const char *mode);

/* Reports a data file that cannot be opened or written: prints
 * "\n cannot open file : %s\n\n" with name and takes ERR_DATAFILE. */
void shed_data_file_failed(shed_run &run, const char *name);

/* Writes a detail line to the log, when there is one. */
void shed_log(const shed_run &run, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Ends the log: its result line "0x%.4X" (no line end) when the code is
 * below ERR_VERIFY, then the close. Once per run. */
void shed_end(shed_run &run);

/* Writes one record to viewer.fp: the header line, then count bytes of the
 * function's configuration space from register 0 up, each read with
 * read_configuration_byte just before it is written (a byte whose read fails
 * is stored as 255). False when a write to the file failed; the record, and
 * its reads, stop there. */
bool shed_write_record(PCIViewer &viewer, byte bus_num, byte dev_func, int count);

/* Reads the header line of the next record (at most 9 characters with its
 * line end): fields 0 and 1, each a decimal number after optional blanks,
 * cut to 8 bits. False at the end of the file or on a read error. */
bool shed_read_header(FILE *fp, byte *bus_num, byte *dev_func);

/* Reads the data line of a record (at most 1025 characters with its line
 * end) and takes fields 0 to count - 1 into bytes, converted as the header
 * fields. False, with bytes untouched, when the line is missing or holds
 * fewer than count whole fields. */
bool shed_read_data(FILE *fp, int count, byte *bytes);

/* Reads the data line of a record and drops it. */
void shed_skip_data(FILE *fp);

#endif /* SHEDFILE_H */
