/* SPDX-License-Identifier: MIT */
/* Reply integrity of the flat API through the real hidapi, run under tav-sim
 * with its reply faults. Oracle: a call that returns 0 carries exactly the
 * data its own command must answer; failures are allowed where a fault makes
 * them unavoidable.
 *
 *   integrity_host signals        --reply-delay-ms 20, SIGALRM every 7 ms
 *   integrity_host late           --reply-delay-ms 50 (reply timeout 20 ms)
 *   integrity_host late-every     --late-every 3 --late-ms 100 (timeout 50 ms)
 *   integrity_host strays         --stray-every 3, or --duplicate-every 2
 *   integrity_host close          --boards 2: second closes, B left current
 *   integrity_host scan-threads N four threads scanning, N boards attached
 *   integrity_host close-during-command   --reply-delay-ms 5
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <tav.h>

#include "check.h"

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

static hid_device* opened;

static int open_first(void) {
    const int r = TAV_CommunicationInit_withSerial(NULL, &opened);
    CHECK(r == 0);
    return r == 0;
}

static void close_current(void) { CHECK(TAV_CommunicationClose(opened) == 0); }

/* One version call: 1 when it succeeded with its own text, 0 when it failed,
 * -1 (counted as a failure of the library) when it succeeded with wrong text. */
static int last_result;

static int version_call(int k) {
    char text[64];
    memset(text, 0, sizeof text);
    const int hardware = k % 2 == 0;
    const int r = hardware ? TAV_GetHardwareVersion(text, 31) : TAV_GetFirmwareVersion(text, 31);
    last_result = r;
    if (r != 0) return 0;
    if (strcmp(text, hardware ? "1.0" : "1.0.0") == 0) return 1;
    fprintf(stderr, "call %d: 0 with \"%s\" for the %s version\n", k, text, hardware ? "hardware" : "firmware");
    ++failures;
    return -1;
}

static volatile sig_atomic_t alarms;
static void on_alarm(int sig) {
    (void)sig;
    ++alarms;
}

static int signals(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, NULL);
    if (!open_first()) return 1;
    struct itimerval every = {{0, 7000}, {0, 7000}};
    setitimer(ITIMER_REAL, &every, NULL);
    for (int k = 0; k < 40; ++k) {
        if (version_call(k) != 1) {
            fprintf(stderr, "call %d did not succeed with its own text\n", k);
            ++failures;
        }
    }
    struct itimerval off;
    memset(&off, 0, sizeof off);
    setitimer(ITIMER_REAL, &off, NULL);
    CHECK(alarms > 40);
    close_current();
    return failures;
}

/* Every reply later than the timeout: calls fail, none with another's data;
 * with a timeout that covers the delay, every call succeeds again. */
static int late(void) {
    if (!open_first()) return 1;
    TAV_SetReplyTimeout(20);
    int ok = 0;
    for (int k = 0; k < 10; ++k) ok += version_call(k) == 1;
    fprintf(stderr, "late: %d of 10 succeeded with a 20 ms timeout\n", ok);
    TAV_SetReplyTimeout(1000);
    for (int k = 0; k < 6; ++k) {
        if (version_call(k) != 1) {
            fprintf(stderr, "after the timeout was raised, call %d failed: %d (%s)\n", k, last_result,
                    TAV_GetResultText(last_result));
            ++failures;
        }
    }
    TAV_SetReplyTimeout(0);
    close_current();
    return failures;
}

/* The byte the strays scenario keeps at EEPROM register reg. */
static unsigned char pattern(int reg) { return (unsigned char)(reg * 37 + 11); }

/* 1 own data, 0 failed, -1 wrong data. A read of 1 or 2 bytes at a register
 * of the pattern, or a version. */
