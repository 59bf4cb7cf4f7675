// cfgsave: stores the configuration of the PCI Express-to-PCI bridge
// 0x104C/0x8231 (256 bytes) and of every function on its secondary bus
// (64 bytes each) in the configuration data file, and its result code in
// cfgsave.log.
#include <stdio.h>
#include <string.h>

#include "PCIVIEW.h"
#include "vexo_dos.h"

const char pciviewer_banner[] = "Slotware - Cfgsave (DOS/V86 version) ver 3.10\n\n";

namespace {

// The result codes of the log.
constexpr int ERR_LOGFILE = 0x0001;
constexpr int ERR_DATAFILE = 0x0002;
constexpr int ERR_NOBRIDGE = 0x0010;
constexpr int ERR_NOBIOS = 0x0100;

constexpr size_t FILENAME_MAX_CHARS = 8;

// What is stored for a byte whose read fails.
constexpr byte UNREADABLE_BYTE = 0xFF;

// Writes one record: the header line, then registers 0 to count - 1. False
// when a write to the data file failed; the record stops there.
bool store_record(PCIViewer &pciviewer, byte bus_num, byte dev_func, int count)
{
    if (fprintf(pciviewer.fp, "%4d", bus_num) < 0 || fprintf(pciviewer.fp, "%4d", dev_func) < 0 ||
        fprintf(pciviewer.fp, "\n") < 0)
        return false;
    for (int bytecnt = 0; bytecnt < count; bytecnt++) {
        byte bytedata = UNREADABLE_BYTE;
        pciviewer.read_configuration_byte(bus_num, dev_func, static_cast<byte>(bytecnt),
                                          &bytedata);
        if (fprintf(pciviewer.fp, "%4d", bytedata) < 0)
            return false;
    }
    return fprintf(pciviewer.fp, "\n") >= 0;
}

// Stores every function that answers on the secondary bus, slot by slot.
// A failed vendor-ID read ends the scan. False when a write to the data file
// failed, which ends the scan too.
bool store_secondary_bus(PCIViewer &pciviewer, byte bus_num)
{
    for (byte slot_num = 0; slot_num < 32; slot_num++) {
        for (byte funct_num = 0; funct_num < 8; funct_num++) {
            byte dev_func = static_cast<byte>(slot_num << 3 | funct_num);
            word vendorid_register = 0xFFFF;
            if (pciviewer.read_configuration_word(bus_num, dev_func, 0x00,
                                                  &vendorid_register) != 0)
                return true;
            if (vendorid_register == 0xFFFF) {
                if (funct_num == 0)
                    break;
                continue;
            }
            word deviceid_register = 0xFFFF;
            pciviewer.read_configuration_word(bus_num, dev_func, 0x02, &deviceid_register);
            printf("The device found: Bus=%d Device=%d Function=%d\n", bus_num, slot_num,
                   funct_num);
            if (!store_record(pciviewer, bus_num, dev_func, 64))
                return false;
            printf("Store the configuration of device %x\n\n", deviceid_register);
            if (funct_num == 0) {
                // Only a header type of exactly 0x80 (or one that cannot be
                // read) sends the scan on to functions 1 to 7.
                byte header_register = 0;
                if (pciviewer.read_configuration_byte(bus_num, dev_func, 0x0E,
                                                      &header_register) == 0 &&
                    header_register != 0x80)
                    break;
            }
        }
    }
    return true;
}

// Writes the result line and closes the log, when there is one.
void close_log(FILE *fplog, int errorflag)
{
    if (fplog == NULL)
        return;
    fprintf(fplog, "0x%.4X", static_cast<unsigned>(errorflag));
    fclose(fplog);
}

}  // namespace

int main(int argc, char *argv[])
{
    PCIViewer pciviewer;
    char filename[FILENAME_MAX_CHARS + 1];
    char logfile[100];
    FILE *fplog;
    int errorflag;
    int found;
    word vendor_id = 0x104C;
    word device_id = 0x8231;
    byte bus_num = 0;
    byte dev_func = 0;
    byte sub_bus_number = 0;

    strcpy(filename, "shed.txt");
    errorflag = 0;
    found = 0;

    strcpy(logfile, "cfgsave.log");
    fplog = dos_fopen(logfile, "w");
    if (fplog == NULL) {
        printf("cannot open log file! \n");
        errorflag = ERR_LOGFILE;
    }

    // A name longer than the buffer is refused like a file that cannot be
    // opened.
    const char *name = filename;
    if (argc > 1) {
        name = argv[1];
        if (strlen(argv[1]) <= FILENAME_MAX_CHARS) {
            strcpy(filename, argv[1]);
            pciviewer.fp = dos_fopen(filename, "w");
        }
    } else {
        pciviewer.fp = dos_fopen(filename, "w");
    }
    if (pciviewer.fp == NULL) {
        printf("\n cannot open file : %s\n\n", name);
        errorflag = ERR_DATAFILE;
        close_log(fplog, errorflag);
        return 0;
    }

    if (pciviewer.bios_present == 0) {
        printf("The pci bios is not present !!\n");
        errorflag = ERR_NOBIOS;
        close_log(fplog, errorflag);
        return 0;
    }

    if (pciviewer.find_pci_device(device_id, vendor_id, 0, &bus_num, &dev_func) == 0)
        found = 1;
    if (found == 0) {
        printf("The first bridge is not present !!\n");
        errorflag = ERR_NOBRIDGE;
        close_log(fplog, errorflag);
        return 0;
    }

    bool written = store_record(pciviewer, bus_num, dev_func, 256);

    // Without a secondary bus number there is no bus to scan.
    if (written && pciviewer.read_configuration_byte(bus_num, dev_func, 0x19, &sub_bus_number) == 0) {
        bus_num = sub_bus_number;
        written = store_secondary_bus(pciviewer, bus_num);
    }

    // The data file is closed here, not by the object, so that a close that
    // fails is seen. A file that could not be written whole fails as one
    // that cannot be created, and is removed: cfgload must not restore a
    // cut-off configuration.
    int closed = fclose(pciviewer.fp);
    pciviewer.fp = NULL;
    if (closed != 0 || !written) {
        remove(filename);
        printf("\n cannot open file : %s\n\n", filename);
        errorflag = ERR_DATAFILE;
    }

    close_log(fplog, errorflag);
    return 0;
}
