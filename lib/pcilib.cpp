#include "pcilib.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "vexo_dos.h"

/* ========================================================================
 * Configuration and BAR views
 * ======================================================================== */

const DEVICE devicelist[93] = {
    {0x000000, "Reserved"},
    {0x00FF00, "None"},
    {0x010000, "SCSI Controller"},
    {0x010100, "IDE Controller"},
    {0x010200, "FDD Controller"},
    {0x010300, "IPI Controller"},
    {0x010400, "RAID Controller"},
    {0x018000, "Other Mass Storage Controller"},
    {0x01FF00, "None"},
    {0x020000, "Ethernet Controller"},
    {0x020100, "Token Ring Controller"},
    {0x020200, "FDDI Controller"},
    {0x020300, "ATM Controller"},
    {0x028000, "Other Network Interface Controller"},
    {0x02FF00, "None"},
    {0x030000, "VGA Controller"},
    {0x030001, "VESA SVGA Controller"},
    {0x030100, "XGA Controller"},
    {0x038000, "Other Display Controller"},
    {0x03FF00, "None"},
    {0x040000, "Multimedia Video Controller"},
    {0x040100, "Audio Controller"},
    {0x048000, "Other Multimedia Controller"},
    {0x04FF00, "None"},
    {0x050000, "RAM Controller"},
    {0x050100, "FLASH Memory Controller"},
    {0x058000, "Other Memory Controller"},
    {0x05FF00, "None"},
    {0x060000, "Host Processor Bridge"},
    {0x060100, "PCI-ISA Brigde"},
    {0x060200, "PCI-EISA Brigde"},
    {0x060300, "PCI-MCA Brigde"},
    {0x060400, "PCI-PCI Brigde"},
    {0x060500, "PCI-PCMCIA Brigde"},
    {0x060600, "NuBus Brigde"},
    {0x060700, "CardBus Brigde"},
    {0x068000, "Other Bridge Device"},
    {0x06FF00, "None"},
    {0x070000, "XT Compatible RS-232 Device"},
    {0x070001, "16450 Compatible RS-232 Device"},
    {0x070002, "16550 Compatible RS-232 Device"},
    {0x070100, "AT Compatible Parallel Port"},
    {0x070101, "Model-30 Bidirectional Port"},
    {0x070102, "ECP-1.0 Compliant Port"},
    {0x078000, "Other Communication Device"},
    {0x07FF00, "None"},
    {0x080000, "Generic 8259 PIC"},
    {0x080001, "ISA PIC"},
    {0x080002, "EISA PIC"},
    {0x080100, "Generic DMA Controller"},
    {0x080101, "ISA DMA Controller"},
    {0x080102, "EISA DMA Controller"},
    {0x080200, "Generic System Timer"},
    {0x080201, "ISA System Timer"},
    {0x080202, "EISA System Timer"},
    {0x080300, "Generic Real Time Clock"},
    {0x080301, "ISA Real Time Clock"},
    {0x088000, "Other System Peripheral"},
    {0x08FF00, "None"},
    {0x090000, "Keyboard Controller"},
    {0x090001, "Keyboard Controller"},
    {0x090100, "Digitizer (Pen)"},
    {0x090101, "Digitizer (Pen)"},
    {0x090200, "Mouse Controller"},
    {0x090201, "Mouse Controller"},
    {0x098000, "Other Input Controller"},
    {0x09FF00, "None"},
    {0x0A0000, "Generic Docking Station"},
    {0x0A0001, "Generic Docking Station"},
    {0x0A8000, "Other Docking Station"},
    {0x0AFF00, "None"},
    {0x0B0000, "386 based Processor"},
    {0x0B0001, "386 based Processor"},
    {0x0B0100, "486 based Processor"},
    {0x0B0101, "486 based Processor"},
    {0x0B0200, "Pentium based Processor"},
    {0x0B0201, "Pentium based Processor"},
    {0x0B0300, "P6 based Processor"},
    {0x0B0301, "P6 based Processor"},
    {0x0B1000, "Alpha based Processor"},
    {0x0B1001, "Alpha based Processor"},
    {0x0B4000, "Coprocessor"},
    {0x0B4001, "Coprocessor"},
    {0x0B8000, "Other Processor"},
    {0x0BFF00, "None"},
    {0x0C0000, "Firewire Bus Controller"},
    {0x0C0100, "ACCESS.bus Controller"},
    {0x0C0200, "SSA Controller"},
    {0x0C0300, "USB Controller"},
    {0x0C0400, "Fibre Channel Device"},
    {0x0C0500, "SMBus Controller"},
    {0x0C8000, "Other Bus Controller"},
    {0x0CFF00, "None"},
};

