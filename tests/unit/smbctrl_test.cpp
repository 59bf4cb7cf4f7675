// The SMBus driver against the simulated controller: the frame of each
// transaction on the ports, the closing status check, the busy wait, the
// parameter globals, and a controller base of 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module_unit.h"
#include "smbctrl.h"
#include "vexo_dos.h"
#include "vexo_hw.h"
#include "vexsim/sim.h"

using vexo_test::json;
using vexo_test::Lines;
using vexo_test::mox_station;
using vexo_test::operator+;
using vexo_test::times;
using vexo_test::trace_kinds;
using vexo_test::transactions;
using vexo_test::use_module_station;

namespace {

// Port accesses and waits stay in one sequence, so a test can check where a wait falls between two
// accesses. The decoded "smb" lines of the same trace are checked apart.
Lines io_and_waits() { return trace_kinds(vexsim::trace_lines(), {"io", "wait"}); }

// The port writes of a transaction between its two status checks, and its
// fixed wait: everything but the status register and the reads.
Lines frame_of(const Lines& io) {
    Lines out;
    for (const std::string& l : io) {
        // The space after the number makes the pattern match port 0xF000 alone. Its writes just
        // clear status bits, so of the nine lines in the WriteByte test below, four port writes
        // and one wait remain.
        bool data_write = l.rfind("io out", 0) == 0 && l.find("port=0xF000 ") == std::string::npos;
        if (data_write || l.rfind("wait", 0) == 0) out.push_back(l);
    }
    return out;
}

// What follows the start of the transaction (the write of the control byte).
Lines after_start(const Lines& io) {
    for (size_t i = io.size(); i-- > 0;)
        if (io[i].rfind("io out port=0xF002 ", 0) == 0) return Lines(io.begin() + (long)i + 1, io.end());
    // A transaction that did not start gives an empty list, which fails the comparison with the
    // expected closing.
    return {};
}

}  // namespace

TEST(SmbWriteByte, EightStepsOnThePortsWithTheCompletionBitLeftSet) {
    json st = mox_station();
    // Without the in-use bit a finished controller reads 0x02. With it the same status would read
    // 0x42.
    st["smbus"] = {{"inuse_bit", false}};
    use_module_station(st);
    // A transaction started by hand and not checked leaves completion set.
    outp(0xF004, 0x99);
    outp(0xF003, 0x00);
    // 0x48 is CNT_START 0x40 plus CNT_SMBCMD_BYTEDATA 0x08. This write starts the transfer, so
    // address and command must be on their ports before it.
    outp(0xF002, 0x48);
    // The delay lets the transfer end, so the opening check below meets 0x02 and not a busy
    // controller.
    delay(1);
    vexsim::clear_trace();

    // The opening check writes the completion bit back to clear it. If it stayed set, the closing
    // check could take the old completion for that of the new transfer.
    EXPECT_EQ(smb_WriteByte(0x98, 0x84, 0x30), 0);
    EXPECT_EQ(io_and_waits(), (Lines{
                                  "io in port=0xF000 value=0x02",
                                  "io out port=0xF000 value=0x02",
                                  "io out port=0xF004 value=0x98",
                                  "io out port=0xF003 value=0x84",
                                  "io out port=0xF005 value=0x30",
                                  "io out port=0xF002 value=0x48",
                                  "wait us=10000",
                                  "io in port=0xF000 value=0x02",
                                  "io out port=0xF000 value=0x02",
                              }));
    EXPECT_EQ(transactions(vexsim::trace_lines()), (Lines{"smb write-byte-data addr=0x98 cmd=0x84 data=0x30"}));
}

