// The PCI BIOS functions.
#include "pci/bios.h"

#include <cstdio>
#include <ostream>

#include "core/trace.h"
#include "pci/fabric.h"

namespace vexsim {

using namespace pcireg;

namespace {

constexpr uint32_t PCI_SIGNATURE = 0x20494350;  // "PCI "
constexpr uint16_t INTERFACE_LEVEL = 0x0210;
constexpr uint8_t MECHANISMS = 0x01;

// BIOS return codes.
constexpr uint8_t OK = 0x00;
constexpr uint8_t FUNC_NOT_SUPPORTED = 0x81;
constexpr uint8_t BAD_VENDOR_ID = 0x83;
constexpr uint8_t DEVICE_NOT_FOUND = 0x86;
constexpr uint8_t BAD_REGISTER_NUMBER = 0x87;

// Indexed by access: reads start at 0 and writes at 3, then widths 1, 2 and 4 add 0, 1 and 2. A
// word write is therefore entry 4.
constexpr const char* kAccessNames[] = {"read-byte",  "read-word",  "read-dword",
                                        "write-byte", "write-word", "write-dword"};

}  // namespace

// Maps AL to its handler, with the access width fixed by the template argument. An AL value that
// is not listed ends in unknown().
const PciBios::Function PciBios::kFunctions[] = {
    {0x01, &PciBios::installation_check}, {0x02, &PciBios::find_device},     {0x03, &PciBios::find_class_code},
    {0x08, &PciBios::read_config<1>},     {0x09, &PciBios::read_config<2>},  {0x0A, &PciBios::read_config<4>},
    {0x0B, &PciBios::write_config<1>},    {0x0C, &PciBios::write_config<2>}, {0x0D, &PciBios::write_config<4>},
};

// When the section is absent or null, the settings keep the values they already have; only the
// fabric and trace pointers are set. Both are kept as pointers, so the two objects must outlive
// their use here.
void PciBios::configure(const json& doc, PciFabric& fabric, Trace& trace) {
    fabric_ = &fabric;
    trace_ = &trace;
    if (!doc.contains("pci_bios") || doc.at("pci_bios").is_null()) return;
    Node b(doc.at("pci_bios"), "pci_bios");
    present_ = b.flag("present", true);
    std::string m = b.choice("missing", {"carry", "signature", "ah"}, "carry");
    missing_ = m == "signature" ? Missing::signature : m == "ah" ? Missing::ah : Missing::carry;
    std::string s = b.choice("error_style", {"carry+ah", "ah", "carry"}, "carry+ah");
    style_ = s == "ah" ? Style::ah : s == "carry" ? Style::carry : Style::carry_ah;
    dpmi_refuses_ = b.flag("dpmi_refuses", false);
    // This key is read by FirstMegabyte::configure, so it is passed over here.
    b.ignore("bios32");
    b.done();
}

void PciBios::call(__dpmi_regs& r, bool via_dpmi) {
    // The trace line is put together only while the trace records.
    Call c{r, via_dpmi, trace_->active(), LineText("pci ")};
    // The fallback for an AH other than 0xB1 as well as for an unlisted AL. The handlers change
    // the caller's registers in place through the reference in Call.
    Handler run = &PciBios::unknown;
    if (r.b.ah == 0xB1)
        for (const Function& f : kFunctions)
            if (f.al == r.b.al) run = f.run;
    (this->*run)(c);
    // AH and carry are added only after the handler has run, since they are part of its answer.
    // The handler has already put its name and operands on the line.
    if (c.traced) {
        (c.line << " ah=").hex(r.b.ah, 2)
            << ((r.w.flags & VEXO_FLAG_CARRY) ? " cf=1" : " cf=0") << (c.via_dpmi ? " via=dpmi" : " via=rm");
        trace_->line(c.line);
    }
}

// Reports a result in AH and the carry flag, leaving other registers and flags alone. Success
// looks the same in every style. For code 0x86, carry+ah gives AH 0x86 with carry set, ah gives AH
// 0x86 with carry clear, and carry gives AH 0 with carry set.
void PciBios::answer(__dpmi_regs& r, uint8_t code) const {
    if (code == OK) {
        r.b.ah = 0;
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
        return;
    }
    r.b.ah = style_ == Style::carry ? 0 : code;
    if (style_ == Style::ah)
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    else
        r.w.flags |= VEXO_FLAG_CARRY;
}

void PciBios::unknown(Call& c) {
    // Saved first because answer() overwrites AH, and the trace has to show the value the caller
    // passed.
    const unsigned ax = c.r.w.ax;
    answer(c.r, FUNC_NOT_SUPPORTED);
    if (c.traced) (c.line << "unknown ax=").hex(ax, 4);
}

// Function 0x01. A missing BIOS answers in the way the station file says.
void PciBios::installation_check(Call& c) {
    __dpmi_regs& r = c.r;
    if (present_) {
        r.b.al = MECHANISMS;
        r.w.bx = INTERFACE_LEVEL;
        r.b.cl = static_cast<uint8_t>(fabric_->last_bus());
        r.d.edx = PCI_SIGNATURE;
        // The missing replies below set AH and carry themselves instead of calling answer(), so
        // error_style has no effect on them. Each one fails a single test of the caller: carry,
        // the signature in EDX, or AH. AL, BX and CL keep what the caller passed.
        answer(r, OK);
    } else if (missing_ == Missing::carry) {
        r.d.edx = PCI_SIGNATURE;
        r.b.ah = 0;
        r.w.flags |= VEXO_FLAG_CARRY;
    } else if (missing_ == Missing::signature) {
        r.d.edx = 0;
        r.b.ah = 0;
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    } else {
        r.d.edx = PCI_SIGNATURE;
        r.b.ah = FUNC_NOT_SUPPORTED;
        r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_CARRY);
    }
    if (c.traced) (c.line << "install-check edx=").hex(r.d.edx, 8);
}

