// The SMBus side of the station: the host controller, the bus and up to four
// MOX modules on it, put together from the station file.
#include "smbus/model.h"

#include <ostream>

#include "core/station.h"
#include "smbus/bus.h"
#include "smbus/controller.h"
#include "smbus/mox_module.h"
#include "vexsim/sim.h"

namespace vexsim {

// Owns the controller, the bus and the modules, and passes the core's calls on to them.
// configure() attaches each module to the bus under its 7-bit address and then gives that bus to
// the controller. Register accesses, ticks and settling go to the controller, which reaches a
// module only through the bus, while views, descriptions and saved state also go to the modules
// directly.
struct SmbusModel::Impl {
    Station* st = nullptr;
    SmbController controller;
    SmbBus bus;
    std::unique_ptr<MoxModule> modules[4];
};

SmbusModel::SmbusModel() : impl_(std::make_unique<Impl>()) {}
// The destructor is defined here because unique_ptr needs the complete Impl to delete it.
SmbusModel::~SmbusModel() = default;

void SmbusModel::configure(Station& st, const json& doc) {
    Impl& m = *impl_;
    m.st = &st;
    if (doc.contains("modules") && !doc.at("modules").is_null()) {
        const json& list = doc.at("modules");
        if (!list.is_array()) throw ConfigError("modules: expected an array");
        for (size_t i = 0; i < list.size(); ++i) {
            Node n(list[i], item_path("modules", i));
            auto module = std::make_unique<MoxModule>(st, n);
            const int a = module->address();
            if (m.modules[a]) n.fail_at("address", "module " + std::to_string(a) + " is given twice");
            // The bus keeps a plain pointer while modules[] takes ownership. Attaching comes
            // before the move, which leaves module null but the object itself in place.
            m.bus.attach(static_cast<uint8_t>(module->address8() >> 1), module.get());
            m.modules[a] = std::move(module);
        }
    }
    m.controller.configure(st, doc, m.bus);
    // The station powers the slots that hold a card; a module may say otherwise.
    if (st.fresh)
        for (auto& module : m.modules)
            if (module && !module->power_at_start()) st.pci.set_slot_power_at_start(module->address(), false);
}

void SmbusModel::save_state(json& state) const {
    json s = json::object();
    impl_->controller.save_state(s);
    json modules = json::array();
    for (const auto& module : impl_->modules) {
        // Empty positions are left out, so an index in the list is not an address: modules 0 and 2
        // are saved as entries 0 and 1, and restore_state() goes by "address".
        if (!module) continue;
        json one = json::object();
        module->save_state(one);
        modules.push_back(std::move(one));
    }
    s["modules"] = std::move(modules);
    state["smbus"] = std::move(s);
}

void SmbusModel::restore_state(const json& state) {
    // A state without this part leaves the registers and modules as configured.
    if (!state.contains("smbus")) return;
    Node s(state.at("smbus"), "state.smbus");
    impl_->controller.restore_state(s);
    const json& modules = array_at(s, "modules");
    for (size_t i = 0; i < modules.size(); ++i) {
        Node n(modules[i], item_path(s.sub("modules"), i));
        // The limit of 3 has to match the size of modules[], which is indexed with the result.
        const int a = static_cast<int>(n.num("address", 3));
        if (!impl_->modules[a]) n.fail_at("address", "no module " + std::to_string(a) + " in modules");
        impl_->modules[a]->restore_state(n);
    }
    s.done();
}

uint8_t SmbusModel::in(unsigned offset) { return impl_->controller.in(offset); }
void SmbusModel::out(unsigned offset, uint8_t value) { impl_->controller.out(offset, value); }
void SmbusModel::tick(uint64_t t) { impl_->controller.catch_up(t); }
void SmbusModel::settle() { impl_->controller.settle(); }

ModuleView SmbusModel::view(int address) const {
    ModuleView v;
    if (address < 0 || address > 3) return v;
    Impl& m = *impl_;
    // What the module shows now: a transaction that is over has had its effect.
    if (m.st) m.controller.catch_up(m.st->clock.now());
    if (m.modules[address]) return m.modules[address]->view();
    // A slot can hold a card without having a module, so power and card then come from the PCI
    // side. Before configure() there is no station to ask, and the view keeps its defaults.
    if (m.st) {
        v.power = m.st->pci.slot_powered(address);
        v.card = m.st->pci.slot_has_card(address);
    }
    return v;
}

void SmbusModel::describe(std::ostream& os) const {
    for (int a = 0; a < 4; ++a) {
        if (impl_->modules[a])
            impl_->modules[a]->describe(os);
        else
            os << "module " << a << ": none\n";
    }
}

}  // namespace vexsim
