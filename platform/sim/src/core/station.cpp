// The station as a whole: its parts built from the station file, and the
// state that programs change, saved and restored.
#include "core/station.h"

#include <algorithm>
#include <cstdio>

namespace vexsim {

namespace {

// The members of the state object, as save_state writes them.
const std::string kStateKeys[] = {"clock_us", "functions", "keys_used", "settling", "slot_power", "smbus"};

}  // namespace

Station::Station() { trace.attach(&clock); }

void Station::configure(const json& doc) {
    Node top(doc, "");
    // The models read their own keys; these are theirs.
    for (const char* key : {"pci_bios", "pci", "root_buses", "memory", "smbus", "modules", "pit", "keys", "comment"})
        top.ignore(key);
    top.ignore("state");
    top.done();

    fresh = !top.has("state");
    if (!fresh) {
        Node state(doc.at("state"), "state");
        clock.start(clock.is_virtual(), state.num("clock_us", UINT64_MAX / 4, 0));
    }
    pci.configure(*this, doc);
    memory.configure(doc);
    smbus.configure(*this, doc);
    pit.configure(clock, doc);
    keys.configure(*this, doc);
    if (!fresh) {
        const json& state = doc.at("state");
        keys.restore_state(state);
        pci.restore_state(state);
        smbus.restore_state(state);
        // Every member of a state is one that the station writes itself.
        for (auto it = state.begin(); it != state.end(); ++it)
            if (std::find(std::begin(kStateKeys), std::end(kStateKeys), it.key()) == std::end(kStateKeys))
                throw ConfigError("state." + it.key() + ": unknown key");
    }
}

json Station::save_state() const {
    json state = json::object();
    state["clock_us"] = clock.now();
    keys.save_state(state);
    pci.save_state(state);
    smbus.save_state(state);
    return state;
}

std::string Station::state_text() const {
    // A member of the top-level object: every line after the first one
    // level further in. A string holds no line end (the library escapes it).
    const std::string flat = save_state().dump(2);
    std::string out;
    out.reserve(flat.size() + flat.size() / 4);
    size_t from = 0;
    for (size_t nl; (nl = flat.find('\n', from)) != std::string::npos; from = nl + 1)
        out.append(flat, from, nl + 1 - from).append("  ");
    return out.append(flat, from);
}

void Station::hazard(const std::string& what) {
    fprintf(stderr, "vexsim: hazard: %s\n", what.c_str());
    trace.line("hazard " + what);
}

}  // namespace vexsim
