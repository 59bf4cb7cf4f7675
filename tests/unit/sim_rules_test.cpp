// The hardware rules of the simulated station that a host bug would meet on a
// real station, one row a rule: a station and a few accesses through the
// primitives, each read with the exact value the device must show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

// One access. A BIOS read or an input expects value; a write or an output
// puts it; a wait lets value microseconds pass.
struct Step {
    enum Op { Read, Write, In, Out, Wait } op;
    unsigned bus = 0, devfn = 0, reg = 0;  // an input or output: reg is the port
    uint32_t value = 0;
    unsigned width = 4;  // of a BIOS access
};

Step rd(unsigned bus, unsigned devfn, unsigned reg, uint32_t expect, unsigned width = 4) {
    return {Step::Read, bus, devfn, reg, expect, width};
}
Step wr(unsigned bus, unsigned devfn, unsigned reg, uint32_t value, unsigned width = 4) {
    return {Step::Write, bus, devfn, reg, value, width};
}
Step in(unsigned port, uint8_t expect) { return {Step::In, 0, 0, port, expect}; }
Step out(unsigned port, uint8_t value) { return {Step::Out, 0, 0, port, value}; }
Step wait(uint32_t us) { return {Step::Wait, 0, 0, 0, us}; }

using Steps = std::vector<Step>;

unsigned devfn(unsigned dev, unsigned fn = 0) { return dev << 3 | fn; }

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The SMBus controller at I/O 0xF000 on the host bus.
constexpr unsigned STS = 0xF000, CNT = 0xF002, CMD = 0xF003, SLVA = 0xF004, D0 = 0xF005;

// Slot power of module 0 switched as the driver does it: a write-byte-data of
// the control byte, then a wait for its end.
Steps slot_power(bool on) {
    return {out(STS, 0x1E), out(SLVA, 0x98), out(CMD, 0x84), out(D0, on ? 0x30 : 0x20), out(CNT, 0x48), wait(1000)};
}

