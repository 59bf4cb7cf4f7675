/*
 * An allocation shim for the program tests, preloaded with LD_PRELOAD.
 *
 * VEXO_FAILALLOC=SIZE:NTH makes the NTH call of malloc(SIZE) return NULL
 * (errno ENOMEM).
 *
 * Only calls made from the program's own code are counted: those whose
 * return address lies in the main executable. The C library (stdio buffers,
 * FILE records) and the C++ library (operator new, and so every container of
 * the simulator and of the runtime's start-up) allocate from within their
 * shared objects and are never counted, so the count does not depend on how
 * the simulator or the C library happen to allocate, and the executable's
 * code runs no plain malloc before main: the NTH counted call is the
 * program's own NTH malloc(SIZE).
 *
 * Every other allocation goes to the allocator of the run: glibc's, or in a
 * sanitizer build the sanitizer's, whose entry points its run-time exports
 * (so that what is allocated here is released by the sanitizer's free). The
 * sanitizer's run-time is then told not to refuse a library loaded before
 * it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);
/* The AddressSanitizer run-time's malloc, when it is loaded. */
extern void *__interceptor_malloc(size_t size) __attribute__((weak));

#define MAX_RANGES 16

static size_t fail_size;
static long fail_nth; /* 0: the shim is off */
static long seen;

static struct { uintptr_t lo, hi; } ranges[MAX_RANGES];
static int nranges;

/* The loaded segments of the main executable (the first object listed). */
static int note_main_program(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    for (int i = 0; i < info->dlpi_phnum && nranges < MAX_RANGES; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        ranges[nranges].lo = info->dlpi_addr + ph->p_vaddr;
        ranges[nranges].hi = ranges[nranges].lo + ph->p_memsz;
        nranges++;
    }
    return 1; /* stop after the main program */
}

static int from_program(const void *ret) {
    uintptr_t a = (uintptr_t)ret;
    for (int i = 0; i < nranges; i++)
        if (a >= ranges[i].lo && a < ranges[i].hi) return 1;
    return 0;
}

static long parse_number(const char **p) {
    long v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        (*p)++;
    }
    return v;
}

__attribute__((constructor)) static void failalloc_init(void) {
    const char *setting = getenv("VEXO_FAILALLOC");
    if (setting == NULL) return;
    const char *p = setting;
    long size = parse_number(&p);
    if (*p != ':') return;
    p++;
    long nth = parse_number(&p);
    if (*p != '\0' || size <= 0 || nth <= 0) return;
    dl_iterate_phdr(note_main_program, NULL);
    fail_size = (size_t)size;
    fail_nth = nth;
}

/* Whether this allocation of size bytes, made from ret, is the one to fail. */
static int should_fail(size_t size, const void *ret) {
    return fail_nth > 0 && size == fail_size && from_program(ret) && ++seen == fail_nth;
}

void *malloc(size_t size) {
    if (should_fail(size, __builtin_return_address(0))) {
        errno = ENOMEM;
        return NULL;
    }
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}