namespace {

const int kDeviceRows = sizeof devicelist / sizeof devicelist[0];

/* The interrupt line and pin stand at these offsets in every layout. */
const int kInterruptLine = 0x3C;
const int kInterruptPin = 0x3D;

/* The first BAR. */
const int kFirstBar = 0x10;

const char *row_name(uint32_t code) {
    for (int i = 0; i < kDeviceRows; ++i)
        if (devicelist[i].code == code) return devicelist[i].name;
    return NULL;
}

/* The name of a class code: its own row, else the row of its class with
 * programming interface 0, else empty. */
const char *class_name(uint32_t code) {
    const char *name = row_name(code);
    if (name == NULL) name = row_name(code & 0xFFFF00u);
    return name != NULL ? name : "";
}

/* The d-th device of the device list, counted from 1 (0 or less: the first);
 * null past the end. */
struct pci_dev *device_at(int d) {
    struct pci_dev *dev = pci_getroot();
    for (int i = 1; dev != NULL && i < d; ++i) dev = dev->next;
    return dev;
}

/* The three address windows of a PCI-to-PCI bridge header, decoded; each
 * view brings its own labels. */
void print_bridge_windows(const PCICFG *cfg, const char *io_fmt, const char *mem_fmt, const char *prefetch_fmt) {
    const auto &b = cfg->type.bridge;
    printf(io_fmt, (unsigned)b.IO_base_high, (unsigned)(b.IO_base_low & 0xF0u) * 256u, (unsigned)b.IO_limit_high,
           (unsigned)(b.IO_limit_low & 0xF0u) * 256u + 0xFFFu);
    printf(mem_fmt, (unsigned)b.memory_base_low, (unsigned)(b.memory_limit_low | 0xFu));
    printf(prefetch_fmt, (unsigned long)b.prefetch_base_high, (unsigned)(b.prefetch_base_low & 0xFFF0u),
           (unsigned long)b.prefetch_limit_high, (unsigned)(b.prefetch_limit_low | 0xFu));
}

void print_nonbridge(const PCICFG *cfg) {
    const auto &n = cfg->type.nonbridge;
    const uint32_t bars[6] = {n.base_address0, n.base_address1, n.base_address2,
                              n.base_address3, n.base_address4, n.base_address5};
    printf("Subsystem Vendor ID \t: %04Xh\n", (unsigned)n.subsystem_vendorID);
    printf("Subsystem Device ID \t: %04Xh\n", (unsigned)n.subsystem_deviceID);
    for (int k = 0; k < 6; ++k) printf("Base Address%d \t\t: %08lXh\n", k, (unsigned long)bars[k]);
    printf("CardBus      \t\t: %08lX\nExpansionROM  \t\t: %08lX\n", (unsigned long)n.CardBus_CIS,
           (unsigned long)n.expansion_ROM);
    printf("Minimum Grant  \t\t: %02X\nMaximum Latency  \t: %02X\n", (unsigned)n.min_grant, (unsigned)n.max_latency);
}

void print_bridge(const PCICFG *cfg) {
    const auto &b = cfg->type.bridge;
    printf("Primary Bus \t\t: %02X\n", (unsigned)b.primary_bus);
    printf("Secondary Bus    \t: %02X\n", (unsigned)b.secondary_bus);
    printf("Subordinate Bus   \t: %02X\n", (unsigned)b.subordinate_bus);
    printf("Secondary Latency   \t: %02X\n", (unsigned)b.secondary_latency);
    printf("Expansion ROM    \t: %02lX\n", (unsigned long)b.expansion_ROM);
    print_bridge_windows(cfg, "I/O Range \t\t: [%.4X%.4X] ~ [%.4X%.4X]\n",
                         "Memory Range  \t\t: [%.4X0000] ~ [%.4XFFFF]\n",
                         "Prefetch Memory Range\t: [%.8lX%.4X0000]~[%.8lX%.4XFFFF]\n");
    printf("Base Address0  \t\t: %08lXh\n", (unsigned long)b.base_address0);
    printf("Base Address1  \t\t: %08lXh\n", (unsigned long)b.base_address1);
}

void print_cardbus(const PCICFG *cfg) {
    const auto &c = cfg->type.cardbus;
    printf("Subsystem Vendor ID     \t\t: %04X\nSubsystem Device ID   \t\t: %04X\n", (unsigned)c.subsystem_vendorID,
           (unsigned)c.subsystem_deviceID);
    printf("PCI Bus        \t\t: %02X\n", (unsigned)c.PCI_bus);
    printf("Card Bus       \t\t: %02X\n", (unsigned)c.CardBus_bus);
    printf("Subordinate Bus   \t\t: %02X\n", (unsigned)c.subordinate_bus);
    printf("Latency Timer   \t\t: %02X clocks\n", (unsigned)c.latency_timer);
    printf("Memory Row 0   \t\t: %08lX bytes at %08lX\n", (unsigned long)c.memory_limit0,
           (unsigned long)c.memory_base0);
    printf("Memory Row 1  \t\t: %08lX bytes at %08lX\n", (unsigned long)c.memory_limit1, (unsigned long)c.memory_base1);
    printf("I/O Range 0    \t\t: %04X ports at %04X\n", (unsigned)c.IOlimit_0low, (unsigned)c.IObase_0low);
    printf("I/O Range 1  \t\t: %04X ports at %04X\n", (unsigned)c.IOlimit_1low, (unsigned)c.IObase_1low);
    printf("Legacy Mode base address   \t: %08lX\n", (unsigned long)c.legacy_baseaddr);
}

}  // namespace

