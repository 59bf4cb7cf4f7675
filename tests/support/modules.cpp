// What the module tests expect on the SMBus.
#include "modules.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace vexo_test {

// A module's write address is 0x98 + 2 × module, and a kind that begins with "read" sets bit 0: a
// read of module 2 gives 0x98 + 4 + 1 = 0x9D.
std::string module_tx(const std::string& kind, unsigned module, unsigned cmd, int data) {
    char s[96];
    unsigned addr = 0x98 + 2 * module + (kind.rfind("read", 0) == 0 ? 1 : 0);
    if (data < 0)
        snprintf(s, sizeof s, "smb %s addr=0x%.2X cmd=0x%.2X", kind.c_str(), addr, cmd);
    else
        snprintf(s, sizeof s, "smb %s addr=0x%.2X cmd=0x%.2X data=0x%.2X", kind.c_str(), addr, cmd,
                 static_cast<unsigned>(data));
    return s;
}

void expect_prefixes(const Lines& actual, const Lines& expected) {
    // A failed ASSERT returns from this helper only, so the loop never indexes past expected,
    // while the calling case goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); i++)
        EXPECT_EQ(actual[i].substr(0, expected[i].size()), expected[i]) << "line " << i;
}

}  // namespace vexo_test
