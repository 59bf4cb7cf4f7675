/*
 * modfile: the per-module file "VEXO%d.txt", which a set-up program writes
 * and every other module program reads.
 *
 * One line of seven fields written with
 * "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08lX\t%d\n": bus, device,
 * module address, device ID, vendor ID, SMBus I/O base, module type.
 *
 * The reader in two layers, so that each program prints its own messages:
 *   modfile_scan   the field parser, for any stream;
 *   modfile_load   name, open, parse and close, printing nothing.
 * The writer, modfile_save, prints nothing either.
 */
#ifndef MODFILE_H
#define MODFILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Columns of the per-module file, as indexes into the fields read. */
#define MODFILE_COL_BUS       0
#define MODFILE_COL_DEV       1
#define MODFILE_COL_MODADDR   2
#define MODFILE_COL_DID       3
#define MODFILE_COL_VID       4
#define MODFILE_COL_SMBC_BADR 5
#define MODFILE_COL_TYPE      6
#define MODFILE_COLUMNS       7

/* Size of a program's file-name buffer. */
#define MODFILE_NAME_SIZE 64

/* Fills fname (MODFILE_NAME_SIZE bytes) with "VEXO%d.txt" for num. */
void modfile_name(char *fname, int num);

/* Reads up to count hexadecimal fields from fp into val, as fscanf with
 * "%X" fields separated by white space reads them: white space of any kind
 * before a field is skipped; an optional sign, an optional 0x or 0X prefix,
 * then hexadecimal digits. A field without digits, or whose value does not
 * fit 32 bits, ends the reading. Returns the number of fields read (0 to
 * count); fields after the first bad one are not touched. */
int modfile_scan(FILE *fp, uint32_t *val, int count);

/* Outcomes of modfile_load and modfile_save. */
#define MODFILE_OK        0
#define MODFILE_CANTOPEN  1 /* the file does not open */
#define MODFILE_INVALID   2 /* fewer than count good fields */
#define MODFILE_CANTWRITE 3 /* the file cannot be created or written whole */

/* Fills fname (MODFILE_NAME_SIZE bytes) with the name for num, opens it for
 * reading in text mode, reads count fields into val and closes it. */
int modfile_load(int num, char *fname, uint32_t *val, int count);

/* Writes the one line of the per-module file fname in text mode from the
 * seven columns in val, replacing the file. MODFILE_CANTWRITE when it cannot
 * be created, or when a write or the close fails: a file cut off so is
 * removed, so that no module program reads it. */
int modfile_save(const char *fname, const uint32_t *val);

#ifdef __cplusplus
}
#endif

#endif /* MODFILE_H */
