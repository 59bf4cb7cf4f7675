// moxctrl: the MOX module command set, the module type and the rail
// measurement. Every transfer goes through smbctrl; every wait is delay().
#include "moxctrl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pci.h"
#include "smbctrl.h"
#include "vexo_dos.h"

char errorstr[8][256] = {
    "MOKCTRL_SUCCESS",           "MOXCTRL_ERROR",
    "MOXCTRL_ERROR_MOXNOTEXIST", "MOXCTRL_ERROR_ADCNOTEXIST",
    "MOXCTRL_ERROR_POWERFAIL",   "MOXCTRL_ERROR_DEVNOTEXIST",
    "MOXCTRL_ERROR_DEVNOTMATCH", "MOXCTRL_ERROR_DEVNEEDCFG",
};

uint32_t moduleaddr = 0;
uint32_t smbaddr = 0;
uint32_t pcam = 0;
uint32_t psts = 0;
uint32_t cds = 0;
int valid = 0;
int devvalid = 0;

int vexotype = 0;
double v1_mul = 0.0;
double i1_mul = 0.0;
double v2_mul = 0.0;
double i2_mul = 0.0;
int usecal = 0;
double i3v3offset = 0.0;
double i1v5offset = 0.0;

namespace {

// Tries of an operation: N + 1, the counter tested before it is decreased.
const uint32_t CMD_RETRIES = 4;   // control writes and status reads: 5 tries
const uint32_t ADC_RETRIES = 10;  // part number and ADC: 11 tries
const unsigned TRY_WAIT_MS = 25;  // after every try, the successful one included

// Control bytes: the select bit of one field with its new value.
const uint8_t CTL_PCAM_ON = 0xC0, CTL_PCAM_OFF = 0x80;
const uint8_t CTL_POWER_ON = 0x30, CTL_POWER_OFF = 0x20;
const uint8_t CTL_GO_ON = 0x0C, CTL_GO_OFF = 0x08;
const uint8_t CTL_NG_ON = 0x03, CTL_NG_OFF = 0x02;

// Status byte bits.
const int ST_PCAM = 7, ST_PSTS = 6, ST_CD = 5, ST_LGO = 4, ST_LNG = 3;
const int ST_3V3AUX = 2, ST_3V3 = 1, ST_1V5 = 0;

// ADC channel bytes; a result counts for a channel when its byte << 8 is set.
const uint32_t CH_V33 = 0x80, CH_I33 = 0x40, CH_V2 = 0x20, CH_I2 = 0x10;

// The range check and the address recording of every module operation.
bool select_module(uint32_t modaddr) {
    if (modaddr > 3) return false;
    moduleaddr = modaddr;
    smbaddr = 0x98 | (modaddr & 3) << 1;
    return true;
}

// One transfer to the module in smbaddr, tried up to retries + 1 times with
// a 25 ms wait after every try; the result of the last try.
enum Transfer { WRITE_BYTE, READ_BYTE, READ_WORD };

int retry(Transfer kind, uint8_t cmd, uint8_t out, uint8_t* byte, uint16_t* word, uint32_t retries) {
    uint32_t tocnt = retries;
    int result = 1;
    do {
        switch (kind) {
        case WRITE_BYTE: result = smb_WriteByte(smbaddr, cmd, out); break;
        case READ_BYTE: result = smb_ReadByte(smbaddr, cmd, byte); break;
        default: result = smb_ReadWord(smbaddr, cmd, word); break;
        }
        delay(TRY_WAIT_MS);
    } while (result != 0 && tocnt-- > 0);
    return result;
}

// A control or beeper write in the common frame: 2, 1 or 0.
int command(uint32_t modaddr, uint8_t cmd, uint8_t data) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    return retry(WRITE_BYTE, cmd, data, nullptr, nullptr, CMD_RETRIES) == 0 ? MOKCTRL_SUCCESS : MOXCTRL_ERROR;
}

int read_status(uint8_t* byte) { return retry(READ_BYTE, MODCMD_STATUS, 0, byte, nullptr, CMD_RETRIES); }

