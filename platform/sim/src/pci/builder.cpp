// Builds the simulated functions from the station file, one step a job. A
// function's firmware configuration is made in layers: its "pcg" image (or
// zeros), then the keys that name header registers (the table of
// layouts.h), its BARs and ROM register, the defaults of what neither gave,
// then "regs". Its write masks follow from its layout's table, its BARs and
// the mask knobs; its power-on configuration keeps exactly the bits software
// cannot change. Last, the device behind it: its write hook.
#include "pci/builder.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "pci/bridge.h"
#include "pci/bridge_8231.h"
#include "pci/layouts.h"
#include "pci/pcg.h"
#include "pci/regs.h"

namespace vexsim {

namespace {

using namespace pcireg;
using namespace pcilayout;

std::string devfn_text(unsigned dev, unsigned fn) {
    // "%02x.%x"
    const char* digits = "0123456789abcdef";
    const char text[] = {digits[(dev >> 4) & 0xF], digits[dev & 0xF], '.', digits[fn & 0xF]};
    return std::string(text, sizeof text);
}

// A key of the function's object, marked as used; nullptr when absent or null.
const json* get(Node& n, std::string_view key) {
    if (!n.has(key)) {
        n.ignore(key);
        return nullptr;
    }
    return &n.raw(key);
}

void put(std::array<uint32_t, 64>& img, unsigned reg, unsigned width, uint32_t value) {
    unsigned shift = (reg & 3) * 8;
    uint32_t mask = (width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
    uint32_t& d = img[reg >> 2];
    d = (d & ~mask) | ((value << shift) & mask);
}

// An offset key of a register map ("0x40"): a doubleword offset 0 to 0xFC.
unsigned offset_key(const std::string& key, const std::string& path) {
    unsigned off = static_cast<unsigned>(Node::key_number(key, path, 0xFC));
    if (off % 4) throw ConfigError(path + ": expected a doubleword offset (a multiple of 4)");
    return off;
}

std::map<unsigned, uint32_t> dword_map(const json& v, const std::string& path) {
    if (!v.is_object())
        throw ConfigError(path + ": expected an object of doublewords, such as { \"0x40\": \"0x12345678\" }");
    std::map<unsigned, uint32_t> m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string p = path + "." + it.key();
        m[offset_key(it.key(), p)] = static_cast<uint32_t>(Node::number(it.value(), p, 0xFFFFFFFF));
    }
    return m;
}

// A BIOS code of read_fail or write_refuse: 1 to 255.
uint8_t bios_code(const json& v, const std::string& path) {
    uint64_t code = Node::number(v, path, 0xFF);
    if (code == 0) throw ConfigError(path + ": expected a BIOS code from 1 to 255");
    return static_cast<uint8_t>(code);
}

// read_fail / write_refuse: { "0x10": code } or [ offset, ... ] (code 0x87).
// read_fail also takes { "0x10": { "status": code, "read": n } } (or
// "from"/"to"): only those reads of the doubleword fail.
template <class Entry, class Make>
std::map<unsigned, Entry> code_map(const json& v, const std::string& path, Make make) {
    std::map<unsigned, Entry> m;
    if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            std::string p = path + "[" + std::to_string(i) + "]";
            unsigned off = static_cast<unsigned>(Node::number(v[i], p, 0xFC));
            if (off % 4) throw ConfigError(p + ": expected a doubleword offset (a multiple of 4)");
            m[off] = make(nullptr, 0x87, p);
        }
        return m;
    }
    if (!v.is_object()) throw ConfigError(path + ": expected an object of codes or an array of offsets");
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string p = path + "." + it.key();
        unsigned off = offset_key(it.key(), p);
        m[off] = make(&it.value(), 0, p);
    }
    return m;
}

std::map<unsigned, uint8_t> write_refuse_map(const json& v, const std::string& path) {
    return code_map<uint8_t>(
        v, path, [](const json* e, uint8_t code, const std::string& p) { return e ? bios_code(*e, p) : code; });
}

