/* SPDX-License-Identifier: MIT */
/* Reply alignment through the real stack, run under tav-sim with its reply
 * faults, and closes that come from a signal handler.
 *
 *   alignment_host alternate handle|flat default|checked N [MAX_WRONG]
 *       N alternating firmware and hardware version reads; prints how many
 *       returned the other call's text. Fails when more than MAX_WRONG did
 *       (default 0), or when none succeeded.
 *   alignment_host soak handle|flat default|checked N [MAX_WRONG]
 *       N calls of mixed shapes (versions, presence checks, memory reads of
 *       1 to 16 bytes, text and block, writes that the board refuses);
 *       prints the wrong successes.
 *   alignment_host flat-signal-close     --reply-delay-ms 40
 *       a SIGALRM handler closes the flat API's board while a command waits
 *       for its reply: the command ends with "no board while waiting", and
 *       the board opens again.
 *   alignment_host flat-handle-race      --boards 2
 *       the flat API opens, uses and closes one board while another thread
 *       opens, uses and closes the other through the handle API: hidapi's
 *       shared state is used from both at once.
 *   alignment_host timeout-bound MS      --reply-delay-ms 3000
 *       a handle with timeout MS: the first call's re-synchronisation and the
 *       call itself give up after about MS, not after a fixed window.
 *   alignment_host no-timeout            --reply-delay-ms 5500
 *       a handle with timeout 0 waits as long as the board takes, its first
 *       re-synchronisation included.
 *   alignment_host liveness MS
 *       a handle with timeout MS, in default and in checked mode, meets
 *       replies lost (to its command, to its check or re-synchronisation,
 *       to both) and replies later than MS, made through tav-sim's control
 *       socket; once the faults are over, the call after them or the one
 *       after that succeeds with its own reply, and every call after it, on
 *       the same handle and on the next one opened on the node.
 *   alignment_host flat-reopen           --reply-delay-ms 300
 *       a flat call with a 100 ms timeout, then a close and a new open, then
 *       a call with a long timeout, 20 times: that call returns its own
 *       reply, never the late reply of the call before the open.
 *   alignment_host flat-late-exit        --reply-delay-ms 300
 *       a flat firmware read that times out, then exit: run before
 *       flat-reopen, the late reply is on its way when the next process
 *       opens the board.
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <tav.h>

#include "check.h"

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

static const char* expected_text(int hardware) { return hardware ? "1.0" : "1.0.0"; }

/* The first board, through the flat API (the current device) or as a
 * handle, with a reply timeout of 500 ms. 0 when it did not open. */
static int open_first(int flat, tav_board** board, hid_device** handle) {
    if (flat) {
        CHECK(TAV_CommunicationInit_withSerial(NULL, handle) == 0);
        CHECK(TAV_SetReplyTimeout(500) == 0);
        return *handle != NULL;
    }
    CHECK(tav_board_open(NULL, board) == 0);
    if (*board == NULL) return 0;
    CHECK(tav_board_set_timeout(*board, 500) == 0);
    return 1;
}

static void close_first(int flat, tav_board* board, hid_device* handle) {
    if (flat) {
        CHECK(TAV_CommunicationClose(handle) == 0);
    } else {
        tav_board_close(board);
    }
}

static int alternate(const char* api, const char* mode, int n, int max_wrong) {
    const int flat = strcmp(api, "flat") == 0;
    const int checked = strcmp(mode, "checked") == 0;
    if (flat && checked) {
        fprintf(stderr, "checked mode is a handle's\n");
        return 1;
    }
    tav_board* board = NULL;
    hid_device* handle = NULL;
    if (!open_first(flat, &board, &handle)) return 1;
    if (!flat) {
        CHECK(tav_board_set_checked(board, checked) == 0);
        CHECK(tav_board_get_checked(board) == checked);
    }
    int right = 0, wrong = 0, failed = 0;
    for (int k = 0; k < n; ++k) {
        const int hardware = k % 2;
        char text[64];
        memset(text, 0, sizeof text);
        int r;
        if (flat) {
            r = hardware ? TAV_GetHardwareVersion(text, 31) : TAV_GetFirmwareVersion(text, 31);
        } else {
            r = hardware ? tav_hardware_version(board, text, sizeof text) : tav_firmware_version(board, text, sizeof text);
        }
        if (r != 0) {
            ++failed;
        } else if (strcmp(text, expected_text(hardware)) == 0) {
            ++right;
        } else {
            ++wrong;
        }
    }
    printf("%s %s: %d right, %d wrong, %d failed of %d\n", api, mode, right, wrong, failed, n);
    CHECK(wrong <= max_wrong);
    CHECK(right > 0);
    close_first(flat, board, handle);
    return failures;
}

