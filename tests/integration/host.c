/* SPDX-License-Identifier: MIT */
/* A host program over the installed interface only: the real libtav.so over
 * the real hidapi-hidraw, run under tav-sim. Each scenario is one ctest case;
 * tav-sim's options set up the boards it expects.
 *
 *   host discovery SERIAL1 SERIAL2   two boards
 *   host interfaces SERIAL           one board with two HID interfaces
 *   host no-board                    no board attached
 *   host commands                    one board with the default devices
 *   host scan-newline                devices at 0x0A and 0x50 only
 *   host unplug-write                the board leaves during a block write
 *   host unplug-read                 the board leaves after a command arrives
 *   host unplug-sweep write|read N probe|close
 *                                    the board leaves at each of the N reports
 *                                    of a long transfer and comes back
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <tav.h>

#include "check.h"

#define CHECK_CODE(expr, expected)                                                       \
    do {                                                                                 \
        int got_ = (expr);                                                               \
        int want_ = (expected);                                                          \
        if (got_ != want_) {                                                             \
            fprintf(stderr, "%s:%d: %s returned %d (0x%X, %s), expected %d (0x%X, %s)\n", \
                    __FILE__, __LINE__, #expr, got_, (unsigned)got_, TAV_GetResultText(got_), \
                    want_, (unsigned)want_, TAV_GetResultText(want_));                   \
            ++failures;                                                                  \
        }                                                                                \
    } while (0)

static void widen(const char* in, wchar_t* out, size_t size) {
    size_t i = 0;
    for (; in[i] && i + 1 < size; ++i) out[i] = (wchar_t)(unsigned char)in[i];
    out[i] = L'\0';
}

static int serial_is(int index, const char* expected) {
    wchar_t got[31];
    wchar_t want[31];
    widen(expected, want, 31);
    return TAV_GetSerialNumber(index, got, 30) == 0 && wcscmp(got, want) == 0;
}

/* One byte at register 0 of the 256-byte EEPROM tells the boards apart. */
static int mark_of_open_board(void) {
    unsigned char byte = 0;
    int rc = TAV_I2cRead(0, 0x50, 0, 1, 1, &byte, 8, NULL);
    return rc == 0 ? byte : -1;
}

static int discovery(const char* first, const char* second) {
    wchar_t wfirst[31], wsecond[31], unknown[31];
    widen(first, wfirst, 31);
    widen(second, wsecond, 31);
    widen("NO-SUCH-BOARD", unknown, 31);
    hid_device* h = NULL;

    CHECK_CODE(TAV_ScanAvailableUsbConnection(1), 2);
    CHECK(serial_is(0, first));
    CHECK(serial_is(1, first));
    CHECK(serial_is(2, second));
    wchar_t buffer[31];
    CHECK_CODE(TAV_GetSerialNumber(3, buffer, 30), 2);

    /* By position: the second board gets a mark. */
    CHECK_CODE(TAV_CommunicationInit(2, &h), 0);
    CHECK(h != NULL);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    unsigned char mark = 0xA5;
    CHECK_CODE(TAV_I2cWrite(0, 0x50, 0, 1, 1, &mark, 8, NULL), 0);
    CHECK_CODE(TAV_CommunicationClose(h), 0);
    CHECK_CODE(TAV_CommunicationClose(h), -3);

    /* By serial: the first board is still erased, the second holds the mark. */
    h = NULL;
    CHECK_CODE(TAV_CommunicationInit_withSerial(wfirst, &h), 0);
    CHECK(mark_of_open_board() == 0xFF);
    CHECK_CODE(TAV_CommunicationClose(h), 0);
    CHECK_CODE(TAV_CommunicationInit_withSerial(wsecond, &h), 0);
    CHECK(mark_of_open_board() == 0xA5);
    CHECK_CODE(TAV_CommunicationClose(h), 0);

    /* Position 1 is the first board in enumeration order. */
    CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
    CHECK(mark_of_open_board() == 0xFF);
    CHECK_CODE(TAV_CommunicationClose(h), 0);

    hid_device* untouched = (hid_device*)&failures;
    hid_device* out = untouched;
    CHECK_CODE(TAV_CommunicationInit_withSerial(unknown, &out), 1);
    CHECK(out == untouched);
    return failures;
}

