/*
 * The runtime layer: the DOS services the station programs use, built only
 * on the hardware primitives of vexo_hw.h and the C library.
 */
#ifndef VEXO_DOS_H
#define VEXO_DOS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Wait ms milliseconds. Protected-mode programs link the BIOS wait service
 * (interrupt 0x15, AH = 0x86); the real-mode programs link the loop that
 * polls channel 0 of the 8254 and needs no interrupt. */
void delay(unsigned ms);

/* Keyboard service (interrupt 0x16): is a key waiting (non-zero when one is),
 * and read one key without echo. An extended key gives 0 (or 0xE0) first and
 * its scan code at the next call, as on DOS. Both first flush standard
 * output, so that a prompt shows before the wait for its key. */
int kbhit(void);
int getch(void);

/* Start-up of the C run-time, called first in main: an argument "@name" is
 * replaced by the words of file name (left as it is when the file cannot be
 * read); a word with '*' or '?' is replaced by the sorted names in the
 * current directory that it matches, and stays as it is when none does. */
void dos_startup(int *argc, char ***argv);

/* DOS file streams. A mode without 'b' is a text mode: "\n" is written as
 * CR LF, and CR LF (or a bare LF) reads back as "\n". Binary modes pass the
 * bytes unchanged. Every file the system reads or writes is opened here. */
FILE *dos_fopen(const char *name, const char *mode);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_DOS_H */