/* The last reports on the wire, printed with a wrong success. */
#define RING 40
static unsigned char ring[RING][64];
static int ring_dir[RING];
static unsigned ring_next;

static void remember(void* context, int direction, const unsigned char* report, size_t length) {
    (void)context;
    memcpy(ring[ring_next % RING], report, length < 64 ? length : 64);
    ring_dir[ring_next % RING] = direction;
    ++ring_next;
}

static void print_ring(void) {
    for (unsigned i = ring_next > RING ? ring_next - RING : 0; i < ring_next; ++i) {
        fprintf(stderr, "  %s ", ring_dir[i % RING] ? "<<" : ">>");
        for (int b = 1; b < 24; ++b) {
            const unsigned char c = ring[i % RING][b];
            fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        }
        fprintf(stderr, "\n");
    }
}

/* The memory at 0x50 of port 0 (a FRAM: no pages, no write cycle) holds
 * pattern(i) at offset i. */
static unsigned char pattern(unsigned i) { return (unsigned char)(i * 7u + 3u); }

/* One call of shape k % 6 at step k: 1 right, 0 failed, -1 wrong data. A
 * write to an address where nothing answers must be refused: done is
 * wrong. */
static int soak_call(tav_board* board, int k) {
    char text[64] = {0};
    unsigned char data[16];
    const unsigned offset = (unsigned)(k * 13) % 200u;
    const unsigned length = 1u + (unsigned)k % 16u;
    int r;
    if (k % 6 == 5) {
        const unsigned char bytes[4] = {1, 2, 3, 4};
        r = board ? tav_i2c_write(board, 0, 0x33, 0, 1, bytes, 1 + (unsigned)k % 4)
                  : TAV_I2cWrite(0, 0x33, 0, 1, 1 + k % 4, bytes, 8, NULL);
        if (r == 0) return -1;
        return (board ? r == TAV_EBOARD : r == 5) ? 1 : 0;
    }
    switch (k % 6) {
        case 0:
            r = board ? tav_firmware_version(board, text, sizeof text) : TAV_GetFirmwareVersion(text, 31);
            return r != 0 ? 0 : strcmp(text, "1.0.0") == 0 ? 1 : -1;
        case 1:
            r = board ? tav_hardware_version(board, text, sizeof text) : TAV_GetHardwareVersion(text, 31);
            return r != 0 ? 0 : strcmp(text, "1.0") == 0 ? 1 : -1;
        case 2:
            r = board ? tav_ping(board) : TAV_CheckTargetReady();
            return r == 0 ? 1 : 0;
        default:
            memset(data, 0, sizeof data);
            r = board ? tav_i2c_read(board, 0, 0x50, offset, 1, data, length)
                      : TAV_I2cRead(0, 0x50, (int)offset, 1, length, data, 8, NULL);
            if (r != 0) return 0;
            for (unsigned i = 0; i < length; ++i) {
                if (data[i] != pattern(offset + i)) return -1;
            }
            return 1;
    }
}