static int interfaces(const char* serial) {
    wchar_t wserial[31];
    widen(serial, wserial, 31);
    hid_device* h = NULL;
    /* Two entries with the same serial; opening by it reaches the first. */
    CHECK_CODE(TAV_ScanAvailableUsbConnection(0), 2);
    CHECK(serial_is(1, serial));
    CHECK(serial_is(2, serial));
    CHECK_CODE(TAV_CommunicationInit_withSerial(wserial, &h), 0);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    CHECK_CODE(TAV_CommunicationClose(h), 0);
    return failures;
}

static int no_board(void) {
    hid_device* h = NULL;
    wchar_t buffer[31];
    CHECK_CODE(TAV_ScanAvailableUsbConnection(0), 0);
    CHECK_CODE(TAV_GetSerialNumber(1, buffer, 30), 1);
    CHECK_CODE(TAV_CommunicationInit(1, &h), 1);
    CHECK(h == NULL);
    CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
    return failures;
}

struct round_trip {
    int port, device, reg, reg_length;
    unsigned length;
    int fill; /* every byte this value, or -1 for a counting pattern */
};

/* Text form up to 10 bytes, a transfer block from 11 on; 0x0A bytes in the
 * first reply report of a block read must not end the reply. */
static const struct round_trip round_trips[] = {
    {0, 0x50, 0x10, 1, 10, -1},
    {0, 0x50, 0x30, 1, 1, 0x0A},
    {0, 0x50, 0x40, 1, 11, -1},
    {0, 0x50, 0x80, 1, 64, 0x0A},
    {1, 0x50, 0x00, 1, 200, -1},
    {0, 0x51, 0x0000, 2, 4000, -1},
};

static void check_round_trip(const struct round_trip* t) {
    static unsigned char data[4096], back[4096];
    char message[4096];
    for (unsigned i = 0; i < t->length; ++i)
        data[i] = t->fill >= 0 ? (unsigned char)t->fill : (unsigned char)(i * 7 + 3);
    memset(back, 0xCC, sizeof back);
    message[0] = '\0';
    int rc = TAV_I2cWrite(t->port, t->device, t->reg, t->reg_length, t->length, data, 8, message);
    if (rc != 0)
        fprintf(stderr, "write of %u bytes to %d:0x%02X: %d %s\n", t->length, t->port, t->device, rc, message);
    CHECK_CODE(rc, 0);
    rc = TAV_I2cRead(t->port, t->device, t->reg, t->reg_length, t->length, back, 8, message);
    if (rc != 0)
        fprintf(stderr, "read of %u bytes from %d:0x%02X: %d %s\n", t->length, t->port, t->device, rc, message);
    CHECK_CODE(rc, 0);
    if (memcmp(data, back, t->length) != 0) {
        fprintf(stderr, "read back of %u bytes from %d:0x%02X differs\n", t->length, t->port, t->device);
        ++failures;
    }
    CHECK(back[t->length] == 0xCC);
}

static void check_scan(void) {
    unsigned char count = 0;
    unsigned char addresses[16];
    memset(addresses, 0, sizeof addresses);
    CHECK_CODE(TAV_I2cScanBus(0, &count, addresses, 16, NULL), 0);
    CHECK(count == 3);
    CHECK(addresses[0] == 0x50 && addresses[1] == 0x51 && addresses[2] == 0x68);
    CHECK_CODE(TAV_I2cScanBus(1, &count, addresses, 16, NULL), 0);
    CHECK(count == 1 && addresses[0] == 0x50);
    /* Too small a capacity: the count of all, the first addresses only. */
    memset(addresses, 0, sizeof addresses);
    CHECK_CODE(TAV_I2cScanBus(0, &count, addresses, 2, NULL), TAV_BAD_REPORT_LENGTH);
    CHECK(count == 3);
    CHECK(addresses[0] == 0x50 && addresses[1] == 0x51 && addresses[2] == 0);
}

