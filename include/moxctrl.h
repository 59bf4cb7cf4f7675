/*
 * moxctrl: the MOX module command set.
 *
 * A module 0..3 answers at the 8-bit SMBus address 0x98 + 2n. Every
 * operation that talks to a module checks the address, records it in
 * moduleaddr and smbaddr, and tries its transfer a fixed number of times
 * with a fixed wait after every try, the successful one included.
 */
#ifndef MOXCTRL_H
#define MOXCTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Module status codes. */
#define MOKCTRL_SUCCESS           0
#define MOXCTRL_ERROR             1 /* the transfer failed on every try; a wrong ADC channel tag */
#define MOXCTRL_ERROR_MOXNOTEXIST 2 /* module address above 3; no answer to the probe */
#define MOXCTRL_ERROR_ADCNOTEXIST 3 /* the ADC result carries no channel tag */
#define MOXCTRL_ERROR_POWERFAIL   4 /* slot power did not come on */
#define MOXCTRL_ERROR_DEVNOTEXIST 5 /* no card in the slot */
#define MOXCTRL_ERROR_DEVNOTMATCH 6 /* the device under test has other IDs */
#define MOXCTRL_ERROR_DEVNEEDCFG  7

/* The names of the status codes, in code order. */
extern char errorstr[8][256];

/* Module commands. */
#define MODCMD_STATUS  0x00 /* read byte: the status byte */
#define MODCMD_PARTNO  0x01 /* read byte: part number, type in bits 2..0 */
#define MODCMD_ADCDATA 0x02 /* read word: channel tag in bits 15..12, code in 11..0 */
#define MODCMD_CONTROL 0x84 /* write byte: pcam mode, slot power, GO lamp, NG lamp */
#define MODCMD_BEEPER  0x85 /* write byte: 0x80 | (time & 3) << 2 | (freq & 3) */
#define MODCMD_ADCCONV 0x86 /* write byte: the channel byte */

/* Status globals, all 0 at program start; they follow the last successful
 * operation, whichever module it addressed. */
extern uint32_t moduleaddr; /* module address of the last operation that passed its range check */
extern uint32_t smbaddr;    /* its SMBus address, 0x98 | (moduleaddr & 3) << 1 */
extern uint32_t pcam;       /* pcam mode, status bit 7 */
extern uint32_t psts;       /* slot power, status bit 6 */
extern uint32_t cds;        /* card present, status bit 5 */
extern int valid;           /* 1 once a module answered the probe */
extern int devvalid;        /* 1 once a device under test was bound */

/* Release a module in the library; nothing is sent to it. 0; 2 address above 3. */
int MoxCtrl_Exit(uint32_t modaddr);
int MoxCtrl_ExitEx(uint32_t modaddr);

/* Control writes to command 0x84 (and the beeper, 0x85): five tries, 25 ms
 * after each. 0 success; 1 every try failed; 2 address above 3. */
int PcamInit(uint32_t modaddr); /* prints "pcam_status %d\n" when every try failed */
int PcamExit(uint32_t modaddr);
int Pon(uint32_t modaddr); /* also 4: the slot-power bit did not read 1 */
int Poff(uint32_t modaddr);
int LedGo(uint32_t modaddr, uint32_t state);
int LedNg(uint32_t modaddr, uint32_t state);
int Beeper(uint32_t modaddr, uint32_t time, uint32_t freq);

/* The status byte: 0 (pcam, psts, cds set from it); 1 every read failed
 * (*bdata 0); 2 address above 3 (*bdata untouched). */
int GetStatus(uint32_t modaddr, uint8_t *bdata);

/* Single status bits: the bit (0 or 1); -1 five reads failed; 2 address above 3. */
int GetCd(uint32_t modaddr);
int GetPsts(uint32_t modaddr);
int GetPcam(uint32_t modaddr);
int Get3V3APs(uint32_t modaddr);
int Get3V3Ps(uint32_t modaddr);
int Get1V5Ps(uint32_t modaddr);
int GetLgos(uint32_t modaddr);
int GetLngs(uint32_t modaddr);

/* devvalid while psts is non-zero, else -2. */
int IsDevValid(void);

/* Module type and rail measurement. Globals, all 0 at program start. */
extern int vexotype;      /* module type 0..3 */
extern double v1_mul;     /* 3.3 V voltage multiplier */
extern double i1_mul;     /* 3.3 V current multiplier */
extern double v2_mul;     /* second-rail voltage multiplier */
extern double i2_mul;     /* second-rail current multiplier */
extern int usecal;        /* exactly 1: current readings subtract their offset */
extern double i3v3offset; /* zero-load offset of the 3.3 V current */
extern double i1v5offset; /* zero-load offset of the second-rail current */