static int soak(const char* api, const char* mode, int n, int max_wrong) {
    const int flat = strcmp(api, "flat") == 0;
    tav_board* board = NULL;
    hid_device* handle = NULL;
    if (!open_first(flat, &board, &handle)) return 1;
    /* The pattern goes in before any fault mode matters: written until it
     * reads back whole. */
    unsigned char image[256];
    for (unsigned i = 0; i < sizeof image; ++i) image[i] = pattern(i);
    for (int attempt = 0; attempt < 20; ++attempt) {
        int ok = 1;
        for (unsigned at = 0; at < sizeof image; at += 16) {
            unsigned char back[16];
            const int w = flat ? TAV_I2cWrite(0, 0x50, (int)at, 1, 16, image + at, 8, NULL)
                               : tav_i2c_write(board, 0, 0x50, at, 1, image + at, 16);
            const int r = flat ? TAV_I2cRead(0, 0x50, (int)at, 1, 16, back, 8, NULL)
                               : tav_i2c_read(board, 0, 0x50, at, 1, back, 16);
            if (w != 0 || r != 0 || memcmp(back, image + at, 16) != 0) ok = 0;
        }
        if (ok) break;
    }
    if (!flat) {
        CHECK(tav_board_set_checked(board, strcmp(mode, "checked") == 0) == 0);
        CHECK(tav_board_set_trace(board, remember, NULL) == 0);
    }
    int right = 0, wrong = 0, failed = 0;
    for (int k = 0; k < n; ++k) {
        const int r = soak_call(board, k);
        if (r > 0) ++right;
        if (r == 0) ++failed;
        if (r < 0) {
            ++wrong;
            if (wrong <= max_wrong) continue;
            fprintf(stderr, "call %d (shape %d) succeeded with another call's data; the last reports:\n", k, k % 6);
            print_ring();
        }
    }
    printf("soak %s %s: %d right, %d wrong, %d failed of %d\n", api, mode, right, wrong, failed, n);
    CHECK(wrong <= max_wrong);
    CHECK(right > 0);
    close_first(flat, board, handle);
    return failures;
}

static hid_device* volatile signal_handle;
static volatile sig_atomic_t signal_close_result = 1;

static void close_from_handler(int sig) {
    (void)sig;
    signal_close_result = TAV_CommunicationClose(signal_handle);
}

static int flat_signal_close(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = close_from_handler;
    sigemptyset(&sa.sa_mask);
    CHECK(sigaction(SIGALRM, &sa, NULL) == 0);
    for (int round = 0; round < 10; ++round) {
        hid_device* h = NULL;
        CHECK(TAV_CommunicationInit_withSerial(NULL, &h) == 0);
        if (h == NULL) return failures;
        signal_handle = h;
        signal_close_result = 1;
        /* The reply comes 40 ms after the command; the close 10 ms into the wait. */
        struct itimerval timer;
        memset(&timer, 0, sizeof timer);
        timer.it_value.tv_usec = 10000;
        CHECK(setitimer(ITIMER_REAL, &timer, NULL) == 0);
        char text[64];
        const int r = TAV_GetFirmwareVersion(text, 31);
        CHECK(signal_close_result == 0);
        /* The close lands in the wait; on a loaded machine it may come
         * before the command is written, and the write finds no board. */
        const int closed = r == TAV_READ_NO_DEVICE || r == TAV_WRITE_FAILED;
        if (!closed) fprintf(stderr, "round %d: %d (%s)\n", round, r, TAV_GetResultText(r));
        CHECK(closed);
        /* The close happened: the handle is no board of ours any more. */
        CHECK(TAV_CommunicationClose(h) == -3);
        CHECK(TAV_GetFirmwareVersion(text, 31) != 0);
        /* The abandoned command's reply lands on the closed node before the
         * next open, which would otherwise find it waiting. */
        sleep_ms(80);
    }
    /* The board was released whole: it opens and answers again. */
    hid_device* h = NULL;
    CHECK(TAV_CommunicationInit_withSerial(NULL, &h) == 0);
    char text[64] = {0};
    CHECK(TAV_GetFirmwareVersion(text, 31) == 0);
    CHECK(strcmp(text, "1.0.0") == 0);
    CHECK(TAV_CommunicationClose(h) == 0);
    return failures;
}

static volatile int race_failures;

static void* handle_rounds(void* unused) {
    (void)unused;
    for (int round = 0; round < 200; ++round) {
        tav_board* board = NULL;
        if (tav_board_open("SIM0002", &board) != 0 || board == NULL || tav_ping(board) != 0) ++race_failures;
        tav_board_close(board);
    }
    return NULL;
}

static int flat_handle_race(void) {
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, handle_rounds, NULL) == 0);
    for (int round = 0; round < 200; ++round) {
        hid_device* h = NULL;
        CHECK(TAV_CommunicationInit_withSerial(L"SIM0001", &h) == 0);
        char text[64] = {0};
        CHECK(TAV_GetFirmwareVersion(text, 31) == 0);
        CHECK(TAV_CommunicationClose(h) == 0);
    }
    pthread_join(thread, NULL);
    CHECK(race_failures == 0);
    return failures;
}