std::map<unsigned, PciFunction::ReadFail> read_fail_map(const json& v, const std::string& path) {
    return code_map<PciFunction::ReadFail>(v, path, [](const json* e, uint8_t code, const std::string& p) {
        PciFunction::ReadFail r;
        r.code = code;
        if (!e) return r;
        if (!e->is_object()) {
            r.code = bios_code(*e, p);
            return r;
        }
        Node n(*e, p);
        r.code = n.has("status") ? bios_code(n.raw("status"), n.sub("status")) : 0x87;
        n.ignore("status");
        std::optional<NumberRange> reads = read_range(n, "read");
        if (!reads) n.fail("expected read or from/to");
        r.reads = *reads;
        n.done();
        return r;
    });
}

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What a base address register (or the ROM register) decodes: the writable
// address bits and the read-only kind bits below them.
struct Decoder {
    bool present = false;
    bool io = false;
    bool upper = false;  // the upper half of a 64-bit register
    uint32_t mask = 0;   // writable bits
    uint32_t kind = 0;   // read-only kind bits
    int bar = -1;        // its position in "bars", or -1 for the ROM register

    bool rom() const { return bar < 0; }
    // "bars[2]" or "rom", for messages.
    std::string where() const { return rom() ? "rom" : "bars[" + std::to_string(bar) + "]"; }
};

// The device behind a function: its write hook, by identity and layout.
std::unique_ptr<ConfigWriteHook> device_of(const PciFunction& f) {
    if (f.id() == Bridge8231::kId) return std::make_unique<Bridge8231>();
    if (f.is_bridge()) return std::make_unique<BridgeDevice>();
    return nullptr;
}

// One function being built: its object in the station file, its firmware
// image and what its BAR and ROM positions decode.
struct Draft {
    Draft(const json& j, const std::string& path, PciFunction& fn) : n(j, path), f(fn) {}
    Node n;
    PciFunction& f;
    std::optional<std::array<uint32_t, 64>> pcg;
    std::array<uint32_t, 64> img{};
    std::array<Decoder, 64> dec{};  // by doubleword index, for BAR and ROM positions
    std::vector<unsigned> bar_positions;
    std::array<bool, 64> in_regs{};  // the doublewords "regs" gives
    bool has_io = false, has_mem = false;
    bool given[std::size(kFields)] = {};

    const LayoutInfo& layout() const { return info(f.layout); }
    bool gave(std::string_view key) const {
        for (size_t i = 0; i < std::size(kFields); ++i)
            if (kFields[i].key == key) return given[i];
        return false;
    }
};

class Builder {
public:
    explicit Builder(PciTree& tree) : tree_(tree) {}

    PciBus bus(const json& arr, const std::string& jpath, const std::string& tprefix, PciFunction* parent, int slot);

private:
    std::unique_ptr<PciFunction> function(const json& j, const std::string& jpath, const std::string& tprefix,
                                          PciFunction* parent, int slot, bool& auto_multi);
    static void layout(Draft& d);
    static void header(Draft& d, bool& auto_multi);
    static void bars(Draft& d);
    static void bar(Draft& d, const json& bars, size_t i);
    static void rom(Draft& d);
    static void raw(Draft& d);
    static void masks(Draft& d);
    static void capabilities(Draft& d);
    static void knobs(Draft& d);
    void place(Draft& d, int slot);
    PciTree& tree_;
};

// Checks that a raw value fits a BAR position; returns it normalised.
uint32_t fit_bar(const Decoder& d, uint32_t value, unsigned reg, const std::string& source_path) {
    auto refuse = [&](const std::string& why) -> uint32_t {
        throw ConfigError(source_path + ": " + hex(reg, 2) + " holds " + hex(value, 8) + ", " + why);
    };
    if (!d.present) {
        if (value != 0) refuse("but no BAR is described there, so it reads 0");
        return 0;
    }
    if (d.upper) {
        if (value & ~d.mask) refuse("more than the upper half of " + d.where() + " decodes");
        return value;
    }
    uint32_t low_bits = d.io ? 0x3 : 0xF;
    if (d.rom()) low_bits = 0x7FF;
    uint32_t low = value & low_bits;
    uint32_t addr = value & ~low_bits;
    if (d.rom()) {
        if (low & ~ROM_ENABLE) refuse("whose low bits the ROM register cannot hold");
    } else if (low != 0 && low != d.kind) {
        refuse("whose kind bits do not match " + d.where());
    }
    if (addr & ~d.mask) refuse("an address that " + d.where() + " cannot decode (alignment or range)");
    return d.rom() ? (addr | (low & ROM_ENABLE)) : (addr | d.kind);
}

