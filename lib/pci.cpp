/*
 * PCI bus layer, source pci: PCI BIOS configuration access through the DPMI
 * host, the one-time bus scan, the device list with its finders and
 * listings, and the per-device configuration accessors.
 */
#include "pci.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexo_hw.h"

/* PCI BIOS: interrupt 0x1A, AH = 0xB1, AL the function. */
#define PCIBIOS_INT         0x1A
#define PCIBIOS_FUNCTION    0xB100
#define PCIBIOS_PRESENT     0x01
#define PCIBIOS_FIND_DEVICE 0x02
#define PCIBIOS_FIND_CLASS  0x03
#define PCIBIOS_READ_BYTE   0x08
#define PCIBIOS_READ_WORD   0x09
#define PCIBIOS_READ_DWORD  0x0A
#define PCIBIOS_WRITE_BYTE  0x0B
#define PCIBIOS_WRITE_WORD  0x0C
#define PCIBIOS_WRITE_DWORD 0x0D
#define PCIBIOS_SIGNATURE   0x20494350u /* "PCI " */

/* BIOS32 service directory: "_32_", 16-byte header, in 0xE0000 to 0xFFFFF. */
#define BIOS32_SIGNATURE   0x5F32335Fu
#define BIOS32_AREA_START  0xE0000u
#define BIOS32_AREA_END    0x100000u
#define BIOS32_HEADER_SIZE 16u

/* Configuration registers the scan reads. */
#define PCI_VENDOR_ID            0x00
#define PCI_COMMAND              0x04
#define PCI_CLASS_REVISION       0x08
#define PCI_LATENCY_TIMER        0x0D
#define PCI_HEADER_TYPE          0x0E
#define PCI_BASE_ADDRESS_0       0x10
#define PCI_PRIMARY_BUS          0x18 /* bridge: primary, secondary, subordinate */
#define PCI_ROM_ADDRESS          0x30
#define PCI_ROM_ADDRESS_BRIDGE   0x38
#define PCI_INTERRUPT_LINE       0x3C
#define PCI_INTERRUPT_PIN        0x3D
#define PCI_COMMAND_MASTER       0x04
#define PCI_CLASS_BRIDGE_PCI     0x0604
#define PCI_CLASS_BRIDGE_CARDBUS 0x0607

struct pci_bus pci_root;
int pci_initialized;
struct pci_dev *pci_devices;
struct pci_dev **pci_last_dev_p = &pci_devices;

/* Bus numbers scanned in this run: each is scanned at most once, which
 * bounds the descent behind bridges that point back up the tree or whose
 * provisional numbers would wrap. */
static uint8_t pci_bus_scanned[256];

/* ------------------------------------------------------------------------
 * PCI BIOS access
 * ------------------------------------------------------------------------ */

/* Every BIOS function below has one shape: its own local register block,
 * loaded with the registers the function takes, the call, then status and
 * carry, and the outputs only when the call succeeded. The helpers take the
 * parts that repeat; each function keeps its own loads and outputs. */

/* Start a register block for BIOS function fn. The block is cleared first so
 * that no register the call does not load holds an undetermined value (the
 * host leaves the block as it is when it refuses the call). */
static void bios_begin(__dpmi_regs *regs, unsigned fn) {
    memset(regs, 0, sizeof *regs);
    regs->w.ax = (uint16_t)(PCIBIOS_FUNCTION | fn);
}

/* Start a block for a configuration function: BH the bus, BL the devfn, DI
 * the register widened with zeros. */
static void bios_begin_config(__dpmi_regs *regs, unsigned fn, int bus, int dev_fn, uint8_t where) {
    bios_begin(regs, fn);
    regs->b.bh = (uint8_t)bus;
    regs->b.bl = (uint8_t)dev_fn;
    regs->w.di = where;
}

/* What a call returned: the status from AH and the carry flag. */
struct bios_result {
    int status;
    int carry;
};

/* Calls the PCI BIOS through the DPMI host with the block as loaded. The
 * host's own result is not looked at: a refused call leaves the block as it
 * was, so AH still holds 0xB1. */
