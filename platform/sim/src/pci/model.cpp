// The PCI side put together: the station file's tree on the fabric, the BIOS
// over it, slot power, the state and the status view.
#include "pci/model.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <functional>
#include <ostream>

#include "core/station.h"
#include "pci/builder.h"

namespace vexsim {

using namespace pcireg;

namespace {

// The attribute lets the compiler check the arguments against the format string. The result is cut
// at 255 characters, so text of unbounded length, such as a function's name, is better streamed
// than passed through here.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The cast to unsigned char matters: tolower is undefined for a negative char.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The tree is built in a local, so a ConfigError from the builder leaves the fabric with its
// former tree.
void PciModel::configure(Station& st, const json& doc) {
    st_ = &st;
    bios_ = PciBios{};
    bios_.configure(doc, fabric_, st.trace);
    PciTree tree;
    build_pci_tree(doc, tree);
    fabric_.adopt(std::move(tree), st.clock);
}

// Only the current doublewords are kept. Masks and power-on values are not part of the state, so
// restoring needs a configured station first.
void PciModel::save_state(json& state) const {
    json fns = json::object();
    auto& members = fns.get_ref<json::object_t&>();
    for (const auto& [path, f] : fabric_.by_path()) {
        json words = json::array();
        auto& list = words.get_ref<json::array_t&>();
        list.reserve(64);
        char buf[20];
        for (uint32_t w : f->space.cur) list.emplace_back(std::string(buf, put_hex(buf, w, 8)));
        // by_path() runs in key order, so each new member belongs at the end and the hint spares a
        // search.
        members.emplace_hint(members.end(), path, std::move(words));
    }
    state["functions"] = std::move(fns);
    const auto& power = fabric_.slots().flags();
    state["slot_power"] = json(std::vector<bool>(power.begin(), power.end()));
    // Only while some function settles, by the time it answers again.
    json settling = json::object();
    for (const auto& [path, f] : fabric_.by_path())
        if (fabric_.settling(*f)) settling[path] = f->ready_at;
    // The times are absolute station times, not what remains of the settling.
    if (!settling.empty()) state["settling"] = std::move(settling);
}

// A part that the state lacks keeps its present value. Values are applied while they are checked,
// so a ConfigError can come after some have already been taken.
void PciModel::restore_state(const json& state) {
    // Each member of an object of the state by function path: the member's
    // path in messages, and the function.
    auto by_function = [&](const char* key, const char* expected, auto&& take) {
        if (!state.contains(key)) return;
        const json& members = state.at(key);
        const std::string at = std::string("state.") + key;
        if (!members.is_object()) throw ConfigError(at + ": expected " + expected);
        for (auto it = members.begin(); it != members.end(); ++it) {
            const std::string p = at + "." + it.key();
            auto f = fabric_.by_path().find(it.key());
            if (f == fabric_.by_path().end())
                throw ConfigError(p + ": no such function in the station (remove \"state\" to start afresh)");
            take(*f->second, it.value(), p);
        }
    };
    // Written straight to cur, past the write masks and the device's hook: a masked write would
    // drop read-only bits and could clear status bits instead of setting them.
    by_function("functions", "an object", [](PciFunction& f, const json& list, const std::string& p) {
        if (!list.is_array() || list.size() != 64) throw ConfigError(p + ": expected 64 doublewords");
        for (size_t i = 0; i < 64; ++i)
            f.space.cur[i] = static_cast<uint32_t>(Node::number_at(
                list[i], [&] { return p + "[" + std::to_string(i) + "]"; }, 0xFFFFFFFF));
    });
    if (state.contains("slot_power")) {
        const json& sp = state.at("slot_power");
        if (!sp.is_array() || sp.size() != SlotPower::kSlots)
            throw ConfigError("state.slot_power: expected four flags");
        std::array<bool, SlotPower::kSlots> power{};
        for (size_t m = 0; m < power.size(); ++m) {
            if (!sp[m].is_boolean())
                throw ConfigError("state.slot_power[" + std::to_string(m) + "]: expected true or false");
            power[m] = sp[m].get<bool>();
        }
        // Not through switch_slot, which would bring the card's functions up with their power-on
        // configuration and wipe the doublewords restored above.
        fabric_.slots().restore(power);
    }
    by_function("settling", "an object of times", [](PciFunction& f, const json& t, const std::string& p) {
        f.ready_at = Node::number(t, p, UINT64_MAX / 4);
    });
    // The restored doublewords include the bridges' bus numbers, so routes worked out earlier no
    // longer hold.
    fabric_.reroute();
}

// Switching a slot to the state it already has leaves no trace line and does not reset the card.
void PciModel::set_slot_power(int module, bool on, uint64_t at) {
    if (fabric_.switch_slot(module, on, at))
        st_->trace.line_at(at, format("slot module=%d power=%s", module, on ? "on" : "off"));
}

void PciModel::set_slot_power_at_start(int module, bool on) { fabric_.switch_slot(module, on, st_->clock.now()); }

// offset is set only when the result is true. Bus numbers play no part: the function must be
// alive, but need not be reachable by configuration cycles.
bool PciModel::smbus_port(uint16_t port, unsigned& offset) const {
    const PciFunction* f = fabric_.smbus();
    if (!f || f->io_bar < 0 || !(f->space.dword(COMMAND) & COMMAND_IO) || !fabric_.alive(*f)) return false;
    // The low two bits of an I/O BAR are not address bits. A BAR of 0xEFA1 gives base 0xEFA0; with
    // a span of 16, port 0xEFA2 yields offset 2 and port 0xEFB0 is refused.
    const uint32_t base = f->space.dword(static_cast<unsigned>(f->io_bar)) & ~3u;
    const uint32_t span = std::min<uint32_t>(16, f->io_bar_size);
    // A base of 0 counts as not assigned, so it decodes nothing.
    if (base == 0 || port < base || port >= base + span) return false;
    offset = port - base;
    return true;
}

bool PciModel::smbus_host_enabled() const {
    const PciFunction* f = fabric_.smbus();
    return f && (f->space.dword(SMB_HOSTC) & SMB_HOSTC_HST_EN) != 0;
}

// Gives nullopt for an unknown path or a register above 0xFF, but all ones for a function that is
// not alive. reg is rounded down to its doubleword: 0x3E reads 0x3C. Simulated BIOS read failures
// are neither applied nor counted.
std::optional<uint32_t> PciModel::model_dword(const std::string& path, unsigned reg) const {
    auto it = fabric_.by_path().find(lower(path));
    if (it == fabric_.by_path().end() || reg > 0xFF) return std::nullopt;
    if (!fabric_.alive(*it->second)) return 0xFFFFFFFFu;
    return it->second->space.dword(reg & 0xFC);
}

void PciModel::describe(std::ostream& os) const {
    bios_.describe(os);
    if (fabric_.settle_us())
        os << "\nSettle time after slot power-on or a secondary bus reset: " << fabric_.settle_us() / 1000 << " ms";
    os << "\nPCI functions:\n";
    // Received Master Abort in a status register (and a bridge's secondary status).
    auto aborted = [](const PciFunction& f, unsigned reg) {
        // A status register in the upper half of its doubleword, such as 0x1E, is shifted down by
        // 16 bits first.
        return ((f.space.dword(reg) >> (8 * (reg & 3))) & STATUS_RECEIVED_MASTER_ABORT) != 0;
    };
    // A std::function, because the lambda has to call itself. It follows the tree and not the bus
    // numbers, so functions that no cycle reaches are listed too.
    std::function<void(const PciBus&, int)> walk = [&](const PciBus& bus, int depth) {
        for (const auto& f : bus) {
            int n = fabric_.bus_number(*f);
            const ConfigSpace& s = f->space;
            std::string loc = n < 0 ? format("--:%02x.%x", f->dev, f->fn) : format("%02x:%02x.%x", n, f->dev, f->fn);
            os << std::string(static_cast<size_t>(2 + 2 * depth), ' ') << loc
               << format("  %04X:%04X  class %06X", s.poweron[0] & 0xFFFF, s.poweron[0] >> 16, s.poweron[2] >> 8);
            if (!f->name.empty()) os << "  \"" << f->name << "\"";
            if (f->has_bus_numbers()) os << format("  bus %02x..%02x", f->secondary_bus(), f->subordinate_bus());
            if (f->slot >= 0) os << "  card of module " << f->slot;
            if (f->smbus)
                os << "  SMBus host controller, host "
                   << (smbus_host_enabled() ? "enabled" : "disabled (a start runs nothing)");
            if (aborted(*f, STATUS)) os << "  status: received master abort";
            const unsigned sec = f->layout == Layout::cardbus ? C_SEC_STATUS : B_SEC_STATUS;
            // The same test as in PciFabric::read_aborted: where a BAR's upper half took the
            // doubleword, its bits are address bits and not a status.
            if (f->has_bus_numbers() && f->displaced != (sec & ~3u) && aborted(*f, sec))
                os << "  secondary status: received master abort";
            // The order counts: alive() is also false without power or while settling, so only
            // after those two does it point to a secondary bus reset.
            if (!fabric_.powered(*f))
                os << "  (no answer: slot power off)";
            else if (fabric_.settling(*f))
                os << "  (no answer: settling until " << f->ready_at << " us)";
            else if (!fabric_.alive(*f))
                os << "  (no answer: secondary bus reset)";
            else if (n < 0)
                os << "  (not reached: the bridges' bus numbers do not lead here)";
            os << "  [" << f->path << "]\n";
            walk(f->bus, depth + 1);
        }
    };
    for (const auto& root : fabric_.roots()) walk(root.bus, 0);
}

std::string PciModel::card_text(int module) const {
    if (!fabric_.slots().has_card(module)) return "none";
    const auto& card = fabric_.slots().card(module);
    // has_card() was checked above, so there is a first function; its ID and location stand for
    // the whole card. An id of 0x105E8086 prints as 8086:105E, vendor first.
    const PciFunction& f = *card.front();
    int n = fabric_.bus_number(f);
    std::string where = n < 0 ? "(not reached)" : format("at %02X:%02X", n, f.dev);
    return format("%04X:%04X %s, %zu function%s", f.id() & 0xFFFF, f.id() >> 16, where.c_str(), card.size(),
                  card.size() == 1 ? "" : "s");
}

}  // namespace vexsim
