// The station clock and the trace.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/station.h"

namespace vexsim {

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void Clock::start(bool virtual_mode, uint64_t from_us) {
    virtual_ = virtual_mode;
    base_us_ = from_us;
    real_start_ns_ = monotonic_ns();
}

uint64_t Clock::now() const {
    if (virtual_) return base_us_;
    return base_us_ + (monotonic_ns() - real_start_ns_) / 1000;
}

void Clock::advance(uint64_t us) {
    if (virtual_) {
        base_us_ += us;
        return;
    }
    // Sleep to an absolute deadline. A wait that follows the previous one
    // within a little slack starts from that wait's deadline, so the lateness
    // of each wake-up does not add up over a run of waits.
    uint64_t t = now();
    uint64_t from = (deadline_us_ != 0 && t >= deadline_us_ && t - deadline_us_ < kWaitSlackUs) ? deadline_us_ : t;
    uint64_t until = from + us;
    deadline_us_ = until;
    uint64_t until_ns = real_start_ns_ + (until - base_us_) * 1000;
    timespec ts{static_cast<time_t>(until_ns / 1000000000ull), static_cast<long>(until_ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void Clock::port_cycle() {
    if (virtual_) base_us_ += 1;
}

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
    emit(st_->clock.now(), text);
}

void Trace::line_at(uint64_t t, std::string_view text) {
    if (!active()) return;
    close_pit_run();
    emit(t, text);
}

void Trace::pit_access() {
    if (!active()) return;
    uint64_t t = st_->clock.now();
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
        uint64_t n = pit_count_;
        pit_count_ = 0;
        LineText l("pit accesses=");
        l.dec(n) << " span_us=";
        l.dec(span);
        emit(pit_first_, l);
    }
}

}  // namespace vexsim