int view_sel_device_cs(PCICFG *cfg) {
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(cfg);
    const uint32_t code = (uint32_t)cfg->classcode << 16 | (uint32_t)cfg->subclass << 8 | (uint32_t)cfg->progIF;
    const unsigned layout = cfg->header_type & 0x7Fu;
    const unsigned line = raw[kInterruptLine];
    const unsigned pin = raw[kInterruptPin];

    printf("Vendor ID    \t\t: %04Xh\n", (unsigned)cfg->vendorID);
    printf("Device ID     \t\t: %04Xh\n", (unsigned)cfg->deviceID);
    printf("Device Class Code  \t: %06lXh\n", (unsigned long)code);
    printf("Device Type  \t\t: %s\n", class_name(code));
    printf("Hardware Revision \t: %Xh\n", (unsigned)cfg->revisionID);
    if (cfg->latency != 0)
        printf("Latency Timer  \t\t: %d Clocks\n", (int)cfg->latency);
    else
        printf("Latency Timer   \t\t: N/A\n");
    if (line >= 1 && line <= 15)
        printf("Interrupt Line  \t: IRQ%d\n", (int)line);
    else
        printf("Interrupt Line  \t: N/A\n");
    if (pin >= 1 && pin <= 4)
        printf("Interrupt Pin \t\t: INT%c#\n", (char)('A' + pin - 1));
    else
        printf("Interrupt Pin \t\t: N/A\n");
    switch (layout) {
    case 0: printf("%s\n", "Device Type   \t\t: Non-Bridge"); break;
    case 1: printf("%s\n", "Device Type   \t\t: PCI-PCI Bridge"); break;
    case 2: printf("%s\n", "Device Type   \t\t: CardBus Bridge"); break;
    default: printf("Device Type  \t\t: Other (%Xh)\n", layout); break;
    }
    printf("Multi-function Device \t: %s\n", (cfg->header_type & 0x80u) ? "Yes" : "No");

    switch (layout) {
    case 0: print_nonbridge(cfg); break;
    case 1: print_bridge(cfg); break;
    case 2: print_cardbus(cfg); break;
    default: printf("(Unknown Header format)\n"); break;
    }
    return 1;
}

