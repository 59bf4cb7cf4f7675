/*
 * A write-failure shim for the program tests, preloaded with LD_PRELOAD.
 *
 * VEXO_FAILWRITE=write:NAME:BYTES lets BYTES bytes in all go to the file
 * NAME of the working directory and fails every write after them with
 * ENOSPC, as a disk that fills up does: the write that reaches the limit
 * writes what still fits and returns that short count.
 * VEXO_FAILWRITE=close:NAME lets every write through and makes the close of
 * NAME fail with EIO once the descriptor is closed, as a network file
 * system reports data it could not store.
 *
 * The shim wraps write() and close(), the calls that the runtime layer's DOS
 * text streams make for their file; stdio's own streams write through
 * internal calls that no preloaded library sees. The file is known by its
 * path (the descriptor's link in /proc/self/fd), so every other file of the
 * run, the simulator's station file and trace among them, is left alone.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { OFF, FAIL_WRITE, FAIL_CLOSE };

static int mode = OFF;
static char target[PATH_MAX]; /* the file's absolute path */
static size_t limit;          /* FAIL_WRITE: bytes that still go through */
static size_t written;

static ssize_t (*real_write)(int, const void *, size_t);
static int (*real_close)(int);

__attribute__((constructor)) static void failwrite_init(void) {
    const char *setting = getenv("VEXO_FAILWRITE");
    if (setting == NULL) return;
    int kind;
    const char *name;
    if (strncmp(setting, "write:", 6) == 0) {
        kind = FAIL_WRITE;
        name = setting + 6;
    } else if (strncmp(setting, "close:", 6) == 0) {
        kind = FAIL_CLOSE;
        name = setting + 6;
    } else {
        return;
    }
    size_t name_len = strcspn(name, ":");
    if (kind == FAIL_WRITE) {
        if (name[name_len] != ':') return;
        char *end;
        unsigned long long bytes = strtoull(name + name_len + 1, &end, 10);
        if (end == name + name_len + 1 || *end != '\0') return;
        limit = (size_t)bytes;
    } else if (name[name_len] != '\0') {
        return;
    }
    char cwd[PATH_MAX];
    if (name_len == 0 || getcwd(cwd, sizeof cwd) == NULL) return;
    if (snprintf(target, sizeof target, "%s/%.*s", cwd, (int)name_len, name) >= (int)sizeof target) return;
    mode = kind;
}

/* Whether fd is open on the file named in the setting. */
static int is_target(int fd) {
    char link[32], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strcmp(path, target) == 0;
}

ssize_t write(int fd, const void *buf, size_t count) {
    if (real_write == NULL) real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (mode != FAIL_WRITE || count == 0 || !is_target(fd)) return real_write(fd, buf, count);
    if (written >= limit) {
        errno = ENOSPC;
        return -1;
    }
    if (count > limit - written) count = limit - written;
    ssize_t n = real_write(fd, buf, count);
    if (n > 0) written += (size_t)n;
    return n;
}

int close(int fd) {
    if (real_close == NULL) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (mode != FAIL_CLOSE || !is_target(fd)) return real_close(fd);
    real_close(fd);
    errno = EIO;
    return -1;
}
