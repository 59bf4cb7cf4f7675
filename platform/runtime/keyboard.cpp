// kbhit() and getch() over the BIOS keyboard service, interrupt 0x16.
//
// An extended key (an arrow, a function key) comes from the BIOS as one key
// with AL = 0 or 0xE0 and its scan code in AH. As on DOS, getch() returns the
// 0 or 0xE0 first and the scan code at the next call; until then kbhit()
// reports a key waiting.
//
// Both first write out what standard output holds: a prompt must be seen
// before the program looks for its key, also when the output goes to a pipe
// or a file, which buffer it whole.
#include <stdint.h>
#include <stdio.h>

#include "vexo_dos.h"
#include "vexo_hw.h"

namespace {

constexpr int KBD_INT = 0x16;
constexpr uint8_t KBD_READ = 0x00;
constexpr uint8_t KBD_CHECK = 0x01;

int pending_scan = -1;  // the second half of an extended key, -1 when none

}  // namespace

extern "C" int kbhit(void) {
    fflush(stdout);
    if (pending_scan >= 0) return 1;
    __dpmi_regs r = {};
    r.b.ah = KBD_CHECK;
    if (__dpmi_int(KBD_INT, &r) != 0) return 0;
    // The zero flag is clear when a key waits.
    return (r.w.flags & VEXO_FLAG_ZERO) == 0 ? 1 : 0;
}

extern "C" int getch(void) {
    fflush(stdout);
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    __dpmi_regs r = {};
    r.b.ah = KBD_READ;
    if (__dpmi_int(KBD_INT, &r) != 0) return EOF;
    if (r.b.al == 0x00 || r.b.al == 0xE0) pending_scan = r.b.ah;
    return r.b.al;
}
