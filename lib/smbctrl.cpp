// smbctrl: the SMBus host-controller driver. Every register access goes
// through inp/outp at the low 16 bits of SMBC_BADR + offset; every wait is a
// millisecond delay. The driver polls, never retries and prints nothing.
#include "smbctrl.h"

#include <stdio.h>

#include "pci.h"
#include "vexo_dos.h"
#include "vexo_hw.h"

// The parameter globals with their initial values, in declaration order.
#define SMB_PARAMETERS(X)         \
    X(SMB_RWMASK, 0xFE)           \
    X(SMB_READ, 1)                \
    X(SMB_WRITE, 0)               \
    X(HST_STS, 0)                 \
    X(HST_CNT, 2)                 \
    X(HST_CMD, 3)                 \
    X(XMIT_SLVA, 4)               \
    X(HST_D0, 5)                  \
    X(HST_D1, 6)                  \
    X(STS_BYTE_DONE, 0x80)        \
    X(STS_INUSE, 0x40)            \
    X(STS_SMBALERT, 0x20)         \
    X(STS_FAILED, 0x10)           \
    X(STS_BUSERR, 0x08)           \
    X(STS_DEVERR, 0x04)           \
    X(STS_INTR, 0x02)             \
    X(STS_HOSTBUSY, 0x01)         \
    X(CNT_PECEN, 0x80)            \
    X(CNT_START, 0x40)            \
    X(CNT_LASTBYTE, 0x20)         \
    X(CNT_SMBCMD_QUICK, 0x00)     \
    X(CNT_SMBCMD_BYTE, 0x04)      \
    X(CNT_SMBCMD_BYTEDATA, 0x08)  \
    X(CNT_SMBCMD_WORDDATA, 0x0C)  \
    X(CNT_SMBCMD_PROCCALL, 0x10)  \
    X(CNT_SMBCMD_BLOCK, 0x14)     \
    X(CNT_SMBCMD_I2CREAD, 0x18)   \
    X(CNT_SMBCMD_BLOCKPROC, 0x1C) \
    X(CNT_KILL, 0x02)             \
    X(CNT_INTREN, 0x01)           \
    X(HOSTBUSY_TIMEOUT, 10)       \
    X(delaytime, 5)

#define SMB_DEFINE(name, value) uint32_t name = value;
SMB_PARAMETERS(SMB_DEFINE)
#undef SMB_DEFINE

uint32_t SMBC_BADR = 0;
uint32_t vendorid = 0;
uint32_t deviceid = 0;
int pSMBDev = 0;
int pcidevcount = 0;

namespace {

// The busy poll waits 10 ms per read.
const unsigned BUSY_POLL_MS = 10;

// The fixed wait of a transaction after its start: 1 ms for the byte
// protocol, 10 ms for byte data, smb_delay (delaytime) for word data.
enum Wait { WAIT_BYTE, WAIT_BYTEDATA, WAIT_WORDDATA };

bool no_controller() { return (SMBC_BADR & 0xFFFF) == 0; }

unsigned short port(uint32_t offset) { return (unsigned short)((SMBC_BADR + offset) & 0xFFFF); }

uint8_t rd(uint32_t offset) { return inp(port(offset)); }
void wr(uint32_t offset, uint32_t value) { outp(port(offset), (unsigned char)(value & 0xFF)); }

// One transaction as it goes on the wire: what it writes and how it waits.
struct Frame {
    uint32_t direction;  // SMB_READ or SMB_WRITE
    bool has_cmd;        // HST_CMD gets cmd (receive byte writes nothing there)
    uint8_t cmd;
    int nout;  // data bytes written: 0, 1 (HST_D0) or 2 (HST_D0, HST_D1)
    uint16_t out;
    uint32_t protocol;  // CNT_SMBCMD_...
    Wait wait;
};

void fixed_wait(Wait wait) {
    switch (wait) {
    case WAIT_BYTE: delay(1); break;
    case WAIT_BYTEDATA: delay(10); break;
    case WAIT_WORDDATA: smb_delay(); break;
    }
}

// Runs the common frame; 0 when the closing status is exactly completion.
int run(uint32_t smbaddr, const Frame& f) {
    smb_ChkSTS();  // clears stale bits; the outcome of the opening check is ignored
    wr(XMIT_SLVA, (smbaddr & SMB_RWMASK) + f.direction);
    if (f.has_cmd) wr(HST_CMD, f.cmd);
    if (f.nout >= 1) wr(HST_D0, f.out & 0xFF);
    if (f.nout >= 2) wr(HST_D1, f.out >> 8);
    wr(HST_CNT, (CNT_START & 0xFF) | (f.protocol & 0xFF));
    fixed_wait(f.wait);
    return smb_ChkSTS() == 0x02 ? 0 : 1;
}

// A read transaction: the data registers are read only after a success.
int read_byte(uint32_t smbaddr, const Frame& f, uint8_t* data) {
    int result = no_controller() ? 1 : run(smbaddr, f);
    *data = result == 0 ? rd(HST_D0) : 0;
    return result;
}

int write(uint32_t smbaddr, const Frame& f) { return no_controller() ? 1 : run(smbaddr, f); }

}  // namespace

