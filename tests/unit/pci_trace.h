// Helpers of the PCI bus layer's unit tests: the PCI BIOS calls of the
// simulator's trace, parsed, and standard output captured around a call.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "vexsim/sim.h"

namespace pci_test {

// One "pci" trace line: its operation (read-dword, find-device, ...) and its
// key=value fields.
struct PciCall {
    std::string op;
    std::map<std::string, std::string> fields;
    std::string text;  // the line without its time

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    unsigned long num(const std::string& key) const
    {
        auto it = fields.find(key);
        return it == fields.end() ? ~0ul : std::strtoul(it->second.c_str(), nullptr, 0);
    }
    bool is(const std::string& o, unsigned long bus, unsigned long devfn, unsigned long reg) const
    {
        return op == o && num("bus") == bus && num("devfn") == devfn && num("reg") == reg;
    }
};

inline std::vector<PciCall> pci_calls()
{
    std::vector<PciCall> calls;
    for (const std::string& line : vexo_test::trace_kind(vexsim::trace_lines(), "pci")) {
        PciCall c;
        c.text = line;
        std::istringstream words(line.substr(4));
        words >> c.op;
        std::string w;
        while (words >> w) {
            size_t eq = w.find('=');
            if (eq != std::string::npos)
                c.fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        calls.push_back(c);
    }
    return calls;
}

// The calls with this operation at this bus and devfn, in order.
inline std::vector<PciCall> calls_at(const std::vector<PciCall>& calls, const std::string& op,
                                     unsigned long bus, unsigned long devfn)
{
    std::vector<PciCall> out;
    for (const PciCall& c : calls)
        if (c.op == op && c.num("bus") == bus && c.num("devfn") == devfn)
            out.push_back(c);
    return out;
}

// A test name made of a case's description.
inline std::string test_name(const std::string& what)
{
    std::string n = what;
    for (char& ch : n)
        if (!std::isalnum((unsigned char)ch))
            ch = '_';
    return n;
}

// What fn printed on standard output.
inline std::string stdout_of(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace pci_test