void view_device_cs(int d) {
    struct pci_dev *dev = device_at(d);
    if (dev == NULL || dev->cfg == NULL) return;
    view_sel_device_cs(dev->cfg);
}

int determine_region(int bus, int devfn, int where, _region *reg) {
    const int b = bus & 0xFF;
    const int df = devfn & 0xFF;
    const uint8_t w = (uint8_t)where;
    /* No BAR reads all ones, so a saved value of all ones is a read that
     * failed, whether the BIOS said so or only stored nothing. */
    uint32_t saved = 0xFFFFFFFFu;
    uint32_t sizing = 0;

    memset(reg, 0, sizeof *reg);
    /* A register that cannot be read is left alone: nothing is written back
     * without a saved value. When only the sizing read fails, the saved value
     * still goes back. Either way it is reported as not used. */
    if (pcibios_read_config_dword(b, df, w, &saved) == 0 && saved != 0xFFFFFFFFu) {
        pcibios_write_config_dword(b, df, w, 0xFFFFFFFFu);
        if (pcibios_read_config_dword(b, df, w, &sizing) != 0) sizing = 0;
        pcibios_write_config_dword(b, df, w, saved);
    }

    if (sizing & 1u) {
        uint32_t size = ~(sizing & ~3u) + 1u;
        if ((sizing >> 16) == 0) /* decodes 16 bits only */
            size &= 0xFFFFu;
        reg->is_io = 1;
        reg->base = saved & ~3u;
        reg->size = size;
        printf("I/O Mapped     \t: Base[%.8lX] Size[%d]Bytes\n", (unsigned long)reg->base, (int)reg->size);
    } else if (sizing != 0) {
        reg->type = (uint8_t)((saved >> 1) & 3u);
        reg->prefetch = (uint8_t)((saved >> 3) & 1u);
        reg->base = saved & ~0xFu;
        reg->size = ~(sizing & ~0xFu) + 1u;
        printf("Memory Mapped \t: Base[%.8lX] Size[%d]Bytes\n", (unsigned long)reg->base, (int)reg->size);
    } else {
        printf("   \t: Not Used\n");
    }
    return 0;
}

int view_badr_region(int curr) {
    struct pci_dev *dev = device_at(curr);
    _region region;
    int bars = 0;

    if (dev == NULL) return 0;
    switch (dev->hdr_type & 0x7Fu) {
    case 0:
        printf("BUS[%.2d] Dev[%.2X] Fun[%.2X] VID[%.4X] DID[%.4X]\n", (int)dev->bus->number, dev->devfn / 8,
               dev->devfn % 8, (unsigned)dev->vendor, (unsigned)dev->device);
        bars = 6;
        break;
    case 1:
        print_bridge_windows(dev->cfg, "I/O Range  \t\t: [%.4X%.4X] ~ [%.4X%.4X]\n",
                             "Memory Range \t\t: [%.4X0000] ~ [%.4XFFFF]\n",
                             "Prefetch Memory Range \t: [%.8lX%.4X0000]~[%.8lX%.4XFFFF]\n");
        bars = 2;
        break;
    default: return 0;
    }
    for (int k = 0; k < bars; ++k) {
        printf("BADR%d ", k);
        determine_region(dev->bus->number, (int)dev->devfn, kFirstBar + 4 * k, &region);
    }
    return 0;
}

