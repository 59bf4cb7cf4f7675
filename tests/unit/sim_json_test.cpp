// The simulator's own JSON reader and writer against the JSON library: the
// reader builds the very document the library builds (or leaves the text to
// it), the writer writes what the library writes, and the state text written
// straight from the model is the state object as the library would write it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../platform/sim/src/json_text.h"
#include "../../platform/sim/src/station.h"
#include "../../platform/sim/src/station_file.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

namespace {

using vexsim::json;

// Equal, and of the same kinds all the way down (5 unsigned is not 5 signed).
bool same(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same(*i, *j)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (!same(a[k], b[k])) return false;
        return true;
    }
    if (a.is_number_float()) {
        double x = a.get<double>(), y = b.get<double>();
        return memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

struct ReadCase {
    const char* name;
    std::string text;
    bool taken;   // the reader takes it on itself (else it leaves it to the library)
};

class ReadJson : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadJson, BuildsTheLibrarysDocumentOrLeavesTheText) {
    const ReadCase& c = GetParam();
    json mine;
    const bool taken = vexsim::read_json(c.text, mine);
    EXPECT_EQ(taken, c.taken);
    if (!taken) return;
    json theirs = json::parse(c.text);
    EXPECT_TRUE(same(mine, theirs)) << mine.dump() << " vs " << theirs.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadJson,
    testing::Values(
        ReadCase{"unsigned_limits", "[0, 18446744073709551615, 18446744073709551616]", true},
        ReadCase{"signed_limits", "[-0, -1, -9223372036854775808, -9223372036854775809]", true},
        ReadCase{"doubles", "[1.5, 3.31, 1e3, 1E+3, 1e-3, -0.0, 0.1]", true},
        ReadCase{"escapes", R"(["\"\\\/\b\f\n\r\t"])", true},
        ReadCase{"utf8", "[\"\xC2\xB5s\", \"\xE2\x82\xAC\", \"\xF0\x9F\x98\x80\"]", true},
        ReadCase{"duplicate_key_last_wins", R"({"a": 1, "a": {"b": [2]}})", true},
        ReadCase{"empty_containers_and_space", " \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n", true},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"a\": true, \"b\": false, \"c\": null}", true},
        ReadCase{"unicode_escape", R"(["\u00B5"])", false},
        ReadCase{"too_deep", std::string(300, '[') + std::string(300, ']'), false},
        ReadCase{"leading_zero", "[01]", false},
        ReadCase{"trailing_comma", "[1, 2, ]", false},
        ReadCase{"bad_literal", "[tru]", false},
        ReadCase{"control_character", "[\"a\x01\"]", false},
        ReadCase{"bad_utf8_surrogate", "[\"\xED\xA0\x80\"]", false},
        ReadCase{"bad_utf8_above_10ffff", "[\"\xF4\x90\x80\x80\"]", false},
        ReadCase{"number_too_large", "[1e999]", false},
        ReadCase{"text_after_the_value", "{} x", false},
        ReadCase{"empty", "", false}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(WriteJson, WritesWhatTheLibraryWritesNestedAsAMember) {
    const json v = {{"s", std::string("q\"\\/\x01\x1f\x7f tab\t")},
                    {"u", "\xC2\xB5s"},
                    {"f", 3.31},
                    {"n", -9223372036854775807LL - 1},
                    {"big", 18446744073709551615ULL},
                    {"e", json::array()},
                    {"o", json::object()},
                    {"nested", {{"list", {1, true, nullptr, "x"}}}}};
    std::string mine;
    vexsim::write_json(v, 2, mine);
    std::string theirs;
    for (char c : v.dump(2)) {
        theirs += c;
        if (c == '\n') theirs += "  ";
    }
    EXPECT_EQ(mine, theirs);
}

const char* const kStation = R"({ "pci": { "bus": [
    { "dev": 31, "fn": 3, "vendor": "0x8086", "device": "0x27DA", "class": "0x0C0500", "smbus": true,
      "bars": [ null, null, null, null, { "kind": "io", "size": 32, "value": "0xF000" } ] },
    { "dev": 28, "type": "bridge", "vendor": "0x8086", "device": "0x2940", "secondary": 3, "subordinate": 3, "bus": [
      { "dev": 0, "slot": 0, "vendor": "0x8086", "device": "0x105E", "class": "0x020000",
        "bars": [ { "kind": "mem32", "size": 131072, "value": "0xFE9E0000" } ] } ] } ] },
  "modules": [ { "address": 0 }, { "address": 1, "present": false } ] })";

// A station after a run that changed its configuration spaces and its modules.
std::string station_after_a_run() {
    vexsim::use_station_json(kStation);
    __dpmi_regs r;
    memset(&r, 0, sizeof r);
    r.w.ax = 0xB10D;   // write a doubleword
    r.b.bh = 3;
    r.w.di = 0x40;
    r.d.ecx = 0xA5A5A5A5;
    __dpmi_int(0x1A, &r);
    outp(0xF004, 0x98);
    outp(0xF003, 0x85);
    outp(0xF005, 0x0B);   // a beep
    outp(0xF002, 0x48);
    memset(&r, 0, sizeof r);
    r.b.ah = 0x86;   // wait 1 ms: the beep is over
    r.w.dx = 1000;
    __dpmi_int(0x15, &r);
    return vexsim::state_json();
}

TEST(StateText, TheModelsTextIsTheStateObjectAsTheLibraryWritesIt) {
    station_after_a_run();
    vexsim::Station& st = vexsim::active();
    std::string generic;
    vexsim::write_json(st.save_state(), 2, generic);
    EXPECT_EQ(st.state_text(), generic);
}

TEST(StateText, ConfigurationSpacesReadFromTheTextRestoreAsTheDocumentDoes) {
    json doc = json::parse(kStation);
    doc["state"] = json::parse(station_after_a_run());
    const std::string text = doc.dump(2);
    // Taken from the text; and the same with the first doubleword of each
    // function as a plain integer, which the reader leaves to the document.
    json odd = doc;
    for (auto& [path, words] : odd["state"]["functions"].items()) words[0] = 0x27DA8086;
    for (const std::string& t : {text, odd.dump(2)}) {
        vexsim::Station direct, generic;
        std::string fault;
        ASSERT_TRUE(vexsim::build_station(direct, t, fault)) << fault;
        generic.configure(json::parse(t));
        EXPECT_EQ(direct.save_state().dump(), generic.save_state().dump());
    }
}

TEST(StateText, TheLayoutTheReaderNotesIsWhereTheStateLies) {
    json doc = json::parse(kStation);
    doc["state"] = json::parse(station_after_a_run());
    for (const std::string& t : {doc.dump(2), std::string(kStation), std::string("{ }")}) {
        json d;
        vexsim::StationNotes notes;
        ASSERT_TRUE(vexsim::read_json(t, d, &notes));
        const vexsim::TextLayout scanned = vexsim::layout_of(t);
        EXPECT_EQ(notes.layout.open, scanned.open);
        EXPECT_EQ(notes.layout.last_end, scanned.last_end);
        EXPECT_EQ(notes.layout.state_begin, scanned.state_begin);
        EXPECT_EQ(notes.layout.state_end, scanned.state_end);
    }
}

}  // namespace
