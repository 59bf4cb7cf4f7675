// cfgload: writes the configuration data file of cfgsave back into the
// bridge 0x104C/0x8231 (record 0, 256 bytes, after preparing the bridge) and
// the functions on its secondary bus (64 bytes each), checking every
// doubleword by reading it back and rewriting it up to 50 times. Absent
// functions and doublewords that never take go to cfgload.log.
#include <stdio.h>

#include "PCIVIEW.h"
#include "shedfile.h"
#include "vexo_dos.h"

const char pciviewer_banner[] = "Slotware - Cfgload (DOS/V86 version) ver 3.10\n\n";

namespace {

constexpr int MAX_REWRITES = 50;

// The bridge preparation.
constexpr byte DIAGNOSTIC_REG = 0x41;
constexpr byte CHIP_RESET = 0x01;
constexpr byte BRIDGE_CONTROL_REG = 0x3E;
constexpr word SECONDARY_BUS_RESET = 0x40;

// Sets the chip-reset bit of the bridge's diagnostic register and clears
// the secondary-bus-reset bit of its bridge control register, each from the
// value read (0 when the read fails).
void prepare_bridge(PCIViewer &pciobject, byte bus_num, byte dev_func) {
    byte diagnostic = 0;
    pciobject.read_configuration_byte(bus_num, dev_func, DIAGNOSTIC_REG, &diagnostic);
    diagnostic = static_cast<byte>(diagnostic | CHIP_RESET);
    pciobject.write_configuration_byte(bus_num, dev_func, DIAGNOSTIC_REG, diagnostic);
    delay(100);
    word s_bus_reset = 0;
    pciobject.read_configuration_word(bus_num, dev_func, BRIDGE_CONTROL_REG, &s_bus_reset);
    s_bus_reset = static_cast<word>(s_bus_reset & ~SECONDARY_BUS_RESET);
    pciobject.write_configuration_word(bus_num, dev_func, BRIDGE_CONTROL_REG, s_bus_reset);
    printf("initialize pcitopci bridge ok!\n");
    delay(100);
}

}  // namespace

// Waits 10 ms, rewrites the doubleword and reads it back: 1 when it still
// differs (a read-back that fails counts as a difference), else 0.
int writeagaindw(PCIViewer &pciobject, byte bus_num, byte dev_func, dword data, byte reg) {
    dword readback = 0;
    delay(10);
    pciobject.write_configuration_dword(bus_num, dev_func, reg, data);
    if (pciobject.read_configuration_dword(bus_num, dev_func, reg, &readback) != 0) return 1;
    return readback != data ? 1 : 0;
}

// The byte-wide counterpart of writeagaindw, with a 1 ms wait.
int writeagain(PCIViewer &pciobject, byte bus_num, byte dev_func, byte data, byte reg) {
    byte readback = 0;
    delay(1);
    pciobject.write_configuration_byte(bus_num, dev_func, reg, data);
    if (pciobject.read_configuration_byte(bus_num, dev_func, reg, &readback) != 0) return 1;
    return readback != data ? 1 : 0;
}

void helppage() {
    printf("Usage: cfgload filename\n");
    printf("filename : Filename for storing PCICFG\n");
}

int main(int argc, char *argv[]) {
    PCIViewer pciobject;
    shed_run run;

    if (!shed_start(run, pciobject, argc, argv, "cfgload.log", "r")) return 0;

    int config_index = 0;
    int config_result = 0;
    for (;; config_index++, config_result++) {
        byte bus_num = 0;
        byte dev_func = 0;
        if (!shed_read_header(pciobject.fp, &bus_num, &dev_func)) {
            if (config_index == 0)
                printf("Could not restore bridge couple config identifier successfully !!\n");
            else
                printf("Restore %d device(s) configuration \n", config_result - 1);
            break;
        }

        // A vendor ID that cannot be read makes the record absent.
        word vendorid_register = 0xFFFF;
        pciobject.read_configuration_word(bus_num, dev_func, 0x00, &vendorid_register);
        if (vendorid_register == 0xFFFF) {
            printf("Card (Bus:%x Dev:%x Func:%x) is absent now !!\n", bus_num, dev_func >> 3, dev_func & 7);
            run.errorflag = ERR_ABSENT;
            shed_log(run, "0x%.4X 0x%.2X 0x%.2X 0x%.2X\n", static_cast<unsigned>(run.errorflag), bus_num, dev_func >> 3,
                     dev_func & 7);
            shed_skip_data(pciobject.fp);
            config_result--;
            continue;
        }

        if (config_index == 0) prepare_bridge(pciobject, bus_num, dev_func);

        // A data line that is missing or holds fewer fields than the record
        // takes ends the restore before anything of it is written.
        int regLimit = config_index == 0 ? BRIDGE_RECORD_BYTES : FUNCTION_RECORD_BYTES;
        byte fields[BRIDGE_RECORD_BYTES];
        if (!shed_read_data(pciobject.fp, regLimit, fields)) {
            printf("Error:Couldn't Access Configuration Record from File\n");
            run.errorflag = ERR_RECORD;
            break;
        }

        byte byte_four = 0;
        for (int r = 0; r < regLimit; r += 4) {
            // The command register's low byte (its enables) is written last.
            byte low = fields[r];
            if (r == 4) {
                byte_four = low;
                low = 0;
            }
            dword dw_wdata = static_cast<dword>(low) | static_cast<dword>(fields[r + 1]) << 8 |
                             static_cast<dword>(fields[r + 2]) << 16 | static_cast<dword>(fields[r + 3]) << 24;
            byte reg = static_cast<byte>(r);

            if (pciobject.write_configuration_dword(bus_num, dev_func, reg, dw_wdata) != 0) {
                printf("Fatal Error:Couldn't Restore Configuration Successfully !!");
                run.errorflag = ERR_WRITE;
                shed_end(run);
                return 1;
            }

            // A read-back that fails is a difference, logged as all ones.
            dword dw_rdata = 0xFFFFFFFF;
            bool read_ok = pciobject.read_configuration_dword(bus_num, dev_func, reg, &dw_rdata) == 0;
            if (read_ok && dw_rdata == dw_wdata) continue;
            // Accepted: the bridge's I/O base, I/O limit and secondary status;
            // bit 7 of the command register.
            if (config_index == 0 && r == 0x1C) continue;
            if (r == 4 && read_ok && ((dw_rdata ^ dw_wdata) & 0x80) != 0) continue;

            int retry_loop = 0;
            int retry_status = 0;
            do {
                retry_status = writeagaindw(pciobject, bus_num, dev_func, dw_wdata, reg);
                printf(".");
                retry_loop++;
            } while (retry_status != 0 && retry_loop < MAX_REWRITES);
            printf("\n");

            if (retry_status != 0) {
                run.errorflag = ERR_VERIFY;
                shed_log(run, "0x%.4X 0x%.2X 0x%.2X 0x%.2X 0x%.2x 0x%.8lX 0x%.8lX\n",
                         static_cast<unsigned>(run.errorflag), bus_num, dev_func >> 3, dev_func & 7,
                         static_cast<unsigned>(r), static_cast<unsigned long>(dw_wdata),
                         static_cast<unsigned long>(dw_rdata));
            }
        }
        pciobject.write_configuration_byte(bus_num, dev_func, 0x04, byte_four);
        printf("Restore %d function\n\n", config_index);
    }

    shed_end(run);
    return 0;
}
