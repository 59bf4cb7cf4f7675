// A MOX test module: an SMBus slave at 7-bit address 0x4C + n with six
// commands: status byte, part number, ADC result (reads); control, beeper,
// start conversion (writes). Slot power lives on the PCI side, where the
// card in the slot answers or not; the module switches it and reports it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "config/node.h"
#include "config/numbered.h"
#include "smbus/slave.h"

namespace vexsim {

class Station;
struct ModuleView;

// Module commands.
// clang-format off
inline constexpr uint8_t MOX_CMD_STATUS = 0x00;           // read byte data: the status byte
    inline constexpr uint8_t MOX_ST_PCAM = 0x80;          // pcam mode
    inline constexpr uint8_t MOX_ST_POWER = 0x40;         // slot power
    inline constexpr uint8_t MOX_ST_CARD = 0x20;          // card present
    inline constexpr uint8_t MOX_ST_GO = 0x10;            // GO lamp
    inline constexpr uint8_t MOX_ST_NG = 0x08;            // NG lamp
    inline constexpr uint8_t MOX_ST_AUX33 = 0x04;         // 3.3 V auxiliary power: on while the module is there
    inline constexpr uint8_t MOX_ST_PG33 = 0x02;          // 3.3 V power good
    inline constexpr uint8_t MOX_ST_PG2 = 0x01;           // second-rail power good
inline constexpr uint8_t MOX_CMD_PARTNO = 0x01;           // read byte data: the part number, type in bits 2..0
inline constexpr uint8_t MOX_CMD_ADCDATA = 0x02;          // read word data: channel tag in bits 15..12, code in 11..0
inline constexpr uint8_t MOX_CMD_CONTROL = 0x84;          // write byte data: four fields of select bit, value bit
    inline constexpr uint8_t MOX_CTL_PCAM = 0x80;         // pcam mode, value 0x40
    inline constexpr uint8_t MOX_CTL_POWER = 0x20;        // slot power, value 0x10
    inline constexpr uint8_t MOX_CTL_GO = 0x08;           // GO lamp, value 0x04
    inline constexpr uint8_t MOX_CTL_NG = 0x02;           // NG lamp, value 0x01
inline constexpr uint8_t MOX_CMD_BEEPER = 0x85;           // write byte data: duration in bits 3..2, pitch in 1..0
inline constexpr uint8_t MOX_CMD_ADCCONV = 0x86;          // write byte data: one channel bit of the upper nibble
// clang-format on

class MoxModule : public SmbSlave {
public:
    // Reads one entry of "modules"; the PCI side must be configured already.
    MoxModule(Station& st, Node& n);

    int address() const { return address_; }
    uint8_t address8() const { return static_cast<uint8_t>(0x98 + 2 * address_); }
    bool power_at_start() const { return power_at_start_; }

    bool transfer(SmbTransfer& x) override;
    void commit(const SmbTransfer& x) override;

    uint8_t status_byte() const;
    void save_state(json& out) const;
    void restore_state(Node& n);
    ModuleView view() const;
    void describe(std::ostream& os) const;

private:
    struct Nack {
        std::optional<NumberRange> numbers;
        std::optional<uint8_t> command;
    };
    struct Beep {
        uint8_t byte;
        uint64_t at;
    };
    struct Conversion {
        uint8_t channel;
        uint64_t at;
        uint16_t word;  // sampled when the conversion starts
    };

    bool nacked(const SmbTransfer& x) const;
    uint16_t convert(uint8_t channel) const;
    bool result_ready(uint64_t t) const;

    Station* st_;
    int address_ = 0;

    // What the station file says.
    bool present_ = true;
    uint8_t part_number_ = 0;
    std::optional<uint8_t> status_;
    bool power_at_start_ = false;
    bool power_fails_ = false;
    double rails_[4] = {};  // v33, i33, v2, i2
    double rails_unpowered_[4] = {};
    bool adc_present_ = true;
    uint64_t conversion_us_ = 1000;
    bool wrong_tag_ = false;
    std::optional<uint16_t> raw_;
    std::vector<Nack> nacks_;

    // State the programs change.
    bool pcam_ = false, go_ = false, ng_ = false;
    std::optional<Beep> beep_;
    std::optional<Conversion> conversion_;

    // This run.
    uint64_t transfers_ = 0;
};

}  // namespace vexsim