static struct bios_result bios_call(__dpmi_regs *regs) {
    struct bios_result r;
    __dpmi_int(PCIBIOS_INT, regs);
    r.status = regs->b.ah;
    r.carry = (regs->w.flags & VEXO_FLAG_CARRY) != 0;
    return r;
}

/* Outputs count only with the carry flag clear and AH 0. */
static int bios_succeeded(struct bios_result r) { return !r.carry && r.status == 0; }

int pcibios_present(void) {
    __dpmi_regs regs;
    bios_begin(&regs, PCIBIOS_PRESENT);
    struct bios_result r = bios_call(&regs);
    if (!r.carry && regs.d.edx == PCIBIOS_SIGNATURE && r.status == 0) return 1;
    printf("PCI bus not installed.\n");
    return 0;
}

/* The location a find call returned, through the pointers that are given. */
static void bios_found(struct bios_result r, const __dpmi_regs *regs, uint8_t *bus, uint8_t *dev_fn) {
    if (!bios_succeeded(r)) return;
    if (bus) *bus = regs->b.bh;
    if (dev_fn) *dev_fn = regs->b.bl;
}

int pcibios_find_device(int vendor, int dev_id, int index, uint8_t *bus, uint8_t *dev_fn) {
    __dpmi_regs regs;
    bios_begin(&regs, PCIBIOS_FIND_DEVICE);
    regs.w.cx = (uint16_t)dev_id;
    regs.w.dx = (uint16_t)vendor;
    regs.w.si = (uint16_t)index;
    struct bios_result r = bios_call(&regs);
    bios_found(r, &regs, bus, dev_fn);
    return r.status;
}

int pcibios_find_class(unsigned int class_code, int index, uint8_t *bus, uint8_t *dev_fn) {
    __dpmi_regs regs;
    bios_begin(&regs, PCIBIOS_FIND_CLASS);
    regs.d.ecx = class_code;
    regs.w.si = (uint16_t)index;
    struct bios_result r = bios_call(&regs);
    bios_found(r, &regs, bus, dev_fn);
    return r.status;
}

int pcibios_read_config_byte(int bus, int dev_fn, uint8_t where, uint8_t *val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_READ_BYTE, bus, dev_fn, where);
    struct bios_result r = bios_call(&regs);
    if (bios_succeeded(r)) *val = regs.b.cl;
    return r.status;
}

int pcibios_read_config_word(int bus, int dev_fn, uint8_t where, uint16_t *val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_READ_WORD, bus, dev_fn, where);
    struct bios_result r = bios_call(&regs);
    if (bios_succeeded(r)) *val = regs.w.cx;
    return r.status;
}

int pcibios_read_config_dword(int bus, int dev_fn, uint8_t where, uint32_t *val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_READ_DWORD, bus, dev_fn, where);
    struct bios_result r = bios_call(&regs);
    if (bios_succeeded(r)) *val = regs.d.ecx;
    return r.status;
}

/* The writes return AH and do not look at the carry flag. */
int pcibios_write_config_byte(int bus, int dev_fn, uint8_t where, int val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_WRITE_BYTE, bus, dev_fn, where);
    regs.b.cl = (uint8_t)val;
    return bios_call(&regs).status;
}

int pcibios_write_config_word(int bus, int dev_fn, uint8_t where, int val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_WRITE_WORD, bus, dev_fn, where);
    regs.w.cx = (uint16_t)val;
    return bios_call(&regs).status;
}

int pcibios_write_config_dword(int bus, int dev_fn, uint8_t where, uint32_t val) {
    __dpmi_regs regs;
    bios_begin_config(&regs, PCIBIOS_WRITE_DWORD, bus, dev_fn, where);
    regs.d.ecx = val;
    return bios_call(&regs).status;
}

/* Looks for the BIOS32 service directory in 0xE0000 to 0xFFFFF: 0 when it is
 * absent or its header sums to 0, 1 when the checksum is bad. A signature
 * whose header would run past the first megabyte cannot be checked and
 * counts as bad; nothing beyond the first megabyte is read. */
