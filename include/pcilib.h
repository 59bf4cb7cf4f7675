/*
 * pcilib: console views of PCI devices and the PCI configuration file.
 */
#ifndef PCILIB_H
#define PCILIB_H

#include <stdint.h>

#include "pci.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Configuration and BAR views
 * ------------------------------------------------------------------------ */

/* One row of the class-name table. */
typedef struct {
    uint32_t code; /* base class << 16 | subclass << 8 | programming interface */
    char name[80];
} DEVICE;

/* The class names, by ascending code; each base class 0x00 to 0x0C ends with
 * its subclass 0xFF row "None". */
extern const DEVICE devicelist[93];

/* The result of one BAR probe. */
typedef struct _region {
    uint8_t is_io;    /* 1: I/O register; 0: memory or not implemented */
    uint8_t type;     /* memory: bits 2:1 of the register; else 0 */
    uint8_t prefetch; /* memory: bit 3 of the register; else 0 */
    uint32_t base;    /* address bits of the saved value; 0 when not implemented */
    uint32_t size;    /* decoded size in bytes; 0 when not implemented */
} _region;

/* Prints the decoded header of a configuration record; always 1. */
int view_sel_device_cs(PCICFG *cfg);

/* Prints the header of the configuration snapshot of the d-th device of the
 * device list (from 1; 0 or less is the first); nothing past the list's end. */
void view_device_cs(int d);

/* Sizes one BAR live (offset where of function bus/devfn), fills reg and
 * prints the rest of the line after its label; the register holds its saved
 * value again afterwards. Always 0. */
int determine_region(int bus, int devfn, int where, _region *reg);

/* Prints the BARs of the curr-th device of the device list (a PCI-to-PCI
 * bridge's address windows first); nothing past the list's end. Always 0. */
int view_badr_region(int curr);

/* Dumps the first count / 4 configuration doublewords of dev, read live.
 * Always 0; nothing printed for a null dev. */
int DispPCICFG(struct pci_dev *dev, uint8_t count);

/* ------------------------------------------------------------------------
 * PCI configuration file and write-back
 * ------------------------------------------------------------------------ */

/* The PCI configuration file of one function (text mode, CR LF on disk):
 *   line 1       "%d %d \n"    bus number, devfn
 *   lines 2..65  "0x%.8lX\n"   configuration doublewords 0 to 63
 * A name of fewer than two characters stands for "default.cfg"; a name has
 * at most 255 characters. */

/* Writes the function's live configuration space to the file; a doubleword
 * whose read fails is stored as 0. 0 written; 1 the file cannot be created
 * (or the name is too long); 2 dev is null. */
int StorePCICFGtoFileEx(struct pci_dev *dev, const char *filename);

/* The same from the configuration snapshot of the scan (cfgbuf), with no
 * configuration access. */
int StorePCICFGtoFile(struct pci_dev *dev, const char *filename);

/* Writes the file back into the function that its line 1 names: restore_type
 * 0 the 64-byte header, 1 all 64 doublewords, any other value none;
 * doubleword 14 is never written, doubleword 1 goes first with its three
 * enables clear and last whole. Returns the number of read-back differences
 * among doublewords 0, 2 to 13 and 15; -1 when the file cannot be opened or
 * read whole, or no function answers at its location (nothing printed or
 * written then). */
int CopyPCICFGfromFile(const char *filename, int restore_type);

/* Writes the device's cfgbuf back into its function: restore_type 1 the
 * header, 2 all 64 doublewords, any other value none; -1 at once for
 * restore_type 0. Every read-back difference is printed; those among
 * doublewords 0 and 2 to 15 are counted and their number returned. */
int CopyPCICFG(struct pci_dev *dev);

#ifdef __cplusplus
}
#endif

#endif /* PCILIB_H */