// A single status bit: the bit, -1 after five failed reads, 2 for an address
// above 3. When flag is given it takes the bit on success.
int status_bit(uint32_t modaddr, int bit, uint32_t* flag) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    uint8_t data = 0;
    if (read_status(&data) != 0) return -1;
    int value = (data >> bit) & 1;
    if (flag) *flag = (uint32_t)value;
    return value;
}

// The model table: name and multipliers by module type.
struct Model {
    const char* name;
    double v1, i1, v2, i2;
};
const Model MODELS[4] = {
    {"MOX-1L", 2.0, 0.5, 1.0, 0.25},
    {"VRX-1L", 2.0, 1.0, 6.0, 1.0},
    {"VRC-1L", 2.0, 0.5, 1.0, 0.25},
    {"VRX-16L", 2.0, 1.0, 6.0, 1.0},
};

void set_multipliers(int type) {
    const Model& m = MODELS[type];
    v1_mul = m.v1;
    i1_mul = m.i1;
    v2_mul = m.v2;
    i2_mul = m.i2;
}

// One rail reading: convert the channel, check its tag, scale the code.
int rail(uint32_t modaddr, uint32_t channel, double mul, double* out) {
    uint16_t data = 0;
    moduleaddr = modaddr;
    if (AdcConv(modaddr, channel, &data) != 0) return MOXCTRL_ERROR;
    if ((data & 0xF000) == 0) return MOXCTRL_ERROR_ADCNOTEXIST;
    if ((data & (channel << 8)) == 0) return MOXCTRL_ERROR;
    return ConvADCReadout(data, mul, out);
}

int current(uint32_t modaddr, uint32_t channel, double mul, double offset, double* amp) {
    int status = rail(modaddr, channel, mul, amp);
    if (status == MOKCTRL_SUCCESS && usecal == 1) *amp -= offset;
    return status;
}

// The calibrated offsets persist for the run as the "%.8f" texts that the
// calibrations make; an empty text was never written.
char i3v3offset_text[512] = "";
char i1v5offset_text[512] = "";

double stored_offset(const char* text) { return text[0] ? atof(text) : 0.0; }

// Ten uncorrected samples of a current with the slot empty, their mean the offset.
int calibrate(uint32_t modaddr, int (*reading)(uint32_t, double*), double* offset, char* text, size_t textsize) {
    int store_usecal = usecal;
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    if (GetCd(modaddr) != 0) return MOXCTRL_ERROR;
    usecal = 0;
    double sum = 0.0;
    int status = MOKCTRL_SUCCESS;
    for (int n = 0; n < 10; n++) {
        double sample = 0.0;
        status = reading(moduleaddr, &sample);
        if (status != MOKCTRL_SUCCESS) break;
        sum += sample;
        delay(TRY_WAIT_MS);
    }
    usecal = store_usecal;
    if (status != MOKCTRL_SUCCESS) return MOXCTRL_ERROR;
    *offset = sum / 10.0;
    snprintf(text, textsize, "%.8f", *offset);
    return MOKCTRL_SUCCESS;
}

}  // namespace

extern "C" {

int MoxCtrl_Exit(uint32_t modaddr) {
    if (modaddr > 3) return MOXCTRL_ERROR_MOXNOTEXIST;
    moduleaddr = modaddr;
    smb_Exit();
    return MOKCTRL_SUCCESS;
}

int MoxCtrl_ExitEx(uint32_t modaddr) {
    if (modaddr > 3) return MOXCTRL_ERROR_MOXNOTEXIST;
    moduleaddr = modaddr;
    smb_ExitEx();
    return MOKCTRL_SUCCESS;
}

int PcamInit(uint32_t modaddr) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    int result = retry(WRITE_BYTE, MODCMD_CONTROL, CTL_PCAM_ON, nullptr, nullptr, CMD_RETRIES);
    if (result != 0) {
        printf("pcam_status %d\n", result);
        return MOXCTRL_ERROR;
    }
    pcam = 1;
    return MOKCTRL_SUCCESS;
}

int PcamExit(uint32_t modaddr) {
    int status = command(modaddr, MODCMD_CONTROL, CTL_PCAM_OFF);
    if (status == MOKCTRL_SUCCESS) pcam = 0;
    return status;
}

