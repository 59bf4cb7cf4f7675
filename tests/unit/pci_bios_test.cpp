// The PCI BIOS layer: what each function loads into the BIOS registers (as the
// simulator's trace shows it), what it takes back, and its failures.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "in_process.h"
#include "pci.h"
#include "vexsim/sim.h"

using vexo_test::case_name;
using vexo_test::pci_calls;
using vexo_test::stdout_of;

namespace {

// The host bridge and the two SMBus functions of
// tests/fixtures/stations/bios_two_smbus_functions.json.
const std::string kStation = vexo_test::fixture_station("bios_two_smbus_functions");

// The same station with this pci_bios object.
std::string station_with_bios(const std::string& pci_bios) {
    // Parses a new copy for each call, so the shared text stays unchanged. The assignment replaces
    // the whole pci_bios object, and settings the fixture had there are not merged.
    vexo_test::json st = vexo_test::json::parse(kStation);
    st["pci_bios"] = vexo_test::json::parse(pci_bios);
    return st.dump();
}

// ---------------------------------------------------------------- reads

enum Width { kByte, kWord, kDword };

// Reads through the function of that width into a variable preset to preset.
int read_config(Width w, int bus, int devfn, int where, uint32_t preset, uint32_t* out) {
    int st = 0;
    switch (w) {
    case kByte: {
        // Each case needs a variable of exactly the width the function writes through its pointer.
        // Widening it afterwards fills with zeros, so a byte read of 0x06 comes back as
        // 0x00000006, and a failed read gives the preset cut to the same width.
        uint8_t v = (uint8_t)preset;
        st = pcibios_read_config_byte(bus, devfn, where, &v);
        *out = v;
        break;
    }
    case kWord: {
        uint16_t v = (uint16_t)preset;
        st = pcibios_read_config_word(bus, devfn, where, &v);
        *out = v;
        break;
    }
    case kDword: {
        uint32_t v = preset;
        st = pcibios_read_config_dword(bus, devfn, where, &v);
        *out = v;
        break;
    }
    }
    return st;
}

// Indexed by Width, so the order must follow the enum.
const char* const kReadOp[] = {"read-byte", "read-word", "read-dword"};

struct ReadCase {
    const char* what;
    Width width;
    // May exceed what the BIOS registers hold: bus 0x100 must arrive as 0, devfn 0x1F8 as 0xF8 and
    // register 0x108 as 0x08.
    int bus, devfn, where;       // as passed
    unsigned bus8, devfn8, reg;  // what the BIOS must see
    // 0x87 is the PCI BIOS code for a bad register number. Word registers must be even and
    // doubleword registers a multiple of four.
    int status;
    uint32_t preset, value;  // value: what the variable holds afterwards
};

// devfn is the device number times 8 plus the function, so 0xF8 is device 31, function 0. An
// absent function is no error: status 0 and all ones. That equals the preset of a failed read
// further down, where only the status tells the two apart.
const ReadCase kReads[] = {
    {"byte takes CL", kByte, 0, 0x00, 0x0B, 0x00, 0x00, 0x0B, 0, 0x5A, 0x06},
    {"word takes CX", kWord, 0, 0xF8, 0x0A, 0x00, 0xF8, 0x0A, 0, 0x5A5A, 0x0C05},
    {"dword takes ECX", kDword, 0, 0xF8, 0x00, 0x00, 0xF8, 0x00, 0, 0, 0x24D38086},
    {"register number cut to 8 bits", kDword, 0, 0x00, 0x108, 0x00, 0x00, 0x08, 0, 0, 0x06000003},
    {"bus 0x100 is bus 0", kDword, 0x100, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x2E108086},
    {"devfn 0x1F8 is 31.0", kDword, 0, 0x1F8, 0x00, 0x00, 0xF8, 0x00, 0, 0, 0x24D38086},
    {"absent function reads all ones", kDword, 0, 0x08, 0x00, 0x00, 0x08, 0x00, 0, 0, 0xFFFFFFFF},
    {"failed read keeps the preset", kDword, 0, 0xF8, 0x20, 0x00, 0xF8, 0x20, 0x87, 0xFFFFFFFF, 0xFFFFFFFF},
    {"failed byte read keeps the preset", kByte, 0, 0xF8, 0x21, 0x00, 0xF8, 0x21, 0x87, 0x5A, 0x5A},
    {"odd word register refused", kWord, 0, 0x00, 0x01, 0x00, 0x00, 0x01, 0x87, 0x1234, 0x1234},
    {"unaligned dword register refused", kDword, 0, 0x00, 0x02, 0x00, 0x00, 0x02, 0x87, 7, 7},
};

class BiosRead : public testing::TestWithParam<ReadCase> {};

// Checks the same call from both sides: what the caller gets back, and what the simulator saw in
// the registers.
TEST_P(BiosRead, LoadsLocationAndTakesOnlyOnSuccess) {
    const ReadCase& c = GetParam();
    vexsim::use_station_json(kStation);
    uint32_t v = 0;
    EXPECT_EQ(read_config(c.width, c.bus, c.devfn, c.where, c.preset, &v), c.status);
    EXPECT_EQ(v, c.value);

    auto calls = pci_calls();
    // Exactly one call, so nothing is retried or probed first; it also guards the index below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].at(kReadOp[c.width], c.bus8, c.devfn8, c.reg)) << calls[0].text;
    // The status is the BIOS's AH passed on unchanged.
    EXPECT_EQ(calls[0].num("ah"), (unsigned long)c.status) << calls[0].text;
    EXPECT_EQ(calls[0].fields["via"], "dpmi");
}

INSTANTIATE_TEST_SUITE_P(Cases, BiosRead, testing::ValuesIn(kReads),
                         [](const auto& i) { return case_name(i.param.what); });

// How a failing read reports, by the BIOS's error style: the status is AH
// whatever the carry flag says, and nothing is stored unless both are clean.
struct StyleCase {
    const char* style;
    // Status of the refused read. In the "carry" style the BIOS reports the error only in the
    // carry flag and AH is 0, so the function returns 0 although it stored nothing.
    int status;
};

class BiosErrorStyle : public testing::TestWithParam<StyleCase> {};

TEST_P(BiosErrorStyle, FailedReadAndFindStoreNothing) {
    const StyleCase& c = GetParam();
    vexsim::use_station_json(station_with_bios(std::string("{ \"error_style\": \"") + c.style + "\" }"));

    // With a status of 0 possible after a failure, a preset like this is the caller's only sign
    // that no value was stored.
    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(pcibios_read_config_dword(0, 0xF8, 0x20, &v), c.status);
    EXPECT_EQ(v, 0xFFFFFFFFu);

    uint8_t bus = 0x77, devfn = 0x66;
    int st = pcibios_find_device(0x8086, 0x24D3, 2, &bus, &devfn);  // only two such functions
    // A find fails with 0x86, device not found, and not with 0x87. The case's status only tells
    // whether this style reports a code in AH at all.
    EXPECT_EQ(st, c.status == 0 ? 0 : 0x86);
    EXPECT_EQ(bus, 0x77);
    EXPECT_EQ(devfn, 0x66);

    auto calls = pci_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the "ah" style leaves the carry flag clear on an error, so a function that looked at
    // the flag alone would take that answer as good.
    EXPECT_EQ(calls[0].num("cf"), std::string(c.style) == "ah" ? 0ul : 1ul) << calls[0].text;

    // A refused write returns AH alone, whatever the carry flag says.
    EXPECT_EQ(pcibios_write_config_dword(0, 0xF8, 0x40, 0x55), c.status);
}

INSTANTIATE_TEST_SUITE_P(Styles, BiosErrorStyle,
                         testing::Values(StyleCase{"carry+ah", 0x87}, StyleCase{"ah", 0x87}, StyleCase{"carry", 0}),
                         [](const auto& i) { return case_name(i.param.style); });

// ---------------------------------------------------------------- writes

struct WriteCase {
    const char* what;
    Width width;
    int devfn, where, val;
    const char* op;
    // The value after the cut to the width: 0x1234 written as a byte is 0x34, and 0x7ABCD written
    // as a word is 0xABCD.
    unsigned long traced;  // the value the BIOS sees
    int status;
    // Names the same function as devfn, in the model's notation: 0xF8 is "1f.0".
    const char* path;  // the function, for the model's view
    // The whole doubleword is compared, so that damage to the neighbouring bytes shows as well.
    uint32_t after;    // doubleword 0x40 afterwards
};

// Register 0x40 of 00.0 starts as 0x11223344 with its lowest byte first. Byte 0x34 at 0x41
// replaces the 33 and gives 0x11223444; word 0xABCD at 0x42 replaces the upper half and gives
// 0xABCD3344. A refused write leaves the start value.
const WriteCase kWrites[] = {
    {"byte writes low 8 bits", kByte, 0x00, 0x41, 0x1234, "write-byte", 0x34, 0, "00.0", 0x11223444},
    {"word writes low 16 bits", kWord, 0x00, 0x42, 0x7ABCD, "write-word", 0xABCD, 0, "00.0", 0xABCD3344},
    {"dword writes all 32 bits", kDword, 0x00, 0x40, (int)0xDEADBEEF, "write-dword", 0xDEADBEEF, 0, "00.0", 0xDEADBEEF},
    {"refused write returns the code", kDword, 0xF8, 0x40, 0x55, "write-dword", 0x55, 0x87, "1f.0", 0},
    {"odd word register refused", kWord, 0x00, 0x41, 0x55, "write-word", 0x55, 0x87, "00.0", 0x11223344},
};

class BiosWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(BiosWrite, LoadsValueAndReturnsAh) {
    const WriteCase& c = GetParam();
    vexsim::use_station_json(kStation);
    int st = 0;
    switch (c.width) {
    // All three widths pass bus 0x100, and the trace must show bus 0: the bus number is cut to 8
    // bits for writes as it is for reads.
    case kByte: st = pcibios_write_config_byte(0x100, c.devfn, c.where, c.val); break;
    case kWord: st = pcibios_write_config_word(0x100, c.devfn, c.where, c.val); break;
    case kDword: st = pcibios_write_config_dword(0x100, c.devfn, c.where, (uint32_t)c.val); break;
    }
    EXPECT_EQ(st, c.status);
    // Reads the model directly and not through the BIOS, so the check adds no call to the trace.
    // The result is an optional, and one without a value would fail the comparison.
    EXPECT_EQ(vexsim::config_dword(c.path, 0x40), std::optional<uint32_t>(c.after));