// The header type: "type", else the image's header type byte.
void Builder::layout(Draft& d) {
    Node& n = d.n;
    if (n.has("type")) {
        std::string t = n.choice("type", {"normal", "bridge", "cardbus"}, "normal");
        d.f.layout = t == "bridge" ? Layout::bridge : t == "cardbus" ? Layout::cardbus : Layout::normal;
        return;
    }
    n.ignore("type");
    unsigned h = d.pcg ? ((*d.pcg)[HEADER_TYPE >> 2] >> 16) & 0x7F : 0;
    d.f.layout = h == 1 ? Layout::bridge : h == 2 ? Layout::cardbus : Layout::normal;
}

// Identity and the other header registers that keys name, and the defaults
// of those that neither the keys nor an image give.
void Builder::header(Draft& d, bool& auto_multi) {
    Node& n = d.n;
    const LayoutInfo& lay = d.layout();
    const size_t l = static_cast<size_t>(d.f.layout);
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const HeaderField& h = kFields[i];
        if (h.reg[l] == kNone) {
            if (n.has(h.key)) n.fail_at(h.key, h.refused);
            n.ignore(h.key);
            continue;
        }
        const uint64_t max = h.width == 4 ? 0xFFFFFFFFu : (1u << (8 * h.width)) - 1;
        std::optional<uint64_t> v = n.opt_num(h.key, max);
        const bool defaulted = h.reg[l] == CLASS && lay.default_class;
        if (!v && h.identity && !d.pcg && !defaulted) n.fail_at(h.key, "required");
        if (v) put(d.img, h.reg[l], h.width, static_cast<uint32_t>(*v));
        d.given[i] = v.has_value();
    }
    if (d.pcg) return;
    if (!d.gave("class")) put(d.img, CLASS, 3, lay.default_class);
    auto_multi = !d.gave("header_type");
    if (auto_multi) put(d.img, HEADER_TYPE, 1, lay.header_type);
}

// The base address registers, by position.
void Builder::bars(Draft& d) {
    Node& n = d.n;
    const json* bars = get(n, "bars");
    if (!bars) return;
    std::string bpath = n.sub("bars");
    if (!bars->is_array()) throw ConfigError(bpath + ": expected an array of BARs (null for an unimplemented one)");
    if (bars->size() > d.layout().bars)
        throw ConfigError(bpath + ": expected at most " + std::to_string(d.layout().bars) +
                          " BARs for this header type");
    for (size_t i = 0; i < bars->size(); ++i)
        if (!(*bars)[i].is_null()) bar(d, *bars, i);
}

