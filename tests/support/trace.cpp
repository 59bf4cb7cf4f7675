// Reading the simulator's trace: the one parser of its lines, and the
// filters the tests assert through.
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vexo_test {

// a is taken by value and becomes the result, so both operands stay as they were. Lines is an
// alias of a std type, so code outside this namespace does not find the operator by its arguments.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Zero or a negative n gives an empty list.
Lines times(int n, const Lines& part) {
    Lines out;
    for (int i = 0; i < n; i++) out.insert(out.end(), part.begin(), part.end());
    return out;
}

long long TraceEvent::num(const std::string& key) const {
    auto it = fields.find(key);
    // Only a missing field takes the -1 path; a field whose text is no number gives 0.
    return it == fields.end() ? -1 : static_cast<long long>(std::strtoull(it->second.c_str(), nullptr, 0));
}

// As num gives -1 for a missing field, passing -1 here matches a call that lacks that field.
bool TraceEvent::at(const std::string& call, long long bus, long long devfn, long long reg) const {
    return is_pci(call) && num("bus") == bus && num("devfn") == devfn && num("reg") == reg;
}

std::string TraceEvent::shape() const {
    // A call without a register, such as an install check, is its operation alone; formatting it
    // would turn the -1 of num into 0xFFFFFFFF.
    if (!has("reg")) return op;
    return call_shape(op, static_cast<unsigned>(num("bus")), static_cast<unsigned>(num("devfn")),
                      static_cast<unsigned>(num("reg")));
}

// For "120 smb write-byte-data addr=0x98 status=0", t is 120, kind "smb", op "write-byte-data",
// the two pairs go to fields, and text is all that follows "120 ".
TraceEvent parse_event(const std::string& line) {
    TraceEvent e;
    std::istringstream in(line);
    in >> e.t >> e.kind;
    size_t blank = line.find(' ');
    e.text = blank == std::string::npos ? "" : line.substr(blank + 1);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            // Later words without '=' do not replace op; they remain in text only.
            if (e.op.empty()) e.op = word;
            continue;
        }
        // The split is at the first '=', so a value may contain more of them; a key that comes
        // twice keeps its last value.
        e.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return e;
}

std::vector<TraceEvent> parse_trace(const std::vector<std::string>& lines) {
    std::vector<TraceEvent> events;
    for (const std::string& l : lines) events.push_back(parse_event(l));
    return events;
}

std::vector<TraceEvent> of_kind(const std::vector<TraceEvent>& events, const std::string& kind) {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<TraceEvent> pci_calls(const std::vector<std::string>& trace) { return of_kind(parse_trace(trace), "pci"); }

// Unlike TraceEvent::at, this does not test the kind, so calls should already be filtered, as
// pci_calls does.
std::vector<TraceEvent> calls_at(const std::vector<TraceEvent>& calls, const std::string& op, long long bus,
                                 long long devfn) {
    std::vector<TraceEvent> out;
    for (const TraceEvent& c : calls)
        if (c.op == op && c.num("bus") == bus && c.num("devfn") == devfn) out.push_back(c);
    return out;
}

// Expected lines and TraceEvent::shape both go through this format, so they can be compared as
// text; register 4 is "0x04" on both sides.
std::string call_shape(const std::string& op, unsigned bus, unsigned devfn, unsigned reg) {
    char s[64];
    snprintf(s, sizeof s, "%s bus=0x%02X devfn=0x%02X reg=0x%02X", op.c_str(), bus, devfn, reg);
    return s;
}

std::vector<std::string> shapes(const std::vector<TraceEvent>& calls) {
    std::vector<std::string> out;
    for (const TraceEvent& c : calls) out.push_back(c.shape());
    return out;
}

bool interrupts_off_for_whole_run(const std::vector<TraceEvent>& events) {
    // The size test comes first because front and back need an event, and one event cannot be both
    // the cli and the sti.
    if (events.size() < 2 || events.front().kind != "cli" || events.back().kind != "sti") return false;
    for (size_t i = 1; i + 1 < events.size(); i++)
        if (events[i].kind == "cli" || events[i].kind == "sti") return false;
    return true;
}

namespace {

// The line without its time when it is of this kind (or starts with these
// words), else nullptr.
const char* of_kind_text(const std::string& line, const std::string& kind) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return nullptr;
    const char* rest = line.c_str() + blank + 1;
    size_t left = line.size() - blank - 1;
    // The kind must end at a blank or at the end of the line, so "pci" matches "pci read-dword"
    // but "pci read" does not.
    if (left < kind.size() || line.compare(blank + 1, kind.size(), kind) != 0 ||
        (left > kind.size() && rest[kind.size()] != ' '))
        return nullptr;
    // The pointer leads into line's own buffer, so callers copy the text while line still exists.
    return rest;
}

}  // namespace

std::vector<std::string> trace_kind(const std::vector<std::string>& trace, const std::string& kind, bool strip_time) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        if (const char* rest = of_kind_text(line, kind)) out.push_back(strip_time ? std::string(rest) : line);
    return out;
}

std::vector<std::string> trace_kinds(const std::vector<std::string>& trace, std::initializer_list<const char*> kinds) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        for (const char* kind : kinds)
            if (const char* rest = of_kind_text(line, kind)) {
                out.push_back(rest);
                // One match is enough: with the kinds "pci" and "pci write-dword" a line would
                // otherwise be added twice.
                break;
            }
    return out;
}

std::vector<std::string> transactions(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (std::string line : trace_kind(trace, "smb")) {
        // The data stays in the line, unlike in wire, which cuts it as well.
        size_t at = line.find(" status=");
        out.push_back(at == std::string::npos ? line : line.substr(0, at));
    }
    return out;
}

// Parsing stops at the blank after the time, so the whole line can be passed.
uint64_t trace_time(const std::string& line) { return std::strtoull(line.c_str(), nullptr, 10); }

// A wait without "us" counts as 0, since the -1 of num would become a huge unsigned number. The
// two lines of BYTE_TRY add up to 35000.
uint64_t total_wait_us(const std::vector<std::string>& trace) {
    uint64_t total = 0;
    for (const TraceEvent& e : of_kind(parse_trace(trace), "wait"))
        total += static_cast<uint64_t>(e.num("us") < 0 ? 0 : e.num("us"));
    return total;
}

// Kinds not named in the branches are dropped, and so are key events other than reads. The order
// of the trace is kept, so a case can check how SMBus and PCI steps interleave.
std::vector<std::string> wire(const std::vector<std::string>& trace, bool with_waits, bool from_start) {
    std::vector<std::string> out;
    bool started = from_start;
    for (const TraceEvent& e : parse_trace(trace)) {
        if (e.kind == "smb") {
            started = true;
            // The cut takes everything from the data on; without " data=" find gives npos and the
            // text stays whole.
            out.push_back(e.text.substr(0, e.text.find(" data=")));
        } else if (!started) {
            // This branch stands before those of the other kinds, so nothing ahead of the first
            // SMBus line gets in unless from_start is set.
            continue;
        } else if (e.kind == "pci") {
            out.push_back(e.shape());
        } else if (e.kind == "key" && e.op == "read") {
            out.push_back(e.text.substr(0, e.text.find(" scan=")));
        } else if (with_waits && e.kind == "wait") {
            out.push_back(e.text);
        }
    }
    return out;
}

}  // namespace vexo_test
