/*
 * PCIViewer: the PCI BIOS class of the real-mode configuration utilities.
 *
 * Each method is one PCI BIOS call (interrupt 0x1A, AH = 0xB1) made directly
 * in real mode. The one object of a program prints the program's banner and
 * tests for a PCI BIOS when it is created, keeps maskable interrupts disabled
 * for as long as it lives, and closes the program's data file when it is
 * destroyed.
 *
 * Every method returns 0 on success, 1 when the BIOS returned with the carry
 * flag set, otherwise the BIOS status from AH; pci_bios_present returns 1 for
 * every failure. An output is written only on success.
 */
#ifndef PCIVIEW_H
#define PCIVIEW_H

#include <stdint.h>
#include <stdio.h>

typedef uint8_t byte;
typedef uint16_t word;
typedef uint32_t dword;

/* The banner line the constructor prints: each program that holds the class
 * defines its own text. */
extern const char pciviewer_banner[];

class PCIViewer {
public:
    PCIViewer();
    ~PCIViewer();

    int find_pci_device(word device_id, word vendor_id, word index, byte *bus_number, byte *device_and_function);
    int find_pci_class_code(dword class_code, word index, byte *bus_number, byte *device_and_function);
    int read_configuration_byte(byte bus_number, byte device_and_function, byte register_number, byte *byte_read);
    int read_configuration_word(byte bus_number, byte device_and_function, byte register_number, word *word_read);
    int read_configuration_dword(byte bus_number, byte device_and_function, byte register_number, dword *dword_read);
    int write_configuration_byte(byte bus_number, byte device_and_function, byte register_number, byte byte_to_write);
    int write_configuration_word(byte bus_number, byte device_and_function, byte register_number, word word_to_write);
    int write_configuration_dword(byte bus_number, byte device_and_function, byte register_number,
                                  dword dword_to_write);

    int bios_present; /* 1 when the constructor's presence test passed */
    FILE *fp;         /* the program's data file; closed by the destructor */

protected:
    int pci_bios_present(byte *hardware_mechanism, word *interface_level_version, byte *last_pci_bus_number);
    static int write_configuration_area(byte function, byte bus_number, byte device_and_function, byte register_number,
                                        dword value);
    static int read_configuration_area(byte function, byte bus_number, byte device_and_function, byte register_number,
                                       dword *data);

private:
    /* One object owns the data file stream: no copies. */
    PCIViewer(const PCIViewer &) = delete;
    PCIViewer &operator=(const PCIViewer &) = delete;
};

#endif /* PCIVIEW_H */
