/*
 * PCI bus layer, source pci: configuration access through the PCI BIOS
 * (interrupt 0x1A, AH = 0xB1, called through the DPMI host), the configuration
 * header record PCICFG, and the one-time bus scan that builds the tree of bus
 * and device records and the global device list.
 */
#ifndef PCI_H
#define PCI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * The configuration header record: byte k of the record is configuration
 * byte k (256 bytes, packed, little-endian as configuration space is).
 * header_type & 0x7F selects the member of the union: 0 nonbridge,
 * 1 bridge, 2 cardbus.
 * ------------------------------------------------------------------------ */
typedef struct PCIcfg {
    uint16_t vendorID;      /* 0x00 */
    uint16_t deviceID;      /* 0x02 */
    uint16_t command_reg;   /* 0x04 */
    uint16_t status_reg;    /* 0x06 */
    uint8_t revisionID;     /* 0x08 */
    uint8_t progIF;         /* 0x09 */
    uint8_t subclass;       /* 0x0A */
    uint8_t classcode;      /* 0x0B */
    uint8_t cacheline_size; /* 0x0C */
    uint8_t latency;        /* 0x0D */
    uint8_t header_type;    /* 0x0E */
    uint8_t BIST;           /* 0x0F */
    union {
        struct {                          /* header type 0: a normal function */
            uint32_t base_address0;       /* 0x10 */
            uint32_t base_address1;       /* 0x14 */
            uint32_t base_address2;       /* 0x18 */
            uint32_t base_address3;       /* 0x1C */
            uint32_t base_address4;       /* 0x20 */
            uint32_t base_address5;       /* 0x24 */
            uint32_t CardBus_CIS;         /* 0x28 */
            uint16_t subsystem_vendorID;  /* 0x2C */
            uint16_t subsystem_deviceID;  /* 0x2E */
            uint32_t expansion_ROM;       /* 0x30 */
            uint8_t cap_ptr;              /* 0x34 */
            uint8_t reserved1[3];         /* 0x35 */
            uint32_t reserved2[1];        /* 0x38 */
            uint8_t interrupt_line;       /* 0x3C */
            uint8_t interrupt_pin;        /* 0x3D */
            uint8_t min_grant;            /* 0x3E */
            uint8_t max_latency;          /* 0x3F */
            uint32_t device_specific[48]; /* 0x40 */
        } __attribute__((packed)) nonbridge;
        struct {                          /* header type 1: a PCI-to-PCI bridge */
            uint32_t base_address0;       /* 0x10 */
            uint32_t base_address1;       /* 0x14 */
            uint8_t primary_bus;          /* 0x18 */
            uint8_t secondary_bus;        /* 0x19 */
            uint8_t subordinate_bus;      /* 0x1A */
            uint8_t secondary_latency;    /* 0x1B */
            uint8_t IO_base_low;          /* 0x1C */
            uint8_t IO_limit_low;         /* 0x1D */
            uint16_t secondary_status;    /* 0x1E */
            uint16_t memory_base_low;     /* 0x20 */
            uint16_t memory_limit_low;    /* 0x22 */
            uint16_t prefetch_base_low;   /* 0x24 */
            uint16_t prefetch_limit_low;  /* 0x26 */
            uint32_t prefetch_base_high;  /* 0x28 */
            uint32_t prefetch_limit_high; /* 0x2C */
            uint16_t IO_base_high;        /* 0x30 */
            uint16_t IO_limit_high;       /* 0x32 */
            uint32_t reserved2[1];        /* 0x34 */
            uint32_t expansion_ROM;       /* 0x38 */
            uint8_t interrupt_line;       /* 0x3C */
            uint8_t interrupt_pin;        /* 0x3D */
            uint16_t bridge_control;      /* 0x3E */
            uint32_t device_specific[48]; /* 0x40 */
        } __attribute__((packed)) bridge;
        struct {                           /* header type 2: a PCI-to-CardBus bridge */
            uint32_t ExCa_base;            /* 0x10 */
            uint8_t cap_ptr;               /* 0x14 */
            uint8_t reserved05;            /* 0x15 */
            uint16_t secondary_status;     /* 0x16 */
            uint8_t PCI_bus;               /* 0x18 */
            uint8_t CardBus_bus;           /* 0x19 */
            uint8_t subordinate_bus;       /* 0x1A */
            uint8_t latency_timer;         /* 0x1B */
            uint32_t memory_base0;         /* 0x1C */
            uint32_t memory_limit0;        /* 0x20 */
            uint32_t memory_base1;         /* 0x24 */
            uint32_t memory_limit1;        /* 0x28 */
            uint16_t IObase_0low;          /* 0x2C */
            uint16_t IObase_0high;         /* 0x2E */
            uint16_t IOlimit_0low;         /* 0x30 */
            uint16_t IOlimit_0high;        /* 0x32 */
            uint16_t IObase_1low;          /* 0x34 */
            uint16_t IObase_1high;         /* 0x36 */
            uint16_t IOlimit_1low;         /* 0x38 */
            uint16_t IOlimit_1high;        /* 0x3A */
            uint8_t interrupt_line;        /* 0x3C */
            uint8_t interrupt_pin;         /* 0x3D */
            uint16_t bridge_control;       /* 0x3E */
            uint16_t subsystem_vendorID;   /* 0x40 */
            uint16_t subsystem_deviceID;   /* 0x42 */
            uint32_t legacy_baseaddr;      /* 0x44 */
            uint32_t cardbus_reserved[14]; /* 0x48 */
            uint32_t vendor_specific[32];  /* 0x80 */
        } __attribute__((packed)) cardbus;
    } __attribute__((packed)) type; /* 0x10 */
} __attribute__((packed)) PCICFG;