static int timeout_bound(unsigned ms) {
    tav_board* board = NULL;
    CHECK(tav_board_open(NULL, &board) == 0);
    if (board == NULL) return failures;
    CHECK(tav_board_set_timeout(board, ms) == 0);
    const double start = now_ms();
    CHECK(tav_ping(board) == TAV_ETIMEDOUT);
    const double took = now_ms() - start;
    printf("timeout %u ms: gave up after %.0f ms\n", ms, took);
    /* The first call re-synchronises, then sends its command: at most two
     * timeouts, far below the 3 s the board takes. */
    CHECK(took < 2.0 * ms + 1000.0);
    tav_board_close(board);
    return failures;
}

static int no_timeout(void) {
    tav_board* board = NULL;
    CHECK(tav_board_open(NULL, &board) == 0);
    if (board == NULL) return failures;
    CHECK(tav_board_set_timeout(board, 0) == 0);
    const int r = tav_ping(board);
    if (r != 0) fprintf(stderr, "ping: %s\n", tav_strerror(r));
    CHECK(r == 0);
    tav_board_close(board);
    return failures;
}

/* One request to tav-sim's control socket; 0 when it was taken. */
static int control(const char* request) {
    const char* path = getenv("TAV_SIM_CONTROL");
    if (path == NULL) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int ok = fd >= 0 && connect(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
             write(fd, request, strlen(request)) == (ssize_t)strlen(request);
    char answer[256] = {0};
    size_t n = 0;
    while (ok && n < sizeof answer - 1 && read(fd, answer + n, 1) == 1 && answer[n] != '\n') ++n;
    if (fd >= 0) close(fd);
    return ok && strncmp(answer, "ok", 2) == 0 ? 0 : -1;
}

/* Version reads in turn from call k on, each against its own text. -1 for
 * another call's text, 0 failed, 1 right. */
static int version_call(tav_board* board, int k) {
    char text[64] = {0};
    const int hardware = k % 2;
    const int r = hardware ? tav_hardware_version(board, text, sizeof text)
                           : tav_firmware_version(board, text, sizeof text);
    if (r != 0) return 0;
    return strcmp(text, expected_text(hardware)) == 0 ? 1 : -1;
}

/* Calls from k on until one succeeds: how many failed first (-1 for a wrong
 * reply), then ten more that must all succeed. */
static int settle(tav_board* board, int k) {
    int failed = 0;
    for (;; ++k) {
        const int r = version_call(board, k);
        if (r < 0) return -1;
        if (r > 0) break;
        if (++failed > 10) return failed;
    }
    for (int j = 1; j <= 10; ++j) {
        if (version_call(board, k + j) != 1) return 99;
    }
    return failed;
}

static int liveness(unsigned timeout_ms) {
    struct {
        const char* name;
        const char* request;
        int late;  /* the faulted replies come 1.5 timeouts late */
    } faults[] = {
        {"one reply lost", "fail 0 noreply 1\n", 0},
        {"two replies lost", "fail 0 noreply 2\n", 0},
        {"three replies lost", "fail 0 noreply 3\n", 0},
        {"two replies late", NULL, 2},
    };
    for (int checked = 0; checked <= 1; ++checked) {
        for (size_t f = 0; f < sizeof faults / sizeof faults[0]; ++f) {
            if (faults[f].late && timeout_ms > 1000) continue; /* late by 7.5 s: the 100 ms runs have it */
            tav_board* board = NULL;
            CHECK(tav_board_open(NULL, &board) == 0);
            if (board == NULL) return failures;
            CHECK(tav_board_set_timeout(board, timeout_ms) == 0);
            CHECK(tav_board_set_checked(board, checked) == 0);
            CHECK(settle(board, 0) == 0);
            const unsigned late_ms = timeout_ms * 3 / 2;
            char request[64];
            if (faults[f].late) {
                snprintf(request, sizeof request, "fail 0 delay %d %u\n", faults[f].late, late_ms);
            } else {
                snprintf(request, sizeof request, "%s", faults[f].request);
            }
            CHECK(control(request) == 0);
            int k = 1;
            for (int i = 0; i < 3; ++i, ++k) CHECK(version_call(board, k) >= 0);
            CHECK(control("fail 0 none\n") == 0);
            if (faults[f].late) sleep_ms((int)late_ms);
            const int failed = settle(board, k);
            printf("timeout %u ms, %s mode, %s: %d failed after the faults\n", timeout_ms,
                   checked ? "checked" : "default", faults[f].name, failed);
            CHECK(failed >= 0 && failed <= 2);
            /* Closed with answers owed: the next handle starts clean. */
            CHECK(control(faults[f].late ? request : faults[f].request) == 0);
            CHECK(version_call(board, k) >= 0);
            CHECK(control("fail 0 none\n") == 0);
            tav_board_close(board);
            if (faults[f].late) sleep_ms((int)late_ms);
            CHECK(tav_board_open(NULL, &board) == 0);
            if (board == NULL) return failures;
            CHECK(tav_board_set_timeout(board, timeout_ms) == 0);
            CHECK(tav_board_set_checked(board, checked) == 0);
            const int again = settle(board, 0);
            CHECK(again >= 0 && again <= 1);
            tav_board_close(board);
        }
    }
    return failures;
}

static int flat_late_exit(void) {
    hid_device* handle = NULL;
    CHECK(TAV_CommunicationInit_withSerial(NULL, &handle) == 0);
    CHECK(TAV_SetReplyTimeout(2000) == 0);
    CHECK(TAV_CheckTargetReady() == 0); /* the open's re-synchronisation, in time */
    CHECK(TAV_SetReplyTimeout(100) == 0);
    char text[64] = {0};
    CHECK(TAV_GetFirmwareVersion(text, 31) == TAV_REPLY_TIMEOUT);
    CHECK(TAV_CommunicationClose(handle) == 0);
    return failures;
}

static int flat_reopen(void) {
    hid_device* handle = NULL;
    int own = 0;
    for (int k = 0; k < 20; ++k) {
        CHECK(TAV_CommunicationInit_withSerial(NULL, &handle) == 0);
        CHECK(TAV_SetReplyTimeout(2000) == 0);
        CHECK(TAV_CheckTargetReady() == 0);
        /* The call before the close: it times out, its reply on its way. */
        CHECK(TAV_SetReplyTimeout(100) == 0);
        char text[64] = {0};
        CHECK(TAV_GetFirmwareVersion(text, 31) == TAV_REPLY_TIMEOUT);
        CHECK(TAV_CommunicationClose(handle) == 0);
        CHECK(TAV_CommunicationInit_withSerial(NULL, &handle) == 0);
        CHECK(TAV_SetReplyTimeout(2000) == 0);
        memset(text, 0, sizeof text);
        const int r = TAV_GetHardwareVersion(text, 31);
        if (r == 0 && strcmp(text, expected_text(1)) == 0) ++own;
        CHECK(r != 0 || strcmp(text, expected_text(1)) == 0);
        CHECK(TAV_CommunicationClose(handle) == 0);
    }
    printf("flat reopen: %d of 20 calls returned their own reply\n", own);
    CHECK(own == 20);
    CHECK(TAV_SetReplyTimeout(0) == 0);
    return failures;
}

int main(int argc, char** argv) {
    const char* scenario = argc > 1 ? argv[1] : "";
    int r = -1;
    if (strcmp(scenario, "alternate") == 0 && argc > 4) {
        r = alternate(argv[2], argv[3], atoi(argv[4]), argc > 5 ? atoi(argv[5]) : 0);
    }
    if (strcmp(scenario, "soak") == 0 && argc > 4) {
        r = soak(argv[2], argv[3], atoi(argv[4]), argc > 5 ? atoi(argv[5]) : 0);
    }
    if (strcmp(scenario, "flat-signal-close") == 0) r = flat_signal_close();
    if (strcmp(scenario, "flat-handle-race") == 0) r = flat_handle_race();
    if (strcmp(scenario, "timeout-bound") == 0 && argc > 2) r = timeout_bound((unsigned)atoi(argv[2]));
    if (strcmp(scenario, "no-timeout") == 0) r = no_timeout();
    if (strcmp(scenario, "liveness") == 0 && argc > 2) r = liveness((unsigned)atoi(argv[2]));
    if (strcmp(scenario, "flat-reopen") == 0) r = flat_reopen();
    if (strcmp(scenario, "flat-late-exit") == 0) r = flat_late_exit();
    if (r < 0) {
        fprintf(stderr, "usage: alignment_host SCENARIO (see the file's head)\n");
        return 2;
    }
    if (r != 0) fprintf(stderr, "%s: %d failure(s)\n", scenario, r);
    return r == 0 ? 0 : 1;
}
