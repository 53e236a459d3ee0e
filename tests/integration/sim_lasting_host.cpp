// SPDX-License-Identifier: MIT
// What a long tav-sim run holds, counted from its command (tav-sim is this
// program's parent): the testbed's entries, tav-sim's descriptors, threads
// and resident memory.
//
//   sim_lasting_host replug CYCLES [SLACK]
//       under --unplug-after N --replug-after-ms MS: CYCLES times, waits for
//       the board to be listed, opens it, pings it until it leaves, closes
//       it. Prints the counts after the first cycle and after the last, and
//       the mean time of the list that found the board over the first and
//       the last 100 cycles. With SLACK, fails when a count grew by more.
//   sim_lasting_host control CONNECTIONS [SLACK]
//       CONNECTIONS control connections one after another, each asking
//       "boards" and closing. Prints tav-sim's threads, descriptors and
//       memory after the first 100 and after the last; with SLACK, fails when
//       the count of threads, descriptors or memory mappings grew by more.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "check.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Entries in `path`, and below it when `deep` (never following links).
long count_entries(const std::string& path, bool deep = true) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return 0;
    long n = 0;
    while (const dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ++n;
        if (deep && e->d_type == DT_DIR) n += count_entries(path + "/" + e->d_name);
    }
    closedir(dir);
    return n;
}

std::string sim_proc(const char* what) { return "/proc/" + std::to_string(getppid()) + "/" + what; }

// A thread that ended without being joined keeps its stack mapped: its
// task is gone, its mappings are not.
long sim_mappings() {
    FILE* f = std::fopen(sim_proc("maps").c_str(), "r");
    if (!f) return -1;
    long n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
    return n;
}

long sim_rss_kib() {
    FILE* f = std::fopen(sim_proc("status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

struct Counts {
    long sys = 0, dev = 0, ioctl = 0, fds = 0, threads = 0, mappings = 0, rss_kib = 0;
    bool operator==(const Counts&) const = default;
};

Counts take() {
    const std::string root = std::getenv("UMOCKDEV_DIR") ? std::getenv("UMOCKDEV_DIR") : "";
    Counts c;
    c.sys = count_entries(root + "/sys");
    c.dev = count_entries(root + "/dev");
    c.ioctl = count_entries(root + "/ioctl");
    c.fds = count_entries(sim_proc("fd"), false);
    c.threads = count_entries(sim_proc("task"), false);
    c.mappings = sim_mappings();
    c.rss_kib = sim_rss_kib();
    return c;
}

// The counts once tav-sim has caught up with what this program did (a
// board it closed is retired on tav-sim's own time): the same twice in a
// row, memory aside.
Counts settled() {
    Counts last = take();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Counts now = take();
        const long rss = now.rss_kib;
        now.rss_kib = last.rss_kib;
        if (now == last) {
            now.rss_kib = rss;
            return now;
        }
        now.rss_kib = rss;
        last = now;
    }
    return last;
}

void print(const char* when, const Counts& c) {
    std::printf(
        "%s: testbed sys %ld dev %ld ioctl %ld entries; tav-sim %ld descriptors, %ld threads, "
        "%ld mappings, %ld KiB resident\n",
        when, c.sys, c.dev, c.ioctl, c.fds, c.threads, c.mappings, c.rss_kib);
}

// Waits for a board to be listed; the time of the list that found it.
double list_until_found() {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    tav_board_info info[4];
    for (;;) {
        const auto start = Clock::now();
        const int n = tav_board_list(info, 4);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (n >= 1) return us;
        if (n < 0) {
            std::fprintf(stderr, "tav_board_list: %d (%s)\n", n, tav_strerror(n));
            ++failures;
            return us;
        }
        if (Clock::now() > give_up) {
            std::fprintf(stderr, "no board listed for 10 s\n");
            ++failures;
            return us;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void one_cycle() {
    tav_board* board = nullptr;
    const int opened = tav_board_open(nullptr, &board);
    // Found and then gone before the open is a cycle too.
    if (opened != 0) {
        CHECK(opened == TAV_ENOBOARD || opened == TAV_EIO || opened == TAV_EUNPLUGGED);
        return;
    }
    for (int i = 0; i < 100000 && tav_ping(board) == 0; ++i) {}
    tav_board_close(board);
}

int replug(long cycles, long slack) {
    Counts first;
    double first_lists = 0, last_lists = 0;
    const long window = cycles < 200 ? cycles / 2 : 100;
    for (long cycle = 1; cycle <= cycles && failures == 0; ++cycle) {
        const double us = list_until_found();
        if (cycle <= window) first_lists += us;
        if (cycle > cycles - window) last_lists += us;
        if (cycle == 2) {
            first = settled();
            print("after the first cycle", first);
        }
        one_cycle();
    }
    (void)list_until_found();
    const Counts last = settled();
    print(("after " + std::to_string(cycles) + " cycles").c_str(), last);
    if (window > 0)
        std::printf("one list: %.1f us (mean of the first %ld cycles), %.1f us (the last %ld)\n",
                    first_lists / static_cast<double>(window), window, last_lists / static_cast<double>(window),
                    window);
    if (slack >= 0) {
        CHECK(last.sys <= first.sys + slack);
        CHECK(last.dev <= first.dev + slack);
        CHECK(last.ioctl <= first.ioctl + slack);
        CHECK(last.fds <= first.fds + slack);
        CHECK(last.threads <= first.threads + slack);
    }
    return failures == 0 ? 0 : 1;
}

bool ask_boards(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    bool ok =
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send(fd, "boards\n", 7, MSG_NOSIGNAL) == 7;
    char reply[256];
    std::size_t got = 0;
    while (ok && got < sizeof reply - 1) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - 1 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(reply, '\n', got)) break;
    }
    reply[got] = '\0';
    close(fd);
    return ok && std::strncmp(reply, "ok ", 3) == 0;
}

int control(long connections, long slack) {
    const char* path = std::getenv("TAV_SIM_CONTROL");
    if (!path) {
        std::fprintf(stderr, "TAV_SIM_CONTROL is not set: run under tav-sim\n");
        return 2;
    }
    Counts first;
    long refused = 0;
    for (long i = 1; i <= connections && refused < 10; ++i) {
        if (!ask_boards(path)) {
            std::fprintf(stderr, "connection %ld: no \"ok\" to \"boards\"\n", i);
            ++refused;
        }
        if (i == 100) {
            first = settled();
            print("after 100 connections", first);
        }
    }
    const Counts last = settled();
    print(("after " + std::to_string(connections) + " connections").c_str(), last);
    CHECK(refused == 0);
    if (slack >= 0) {
        CHECK(last.threads <= first.threads + slack);
        CHECK(last.fds <= first.fds + slack);
        // malloc gives threads arenas of their own, a few mappings each, as
        // it sees fit; an unjoined thread keeps two (stack and guard) for good.
        CHECK(last.mappings <= first.mappings + slack + 32);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const long count = argc > 2 ? std::atol(argv[2]) : 0;
    const long slack = argc > 3 ? std::atol(argv[3]) : -1;
    if ((mode != "replug" && mode != "control") || count < 1) {
        std::fprintf(stderr, "usage: sim_lasting_host replug CYCLES [SLACK] | control CONNECTIONS [SLACK]\n");
        return 2;
    }
    return mode == "replug" ? replug(count, slack) : control(count, slack);
}
