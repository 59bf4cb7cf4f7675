// What the module tests (in-process and of the programs) expect on the
// SMBus: the transactions as the trace shows them, and the waits of a try.
#pragma once

#include <string>

#include "trace.h"

namespace vexo_test {

// A transaction with module 0..3 as the trace shows it, without its final
// status: "smb write-byte-data addr=0x98 cmd=0x84 data=0xC0". The address is
// the module's read address for a read; data -1 leaves the data out.
std::string module_tx(const std::string& kind, unsigned module, unsigned cmd, int data = -1);

// Each actual line starts with its expected line; as many lines as expected.
void expect_prefixes(const Lines& actual, const Lines& expected);

// Wait lines of a byte-data try (the transaction's 10 ms, then 25 ms) and of
// a word-data try (5 ms, then 25 ms).
inline const Lines BYTE_TRY = {"wait us=10000", "wait us=25000"};
inline const Lines WORD_TRY = {"wait us=5000", "wait us=25000"};

}  // namespace vexo_test
