// The station clock: virtual, or following the monotonic clock.
#include "core/clock.h"

#include <cerrno>
#include <ctime>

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

}  // namespace vexsim