extern "C" {

int smb_ChkSTS(void) {
    if (no_controller()) return 0;
    uint8_t data = rd(HST_STS);
    const uint32_t clear_order[] = {STS_FAILED, STS_BUSERR, STS_DEVERR, STS_INTR};
    for (uint32_t bit : clear_order)
        if (data & bit) wr(HST_STS, bit);
    if (data & STS_HOSTBUSY) {
        uint32_t timeout = 0;
        do {
            data = rd(HST_STS);
            delay(BUSY_POLL_MS);
            timeout++;
        } while (timeout <= HOSTBUSY_TIMEOUT && (data & STS_HOSTBUSY));
        wr(HST_STS, STS_HOSTBUSY);
    }
    return data & 0x1F;
}

int smb_delay(void) {
    delay(delaytime);
    return 0;
}

uint32_t smb_GetDbgPort(uint32_t offset) {
    if (no_controller()) return 0;
    return rd(offset);
}

int smb_RecvByte(uint32_t smbaddr, uint8_t* data) {
    return read_byte(smbaddr, Frame{SMB_READ, false, 0, 0, 0, CNT_SMBCMD_BYTE, WAIT_BYTE}, data);
}

int smb_SendByte(uint32_t smbaddr, uint8_t data) {
    return write(smbaddr, Frame{SMB_WRITE, true, data, 0, 0, CNT_SMBCMD_BYTE, WAIT_BYTE});
}

int smb_ReadByte(uint32_t smbaddr, uint8_t cmd, uint8_t* data) {
    return read_byte(smbaddr, Frame{SMB_READ, true, cmd, 0, 0, CNT_SMBCMD_BYTEDATA, WAIT_BYTEDATA}, data);
}

int smb_WriteByte(uint32_t smbaddr, uint8_t cmd, uint8_t data) {
    return write(smbaddr, Frame{SMB_WRITE, true, cmd, 1, data, CNT_SMBCMD_BYTEDATA, WAIT_BYTEDATA});
}

int smb_ReadWord(uint32_t smbaddr, uint8_t cmd, uint16_t* data) {
    int result =
        no_controller() ? 1 : run(smbaddr, Frame{SMB_READ, true, cmd, 0, 0, CNT_SMBCMD_WORDDATA, WAIT_WORDDATA});
    if (result == 0) {
        uint16_t low = rd(HST_D0);
        uint16_t high = rd(HST_D1);
        *data = (uint16_t)(low | high << 8);
    } else {
        *data = 0;
    }
    return result;
}

int smb_WriteWord(uint32_t smbaddr, uint8_t cmd, uint16_t data) {
    return write(smbaddr, Frame{SMB_WRITE, true, cmd, 2, data, CNT_SMBCMD_WORDDATA, WAIT_WORDDATA});
}

int smb_setparam_i27da(void) {
#define SMB_STORE(name, value) name = value;
    SMB_PARAMETERS(SMB_STORE)
#undef SMB_STORE
    return 0;
}

int smb_Exit(void) {
    if (pSMBDev) pSMBDev = 0;
    return 0;
}

int smb_ExitEx(void) { return smb_Exit(); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Controller discovery and device selection by list position.
// ---------------------------------------------------------------------------

struct pci_dev* dev = nullptr;

namespace {

// Class code of an SMBus host controller: serial bus, SMBus, interface 0.
const unsigned int SMBUS_CLASS = 0x0C0500;

}  // namespace

extern "C" {

int smb_Init(void) {
    pSMBDev = 0;
    pcidevcount = 0;
    pci_init();
    struct pci_dev* smb = pci_find_class(SMBUS_CLASS, nullptr);
    if (smb == nullptr) {
        printf("Can't Find SMBus Controller\n");
        return 1;
    }
    vendorid = smb->cfg->vendorID;
    deviceid = smb->cfg->deviceID;
    // The first non-zero BAR, whatever its kind.
    uint32_t base = 0;
    for (int i = 0; i < 6 && base == 0; i++) base = smb->base_address[i];
    SMBC_BADR = base & ~(uint32_t)1;
    if (SMBC_BADR != 0) return 0;
    printf("SMBUSCOM_ERROR\n");
    return 1;
}

int smb_InitEx(void) {
    smb_setparam_i27da();
    return 0;
}

int GetPCIDevCount(void) {
    if (!pci_initialized) return -1;
    pcidevcount = get_dev_count();
    return pcidevcount;
}

int SelPCIDev(int num) {
    if (num < 1 || num > pcidevcount) return 1;
    dev = get_device_ptr(num);
    return dev != nullptr ? 0 : 1;
}

char* GetPCIDevDrvDesc(void) { return nullptr; }

uint32_t GetPCIDevVid(void) { return dev ? dev->vendor : 0; }
uint32_t GetPCIDevDid(void) { return dev ? dev->device : 0; }
uint32_t GetPCIDevBusno(void) { return dev ? dev->bus->number : 0; }
uint32_t GetPCIDevDevno(void) { return dev ? (dev->devfn >> 3) & 0x1F : 0; }

}  // extern "C"
