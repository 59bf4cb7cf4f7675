// PCIViewer: thin wrappers over the PCI BIOS, called as a real-mode
// interrupt with no DPMI host in between.
#include <stdio.h>
#include <string.h>

#include "PCIVIEW.h"
#include "vexo_hw.h"

namespace {

constexpr int PCI_BIOS_INT = 0x1A;
constexpr byte PCI_FUNCTION_ID = 0xB1;

// PCI BIOS functions (AL).
constexpr byte PCI_BIOS_PRESENT = 0x01;
constexpr byte FIND_PCI_DEVICE = 0x02;
constexpr byte FIND_PCI_CLASS_CODE = 0x03;
constexpr byte READ_CONFIG_BYTE = 0x08;
constexpr byte READ_CONFIG_WORD = 0x09;
constexpr byte READ_CONFIG_DWORD = 0x0A;
constexpr byte WRITE_CONFIG_BYTE = 0x0B;
constexpr byte WRITE_CONFIG_WORD = 0x0C;
constexpr byte WRITE_CONFIG_DWORD = 0x0D;

// "PCI " in EDX, lowest byte first.
constexpr dword PCI_SIGNATURE = 0x20494350u;

// A register block with every byte 0, segment registers and flags
// included: an initialiser list would clear only the doubleword view.
__dpmi_regs blank_regs() {
    __dpmi_regs regs;
    memset(&regs, 0, sizeof regs);
    return regs;
}

// Executes the BIOS function with the registers already loaded; the result
// of the convention: 1 for carry, else AH.
int call_bios(byte function, __dpmi_regs &regs) {
    // AH and AL are loaded last, over the zeros left by blank_regs, so callers set only the other
    // registers. The BIOS answers in this same block: after the interrupt AL is a result and no
    // longer the function number.
    regs.b.ah = PCI_FUNCTION_ID;
    regs.b.al = function;
    rm_int(PCI_BIOS_INT, &regs);
    // Carry is tested before AH, so a failure flagged by carry comes back as plain 1 and its AH
    // code is dropped. For example, carry with AH = 0x87 gives 1, while AH = 0x87 without carry
    // gives 0x87.
    if (regs.w.flags & VEXO_FLAG_CARRY) return 1;
    return regs.b.ah;
}

// The two finds leave the location in BH and BL.
int find_result(int status, const __dpmi_regs &regs, byte *bus_number, byte *device_and_function) {
    if (status != 0) return status;
    if (bus_number != NULL) *bus_number = regs.b.bh;
    if (device_and_function != NULL) *device_and_function = regs.b.bl;
    return 0;
}

// A configuration access: BH bus, BL devfn, DI the register widened with zeros.
__dpmi_regs config_regs(byte bus_number, byte device_and_function, byte register_number) {
    __dpmi_regs regs = blank_regs();
    regs.b.bh = bus_number;
    // The device sits in bits 7..3 and the function in bits 2..0: device 3, function 2 is 3 << 3 |
    // 2 = 0x1A.
    regs.b.bl = device_and_function;
    regs.w.di = register_number;
    return regs;
}

}  // namespace

PCIViewer::PCIViewer() {
    printf("%s", pciviewer_banner);
    disable();
    // Only the verdict matters here, so all three outputs are declined with NULL.
    if (pci_bios_present(NULL, NULL, NULL) == 0) {
        bios_present = 1;
    } else {
        bios_present = 0;
        printf("PCI BIOS not present\n\n");
    }
    fp = NULL;
}

PCIViewer::~PCIViewer() {
    // A program that closes the stream itself must set fp to NULL afterwards, as cfgsave does, or
    // the stream would be closed twice here.
    if (fp != NULL) fclose(fp);
    enable();
}

// The index counts matching devices from 0, so a caller can step through several identical ones.
// The device ID comes before the vendor ID in the parameters, and swapping them still compiles
// because both are words.
int PCIViewer::find_pci_device(word device_id, word vendor_id, word index, byte *bus_number,
                               byte *device_and_function) {
    __dpmi_regs regs = blank_regs();
    regs.w.cx = device_id;
    regs.w.dx = vendor_id;
    regs.w.si = index;
    int status = call_bios(FIND_PCI_DEVICE, regs);
    return find_result(status, regs, bus_number, device_and_function);
}

