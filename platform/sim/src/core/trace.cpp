// The trace, to its file and in memory.
#include "core/trace.h"

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/process.h"
#include "core/text.h"

namespace vexsim {

// Turns station events into time-stamped lines for a file, a list in memory, or both. Accesses to
// the 8254 are only counted at first; the next other line or a flush closes the run, which comes
// out as one summary ahead of the line that ended it, stamped with the time of its first access.
void Trace::open_file(const std::string& path) {
    file_ = fopen(path.c_str(), "a");
    if (!file_) platform_failure(path + ": cannot open the trace: " + strerror(errno));
}

Trace::~Trace() {
    if (file_) {
        flush();
        fclose(file_);
    }
}

void Trace::emit(uint64_t t, std::string_view text) {
    // "<t> <text>", put together once for both destinations.
    char stamp[21];
    const size_t n = put_dec(stamp, t);
    if (file_) {
        char buf[256];
        // The 2 stands for the space and the line end. With a one-digit stamp, a text of up to 253
        // bytes goes out in a single write.
        if (n + text.size() + 2 <= sizeof buf) {
            memcpy(buf, stamp, n);
            buf[n] = ' ';
            memcpy(buf + n + 1, text.data(), text.size());
            buf[n + 1 + text.size()] = '\n';
            fwrite(buf, 1, n + text.size() + 2, file_);
        } else {
            fwrite(stamp, 1, n, file_);
            fputc(' ', file_);
            fwrite(text.data(), 1, text.size(), file_);
            fputc('\n', file_);
        }
    }
    if (memory_) {
        std::string& l = lines_.emplace_back();
        l.reserve(n + 1 + text.size());
        l.append(stamp, n).append(1, ' ').append(text);
    }
}

void Trace::line(std::string_view text) {
    if (!active()) return;
    close_pit_run();
    emit(clock_->now(), text);
}

void Trace::line_at(uint64_t t, std::string_view text) {
    if (!active()) return;
    close_pit_run();
    emit(t, text);
}

void Trace::pit_access() {
    if (!active()) return;
    uint64_t t = clock_->now();
    if (pit_count_ == 0) pit_first_ = t;
    pit_last_ = t;
    ++pit_count_;
}

void Trace::flush() {
    close_pit_run();
    if (file_) fflush(file_);
}

void Trace::close_pit_run() {
    if (pit_count_ > 0) {
        // The span runs from the start of the first access to the end of the last.
        uint64_t span = pit_last_ + 1 - pit_first_;
        // Accesses at 100, 101 and 102 give accesses=3 span_us=3, stamped 100.
        uint64_t n = pit_count_;
        pit_count_ = 0;
        LineText l("pit accesses=");
        l.dec(n) << " span_us=";
        l.dec(span);
        emit(pit_first_, l);
    }
}

}  // namespace vexsim