static void check_gpio(void) {
    unsigned char value = 0xEE, mode = 0xEE;
    char message[4096];

    CHECK_CODE(TAV_GpioWrite1('A', 3, 1, NULL), 0);
    CHECK_CODE(TAV_GpioRead1('A', 3, &value, NULL), 0);
    CHECK(value == 1);
    CHECK_CODE(TAV_GpioWrite1('A', 3, 0, NULL), 0);
    CHECK_CODE(TAV_GpioRead1('A', 3, &value, NULL), 0);
    CHECK(value == 0);
    CHECK_CODE(TAV_GpioWrite1('H', 15, 1, NULL), 0);
    CHECK_CODE(TAV_GpioRead1('H', 15, &value, NULL), 0);
    CHECK(value == 1);

    CHECK_CODE(TAV_GpioPWM(1, 'B', 2, 1000, 250, NULL), 0);
    CHECK_CODE(TAV_GpioPWM(0, 'B', 2, 0, 0, NULL), 0);

    /* Pin modes: an output mode drives and reads back; the configuration
     * query names the mode last set. */
    CHECK_CODE(TAV_GpioWrite2(12, 'C', 4, 1), 0);
    CHECK_CODE(TAV_GpioRead2(1, 'C', 4, &value), 0);
    CHECK(value == 1);
    CHECK_CODE(TAV_GpioGetConfig('C', 4, &mode, &value), 0);
    CHECK(mode == 12 && value == 1);
    CHECK_CODE(TAV_GpioRead2(21, 'C', 5, &value), 0);
    CHECK(value == 0);
    CHECK_CODE(TAV_GpioGetConfig('C', 5, &mode, &value), 0);
    CHECK(mode == 21);

    /* Refused before anything is sent, then a refusal by the board. */
    CHECK_CODE(TAV_GpioWrite1('Z', 0, 1, NULL), TAV_BAD_ARGUMENT);
    CHECK_CODE(TAV_GpioWrite1('A', 0, 2, NULL), TAV_BAD_ARGUMENT);
    CHECK_CODE(TAV_GpioWrite2(99, 'A', 0, 1), TAV_GPIO_BAD_MODE);
    CHECK_CODE(TAV_GpioSetConfig(), -1);
    message[0] = '\0';
    int rc = TAV_GpioWrite1('A', 0x40, 1, message);
    CHECK(rc != 0 && rc != TAV_BAD_ARGUMENT);
    CHECK(strchr(message, '\n') != NULL);
    /* The exchange after a refusal is undisturbed. */
    CHECK_CODE(TAV_GpioRead1('A', 3, &value, NULL), 0);
    CHECK(value == 0);
}

static int commands(void) {
    hid_device* h = NULL;
    char version[32];
    char message[4096];
    unsigned char data[16];

    CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    CHECK_CODE(TAV_GetFirmwareVersion(version, sizeof version - 1), 0);
    CHECK(strcmp(version, "1.0.0") == 0);
    CHECK_CODE(TAV_GetHardwareVersion(version, sizeof version - 1), 0);
    CHECK(strcmp(version, "1.0") == 0);
    CHECK_CODE(TAV_GetFirmwareVersion(version, 2), TAV_VERSION_TOO_LONG);

    for (size_t i = 0; i < sizeof round_trips / sizeof round_trips[0]; ++i) check_round_trip(&round_trips[i]);

    /* An absent device: the board's own code and message. */
    memset(message, 0, sizeof message);
    int rc = TAV_I2cRead(0, 0x33, 0, 1, 4, data, 8, message);
    CHECK(rc > 0 && rc != TAV_BAD_ARGUMENT);
    CHECK(strchr(message, '\n') != NULL);
    CHECK_CODE(TAV_I2cRead(0, 0x50, 0, 1, 4, data, 16, NULL), TAV_I2C_BAD_WIDTH);
    CHECK_CODE(TAV_I2cWrite(0, 0x50, 0, 1, 0, data, 8, NULL), TAV_I2C_EMPTY_WRITE);

    check_scan();
    check_gpio();

    CHECK_CODE(TAV_CheckTargetReady(), 0);
    CHECK_CODE(TAV_CommunicationClose(h), 0);
    CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
    return failures;
}