int Pon(uint32_t modaddr) {
    int status = command(modaddr, MODCMD_CONTROL, CTL_POWER_ON);
    if (status != MOKCTRL_SUCCESS) return status;
    return GetPsts(moduleaddr) == 1 ? MOKCTRL_SUCCESS : MOXCTRL_ERROR_POWERFAIL;
}

int Poff(uint32_t modaddr) {
    int status = command(modaddr, MODCMD_CONTROL, CTL_POWER_OFF);
    if (status == MOKCTRL_SUCCESS) psts = 0;
    return status;
}

int LedGo(uint32_t modaddr, uint32_t state) { return command(modaddr, MODCMD_CONTROL, state ? CTL_GO_ON : CTL_GO_OFF); }

int LedNg(uint32_t modaddr, uint32_t state) { return command(modaddr, MODCMD_CONTROL, state ? CTL_NG_ON : CTL_NG_OFF); }

int Beeper(uint32_t modaddr, uint32_t time, uint32_t freq) {
    return command(modaddr, MODCMD_BEEPER, (uint8_t)(0x80 | (time & 3) << 2 | (freq & 3)));
}

int GetStatus(uint32_t modaddr, uint8_t* bdata) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    if (read_status(bdata) != 0) return MOXCTRL_ERROR;
    pcam = (*bdata >> ST_PCAM) & 1;
    psts = (*bdata >> ST_PSTS) & 1;
    cds = (*bdata >> ST_CD) & 1;
    return MOKCTRL_SUCCESS;
}

int GetCd(uint32_t modaddr) { return status_bit(modaddr, ST_CD, &cds); }
int GetPsts(uint32_t modaddr) { return status_bit(modaddr, ST_PSTS, &psts); }
int GetPcam(uint32_t modaddr) { return status_bit(modaddr, ST_PCAM, &pcam); }
int Get3V3APs(uint32_t modaddr) { return status_bit(modaddr, ST_3V3AUX, nullptr); }
int Get3V3Ps(uint32_t modaddr) { return status_bit(modaddr, ST_3V3, nullptr); }
int Get1V5Ps(uint32_t modaddr) { return status_bit(modaddr, ST_1V5, nullptr); }
int GetLgos(uint32_t modaddr) { return status_bit(modaddr, ST_LGO, nullptr); }
int GetLngs(uint32_t modaddr) { return status_bit(modaddr, ST_LNG, nullptr); }

int IsDevValid(void) { return psts ? devvalid : -2; }

int AdcConv(uint32_t modaddr, uint32_t channel, uint16_t* bdata) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    if (retry(WRITE_BYTE, MODCMD_ADCCONV, (uint8_t)(channel & 0xF0), nullptr, nullptr, ADC_RETRIES) != 0)
        return MOXCTRL_ERROR;
    if (retry(READ_WORD, MODCMD_ADCDATA, 0, nullptr, bdata, ADC_RETRIES) != 0) return MOXCTRL_ERROR;
    return MOKCTRL_SUCCESS;
}

int ConvADCReadout(int bdata, double mul, double* readout) {
    int code = bdata & 0x0FFF;
    *readout = ((mul * 2.5) * code) * 0.000244140625;
    return MOKCTRL_SUCCESS;
}

int Rail33Voltage(uint32_t modaddr, double* volt) { return rail(modaddr, CH_V33, v1_mul, volt); }
int Rail33Current(uint32_t modaddr, double* amp) { return current(modaddr, CH_I33, i1_mul, i3v3offset, amp); }
int Get1V5Voltage(uint32_t modaddr, double* volt) { return rail(modaddr, CH_V2, v2_mul, volt); }
int Get1V5Current(uint32_t modaddr, double* amp) { return current(modaddr, CH_I2, i2_mul, i1v5offset, amp); }

int GetPn(uint32_t modaddr, uint8_t* bdata) {
    if (!select_module(modaddr)) return MOXCTRL_ERROR_MOXNOTEXIST;
    return retry(READ_BYTE, MODCMD_PARTNO, 0, bdata, nullptr, ADC_RETRIES);
}

int SetPnParam(uint32_t modaddr) {
    uint8_t partno = 0;
    if (GetPn(moduleaddr, &partno) != 0) return MOXCTRL_ERROR;
    int type = partno & 7;
    if (type > 3) return MOXCTRL_ERROR;
    vexotype = type;
    set_multipliers(type);
    return MOKCTRL_SUCCESS;
}

