// What the set-up programs (vexinita, vexinitb) and the write-back program
// (vexccfg) must do on the PCI side, as shapes of the calls of the trace.
#pragma once

#include "trace.h"

namespace vexo_test {

// The shapes of one operation over a range of registers of one function,
// every fourth register, skip left out.
Lines regs(const char* op, unsigned bus, unsigned devfn, unsigned first, unsigned last, int skip = -1);

// The PCI calls of a restore of the 64-byte header with CopyPCICFGfromFile:
// its presence read, the write pass (doubleword 1 twice, never 0x38) and the
// read-back.
Lines header_restore(unsigned bus, unsigned devfn);

}  // namespace vexo_test