int PCIViewer::find_pci_class_code(dword class_code, word index, byte *bus_number, byte *device_and_function) {
    __dpmi_regs regs = blank_regs();
    // A class code has three bytes (base class, subclass, interface), such as 0x060400 for a
    // PCI-to-PCI bridge, so it needs ECX where the device search fits in CX.
    regs.d.ecx = class_code;
    regs.w.si = index;
    int status = call_bios(FIND_PCI_CLASS_CODE, regs);
    return find_result(status, regs, bus_number, device_and_function);
}

int PCIViewer::read_configuration_byte(byte bus_number, byte device_and_function, byte register_number,
                                       byte *byte_read) {
    // The shared helper stores a full doubleword, so it gets a local one; passing byte_read itself
    // would overwrite the three bytes after it.
    dword data = 0;
    int status = read_configuration_area(READ_CONFIG_BYTE, bus_number, device_and_function, register_number, &data);
    // On failure the caller's variable keeps its earlier value. Callers rely on this by presetting
    // a default, as cfgload does with 0xFFFF for the vendor ID.
    if (status == 0) *byte_read = static_cast<byte>(data);
    return status;
}

int PCIViewer::read_configuration_word(byte bus_number, byte device_and_function, byte register_number,
                                       word *word_read) {
    dword data = 0;
    int status = read_configuration_area(READ_CONFIG_WORD, bus_number, device_and_function, register_number, &data);
    if (status == 0) *word_read = static_cast<word>(data);
    return status;
}

int PCIViewer::read_configuration_dword(byte bus_number, byte device_and_function, byte register_number,
                                        dword *dword_read) {
    dword data = 0;
    // The BIOS accepts doubleword accesses only at register numbers divisible by 4, and word
    // accesses only at even ones.
    int status = read_configuration_area(READ_CONFIG_DWORD, bus_number, device_and_function, register_number, &data);
    if (status == 0) *dword_read = data;
    return status;
}

int PCIViewer::write_configuration_byte(byte bus_number, byte device_and_function, byte register_number,
                                        byte byte_to_write) {
    return write_configuration_area(WRITE_CONFIG_BYTE, bus_number, device_and_function, register_number, byte_to_write);
}

int PCIViewer::write_configuration_word(byte bus_number, byte device_and_function, byte register_number,
                                        word word_to_write) {
    return write_configuration_area(WRITE_CONFIG_WORD, bus_number, device_and_function, register_number, word_to_write);
}

int PCIViewer::write_configuration_dword(byte bus_number, byte device_and_function, byte register_number,
                                         dword dword_to_write) {
    return write_configuration_area(WRITE_CONFIG_DWORD, bus_number, device_and_function, register_number,
                                    dword_to_write);
}

int PCIViewer::pci_bios_present(byte *hardware_mechanism, word *interface_level_version, byte *last_pci_bus_number) {
    __dpmi_regs regs = blank_regs();
    if (call_bios(PCI_BIOS_PRESENT, regs) != 0) return 1;
    // EDX went in as zero, so a match must have been put there by the BIOS. The bytes 0x50, 0x43,
    // 0x49, 0x20 from the lowest up make 0x20494350.
    if (regs.d.edx != PCI_SIGNATURE) return 1;
    if (hardware_mechanism != NULL) *hardware_mechanism = regs.b.al;
    // The version is binary-coded decimal, major number in BH and minor in BL: 0x0210 means 2.10.
    if (interface_level_version != NULL) *interface_level_version = regs.w.bx;
    if (last_pci_bus_number != NULL) *last_pci_bus_number = regs.b.cl;
    return 0;
}

int PCIViewer::write_configuration_area(byte function, byte bus_number, byte device_and_function, byte register_number,
                                        dword value) {
    __dpmi_regs regs = config_regs(bus_number, device_and_function, register_number);
    // This must follow config_regs, which returns a zeroed block. All of ECX is loaded whatever
    // the width; the function number decides whether the BIOS takes CL, CX or ECX. Success means
    // only that the BIOS accepted the call, so cfgload reads registers back to check them.
    regs.d.ecx = value;
    return call_bios(function, regs);
}

int PCIViewer::read_configuration_area(byte function, byte bus_number, byte device_and_function, byte register_number,
                                       dword *data) {
    __dpmi_regs regs = config_regs(bus_number, device_and_function, register_number);
    int status = call_bios(function, regs);
    // The pointer is not tested for NULL, so callers must pass a real doubleword. For byte and
    // word reads only the low part of ECX is the result, and the callers cut it down with a cast.
    if (status == 0) *data = regs.d.ecx;
    return status;
}
