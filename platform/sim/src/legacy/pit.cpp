// Channel 0 of the 8254, counting from the station clock.
#include "legacy/pit.h"

#include "core/clock.h"

namespace vexsim {

namespace {

// The 8254's input clock.
constexpr uint64_t kPitHz = 1193182;

// Port 0x43, the control word.
constexpr uint8_t kSelectMask = 0xC0;  // bits 7..6: counter, or 3 for read-back
constexpr uint8_t kSelectReadBack = 0xC0;
constexpr uint8_t kAccessMask = 0x30;  // bits 5..4: 0 latches the count
//   read-back command
constexpr uint8_t kRbNoCount = 0x20;   //   bit 5 clear: latch the count
constexpr uint8_t kRbNoStatus = 0x10;  //   bit 4 clear: latch the status
constexpr uint8_t kRbCounter0 = 0x02;  //   bit 1: counter 0
// Status byte: bit 7 output, bits 5..4 access (low then high), bits 3..1 mode.
constexpr uint8_t kStatusOutput = 0x80;
constexpr uint8_t kStatusLowHigh = 0x30;

// Input clocks since the station's time 0.
uint64_t ticks_at(uint64_t us) { return static_cast<uint64_t>(static_cast<unsigned __int128>(us) * kPitHz / 1000000); }

}  // namespace

void PitModel::configure(const Clock& clock, const json& doc) {
    clock_ = &clock;
    mode_ = 3;
    latch_valid_ = status_latched_ = read_high_next_ = false;
    if (!doc.contains("pit") || doc.at("pit").is_null()) return;
    Node n(doc.at("pit"), "pit");
    uint64_t m = n.num("mode", 7, 3);
    if (m != 2 && m != 3) n.fail_at("mode", "expected 2 or 3");
    mode_ = static_cast<int>(m);
    n.done();
}

// Counting down from the reload 65536 (0): mode 2 by one per input clock,
// mode 3 by two, passing the reload twice per output period.
uint16_t PitModel::current_count() const {
    uint64_t ticks = ticks_at(clock_->now());
    uint64_t step = mode_ == 3 ? 2 : 1;
    return static_cast<uint16_t>(0x10000 - (ticks * step) % 0x10000);
}

// A second latch before the count has been read changes nothing.
void PitModel::latch_count() {
    if (latch_valid_) return;
    latched_ = current_count();
    latch_valid_ = true;
    read_high_next_ = false;
}

uint8_t PitModel::in(uint16_t port) {
    if (port != 0x40) return 0xFF;  // channels 1 and 2 are not modelled
    if (status_latched_) {
        status_latched_ = false;
        return status_;
    }
    uint16_t count = latch_valid_ ? latched_ : current_count();
    if (!read_high_next_) {
        read_high_next_ = true;
        return static_cast<uint8_t>(count & 0xFF);
    }
    read_high_next_ = false;
    latch_valid_ = false;
    return static_cast<uint8_t>(count >> 8);
}

void PitModel::out(uint16_t port, uint8_t value) {
    if (port != 0x43) return;  // a reload is not modelled: channel 0 keeps 65536
    if ((value & kSelectMask) == kSelectReadBack) {
        if (!(value & kRbCounter0)) return;
        if (!(value & kRbNoStatus) && !status_latched_) {
            uint64_t ticks = ticks_at(clock_->now());
            // Mode 3: the output is high for the first half of each period.
            bool out_high = mode_ != 3 || ((ticks * 2) / 0x10000) % 2 == 0;
            status_ = static_cast<uint8_t>((out_high ? kStatusOutput : 0) | kStatusLowHigh | (mode_ << 1));
            status_latched_ = true;
        }
        if (!(value & kRbNoCount)) latch_count();
        return;
    }
    if ((value & kSelectMask) != 0) return;  // another channel
    if ((value & kAccessMask) == 0) {
        latch_count();  // the counter latch command
    }
    // Programming channel 0 (mode and reload) is not modelled: the station's
    // firmware set it up, and the system only reads it.
}

}  // namespace vexsim