#define PCICFG_AT(field, off) static_assert(offsetof(PCICFG, field) == (off), "PCICFG: " #field " is not at " #off)
static_assert(sizeof(PCICFG) == 256, "PCICFG is the 256-byte configuration header");
PCICFG_AT(header_type, 0x0E);
PCICFG_AT(BIST, 0x0F);
PCICFG_AT(type, 0x10);
PCICFG_AT(type.nonbridge.subsystem_vendorID, 0x2C);
PCICFG_AT(type.nonbridge.subsystem_deviceID, 0x2E);
PCICFG_AT(type.nonbridge.expansion_ROM, 0x30);
PCICFG_AT(type.nonbridge.interrupt_line, 0x3C);
PCICFG_AT(type.nonbridge.max_latency, 0x3F);
PCICFG_AT(type.nonbridge.device_specific, 0x40);
PCICFG_AT(type.bridge.primary_bus, 0x18);
PCICFG_AT(type.bridge.secondary_status, 0x1E);
PCICFG_AT(type.bridge.prefetch_limit_high, 0x2C);
PCICFG_AT(type.bridge.expansion_ROM, 0x38);
PCICFG_AT(type.bridge.bridge_control, 0x3E);
PCICFG_AT(type.bridge.device_specific, 0x40);
PCICFG_AT(type.cardbus.secondary_status, 0x16);
PCICFG_AT(type.cardbus.memory_base0, 0x1C);
PCICFG_AT(type.cardbus.IOlimit_1high, 0x3A);
PCICFG_AT(type.cardbus.bridge_control, 0x3E);
PCICFG_AT(type.cardbus.subsystem_vendorID, 0x40);
PCICFG_AT(type.cardbus.subsystem_deviceID, 0x42);
PCICFG_AT(type.cardbus.legacy_baseaddr, 0x44);
PCICFG_AT(type.cardbus.cardbus_reserved, 0x48);
PCICFG_AT(type.cardbus.vendor_specific, 0x80);
PCICFG_AT(type.cardbus.vendor_specific[31], 0xFC);
PCICFG_AT(type.nonbridge.device_specific[47], 0xFC);
#undef PCICFG_AT

/* ------------------------------------------------------------------------
 * The tree built by the scan.
 * ------------------------------------------------------------------------ */
struct pci_dev;

/* One bus. */
struct pci_bus {
    struct pci_bus *parent;   /* bus of the bridge leading here; null for root and peers */
    struct pci_bus *children; /* buses behind this bus's bridges, newest first */
    struct pci_bus *next;     /* next in the parent's children chain; root: first peer bus */
    struct pci_dev *self;     /* the bridge leading here; null for root and peers */
    struct pci_dev *devices;  /* first device of this bus, chained by sibling */
    void *sysdata;            /* never set */
    void *procdir;            /* never set */
    uint8_t number;           /* bus number of configuration access */
    uint8_t primary;          /* bus of the leading bridge */
    uint8_t secondary;        /* bus behind the leading bridge */
    uint8_t subordinate;      /* highest bus behind the leading bridge */
};