int SetPnParam_Ex(int type) {
    if (type >= 0 && type <= 3) set_multipliers(type);
    return MOKCTRL_SUCCESS;
}

int GetPnName(char* str) {
    if (str == nullptr || vexotype < 0 || vexotype > 3) return MOXCTRL_ERROR;
    strcpy(str, MODELS[vexotype].name);
    return MOKCTRL_SUCCESS;
}

int Set3V3ICal(uint32_t modaddr) {
    return calibrate(modaddr, Rail33Current, &i3v3offset, i3v3offset_text, sizeof i3v3offset_text);
}

int Set1V5ICal(uint32_t modaddr) {
    return calibrate(modaddr, Get1V5Current, &i1v5offset, i1v5offset_text, sizeof i1v5offset_text);
}

int SetUseCal(int i) {
    usecal = i;
    if (i == 1) {
        i1v5offset = stored_offset(i1v5offset_text);
        i3v3offset = stored_offset(i3v3offset_text);
    } else {
        i1v5offset = 0.0;
        i3v3offset = 0.0;
    }
    return MOKCTRL_SUCCESS;
}

int GetUseCal(void) { return usecal; }

}  // extern "C"

// ---------------------------------------------------------------------------
// Controller discovery and module binding.
// ---------------------------------------------------------------------------

pcie_ext* ext = nullptr;
struct pci_dev* dev_func[8] = {};
uint32_t busno = 0;
uint32_t devno = 0;
uint32_t func_count = 0;
uint32_t is_multi = 0;
uint32_t vid = 0;
uint32_t did = 0;

namespace {

// The probe: up to 11 status reads, 50 ms after each, the answering one included.
const int PROBE_READS = 11;
const unsigned PROBE_WAIT_MS = 50;

// Finds the controller, probes the module and takes its status and part
// number: 0 answered; 1 no usable controller; 2 no answer.
int bind_module(uint32_t modaddr) {
    moduleaddr = modaddr;
    smbaddr = 0x98 | (modaddr & 3) << 1;
    if (smb_Init() != 0) return MOXCTRL_ERROR;
    bool answered = false;
    for (int n = 0; n < PROBE_READS && !answered; n++) {
        uint8_t byte = 0;
        smb_ReadByte(smbaddr, MODCMD_STATUS, &byte);
        delay(PROBE_WAIT_MS);
        answered = byte != 0;
    }
    if (!answered) return MOXCTRL_ERROR_MOXNOTEXIST;
    valid = 1;
    uint8_t status = 0;
    GetStatus(moduleaddr, &status);
    SetPnParam(moduleaddr);
    return MOKCTRL_SUCCESS;
}

// Configuration dword 0 (device and vendor ID) of function 0, read live. A
// read that stores nothing leaves all ones, as an empty slot reads.
int read_ids(uint32_t bus, uint32_t device, uint32_t* ids) {
    *ids = 0xFFFFFFFF;
    return pcibios_read_config_dword((int)(bus & 0xFF), (int)((device << 3) & 0xFF), 0, ids);
}

// Functions 0 to 7 of the device in the scanned device list; how many exist.
uint32_t find_functions(uint32_t bus, uint32_t device, struct pci_dev* funcs[8]) {
    uint32_t count = 0;
    for (unsigned j = 0; j < 8; j++) {
        funcs[j] = pci_find_slot(bus, (device & 0x1F) << 3 | j);
        if (funcs[j] != nullptr) count++;
    }
    return count;
}

// A new zero-filled record into ext; NULL (and the line) when out of memory.
pcie_ext* new_record() {
    ext = (pcie_ext*)calloc(1, sizeof(pcie_ext));
    if (ext == nullptr) {
        printf("pciext: out of memory.\n");
        return nullptr;
    }
    return ext;
}

void scan_once() {
    if (!pci_initialized) pci_init();
}

// Selects a found device into the globals: its functions, then the live IDs
// against the scanned ones (a failed read counts as a mismatch).
int select_found(const struct pci_dev* found) {
    func_count = find_functions(busno, devno, dev_func);
    is_multi = func_count > 1 ? 1 : 0;
    uint32_t ids = 0xFFFFFFFF;
    if (read_ids(busno, devno, &ids) != 0) return MOXCTRL_ERROR_DEVNOTMATCH;
    if ((ids & 0xFFFF) != found->vendor || ids >> 16 != found->device) return MOXCTRL_ERROR_DEVNOTMATCH;
    devvalid = 1;
    return MOKCTRL_SUCCESS;
}

}  // namespace

