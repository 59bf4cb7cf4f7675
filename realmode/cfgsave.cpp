// cfgsave: stores the configuration of the PCI Express-to-PCI bridge
// 0x104C/0x8231 (256 bytes) and of every function on its secondary bus
// (64 bytes each) in the configuration data file, and its result code in
// cfgsave.log.
#include <stdio.h>

#include "PCIVIEW.h"
#include "shedfile.h"

const char pciviewer_banner[] = "Slotware - Cfgsave (DOS/V86 version) ver 3.10\n\n";

namespace {

// Stores every function that answers on the secondary bus, slot by slot.
// A failed vendor-ID read ends the scan. False when a write to the data file
// failed, which ends the scan too.
bool store_secondary_bus(PCIViewer &pciviewer, byte bus_num) {
    for (byte slot_num = 0; slot_num < 32; slot_num++) {
        for (byte funct_num = 0; funct_num < 8; funct_num++) {
            byte dev_func = static_cast<byte>(slot_num << 3 | funct_num);
            word vendorid_register = 0xFFFF;
            if (pciviewer.read_configuration_word(bus_num, dev_func, 0x00, &vendorid_register) != 0) return true;
            if (vendorid_register == 0xFFFF) {
                if (funct_num == 0) break;
                continue;
            }
            word deviceid_register = 0xFFFF;
            pciviewer.read_configuration_word(bus_num, dev_func, 0x02, &deviceid_register);
            printf("The device found: Bus=%d Device=%d Function=%d\n", bus_num, slot_num, funct_num);
            if (!shed_write_record(pciviewer, bus_num, dev_func, FUNCTION_RECORD_BYTES)) return false;
            printf("Store the configuration of device %x\n\n", deviceid_register);
            if (funct_num == 0) {
                // Only a header type of exactly 0x80 (or one that cannot be
                // read) sends the scan on to functions 1 to 7.
                byte header_register = 0;
                if (pciviewer.read_configuration_byte(bus_num, dev_func, 0x0E, &header_register) == 0 &&
                    header_register != 0x80)
                    break;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    PCIViewer pciviewer;
    shed_run run;
    int found = 0;
    word vendor_id = 0x104C;
    word device_id = 0x8231;
    byte bus_num = 0;
    byte dev_func = 0;
    byte sub_bus_number = 0;

    found = 0;
    if (!shed_start(run, pciviewer, argc, argv, "cfgsave.log", "w")) return 0;

    if (pciviewer.bios_present == 0) {
        printf("The pci bios is not present !!\n");
        run.errorflag = ERR_NOBIOS;
        shed_end(run);
        return 0;
    }

    if (pciviewer.find_pci_device(device_id, vendor_id, 0, &bus_num, &dev_func) == 0) found = 1;
    if (found == 0) {
        printf("The first bridge is not present !!\n");
        run.errorflag = ERR_NOBRIDGE;
        shed_end(run);
        return 0;
    }

    bool written = shed_write_record(pciviewer, bus_num, dev_func, BRIDGE_RECORD_BYTES);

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
        remove(run.filename);
        shed_data_file_failed(run, run.filename);
    }

    shed_end(run);
    return 0;
}
