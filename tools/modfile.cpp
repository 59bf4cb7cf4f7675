// modfile: the per-module file, read and written.
#include "modfile.h"

#include "vexo_dos.h"

namespace {

// EOF matches none of these, so the skipping loop in scan_field also ends at end of file.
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
    int c = EOF;
    do c = getc(fp);
    while (is_blank(c));
    // The sign is applied last, modulo 2^32: "-1" gives 0xFFFFFFFF.
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(fp);
    }
    int digits = 0;
    uint64_t value = 0;
    if (c == '0') {
        // This zero may be the whole field, so it counts as a digit unless an x follows.
        digits = 1;
        c = getc(fp);
        if (c == 'x' || c == 'X') {
            digits = 0;  // a prefix alone is no number
            c = getc(fp);
        }
    }
    for (; hex_digit(c) >= 0; c = getc(fp), digits++) {
        value = value << 4 | (uint64_t)hex_digit(c);
        // Testing after each digit keeps value within 32 bits before the next shift, so the 64-bit
        // type cannot overflow. "100000000" fails at its ninth digit, while leading zeros cost
        // nothing.
        if (value > 0xFFFFFFFFu) return false;
    }
    // The stopping character stays for the next field: "1G" yields 1, then the next call fails on
    // G.
    if (c != EOF) ungetc(c, fp);
    if (digits == 0) return false;
    *out = negative ? (uint32_t)(0u - (uint32_t)value) : (uint32_t)value;
    return true;
}

}  // namespace

extern "C" {

void modfile_name(char* fname, int num) { snprintf(fname, MODFILE_NAME_SIZE, "VEXO%d.txt", num); }

int modfile_scan(FILE* fp, uint32_t* val, int count) {
    int n = 0;
    while (n < count && scan_field(fp, &val[n])) n++;
    return n;
}

int modfile_load(int num, char* fname, uint32_t* val, int count) {
    modfile_name(fname, num);
    FILE* fp = dos_fopen(fname, "r");
    if (fp == NULL) return MODFILE_CANTOPEN;
    // Fields beyond count are ignored, so a caller may ask for just the leading columns.
    int n = modfile_scan(fp, val, count);
    fclose(fp);
    return n == count ? MODFILE_OK : MODFILE_INVALID;
}

int modfile_save(const char* fname, const uint32_t* val) {
    FILE* fp = dos_fopen(fname, "w");
    if (fp == NULL) return MODFILE_CANTWRITE;
    bool written = fprintf(fp, "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08lX\t%d\n", (unsigned)val[MODFILE_COL_BUS],
                           (unsigned)val[MODFILE_COL_DEV], (unsigned)val[MODFILE_COL_MODADDR],
                           (unsigned)val[MODFILE_COL_DID], (unsigned)val[MODFILE_COL_VID],
                           (unsigned long)val[MODFILE_COL_SMBC_BADR], (int)val[MODFILE_COL_TYPE]) >= 0;
    // fclose comes first in the test so that it runs even after a failed fprintf; buffered text
    // may reach the disk only here.
    if (fclose(fp) != 0 || !written) {
        remove(fname);
        return MODFILE_CANTWRITE;
    }
    return MODFILE_OK;
}

}  // extern "C"
