/* SPDX-License-Identifier: MIT */
/* tav-sim's reply faults as a host sees them through the real hidapi, with
 * no library in between: what the emulated board sends, in what order and
 * when. Each scenario is one ctest case with the tav-sim options it needs.
 *
 *   sim_faults_host stray N       --stray-every N
 *   sim_faults_host duplicate N   --duplicate-every N
 *   sim_faults_host late N MS     --late-every N --late-ms MS
 *   sim_faults_host signals       --reply-delay-ms 20, SIGALRM every 2 ms
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <hidapi.h>

#include "check.h"

typedef unsigned char report[64];

static hid_device* device;
static volatile sig_atomic_t alarms;

static void on_alarm(int sig) {
    (void)sig;
    ++alarms;
}

/* A read that a signal does not end early: the board's timing is under test,
 * not the host's handling of EINTR. 0 when nothing came within ms. */
static int read_report(report out, int ms) {
    for (;;) {
        memset(out, 0, sizeof(report));
        const int n = hid_read_timeout(device, out, sizeof(report), ms);
        if (n >= 0 || errno != EINTR) return n;
    }
}

static void send_text(const char* text) {
    report r;
    memset(r, 0, sizeof r);
    r[0] = 1;
    memcpy(r + 1, text, strlen(text));
    int n;
    do {
        n = hid_write(device, r, sizeof r);
    } while (n < 0 && errno == EINTR);
    CHECK(n == (int)sizeof r);
}

static int reply_is(const report r, const char* text) {
    return r[0] == 1 && memcmp(r + 1, text, strlen(text)) == 0 && r[1 + strlen(text)] == 0;
}

/* The kth command of a run and its reply: an EEPROM write of k at register
 * k ("<1\n"), then a read of it ("<1|kk\n"), so neighbours differ. */
static void command(int k, char* text, char* reply) {
    const int reg = (k / 2) % 256;
    if (k % 2 == 0) {
        sprintf(text, ">I|0|W|50|%02X|01|1|%02X|\n", reg, reg);
        strcpy(reply, "<1\n");
    } else {
        sprintf(text, ">I|0|R|50|%02X|01|1\n", reg);
        sprintf(reply, "<1|%02X\n", reg);
    }
}

static void exchange(int k, report got) {
    char text[64], reply[64];
    command(k, text, reply);
    send_text(text);
    CHECK(read_report(got, 2000) == 64);
    if (!reply_is(got, reply)) {
        fprintf(stderr, "reply %d: expected %.20s, got %.20s\n", k + 1, reply, (const char*)got + 1);
        ++failures;
    }
}

/* "<", printable bytes (the first not '0' or '1'), a newline, zeros. */
static int is_junk(const report r) {
    int i = 2;
    if (r[0] != 1 || r[1] != '<' || r[2] == '0' || r[2] == '1') return 0;
    while (i < 64 && r[i] >= 0x20 && r[i] < 0x7F) ++i;
    if (i < 3 || i >= 64 || r[i] != '\n') return 0;
    for (++i; i < 64; ++i)
        if (r[i] != 0) return 0;
    return 1;
}

/* Nothing is left once the run is over. */
static void check_quiet(void) {
    report extra;
    CHECK(read_report(extra, 100) == 0);
}

static int stray(int every) {
    enum { kReplies = 40 };
    static report firsts[kReplies];
    int copies = 0, junk = 0;
    for (int k = 0; k < kReplies && failures < 5; ++k) {
        exchange(k, firsts[k]);
        if ((k + 1) % every != 0) continue;
        report extra;
        CHECK(read_report(extra, 2000) == 64);
        int copied = 0;
        for (int back = 1; back <= 8 && back <= k; ++back) copied |= memcmp(extra, firsts[k - back], 64) == 0;
        if (copied) {
            ++copies;
        } else if (is_junk(extra)) {
            ++junk;
        } else {
            fprintf(stderr, "after reply %d: a stray that is neither junk nor a copy\n", k + 1);
            ++failures;
        }
    }
    if (every == 1) CHECK(copies > 0 && junk > 0);
    check_quiet();
    return failures;
}

static int duplicate(int every) {
    for (int k = 0; k < 12 && failures < 5; ++k) {
        report got, again;
        exchange(k, got);
        if ((k + 1) % every != 0) continue;
        CHECK(read_report(again, 2000) == 64);
        CHECK(memcmp(got, again, 64) == 0);
    }
    check_quiet();
    return failures;
}

/* The late reply is not there half-way through its delay; a command written
 * meanwhile is answered after it. */
static int late(int every, int ms) {
    for (int k = 0; k < 3 * every && failures < 5; ++k) {
        char text[64], reply[64], next_text[64], next_reply[64];
        report got;
        command(k, text, reply);
        send_text(text);
        if ((k + 1) % every != 0) {
            CHECK(read_report(got, 2000) == 64);
            CHECK(reply_is(got, reply));
            continue;
        }
        CHECK(read_report(got, ms / 2) == 0);
        command(k + 1, next_text, next_reply);
        send_text(next_text);
        CHECK(read_report(got, 2000 + ms) == 64);
        CHECK(reply_is(got, reply));
        CHECK(read_report(got, 2000) == 64);
        CHECK(reply_is(got, next_reply));
        ++k;
    }
    check_quiet();
    return failures;
}

/* Signals interrupt the host's waits and writes; the board's replies are
 * neither lost nor duplicated. */
static int signals(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, NULL); /* no SA_RESTART: calls see EINTR */
    struct itimerval every = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, NULL);
    for (int k = 0; k < 20 && failures < 5; ++k) {
        report got;
        exchange(k, got);
    }
    struct itimerval off;
    memset(&off, 0, sizeof off);
    setitimer(ITIMER_REAL, &off, NULL);
    CHECK(alarms > 20);
    check_quiet();
    return failures;
}

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    if (hid_init() != 0) return 2;
    device = hid_open(0x0483, 0xDADA, NULL);
    if (!device) {
        fprintf(stderr, "no board\n");
        return 2;
    }
    int rc;
    if (strcmp(scenario, "stray") == 0 && argc == 3)
        rc = stray(atoi(argv[2]));
    else if (strcmp(scenario, "duplicate") == 0 && argc == 3)
        rc = duplicate(atoi(argv[2]));
    else if (strcmp(scenario, "late") == 0 && argc == 4)
        rc = late(atoi(argv[2]), atoi(argv[3]));
    else if (strcmp(scenario, "signals") == 0)
        rc = signals();
    else {
        fprintf(stderr, "usage: sim_faults_host stray N | duplicate N | late N MS | signals\n");
        rc = 2;
    }
    hid_close(device);
    hid_exit();
    if (rc) fprintf(stderr, "%s: %d check(s) failed\n", scenario, rc);
    return rc ? 1 : 0;
}