static int scan_newline(void) {
    hid_device* h = NULL;
    unsigned char count = 0;
    unsigned char addresses[8];
    memset(addresses, 0, sizeof addresses);
    CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
    /* The address byte 0x0A in the raw reply is data, not its end. */
    CHECK_CODE(TAV_I2cScanBus(0, &count, addresses, 8, NULL), 0);
    CHECK(count == 2);
    CHECK(addresses[0] == 0x0A && addresses[1] == 0x50);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    CHECK_CODE(TAV_CommunicationClose(h), 0);
    return failures;
}

/* After the board left: the failed write closes the device, and every
 * command after it finds none. */
static void check_gone(hid_device* h) {
    CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
    CHECK_CODE(TAV_GpioWrite1('A', 1, 1, NULL), TAV_NO_DEVICE);
    CHECK_CODE(TAV_CommunicationClose(h), -3);
    hid_device* again = NULL;
    CHECK_CODE(TAV_CommunicationInit(1, &again), 1);
}

static int unplug_write(void) {
    hid_device* h = NULL;
    static unsigned char data[4000];
    CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    CHECK_CODE(TAV_I2cWrite(0, 0x51, 0, 2, sizeof data, data, 8, NULL), TAV_WRITE_FAILED);
    check_gone(h);
    return failures;
}

static int unplug_read(void) {
    hid_device* h = NULL;
    static unsigned char data[4000];
    CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
    CHECK_CODE(TAV_CheckTargetReady(), 0);
    /* The reply stops after a few reports: the reader fails, the device
     * stays open until the next write fails. */
    CHECK_CODE(TAV_I2cRead(0, 0x51, 0, 2, sizeof data, data, 8, NULL), TAV_READ_FAILED);
    CHECK_CODE(TAV_CheckTargetReady(), TAV_WRITE_FAILED);
    check_gone(h);
    return failures;
}

/* The unplug sweep. tav-sim (--unplug-after 8 --unplug-step 1
 * --replug-after-ms) makes board k leave after carrying 4 + k reports and
 * brings a fresh one back after each unplug. Every round opens the board,
 * spends the 4 reports on a ping and a short read (the proof that the board
 * came back), and then runs the same long transfer, which meets the unplug
 * at its report k: reports 0 to out-1 are the host's, the rest the reply's. */
enum { kRoundPreamble = 4 };

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

/* Bounded so that a board that never comes back fails instead of hanging. */
static int wait_for_board(void) {
    for (int tries = 0; tries < 5000; ++tries) {
        if (TAV_ScanAvailableUsbConnection(0) == 1) return 1;
        sleep_ms(1);
    }
    return 0;
}

struct sweep {
    const char* name;
    int output_reports; /* host reports of the transfer; reply reports follow */
    int (*transfer)(char* message);
};

static unsigned char sweep_data[4096];

/* 4080 bytes: a 4095-byte block in 67 output reports, a 1-report reply. */
static int sweep_write(char* message) {
    return TAV_I2cWrite(0, 0x51, 0, 2, 4080, sweep_data, 8, message);
}

/* 4089 bytes from 0 (the 4 KiB EEPROM holds them): 1 output report, a
 * 4095-byte reply in 65 reports. */
static int sweep_read(char* message) {
    memset(sweep_data, 0xCC, sizeof sweep_data);
    return TAV_I2cRead(0, 0x51, 0, 2, 4089, sweep_data, 8, message);
}

static const struct sweep sweeps[] = {
    {"write", 67, sweep_write},
    {"read", 1, sweep_read},
};

