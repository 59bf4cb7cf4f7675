// The station clock in microseconds. Virtual: waits advance it at once.
// Real: it follows the monotonic clock from the value the station file held.
#pragma once

#include <cstdint>

namespace vexsim {

class Clock {
public:
    void start(bool virtual_mode, uint64_t from_us);
    bool is_virtual() const { return virtual_; }
    uint64_t now() const;
    // Let us microseconds pass (a wait): virtual adds, real sleeps.
    void advance(uint64_t us);
    // One ISA bus cycle: every port access costs a microsecond of virtual time.
    void port_cycle();

private:
    static constexpr uint64_t kWaitSlackUs = 2000;
    bool virtual_ = true;
    uint64_t base_us_ = 0;  // virtual time, or the station time at start
    uint64_t real_start_ns_ = 0;
    uint64_t deadline_us_ = 0;  // where the last real-clock wait ended
};

}  // namespace vexsim
