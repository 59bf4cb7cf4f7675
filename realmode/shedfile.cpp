// shedfile: the data file, the log and the result codes of cfgsave and
// cfgload.
#include "shedfile.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexo_dos.h"

namespace {

// Line buffers of the reader: a header line of 8 characters and its line
// end fits the first, record 0's data line of 1024 and its line end the
// second.
constexpr int HEADER_LINE_SIZE = 10;
constexpr int DATA_LINE_SIZE = 1026;
constexpr int FIELD_CHARS = 4;

// What is stored for a byte whose read fails.
constexpr byte UNREADABLE_BYTE = 0xFF;

// Field k of a line (characters 4k to 4k+3), as a decimal number after
// optional blanks, cut to 8 bits. Characters past the line's end supply
// nothing.
byte field_at(const char *line, int k) {
    char field[FIELD_CHARS + 1];
    size_t len = strlen(line);
    size_t start = static_cast<size_t>(k) * FIELD_CHARS;
    size_t n = 0;
    while (n < FIELD_CHARS && start + n < len) {
        field[n] = line[start + n];
        n++;
    }
    field[n] = '\0';
    return static_cast<byte>(atol(field));
}

// The number of whole fields a line holds before its line end.
int fields_in(const char *line) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') len--;
    return static_cast<int>(len / FIELD_CHARS);
}

}  // namespace

bool shed_start(shed_run &run, PCIViewer &viewer, int argc, char *argv[], const char *logfile, const char *mode) {
    strcpy(run.filename, "shed.txt");
    run.errorflag = 0;

    run.fplog = dos_fopen(logfile, "w");
    if (run.fplog == NULL) {
        printf("cannot open log file! \n");
        run.errorflag = ERR_LOGFILE;
    }

    const char *name = run.filename;
    if (argc > 1) {
        name = argv[1];
        if (strlen(argv[1]) <= SHED_NAME_MAX) {
            strcpy(run.filename, argv[1]);
            viewer.fp = dos_fopen(run.filename, mode);
        }
    } else {
        viewer.fp = dos_fopen(run.filename, mode);
    }
    if (viewer.fp == NULL) {
        shed_data_file_failed(run, name);
        shed_end(run);
        return false;
    }
    return true;
}

void shed_data_file_failed(shed_run &run, const char *name) {
    printf("\n cannot open file : %s\n\n", name);
    run.errorflag = ERR_DATAFILE;
}

void shed_log(const shed_run &run, const char *format, ...) {
    if (run.fplog == NULL) return;
    va_list args;
    va_start(args, format);
    vfprintf(run.fplog, format, args);
    va_end(args);
}

void shed_end(shed_run &run) {
    if (run.fplog == NULL) return;
    if (run.errorflag < ERR_VERIFY) fprintf(run.fplog, "0x%.4X", static_cast<unsigned>(run.errorflag));
    fclose(run.fplog);
    run.fplog = NULL;
}

bool shed_write_record(PCIViewer &viewer, byte bus_num, byte dev_func, int count) {
    FILE *fp = viewer.fp;
    if (fprintf(fp, "%4d", bus_num) < 0 || fprintf(fp, "%4d", dev_func) < 0 || fprintf(fp, "\n") < 0) return false;
    for (int bytecnt = 0; bytecnt < count; bytecnt++) {
        byte bytedata = UNREADABLE_BYTE;
        viewer.read_configuration_byte(bus_num, dev_func, static_cast<byte>(bytecnt), &bytedata);
        if (fprintf(fp, "%4d", bytedata) < 0) return false;
    }
    return fprintf(fp, "\n") >= 0;
}

bool shed_read_header(FILE *fp, byte *bus_num, byte *dev_func) {
    char line[HEADER_LINE_SIZE];
    if (fgets(line, HEADER_LINE_SIZE, fp) == NULL) return false;
    *bus_num = field_at(line, 0);
    *dev_func = field_at(line, 1);
    return true;
}

bool shed_read_data(FILE *fp, int count, byte *bytes) {
    char line[DATA_LINE_SIZE];
    if (fgets(line, DATA_LINE_SIZE, fp) == NULL || fields_in(line) < count) return false;
    for (int k = 0; k < count; k++) bytes[k] = field_at(line, k);
    return true;
}

void shed_skip_data(FILE *fp) {
    char line[DATA_LINE_SIZE];
    fgets(line, DATA_LINE_SIZE, fp);
}