namespace {

// The lambdas in the table capture nothing, so the byte they receive into lives at namespace
// scope. Its content is not compared.
uint8_t byte_in;

// The driver sets bit 0 of the address for reads and clears it for writes, whatever the caller
// passed: RecvByte turns 0x98 into 0x99, SendByte turns 0x99 into 0x98. The control byte is 0x40
// plus the command type, which also fixes the wait: 0x44 waits 1 ms, 0x48 waits 10 ms and 0x4C
// waits 5 ms. A word goes out low byte first, so 0x1234 puts 0x34 on 0xF005 and 0x12 on 0xF006.
struct FrameCase {
    const char* name;
    std::function<int()> run;
    Lines frame;  // port writes after the opening check, and the fixed wait
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const FrameCase FRAME_CASES[] = {
    {"RecvByte", [] { return smb_RecvByte(0x98, &byte_in); },
     {"io out port=0xF004 value=0x99", "io out port=0xF002 value=0x44", "wait us=1000"}},
    {"SendByte", [] { return smb_SendByte(0x99, 0x5A); },
     {"io out port=0xF004 value=0x98", "io out port=0xF003 value=0x5A", "io out port=0xF002 value=0x44",
      "wait us=1000"}},
    {"ReadByte", [] { return smb_ReadByte(0x98, 0x00, &byte_in); },
     {"io out port=0xF004 value=0x99", "io out port=0xF003 value=0x00", "io out port=0xF002 value=0x48",
      "wait us=10000"}},
    {"WriteByte", [] { return smb_WriteByte(0x9D, 0x84, 0x0C); },
     {"io out port=0xF004 value=0x9C", "io out port=0xF003 value=0x84", "io out port=0xF005 value=0x0C",
      "io out port=0xF002 value=0x48", "wait us=10000"}},
    {"ReadWord", [] { uint16_t w; return smb_ReadWord(0x9A, 0x02, &w); },
     {"io out port=0xF004 value=0x9B", "io out port=0xF003 value=0x02", "io out port=0xF002 value=0x4C",
      "wait us=5000"}},
    {"WriteWord", [] { return smb_WriteWord(0x98, 0x86, 0x1234); },
     {"io out port=0xF004 value=0x98", "io out port=0xF003 value=0x86", "io out port=0xF005 value=0x34",
      "io out port=0xF006 value=0x12", "io out port=0xF002 value=0x4C", "wait us=5000"}},
};
// clang-format on

class SmbTransactions : public ::testing::TestWithParam<FrameCase> {};

}  // namespace

TEST_P(SmbTransactions, FrameDirectionAndWaitOfEachTransaction) {
    const FrameCase& c = GetParam();
    use_module_station(mox_station());
    // The return value is left unchecked, because the closing check that decides it comes after
    // the frame and the wait compared here.
    c.run();
    EXPECT_EQ(frame_of(io_and_waits()), c.frame);
    EXPECT_EQ(trace_kinds(vexsim::trace_lines(), {"smb"}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmbTransactions, ::testing::ValuesIn(FRAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmbReadByte, ReadsTheDataRegisterAfterSuccessAndStoresZeroOnFailure) {
    json st = mox_station();
    st["modules"][0]["status"] = "0xA5";
    use_module_station(st);
    uint8_t byte = 0x11;
    EXPECT_EQ(smb_ReadByte(0x98, 0x00, &byte), 0);
    EXPECT_EQ(byte, 0xA5);
    // The data register is read last, after the closing check has reported success.
    EXPECT_EQ(io_and_waits().back(), "io in port=0xF005 value=0xA5");

    vexsim::clear_trace();
    byte = 0x11;
    // Modules answer at every second address from 0x98, so 0x9E would be index 3. The 0x11 set
    // before the call shows that the driver itself stores the 0, and the loop below shows that it
    // does not fetch a stale byte from 0xF005.
    EXPECT_EQ(smb_ReadByte(0x9E, 0x00, &byte), 1);  // no module 3
    EXPECT_EQ(byte, 0);
    for (const std::string& l : io_and_waits()) EXPECT_EQ(l.find("port=0xF005"), std::string::npos) << l;
}

TEST(SmbReadWord, AssemblesLowThenHighAndStoresZeroOnFailure) {
    json st = mox_station();
    st["modules"][0]["adc"] = {{"raw", "0x1234"}};
    use_module_station(st);
    uint16_t word = 0xBEEF;
    EXPECT_EQ(smb_ReadWord(0x98, 0x02, &word), 1);  // no conversion started yet
    EXPECT_EQ(word, 0);

    // Writing 0x80 to 0x86 starts the conversion that the failed read above was lacking. Nothing
    // after this makes sense without it, hence the ASSERT.
    ASSERT_EQ(smb_WriteByte(0x98, 0x86, 0x80), 0);
    vexsim::clear_trace();
    EXPECT_EQ(smb_ReadWord(0x98, 0x02, &word), 0);
    EXPECT_EQ(word, 0x1234);
    Lines io = io_and_waits();
    // Guards the iterator arithmetic below, which would leave the list if it had fewer than two
    // lines.
    ASSERT_GE(io.size(), 2u);
    EXPECT_EQ(Lines(io.end() - 2, io.end()), (Lines{"io in port=0xF005 value=0x34", "io in port=0xF006 value=0x12"}));
}

namespace {

// The closing check succeeds when completion 0x02 is set and no error bit is. Status 0x06 holds
// both and fails, and 0x00 fails without any clearing write. Found bits are cleared one write at a
// time from the highest down: 0x1E gives 0x10, 0x08, 0x04, 0x02. The in-use bit 0x40 and SMBALERT
// 0x20 are not written back.
struct ClosingCase {
    const char* name;
    json smbus;
    int result;
    Lines after_start;  // the fixed wait and the closing check
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

// The controller's knobs: the in-use bit off, and what else is given.
json in_use_off(const json& more = json::object()) {
    // Keys given in the argument are added to the switched-off in-use bit, and replace it if they
    // name it again.
    json k = {{"inuse_bit", false}};
    k.update(more);
    return k;
}

// The final status of the first transaction forced to s.
json forced(const char* s) {
    // The explicit json::array keeps the list an array with one object in it. Transaction 1 is the
    // single write that the test makes after choosing the station.
    return in_use_off({{"force_status", json::array({{{"transaction", 1}, {"status", s}}})}});
}

// One round of the busy wait: a read, then 10 ms. HOSTBUSY_TIMEOUT starts at 10 and the rounds run
// from 0 through it, so a stuck controller gets 11. This list must be defined above the table that
// uses it, since globals of one file are initialised in order.
const Lines POLL_BUSY = {"io in port=0xF000 value=0x01", "wait us=10000"};

// clang-format off
const ClosingCase CLOSING_CASES[] = {
    {"complete", in_use_off(), 0,
     {"wait us=10000", "io in port=0xF000 value=0x02", "io out port=0xF000 value=0x02"}},
    {"complete with in-use", json::object(), 0,
     {"wait us=10000", "io in port=0xF000 value=0x42", "io out port=0xF000 value=0x02"}},
    {"device error", forced("0x06"), 1,
     {"wait us=10000", "io in port=0xF000 value=0x06", "io out port=0xF000 value=0x04",
      "io out port=0xF000 value=0x02"}},
    {"nothing reported", forced("0x00"), 1, {"wait us=10000", "io in port=0xF000 value=0x00"}},
    {"SMBALERT takes no part and stays set", forced("0x22"), 0,
     {"wait us=10000", "io in port=0xF000 value=0x22", "io out port=0xF000 value=0x02"}},
    {"every error bit, cleared in order", forced("0x1E"), 1,
     {"wait us=10000", "io in port=0xF000 value=0x1E", "io out port=0xF000 value=0x10",
      "io out port=0xF000 value=0x08", "io out port=0xF000 value=0x04", "io out port=0xF000 value=0x02"}},
    {"busy that never clears", in_use_off({{"stuck_busy", true}}), 1,
     Lines{"wait us=10000", "io in port=0xF000 value=0x01"} + times(11, POLL_BUSY) +
         Lines{"io out port=0xF000 value=0x01"}},
};
// clang-format on

class SmbClosing : public ::testing::TestWithParam<ClosingCase> {};

}  // namespace

TEST_P(SmbClosing, StatusDecidesTheResultAndClearsWhatItFound) {
    const ClosingCase& c = GetParam();
    json st = mox_station();
    st["smbus"] = c.smbus;
    use_module_station(st);
    EXPECT_EQ(smb_WriteByte(0x98, 0x84, 0x30), c.result);
    // The opening check comes before the control write, so it is not part of this comparison.
    EXPECT_EQ(after_start(io_and_waits()), c.after_start);
}

// GoogleTest does not accept the spaces and punctuation of these case names, so they pass through
// case_name first.
INSTANTIATE_TEST_SUITE_P(Statuses, SmbClosing, ::testing::ValuesIn(CLOSING_CASES),
                         [](const auto& info) { return vexo_test::case_name(info.param.name); });

TEST(SmbChkSTS, TransactionEndingDuringTheBusyWaitIsReportedFromTheLastRead) {
    json st = mox_station();
    // The transfer ends at 25 ms. The fixed wait and two busy rounds reach 30 ms, so the third
    // round reads 0x02. That round still waits its 10 ms, then the driver writes the busy bit and
    // uses the last status read.
    st["smbus"] = {{"inuse_bit", false}, {"duration_us", 25000}};
    use_module_station(st);
    EXPECT_EQ(smb_WriteByte(0x98, 0x84, 0x30), 0);
    EXPECT_EQ(after_start(io_and_waits()), (Lines{
                                               "wait us=10000",
                                               "io in port=0xF000 value=0x01",
                                               "io in port=0xF000 value=0x01",
                                               "wait us=10000",
                                               "io in port=0xF000 value=0x01",
                                               "wait us=10000",
                                               "io in port=0xF000 value=0x02",
                                               "wait us=10000",
                                               "io out port=0xF000 value=0x01",
                                           }));
    // The completion bit stays until the next check clears it.
    vexsim::clear_trace();
    EXPECT_EQ(smb_ChkSTS(), 0x02);
    EXPECT_EQ(io_and_waits(), (Lines{"io in port=0xF000 value=0x02", "io out port=0xF000 value=0x02"}));
}

TEST(SmbParameters, ReadAtEveryUse) {
    json st = mox_station();
    st["smbus"] = {{"inuse_bit", false}, {"stuck_busy", true}};
    use_module_station(st);
    // A limit of 2 gives three rounds after the first read, where the initial 10 gives eleven.
    HOSTBUSY_TIMEOUT = 2;
    EXPECT_EQ(smb_ChkSTS(), 0x01);
    EXPECT_EQ(io_and_waits(),
              (Lines{"io in port=0xF000 value=0x01"} + times(3, {"io in port=0xF000 value=0x01", "wait us=10000"}) +
               Lines{"io out port=0xF000 value=0x01"}));

    use_module_station(mox_station());
    // delaytime counts milliseconds: 3 gives waits of 3000 us, both in smb_delay and in the word
    // read, which otherwise waits 5000 us.
    delaytime = 3;
    EXPECT_EQ(smb_delay(), 0);
    uint16_t word;
    smb_ReadWord(0x98, 0x02, &word);
    EXPECT_EQ(trace_kinds(vexsim::trace_lines(), {"wait"}), (Lines{"wait us=3000", "wait us=3000"}));
}

TEST(SmbParameters, InitialValuesAndTheirRestore) {
    struct Param {
        const char* name;
        uint32_t* global;
        uint32_t initial;
    };
// The # operator turns the variable's name into text, so a failed row names its parameter.
#define PARAM(global, initial) \
    { #global, &global, initial }
    const Param params[] = {
        PARAM(SMB_RWMASK, 0xFE),
        PARAM(SMB_READ, 1),
        PARAM(SMB_WRITE, 0),
        PARAM(HST_STS, 0),
        PARAM(HST_CNT, 2),
        PARAM(HST_CMD, 3),
        PARAM(XMIT_SLVA, 4),
        PARAM(HST_D0, 5),
        PARAM(HST_D1, 6),
        PARAM(STS_BYTE_DONE, 0x80),
        PARAM(STS_INUSE, 0x40),
        PARAM(STS_SMBALERT, 0x20),
        PARAM(STS_FAILED, 0x10),
        PARAM(STS_BUSERR, 0x08),
        PARAM(STS_DEVERR, 0x04),
        PARAM(STS_INTR, 0x02),
        PARAM(STS_HOSTBUSY, 0x01),
        PARAM(CNT_PECEN, 0x80),
        PARAM(CNT_START, 0x40),
        PARAM(CNT_LASTBYTE, 0x20),
        PARAM(CNT_SMBCMD_QUICK, 0x00),
        PARAM(CNT_SMBCMD_BYTE, 0x04),
        PARAM(CNT_SMBCMD_BYTEDATA, 0x08),
        PARAM(CNT_SMBCMD_WORDDATA, 0x0C),
        PARAM(CNT_SMBCMD_PROCCALL, 0x10),
        PARAM(CNT_SMBCMD_BLOCK, 0x14),
        PARAM(CNT_SMBCMD_I2CREAD, 0x18),
        PARAM(CNT_SMBCMD_BLOCKPROC, 0x1C),
        PARAM(CNT_KILL, 0x02),
        PARAM(CNT_INTREN, 0x01),
        PARAM(HOSTBUSY_TIMEOUT, 10),
        PARAM(delaytime, 5),
    };
#undef PARAM
    for (const Param& p : params) EXPECT_EQ(*p.global, p.initial) << p.name;
    EXPECT_EQ(SMBC_BADR, 0u);
    EXPECT_EQ(vendorid, 0u);
    EXPECT_EQ(deviceid, 0u);
    EXPECT_EQ(pSMBDev, 0);
    EXPECT_EQ(pcidevcount, 0);

    // 0x5555 equals none of the initial values, so a parameter that smb_setparam_i27da leaves out
    // keeps it and fails the next loop.
    for (const Param& p : params) *p.global = 0x5555;
    EXPECT_EQ(smb_setparam_i27da(), 0);
    for (const Param& p : params) EXPECT_EQ(*p.global, p.initial) << p.name << " restored";
}

class SmbNoController : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SmbNoController, BaseWithLowHalfZeroTouchesNoPortAndWaitsNothing) {
    use_module_station(mox_station());
    // The base is replaced after the station is set up. For 0x00010000 the low 16 bits are zero
    // although the whole value is not, and the driver must treat it like 0.
    SMBC_BADR = GetParam();
    uint8_t byte = 0x77;
    uint16_t word = 0x7777;
    EXPECT_EQ(smb_RecvByte(0x98, &byte), 1);
    EXPECT_EQ(byte, 0);
    byte = 0x77;
    EXPECT_EQ(smb_ReadByte(0x98, 0x00, &byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(smb_ReadWord(0x98, 0x02, &word), 1);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(smb_SendByte(0x98, 0x01), 1);
    EXPECT_EQ(smb_WriteByte(0x98, 0x84, 0x30), 1);
    EXPECT_EQ(smb_WriteWord(0x98, 0x86, 0x0080), 1);
    EXPECT_EQ(smb_ChkSTS(), 0);
    EXPECT_EQ(smb_GetDbgPort(0), 0u);
    // The whole trace is compared, so a wait or a decoded transaction would fail this too.
    EXPECT_EQ(vexsim::trace_lines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Bases, SmbNoController, ::testing::Values(0x00000000u, 0x00010000u), [](const auto& info) {
    char name[16];
    snprintf(name, sizeof name, "Base%08X", info.param);
    return std::string(name);
});

TEST(SmbGetDbgPort, ReadsOneRegisterZeroExtended) {
    use_module_station(mox_station());
    // The byte written stays in the data register at offset 5. Its top bit is set, so a
    // sign-extended result would be 0xFFFFFF8A instead of 0x8A.
    ASSERT_EQ(smb_WriteByte(0x98, 0x85, 0x8A), 0);
    vexsim::clear_trace();
    EXPECT_EQ(smb_GetDbgPort(5), 0x8Au);
    EXPECT_EQ(io_and_waits(), (Lines{"io in port=0xF005 value=0x8A"}));
}

TEST(SmbExit, ClearsTheHandleWithoutTouchingTheController) {
    use_module_station(mox_station());
    const struct {
        const char* name;
        int (*exit_fn)();
    } exits[] = {{"smb_Exit", smb_Exit}, {"smb_ExitEx", smb_ExitEx}};
    for (const auto& [name, exit_fn] : exits) {
        SCOPED_TRACE(name);
        // A non-zero value shows that the exit call itself clears the handle. The second call
        // checks that clearing twice is harmless.
        pSMBDev = 7;
        EXPECT_EQ(exit_fn(), 0);
        EXPECT_EQ(pSMBDev, 0);
        EXPECT_EQ(exit_fn(), 0);  // already clear
    }
    EXPECT_EQ(vexsim::trace_lines(), Lines{});
}
