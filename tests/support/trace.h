// Reading the simulator's trace (docs/station.md): one line an event,
// "T kind [word] key=value ...". Every test reads it through these: the
// lines of some kinds as text, or the events parsed, then filtered.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace vexo_test {

// Trace lines, or what a case expects of them.
using Lines = std::vector<std::string>;
// Expected-sequence builders: a then b, and the items of part n times.
Lines operator+(Lines a, const Lines& b);
Lines times(int n, const Lines& part);

// One trace line, parsed.
struct TraceEvent {
    uint64_t t = 0;    // the virtual time, in microseconds
    std::string kind;  // "pci", "smb", "wait", "key", "cli", "pit", ...
    std::string op;    // the first word after the kind without '=' ("read-dword", "install-check",
                       // "write-byte-data", "read"), else empty
    std::map<std::string, std::string> fields;
    std::string text;  // the line without its time

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // A field as a number (hexadecimal with 0x, else decimal); -1 when absent.
    long long num(const std::string& key) const;
    // A PCI BIOS call of this operation.
    bool is_pci(const std::string& call) const { return kind == "pci" && op == call; }
    // A configuration access of this call at this location and register.
    bool at(const std::string& call, long long bus, long long devfn, long long reg) const;
    // The call succeeded: AH 0 and carry clear.
    bool ok() const { return num("ah") == 0 && num("cf") == 0; }
    // The call by its operation and location: "read-dword bus=0x03 devfn=0x00 reg=0x3C".
    std::string shape() const;
};

TraceEvent parse_event(const std::string& line);
std::vector<TraceEvent> parse_trace(const std::vector<std::string>& lines);

// The events of one kind, in order.
std::vector<TraceEvent> of_kind(const std::vector<TraceEvent>& events, const std::string& kind);
// The PCI BIOS calls of a trace, parsed.
std::vector<TraceEvent> pci_calls(const std::vector<std::string>& trace);
// The calls with this operation at this bus and devfn, in order.
std::vector<TraceEvent> calls_at(const std::vector<TraceEvent>& calls, const std::string& op, long long bus,
                                 long long devfn);
// A call's shape as TraceEvent::shape gives it, and the shapes of calls.
std::string call_shape(const std::string& op, unsigned bus, unsigned devfn, unsigned reg);
std::vector<std::string> shapes(const std::vector<TraceEvent>& calls);

// The interrupt flag over a run: the first event clears it, the last sets
// it, and it changes nowhere else.
bool interrupts_off_for_whole_run(const std::vector<TraceEvent>& events);

// The lines of one kind ("smb", "pci", "wait", ...; also a kind and its
// first words, "pci write-dword"), with their time removed when strip_time
// is set.
std::vector<std::string> trace_kind(const std::vector<std::string>& trace, const std::string& kind,
                                    bool strip_time = true);
// The lines of any of these kinds, in order, without their time.
std::vector<std::string> trace_kinds(const std::vector<std::string>& trace, std::initializer_list<const char*> kinds);
// "smb ..." lines without their final status: the transactions of a run.
std::vector<std::string> transactions(const std::vector<std::string>& trace);
// The time of a trace line, in microseconds.
uint64_t trace_time(const std::string& line);
// The total of all "wait us=N" lines, in microseconds.
uint64_t total_wait_us(const std::vector<std::string>& trace);

// The events of a run from its first SMBus transaction on (the bus scan
// before it left out; from_start: all of them), reduced to what a case of
// the set-up programs asserts: SMBus transactions without their data and
// status, PCI calls by their shape, key reads by character, and the waits
// when asked.
std::vector<std::string> wire(const std::vector<std::string>& trace, bool with_waits = false, bool from_start = false);

}  // namespace vexo_test