    auto calls = pci_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].at(c.op, 0, c.devfn, c.where)) << calls[0].text;
    EXPECT_EQ(calls[0].num("value"), c.traced) << calls[0].text;
}

INSTANTIATE_TEST_SUITE_P(Cases, BiosWrite, testing::ValuesIn(kWrites),
                         [](const auto& i) { return case_name(i.param.what); });

// ---------------------------------------------------------------- finds

struct FindCase {
    const char* what;
    int vendor, device, index, status;
    // The location afterwards. For a failed find these are the presets 0x77 and 0x66, which shows
    // that nothing was stored.
    uint8_t bus, devfn;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class BiosFindDevice : public testing::TestWithParam<FindCase> {};

// Checks the three numbers in the trace after the cut to 16 bits, besides the location that comes
// back.
TEST_P(BiosFindDevice, ByIndexWithSixteenBitRegisters) {
    const FindCase& c = GetParam();
    vexsim::use_station_json(kStation);
    uint8_t bus = 0x77, devfn = 0x66;
    EXPECT_EQ(pcibios_find_device(c.vendor, c.device, c.index, &bus, &devfn), c.status) << c.index;
    EXPECT_EQ(bus, c.bus);
    EXPECT_EQ(devfn, c.devfn);
    auto calls = pci_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "find-device");
    EXPECT_EQ(calls[0].num("vendor"), (unsigned long)(c.vendor & 0xFFFF)) << calls[0].text;
    EXPECT_EQ(calls[0].num("device"), (unsigned long)(c.device & 0xFFFF)) << calls[0].text;
    EXPECT_EQ(calls[0].num("index"), (unsigned long)(c.index & 0xFFFF)) << calls[0].text;
}

