// The in-process interface for tests (vexsim/sim.h).
#include "vexsim/sim.h"

#include <stdexcept>

#include "core/process.h"
#include "core/station.h"

namespace vexsim {

// Lets a test build a station from JSON text, on a virtual clock starting at 0, and then drive and
// inspect it in process. The other calls go through active(), which falls back to loading the
// station file when no station is set, so a test installs its JSON first.
void use_station_json(const std::string& json_text) {
    auto st = std::make_unique<Station>();
    st->clock.start(true, 0);
    st->trace.keep_in_memory(true);
    std::string fault;
    if (!build_station(*st, json_text, fault)) throw std::runtime_error(fault);
    use_station(std::move(st));
}

std::vector<std::string> trace_lines() {
    Station& st = active();
    st.trace.flush();
    return st.trace.lines();
}

void clear_trace() {
    Station& st = active();
    // Closes a pending 8254 run, so that its summary is cleared too instead of turning up among
    // the next lines.
    st.trace.flush();
    st.trace.lines().clear();
}

uint64_t now_us() { return active().clock.now(); }

std::string state_json() { return active().save_state().dump(2); }

ModuleView module_view(int address) { return active().smbus.view(address); }

std::optional<uint32_t> config_dword(const std::string& path, unsigned reg) {
    return active().pci.model_dword(path, reg);
}

void press_key(uint64_t at_us, uint8_t ch, uint8_t scan) { active().keys.append({at_us, ch, scan}); }

bool interrupts_enabled() { return active().iflag; }

}  // namespace vexsim
