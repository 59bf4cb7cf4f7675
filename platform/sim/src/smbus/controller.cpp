// The SMBus host controller: registers, the run of one transaction, its
// knobs and its trace line.
#include "smbus/controller.h"

#include "core/station.h"

namespace vexsim {

namespace {

// Runs SMBus transactions for a program that works the controller through in() and out(). A write
// of the start bit makes start() copy the registers into running_; finish() later hands the
// transfer to the slave, sets the status bits, traces the result and commits a write. finish()
// runs only from catch_up(), once the clock has reached ends_at, or from settle(). configure() has
// to come first, because it sets the station and bus pointers the other steps use.
void put_protocol(LineText& l, uint8_t protocol, bool read) {
    switch (protocol) {
    case 0: l << "quick"; break;
    case 1: l << (read ? "receive-byte" : "send-byte"); break;
    case 2: l << (read ? "read-byte-data" : "write-byte-data"); break;
    case 3: l << (read ? "read-word-data" : "write-word-data"); break;
    default: (l << "protocol-").dec(protocol); break;
    }
}

}  // namespace

void SmbController::configure(Station& st, const json& doc, SmbBus& bus) {
    st_ = &st;
    bus_ = &bus;
    // Without the object the member initialisers in the header stand, so a default changed below
    // has to be changed there too.
    if (!doc.contains("smbus") || doc.at("smbus").is_null()) return;
    Node n(doc.at("smbus"), "smbus");
    duration_us_ = n.num("duration_us", 10000000, 200);
    inuse_bit_ = n.flag("inuse_bit", true);
    bus_error_ = n.flag("bus_error", false);
    failed_ = n.flag("failed", false);
    stuck_busy_ = n.flag("stuck_busy", false);
    busy_reads_ = n.num("busy_reads", 1000000000, 0);
    const json& forced = array_at(n, "force_status");
    for (size_t i = 0; i < forced.size(); ++i) {
        Node e(forced[i], item_path(n.sub("force_status"), i));
        std::optional<NumberRange> r = read_range(e, "transaction");
        if (!r) e.fail("expected transaction or from/to");
        uint64_t s = e.num("status", 0xFF);
        // Host busy is worked out from busy() and not held in sts_, and byte done lies outside
        // SMB_STS_CLEARABLE, so a program could not clear it. A status of 0x04 passes, 0x05 does
        // not.
        if (s & (SMB_STS_HOST_BUSY | SMB_STS_BYTE_DONE))
            e.fail_at("status", "expected status bits within 0x7E (host busy and byte done cannot be forced)");
        e.done();
        forced_.push_back({*r, static_cast<uint8_t>(s)});
    }
    n.done();
}

void SmbController::save_state(json& out) const {
    out["status"] = hex(sts_, 2);
    out["control"] = hex(cnt_, 2);
    out["command"] = hex(cmd_, 2);
    out["address"] = hex(slva_, 2);
    out["data0"] = hex(d0_, 2);
    out["data1"] = hex(d1_, 2);
}

void SmbController::restore_state(Node& n) {
    // Neither host busy nor start is ever held in its register, so both are stripped here: a
    // status of 0x43 comes back as 0x42.
    sts_ = static_cast<uint8_t>(n.num("status", 0xFF, 0) & ~SMB_STS_HOST_BUSY);
    cnt_ = static_cast<uint8_t>(n.num("control", 0xFF, 0) & ~SMB_CNT_START);
    cmd_ = static_cast<uint8_t>(n.num("command", 0xFF, 0));
    slva_ = static_cast<uint8_t>(n.num("address", 0xFF, 0));
    d0_ = static_cast<uint8_t>(n.num("data0", 0xFF, 0));
    d1_ = static_cast<uint8_t>(n.num("data1", 0xFF, 0));
}

uint8_t SmbController::status_register() const { return static_cast<uint8_t>(sts_ | (busy() ? SMB_STS_HOST_BUSY : 0)); }

uint8_t SmbController::in(unsigned offset) {
    catch_up(st_->clock.now());
    switch (offset) {
    case SMB_HST_STS: {
        // The value is taken before the semaphore bit is set, so the first reader sees it clear
        // and the next one sees it set, until a 1 is written to it.
        uint8_t v = status_register();
        // The first busy_reads_ status reads show host busy even when nothing runs. With 2, the
        // third read shows the real state; start() is not affected.
        if (++status_reads_ <= busy_reads_) v |= SMB_STS_HOST_BUSY;
        // The semaphore: the read that finds it clear takes it.
        if (inuse_bit_) sts_ |= SMB_STS_INUSE;
        return v;
    }
    case SMB_HST_CNT: return cnt_;
    case SMB_HST_CMD: return cmd_;
    case SMB_XMIT_SLVA: return slva_;
    case SMB_HST_D0: return d0_;
    case SMB_HST_D1: return d1_;
    default: return 0;
    }
}

void SmbController::out(unsigned offset, uint8_t value) {
    // A transaction that is already over has to deliver its result first. Otherwise its status
    // bits would appear after this write had cleared them, and a new start would find the
    // controller busy.
    catch_up(st_->clock.now());
    switch (offset) {
    // With sts_ at 0x46, writing 0x06 leaves 0x40.
    case SMB_HST_STS: sts_ &= static_cast<uint8_t>(~(value & SMB_STS_CLEARABLE)); break;
    case SMB_HST_CNT:
        cnt_ = static_cast<uint8_t>(value & ~SMB_CNT_START);
        if (value & SMB_CNT_START) start();
        break;
    case SMB_HST_CMD: cmd_ = value; break;
    case SMB_XMIT_SLVA: slva_ = value; break;
    case SMB_HST_D0: d0_ = value; break;
    case SMB_HST_D1: d1_ = value; break;
    default: break;
    }
}

void SmbController::catch_up(uint64_t t) {
    if (running_ && running_->ends_at <= t) finish();
}

void SmbController::settle() {
    if (!running_) return;
    // The station's time runs on until the transaction is over, so that the
    // next program starts after it and the trace stays in time order.
    const uint64_t now = st_->clock.now();
    if (running_->ends_at > now) st_->clock.advance(running_->ends_at - now);
    finish();
}

void SmbController::start() {
    // With host enable clear, as with busy or an error left, nothing runs.
    const char* refused = !st_->pci.smbus_host_enabled() ? "smb start-disabled status="
                          : busy()                       ? "smb start-ignored status="
                          : (sts_ & SMB_STS_ERRORS)      ? "smb start-not-run status="
                                                         : nullptr;
    // A refused start is dropped, not queued, and takes no transaction number, so the numbers in
    // "force_status" count only transactions that were started.
    if (refused) {
        if (st_->trace.active()) st_->trace.line(LineText(refused).hex(status_register(), 2));
        return;
    }
    // Later register writes cannot alter the transfer, because finish() works from this copy. A
    // control value of 0x08 gives protocol 2.
    running_ = Running{static_cast<uint8_t>((cnt_ & SMB_CNT_PROTOCOL) >> 2),
                       slva_,
                       cmd_,
                       d0_,
                       d1_,
                       ++transactions_,
                       st_->clock.now() + duration_us_};
}

void SmbController::finish() {
    const Running r = *running_;
    // The copy in r is needed because this destroys the original; from here on busy() is false
    // unless stuck_busy_ is set.
    running_.reset();

    bool read = r.address & 1;
    bool on_bus = true;
    SmbTransfer x;
    x.at = r.ends_at;
    x.cmd = r.command;
    switch (r.protocol) {
    case 0: x.kind = SmbTransfer::Quick; break;
    case 1:
        x.kind = read ? SmbTransfer::ReceiveByte : SmbTransfer::SendByte;
        x.size = 1;
        x.data = r.command;  // send byte sends the command register
        break;
    case 2:
    case 3:
        x.kind = read ? SmbTransfer::ReadData : SmbTransfer::WriteData;
        x.size = r.protocol == 2 ? 1 : 2;
        // Data registers 0x34 and 0x12 make the word 0x1234; a byte transfer leaves the high half
        // zero.
        x.data = static_cast<uint16_t>(r.data0 | (x.size == 2 ? r.data1 << 8 : 0));
        break;
    default: on_bus = false; break;  // a protocol the controller does not run
    }
    // For a read the slave supplies the data, so latched register values must not pass for its
    // answer.
    if (read) x.data = 0;

    SmbSlave* slave = on_bus ? bus_->find(static_cast<uint8_t>(r.address >> 1)) : nullptr;
    bool ack = slave && slave->transfer(x);
    bool through = ack;
    uint8_t own = ack ? SMB_STS_INTR : SMB_STS_DEV_ERR;
    // The slave has already handled the transfer here, so a MOX module has counted it; these knobs
    // replace the status and hold back both the read data and the commit.
    if (bus_error_ || failed_) {
        own = static_cast<uint8_t>((bus_error_ ? SMB_STS_BUS_ERR : 0) | (failed_ ? SMB_STS_FAILED : 0));
        through = false;
    }
    // The first entry that covers the number wins. It replaces the status alone: through is left
    // as it was, so data or a write can still take effect under a forced error.
    for (const Forced& f : forced_) {
        if (f.numbers.contains(r.number)) {
            own = f.status;
            break;
        }
    }
    if (through && x.is_read()) {
        d0_ = static_cast<uint8_t>(x.data);
        if (x.size == 2) d1_ = static_cast<uint8_t>(x.data >> 8);
    }
    sts_ |= own;

    if (st_->trace.active()) {
        LineText l("smb ");
        put_protocol(l, r.protocol, read);
        (l << " addr=").hex(r.address, 2);
        if (x.kind == SmbTransfer::ReadData || x.kind == SmbTransfer::WriteData || !on_bus)
            (l << " cmd=").hex(r.command, 2);
        if (x.kind != SmbTransfer::Quick && on_bus) {
            // A read is shown from the registers, so one that failed prints what they held before
            // it.
            uint16_t shown = x.is_read() ? static_cast<uint16_t>(d0_ | (x.size == 2 ? d1_ << 8 : 0)) : x.data;
            (l << " data=").hex(shown, x.size * 2);
        }
        (l << " status=").hex(own, 2);
        st_->trace.line_at(r.ends_at, l);
    }

    // The effect of a write shows after the transaction's line.
    if (through && !x.is_read()) slave->commit(x);
}

}  // namespace vexsim
