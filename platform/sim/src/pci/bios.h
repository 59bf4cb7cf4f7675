// The PCI BIOS (interrupt 0x1A, AH = 0xB1) as a table of its functions, one
// handler each, over the fabric; its error style, a missing BIOS and the DPMI
// host's refusal of the interrupt are knobs of the station file.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "config/node.h"
#include "core/text.h"
#include "vexo_hw.h"

namespace vexsim {

class PciFabric;
class Trace;

class PciBios {
public:
    // Reads "pci_bios" of the station file (its "bios32" belongs to the first
    // megabyte).
    void configure(const json& doc, PciFabric& fabric, Trace& trace);

    // Interrupt 0x1A. via_dpmi tells the trace which way it came.
    void call(__dpmi_regs& r, bool via_dpmi);
    bool dpmi_refuses() const { return dpmi_refuses_; }

    // For vexsim status: "PCI BIOS: ..." (no line end).
    void describe(std::ostream& os) const;

private:
    enum class Missing { carry, signature, ah };
    enum class Style { carry_ah, ah, carry };

    // One call in progress: its registers and, while the trace records, its
    // line ("pci " and the fields so far).
    struct Call {
        __dpmi_regs& r;
        bool via_dpmi;
        bool traced;
        LineText line;
    };
    using Handler = void (PciBios::*)(Call&);
    struct Function {
        uint8_t al;
        Handler run;
    };
    static const Function kFunctions[];

    void installation_check(Call& c);
    void find_device(Call& c);
    void find_class_code(Call& c);
    void find(Call& c, bool by_class);
    template <unsigned Width>
    void read_config(Call& c);
    template <unsigned Width>
    void write_config(Call& c);
    void access(Call& c, unsigned width, bool is_write);
    void unknown(Call& c);

    // Sets AH and the carry flag for a return code in the error style.
    void answer(__dpmi_regs& r, uint8_t code) const;

    PciFabric* fabric_ = nullptr;
    Trace* trace_ = nullptr;
    bool present_ = true;
    Missing missing_ = Missing::carry;
    Style style_ = Style::carry_ah;
    bool dpmi_refuses_ = false;
};

}  // namespace vexsim