// Index counts from 0 among the matching functions: 0 gives 0xF8, which is 31.0, and 1 gives 0xFB,
// which is 31.3. In the third case 0x18086, 0x124D3 and 0x10001 are cut to 0x8086, 0x24D3 and 1,
// so it must find the same function as "second".
INSTANTIATE_TEST_SUITE_P(Cases, BiosFindDevice,
                         testing::Values(FindCase{"first", 0x8086, 0x24D3, 0, 0, 0x00, 0xF8},
                                         FindCase{"second", 0x8086, 0x24D3, 1, 0, 0x00, 0xFB},
                                         // DX, CX and SI take 16 bits each
                                         FindCase{"upper bits ignored", 0x18086, 0x124D3, 0x10001, 0, 0x00, 0xFB},
                                         FindCase{"past the last", 0x8086, 0x24D3, 2, 0x86, 0x77, 0x66},
                                         FindCase{"other vendor", 0x1234, 0x24D3, 0, 0x86, 0x77, 0x66}),
                         [](const auto& i) { return case_name(i.param.what); });

// A class code has 24 bits, base class, subclass and interface, and so needs the full ECX where a
// device find does with 16-bit registers.
TEST(BiosFind, ClassCodeInEcx) {
    vexsim::use_station_json(kStation);
    uint8_t bus = 0x77, devfn = 0x66;
    EXPECT_EQ(pcibios_find_class(0x0C0500, 1, &bus, &devfn), 0);
    EXPECT_EQ(bus, 0x00);
    EXPECT_EQ(devfn, 0xFB);
    // There is no third such function. The variables still hold the location of the find before,
    // so a caller that ignores the status would take it for a new hit.
    EXPECT_EQ(pcibios_find_class(0x0C0500, 2, &bus, &devfn), 0x86);
    EXPECT_EQ(devfn, 0xFB);

    auto calls = pci_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "find-class");
    EXPECT_EQ(calls[0].num("class"), 0x0C0500ul) << calls[0].text;
    EXPECT_EQ(calls[0].num("index"), 1ul) << calls[0].text;
}