static int mixed_call(int k) {
    if (k % 3 == 2) return version_call(k / 3);
    unsigned char data[2] = {0, 0};
    char message[4096];
    const int reg = (k * 11) % 64;
    const unsigned length = k % 3 == 0 ? 1u : 2u;
    const int r = TAV_I2cRead(0, 0x50, reg, 1, length, data, 8, message);
    last_result = r;
    if (r != 0) return 0;
    if (data[0] == pattern(reg) && (length == 1 || data[1] == pattern(reg + 1))) return 1;
    fprintf(stderr, "call %d: 0 with %02X %02X for register %02X (%u bytes)\n", k, data[0], data[1], reg, length);
    return -1;
}

/* Writes the pattern to registers 0 to 63 and reads it back. A failed write
 * may still have reached the board; writing again is harmless. */
static void fill_pattern(void) {
    unsigned char block[64];
    for (int i = 0; i < 64; ++i) block[i] = pattern(i);
    int written = 0;
    char message[4096];
    for (int tries = 0; tries < 10 && !written; ++tries) {
        written = TAV_I2cWrite(0, 0x50, 0, 1, sizeof block, block, 8, message) == 0;
        unsigned char back[64];
        written = written && TAV_I2cRead(0, 0x50, 0, 1, sizeof back, back, 8, message) == 0 &&
                  memcmp(back, block, sizeof back) == 0;
    }
    CHECK(written);
}

/* After each stray the library re-synchronises with a presence check; under
 * --stray-every 3 or --duplicate-every 2 that check's own reply is never one
 * that a stray follows, so with a pause before each call every stray is
 * waiting input when a command is written. */
static int strays(void) {
    if (!open_first()) return 1;
    TAV_SetReplyTimeout(500);
    fill_pattern();
    /* With a pause before each call every stray is waiting input when the
     * command is written: each success must carry its own data. */
    int ok = 0, wrong = 0;
    for (int k = 0; k < 60; ++k) {
        sleep_ms(5);
        const int r = mixed_call(k);
        ok += r == 1;
        wrong += r == -1;
    }
    fprintf(stderr, "strays, paced: %d of 60 own data, %d wrong\n", ok, wrong);
    CHECK(wrong == 0);
    CHECK(ok >= 30);
    /* Back to back: a stray may land after the next command's write, where
     * no host can tell it from the reply, so wrong data is only counted. */
    int ok_fast = 0, wrong_fast = 0;
    for (int k = 0; k < 60; ++k) {
        const int r = mixed_call(k);
        ok_fast += r == 1;
        wrong_fast += r == -1;
    }
    fprintf(stderr, "strays, back to back: %d of 60 own data, %d wrong\n", ok_fast, wrong_fast);
    CHECK(ok_fast >= 30);
    CHECK(wrong_fast <= 6);
    TAV_SetReplyTimeout(0);
    close_current();
    return failures;
}

/* One reply in three (presence checks included) later than the timeout:
 * calls fail or succeed with their own data, and the run recovers once the
 * timeout covers the delay. */
static int late_every(void) {
    if (!open_first()) return 1;
    TAV_SetReplyTimeout(1000);
    fill_pattern();
    TAV_SetReplyTimeout(50);
    int ok = 0, wrong = 0;
    for (int k = 0; k < 30; ++k) {
        const int r = mixed_call(k);
        ok += r == 1;
        wrong += r == -1;
    }
    fprintf(stderr, "late-every: %d of 30 own data, %d wrong\n", ok, wrong);
    CHECK(wrong == 0);
    /* A timeout that covers the late replies: every call succeeds again. */
    TAV_SetReplyTimeout(1000);
    for (int k = 0; k < 12; ++k) {
        if (mixed_call(k) != 1) {
            fprintf(stderr, "after the timeout was raised, call %d failed: %d (%s)\n", k, last_result,
                    TAV_GetResultText(last_result));
            ++failures;
        }
    }
    TAV_SetReplyTimeout(0);
    close_current();
    return failures;
}

