// vexinitb on a PCI BIOS that fails a call by setting carry and leaving AH at
// 0: the read returns 0 and stores nothing. An identity read of the card that
// stores nothing binds the module like an empty location.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "setup_programs.h"

using namespace vexo_test;

namespace {

// The demo station in the carry error style, module 0 of type 0 (so that the
// type column of an empty record and of the module agree), its card's
// function 0 failing reads of doubleword 0 from the third on: the scan reads
// it twice, so the set-up's identity read fails.
json carry_station() {
    json st = demo();
    st["pci_bios"]["error_style"] = "carry";
    st["modules"][0]["part_number"] = "0x20";
    st["modules"][1]["present"] = false;
    st["modules"][2]["present"] = false;
    for (json& port : st["pci"]["bus"]) {
        if (!port.contains("bus")) continue;
        for (json& f : port["bus"])
            if (f.value("slot", -1) == 0 && f.value("fn", 0) == 0)
                f["read_fail"] = json::parse(R"({ "0x00": { "from": 3 } })");
    }
    return st;
}

TEST(VexinitbCarryStyle, IdentityReadThatStoresNothingStoresNoConfiguration) {
    Sandbox sandbox;
    sandbox.station(carry_station().dump());

    RunResult r = sandbox.run("vexinitb", {"0", "3", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "StorePCICFG ........\n");
    EXPECT_EQ(sandbox.files(), (Lines{"VEXO0.txt"}));
    EXPECT_EQ(sandbox.file("VEXO0.txt"), modfile_line(3, 0, 0, 0, 0, 0));

    // The two binds (probe, status, part number) and the identity read,
    // which failed; nothing after it, no write.
    const Lines bind = {"smb read-byte-data addr=0x99 cmd=0x00", "smb read-byte-data addr=0x99 cmd=0x00",
                        "smb read-byte-data addr=0x99 cmd=0x01"};
    EXPECT_EQ(wire(r.trace), bind + bind + Lines{"read-dword bus=0x03 devfn=0x00 reg=0x00"});
    const Lines pci = vexo_test::trace_kind(r.trace, "pci");
    ASSERT_FALSE(pci.empty());
    EXPECT_NE(pci.back().find(" ah=0x00 cf=1 "), std::string::npos) << pci.back();
    // No configuration write of any width.
    for (const TraceEvent& c : pci_calls(r.trace)) EXPECT_NE(c.op.rfind("write-", 0), 0u) << c.text;
}

}  // namespace