void PciBios::find_device(Call& c) { find(c, false); }
void PciBios::find_class_code(Call& c) { find(c, true); }

// Functions 0x02 and 0x03: the index-th answering function, bus by bus,
// device by device, function by function.
void PciBios::find(Call& c, bool by_class) {
    __dpmi_regs& r = c.r;
    if (c.traced) {
        if (by_class)
            ((c.line << "find-class class=").hex(r.d.ecx & 0xFFFFFF, 6) << " index=").dec(r.w.si);
        else
            ((((c.line << "find-device vendor=").hex(r.w.dx, 4) << " device=").hex(r.w.cx, 4)) << " index=")
                .dec(r.w.si);
    }
    // Laid out like the configuration dword it is compared with, vendor in the low half: DX 0x1234
    // and CX 0x5678 give 0x56781234. For a class search the shift in match drops the revision
    // byte, so a dword of 0x03000002 compares as 0x030000.
    const uint32_t want = by_class ? (r.d.ecx & 0xFFFFFF) : (static_cast<uint32_t>(r.w.cx) << 16 | r.w.dx);
    auto match = [&](const PciFunction& f) {
        return (by_class ? f.space.dword(REVISION) >> 8 : f.space.dword(VENDOR_ID)) == want;
    };
    unsigned bus = 0, devfn = 0;
    // The order decides which error wins: a missing BIOS comes before a bad vendor, and the fabric
    // is searched only when neither applies. Vendor 0xFFFF is refused because it is what an absent
    // function reads as. The search fills bus and devfn.
    const uint8_t code = !present_                                  ? FUNC_NOT_SUPPORTED
                         : !by_class && r.w.dx == 0xFFFF            ? BAD_VENDOR_ID
                         : fabric_->find(match, r.w.si, bus, devfn) ? OK
                                                                    : DEVICE_NOT_FOUND;
    // BX is changed only when a function was found; after an error it still holds the caller's
    // value.
    if (code == OK) {
        r.b.bh = static_cast<uint8_t>(bus);
        r.b.bl = static_cast<uint8_t>(devfn);
    }
    answer(r, code);
    if (c.traced && code == OK) ((c.line << " bus=").hex(r.b.bh, 2) << " devfn=").hex(r.b.bl, 2);
}