void Builder::bar(Draft& d, const json& bars, size_t i) {
    const std::string bpath = d.n.sub("bars");
    const unsigned nbars = d.layout().bars;
    const unsigned reg = BAR0 + 4 * static_cast<unsigned>(i);
    Node b(bars[i], bpath + "[" + std::to_string(i) + "]");
    if (!b.has("kind")) b.fail_at("kind", "required");
    std::string kind = b.choice("kind", {"io", "mem32", "mem1m", "mem64"}, "io");
    const bool io = kind == "io";
    if (b.has("prefetch") && io) b.fail_at("prefetch", "only a memory BAR is prefetchable");
    if (b.has("decode16") && !io) b.fail_at("decode16", "only an I/O BAR decodes 16 bits");
    const bool pf = b.flag("prefetch", false);
    const bool d16 = b.flag("decode16", false);
    uint64_t max = io                ? (d16 ? 0x10000 : 0x80000000)
                   : kind == "mem1m" ? 0x100000
                   : kind == "mem64" ? (1ULL << 63)
                                     : 0x80000000;
    uint64_t size = b.num("size", max);
    uint64_t min = io ? 4 : 16;
    if (!power_of_two(size) || size < min)
        b.fail_at("size", "expected a power of two of at least " + std::to_string(min));
    uint64_t m64 = ~(size - 1);
    Decoder dc;
    dc.present = true;
    dc.io = io;
    dc.bar = static_cast<int>(i);
    if (io) {
        dc.kind = BAR_IO;
        dc.mask = static_cast<uint32_t>(m64) & 0xFFFFFFFC & (d16 ? 0xFFFF : 0xFFFFFFFF);
        d.has_io = true;
    } else {
        dc.kind = (pf ? BAR_PREFETCH : 0) | (kind == "mem1m" ? BAR_MEM_1M : kind == "mem64" ? BAR_MEM_64 : 0);
        dc.mask = static_cast<uint32_t>(m64) & (kind == "mem1m" ? 0x000FFFF0 : 0xFFFFFFF0);
        d.has_mem = true;
    }
    if (kind == "mem64") {
        // The upper half is the next doubleword: the next position, or for
        // the last one the doubleword after the block.
        if (i + 1 < bars.size() && !bars[i + 1].is_null())
            throw ConfigError(bpath + "[" + std::to_string(i + 1) + "]: taken by the upper half of the 64-bit BAR " +
                              dc.where() + " (give null)");
        if (i + 1 == nbars) d.f.displaced = reg + 4;
        Decoder u;
        u.present = u.upper = true;
        u.mask = static_cast<uint32_t>(m64 >> 32);
        u.bar = dc.bar;
        d.dec[(reg >> 2) + 1] = u;
    }
    d.dec[reg >> 2] = dc;
    std::optional<uint64_t> value = b.opt_num("value", kind == "mem64" ? UINT64_MAX : 0xFFFFFFFF);
    b.done();
    if (value) {
        std::string vp = b.sub("value");
        d.img[reg >> 2] = fit_bar(dc, static_cast<uint32_t>(*value), reg, vp);
        if (kind == "mem64")
            d.img[(reg >> 2) + 1] = fit_bar(d.dec[(reg >> 2) + 1], static_cast<uint32_t>(*value >> 32), reg + 4, vp);
    } else if (!d.pcg) {
        d.img[reg >> 2] = dc.kind;
    }
    if (io && d.f.io_bar < 0) {
        d.f.io_bar = static_cast<int>(reg);
        d.f.io_bar_size = static_cast<uint32_t>(size);
    }
}

// The expansion ROM register.
void Builder::rom(Draft& d) {
    Node& n = d.n;
    const json* rom = get(n, "rom");
    if (!rom) return;
    std::string rp = n.sub("rom");
    const unsigned reg = d.layout().rom;
    if (reg == kNone) throw ConfigError(rp + ": a CardBus bridge has no expansion ROM register");
    Node r(*rom, rp);
    uint64_t size = r.num("size", 0x80000000);
    if (!power_of_two(size) || size < 2048) r.fail_at("size", "expected a power of two of at least 2048");
    Decoder dc;
    dc.present = true;
    dc.mask = (static_cast<uint32_t>(~(size - 1)) & 0xFFFFF800) | ROM_ENABLE;
    d.dec[reg >> 2] = dc;
    std::optional<uint64_t> value = r.opt_num("value", 0xFFFFFFFF);
    r.done();
    if (value) d.img[reg >> 2] = fit_bar(dc, static_cast<uint32_t>(*value), reg, r.sub("value"));
}