TEST(BiosFind, NullPointersAreNotWritten) {
    vexsim::use_station_json(kStation);
    // This find succeeds, so there is a location to store and the function has to skip both
    // stores; the next one fails with both pointers null.
    EXPECT_EQ(pcibios_find_device(0x8086, 0x24D3, 1, nullptr, nullptr), 0);
    EXPECT_EQ(pcibios_find_class(0x0C0500, 5, nullptr, nullptr), 0x86);

    uint8_t bus = 0x77, devfn = 0x66;
    // Each pointer is tested on its own: one null pointer must not keep the other result from
    // being stored.
    EXPECT_EQ(pcibios_find_device(0x8086, 0x24D3, 1, nullptr, &devfn), 0);
    EXPECT_EQ(devfn, 0xFB);
    EXPECT_EQ(pcibios_find_class(0x060000, 0, &bus, nullptr), 0);
    EXPECT_EQ(bus, 0x00);
}

// ---------------------------------------------------------------- presence

TEST(BiosPresent, AnsweringBiosIsSilent) {
    vexsim::use_station_json(kStation);
    // Neither of the function's results, so the 1 below must come from the call.
    int r = -1;
    EXPECT_EQ(stdout_of([&] { r = pcibios_present(); }), "");
    EXPECT_EQ(r, 1);
    auto calls = pci_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "install-check");
    // The install check is answered with a signature in EDX; the trace shows the value
    // pcibios_present had to accept.
    EXPECT_EQ(calls[0].num("edx"), 0x20494350ul) << calls[0].text;
}

// Every way of having no usable PCI BIOS: the check fails and prints its line
// at each call, and the configuration functions return the BIOS's code (or
// AH = 0xB1 untouched when the host refused the call) without storing.
struct NoBiosCase {
    const char* name;
    const char* pci_bios;
    // One code for the read, both finds and the write. 0x81 is the BIOS's answer for an
    // unsupported function, and the three ways of being missing do not differ in it.
    int read_status;
};

class NoBios : public testing::TestWithParam<NoBiosCase> {};

// Presence is not remembered: both calls ask again, so the line is printed twice. The other
// functions do not ask first either; they make their call and pass on its code.
TEST_P(NoBios, PresentFailsEveryTimeAndNothingIsStored) {
    const NoBiosCase& c = GetParam();
    vexsim::use_station_json(station_with_bios(c.pci_bios));
    int a = -1, b = -1;
    EXPECT_EQ(stdout_of([&] {
                  a = pcibios_present();
                  b = pcibios_present();
              }),
              "PCI bus not installed.\nPCI bus not installed.\n");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(pcibios_read_config_dword(0, 0, 0, &v), c.read_status);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    uint8_t bus = 0x77, devfn = 0x66;
    // The station has this device and the class searched next, so the failure comes from the BIOS
    // and not from a search without a match.
    EXPECT_EQ(pcibios_find_device(0x8086, 0x2E10, 0, &bus, &devfn), c.read_status);
    EXPECT_EQ(pcibios_find_class(0x060000, 0, &bus, &devfn), c.read_status);
    EXPECT_EQ(bus, 0x77);
    EXPECT_EQ(devfn, 0x66);
    EXPECT_EQ(pcibios_write_config_dword(0, 0, 0x40, 0), c.read_status);
}