/* Starts a conversion of the channel (channel & 0xF0) and reads the result
 * word: 0; 1 (11 starts failed: *bdata untouched; 11 reads failed: *bdata 0);
 * 2 address above 3. */
int AdcConv(uint32_t modaddr, uint32_t channel, uint16_t *bdata);
/* *readout = ((mul * 2.5) * (bdata & 0x0FFF)) * 2^-12; returns 0. */
int ConvADCReadout(int bdata, double mul, double *readout);

/* Rail readings: 0 (the reading stored); 3 no ADC; 1 every other failure,
 * a refused address included (the output untouched). */
int Rail33Voltage(uint32_t modaddr, double *volt);
int Rail33Current(uint32_t modaddr, double *amp);
int Get1V5Voltage(uint32_t modaddr, double *volt);
int Get1V5Current(uint32_t modaddr, double *amp);

/* The part-number byte: 0; 1 (the byte 0); 2 address above 3. */
int GetPn(uint32_t modaddr, uint8_t *bdata);
/* Reads the part number of the module in moduleaddr and sets vexotype and
 * the multipliers: 0; 1 unreadable or type 4..7 (nothing changed). */
int SetPnParam(uint32_t modaddr);
/* Sets the multipliers of a module type 0..3 (another value changes
 * nothing) without SMBus traffic; vexotype is left as it is. Returns 0. */
int SetPnParam_Ex(int vexotype);
/* Copies the model name of vexotype into str (at least 8 bytes): 0; 1 when
 * str is NULL or vexotype is outside 0..3. */
int GetPnName(char *str);

/* Zero-load offset of a current, measured with the slot empty: 0; 1 a card
 * in the slot, the card-detect read failed, or a sample failed (offset
 * kept); 2 address above 3. */
int Set3V3ICal(uint32_t modaddr);
int Set1V5ICal(uint32_t modaddr);
/* Offset correction on (exactly 1: the offsets calibrated in this run are
 * loaded, the others become 0.0) or off (both offsets 0.0). Returns 0. */
int SetUseCal(int i);
int GetUseCal(void);

/* ------------------------------------------------------------------------
 * Controller discovery and module binding.
 * ------------------------------------------------------------------------ */
struct pci_dev;

/* The device under test in a module's slot. Allocated zero-filled, never
 * freed; dev_func points into the PCI device list. */
typedef struct pcie_ext {
    uint32_t moduleaddr;         /* stays 0 */
    uint32_t smbaddr;            /* stays 0 */
    uint32_t vid;                /* vendor ID of function 0 */
    uint32_t did;                /* device ID of function 0 */
    uint32_t bus;                /* bus number as given */
    uint32_t dev;                /* device number as given */
    uint32_t is_multi;           /* 1 more than one function (MoxCtrl_Init_vd only) */
    uint32_t func_count;         /* functions 0..7 found in the device list */
    int devvalid;                /* stays 0 */
    int vexotype;                /* module type (MoxCtrl_InitEx only) */
    struct pci_dev *dev_func[8]; /* function j, or NULL */
} pcie_ext;

/* Binding globals, all 0 or NULL at program start. */
extern pcie_ext *ext;               /* the last record made */
extern struct pci_dev *dev_func[8]; /* functions of the selected device */
extern uint32_t busno;              /* bus number of the selected device */
extern uint32_t devno;              /* device number of the selected device */
extern uint32_t func_count;         /* functions found by a selection */
extern uint32_t is_multi;           /* 1 when func_count is above 1 */
extern uint32_t vid;                /* vendor ID selected by SelectDevice */
extern uint32_t did;                /* device ID selected by SelectDevice */

/* Prints the PCI device list; returns 0. */
int MoxCtrl_Initest(void);
/* Finds the SMBus controller and probes the module: 0 answered with a card
 * in the slot; 1 no usable controller; 2 no answer; 5 no card. */
int MoxCtrl_Init(uint32_t modaddr);
/* MoxCtrl_Init, then identifies the device under test at busnoi/devnoi into
 * a new record in ext: as MoxCtrl_Init, 2 also for an address above 3, -1
 * no memory. 0 without a record when slot power is off. */
int MoxCtrl_InitEx(uint32_t modaddr, uint32_t busnoi, uint32_t devnoi);
/* Binds the index-th (from 1) device with these IDs into a new record:
 * 0; 1 no such device; 6 the live IDs differ; -1 no memory. */
int MoxCtrl_Init_vd(int index, uint32_t modaddr, uint32_t vid, uint32_t did);
/* Select a device into the globals: 0; 1 no module probed yet or no such
 * device; 6 the live IDs differ from the scan's. */
int SelectDevice_vd(uint32_t vid, uint32_t did, int index);
int SelectDevice(uint32_t busnoi, uint32_t devnoi);

#ifdef __cplusplus
}
#endif

#endif /* MOXCTRL_H */