extern "C" {

int MoxCtrl_Initest(void) {
    pci_init();
    view_device_list();
    return MOKCTRL_SUCCESS;
}

int MoxCtrl_Init(uint32_t modaddr) {
    int status = bind_module(modaddr);
    if (status != MOKCTRL_SUCCESS) return status;
    return cds == 1 ? MOKCTRL_SUCCESS : MOXCTRL_ERROR_DEVNOTEXIST;
}

int MoxCtrl_InitEx(uint32_t modaddr, uint32_t busnoi, uint32_t devnoi) {
    if (modaddr > 3) return MOXCTRL_ERROR_MOXNOTEXIST;
    int status = MoxCtrl_Init(modaddr);
    if (status != MOKCTRL_SUCCESS) return status;
    if (psts == 0) return MOKCTRL_SUCCESS;
    uint32_t ids = 0xFFFFFFFF;
    int read = read_ids(busnoi, devnoi, &ids);
    pcie_ext* rec = new_record();
    if (rec == nullptr) return -1;
    if (read != 0 || ids == 0xFFFFFFFF) return MOKCTRL_SUCCESS;
    rec->vexotype = vexotype;
    rec->bus = busnoi;
    rec->dev = devnoi;
    rec->func_count = find_functions(busnoi, devnoi, rec->dev_func);
    rec->vid = ids & 0xFFFF;
    rec->did = ids >> 16;
    devvalid = 1;
    return MOKCTRL_SUCCESS;
}

int MoxCtrl_Init_vd(int index, uint32_t modaddr, uint32_t vendor, uint32_t device) {
    scan_once();
    for (auto& f : dev_func) f = nullptr;
    struct pci_dev* found = pci_find_device_index(vendor, device, index);
    if (found == nullptr) return MOXCTRL_ERROR;
    busno = found->bus->number;
    devno = found->devfn >> 3;
    pcie_ext* rec = new_record();
    if (rec == nullptr) return -1;
    rec->func_count = find_functions(busno, devno, rec->dev_func);
    rec->is_multi = rec->func_count > 1 ? 1 : 0;
    uint32_t ids = 0xFFFFFFFF;
    if (read_ids(busno, devno, &ids) != 0 || ids == 0xFFFFFFFF) return MOKCTRL_SUCCESS;
    if ((ids & 0xFFFF) != vendor || ids >> 16 != device) return MOXCTRL_ERROR_DEVNOTMATCH;
    rec->vid = vendor;
    rec->did = ids >> 16;
    rec->bus = busno;
    rec->dev = devno;
    printf("Vendor ID_Init_vd      \t\t: %04Xh\n", (unsigned)vendor);
    printf("Device ID_Init_vd      \t\t: %04Xh\n", (unsigned)device);
    printf("Vendor ID_Init_ext     \t\t: %04Xh\n", (unsigned)rec->vid);
    printf("Device ID_Init_ext\t\t\t: %04Xh\n", (unsigned)rec->did);
    devvalid = 1;
    return MOKCTRL_SUCCESS;
}

int SelectDevice_vd(uint32_t vendor, uint32_t device, int index) {
    scan_once();
    if (valid == 0) return MOXCTRL_ERROR;
    struct pci_dev* found = pci_find_device_index(vendor, device, index);
    if (found == nullptr) return MOXCTRL_ERROR;
    busno = found->bus->number;
    devno = found->devfn >> 3;
    return select_found(found);
}

int SelectDevice(uint32_t busnoi, uint32_t devnoi) {
    scan_once();
    if (valid == 0) return MOXCTRL_ERROR;
    struct pci_dev* found = pci_find_slot(busnoi, (devnoi & 0x1F) << 3);
    if (found == nullptr) return MOXCTRL_ERROR;
    busno = busnoi;
    devno = devnoi;
    vid = found->vendor;
    did = found->device;
    return select_found(found);
}

}  // extern "C"
