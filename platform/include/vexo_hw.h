/*
 * The hardware primitives of the VEXO station host software.
 *
 * Everything the system does to hardware comes down to these seven calls
 * (and the real-mode register block they take). This build defines them in
 * the simulated station; a backend for real hardware defines the same seven.
 */
#ifndef VEXO_HW_H
#define VEXO_HW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The DPMI real-mode call structure: 50 bytes, eight doublewords (EDI, ESI,
 * EBP, reserved, EBX, EDX, ECX, EAX) and nine words (flags, ES, DS, FS, GS,
 * IP, CS, SP, SS), seen through three views of the same bytes.
 */
typedef union {
    struct {
        uint32_t edi;
        uint32_t esi;
        uint32_t ebp;
        uint32_t reserved;
        uint32_t ebx;
        uint32_t edx;
        uint32_t ecx;
        uint32_t eax;
    } __attribute__((packed)) d;
    struct {
        uint16_t di, di_hi;
        uint16_t si, si_hi;
        uint16_t bp, bp_hi;
        uint16_t res_lo, res_hi;
        uint16_t bx, bx_hi;
        uint16_t dx, dx_hi;
        uint16_t cx, cx_hi;
        uint16_t ax, ax_hi;
        uint16_t flags;
        uint16_t es;
        uint16_t ds;
        uint16_t fs;
        uint16_t gs;
        uint16_t ip;
        uint16_t cs;
        uint16_t sp;
        uint16_t ss;
    } __attribute__((packed)) w;
    struct {
        uint8_t edi[4];
        uint8_t esi[4];
        uint8_t ebp[4];
        uint8_t reserved[4];
        uint8_t bl, bh, ebx_b2, ebx_b3;
        uint8_t dl, dh, edx_b2, edx_b3;
        uint8_t cl, ch, ecx_b2, ecx_b3;
        uint8_t al, ah, eax_b2, eax_b3;
    } __attribute__((packed)) b;
} __attribute__((packed)) __dpmi_regs;

#ifdef __cplusplus
static_assert(sizeof(__dpmi_regs) == 50, "the real-mode call structure is 50 bytes");
#else
_Static_assert(sizeof(__dpmi_regs) == 50, "the real-mode call structure is 50 bytes");
#endif

/* Flag bits of the flags word. */
#define VEXO_FLAG_CARRY 0x0001u
#define VEXO_FLAG_ZERO  0x0040u

/* DPMI function 0x0300, simulate a real-mode interrupt: 0 when done (the
 * real-mode registers, flags included, copied back into the block), -1 when
 * the host refused (the block left unchanged). */
int __dpmi_int(int vector, __dpmi_regs *regs);

/* Execute a real-mode interrupt directly (the real-mode programs): the same
 * services, never refused. */
int rm_int(int vector, __dpmi_regs *regs);

/* Byte port I/O. */
unsigned char inp(unsigned short port);
void outp(unsigned short port, unsigned char value);

/* Clear and set the processor's interrupt flag. */
void disable(void);
void enable(void);

/* Read the doubleword at a linear address of the first megabyte. */
uint32_t dos_peekl(uint32_t linear);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_HW_H */