// What the image and "regs" give raw: every BAR and ROM position must hold
// what can be decoded there. The command register's default enables the
// kinds of BARs the function has.
void Builder::raw(Draft& d) {
    Node& n = d.n;
    const LayoutInfo& lay = d.layout();
    for (unsigned i = 0; i < lay.bars; ++i) d.bar_positions.push_back(BAR0 + 4 * i);
    if (d.f.displaced) d.bar_positions.push_back(d.f.displaced);
    if (lay.rom != kNone) d.bar_positions.push_back(lay.rom);
    if (d.f.displaced == B_PRIMARY)
        for (const char* key : {"primary", "secondary", "subordinate"})
            if (n.has(key))
                n.fail_at(key,
                          "0x18 holds the upper half of the 64-bit BAR bars[1], so this bridge has no bus numbers");
    if (d.pcg)
        for (unsigned reg : d.bar_positions)
            d.img[reg >> 2] = fit_bar(d.dec[reg >> 2], d.img[reg >> 2], reg, n.sub("pcg"));
    if (!d.gave("command") && !d.pcg)
        put(d.img, COMMAND, 2, (d.has_io ? COMMAND_IO : 0) | (d.has_mem ? COMMAND_MEMORY : 0));
    if (const json* regs = get(n, "regs")) {
        std::string rp = n.sub("regs");
        for (const auto& [off, v] : dword_map(*regs, rp)) {
            bool is_bar = std::find(d.bar_positions.begin(), d.bar_positions.end(), off) != d.bar_positions.end();
            d.img[off >> 2] = is_bar ? fit_bar(d.dec[off >> 2], v, off, rp + "." + hex(off, 2)) : v;
            d.in_regs[off >> 2] = true;
        }
    }
}

// Write masks: the layout's registers, the BARs, the capability list, then
// the knobs. The power-on configuration keeps the header's bits that
// software cannot change (its writable registers are the firmware's, and
// come up 0) and the whole device-specific area as described.
void Builder::masks(Draft& d) {
    Node& n = d.n;
    const LayoutInfo& lay = d.layout();
    ConfigSpace& s = d.f.space;
    const uint32_t command_mask = static_cast<uint32_t>(n.num("command_mask", 0xFFFF, COMMAND_MASK_DEFAULT));
    const uint32_t status_rw1c = static_cast<uint32_t>(n.num("status_rw1c", 0xFFFF, STATUS_RW1C_DEFAULT));
    s.wmask[COMMAND >> 2] = command_mask;
    s.w1c[STATUS >> 2] = status_rw1c << 16;
    for (const MaskEntry& m : kCommonMasks) s.wmask[m.reg >> 2] |= m.wmask;
    for (const MaskEntry& m : lay.masks) s.wmask[m.reg >> 2] |= m.wmask;
    if (lay.sec_status != kNone) s.w1c[lay.sec_status >> 2] = status_rw1c << 16;
    if (d.f.layout == Layout::bridge) {
        // The windows' upper halves, where their type nibbles say the
        // window is 64-bit (prefetchable) or 32-bit (I/O).
        const bool pref64 = (d.img[B_PREF_BASE >> 2] & 0xF) == 1;
        const bool io32 = (d.img[B_IO_BASE >> 2] & 0xF) == 1;
        s.wmask[B_PREF_BASE_UPPER >> 2] = pref64 ? 0xFFFFFFFF : 0;
        s.wmask[B_PREF_LIMIT_UPPER >> 2] = pref64 ? 0xFFFFFFFF : 0;
        s.wmask[B_IO_UPPER >> 2] = io32 ? 0xFFFFFFFF : 0;
    }
    for (unsigned r = lay.specific; r < 0x100; r += 4) s.wmask[r >> 2] = 0xFFFFFFFF;
    for (unsigned reg : d.bar_positions) s.wmask[reg >> 2] = d.dec[reg >> 2].mask;
    if (d.f.displaced) s.w1c[d.f.displaced >> 2] = 0;  // a CardBus bridge's secondary status is gone
    capabilities(d);

    if (const json* wm = get(n, "write_mask"))
        for (const auto& [off, v] : dword_map(*wm, n.sub("write_mask"))) s.wmask[off >> 2] = v;
    if (const json* rc = get(n, "rw1c"))
        for (const auto& [off, v] : dword_map(*rc, n.sub("rw1c"))) s.w1c[off >> 2] = v;
    if (const json* st = get(n, "stuck"))
        for (const auto& [off, v] : dword_map(*st, n.sub("stuck"))) {
            s.wmask[off >> 2] &= ~v;
            s.w1c[off >> 2] &= ~v;
        }
    for (unsigned i = 0; i < 64; ++i) {
        s.wmask[i] &= ~s.w1c[i];
        s.poweron[i] = 4 * i >= lay.specific ? d.img[i] : d.img[i] & ~(s.wmask[i] | s.w1c[i]);
    }
    s.cur = d.img;
}

