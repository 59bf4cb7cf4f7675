// Helpers of the set-up and write-back program tests: the files the set-up
// programs write, the demo station's cards as saved, the PCI calls of a
// trace, and a run under an unprivileged user.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace setup_test {

using vexo_test::json;
using Lines = std::vector<std::string>;
using Dwords = std::vector<uint32_t>;

// A PCI configuration file as the set-up programs write it (CR LF on disk).
inline std::string pcg_text(unsigned bus, unsigned devfn, const Dwords& values)
{
    char line[32];
    snprintf(line, sizeof line, "%u %u \r\n", bus, devfn);
    std::string text = line;
    for (uint32_t v : values) {
        snprintf(line, sizeof line, "0x%.8X\r\n", v);
        text += line;
    }
    return text;
}

// A per-module file line as the set-up programs write it.
inline std::string modfile_line(unsigned bus, unsigned dev, unsigned module, unsigned did, unsigned vid,
                                unsigned type, unsigned badr = 0xF000)
{
    char line[96];
    snprintf(line, sizeof line, "0x%.2X\t0x%.2X\t0x%.2X\t0x%.4X\t0x%.4X\t0x%.08X\t%u\r\n", bus, dev, module, did,
             vid, badr, type);
    return line;
}

// 64 doublewords, zero but for the given ones.
inline Dwords dwords(const std::map<int, uint32_t>& set)
{
    Dwords v(64, 0);
    for (const auto& [i, value] : set) v[i] = value;
    return v;
}

// The firmware configuration of the demo station's cards: module 0's two
// functions at bus 3, device 0 (memory and I/O BARs enabled), and module 1's
// single function at bus 4, device 0.
inline Dwords demo_card0(int fn)
{
    return dwords({{0, 0x105E8086},
                   {1, 0x00000003},
                   {2, 0x02000006},
                   {3, 0x00800000},
                   {4, fn ? 0xFE820000u : 0xFE800000u},
                   {6, fn ? 0x0000D021u : 0x0000D001u},
                   {11, 0x125E8086},
                   {15, fn ? 0x0000020Au : 0x0000010Bu}});
}
inline Dwords demo_card1()
{
    return dwords({{0, 0x10D38086},
                   {1, 0x00000003},
                   {2, 0x02000000},
                   {4, 0xFE700000},
                   {6, 0x0000C001},
                   {7, 0xFE720000},
                   {11, 0xA01F8086},
                   {15, 0x0000010B}});
}

// The demo station with a key script.
inline json key(const char* ch) { return {{"char", ch}}; }
inline json demo(const json& keys = json::array())
{
    json st = json::parse(vexo_test::demo_station());
    st["keys"] = keys;
    return st;
}

// The events of a run from its first SMBus transaction on (the bus scan
// before it left out; from_start: all of them), reduced to what a case
// asserts: SMBus transactions without their data and status, PCI calls by
// operation and register, key reads by character, and the waits when asked.
inline Lines wire(const Lines& trace, bool with_waits = false, bool from_start = false)
{
    Lines out;
    bool started = from_start;
    for (const std::string& line : trace) {
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string ev = line.substr(blank + 1);
        if (ev.rfind("smb ", 0) == 0) {
            started = true;
            out.push_back(ev.substr(0, ev.find(" data=")));
        } else if (!started) {
            continue;
        } else if (ev.rfind("pci ", 0) == 0) {
            std::istringstream words(ev);
            std::string kind, op, bus, devfn, reg;
            words >> kind >> op >> bus >> devfn >> reg;
            out.push_back(op + " " + bus + " " + devfn + " " + reg);
        } else if (ev.rfind("key read ", 0) == 0) {
            out.push_back(ev.substr(0, ev.find(" scan=")));
        } else if (with_waits && ev.rfind("wait ", 0) == 0) {
            out.push_back(ev);
        }
    }
    return out;
}