INSTANTIATE_TEST_SUITE_P(Variants, NoBios,
                         testing::Values(NoBiosCase{"carry", R"({ "present": false, "missing": "carry" })", 0x81},
                                         NoBiosCase{"signature", R"({ "present": false, "missing": "signature" })",
                                                    0x81},
                                         NoBiosCase{"ah", R"({ "present": false, "missing": "ah" })", 0x81},
                                         NoBiosCase{"dpmi_refuses", R"({ "dpmi_refuses": true })", 0xB1}),
                         [](const auto& i) { return case_name(i.param.name); });

TEST(BiosPresent, RefusedCallIsTracedAsRefused) {
    vexsim::use_station_json(station_with_bios(R"({ "dpmi_refuses": true })"));
    uint32_t v = 0;
    EXPECT_EQ(pcibios_read_config_dword(0, 0, 0, &v), 0xB1);
    auto lines = vexo_test::trace_kind(vexsim::trace_lines(), "dpmi");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "dpmi refused int=0x1A");
    // A refused call never reaches the BIOS, so it leaves only the "dpmi" line and no PCI call.
    EXPECT_TRUE(pci_calls().empty());
}

// ---------------------------------------------------------------- BIOS32

// The BIOS32 directory "_32_" with a 16-byte header: found at any doubleword
// of 0xE0000 to 0xFFFFF, the first one counts, the header must sum to 0.
struct Bios32Case {
    const char* name;
    // A piece of JSON members without braces; the test puts it into an object with an empty PCI
    // bus.
    const char* fields;  // pci_bios and memory
    // 1 means that a header was found with a bad checksum. 0 covers both a good header and none at
    // all, so it does not prove that a directory exists.
    int result;
};

class FindBios : public testing::TestWithParam<Bios32Case> {};

// The bytes 0x5F, 0x33, 0x32 and 0x5F add up to 0x123, which is 0x23 in 8 bits; 0xDD brings that
// to 0x100, so 0, while 0xDC leaves 0xFF and gives 1. The search ends at the first header even if
// it is bad: the good one at 0xE0200 does not make up for the one at 0xE0100.
TEST_P(FindBios, ResultTellsABadChecksum) {
    const Bios32Case& c = GetParam();
    vexsim::use_station_json(std::string("{ ") + c.fields + R"(, "pci": { "bus": [] } })");
    EXPECT_EQ(pci_find_bios(), c.result);
    // The search only reads memory; it must work without a single BIOS call.
    EXPECT_TRUE(pci_calls().empty());
}

// "_32_" sums to 0x23; 0xDD in the next doubleword makes the header sum to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindBios,
    testing::Values(
        Bios32Case{"none", R"("pci_bios": { "bios32": null })", 0},
        Bios32Case{"good", R"("pci_bios": { "bios32": { "address": "0xFD000", "checksum": "good" } })", 0},
        Bios32Case{"bad", R"("pci_bios": { "bios32": { "address": "0xE0010", "checksum": "bad" } })", 1},
        Bios32Case{"good_off_paragraph", R"("memory": { "0xE0004": "0x5F32335F", "0xE0008": "0x000000DD" })", 0},
        Bios32Case{"bad_off_paragraph", R"("memory": { "0xFFF04": "0x5F32335F", "0xFFF08": "0x000000DC" })", 1},
        Bios32Case{"first_one_counts",
                   R"("memory": { "0xE0100": "0x5F32335F", "0xE0104": "0x000000DC",
                                   "0xE0200": "0x5F32335F", "0xE0204": "0x000000DD" })",
                   1},
        Bios32Case{"header_past_the_megabyte", R"("memory": { "0xFFFFC": "0x5F32335F" })", 1}),
    [](const auto& i) { return case_name(i.param.name); });

}  // namespace