// The capability list the image holds, from the capabilities pointer while
// the status says there is one: each capability's ID and next pointer are
// read-only. A pointer into the header ends the list, as does one seen
// before.
void Builder::capabilities(Draft& d) {
    const LayoutInfo& lay = d.layout();
    ConfigSpace& s = d.f.space;
    auto byte = [&](unsigned reg) { return (d.img[reg >> 2] >> (8 * (reg & 3))) & 0xFF; };
    if (!((d.img[STATUS >> 2] >> 16) & STATUS_CAP_LIST)) return;
    std::array<bool, 64> seen{};
    for (unsigned at = byte(lay.cap_pointer) & 0xFC; at >= lay.specific && !seen[at >> 2];
         at = byte(at + CAP_NEXT) & 0xFC) {
        seen[at >> 2] = true;
        const uint32_t id_and_next = 0xFFFFu << (8 * CAP_ID);
        s.wmask[at >> 2] &= ~id_and_next;
        s.w1c[at >> 2] &= ~id_and_next;
    }
}

// The BIOS's fault knobs.
void Builder::knobs(Draft& d) {
    Node& n = d.n;
    if (const json* rf = get(n, "read_fail")) d.f.read_fail = read_fail_map(*rf, n.sub("read_fail"));
    if (const json* wr = get(n, "write_refuse")) d.f.write_refuse = write_refuse_map(*wr, n.sub("write_refuse"));
}

// Its slot, its part as the SMBus controller, its secondary bus.
void Builder::place(Draft& d, int slot) {
    Node& n = d.n;
    PciFunction& f = d.f;
    std::optional<uint64_t> own_slot = n.opt_num("slot", 3);
    if (own_slot && slot >= 0 && static_cast<int>(*own_slot) != slot)
        n.fail_at("slot", "this function is behind a bridge of the card in module " + std::to_string(slot) + "'s slot");
    f.slot = own_slot ? static_cast<int>(*own_slot) : slot;

    if (n.flag("smbus", false)) {
        if (tree_.smbus)
            n.fail_at("smbus", "the station has one SMBus host controller, and it is " + tree_.smbus->path);
        f.smbus = true;
        tree_.smbus = &f;
        // The firmware enables the host controller, unless the station says
        // what its 0x40 holds; power-on leaves it disabled.
        if (!d.pcg && !d.in_regs[SMB_HOSTC >> 2]) f.space.cur[SMB_HOSTC >> 2] |= SMB_HOSTC_HST_EN;
    }

    if (const json* sub = get(n, "bus")) {
        if (f.layout == Layout::normal) n.fail_at("bus", "only a bridge has a secondary bus");
        f.bus = bus(*sub, n.sub("bus"), f.path + "/", &f, f.slot);
    }
}

std::unique_ptr<PciFunction> Builder::function(const json& j, const std::string& jpath, const std::string& tprefix,
                                               PciFunction* parent, int slot, bool& auto_multi) {
    auto f = std::make_unique<PciFunction>();
    Draft d(j, jpath, *f);
    Node& n = d.n;
    f->parent = parent;
    f->dev = static_cast<unsigned>(n.num("dev", 31));
    f->fn = static_cast<unsigned>(n.num("fn", 7, 0));
    f->path = tprefix + devfn_text(f->dev, f->fn);
    f->name = n.text("name", "");
    if (const json* p = get(n, "pcg")) d.pcg = parse_pcg(*p, n.sub("pcg"));
    if (d.pcg) d.img = *d.pcg;

    auto_multi = false;
    layout(d);
    header(d, auto_multi);
    bars(d);
    rom(d);
    raw(d);
    masks(d);
    knobs(d);
    place(d, slot);
    n.done();
    f->hook = device_of(*f);
    return f;
}