// The host bus: the SMBus controller (with the keys given), a root port to
// bus 3, where the card of module 0 sits at 03:00.0 with the keys given, and
// further functions of the host bus when given.
std::string station(const std::string& card_keys, const std::string& smbus_keys = "", const std::string& extra = "",
                    const std::string& host_functions = "") {
    return R"({ "pci": { "bus": [ )" + (host_functions.empty() ? "" : host_functions + ",") + R"(
    { "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500", "smbus": true,
      "bars": [ null, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" } ])" +
           (smbus_keys.empty() ? "" : ", " + smbus_keys) + R"( },
    { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "secondary": 3, "subordinate": 3, "bus": [
      { "dev": 0, "slot": 0, "vendor": "0x8086", "device": "0x105E", "class": "0x020000")" +
           (card_keys.empty() ? "" : ", " + card_keys) + R"( } ] } ] },
  "modules": [ { "address": 0 } ])" +
           (extra.empty() ? "" : ", " + extra) + " }";
}

constexpr unsigned ROOT_PORT = 28 << 3;
constexpr unsigned SMBUS = 31 << 3 | 3;

// A host bridge at 00:00.0, and a CardBus bridge at 00:04.0 numbered 0/5/5
// with an empty bus behind.
const char* const kHostBridge = R"({ "dev": 0, "vendor": "0x8086", "device": "0x29C0", "class": "0x060000" })";
const char* const kCardbusBridge =
    R"({ "dev": 4, "type": "cardbus", "vendor": "0x104C", "device": "0xAC56", "secondary": 5, "subordinate": 5, "bus": [] })";

// A power-management capability at 0x40 (next 0x50, capabilities 0x0003) and
// an MSI capability at 0x50 (the last, message control 0x0080).
const char* const kCapabilities = R"("status": "0x0010",
    "regs": { "0x34": "0x00000040", "0x40": "0x00035001", "0x44": "0x00008000", "0x50": "0x00800005" })";

// The station with a settle time of ms milliseconds.
std::string settling(const std::string& text, int ms) {
    nlohmann::json doc = nlohmann::json::parse(text);
    doc["pci"]["settle_ms"] = ms;
    return doc.dump();
}

struct RuleCase {
    const char* name;
    std::string station;
    Steps steps;
    std::vector<std::string> smb_trace = {};  // the "smb" lines expected, when given
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

class HardwareRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HardwareRule, RegistersShowExactlyWhatTheDeviceWould) {
    const RuleCase& c = GetParam();
    vexsim::use_station_json(c.station);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        __dpmi_regs r{};
        switch (s.op) {
        case Step::Read:
        case Step::Write: {
            const bool write = s.op == Step::Write;
            r.b.ah = 0xB1;
            r.b.al = static_cast<uint8_t>((write ? 0x0B : 0x08) + (s.width == 4 ? 2 : s.width - 1));
            r.b.bh = static_cast<uint8_t>(s.bus);
            r.b.bl = static_cast<uint8_t>(s.devfn);
            r.w.di = static_cast<uint16_t>(s.reg);
            r.d.ecx = write ? s.value : 0;
            ASSERT_EQ(__dpmi_int(0x1A, &r), 0);
            EXPECT_EQ(r.b.ah, 0);
            if (!write) {
                const uint32_t mask = s.width == 4 ? 0xFFFFFFFFu : (1u << (8 * s.width)) - 1;
                EXPECT_EQ(hex(r.d.ecx & mask), hex(s.value)) << "read " << s.bus << ":" << s.devfn << " reg " << s.reg;
            }
            break;
        }
        case Step::In: EXPECT_EQ(hex(inp(static_cast<unsigned short>(s.reg))), hex(s.value)) << "port " << s.reg; break;
        case Step::Out: outp(static_cast<unsigned short>(s.reg), static_cast<unsigned char>(s.value)); break;
        case Step::Wait:
            r.b.ah = 0x86;
            r.w.cx = static_cast<uint16_t>(s.value >> 16);
            r.w.dx = static_cast<uint16_t>(s.value);
            __dpmi_int(0x15, &r);
            break;
        }
    }
    if (c.smb_trace.empty()) return;
    std::vector<std::string> smb;
    for (const std::string& l : vexsim::trace_lines()) {
        const std::string body = l.substr(l.find(' ') + 1);
        if (body.rfind("smb ", 0) == 0) smb.push_back(body);
    }
    EXPECT_EQ(smb, c.smb_trace);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HardwareRule,
    ::testing::Values(
        // Power-on brings back everything the station file describes of the
        // device-specific area; the header's firmware registers come up 0.
        RuleCase{"CapabilityListSurvivesAPowerCycle", station(kCapabilities),
                 Steps{wr(3, 0, 0x44, 0x00000003), rd(3, 0, 0x44, 0x00000003)} + slot_power(false) +
                     Steps{rd(3, 0, 0x00, 0xFFFFFFFF)} + slot_power(true) +
                     Steps{rd(3, 0, 0x04, 0x00100000), rd(3, 0, 0x34, 0x00000040), rd(3, 0, 0x40, 0x00035001),
                           rd(3, 0, 0x44, 0x00008000), rd(3, 0, 0x50, 0x00800005)}},
        // The list's IDs and next pointers do not take a write; the rest of
        // the area is writable unless the file says otherwise.
        RuleCase{"CapabilityIdsAndNextPointersAreReadOnly", station(kCapabilities),
                 Steps{wr(3, 0, 0x40, 0xFFFFFFFF), rd(3, 0, 0x40, 0xFFFF5001), wr(3, 0, 0x50, 0),
                       rd(3, 0, 0x50, 0x00000005), wr(3, 0, 0x51, 0x60, 1), rd(3, 0, 0x50, 0x00000005)}},
        // The power-management status bit, write-one-to-clear where the file
        // says, beside read-only capabilities and writable control bits.
        RuleCase{"WriteOneToClearAtADescribedPosition",
                 station(std::string(kCapabilities) +
                         R"(, "write_mask": { "0x40": 0, "0x44": "0x00000103" }, "rw1c": { "0x44": "0x00008000" })"),
                 Steps{wr(3, 0, 0x40, 0xFFFFFFFF), rd(3, 0, 0x40, 0x00035001), wr(3, 0, 0x44, 0x00000103),
                       rd(3, 0, 0x44, 0x00008103), wr(3, 0, 0x45, 0x81, 1), rd(3, 0, 0x44, 0x00000103),
                       wr(3, 0, 0x44, 0xFFFF0000), rd(3, 0, 0x44, 0x00000000)}},
        // A read that reaches no function ends in master abort: the bridge
        // that put it on its secondary bus records Received Master Abort in
        // its secondary status, which a write of 1 clears.
        RuleCase{"ReceivedMasterAbortBehindABridge", station(""),
                 Steps{rd(0, ROOT_PORT, 0x1C, 0x00000000), rd(3, devfn(1), 0x00, 0xFFFFFFFF),
                       rd(3, 0, 0x00, 0x105E8086), rd(0, ROOT_PORT, 0x1C, 0x20000000),
                       wr(0, ROOT_PORT, 0x1E, 0x2000, 2), rd(0, ROOT_PORT, 0x1C, 0x00000000),
                       rd(3, devfn(0, 1), 0x10, 0x000000FF, 1), rd(0, ROOT_PORT, 0x1C, 0x20000000)}},
        // A card whose slot is off does not answer either.
        RuleCase{"ReceivedMasterAbortFromACardWithoutPower", station(""),
                 slot_power(false) + Steps{rd(3, 0, 0x00, 0xFFFFFFFF), rd(0, ROOT_PORT, 0x1C, 0x20000000)}},
        // On the host bus, and for a bus that no bridge claims, the host
        // bridge records it in its status; without a host bridge nothing does.
        RuleCase{"ReceivedMasterAbortOnTheHostBus", station("", "", "", kHostBridge),
                 Steps{rd(0, devfn(5), 0x00, 0xFFFFFFFF), rd(0, 0, 0x04, 0x20000000), wr(0, 0, 0x06, 0x2000, 2),
                       rd(0, 0, 0x04, 0x00000000), rd(9, 0, 0x00, 0xFFFFFFFF), rd(0, 0, 0x04, 0x20000000),
                       rd(0, ROOT_PORT, 0x1C, 0x00000000)}},
        RuleCase{"NoHostBridgeRecordsNothing", station(""),
                 Steps{rd(0, devfn(5), 0x00, 0xFFFFFFFF), rd(0, devfn(31, 3), 0x04, 0x00000001),
                       rd(0, ROOT_PORT, 0x1C, 0x00000000)}},
        // A CardBus bridge has its secondary status at 0x16.
        RuleCase{"ReceivedMasterAbortBehindACardbusBridge", station("", "", "", kCardbusBridge),
                 Steps{rd(5, 0, 0x00, 0xFFFFFFFF), rd(0, devfn(4), 0x14, 0x20000000), wr(0, devfn(4), 0x16, 0x2000, 2),
                       rd(0, devfn(4), 0x14, 0x00000000)}},
        // A bridge in secondary bus reset still takes the cycle; nothing
        // behind it answers, and it records the master abort itself.
        RuleCase{
            "ReceivedMasterAbortDuringASecondaryBusReset", station(""),
            Steps{wr(0, ROOT_PORT, 0x3E, 0x0040, 2), rd(3, 0, 0x00, 0xFFFFFFFF), rd(0, ROOT_PORT, 0x1C, 0x20000000),
                  wr(0, ROOT_PORT, 0x3E, 0x0000, 2), rd(3, 0, 0x00, 0x105E8086)}},
        // The SMBus controller runs a transaction only while its host enable
        // (configuration register 0x40 bit 0) is set: a start with it clear
        // runs nothing and leaves the status as it was.
        RuleCase{"ATransactionWithHostEnableClear",
                 station("", R"("regs": { "0x40": "0x00000000" })"),
                 slot_power(false) +
                     Steps{in(STS, 0x00), in(CNT, 0x08), rd(3, 0, 0x00, 0x105E8086), wr(0, SMBUS, 0x40, 0x00000001)} +
                     slot_power(false) + Steps{in(STS, 0x42), rd(3, 0, 0x00, 0xFFFFFFFF)},
                 {"smb start-disabled status=0x00", "smb write-byte-data addr=0x98 cmd=0x84 data=0x20 status=0x02"}},
        // Without a word on 0x40 the firmware has set host enable.
        RuleCase{"HostEnableAsTheFirmwareLeavesIt",
                 station(""),
                 Steps{rd(0, SMBUS, 0x40, 0x00000001)} + slot_power(false) + Steps{in(STS, 0x02)},
                 {"smb write-byte-data addr=0x98 cmd=0x84 data=0x20 status=0x02"}},
        // With a settle time, a card whose slot power came on reads as absent
        // until it has passed: the power came on when the transaction ended,
        // 200 us into the driver's wait of 1 ms.
        RuleCase{"ACardSettlesAfterSlotPowerOn", settling(station(""), 5),
                 slot_power(false) + slot_power(true) +
                     Steps{rd(3, 0, 0x00, 0xFFFFFFFF), rd(0, ROOT_PORT, 0x1C, 0x20000000), wait(4198),
                           rd(3, 0, 0x00, 0xFFFFFFFF), wait(1), rd(3, 0, 0x00, 0x105E8086)}},
        RuleCase{"ABusSettlesAfterASecondaryBusReset", settling(station(""), 2),
                 Steps{wr(0, ROOT_PORT, 0x3E, 0x0040, 2), wr(0, ROOT_PORT, 0x3E, 0x0000, 2), rd(3, 0, 0x00, 0xFFFFFFFF),
                       wait(1999), rd(3, 0, 0x00, 0xFFFFFFFF), wait(1), rd(3, 0, 0x00, 0x105E8086)}},
        // Without one, it answers at once.
        RuleCase{"NoSettleTimeByDefault", station(""),
                 slot_power(false) + slot_power(true) + Steps{rd(3, 0, 0x00, 0x105E8086)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
