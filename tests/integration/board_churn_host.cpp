// SPDX-License-Identifier: MIT
// Boards that come and go while the host looks for them, through the real
// stack under tav-sim with --unplug-after N --replug-after-ms MS: the board
// leaves after N reports and a new one comes back MS later, again and again.
//
//   board_churn_host race LISTS RECONNECTORS
//       RECONNECTORS threads each open the board, ping it until it goes, close
//       it and start again; one more thread calls tav_board_list() LISTS times
//       and the flat API's scan after every tenth list. Nothing may crash,
//       every list sees at most the one board, whole, and every failure is a
//       clean code.
//   board_churn_host open-path
//       opens the board by its path and by a path that names no board of
//       ours, and checks the path after an unplug (no --replug-after-ms).
#include <tav.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "check.hpp"

namespace {

bool is_clean_failure(int code) {
    return code == TAV_EUNPLUGGED || code == TAV_EIO || code == TAV_ETIMEDOUT || code == TAV_EPROTO;
}

bool is_clean_open_failure(int code) {
    // A board on its way out can be found and then be gone at open, or still
    // be held by a reconnecting thread of this process.
    return code == TAV_ENOBOARD || code == TAV_EIO || code == TAV_EBUSY || code == TAV_EACCES;
}

struct Tally {
    std::atomic<long> pings{0};
    std::atomic<long> opens{0};
    std::atomic<long> losses{0};
    std::atomic<long> seen{0};
    std::atomic<long> empty{0};
};

void reconnect(const std::atomic<bool>& done, Tally& tally) {
    while (!done && failures < 20) {
        tav_board* board = nullptr;
        const int opened = tav_board_open(nullptr, &board);
        if (opened != 0) {
            if (!is_clean_open_failure(opened)) {
                std::fprintf(stderr, "open: %d (%s)\n", opened, tav_strerror(opened));
                ++failures;
            }
            usleep(200);
            continue;
        }
        ++tally.opens;
        for (;;) {
            const int r = tav_ping(board);
            if (r == 0) {
                ++tally.pings;
                continue;
            }
            if (!is_clean_failure(r)) {
                std::fprintf(stderr, "ping: %d (%s)\n", r, tav_strerror(r));
                ++failures;
            }
            ++tally.losses;
            break;
        }
        tav_board_close(board);
    }
}

void list(long lists, Tally& tally) {
    tav_board_info info[4];
    for (long i = 0; i < lists && failures < 20; ++i) {
        std::memset(info, 0, sizeof info);
        const int n = tav_board_list(info, 4);
        CHECK(n == 0 || n == 1);
        if (n == 1) {
            ++tally.seen;
            CHECK(std::strncmp(info[0].path, "/dev/hidraw", 11) == 0);
            CHECK(std::strcmp(info[0].serial, "SIM0001") == 0);
            // A board seen as it leaves may have lost its attributes already.
            CHECK(info[0].release == 0x0100 || info[0].release == 0);
        } else {
            ++tally.empty;
        }
        if (i % 10 == 0) {
            const int scanned = TAV_ScanAvailableUsbConnection(0);
            CHECK(scanned == 0 || scanned == 1);
        }
    }
}

int race(long lists, int reconnectors) {
    Tally tally;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < reconnectors; ++t) threads.emplace_back([&] { reconnect(done, tally); });
    list(lists, tally);
    // The lister may take the HID lock often enough to slow the others: go
    // on listing until the board has come and gone meanwhile (or 20 s).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((tally.opens < 2 || tally.losses < 1) && failures < 20 && std::chrono::steady_clock::now() < give_up) {
        list(100, tally);
        lists += 100;
    }
    done = true;
    for (auto& t : threads) t.join();
    std::printf("%ld lists (%ld saw the board, %ld none), %ld opens, %ld pings, %ld losses\n", lists, tally.seen.load(),
                tally.empty.load(), tally.opens.load(), tally.pings.load(), tally.losses.load());
    // The race only counts when the board really came and went meanwhile.
    CHECK(tally.opens > 1);
    CHECK(tally.losses > 0);
    CHECK(tally.seen > 0);
    return failures == 0 ? 0 : 1;
}

int open_path() {
    tav_board_info info{};
    CHECK(tav_board_list(&info, 1) == 1);
    tav_board* board = nullptr;
    CHECK(tav_board_open_path("/dev/null", &board) == TAV_ENOBOARD);
    CHECK(board == nullptr);
    CHECK(tav_board_open_path("/dev/hidraw999", &board) == TAV_ENOBOARD);
    CHECK(tav_board_open_path("", &board) == TAV_ENOBOARD);
    CHECK(tav_board_open_path(info.path, &board) == 0);
    if (board == nullptr) return 1;
    char serial[64] = "";
    CHECK(tav_board_serial(board, serial, sizeof serial) == 0);
    CHECK(std::strcmp(serial, "SIM0001") == 0);
    tav_board* second = nullptr;
    CHECK(tav_board_open_path(info.path, &second) == TAV_EBUSY);
    // The board leaves after its 40th report; the failure names the unplug.
    int r = 0;
    for (int i = 0; i < 100 && r == 0; ++i) r = tav_ping(board);
    CHECK(r == TAV_EUNPLUGGED);
    tav_board_close(board);
    CHECK(tav_board_open_path(info.path, &board) == TAV_ENOBOARD);
    CHECK(tav_board_list(nullptr, 0) == 0);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "race") == 0) return race(std::atol(argv[2]), std::atoi(argv[3]));
    if (argc == 2 && std::strcmp(argv[1], "open-path") == 0) return open_path();
    std::fprintf(stderr, "usage: board_churn_host race LISTS RECONNECTORS | open-path\n");
    return 2;
}