PciBus Builder::bus(const json& arr, const std::string& jpath, const std::string& tprefix, PciFunction* parent,
                    int slot) {
    if (!arr.is_array()) throw ConfigError(jpath + ": expected an array of functions");
    PciBus out;
    std::vector<bool> autos;
    for (size_t i = 0; i < arr.size(); ++i) {
        std::string p = jpath + "[" + std::to_string(i) + "]";
        bool auto_multi = false;
        auto f = function(arr[i], p, tprefix, parent, slot, auto_multi);
        for (const auto& g : out)
            if (g->dev == f->dev && g->fn == f->fn)
                throw ConfigError(p + ": function " + devfn_text(f->dev, f->fn) + " is already on this bus");
        out.push_back(std::move(f));
        autos.push_back(auto_multi);
    }
    // A device with more than one function says so in its header type byte.
    for (size_t i = 0; i < out.size(); ++i) {
        if (!autos[i]) continue;
        bool others = std::any_of(out.begin(), out.end(),
                                  [&](const auto& g) { return g.get() != out[i].get() && g->dev == out[i]->dev; });
        if (!others) continue;
        ConfigSpace& s = out[i]->space;
        s.cur[HEADER_TYPE >> 2] |= HEADER_MULTI << 16;
        s.poweron[HEADER_TYPE >> 2] |= HEADER_MULTI << 16;
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->devfn() < b->devfn(); });
    return out;
}

}  // namespace

void build_pci_tree(const json& doc, PciTree& tree) {
    tree = PciTree{};
    Builder b(tree);
    if (!doc.contains("pci") || doc.at("pci").is_null()) throw ConfigError("pci: required");
    {
        Node pn(doc.at("pci"), "pci");
        if (!pn.has("bus")) pn.fail_at("bus", "required");
        PciRootBus host;
        host.bus = b.bus(pn.raw("bus"), "pci.bus", "", nullptr, -1);
        tree.settle_us = pn.num("settle_ms", 60000, 0) * 1000;
        pn.done();
        tree.roots.push_back(std::move(host));
    }
    if (doc.contains("root_buses") && !doc.at("root_buses").is_null()) {
        const json& rb = doc.at("root_buses");
        if (!rb.is_array()) throw ConfigError("root_buses: expected an array of buses");
        for (size_t i = 0; i < rb.size(); ++i) {
            Node rn(rb[i], "root_buses[" + std::to_string(i) + "]");
            unsigned number = static_cast<unsigned>(rn.num("number", 255));
            if (number == 0) rn.fail_at("number", "bus 0 is the host bus (\"pci\")");
            for (const auto& r : tree.roots)
                if (r.number == number)
                    rn.fail_at("number", "bus " + std::to_string(number) + " is already a root bus");
            if (!rn.has("bus")) rn.fail_at("bus", "required");
            char prefix[16];
            snprintf(prefix, sizeof prefix, "%02x:", number);
            PciRootBus root;
            root.number = number;
            root.bus = b.bus(rn.raw("bus"), rn.sub("bus"), prefix, nullptr, -1);
            rn.done();
            tree.roots.push_back(std::move(root));
        }
    }
    for (const auto& r : tree.roots) {
        tree.last_bus = std::max(tree.last_bus, r.number);
        for_each_function(r.bus, [&](const PciFunction& f) {
            if (f.has_bus_numbers())
                tree.last_bus = std::max(tree.last_bus, (f.space.cur[B_PRIMARY >> 2] >> 16) & 0xFFu);
        });
    }
}

}  // namespace vexsim