template <unsigned Width>
void PciBios::read_config(Call& c) {
    access(c, Width, false);
}

template <unsigned Width>
void PciBios::write_config(Call& c) {
    access(c, Width, true);
}

// Functions 0x08 to 0x0D: BH bus, BL devfn, DI register, the value in CL,
// CX or ECX. A read of an absent function succeeds with all ones, a write
// to it succeeds and does nothing.
void PciBios::access(Call& c, unsigned width, bool is_write) {
    __dpmi_regs& r = c.r;
    const unsigned bus = r.b.bh, devfn = r.b.bl, reg = r.w.di;
    // The mask of the bits this width covers: 0xFF, 0xFFFF or 0xFFFFFFFF. Width 4 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const uint32_t all = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    const int digits = static_cast<int>(width * 2);
    if (c.traced)
        ((((c.line << kAccessNames[(is_write ? 3 : 0) + (width == 4 ? 2 : width - 1)] << " bus=").hex(bus, 2)
           << " devfn=")
              .hex(devfn, 2))
         << " reg=")
            .hex(reg, 2);

    uint8_t code = OK;
    // Stays null with code OK when the function is absent, which is how the code below tells that
    // case from an error.
    PciFunction* f = nullptr;
    // The register is checked before the function is looked up, so a bad one is an error even for
    // an absent function. A word at 0x03 or a dword at 0xFE gives 0x87; with the alignment rule no
    // access runs past 0xFF.
    if (!present_)
        code = FUNC_NOT_SUPPORTED;
    else if (reg > 0xFF || reg % width != 0)
        code = BAD_REGISTER_NUMBER;
    else if ((f = fabric_->locate(bus, devfn)) != nullptr)
        code = is_write ? f->write_refused(reg) : f->read_failed(reg);
    else if (!is_write)
        fabric_->read_aborted(bus);
    // A write leaves ECX as it was. The value is traced even when the write is refused or there is
    // no function to take it.
    if (is_write) {
        const uint32_t value = r.d.ecx & all;
        if (code == OK && f) fabric_->write(*f, reg, width, value);
        answer(r, code);
        if (c.traced) (c.line << " value=").hex(value, digits);
        return;
    }
    if (code == OK) {
        const uint32_t value = f ? f->space.read(reg, width) : all;
        // Replaces only the bits of this width: a byte read of 0xAB with ECX 0x12345678 leaves
        // 0x123456AB. A failed read does not touch ECX.
        r.d.ecx = (r.d.ecx & ~all) | value;
        if (c.traced) (c.line << " value=").hex(value, digits);
    }
    answer(r, code);
}

// Sums up the configured behaviour in one line without a line end. It needs configure() to have
// run, since the last bus is asked of the fabric even when no BIOS is present.
void PciBios::describe(std::ostream& os) const {
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02X", fabric_->last_bus());
    os << "PCI BIOS: ";
    if (!present_) {
        os << "none (the installation check answers "
           << (missing_ == Missing::carry       ? "with carry set"
               : missing_ == Missing::signature ? "without the signature"
                                                : "AH 0x81")
           << ")";
    } else {
        os << "present, last bus " << buf << ", errors as "
           << (style_ == Style::carry_ah ? "carry+ah"
               : style_ == Style::ah     ? "ah"
                                         : "carry");
    }
    if (dpmi_refuses_) os << "; the DPMI host refuses interrupt 0x1A";
}

}  // namespace vexsim
