// The station of this process: the station file found, loaded at the first
// primitive call and written back at the end, and platform failures.
#include "core/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/station.h"
#include "demo_station.inc"

namespace vexsim {

namespace {

// The process's station and where it came from.
struct Active {
    Station* st = nullptr;
    std::string path;   // the station file; empty for a station built in-process
    std::string text;   // the file's text as loaded (the demo's when it did not exist)
    TextLayout layout;  // where its parts lie
    bool existed = false;
    mode_t mode = 0;
    bool save = false;  // write the state back at the end
    bool failing = false;
};

// Never destroyed: the primitives may still be called while the process ends.
Active& the() {
    static Active* a = new Active;
    return *a;
}

const char* setting(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

void save_at_exit() {
    Active& a = the();
    if (!a.st || !a.save || a.failing) return;
    a.save = false;
    write_back();
}

}  // namespace

void write_back() {
    Active& a = the();
    if (!a.st || a.path.empty()) return;
    a.st->smbus.settle();
    a.st->trace.flush();
    std::string text = replace_state(a.text, a.layout, a.st->state_text());
    std::string err = write_replacing(a.path, text, a.existed ? a.mode : 0);
    if (!err.empty()) platform_failure(a.path + ": " + err);
}

std::string station_file_path() {
    const char* p = setting("VEXO_STATION");
    return p ? p : "station.json";
}

std::string station_name() {
    const Active& a = the();
    return a.path.empty() ? "station" : a.path;
}

Station& load_station(const std::string& path, bool virtual_clock, bool save_at_end, bool trace) {
    Active& a = the();
    std::string text;
    int err = read_whole(path, text, &a.mode);
    a.existed = err == 0;
    if (err == ENOENT) {
        text = kDemoStationJson;
    } else if (err != 0) {
        platform_failure(path + ": cannot read: " + strerror(err));
    }
    std::string fault;
    auto st = std::make_unique<Station>();
    st->clock.start(virtual_clock, 0);
    TextLayout layout;
    if (!build_station(*st, text, fault, &layout)) platform_failure(path + ": " + fault);
    if (trace) {
        if (const char* t = setting("VEXO_TRACE")) st->trace.open_file(t);
    }
    delete a.st;
    a.st = st.release();
    a.path = path;
    a.text = std::move(text);
    a.layout = layout;
    a.save = save_at_end;
    if (save_at_end) {
        static bool registered = false;
        if (!registered) atexit(save_at_exit);
        registered = true;
    }
    return *a.st;
}

bool build_station(Station& st, const std::string& text, std::string& fault, TextLayout* layout) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        fault = parse_fault(e);
        return false;
    } catch (const json::exception& e) {
        // A number too large for a double: the library's words without its tag.
        std::string what = e.what();
        size_t tag_end = what.find("] ");
        fault = tag_end == std::string::npos ? what : what.substr(tag_end + 2);
        return false;
    }
    try {
        st.configure(doc);
    } catch (const ConfigError& e) {
        fault = e.what();
        return false;
    } catch (const std::exception& e) {
        fault = std::string("station: ") + e.what();
        return false;
    }
    if (layout) *layout = layout_of(text);
    return true;
}

void use_station(std::unique_ptr<Station> st) {
    Active& a = the();
    delete a.st;
    a.st = st.release();
    a.path.clear();
    a.text.clear();
    a.save = false;
}

Station& active() {
    Active& a = the();
    if (!a.st) {
        const char* clock = setting("VEXO_CLOCK");
        load_station(station_file_path(), clock && std::string(clock) == "virtual", true, true);
    }
    return *a.st;
}

void platform_failure(const std::string& message) {
    Active& a = the();
    a.failing = true;
    // What the program printed and traced so far stands; the station file does not change.
    fflush(stdout);
    if (a.st) a.st->trace.flush();
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stderr);
    _exit(125);
}

}  // namespace vexsim
