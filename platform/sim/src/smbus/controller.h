// The SMBus host controller of the chipset: a small state machine over its
// registers. A start latches the address, command and data registers and
// runs the transaction for a fixed time of the station clock with host busy
// set; the model catches up with the clock lazily, at every register access
// and before every wait, and traces each transaction as it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "config/node.h"
#include "config/numbered.h"
#include "smbus/bus.h"

namespace vexsim {

class Station;

// Register offsets from the controller's I/O base, and their bits.
// clang-format off
inline constexpr unsigned SMB_HST_STS = 0;                // host status
    inline constexpr unsigned SMB_STS_HOST_BUSY = 0x01;   // a transaction runs; software cannot clear it
    inline constexpr unsigned SMB_STS_INTR = 0x02;        // the transaction completed
    inline constexpr unsigned SMB_STS_DEV_ERR = 0x04;     // the slave did not acknowledge
    inline constexpr unsigned SMB_STS_BUS_ERR = 0x08;     // collision
    inline constexpr unsigned SMB_STS_FAILED = 0x10;      // the transaction was killed
    inline constexpr unsigned SMB_STS_SMBALERT = 0x20;
    inline constexpr unsigned SMB_STS_INUSE = 0x40;       // semaphore: set by a read that finds it clear
    inline constexpr unsigned SMB_STS_BYTE_DONE = 0x80;   // block transfers only: never set here
    inline constexpr unsigned SMB_STS_CLEARABLE = 0x7E;   // the bits a write of 1 clears
    inline constexpr unsigned SMB_STS_ERRORS = SMB_STS_DEV_ERR | SMB_STS_BUS_ERR | SMB_STS_FAILED;
inline constexpr unsigned SMB_HST_CNT = 2;                // host control
    inline constexpr unsigned SMB_CNT_START = 0x40;       // start; reads back 0
    inline constexpr unsigned SMB_CNT_PROTOCOL = 0x1C;    // bits 4..2: 0 quick, 1 byte, 2 byte data, 3 word data
inline constexpr unsigned SMB_HST_CMD = 3;                // host command
inline constexpr unsigned SMB_XMIT_SLVA = 4;              // transmit slave address: bits 7..1 the address, bit 0 read
inline constexpr unsigned SMB_HST_D0 = 5;                 // host data 0: the byte, the low byte of a word
inline constexpr unsigned SMB_HST_D1 = 6;                 // host data 1: the high byte of a word
// clang-format on

class SmbController {
public:
    // Reads the "smbus" object of the station file (absent: the defaults).
    void configure(Station& st, const json& doc, SmbBus& bus);
    void save_state(json& out) const;
    void restore_state(Node& n);

    uint8_t in(unsigned offset);
    void out(unsigned offset, uint8_t value);
    // Ends a transaction that is over by time t.
    void catch_up(uint64_t t);
    // Ends a transaction still running (the program ends): the clock moves
    // on to its end.
    void settle();

    uint8_t status_register() const;

private:
    struct Forced {
        NumberRange numbers;
        uint8_t status;
    };
    struct Running {
        uint8_t protocol, address, command, data0, data1;
        uint64_t number, ends_at;
    };

    void start();
    void finish();
    bool busy() const { return stuck_busy_ || running_.has_value(); }

    Station* st_ = nullptr;
    SmbBus* bus_ = nullptr;

    // Knobs.
    uint64_t duration_us_ = 200;
    bool inuse_bit_ = true, bus_error_ = false, failed_ = false, stuck_busy_ = false;
    uint64_t busy_reads_ = 0;
    std::vector<Forced> forced_;

    // Registers (host busy is not held: it is there while a transaction runs).
    uint8_t sts_ = 0, cnt_ = 0, cmd_ = 0, slva_ = 0, d0_ = 0, d1_ = 0;

    // This run.
    std::optional<Running> running_;
    uint64_t transactions_ = 0;  // transactions run, counted from 1
    uint64_t status_reads_ = 0;
};

}  // namespace vexsim