int pci_find_bios(void) {
    for (uint32_t addr = BIOS32_AREA_START; addr < BIOS32_AREA_END; addr += 4) {
        if (dos_peekl(addr) != BIOS32_SIGNATURE) continue;
        if (addr + BIOS32_HEADER_SIZE > BIOS32_AREA_END) return 1;
        uint8_t sum = 0;
        for (uint32_t k = 0; k < BIOS32_HEADER_SIZE; k += 4) {
            uint32_t d = dos_peekl(addr + k);
            sum = (uint8_t)(sum + (d & 0xFF) + ((d >> 8) & 0xFF) + ((d >> 16) & 0xFF) + (d >> 24));
        }
        return sum != 0;
    }
    return 0;
}

void pcibios_init(void) { (void)pci_find_bios(); }

/* ------------------------------------------------------------------------
 * Per-device configuration access
 * ------------------------------------------------------------------------ */

/* The devfn of a device record as the BIOS functions take it. */
static int devfn_of(const struct pci_dev *dev) { return (int)(dev->devfn & 0xFFu); }

int pci_read_config_byte(struct pci_dev *dev, int where, uint8_t *val) {
    return pcibios_read_config_byte(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

int pci_read_config_word(struct pci_dev *dev, int where, uint16_t *val) {
    return pcibios_read_config_word(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

int pci_read_config_dword(struct pci_dev *dev, int where, uint32_t *val) {
    return pcibios_read_config_dword(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

int pci_write_config_byte(struct pci_dev *dev, int where, int val) {
    return pcibios_write_config_byte(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

int pci_write_config_word(struct pci_dev *dev, int where, int val) {
    return pcibios_write_config_word(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

int pci_write_config_dword(struct pci_dev *dev, int where, uint32_t val) {
    return pcibios_write_config_dword(dev->bus->number, devfn_of(dev), (uint8_t)where, val);
}

/* ------------------------------------------------------------------------
 * Bus scan
 * ------------------------------------------------------------------------ */

/* A doubleword read whose failure yields the given value. */
static uint32_t read_dword_or(struct pci_dev *dev, int where, uint32_t if_failed) {
    uint32_t v = if_failed;
    pci_read_config_dword(dev, where, &v);
    return v;
}

/* A byte read whose failure yields 0. */
static uint8_t read_byte_or_0(struct pci_dev *dev, int where) {
    uint8_t v = 0;
    pci_read_config_byte(dev, where, &v);
    return v;
}

void pci_read_bases(struct pci_dev *dev, unsigned int howmany) {
    const unsigned int slots = sizeof dev->base_address / sizeof dev->base_address[0];
    if (howmany > slots) howmany = slots;
    for (unsigned int reg = 0; reg < howmany; reg++) {
        /* A register that fails to read counts as all ones: not implemented. */
        uint32_t v = read_dword_or(dev, PCI_BASE_ADDRESS_0 + 4 * reg, 0xFFFFFFFF);
        if (v == 0xFFFFFFFF) continue;
        dev->base_address[reg] = v;
        if ((v & 7) == 4) {
            /* 64-bit memory register: the next doubleword is its upper half,
             * which must be 0; it is never stored. */
            reg++;
            if (read_dword_or(dev, PCI_BASE_ADDRESS_0 + 4 * reg, 0xFFFFFFFF) != 0) {
                printf("PCI: Unable to handle 64-bit address for device %02x:%02x\n", (unsigned)dev->bus->number,
                       dev->devfn);
                dev->base_address[reg - 1] = 0;
            }
        }
    }
}

/* The expansion ROM register, 0 when it reads all ones (or fails). */
static uint32_t read_rom(struct pci_dev *dev, int where) {
    uint32_t v = read_dword_or(dev, where, 0xFFFFFFFF);
    return v == 0xFFFFFFFF ? 0 : v;
}

/* Reads the rest of a function whose header type and identity are known.
 * 0 when its header type is unknown or its class breaks its type's rule. */
static int pci_read_function(struct pci_dev *dev) {
    PCICFG *cfg = dev->cfg;
    unsigned char *image = (unsigned char *)cfg;
    for (int reg = 0; reg < 256; reg += 4) {
        uint32_t v = 0;
        if (pci_read_config_dword(dev, reg, &v)) break; /* the rest of the snapshot stays zero */
        memcpy(image + reg, &v, sizeof v);
        dev->cfgbuf[reg / 4] = v;
    }

    dev->master = (read_byte_or_0(dev, PCI_COMMAND) & PCI_COMMAND_MASTER) ? 1 : 0;
    uint32_t class_rev = read_dword_or(dev, PCI_CLASS_REVISION, 0);
    dev->class_code = class_rev >> 8;
    unsigned int class16 = class_rev >> 16;

    switch (dev->hdr_type & 0x7F) {
    case 0:
        if (class16 == PCI_CLASS_BRIDGE_PCI) break;
        if (read_byte_or_0(dev, PCI_INTERRUPT_PIN)) dev->irq = read_byte_or_0(dev, PCI_INTERRUPT_LINE);
        pci_read_bases(dev, 6);
        dev->rom_address = read_rom(dev, PCI_ROM_ADDRESS);
        return 1;
    case 1:
        if (class16 != PCI_CLASS_BRIDGE_PCI) break;
        pci_read_bases(dev, 2);
        dev->rom_address = read_rom(dev, PCI_ROM_ADDRESS_BRIDGE);
        return 1;
    case 2:
        if (class16 != PCI_CLASS_BRIDGE_CARDBUS) break;
        pci_read_bases(dev, 1);
        return 1;
    default: break;
    }
    printf("PCI: %02x:%02x [%04x/%04x/%06lx] has unknown header type %02x, ignoring.\n", (unsigned)dev->bus->number,
           dev->devfn, (unsigned)dev->vendor, (unsigned)dev->device, (unsigned long)class16, dev->hdr_type);
    return 0;
}

/* Makes the record of the function at devfn of bus, or returns null when it
 * cannot be recorded (out of memory, unknown header); a rejected record is
 * freed. */
static struct pci_dev *pci_record_function(struct pci_bus *bus, unsigned int devfn, uint8_t hdr, uint32_t id) {
    struct pci_dev *dev = (struct pci_dev *)calloc(1, sizeof *dev);
    if (!dev) {
        printf("pci: out of memory.\n");
        return NULL;
    }
    dev->bus = bus;
    dev->devfn = devfn;
    dev->vendor = (uint16_t)(id & 0xFFFF);
    dev->device = (uint16_t)(id >> 16);
    dev->hdr_type = hdr;
    dev->restore_type = 1;
    dev->powered = 1;
    dev->winenabled = 1;
    dev->restored = 1;

    dev->cfg = (PCICFG *)calloc(1, sizeof *dev->cfg);
    if (!dev->cfg) {
        printf("pci: out of memory.\n");
        free(dev);
        return NULL;
    }
    if (!pci_read_function(dev)) {
        free(dev->cfg);
        free(dev);
        return NULL;
    }
    return dev;
}

/* Phase 1: probe every devfn of the bus but 0xFF and record what answers. */
static void pci_probe_functions(struct pci_bus *bus) {
    struct pci_dev **bus_link = &bus->devices;
    while (*bus_link) bus_link = &(*bus_link)->sibling;

    int multi = 0;
    for (unsigned int devfn = 0; devfn < 0xFF; devfn++) {
        if ((devfn & 7) && !multi) continue;
        /* Presets of all ones: a read that stores nothing looks like an
         * empty slot. */
        uint8_t hdr = 0xFF;
        if (pcibios_read_config_byte(bus->number, (int)devfn, PCI_HEADER_TYPE, &hdr)) continue;
        if (!(devfn & 7)) multi = hdr & 0x80;
        uint32_t id = 0xFFFFFFFF;
        if (pcibios_read_config_dword(bus->number, (int)devfn, PCI_VENDOR_ID, &id)) continue;
        if (id == 0xFFFFFFFF || id == 0x00000000 || id == 0x0000FFFF || id == 0xFFFF0000) continue;

        struct pci_dev *dev = pci_record_function(bus, devfn, hdr, id);
        if (!dev) continue;
        *pci_last_dev_p = dev;
        pci_last_dev_p = &dev->next;
        *bus_link = dev;
        bus_link = &dev->sibling;
    }
}

/* Bridges behind which the scan never looks. */
static int pci_bridge_on_skip_list(const struct pci_dev *dev) {
    static const struct {
        uint16_t vendor, device;
    } skip[] = {
        {0x1166, 0x0008}, {0x1166, 0x0009}, {0x1166, 0x0011}, {0x0E11, 0x6010}, {0x8086, 0x84CA}, {0x8086, 0x84CB},
    };
    for (size_t i = 0; i < sizeof skip / sizeof skip[0]; i++)
        if (dev->vendor == skip[i].vendor && dev->device == skip[i].device) return 1;
    return 0;
}

/* A bus of the peer bus chain (the root not counted) with this number. */
static int pci_is_peer_bus(unsigned int number) {
    for (struct pci_bus *b = pci_root.next; b; b = b->next)
        if (b->number == number) return 1;
    return 0;
}

/* Phase 3: descend behind the PCI-to-PCI bridges of the bus. */
static unsigned int pci_scan_bridges(struct pci_bus *bus, unsigned int max) {
    for (struct pci_dev *dev = bus->devices; dev; dev = dev->sibling) {
        if ((dev->class_code >> 8) != PCI_CLASS_BRIDGE_PCI) continue;
        if (pci_bridge_on_skip_list(dev)) continue;
        uint32_t buses = read_dword_or(dev, PCI_PRIMARY_BUS, 0);
        int configured = (buses & 0xFFFFFF) != 0;
        unsigned int secondary = (buses >> 8) & 0xFF;
        if (configured && pci_is_peer_bus(secondary)) continue;
        /* The descent bound: no bus scanned twice, and no provisional number
         * past 255. A bridge that the firmware numbered uses its own
         * secondary number, so only the first applies to it. */
        if (!configured && max + 1 > 0xFF) continue;
        if (pci_bus_scanned[configured ? secondary : max + 1]) continue;

        struct pci_bus *child = (struct pci_bus *)calloc(1, sizeof *child);
        if (!child) {
            printf("pci: out of memory for bridge.\n");
            continue;
        }
        child->next = bus->children;
        bus->children = child;
        child->self = dev;
        child->parent = bus;
        /* The running maximum is a bus number: past 255 it would wrap in the
         * subordinate numbers taken from it. */
        if (max < 0xFF) max++;
        child->number = child->secondary = (uint8_t)max;
        child->primary = bus->secondary;
        child->subordinate = 0xFF;
        if (configured) {
            child->primary = (uint8_t)buses;
            child->secondary = (uint8_t)secondary;
            child->subordinate = (uint8_t)(buses >> 16);
            child->number = child->secondary;
            unsigned int sub = pci_scan_bus(child);
            if (sub > max) max = sub;
        } else {
            max = pci_scan_bus(child);
            child->subordinate = (uint8_t)max;
        }
    }
    return max;
}

unsigned int pci_scan_bus(struct pci_bus *bus) {
    unsigned int max = bus->secondary;
    if (pci_bus_scanned[bus->number]) return max;
    pci_bus_scanned[bus->number] = 1;

    pci_probe_functions(bus);

    /* Phase 2: bus numbers taken by the root and the peer buses. */
    if (pci_root.subordinate > max) max = pci_root.subordinate;
    for (struct pci_bus *b = pci_root.next; b; b = b->next)
        if (b->subordinate > max) max = b->subordinate;

    return pci_scan_bridges(bus, max);
}

void pci_init(void) {
    if (pci_initialized) return;
    pcibios_init();
    if (!pcibios_present()) {
        printf("PCI: No PCI bus detected\n");
        return;
    }
    memset(&pci_root, 0, sizeof pci_root);
    pci_root.subordinate = (uint8_t)pci_scan_bus(&pci_root);
    pci_initialized = 1;
}

void pci_set_master(struct pci_dev *dev) {
    /* Presets of all ones: a read that stores nothing shows bus mastering
     * on and a latency timer above 15, so its step is skipped. */
    uint16_t cmd = 0xFFFF;
    if (pci_read_config_word(dev, PCI_COMMAND, &cmd) == 0 && !(cmd & PCI_COMMAND_MASTER)) {
        printf("PCI: Enabling bus mastering for device %02x:%02x\n", (unsigned)dev->bus->number, dev->devfn);
        pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MASTER);
    }
    uint8_t lat = 0xFF;
    if (pci_read_config_byte(dev, PCI_LATENCY_TIMER, &lat) == 0 && lat <= 15) {
        printf("PCI: Increasing latency timer of device %02x:%02x to 64\n", (unsigned)dev->bus->number, dev->devfn);
        pci_write_config_byte(dev, PCI_LATENCY_TIMER, 64);
    }
}

struct pci_bus *pci_scan_peer_bridge(int bus) {
    if (bus != 0) {
        for (struct pci_bus *b = &pci_root; b; b = b->next)
            if (b->number == bus) return b;
    }
    struct pci_bus *b = (struct pci_bus *)calloc(1, sizeof *b);
    if (!b) return NULL;
    b->next = pci_root.next;
    pci_root.next = b;
    b->number = b->secondary = (uint8_t)bus;
    b->subordinate = (uint8_t)pci_scan_bus(b);
    return b;
}

/* ------------------------------------------------------------------------
 * Device list: finders and listings
 * ------------------------------------------------------------------------ */

struct pci_dev *pci_getroot(void) {
    return pci_root.devices;
}

struct pci_dev *pci_find_slot(unsigned int bus, unsigned int devfn) {
    for (struct pci_dev *dev = pci_devices; dev; dev = dev->next)
        if (dev->bus->number == bus && dev->devfn == devfn) return dev;
    return NULL;
}

struct pci_dev *pci_find_device(unsigned int vendor, unsigned int device, struct pci_dev *from) {
    for (struct pci_dev *dev = from ? from->next : pci_devices; dev; dev = dev->next)
        if (dev->vendor == vendor && dev->device == device) return dev;
    return NULL;
}

struct pci_dev *pci_find_class(unsigned int class_code, struct pci_dev *from) {
    for (struct pci_dev *dev = from ? from->next : pci_devices; dev; dev = dev->next)
        if (dev->class_code == class_code) return dev;
    return NULL;
}

struct pci_dev *pci_find_device_index(unsigned int vendor, unsigned int device, int index) {
    int count = 0; /* an index below 1 matches no count */
    for (struct pci_dev *dev = pci_find_device(vendor, device, NULL); dev; dev = pci_find_device(vendor, device, dev))
        if (++count == index) return dev;
    return NULL;
}

int view_device_list(void) {
    int n = 0;
    for (struct pci_dev *dev = pci_getroot(); dev; dev = dev->next)
        printf(" %2d BUS[%.2d] Dev[%.2X] Fun[%.2X] VID[%.4X] DID[%.4X] HD[%.2X] BADR0[%.8lX]\n", ++n,
               (int)dev->bus->number, dev->devfn >> 3, dev->devfn & 7, (unsigned)dev->vendor, (unsigned)dev->device,
               dev->hdr_type, (unsigned long)dev->base_address[0]);
    return n;
}

/* The d-th function-0 device in list order (from 1), or null. */
static struct pci_dev *pci_function0(int d) {
    int n = 0;
    for (struct pci_dev *dev = pci_getroot(); dev; dev = dev->next)
        if ((dev->devfn & 7) == 0 && ++n == d) return dev;
    return NULL;
}

int get_dev_count(void) {
    int n = 0;
    for (struct pci_dev *dev = pci_getroot(); dev; dev = dev->next)
        if ((dev->devfn & 7) == 0)
            printf("%2d BUS[%.2d] Dev[%.2X] Fun[%.2X] VID[%.4X] DID[%.4X]\n", ++n, (int)dev->bus->number,
                   dev->devfn >> 3, 0u, (unsigned)dev->vendor, (unsigned)dev->device);
    return n;
}

struct pci_dev *get_device_ptr(int d) {
    struct pci_dev *dev = d < 1 ? NULL : pci_function0(d);
    if (dev)
        printf("Select[%2d] BUS[%.2d] Dev[%.2X] Fun[%.2X] VID[%.4X] DID[%.4X]\n", d, (int)dev->bus->number,
               dev->devfn >> 3, dev->devfn & 7, (unsigned)dev->vendor, (unsigned)dev->device);
    return dev;
}
