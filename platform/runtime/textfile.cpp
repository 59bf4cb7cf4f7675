// dos_fopen(): DOS file streams on a Linux file system.
//
// A binary mode (one with 'b') is a plain fopen. A text mode is a stdio
// stream over our own read/write functions (glibc's fopencookie), so that
// fprintf, fscanf, fgets, fputs and fclose work on it unchanged: each "\n"
// written goes to the file as CR LF, and CR LF read from the file, or a bare
// LF, comes back as "\n"; a CR not followed by LF stays a CR.
//
// Text modes: "r", "w", "a" and their update forms "r+", "w+", "a+" ('t' is
// accepted and ignored, as DOS does). In the update forms the program must
// seek (or flush after writing) between reading and writing, as C requires.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <new>

#include "vexo_dos.h"

namespace {

// One open text stream: the file and the bytes read ahead from it.
struct TextFile {
    int fd = -1;
    char raw[4096];
    size_t pos = 0;  // next unread byte of raw
    size_t len = 0;  // bytes of raw that came from the file
    bool eof = false;
};

// Refills the read-ahead buffer when it is used up. Returns 1 when a byte is
// there, 0 at the end of the file, -1 on a read error.
int fill(TextFile& f) {
    if (f.pos < f.len) return 1;
    if (f.eof) return 0;
    ssize_t n;
    do {
        n = ::read(f.fd, f.raw, sizeof f.raw);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    f.pos = 0;
    f.len = static_cast<size_t>(n);
    if (n == 0) {
        f.eof = true;
        return 0;
    }
    return 1;
}

ssize_t text_read(void* cookie, char* buf, size_t size) {
    TextFile& f = *static_cast<TextFile*>(cookie);
    size_t out = 0;
    while (out < size) {
        int got = fill(f);
        if (got < 0) return out > 0 ? static_cast<ssize_t>(out) : -1;
        if (got == 0) break;
        char c = f.raw[f.pos++];
        if (c == '\r') {
            // CR LF is one line end, even when the LF is in the next block
            // of the file; a lone CR stays.
            int next = fill(f);
            if (next < 0) return -1;
            if (next > 0 && f.raw[f.pos] == '\n') {
                f.pos++;
                c = '\n';
            }
        }
        buf[out++] = c;
    }
    return static_cast<ssize_t>(out);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

ssize_t text_write(void* cookie, const char* buf, size_t size) {
    TextFile& f = *static_cast<TextFile*>(cookie);
    char out[1024];
    size_t n = 0;
    for (size_t i = 0; i < size; i++) {
        if (n + 2 > sizeof out) {
            if (!write_all(f.fd, out, n)) return -1;
            n = 0;
        }
        if (buf[i] == '\n') out[n++] = '\r';
        out[n++] = buf[i];
    }
    if (!write_all(f.fd, out, n)) return -1;
    return static_cast<ssize_t>(size);
}

// Positions are those of the file's bytes. A seek drops the read-ahead.
int text_seek(void* cookie, off64_t* offset, int whence) {
    TextFile& f = *static_cast<TextFile*>(cookie);
    off64_t target = *offset;
    if (whence == SEEK_CUR) {
        off64_t here = ::lseek64(f.fd, 0, SEEK_CUR);
        if (here < 0) return -1;
        target += here - static_cast<off64_t>(f.len - f.pos);
        whence = SEEK_SET;
    }
    off64_t r = ::lseek64(f.fd, target, whence);
    if (r < 0) return -1;
    f.pos = f.len = 0;
    f.eof = false;
    *offset = r;
    return 0;
}

int text_close(void* cookie) {
    TextFile* f = static_cast<TextFile*>(cookie);
    int r = ::close(f->fd);
    delete f;
    return r == 0 ? 0 : EOF;
}

// The open flags and the stdio mode of a text mode; false when the mode is
// not one of r, w, a (with an optional '+').
bool text_mode(const char* mode, int& flags, const char*& stdio_mode) {
    bool update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        stdio_mode = update ? "r+" : "r";
        return true;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        stdio_mode = update ? "w+" : "w";
        return true;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        stdio_mode = update ? "a+" : "a";
        return true;
    default: return false;
    }
}

}  // namespace

extern "C" FILE* dos_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (strchr(mode, 'b') != nullptr) return fopen(name, mode);

    int flags = 0;
    const char* stdio_mode = nullptr;
    if (!text_mode(mode, flags, stdio_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(name, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;

    TextFile* f = new (std::nothrow) TextFile;
    if (f == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    f->fd = fd;
    cookie_io_functions_t io = {text_read, text_write, text_seek, text_close};
    FILE* fp = fopencookie(f, stdio_mode, io);
    if (fp == nullptr) {
        int e = errno;
        ::close(fd);
        delete f;
        errno = e;
        return nullptr;
    }
    return fp;
}
