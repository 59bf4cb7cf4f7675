// A device on the SMBus as the bus sees it: one transfer, and the slave's
// two hooks.
#pragma once

#include <cstdint>

namespace vexsim {

// One transfer on the bus, decoded from the controller's latched registers.
struct SmbTransfer {
    enum Kind { Quick, SendByte, ReceiveByte, WriteData, ReadData };
    Kind kind = Quick;
    uint8_t cmd = 0;    // the command byte (send byte: the byte sent)
    int size = 0;       // data bytes of WriteData and ReadData: 1 or 2
    uint16_t data = 0;  // the data written, or the data read
    uint64_t at = 0;    // station time at which the transfer ends

    bool is_read() const { return kind == ReceiveByte || kind == ReadData; }
};

// A device on the bus. transfer() is called once for every transaction
// addressed to the device: it decides whether the device acknowledges the
// address and every byte, and fills in the data of a read, but changes
// nothing the host can see. commit() then applies the effect of an
// acknowledged write that made it through the bus.
class SmbSlave {
public:
    virtual ~SmbSlave() = default;
    virtual bool transfer(SmbTransfer& x) = 0;
    virtual void commit(const SmbTransfer& x) = 0;
};

}  // namespace vexsim
