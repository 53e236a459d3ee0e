// SPDX-License-Identifier: MIT
// Handle lifetimes through the real hidapi, run under tav-sim: closed
// handles across many reopens, cancelling a wait from another thread and
// from a signal handler, a close from a signal handler inside a call, a
// close from another thread, and fork.
//
//   lifetime_host reopen N          N reopens; no closed handle ever acts
//   lifetime_host cancel            --reply-delay-ms 1000: a thread cancels the wait
//   lifetime_host close-thread      --reply-delay-ms 1000: a thread closes the board
//   lifetime_host signal-cancel     --reply-delay-ms 1000: SIGALRM's handler cancels
//   lifetime_host signal-close      --reply-delay-ms 1000: SIGALRM's handler closes
//   lifetime_host fork              a child forked after the open holds nothing
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <tav.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

tav_board* open_first() {
    tav_board* board = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    return board;
}

// The firmware version as the board sends it: proves the stream in step.
void check_in_step(tav_board* board) {
    char text[32] = {};
    CHECK_CODE(tav_firmware_version(board, text, sizeof text), 0);
    if (std::strcmp(text, "1.0.0") != 0) std::fprintf(stderr, "firmware version \"%s\"\n", text);
    CHECK(std::strcmp(text, "1.0.0") == 0);
    CHECK_CODE(tav_hardware_version(board, text, sizeof text), 0);
    if (std::strcmp(text, "1.0") != 0) std::fprintf(stderr, "hardware version \"%s\"\n", text);
    CHECK(std::strcmp(text, "1.0") == 0);
}

int reopen(int rounds) {
    std::vector<tav_board*> closed;
    for (int i = 0; i < rounds && failures < 10; ++i) {
        tav_board* board = open_first();
        if (board == nullptr) return 1;
        for (tav_board* old : closed) CHECK(old != board);
        CHECK_CODE(tav_ping(board), 0);
        // Every handle closed before fails and leaves the open board alone.
        for (tav_board* old : closed) {
            CHECK_CODE(tav_ping(old), TAV_EINVAL);
            CHECK_CODE(tav_board_cancel(old), TAV_EINVAL);
            tav_board_close(old);
        }
        CHECK_CODE(tav_ping(board), 0);
        tav_board_close(board);
        closed.push_back(board);
    }
    // The board was released every time: it opens again.
    tav_board* board = open_first();
    if (board != nullptr) check_in_step(board);
    tav_board_close(board);
    std::printf("%d reopens, every closed handle refused\n", rounds);
    return failures;
}

// Opens the board and brings its stream in step (its first exchange
// re-synchronises): what a later open finds owed is then only the reply of
// the call that is cut short.
tav_board* open_in_step() {
    tav_board* board = open_first();
    if (board == nullptr) return nullptr;
    CHECK_CODE(tav_board_set_timeout(board, 10000), 0);
    check_in_step(board);
    return board;
}

// A call waiting for a reply 1 s late ends within a fraction of a second of
// the cancel or close; the board is then in step again (or released).
int cancel_from_thread(bool close) {
    tav_board* board = open_in_step();
    if (board == nullptr) return 1;
    Clock::time_point cancelled_at{};
    long close_ms = -1;
    std::thread other([&] {
        // Not a multiple of the 50 ms wait slice: the cancel lands inside one.
        std::this_thread::sleep_for(std::chrono::milliseconds(225));
        cancelled_at = Clock::now();
        if (close) {
            tav_board_close(board);
            close_ms = ms_since(cancelled_at);
        } else {
            CHECK_CODE(tav_board_cancel(board), 0);
        }
    });
    char text[32] = {};
    const int r = tav_firmware_version(board, text, sizeof text);
    const long late = ms_since(cancelled_at);
    other.join();
    CHECK_CODE(r, TAV_ECANCELED);
    CHECK(late < 150);
    std::printf("%s: the call returned %ld ms after it\n", close ? "close" : "cancel", late);
    if (close) {
        CHECK(close_ms >= 0 && close_ms < 200);
        CHECK_CODE(tav_ping(board), TAV_EINVAL);
        board = open_first();
        if (board == nullptr) return failures;
        CHECK_CODE(tav_board_set_timeout(board, 10000), 0);
    }
    // The cancelled call's reply comes later: the next call re-synchronises.
    check_in_step(board);
    tav_board_close(board);
    return failures;
}

tav_board* g_board = nullptr;
std::atomic<bool> g_close_in_handler{false};
std::atomic<int> g_handled{0};
Clock::time_point g_signalled_at;