static int unplug_sweep(const char* which, int reports, const char* after) {
    const struct sweep* s = NULL;
    for (size_t i = 0; i < sizeof sweeps / sizeof sweeps[0]; ++i)
        if (strcmp(which, sweeps[i].name) == 0) s = &sweeps[i];
    const int probe = strcmp(after, "probe") == 0;
    if (!s || reports < 1 || (!probe && strcmp(after, "close") != 0)) {
        fprintf(stderr, "unplug-sweep: write|read REPORTS probe|close\n");
        return 1;
    }
    /* A reply that never comes fails the round instead of hanging it. */
    TAV_SetReplyTimeout(5000);
    for (int k = 0; k <= reports && failures < 10; ++k) {
        const int before = failures;
        hid_device* h = NULL;
        unsigned char erased[4];
        char message[4096];
        if (!wait_for_board()) {
            fprintf(stderr, "round %d: the board did not come back\n", k);
            ++failures;
            break;
        }
        CHECK_CODE(TAV_CommunicationInit(1, &h), 0);
        CHECK_CODE(TAV_CheckTargetReady(), 0);
        memset(erased, 0, sizeof erased);
        CHECK_CODE(TAV_I2cRead(0, 0x50, 0, 1, sizeof erased, erased, 8, NULL), 0);
        CHECK(erased[0] == 0xFF && erased[3] == 0xFF);
        if (k == reports) {
            /* The board after the last unplug works; the sweep is over. */
            CHECK_CODE(TAV_CommunicationClose(h), 0);
            break;
        }

        message[0] = '\0';
        const int rc = s->transfer(message);
        /* The host's reports fail to go out, or the reply stops: never a
         * success, never a board's refusal. */
        const int wanted = k < s->output_reports ? TAV_WRITE_FAILED : TAV_READ_FAILED;
        CHECK_CODE(rc, wanted);
        if (strcmp(s->name, "read") == 0) CHECK(sweep_data[0] == 0xCC && sweep_data[4088] == 0xCC);

        if (probe) {
            /* A failed write has closed the device; a failed read left it
             * open, so the next write fails and closes it. */
            CHECK_CODE(TAV_CheckTargetReady(), rc == TAV_READ_FAILED ? TAV_WRITE_FAILED : TAV_NO_DEVICE);
            CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
            CHECK_CODE(TAV_I2cRead(0, 0x50, 0, 1, sizeof erased, erased, 8, NULL), TAV_NO_DEVICE);
            CHECK_CODE(TAV_CommunicationClose(h), -3);
            /* An open that finds no board must not bring the closed device
             * back; the replugged board may already be there, though. */
            hid_device* again = NULL;
            if (TAV_CommunicationInit(1, &again) != 0) {
                CHECK(again == NULL);
                CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
            } else {
                CHECK_CODE(TAV_CommunicationClose(again), 0);
            }
        } else {
            /* Closed at once: the handle of a device still current closes. */
            CHECK_CODE(TAV_CommunicationClose(h), rc == TAV_READ_FAILED ? 0 : -3);
            CHECK_CODE(TAV_CommunicationClose(h), -3);
            CHECK_CODE(TAV_CheckTargetReady(), TAV_NO_DEVICE);
        }
        if (failures != before) fprintf(stderr, "  in round %d of the %s sweep (%s)\n", k, s->name, after);
    }
    return failures;
}

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    int rc;
    if (strcmp(scenario, "discovery") == 0 && argc == 4)
        rc = discovery(argv[2], argv[3]);
    else if (strcmp(scenario, "interfaces") == 0 && argc == 3)
        rc = interfaces(argv[2]);
    else if (strcmp(scenario, "no-board") == 0)
        rc = no_board();
    else if (strcmp(scenario, "commands") == 0)
        rc = commands();
    else if (strcmp(scenario, "scan-newline") == 0)
        rc = scan_newline();
    else if (strcmp(scenario, "unplug-write") == 0)
        rc = unplug_write();
    else if (strcmp(scenario, "unplug-read") == 0)
        rc = unplug_read();
    else if (strcmp(scenario, "unplug-sweep") == 0 && argc == 5)
        rc = unplug_sweep(argv[2], atoi(argv[3]), argv[4]);
    else {
        fprintf(stderr, "usage: host discovery S1 S2 | interfaces S | no-board | commands | scan-newline | "
                        "unplug-write | unplug-read | unplug-sweep write|read N probe|close\n");
        return 2;
    }
    if (rc) fprintf(stderr, "%s: %d check(s) failed\n", scenario, rc);
    return rc ? 1 : 0;
}