static int close_twice(void) {
    hid_device *a = NULL, *b = NULL;
    CHECK(TAV_CommunicationInit_withSerial(L"SIM0001", &a) == 0);
    CHECK(TAV_CommunicationInit_withSerial(L"SIM0002", &b) == 0);
    CHECK(a != NULL && b != NULL && a != b);
    CHECK(TAV_CommunicationClose(a) == 0);
    CHECK(TAV_CommunicationClose(a) != 0);
    CHECK(TAV_CheckTargetReady() == 0);
    char text[32];
    CHECK(TAV_GetFirmwareVersion(text, 31) == 0 && strcmp(text, "1.0.0") == 0);
    CHECK(TAV_CommunicationClose(b) == 0);
    CHECK(TAV_CommunicationClose(b) != 0);
    /* A is free again: it opens, as a handle too. */
    tav_board* board = NULL;
    CHECK(tav_board_open("SIM0001", &board) == 0);
    tav_board_close(board);
    CHECK(tav_board_open("SIM0002", &board) == 0);
    tav_board_close(board);
    return failures;
}

static int expected_boards;
static int wrong_scans;
static pthread_mutex_t count_mutex = PTHREAD_MUTEX_INITIALIZER;

static void* scanner(void* arg) {
    (void)arg;
    for (int round = 0; round < 40; ++round) {
        const int n = TAV_ScanAvailableUsbConnection(0);
        if (n != expected_boards) {
            pthread_mutex_lock(&count_mutex);
            ++wrong_scans;
            pthread_mutex_unlock(&count_mutex);
        }
    }
    return NULL;
}

static int scan_threads(int boards) {
    expected_boards = boards;
    pthread_t threads[4];
    for (int t = 0; t < 4; ++t) CHECK(pthread_create(&threads[t], NULL, scanner, NULL) == 0);
    for (int t = 0; t < 4; ++t) pthread_join(threads[t], NULL);
    CHECK(wrong_scans == 0);
    return failures;
}

static int command_result;
static char command_text[64];

static void* version_thread(void* arg) {
    (void)arg;
    memset(command_text, 0, sizeof command_text);
    command_result = TAV_GetFirmwareVersion(command_text, 31);
    return NULL;
}

/* A close from another thread while a command waits for its reply. */
static int close_during_command(void) {
    for (int round = 0; round < 30; ++round) {
        hid_device* h = NULL;
        CHECK(TAV_CommunicationInit_withSerial(NULL, &h) == 0);
        if (h == NULL) break;
        pthread_t t;
        CHECK(pthread_create(&t, NULL, version_thread, NULL) == 0);
        sleep_ms(round % 8);
        const int closed = TAV_CommunicationClose(h);
        pthread_join(t, NULL);
        if (command_result == 0) {
            CHECK(strcmp(command_text, "1.0.0") == 0);
        } else if (command_result == TAV_BUSY) {
            /* The command never ran. */
        } else {
            fprintf(stderr, "round %d: the command failed with %d (%s)\n", round, command_result,
                    TAV_GetResultText(command_result));
        }
        if (closed != 0) CHECK(TAV_CommunicationClose(h) == 0);
    }
    return failures;
}

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    int r = -1;
    if (strcmp(scenario, "signals") == 0) r = signals();
    if (strcmp(scenario, "late") == 0) r = late();
    if (strcmp(scenario, "late-every") == 0) r = late_every();
    if (strcmp(scenario, "strays") == 0) r = strays();
    if (strcmp(scenario, "close") == 0) r = close_twice();
    if (strcmp(scenario, "scan-threads") == 0 && argc > 2) r = scan_threads(atoi(argv[2]));
    if (strcmp(scenario, "close-during-command") == 0) r = close_during_command();
    if (r < 0) {
        fprintf(stderr, "usage: integrity_host SCENARIO (see the file's head)\n");
        return 2;
    }
    if (r != 0) fprintf(stderr, "%s: %d failure(s)\n", scenario, r);
    return r != 0 ? 1 : 0;
}