int DispPCICFG(struct pci_dev *dev, uint8_t count) {
    if (dev == NULL) return 0;
    const int bus = dev->bus->number;
    const int devfn = (int)(dev->devfn & 0xFFu);
    printf("Device Bus[0x%.2X] Dev[0x%.2X] Func[0x%.2X] PCICFG\n", (unsigned)bus, (unsigned)(devfn >> 3) & 0x1Fu,
           (unsigned)devfn & 7u);
    for (int i = 0; i < count / 4; ++i) {
        uint32_t value = 0; /* printed as 0 when the read fails */
        pcibios_read_config_dword(bus, devfn, (uint8_t)(4 * i), &value);
        printf("0x%.2X ---  0x%.8lX\n", (unsigned)(4 * i), (unsigned long)value);
    }
    return 0;
}

/* ========================================================================
 * PCI configuration file and write-back
 * ======================================================================== */

namespace {

const char kDefaultName[] = "default.cfg";
const size_t kNameMax = 255; /* the name buffer holds 256 bytes */

const int kDwords = 64;         /* doublewords in a file: offsets 0x00 to 0xFC */
const int kHeaderDwords = 16;   /* the 64-byte header */
const int kCommandDword = 1;    /* command and status, offset 0x04 */
const int kNeverWritten = 14;   /* offset 0x38, left alone by the file restore */
const uint32_t kEnables = 0x7u; /* I/O space, memory space, bus master */

/* The name a file function uses: "default.cfg" for fewer than two
 * characters; null for a name too long for the name buffer. */
const char *file_name(const char *filename) {
    if (filename == NULL || filename[0] == '\0' || filename[1] == '\0') return kDefaultName;
    if (strlen(filename) > kNameMax) return NULL;
    return filename;
}

int digit_value(int c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

/* One number of the file, as "%d" (base 10) or "%lX" (base 16) reads it:
 * white space first, an optional sign, then digits (base 16: after an
 * optional 0x or 0X). Base 10 keeps the low 8 bits, all that counts of a
 * bus number or devfn; a base-16 value beyond 32 bits is not readable.
 * False when no number stands there. */
bool read_number(FILE *fp, int base, uint32_t *out) {
    int c = EOF;
    do c = getc(fp);
    while (c != EOF && isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(fp);
    }
    int digits = 0;
    uint64_t value = 0;
    if (base == 16 && c == '0') {
        digits = 1;
        c = getc(fp);
        if (c == 'x' || c == 'X') {
            digits = 0; /* a prefix alone is no number */
            c = getc(fp);
        }
    }
    for (int d = 0; (d = digit_value(c, base)) >= 0; c = getc(fp), ++digits) {
        value = value * (uint64_t)base + (uint64_t)d;
        if (base == 10)
            value &= 0xFFu;
        else if (value > 0xFFFFFFFFu)
            return false;
    }
    if (c != EOF) ungetc(c, fp);
    if (digits == 0) return false;
    *out = negative ? 0u - (uint32_t)value : (uint32_t)value;
    return true;
}

/* Writes the file of one function; values null: read each doubleword live
 * (a failed read is stored as 0), else take them from values. A file that
 * cannot be written whole (a full disk, a close that reports lost data)
 * fails as one that cannot be created, and is removed, so that no reader
 * takes a cut-off file for a saved configuration. */
int store_file(struct pci_dev *dev, const char *filename, const uint32_t *values) {
    const char *name = file_name(filename);
    if (dev == NULL) {
        printf("Write PCICFG to File Failed : Device Don't Exist!\n");
        return 2;
    }
    FILE *fp = name != NULL ? dos_fopen(name, "w") : NULL;
    if (fp == NULL) {
        printf("Write PCICFG to File Failed : Can't Open File!\n");
        return 1;
    }
    const int bus = dev->bus->number;
    const int devfn = (int)(dev->devfn & 0xFFu);
    bool written = fprintf(fp, "%d %d \n", bus, devfn) >= 0;
    for (int i = 0; written && i < kDwords; ++i) {
        uint32_t value = 0;
        if (values != NULL)
            value = values[i];
        else if (pcibios_read_config_dword(bus, devfn, (uint8_t)(4 * i), &value) != 0)
            value = 0;
        written = fprintf(fp, "0x%.8lX\n", (unsigned long)value) >= 0;
    }
    if (fclose(fp) != 0 || !written) {
        remove(name);
        printf("Write PCICFG to File Failed : Can't Open File!\n");
        return 1;
    }
    return 0;
}

/* The write pass, the final write of doubleword 1, the read-back and the
 * comparison of both restores. From a file, doubleword 14 is not written and
 * only the differences at 0, 2 to 13 and 15 are printed and counted; from
 * the snapshot, doubleword 14 is written like the rest, every difference is
 * printed and those at 0 and 2 to 15 are counted. */
int restore(int bus, int devfn, const uint32_t *cfgbuf, int cfg_limit, bool from_file) {
    uint32_t cfgbufrb[kDwords];
    int error_count = 0;

    printf("Copy PCICFG Back!\n");
    for (int i = 0; i < cfg_limit; ++i) {
        if (from_file && i == kNeverWritten) continue;
        uint32_t value = i == kCommandDword ? cfgbuf[i] & ~kEnables : cfgbuf[i];
        pcibios_write_config_dword(bus, devfn, (uint8_t)(4 * i), value);
    }
    pcibios_write_config_dword(bus, devfn, (uint8_t)(4 * kCommandDword), cfgbuf[kCommandDword]);

    for (int i = 0; i < cfg_limit; ++i) {
        cfgbufrb[i] = 0xFFFFFFFFu; /* what a failed read-back read counts as */
        pcibios_read_config_dword(bus, devfn, (uint8_t)(4 * i), &cfgbufrb[i]);
    }

    for (int i = 0; i < cfg_limit; ++i) {
        if (cfgbufrb[i] == cfgbuf[i]) continue;
        const bool counted = i != kCommandDword && i < kHeaderDwords && !(from_file && i == kNeverWritten);
        if (counted || !from_file)
            printf("Error Pos[0x%.2X] CFG[0x%.8lX] RB[0x%.8lX]\n", (unsigned)i, (unsigned long)cfgbuf[i],
                   (unsigned long)cfgbufrb[i]);
        if (counted) ++error_count;
    }
    return error_count;
}

}  // namespace

int StorePCICFGtoFileEx(struct pci_dev *dev, const char *filename) { return store_file(dev, filename, NULL); }

int StorePCICFGtoFile(struct pci_dev *dev, const char *filename) {
    return store_file(dev, filename, dev != NULL ? dev->cfgbuf : NULL);
}

int CopyPCICFGfromFile(const char *filename, int restore_type) {
    const char *name = file_name(filename);
    FILE *fp = name != NULL ? dos_fopen(name, "r") : NULL;
    if (fp == NULL) return -1;

    /* A file that does not hold its two location numbers and 64 values is
     * refused whole: nothing undetermined goes into the device. */
    uint32_t bus = 0, devfn = 0;
    uint32_t cfgbuf[kDwords];
    bool whole = read_number(fp, 10, &bus) && read_number(fp, 10, &devfn);
    for (int i = 0; whole && i < kDwords; ++i) whole = read_number(fp, 16, &cfgbuf[i]);
    fclose(fp);
    if (!whole) return -1;

    int cfg_limit = restore_type == 0 ? kHeaderDwords : restore_type == 1 ? kDwords : 0;

    uint32_t cardexist = 0xFFFFFFFFu;
    pcibios_read_config_dword((int)bus, (int)devfn, 0x00, &cardexist);
    if (cardexist == 0xFFFFFFFFu) return -1;

    return restore((int)bus, (int)devfn, cfgbuf, cfg_limit, true);
}

int CopyPCICFG(struct pci_dev *dev) {
    if (dev->restore_type == 0) return -1;
    int cfg_limit = dev->restore_type == 1 ? kHeaderDwords : dev->restore_type == 2 ? kDwords : 0;
    return restore(dev->bus->number, (int)(dev->devfn & 0xFFu), dev->cfgbuf, cfg_limit, false);
}
