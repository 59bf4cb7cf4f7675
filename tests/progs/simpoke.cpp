// simpoke: a tiny program for the simulator's own tests. It runs the words of
// its command line as hardware steps, through the primitives only, and prints
// one line per result:
//   in PORT | out PORT VALUE | wait US | check | key | cli | sti
//   cfgr BUS DEVFN REG | cfgw BUS DEVFN REG VALUE   (PCI BIOS, doublewords)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexo_hw.h"

namespace {

unsigned long number(const char* s) { return strtoul(s, nullptr, 0); }

int bad(const char* word) {
    fprintf(stderr, "simpoke: bad step at \"%s\"\n", word);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        int left = argc - i - 1;
        __dpmi_regs r;
        memset(&r, 0, sizeof r);
        if (!strcmp(w, "in") && left >= 1) {
            unsigned port = static_cast<unsigned>(number(argv[++i]));
            printf("in 0x%04X = 0x%02X\n", port, inp(static_cast<unsigned short>(port)));
        } else if (!strcmp(w, "out") && left >= 2) {
            unsigned port = static_cast<unsigned>(number(argv[i + 1]));
            outp(static_cast<unsigned short>(port), static_cast<unsigned char>(number(argv[i + 2])));
            i += 2;
        } else if (!strcmp(w, "wait") && left >= 1) {
            unsigned long us = number(argv[++i]);
            r.b.ah = 0x86;
            r.w.cx = static_cast<uint16_t>(us >> 16);
            r.w.dx = static_cast<uint16_t>(us);
            __dpmi_int(0x15, &r);
        } else if (!strcmp(w, "check")) {
            r.b.ah = 0x01;
            __dpmi_int(0x16, &r);
            if (r.w.flags & VEXO_FLAG_ZERO)
                printf("check none\n");
            else
                printf("check 0x%02X 0x%02X\n", r.b.al, r.b.ah);
        } else if (!strcmp(w, "key")) {
            r.b.ah = 0x00;
            __dpmi_int(0x16, &r);
            printf("key 0x%02X 0x%02X\n", r.b.al, r.b.ah);
        } else if (!strcmp(w, "cli")) {
            disable();
        } else if (!strcmp(w, "sti")) {
            enable();
        } else if ((!strcmp(w, "cfgr") && left >= 3) || (!strcmp(w, "cfgw") && left >= 4)) {
            bool write = w[3] == 'w';
            r.w.ax = write ? 0xB10D : 0xB10A;
            r.b.bh = static_cast<uint8_t>(number(argv[i + 1]));
            r.b.bl = static_cast<uint8_t>(number(argv[i + 2]));
            r.w.di = static_cast<uint16_t>(number(argv[i + 3]));
            if (write) r.d.ecx = static_cast<uint32_t>(number(argv[i + 4]));
            i += write ? 4 : 3;
            int rc = __dpmi_int(0x1A, &r);
            if (write)
                printf("cfgw rc=%d ah=0x%02X\n", rc, r.b.ah);
            else
                printf("cfgr rc=%d ah=0x%02X value=0x%08lX\n", rc, r.b.ah, static_cast<unsigned long>(r.d.ecx));
        } else {
            return bad(w);
        }
    }
    return 0;
}
