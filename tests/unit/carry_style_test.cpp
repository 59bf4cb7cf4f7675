// Reads that store nothing. A PCI BIOS whose failing call sets carry and
// leaves AH at 0 makes the protected-mode read functions return 0 and leave
// the caller's variable as it was. Each row below is a place in the library
// that reads such a variable and then tests or writes it: what it prints,
// what it leaves behind, and that it writes nothing into the device.
//
// Each call runs on a stack that holds a stale pattern, one that a variable
// left unset would act on (a zero command word, the card's own identity), so
// that such a variable shows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "in_process.h"
#include "moxctrl.h"
#include "pci.h"
#include "pcilib.h"
#include "smbctrl.h"
#include "vexsim/sim.h"

using vexo_test::json;
using vexo_test::pci_calls;
using vexo_test::stdout_of;
using vexo_test::TraceEvent;

namespace {

// Fills the stack below the caller with the pattern, so that the frames of
// the next call start out holding it.
__attribute__((noinline)) void paint_stack(uint32_t pattern) {
    volatile uint32_t area[4096];
    for (volatile uint32_t& w : area) w = pattern;
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// A station whose host bus holds a network function at device 1 with these
// fields, in the carry error style.
std::string nic_station(const std::string& fields) {
    return R"({ "pci_bios": { "error_style": "carry" }, "pci": { "bus": [
      { "dev": 0, "vendor": "0x8086", "device": "0x2E10", "class": "0x060000" },
      { "dev": 1, "vendor": "0x8086", "device": "0x10D3", "class": "0x020000", )" +
           fields + " } ] } }";
}

// The network function as a record, without a scan.
pci_bus nic_bus{};
pci_dev nic_dev{};
pci_dev* nic() {
    nic_bus = pci_bus{};
    nic_dev = pci_dev{};
    nic_dev.bus = &nic_bus;
    nic_dev.devfn = 0x08;
    return &nic_dev;
}

std::string nic_registers() {
    return "command " + hex(*vexsim::config_dword("01.0", 0x04) & 0xFFFF) + " latency " +
           hex(*vexsim::config_dword("01.0", 0x0C) >> 8 & 0xFF);
}

// The module station (module 0 of type 0, its card 0x10B5/0x9054 at bus 0,
// device 3) in the carry error style; the card's doubleword 0 fails from its
// third read on: the scan reads it twice, so the first live read fails.
std::string module_station() {
    json st = vexo_test::mox_station();
    st["pci_bios"]["error_style"] = "carry";
    for (json& f : st["pci"]["bus"])
        if (f.value("name", "") == "card0") f["read_fail"] = json::parse(R"({ "0x00": { "from": 3 } })");
    return st.dump();
}
const uint32_t kCardIds = 0x905410B5;

// ext as "vid/did bus:dev functions type", or "none".
std::string record() {
    if (ext == nullptr) return "none";
    char buf[96];
    snprintf(buf, sizeof buf, "%04X/%04X %u:%u functions %u type %d", (unsigned)ext->vid, (unsigned)ext->did,
             (unsigned)ext->bus, (unsigned)ext->dev, (unsigned)ext->func_count, ext->vexotype);
    return buf;
}

std::string bound(int result) {
    return "result " + std::to_string(result) + ", record " + record() + ", devvalid " + std::to_string(devvalid);
}

struct Row {
    const char* what;
    std::function<std::string()> station;
    std::function<void()> before;       // runs before the trace is cleared
    uint32_t stale;                     // what the stack holds before the call
    std::function<std::string()> call;  // the call under test; what it leaves
    const char* out;
    const char* left;
};

const Row kRows[] = {
    // The command word stays all ones: bus mastering counts as on.
    {"set_master command read",
     [] { return nic_station(R"("command": "0x0002", "latency": 32, "read_fail": [ "0x04" ])"); }, [] {}, 0,
     [] {
         pci_set_master(nic());
         return nic_registers();
     },
     "", "command 00000002 latency 00000020"},
    // The latency byte stays all ones: above 15, not raised.
    {"set_master latency read",
     [] { return nic_station(R"("command": "0x0006", "latency": 8, "read_fail": [ "0x0C" ])"); }, [] {}, 0,
     [] {
         pci_set_master(nic());
         return nic_registers();
     },
     "", "command 00000006 latency 00000008"},
    // The saved value stays all ones, which no BAR reads: a failed read,
    // nothing written, not used.
    {"determine_region saved value",
     [] {
         return nic_station(R"("bars": [ { "kind": "mem32", "size": 4096, "value": "0xFEB00000" } ],
                                "read_fail": { "0x10": { "read": 1 } })");
     },
     [] {}, 0,
     [] {
         _region r;
         memset(&r, 0xAA, sizeof r);
         determine_region(0, 0x08, 0x10, &r);
         char buf[96];
         snprintf(buf, sizeof buf, "region %u %u %u %08X %08X, BAR %s", r.is_io, r.type, r.prefetch, (unsigned)r.base,
                  (unsigned)r.size, hex(*vexsim::config_dword("01.0", 0x10)).c_str());
         return std::string(buf);
     },
     "   \t: Not Used\n", "region 0 0 0 00000000 00000000, BAR FEB00000"},
    // The identity stays all ones: nothing answers there, an empty record.
    {"MoxCtrl_InitEx identity", module_station, [] { smb_Init(); }, kCardIds,
     [] {
         ext = nullptr;
         return bound(MoxCtrl_InitEx(0, 0, 3));
     },
     "", "result 0, record 0000/0000 0:0 functions 0 type 0, devvalid 0"},
    // A mismatch (SelectDevice_vd compares in the same place).
    {"SelectDevice identity", module_station, [] { ASSERT_EQ(MoxCtrl_Init(0), 0); }, kCardIds,
     [] { return bound(SelectDevice(0, 3)); }, "", "result 6, record none, devvalid 0"},
    // The record keeps its functions but no identity, as after a failed read.
    {"MoxCtrl_Init_vd identity", module_station, [] { pci_init(); }, kCardIds,
     [] { return bound(MoxCtrl_Init_vd(1, 0, 0x10B5, 0x9054)); }, "",
     "result 0, record 0000/0000 0:0 functions 1 type 0, devvalid 0"},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class CarryStyle : public testing::TestWithParam<Row> {};

TEST_P(CarryStyle, ReadThatStoresNothingIsNotUsed) {
    const Row& row = GetParam();
    vexsim::use_station_json(row.station());
    stdout_of(row.before);
    vexsim::clear_trace();

    std::string left;
    const std::string out = stdout_of([&] {
        paint_stack(row.stale);
        left = row.call();
    });

    EXPECT_EQ(out, row.out);
    EXPECT_EQ(left, row.left);
    const std::vector<TraceEvent> calls = pci_calls();
    bool failed_read = false;
    for (const TraceEvent& c : calls) {
        EXPECT_NE(c.op.rfind("write-", 0), 0u) << c.text;
        failed_read |= c.op.rfind("read-", 0) == 0 && c.num("cf") == 1 && c.num("ah") == 0;
    }
    EXPECT_TRUE(failed_read) << "no read failed in the carry style";
}

INSTANTIATE_TEST_SUITE_P(Locals, CarryStyle, testing::ValuesIn(kRows),
                         [](const auto& i) { return vexo_test::case_name(i.param.what); });

}  // namespace