/* One PCI function. */
struct pci_dev {
    struct pci_bus *bus;     /* the bus the function sits on */
    struct pci_dev *sibling; /* next device of the same bus */
    struct pci_dev *next;    /* next device of the global device list */
    void *sysdata;           /* never set */
    void *procent;           /* never set */
    PCICFG *cfg;             /* configuration snapshot taken at the scan */
    unsigned int devfn;      /* device << 3 | function */
    uint16_t vendor;
    uint16_t device;
    unsigned int class_code; /* base class, subclass, programming interface */
    unsigned int hdr_type;   /* header-type byte as read, bit 7 included */
    unsigned int master : 1; /* bus master enable at scan time */
    unsigned int irq;        /* interrupt line of a type 0 function with a pin, else 0 */
    uint32_t base_address[6];
    uint32_t rom_address;
    uint32_t cfgbuf[64]; /* the snapshot again, as doublewords 0 to 63 */
    int restore_type;
    int ctlen;
    int checked;
    int powered;
    int winenabled;
    int restored;
};

/* The root bus record (bus 0); zero until pci_init scans. */
extern struct pci_bus pci_root;
/* 1 once pci_init has completed its scan; never cleared. */
extern int pci_initialized;
/* Head of the global device list, in discovery order. */
extern struct pci_dev *pci_devices;
/* The link field that receives the next device of the global list. */
extern struct pci_dev **pci_last_dev_p;

/* ------------------------------------------------------------------------
 * PCI BIOS access. Results are the BIOS status in AH (0 success); a read
 * or find stores its outputs only on success.
 * ------------------------------------------------------------------------ */
int pcibios_present(void);
int pcibios_find_device(int vendor, int dev_id, int index, uint8_t *bus, uint8_t *dev_fn);
int pcibios_find_class(unsigned int class_code, int index, uint8_t *bus, uint8_t *dev_fn);
int pcibios_read_config_byte(int bus, int dev_fn, uint8_t where, uint8_t *val);
int pcibios_read_config_word(int bus, int dev_fn, uint8_t where, uint16_t *val);
int pcibios_read_config_dword(int bus, int dev_fn, uint8_t where, uint32_t *val);
int pcibios_write_config_byte(int bus, int dev_fn, uint8_t where, int val);
int pcibios_write_config_word(int bus, int dev_fn, uint8_t where, int val);
int pcibios_write_config_dword(int bus, int dev_fn, uint8_t where, uint32_t val);
void pcibios_init(void);
int pci_find_bios(void);

/* ------------------------------------------------------------------------
 * Bus scan and device list.
 * ------------------------------------------------------------------------ */
void pci_init(void);
unsigned int pci_scan_bus(struct pci_bus *bus);
void pci_read_bases(struct pci_dev *dev, unsigned int howmany);
void pci_set_master(struct pci_dev *dev);
struct pci_bus *pci_scan_peer_bridge(int bus);
struct pci_dev *pci_getroot(void);

struct pci_dev *pci_find_slot(unsigned int bus, unsigned int devfn);
struct pci_dev *pci_find_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
struct pci_dev *pci_find_class(unsigned int class_code, struct pci_dev *from);
struct pci_dev *pci_find_device_index(unsigned int vendor, unsigned int device, int index);

int view_device_list(void);
int get_dev_count(void);
struct pci_dev *get_device_ptr(int d);

/* Configuration access to one recorded function. */
int pci_read_config_byte(struct pci_dev *dev, int where, uint8_t *val);
int pci_read_config_word(struct pci_dev *dev, int where, uint16_t *val);
int pci_read_config_dword(struct pci_dev *dev, int where, uint32_t *val);
int pci_write_config_byte(struct pci_dev *dev, int where, int val);
int pci_write_config_word(struct pci_dev *dev, int where, int val);
int pci_write_config_dword(struct pci_dev *dev, int where, uint32_t val);

#ifdef __cplusplus
}
#endif

#endif /* PCI_H */
