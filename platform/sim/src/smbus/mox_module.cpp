// The MOX module: its commands, slot power through the PCI side, the ADC and
// the fault schedule.
#include "smbus/mox_module.h"

#include <cmath>
#include <ostream>

#include "core/station.h"
#include "vexsim/sim.h"

namespace vexsim {

namespace {

// The channel bits of a conversion start, in the order of the rails.
constexpr uint8_t kChannels[4] = {0x80, 0x40, 0x20, 0x10};
// ADC multipliers: types 0 and 2, types 1 and 3 (a type of 4 to 7 converts
// as the type of its lowest bit).
constexpr double kMultipliers[2][4] = {{2.0, 0.5, 1.0, 0.25}, {2.0, 1.0, 6.0, 1.0}};
// The order has to match kChannels, the columns of kMultipliers and the rails arrays, because one
// index serves them all.
const char* const kRailKeys[4] = {"v33", "i33", "v2", "i2"};

// The rail a channel byte selects: its upper nibble holds exactly one bit.
int channel_index(uint8_t channel_byte) {
    // The whole upper nibble is compared, so 0xC0 and 0x00 select nothing, while the lower nibble
    // is ignored: 0x4F gives index 1.
    for (int i = 0; i < 4; ++i)
        if ((channel_byte & 0xF0) == kChannels[i]) return i;
    return -1;
}

void read_rails(Node& parent, const std::string& key, const double (&defaults)[4], double (&rails)[4]) {
    // The defaults go in first, so the early return for an absent key still leaves all four rails
    // set.
    for (int i = 0; i < 4; ++i) rails[i] = defaults[i];
    if (!parent.has(key)) {
        parent.ignore(key);
        return;
    }
    Node r(parent.raw(key), parent.sub(key));
    for (int i = 0; i < 4; ++i) rails[i] = r.real(kRailKeys[i], defaults[i]);
    r.done();
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

MoxModule::MoxModule(Station& st, Node& n) : st_(&st) {
    address_ = static_cast<int>(n.num("address", 3));
    present_ = n.flag("present", true);
    part_number_ = static_cast<uint8_t>(n.num("part_number", 0xFF, 0));
    if (auto s = n.opt_num("status", 0xFF)) status_ = static_cast<uint8_t>(*s);
    // The default depends on address_, read above, and on a PCI side that is already configured: a
    // slot with a card starts powered, an empty one does not.
    power_at_start_ = n.flag("power_at_start", st.pci.slot_has_card(address_));
    power_fails_ = n.flag("power_fails", false);

    // Bit 0 of the part number picks the second rail here and the multiplier row in convert().
    // Part number 3 means 12 V and row 1, part number 2 means 1.5 V and row 0.
    const bool second_rail_12v = part_number_ & 1;
    const double nominal[4] = {3.3, 0.5, second_rail_12v ? 12.0 : 1.5, 0.25};
    const double zero[4] = {0, 0, 0, 0};
    read_rails(n, "rails", nominal, rails_);
    read_rails(n, "rails_unpowered", zero, rails_unpowered_);

    if (n.has("adc")) {
        Node a(n.raw("adc"), n.sub("adc"));
        adc_present_ = a.flag("present", true);
        conversion_us_ = a.num("conversion_us", 10000000, 1000);
        wrong_tag_ = a.flag("wrong_tag", false);
        if (auto raw = a.opt_num("raw", 0xFFFF)) raw_ = static_cast<uint16_t>(*raw);
        a.done();
    } else {
        n.ignore("adc");
    }

    const json& nacks = array_at(n, "nack");
    for (size_t i = 0; i < nacks.size(); ++i) {
        Node e(nacks[i], item_path(n.sub("nack"), i));
        Nack k;
        k.numbers = read_range(e, "transfer");
        if (auto c = e.opt_num("command", 0xFF)) k.command = static_cast<uint8_t>(*c);
        // An entry with neither condition would refuse every transfer, since nacked() tests only
        // the conditions that are present.
        if (!k.numbers && !k.command) e.fail("expected transfer, from/to or command");
        e.done();
        nacks_.push_back(k);
    }
    n.done();
}

bool MoxModule::nacked(const SmbTransfer& x) const {
    bool has_command =
        x.kind == SmbTransfer::ReadData || x.kind == SmbTransfer::WriteData || x.kind == SmbTransfer::SendByte;
    for (const Nack& k : nacks_) {
        // An entry that gives both a range and a command has to match on both. transfer() has
        // already counted the current transfer at this point.
        if (k.numbers && !k.numbers->contains(transfers_)) continue;
        // Quick and receive byte carry no command, so an entry with a command never matches them,
        // whatever x.cmd holds.
        if (k.command && (!has_command || *k.command != x.cmd)) continue;
        return true;
    }
    return false;
}

// The end time itself counts as ready: a conversion started at 5000 us that takes 1000 us can be
// read from 6000 us on.
bool MoxModule::result_ready(uint64_t t) const { return conversion_ && t >= conversion_->at + conversion_us_; }

bool MoxModule::transfer(SmbTransfer& x) {
    // Refused transfers are counted too, even by an absent module, so the numbers in "nack" follow
    // the bus and not the successes. Apart from this count nothing changes here; the effects of a
    // write wait for commit().
    ++transfers_;
    if (!present_ || nacked(x)) return false;
    switch (x.kind) {
    case SmbTransfer::Quick: return true;
    case SmbTransfer::SendByte:
        // A command byte with no data: acknowledged when it is a command, no effect.
        return x.cmd == MOX_CMD_STATUS || x.cmd == MOX_CMD_PARTNO || x.cmd == MOX_CMD_ADCDATA ||
               x.cmd == MOX_CMD_CONTROL || x.cmd == MOX_CMD_BEEPER || x.cmd == MOX_CMD_ADCCONV;
    case SmbTransfer::ReceiveByte: x.data = status_byte(); return true;
    case SmbTransfer::ReadData:
        if (x.size == 1 && x.cmd == MOX_CMD_STATUS) {
            x.data = status_byte();
            return true;
        }
        if (x.size == 1 && x.cmd == MOX_CMD_PARTNO) {
            x.data = part_number_;
            return true;
        }
        // A read before the conversion is ready is not acknowledged. Reading does not use the
        // result up, so the same word can be read again until another conversion starts.
        if (x.size == 2 && x.cmd == MOX_CMD_ADCDATA && result_ready(x.at)) {
            x.data = conversion_->word;
            return true;
        }
        return false;
    case SmbTransfer::WriteData:
        if (x.size != 1) return false;
        if (x.cmd == MOX_CMD_CONTROL || x.cmd == MOX_CMD_BEEPER) return true;
        // This check protects convert(), which indexes its tables with channel_index() and does
        // not test for -1. A byte of 0xC0 is refused here and so never reaches commit().
        return x.cmd == MOX_CMD_ADCCONV && channel_index(static_cast<uint8_t>(x.data)) >= 0;
    }
    return false;
}

void MoxModule::commit(const SmbTransfer& x) {
    if (x.kind != SmbTransfer::WriteData) return;
    const uint8_t b = static_cast<uint8_t>(x.data);
    switch (x.cmd) {
    case MOX_CMD_CONTROL:
        // Each field changes only when its select bit is set.
        if (b & MOX_CTL_PCAM) pcam_ = b & (MOX_CTL_PCAM >> 1);
        // The value bit sits directly below its select bit, hence the shift by one here and in the
        // other fields.
        if (b & MOX_CTL_POWER) {
            bool on = b & (MOX_CTL_POWER >> 1);
            // With power_fails_ set, switching on is acknowledged but has no effect, while
            // switching off still works.
            if (!on || !power_fails_) st_->pci.set_slot_power(address_, on, x.at);
        }
        if (b & MOX_CTL_GO) go_ = b & (MOX_CTL_GO >> 1);
        if (b & MOX_CTL_NG) ng_ = b & (MOX_CTL_NG >> 1);
        break;
    case MOX_CMD_BEEPER: beep_ = Beep{b, x.at}; break;
    // The word is fixed when the conversion starts, so a change of slot power during the
    // conversion time does not alter it. A new start replaces the earlier conversion, even one not
    // yet ready.
    case MOX_CMD_ADCCONV: conversion_ = Conversion{static_cast<uint8_t>(b & 0xF0), x.at, convert(b)}; break;
    default: break;
    }
}

// The result word of a conversion started now.
uint16_t MoxModule::convert(uint8_t channel_byte) const {
    const int i = channel_index(channel_byte);
    // A configured raw word replaces the whole result, tag included, so wrong_tag_ has no effect
    // on it.
    if (raw_) return *raw_;
    const double mul = kMultipliers[part_number_ & 1][i];
    const double value = st_->pci.slot_powered(address_) ? rails_[i] : rails_unpowered_[i];
    // For part number 0, 3.3 on the first channel gives 3.3 / (2.0 * 2.5) * 4096 = 2703.36,
    // rounded to 2703 or 0xA8F. With the tag 0x80 the word becomes 0x8A8F.
    double code = std::round(value / (mul * 2.5) * 4096.0);
    // The negated test also catches NaN, which could not be converted to an integer. The cap at
    // 4095 keeps the code in 12 bits, clear of the tag in the top four.
    if (!(code >= 0)) code = 0;
    if (code > 4095) code = 4095;
    uint16_t word = static_cast<uint16_t>(code);
    // A wrong tag is the next channel's bit.
    const uint8_t tag = wrong_tag_ ? kChannels[(i + 1) % 4] : kChannels[i];
    if (adc_present_) word = static_cast<uint16_t>(word | tag << 8);
    return word;
}

uint8_t MoxModule::status_byte() const {
    // A configured status byte hides the live flags, both on the bus and in describe().
    if (status_) return *status_;
    const bool powered = st_->pci.slot_powered(address_);
    uint8_t b = MOX_ST_AUX33;
    if (pcam_) b |= MOX_ST_PCAM;
    // All three bits follow the slot's power state alone; the voltages in rails_ play no part.
    if (powered) b |= MOX_ST_POWER | MOX_ST_PG33 | MOX_ST_PG2;
    if (st_->pci.slot_has_card(address_)) b |= MOX_ST_CARD;
    if (go_) b |= MOX_ST_GO;
    if (ng_) b |= MOX_ST_NG;
    return b;
}

// Slot power is held by the PCI side and is not repeated here, and the transfer count is not saved
// either.
void MoxModule::save_state(json& out) const {
    out["address"] = address_;
    out["pcam"] = pcam_;
    out["go"] = go_;
    out["ng"] = ng_;
    out["beep"] = beep_ ? json{{"byte", hex(beep_->byte, 2)}, {"at_us", beep_->at}} : json(nullptr);
    out["adc"] = conversion_ ? json{{"channel", hex(conversion_->channel, 2)},
                                    {"at_us", conversion_->at},
                                    {"word", hex(conversion_->word, 4)}}
                             : json(nullptr);
}

void MoxModule::restore_state(Node& n) {
    pcam_ = n.flag("pcam", false);
    go_ = n.flag("go", false);
    ng_ = n.flag("ng", false);
    // Cleared first, so that a state without a beep does not leave an earlier one standing;
    // conversion_ is treated the same way.
    beep_.reset();
    if (n.has("beep")) {
        Node b(n.raw("beep"), n.sub("beep"));
        beep_ = Beep{static_cast<uint8_t>(b.num("byte", 0xFF)), b.num("at_us", UINT64_MAX / 4)};
        b.done();
    } else {
        n.ignore("beep");
    }
    conversion_.reset();
    if (n.has("adc")) {
        Node a(n.raw("adc"), n.sub("adc"));
        uint8_t channel = static_cast<uint8_t>(a.num("channel", 0xFF));
        if (channel_index(channel) < 0) a.fail_at("channel", "expected 0x80, 0x40, 0x20 or 0x10");
        // The limit on the start time leaves room for result_ready() to add conversion_us_ without
        // wrapping around.
        conversion_ = Conversion{channel, a.num("at_us", UINT64_MAX / 4), static_cast<uint16_t>(a.num("word", 0xFFFF))};
        a.done();
    } else {
        n.ignore("adc");
    }
    n.done();
}

ModuleView MoxModule::view() const {
    ModuleView v;
    v.present = present_;
    v.pcam = pcam_;
    v.power = st_->pci.slot_powered(address_);
    v.go = go_;
    v.ng = ng_;
    v.card = st_->pci.slot_has_card(address_);
    // The value -1 tells "no beep yet" apart from a beep byte of 0.
    v.last_beep = beep_ ? beep_->byte : -1;
    return v;
}

void MoxModule::describe(std::ostream& os) const {
    os << "module " << address_ << " (SMBus address " << hex(address8(), 2) << "): ";
    if (present_)
        os << "present, part number " << hex(part_number_, 2) << " (type " << (part_number_ & 7) << "), status byte "
           << hex(status_byte(), 2) << "\n";
    else
        os << "absent (acknowledges nothing)\n";
    os << "  slot power " << on_off(st_->pci.slot_powered(address_)) << ", pcam mode " << on_off(pcam_) << ", GO lamp "
       << on_off(go_) << ", NG lamp " << on_off(ng_) << "\n";
    os << "  last beep: ";
    // Bits 3..2 are printed as the duration and bits 1..0 as the pitch: 0x0E shows duration 3 and
    // pitch 2.
    if (beep_)
        os << hex(beep_->byte, 2) << " at " << beep_->at << " us, duration " << ((beep_->byte >> 2) & 3)
           << " and pitch " << (beep_->byte & 3) << " (each 0 to 3)\n";
    else
        os << "none\n";
    os << "  card: " << st_->pci.card_text(address_) << "\n";
}

}  // namespace vexsim
