// The station file on disk.
#include "config/station_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexsim {

int read_whole(const std::string& path, std::string& text, mode_t* mode) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode)) {
        int e = S_ISDIR(sb.st_mode) ? EISDIR : errno;
        close(fd);
        return e;
    }
    *mode = sb.st_mode & 07777;
    text.clear();
    text.reserve(static_cast<size_t>(sb.st_size) + 1);
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return e;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

namespace {

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string write_replacing(const std::string& path, const std::string& text, mode_t mode) {
    std::string dir = dir_of(path);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::string("cannot write: ") + strerror(errno);
    // The lock is on the directory: the file itself is replaced, so a lock on
    // it would not keep the next writer out.
    while (flock(dfd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string tmp = dir + "/." + base_of(path) + ".XXXXXX";
    std::string err;
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = std::string("cannot write: ") + strerror(errno);
    } else {
        if (mode == 0) {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(fd, mode) != 0 || !write_all(fd, text)) err = std::string("cannot write: ") + strerror(errno);
        if (close(fd) != 0 && err.empty()) err = std::string("cannot write: ") + strerror(errno);
        // Renamed over the station file: a reader sees the old file or the
        // new one, and a rename over an existing file makes file systems such
        // as ext4 put the new data out first, so that after a power failure
        // the station is one of the two.
        if (err.empty() && rename(tmp.c_str(), path.c_str()) != 0)
            err = std::string("cannot write: ") + strerror(errno);
        if (!err.empty()) unlink(tmp.c_str());
    }
    close(dfd);  // releases the lock
    return err;
}

namespace {

size_t skip_ws(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// i at the opening quote; returns the index after the closing one.
size_t skip_string(const std::string& s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// i at the first character of a value; returns the index after it.
size_t skip_value(const std::string& s, size_t i) {
    if (s[i] == '"') return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = skip_string(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
           s[i] != '\r')
        ++i;
    return i;
}

}  // namespace

TextLayout layout_of(const std::string& text) {
    TextLayout at;
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
    i = skip_ws(text, i);
    at.open = i;
    ++i;  // '{'
    for (;;) {
        i = skip_ws(text, i);
        if (i >= text.size() || text[i] == '}') break;
        size_t key_end = skip_string(text, i);
        // A key without escapes is its own text.
        std::string key = text.substr(i + 1, key_end - i - 2);
        if (key.find('\\') != std::string::npos) key = json::parse(text.substr(i, key_end - i)).get<std::string>();
        i = skip_ws(text, key_end) + 1;  // ':'
        i = skip_ws(text, i);
        size_t value_end = skip_value(text, i);
        if (key == "state") {
            at.state_begin = i;
            at.state_end = value_end;
        }
        at.last_end = value_end;
        i = skip_ws(text, value_end);
        if (i < text.size() && text[i] == ',') ++i;
    }
    return at;
}

std::string replace_state(const std::string& text, const TextLayout& at, const std::string& state_text) {
    std::string out;
    out.reserve(text.size() + state_text.size() + 16);
    if (at.state_begin != TextLayout::npos) {
        out.append(text, 0, at.state_begin).append(state_text).append(text, at.state_end);
        return out;
    }
    const std::string member = "\"state\": " + state_text;
    if (at.last_end == TextLayout::npos) {
        // An empty object.
        out.append(text, 0, at.open + 1).append("\n  ").append(member).append("\n").append(text, at.open + 1);
        return out;
    }
    out.append(text, 0, at.last_end).append(",\n  ").append(member).append(text, at.last_end);
    return out;
}

std::string parse_fault(const json::parse_error& e) {
    std::string what = e.what();
    const std::string at = "parse error at line ";
    size_t p = what.find(at);
    if (p != std::string::npos) {
        size_t line_end = what.find(',', p);
        size_t colon = what.find(": ", p);
        if (line_end != std::string::npos && colon != std::string::npos)
            return "line " + what.substr(p + at.size(), line_end - p - at.size()) + ": " + what.substr(colon + 2);
    }
    return "line 1: " + what;
}

}  // namespace vexsim
