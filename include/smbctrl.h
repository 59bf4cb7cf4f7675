/*
 * smbctrl: the SMBus host-controller driver.
 *
 * Polled SMBus transactions on the host interface common to PC chipsets
 * (host status, host control, host command, transmit slave address, host
 * data 0 and 1 at offsets 0, 2, 3, 4, 5, 6 from the I/O base SMBC_BADR).
 * The register layout, bit masks and timing are variables, read at every use.
 */
#ifndef SMBCTRL_H
#define SMBCTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter globals, in declaration order (smb_setparam_i27da stores their
 * initial values again in this order). */
extern uint32_t SMB_RWMASK;           /* 0xFE: clears the direction bit of the address */
extern uint32_t SMB_READ;             /* 1: direction bit of the read transactions */
extern uint32_t SMB_WRITE;            /* 0: direction bit of the write transactions */
extern uint32_t HST_STS;              /* 0: host status */
extern uint32_t HST_CNT;              /* 2: host control (protocol field, start bit) */
extern uint32_t HST_CMD;              /* 3: host command */
extern uint32_t XMIT_SLVA;            /* 4: transmit slave address */
extern uint32_t HST_D0;               /* 5: host data 0 (data byte, low byte of a word) */
extern uint32_t HST_D1;               /* 6: host data 1 (high byte of a word) */
extern uint32_t STS_BYTE_DONE;        /* 0x80 */
extern uint32_t STS_INUSE;            /* 0x40 */
extern uint32_t STS_SMBALERT;         /* 0x20 */
extern uint32_t STS_FAILED;           /* 0x10 */
extern uint32_t STS_BUSERR;           /* 0x08 */
extern uint32_t STS_DEVERR;           /* 0x04 */
extern uint32_t STS_INTR;             /* 0x02: the transaction completed */
extern uint32_t STS_HOSTBUSY;         /* 0x01 */
extern uint32_t CNT_PECEN;            /* 0x80 */
extern uint32_t CNT_START;            /* 0x40 */
extern uint32_t CNT_LASTBYTE;         /* 0x20 */
extern uint32_t CNT_SMBCMD_QUICK;     /* 0x00 */
extern uint32_t CNT_SMBCMD_BYTE;      /* 0x04: send byte / receive byte */
extern uint32_t CNT_SMBCMD_BYTEDATA;  /* 0x08: write byte data / read byte data */
extern uint32_t CNT_SMBCMD_WORDDATA;  /* 0x0C: write word data / read word data */
extern uint32_t CNT_SMBCMD_PROCCALL;  /* 0x10 */
extern uint32_t CNT_SMBCMD_BLOCK;     /* 0x14 */
extern uint32_t CNT_SMBCMD_I2CREAD;   /* 0x18 */
extern uint32_t CNT_SMBCMD_BLOCKPROC; /* 0x1C */
extern uint32_t CNT_KILL;             /* 0x02 */
extern uint32_t CNT_INTREN;           /* 0x01 */
extern uint32_t HOSTBUSY_TIMEOUT;     /* 10: at most HOSTBUSY_TIMEOUT + 1 busy polls */
extern uint32_t delaytime;            /* 5: ms waited by smb_delay (word transactions) */

/* Controller globals, all 0 at program start. */
extern uint32_t SMBC_BADR; /* I/O base; its low 16 bits + offset give the port */
extern uint32_t vendorid;  /* the controller's vendor ID */
extern uint32_t deviceid;  /* the controller's device ID */
extern int pSMBDev;        /* host-controller handle, only ever cleared */
extern int pcidevcount;    /* function-0 devices of the last count */

/* Transactions: 0 when the host status, masked with 0x1F, reads exactly 0x02
 * after the transaction's fixed wait, else 1. A failed read stores 0. When
 * the low 16 bits of SMBC_BADR are 0 a transaction touches no port, waits
 * nothing and returns 1. smbaddr is the 8-bit slave address; its bit 0 is
 * replaced by the direction bit. */
int smb_RecvByte(uint32_t smbaddr, uint8_t *data);
int smb_SendByte(uint32_t smbaddr, uint8_t data);
int smb_ReadByte(uint32_t smbaddr, uint8_t cmd, uint8_t *data);
int smb_WriteByte(uint32_t smbaddr, uint8_t cmd, uint8_t data);
int smb_ReadWord(uint32_t smbaddr, uint8_t cmd, uint16_t *data);
int smb_WriteWord(uint32_t smbaddr, uint8_t cmd, uint16_t data);

/* Clears the error and completion bits found set, waits within its bound
 * while the host is busy, and returns the host status & 0x1F (0 without a
 * port access when the low 16 bits of SMBC_BADR are 0). */
int smb_ChkSTS(void);
/* Waits delaytime milliseconds; returns 0. */
int smb_delay(void);
/* The byte at port SMBC_BADR + offset (low 16 bits), zero-extended; 0
 * without a port access when the low 16 bits of SMBC_BADR are 0. */
uint32_t smb_GetDbgPort(uint32_t offset);
/* Stores the initial values of the parameter globals again; returns 0. */
int smb_setparam_i27da(void);
/* Release the controller handle (no port access); both return 0. */
int smb_Exit(void);
int smb_ExitEx(void);

/* ------------------------------------------------------------------------
 * Controller discovery.
 * ------------------------------------------------------------------------ */
/* Takes the first SMBus controller (class 0x0C0500) of the PCI device list
 * (scanning the bus at the run's first call) and sets SMBC_BADR from its
 * first non-zero BAR, bit 0 cleared: 0; 1 no controller or a zero base. */
int smb_Init(void);
/* Stores the parameter globals again (smb_setparam_i27da); returns 0. */
int smb_InitEx(void);

/* ------------------------------------------------------------------------
 * Device selection by list position (function-0 devices of the list).
 * ------------------------------------------------------------------------ */
struct pci_dev;

/* The selected device; NULL until SelPCIDev selects one. */
extern struct pci_dev *dev;

/* Lists and counts the devices into pcidevcount; -1 before a scan. */
int GetPCIDevCount(void);
/* Selects device num (1..pcidevcount) of the last listing: 0; 1 not. */
int SelPCIDev(int num);
/* No driver description exists: always NULL. */
char *GetPCIDevDrvDesc(void);
/* The selected device's identity and location; 0 while none is selected. */
uint32_t GetPCIDevVid(void);
uint32_t GetPCIDevDid(void);
uint32_t GetPCIDevBusno(void);
uint32_t GetPCIDevDevno(void);

#ifdef __cplusplus
}
#endif

#endif /* SMBCTRL_H */