void on_alarm(int) {
    g_signalled_at = Clock::now();
    if (g_close_in_handler) {
        tav_board_close(g_board);
    } else {
        tav_board_cancel(g_board);
    }
    g_handled.fetch_add(1);
}

int from_signal_handler(bool close) {
    g_board = open_in_step();
    if (g_board == nullptr) return 1;
    g_close_in_handler = close;
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    const itimerval once{{0, 0}, {0, 200000}};
    setitimer(ITIMER_REAL, &once, nullptr);
    const int r = tav_ping(g_board);
    const long late = ms_since(g_signalled_at);
    CHECK(g_handled == 1);
    CHECK_CODE(r, TAV_ECANCELED);
    CHECK(late < 150);
    std::printf("signal handler %s: the call returned %ld ms after it\n", close ? "close" : "cancel", late);
    if (close) {
        // Closed as the call returned: the handle refuses, the board is free.
        CHECK_CODE(tav_ping(g_board), TAV_EINVAL);
        tav_board_close(g_board);
        g_board = open_first();
        if (g_board == nullptr) return failures;
        CHECK_CODE(tav_board_set_timeout(g_board, 10000), 0);
    }
    check_in_step(g_board);
    tav_board_close(g_board);
    return failures;
}

// How many of this process's descriptors are open on the file at path.
int descriptors_on(const char* path) {
    struct stat node {};
    if (stat(path, &node) != 0) return -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    for (const dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (fstat(std::atoi(e->d_name), &st) == 0 && st.st_dev == node.st_dev && st.st_ino == node.st_ino) ++n;
    }
    closedir(dir);
    return n;
}

int fork_child(tav_board* inherited, const char* path, pid_t parent, int to_parent, int from_parent) {
    CHECK_CODE(tav_ping(inherited), TAV_EFORKED);
    char text[32];
    CHECK_CODE(tav_firmware_version(inherited, text, sizeof text), TAV_EFORKED);
    CHECK_CODE(tav_board_set_timeout(inherited, 100), TAV_EFORKED);
    CHECK_CODE(tav_board_cancel(inherited), TAV_EFORKED);
    CHECK(std::strstr(tav_strerror(TAV_EFORKED), "open the board again") != nullptr);
    CHECK(descriptors_on(path) == 0);
    // The parent holds the board, and is named as its holder.
    tav_board* mine = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &mine), TAV_EBUSY);
    CHECK(tav_board_holder() == static_cast<long>(parent));
    char go = 0;
    if (write(to_parent, "R", 1) != 1 || read(from_parent, &go, 1) != 1) return failures + 1;
    // The parent has closed its handle: the board is free, though this
    // child still lives and has its inherited handle.
    CHECK_CODE(tav_board_open(nullptr, &mine), 0);
    if (mine != nullptr) check_in_step(mine);
    tav_board_close(inherited);
    CHECK_CODE(tav_ping(mine), 0);
    tav_board_close(mine);
    return failures;
}

int fork_scenario() {
    tav_board* board = open_first();
    if (board == nullptr) return 1;
    CHECK_CODE(tav_ping(board), 0);
    char path[256] = {};
    CHECK_CODE(tav_board_path(board, path, sizeof path), 0);
    CHECK(descriptors_on(path) == 2);  // the lock's and the HID layer's
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return 1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) _exit(fork_child(board, path, parent, up[1], down[0]) == 0 ? 0 : 1);
    char ready = 0;
    CHECK(read(up[0], &ready, 1) == 1);
    // The child took nothing from the stream and left the lock in place.
    check_in_step(board);
    CHECK(descriptors_on(path) == 2);
    tav_board_close(board);
    CHECK(write(down[1], "G", 1) == 1);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    board = open_first();
    if (board != nullptr) check_in_step(board);
    tav_board_close(board);
    std::printf("fork: the child refused every call and held nothing\n");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    int r = -1;
    if (scenario == "reopen" && argc > 2) r = reopen(std::atoi(argv[2]));
    if (scenario == "cancel") r = cancel_from_thread(false);
    if (scenario == "close-thread") r = cancel_from_thread(true);
    if (scenario == "signal-cancel") r = from_signal_handler(false);
    if (scenario == "signal-close") r = from_signal_handler(true);
    if (scenario == "fork") r = fork_scenario();
    if (r < 0) {
        std::fprintf(stderr,
                     "usage: lifetime_host reopen N | cancel | close-thread | signal-cancel | signal-close | fork\n");
        return 2;
    }
    if (r != 0) std::fprintf(stderr, "%s: %d failure(s)\n", scenario.c_str(), r);
    return r != 0 ? 1 : 0;
}