// The configuration space of a function in the station file's state, by its
// path in the tree ("1c.1/00.0").
inline Dwords state_dwords(const json& station, const std::string& path)
{
    Dwords v;
    for (const json& d : station.at("state").at("functions").at(path))
        v.push_back((uint32_t)std::strtoul(d.get<std::string>().c_str(), nullptr, 0));
    return v;
}

inline Dwords header(const Dwords& v) { return Dwords(v.begin(), v.begin() + 16); }

// One PCI BIOS call of a trace: "read-dword bus=0x03 devfn=0x00 reg=0x3C".
struct PciCall {
    std::string op;
    unsigned bus = 0, devfn = 0, reg = 0;
    uint32_t value = 0;
    std::string shape() const
    {
        char s[64];
        snprintf(s, sizeof s, "%s bus=0x%02X devfn=0x%02X reg=0x%02X", op.c_str(), bus, devfn, reg);
        return s;
    }
};

inline std::vector<PciCall> pci_calls(const Lines& trace)
{
    std::vector<PciCall> out;
    for (const std::string& line : vexo_test::trace_kind(trace, "pci")) {
        std::istringstream words(line.substr(4));
        PciCall c;
        words >> c.op;
        std::string w;
        while (words >> w) {
            size_t eq = w.find('=');
            if (eq == std::string::npos) continue;
            std::string key = w.substr(0, eq);
            unsigned long v = std::strtoul(w.c_str() + eq + 1, nullptr, 0);
            if (key == "bus") c.bus = (unsigned)v;
            if (key == "devfn") c.devfn = (unsigned)v;
            if (key == "reg") c.reg = (unsigned)v;
            if (key == "value") c.value = (uint32_t)v;
        }
        out.push_back(c);
    }
    return out;
}

inline Lines shapes(const std::vector<PciCall>& calls)
{
    Lines out;
    for (const PciCall& c : calls) out.push_back(c.shape());
    return out;
}

// The shapes of one operation over a range of registers of one function.
inline Lines regs(const char* op, unsigned bus, unsigned devfn, unsigned first, unsigned last, int skip = -1)
{
    Lines out;
    for (unsigned r = first; r <= last; r += 4)
        if ((int)r != skip) out.push_back(PciCall{op, bus, devfn, r, 0}.shape());
    return out;
}

// The PCI calls of a restore of the 64-byte header with CopyPCICFGfromFile:
// its presence read, the write pass (doubleword 1 twice, never 0x38) and the
// read-back.
inline Lines header_restore(unsigned bus, unsigned devfn)
{
    Lines out = regs("read-dword", bus, devfn, 0x00, 0x00);
    for (const std::string& l : regs("write-dword", bus, devfn, 0x00, 0x3C, 0x38)) out.push_back(l);
    out.push_back(PciCall{"write-dword", bus, devfn, 0x04, 0}.shape());
    for (const std::string& l : regs("read-dword", bus, devfn, 0x00, 0x3C)) out.push_back(l);
    return out;
}

// A test name made of a case's description.
inline std::string case_name(std::string what)
{
    for (char& ch : what)
        if (!std::isalnum((unsigned char)ch)) ch = '_';
    return what;
}

inline Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs a built program as the unprivileged user 65534 (the tests run as
// root, for whom permissions stop nothing). The station's directory and files
// are opened to that user; the working directory keeps the mode the case
// gave it.
inline vexo_test::RunResult run_unprivileged(vexo_test::Sandbox& sandbox, const std::string& program,
                                             const Lines& args = {}, const std::string& stdin_text = "")
{
    const std::string station_dir = sandbox.station_path().substr(0, sandbox.station_path().rfind('/'));
    chmod(station_dir.c_str(), 0777);
    chmod(sandbox.station_path().c_str(), 0666);
    chmod((station_dir + "/trace.txt").c_str(), 0666);
    Lines full = {"--reuid=65534", "--regid=65534", "--clear-groups", std::string(VEXO_BIN_DIR) + "/" + program};
    full.insert(full.end(), args.begin(), args.end());
    return sandbox.run("/usr/bin/setpriv", full, stdin_text);
}

}  // namespace setup_test
