// The PCI side of the station: the PCI BIOS over the tree of functions, the
// routing of configuration cycles through the bridges' bus numbers, the
// module slots, the resets of the bridges and the first megabyte of memory.
#include "pci/model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <unordered_map>

#include "pci/builder.h"
#include "pci/regs.h"
#include "core/station.h"

namespace vexsim {

using namespace pcireg;

namespace {

constexpr uint32_t PCI_SIGNATURE = 0x20494350;      // "PCI "
constexpr uint32_t BIOS32_SIGNATURE = 0x5F32335F;   // "_32_"
constexpr uint32_t BIOS32_ENTRY = 0x000FD8A0;       // where the directory says its entry point is
constexpr uint16_t INTERFACE_LEVEL = 0x0210;
constexpr uint8_t MECHANISMS = 0x01;

enum class Missing { carry, signature, ah };
enum class Style { carry_ah, ah, carry };

// BIOS return codes.
constexpr uint8_t OK = 0x00;
constexpr uint8_t FUNC_NOT_SUPPORTED = 0x81;
constexpr uint8_t BAD_VENDOR_ID = 0x83;
constexpr uint8_t DEVICE_NOT_FOUND = 0x86;
constexpr uint8_t BAD_REGISTER_NUMBER = 0x87;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

unsigned secondary(const PciFunction& b) { return (b.space.dword(B_PRIMARY) >> 8) & 0xFF; }
unsigned subordinate(const PciFunction& b) { return (b.space.dword(B_PRIMARY) >> 16) & 0xFF; }
bool in_secondary_reset(const PciFunction& b) {
    return b.is_bridge() && (b.space.read(B_CONTROL, 2) & B_CONTROL_SEC_RESET) != 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

struct PciModel::Impl {
    Station* st = nullptr;
    PciTree tree;
    bool present = true;
    Missing missing = Missing::carry;
    Style style = Style::carry_ah;
    bool dpmi_refuses = false;
    std::unordered_map<uint32_t, uint32_t> memory;     // doubleword-aligned
    std::array<bool, 4> power{true, true, true, true};
    std::array<std::vector<PciFunction*>, 4> cards;
    std::map<std::string, PciFunction*> by_path;
    // Slot power switched before the first hardware access is the station's
    // set-up (power_at_start), not an event of the run: it is not traced.
    mutable bool started = false;

    void configure_bios(const json& doc);
    void configure_memory(const json& doc);

    bool powered(const PciFunction& f) const { return f.slot < 0 || power[static_cast<size_t>(f.slot)]; }
    bool forwards(const PciFunction& b) const {
        return b.has_bus_numbers() && powered(b) && !in_secondary_reset(b) && secondary(b) != 0;
    }
    // Powered and not held in reset by a bridge above it.
    bool alive(const PciFunction& f) const {
        if (!powered(f)) return false;
        for (const PciFunction* p = f.parent; p; p = p->parent)
            if (in_secondary_reset(*p)) return false;
        return true;
    }
    const PciBus* resolve(unsigned bus) const;
    PciFunction* locate(unsigned bus, unsigned devfn) const;

    // Routing, as resolve() finds it, kept between calls: a bus's functions
    // by devfn, and for each bus number the bus it reaches, worked out when
    // first asked and forgotten (reroute) whenever routing may change: a
    // bridge's bus numbers or bridge control written, a reset, slot power.
    struct BusIndex {
        const PciBus* bus = nullptr;
        std::array<PciFunction*, 256> at{};
    };
    std::vector<std::unique_ptr<BusIndex>> indexes;
    std::unordered_map<const PciBus*, const BusIndex*> index_of;
    mutable std::array<const BusIndex*, 256> route{};
    mutable std::array<bool, 256> routed{};
    void index_buses();
    void reroute() { routed.fill(false); }
    const BusIndex* reach(unsigned n) const {
        if (!routed[n]) {
            const PciBus* bus = resolve(n);
            route[n] = bus ? index_of.at(bus) : nullptr;
            routed[n] = true;
        }
        return route[n];
    }
    int bus_number(const PciFunction& f) const;

    void config_write(PciFunction& f, unsigned reg, unsigned width, uint32_t value);
    static void reset_subtree(PciFunction& b) {
        for_each_function(b.bus, [](PciFunction& g) { g.space.reset(); });
    }

    void answer(__dpmi_regs& r, uint8_t code) const;
    void trace(const __dpmi_regs& r, LineText& l, bool via_dpmi) const;
    void bios(__dpmi_regs& r, bool via_dpmi);
    bool find(__dpmi_regs& r, bool by_class);

    template <class F>
    void each(F&& fn) const {
        for (const auto& root : tree.roots) for_each_function(root.bus, fn);
    }
};

// A configuration cycle to bus n: a root bus by its number, else down through
// the bridge whose secondary..subordinate range holds n, to the bus whose
// number it is. Nothing claims it: master abort (nullptr).
const PciBus* PciModel::Impl::resolve(unsigned n) const {
    for (const auto& root : tree.roots)
        if (root.number == n) return &root.bus;
    for (const auto& root : tree.roots) {
        const PciBus* bus = &root.bus;
        bool claimed = false;
        for (;;) {
            const PciFunction* claim = nullptr;
            for (const auto& f : *bus)
                if (forwards(*f) && secondary(*f) <= n && n <= subordinate(*f)) {
                    claim = f.get();
                    break;
                }
            if (!claim) break;
            claimed = true;
            if (secondary(*claim) == n) return &claim->bus;
            bus = &claim->bus;
        }
        if (claimed) return nullptr;
    }
    return nullptr;
}

PciFunction* PciModel::Impl::locate(unsigned bus, unsigned devfn) const {
    const BusIndex* b = reach(bus & 0xFF);
    if (!b) return nullptr;
    PciFunction* f = b->at[devfn & 0xFF];
    return f && powered(*f) ? f : nullptr;
}

void PciModel::Impl::index_buses() {
    auto add = [&](const PciBus& bus) {
        auto ix = std::make_unique<BusIndex>();
        ix->bus = &bus;
        for (const auto& f : bus) ix->at[f->devfn()] = f.get();
        index_of[&bus] = ix.get();
        indexes.push_back(std::move(ix));
    };
    for (const auto& root : tree.roots) {
        add(root.bus);
        for_each_function(root.bus, [&](const PciFunction& f) {
            if (f.is_bridge()) add(f.bus);
        });
    }
    reroute();
}

// The bus number at which the function answers now, or -1 when no
// configuration cycle reaches its bus.
int PciModel::Impl::bus_number(const PciFunction& f) const {
    if (!f.parent) {
        for (const auto& root : tree.roots)
            for (const auto& g : root.bus)
                if (g.get() == &f) return static_cast<int>(root.number);
        return -1;
    }
    unsigned s = secondary(*f.parent);
    return resolve(s) == &f.parent->bus ? static_cast<int>(s) : -1;
}

void PciModel::Impl::config_write(PciFunction& f, unsigned reg, unsigned width, uint32_t value) {
    const bool was_reset = in_secondary_reset(f);
    const bool chip_reset = f.id() == BRIDGE_8231_ID && reg <= BRIDGE_8231_DIAG && BRIDGE_8231_DIAG < reg + width &&
                            ((value >> (8 * (BRIDGE_8231_DIAG - reg))) & BRIDGE_8231_CHIP_RESET) != 0;
    if (chip_reset)
        f.space.reset();
    else
        f.space.write(reg, width, value);
    // Routing follows a bridge's bus numbers and its secondary bus reset.
    if (f.is_bridge() && (chip_reset || (reg >> 2) == (B_PRIMARY >> 2) || (reg >> 2) == (B_CONTROL >> 2))) reroute();
    // Leaving secondary bus reset: the functions behind come up as at power-on.
    if (was_reset && !in_secondary_reset(f)) reset_subtree(f);
}

void PciModel::Impl::answer(__dpmi_regs& r, uint8_t code) const {
    if (code == OK) {
        r.b.ah = 0;
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
        return;
    }
    r.b.ah = style == Style::carry ? 0 : code;
    if (style == Style::ah)
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    else
        r.w.flags |= VEXO_FLAG_CARRY;
}

// Ends a BIOS call's line ("pci " and its fields so far) with the answer.
void PciModel::Impl::trace(const __dpmi_regs& r, LineText& l, bool via_dpmi) const {
    (l << " ah=").hex(r.b.ah, 2) << ((r.w.flags & VEXO_FLAG_CARRY) ? " cf=1" : " cf=0") << (via_dpmi ? " via=dpmi" : " via=rm");
    st->trace.line(l);
}

// Find device (by_class false) or find class code: the index-th answering
// function, bus by bus, device by device, function by function.
bool PciModel::Impl::find(__dpmi_regs& r, bool by_class) {
    const uint32_t want = by_class ? (r.d.ecx & 0xFFFFFF) : (static_cast<uint32_t>(r.w.cx) << 16 | r.w.dx);
    unsigned left = r.w.si;
    for (unsigned n = 0; n < 256; ++n) {
        const BusIndex* b = reach(n);
        if (!b) continue;
        for (const auto& f : *b->bus) {
            if (!powered(*f)) continue;
            uint32_t have = by_class ? f->space.dword(REVISION) >> 8 : f->space.dword(VENDOR_ID);
            if (have != want) continue;
            if (left-- == 0) {
                r.b.bh = static_cast<uint8_t>(n);
                r.b.bl = static_cast<uint8_t>(f->devfn());
                return true;
            }
        }
    }
    return false;
}

void PciModel::Impl::bios(__dpmi_regs& r, bool via_dpmi) {
    const uint8_t fn = r.b.al;
    const bool known = r.b.ah == 0xB1 && ((fn >= 0x01 && fn <= 0x03) || (fn >= 0x08 && fn <= 0x0D));
    // The trace line is put together only while the trace records.
    const bool traced = st->trace.active();
    LineText l("pci ");
    if (!known) {
        unsigned ax = r.w.ax;
        answer(r, FUNC_NOT_SUPPORTED);
        if (traced) {
            (l << "unknown ax=").hex(ax, 4);
            trace(r, l, via_dpmi);
        }
        return;
    }
    if (fn == 0x01) {
        if (present) {
            r.b.al = MECHANISMS;
            r.w.bx = INTERFACE_LEVEL;
            r.b.cl = static_cast<uint8_t>(tree.last_bus);
            r.d.edx = PCI_SIGNATURE;
            answer(r, OK);
        } else if (missing == Missing::carry) {
            r.d.edx = PCI_SIGNATURE;
            r.b.ah = 0;
            r.w.flags |= VEXO_FLAG_CARRY;
        } else if (missing == Missing::signature) {
            r.d.edx = 0;
            r.b.ah = 0;
            r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
        } else {
            r.d.edx = PCI_SIGNATURE;
            r.b.ah = FUNC_NOT_SUPPORTED;
            r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
        }
        if (traced) {
            (l << "install-check edx=").hex(r.d.edx, 8);
            trace(r, l, via_dpmi);
        }
        return;
    }
    if (fn == 0x02 || fn == 0x03) {
        const bool by_class = fn == 0x03;
        if (traced) {
            if (by_class)
                ((l << "find-class class=").hex(r.d.ecx & 0xFFFFFF, 6) << " index=").dec(r.w.si);
            else
                ((((l << "find-device vendor=").hex(r.w.dx, 4) << " device=").hex(r.w.cx, 4)) << " index=").dec(r.w.si);
        }
        uint8_t code = !present                        ? FUNC_NOT_SUPPORTED
                     : !by_class && r.w.dx == 0xFFFF   ? BAD_VENDOR_ID
                     : find(r, by_class)               ? OK
                                                       : DEVICE_NOT_FOUND;
        answer(r, code);
        if (traced) {
            if (code == OK) ((l << " bus=").hex(r.b.bh, 2) << " devfn=").hex(r.b.bl, 2);
            trace(r, l, via_dpmi);
        }
        return;
    }
    static const char* const names[] = {"read-byte", "read-word", "read-dword", "write-byte", "write-word", "write-dword"};
    const bool is_write = fn >= 0x0B;
    const unsigned width = 1u << ((fn - 0x08) % 3);
    const unsigned bus = r.b.bh, devfn = r.b.bl, reg = r.w.di;
    const uint32_t all = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    const int digits = static_cast<int>(width * 2);
    if (traced) ((((l << names[fn - 0x08] << " bus=").hex(bus, 2) << " devfn=").hex(devfn, 2)) << " reg=").hex(reg, 2);

    uint8_t code = OK;
    PciFunction* f = nullptr;
    if (!present)
        code = FUNC_NOT_SUPPORTED;
    else if (reg > 0xFF || reg % width != 0)
        code = BAD_REGISTER_NUMBER;
    else if ((f = locate(bus, devfn)) != nullptr)
        code = is_write ? f->write_refused(reg) : f->read_failed(reg);
    if (is_write) {
        const uint32_t value = r.d.ecx & all;
        if (code == OK && f) config_write(*f, reg, width, value);
        answer(r, code);
        if (traced) {
            (l << " value=").hex(value, digits);
            trace(r, l, via_dpmi);
        }
        return;
    }
    if (code == OK) {
        const uint32_t value = f ? f->space.read(reg, width) : all;
        r.d.ecx = (r.d.ecx & ~all) | value;
        if (traced) (l << " value=").hex(value, digits);
    }
    answer(r, code);
    if (traced) trace(r, l, via_dpmi);
}

void PciModel::Impl::configure_bios(const json& doc) {
    if (!doc.contains("pci_bios") || doc.at("pci_bios").is_null()) return;
    Node b(doc.at("pci_bios"), "pci_bios");
    present = b.flag("present", true);
    std::string m = b.choice("missing", {"carry", "signature", "ah"}, "carry");
    missing = m == "signature" ? Missing::signature : m == "ah" ? Missing::ah : Missing::carry;
    std::string s = b.choice("error_style", {"carry+ah", "ah", "carry"}, "carry+ah");
    style = s == "ah" ? Style::ah : s == "carry" ? Style::carry : Style::carry_ah;
    dpmi_refuses = b.flag("dpmi_refuses", false);
    if (b.has("bios32")) {
        Node d(b.raw("bios32"), b.sub("bios32"));
        uint32_t at = static_cast<uint32_t>(d.num("address", 0xFFFF0));
        if (at < 0xE0000 || at % 16) d.fail_at("address", "expected a multiple of 16 from 0xE0000 to 0xFFFF0");
        bool good = d.choice("checksum", {"good", "bad"}, "good") == "good";
        d.done();
        // "_32_", entry point, revision 0, length 1 (paragraphs), checksum, 5 bytes 0.
        uint32_t head[4] = {BIOS32_SIGNATURE, BIOS32_ENTRY, 0x00000100, 0};
        uint8_t sum = 0;
        for (uint32_t w : head)
            for (int k = 0; k < 4; ++k) sum = static_cast<uint8_t>(sum + (w >> (8 * k)));
        uint8_t check = static_cast<uint8_t>(0x100 - sum);
        if (!good) check = static_cast<uint8_t>(check + 1);
        head[2] |= static_cast<uint32_t>(check) << 16;
        for (int k = 0; k < 4; ++k) memory[at + 4u * static_cast<uint32_t>(k)] = head[k];
    } else {
        b.ignore("bios32");
    }
    b.done();
}

void PciModel::Impl::configure_memory(const json& doc) {
    if (!doc.contains("memory") || doc.at("memory").is_null()) return;
    const json& m = doc.at("memory");
    if (!m.is_object()) throw ConfigError("memory: expected an object of doublewords, such as { \"0xE1230\": \"0x12345678\" }");
    std::unordered_map<uint32_t, uint32_t> bios32 = memory;
    for (auto it = m.begin(); it != m.end(); ++it) {
        std::string p = "memory." + it.key();
        uint32_t at = static_cast<uint32_t>(Node::key_number(it.key(), p, 0xFFFFC));
        if (at % 4) throw ConfigError(p + ": expected an address that is a multiple of 4");
        if (bios32.count(at)) throw ConfigError(p + ": overlaps the BIOS32 service directory");
        memory[at] = static_cast<uint32_t>(Node::number(it.value(), p, 0xFFFFFFFF));
    }
}

PciModel::PciModel() : impl_(std::make_unique<Impl>()) {}
PciModel::~PciModel() = default;

void PciModel::configure(Station& st, const json& doc) {
    impl_ = std::make_unique<Impl>();
    Impl& I = *impl_;
    I.st = &st;
    I.configure_bios(doc);
    build_pci_tree(doc, I.tree);
    I.configure_memory(doc);
    I.each([&](PciFunction& f) {
        I.by_path[f.path] = &f;
        if (f.slot >= 0) I.cards[static_cast<size_t>(f.slot)].push_back(&f);
    });
    I.index_buses();
}

void PciModel::save_state(json& state) const {
    const Impl& I = *impl_;
    json fns = json::object();
    auto& members = fns.get_ref<json::object_t&>();
    for (const auto& [path, f] : I.by_path) {
        json words = json::array();
        auto& list = words.get_ref<json::array_t&>();
        list.reserve(64);
        char buf[20];
        for (uint32_t w : f->space.cur) list.emplace_back(std::string(buf, put_hex(buf, w, 8)));
        members.emplace_hint(members.end(), path, std::move(words));
    }
    state["functions"] = std::move(fns);
    state["slot_power"] = json(std::vector<bool>(I.power.begin(), I.power.end()));
}

void PciModel::restore_state(const json& state) {
    Impl& I = *impl_;
    if (state.contains("functions")) {
        const json& fns = state.at("functions");
        if (!fns.is_object()) throw ConfigError("state.functions: expected an object");
        auto unknown = [](const std::string& path) {
            return ConfigError("state.functions." + path + ": no such function in the station (remove \"state\" to start afresh)");
        };
        for (auto it = fns.begin(); it != fns.end(); ++it) {
            std::string p = "state.functions." + it.key();
            auto f = I.by_path.find(it.key());
            if (f == I.by_path.end()) throw unknown(it.key());
            const json& list = it.value();
            if (!list.is_array() || list.size() != 64) throw ConfigError(p + ": expected 64 doublewords");
            for (size_t i = 0; i < 64; ++i)
                f->second->space.cur[i] = static_cast<uint32_t>(
                    Node::number_at(list[i], [&] { return p + "[" + std::to_string(i) + "]"; }, 0xFFFFFFFF));
        }
    }
    if (state.contains("slot_power")) {
        const json& sp = state.at("slot_power");
        if (!sp.is_array() || sp.size() != 4) throw ConfigError("state.slot_power: expected four flags");
        for (size_t m = 0; m < 4; ++m) {
            if (!sp[m].is_boolean()) throw ConfigError("state.slot_power[" + std::to_string(m) + "]: expected true or false");
            I.power[m] = sp[m].get<bool>();
        }
    }
    I.reroute();
}

void PciModel::int1a(__dpmi_regs& r, bool via_dpmi) {
    impl_->started = true;
    impl_->bios(r, via_dpmi);
}

bool PciModel::dpmi_refuses() const {
    impl_->started = true;
    return impl_->dpmi_refuses;
}

uint32_t PciModel::peekl(uint32_t linear) const {
    const Impl& I = *impl_;
    I.started = true;
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t a = linear + k;
        if (a > 0xFFFFF) break;
        auto it = I.memory.find(a & ~3u);
        if (it != I.memory.end()) v |= ((it->second >> (8 * (a & 3))) & 0xFF) << (8 * k);
    }
    return v;
}

void PciModel::set_slot_power(int module, bool on) {
    Impl& I = *impl_;
    if (module < 0 || module > 3) return;
    const size_t m = static_cast<size_t>(module);
    if (I.power[m] == on) return;
    I.power[m] = on;
    if (on)
        for (PciFunction* f : I.cards[m]) f->space.reset();
    I.reroute();
    if (I.started) I.st->trace.line(format("slot module=%d power=%s", module, on ? "on" : "off"));
}

bool PciModel::slot_powered(int module) const {
    return module >= 0 && module <= 3 && impl_->power[static_cast<size_t>(module)];
}

bool PciModel::slot_has_card(int module) const {
    return module >= 0 && module <= 3 && !impl_->cards[static_cast<size_t>(module)].empty();
}

bool PciModel::smbus_port(uint16_t port, unsigned& offset) const {
    const Impl& I = *impl_;
    I.started = true;
    const PciFunction* f = I.tree.smbus;
    if (!f || f->io_bar < 0 || !(f->space.dword(COMMAND) & COMMAND_IO) || !I.alive(*f)) return false;
    const uint32_t base = f->space.dword(static_cast<unsigned>(f->io_bar)) & ~3u;
    const uint32_t span = std::min<uint32_t>(16, f->io_bar_size);
    if (base == 0 || port < base || port >= base + span) return false;
    offset = port - base;
    return true;
}

std::optional<uint32_t> PciModel::model_dword(const std::string& path, unsigned reg) const {
    const Impl& I = *impl_;
    auto it = I.by_path.find(lower(path));
    if (it == I.by_path.end() || reg > 0xFF) return std::nullopt;
    if (!I.alive(*it->second)) return 0xFFFFFFFFu;
    return it->second->space.dword(reg & 0xFC);
}

void PciModel::describe(std::ostream& os) const {
    const Impl& I = *impl_;
    os << "PCI BIOS: ";
    if (!I.present) {
        os << "none (the installation check answers "
           << (I.missing == Missing::carry ? "with carry set" : I.missing == Missing::signature ? "without the signature" : "AH 0x81")
           << ")";
    } else {
        os << "present, last bus " << format("0x%02X", I.tree.last_bus) << ", errors as "
           << (I.style == Style::carry_ah ? "carry+ah" : I.style == Style::ah ? "ah" : "carry");
    }
    if (I.dpmi_refuses) os << "; the DPMI host refuses interrupt 0x1A";
    os << "\nPCI functions:\n";
    for (const auto& root : I.tree.roots) {
        std::function<void(const PciBus&, int)> walk = [&](const PciBus& bus, int depth) {
            for (const auto& f : bus) {
                int n = I.bus_number(*f);
                const ConfigSpace& s = f->space;
                std::string loc = n < 0 ? format("--:%02x.%x", f->dev, f->fn) : format("%02x:%02x.%x", n, f->dev, f->fn);
                os << std::string(static_cast<size_t>(2 + 2 * depth), ' ') << loc
                   << format("  %04X:%04X  class %06X", s.poweron[0] & 0xFFFF, s.poweron[0] >> 16, s.poweron[2] >> 8);
                if (!f->name.empty()) os << "  \"" << f->name << "\"";
                if (f->has_bus_numbers()) os << format("  bus %02x..%02x", secondary(*f), subordinate(*f));
                if (f->slot >= 0) os << "  card of module " << f->slot;
                if (f->smbus) os << "  SMBus host controller";
                if (!I.powered(*f))
                    os << "  (no answer: slot power off)";
                else if (!I.alive(*f))
                    os << "  (no answer: secondary bus reset)";
                else if (n < 0)
                    os << "  (not reached: the bridges' bus numbers do not lead here)";
                os << "  [" << f->path << "]\n";
                walk(f->bus, depth + 1);
            }
        };
        walk(root.bus, 0);
    }
}

std::string PciModel::card_text(int module) const {
    const Impl& I = *impl_;
    if (module < 0 || module > 3 || I.cards[static_cast<size_t>(module)].empty()) return "none";
    const auto& card = I.cards[static_cast<size_t>(module)];
    const PciFunction& f = *card.front();
    int n = I.bus_number(f);
    std::string where = n < 0 ? "(not reached)" : format("at %02X:%02X", n, f.dev);
    return format("%04X:%04X %s, %zu function%s", f.id() & 0xFFFF, f.id() >> 16, where.c_str(), card.size(),
                  card.size() == 1 ? "" : "s");
}

}  // namespace vexsim
