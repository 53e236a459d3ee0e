// SPDX-License-Identifier: MIT
// The handle API through the real hidapi, run under tav-sim: several boards
// from several threads, several threads on one board, the node lock between
// processes (a second opener, a holder killed with SIGKILL), and signals
// while a call waits.
//
//   handle_host boards N        --boards N: a thread per board
//   handle_host one-handle      several threads on one handle
//   handle_host lock-second     a second process is refused, the first's traffic untouched
//   handle_host lock-killed     a holder killed with SIGKILL releases the board
//   handle_host signals         --reply-delay-ms 20, SIGALRM every 7 ms
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <tav.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"

namespace {

constexpr unsigned kEeprom = 0x50;

// The byte that board b, round r keeps at register reg: differs between
// boards, rounds and registers.
unsigned char pattern(int b, int r, unsigned reg) { return static_cast<unsigned char>(b * 67 + r * 13 + reg * 5 + 1); }

// Writes and reads back 16 bytes of the EEPROM per round; every byte read
// must be this writer's.
void eeprom_rounds(tav_board* board, int who, int rounds, unsigned first_reg, unsigned span) {
    for (int r = 0; r < rounds && failures < 20; ++r) {
        const unsigned reg = first_reg + (static_cast<unsigned>(r) * 16) % span;
        unsigned char out[16], in[16];
        for (unsigned i = 0; i < 16; ++i) out[i] = pattern(who, r, reg + i);
        CHECK_CODE(tav_i2c_write(board, 0, kEeprom, reg, 1, out, sizeof out), 0);
        std::memset(in, 0, sizeof in);
        CHECK_CODE(tav_i2c_read(board, 0, kEeprom, reg, 1, in, sizeof in), 0);
        if (std::memcmp(in, out, sizeof in) != 0) {
            std::fprintf(stderr, "writer %d round %d: read back another's data\n", who, r);
            ++failures;
        }
    }
}

int boards(int n) {
    std::vector<tav_board_info> info(static_cast<std::size_t>(n) + 1);
    CHECK_CODE(tav_board_list(info.data(), n + 1), n);
    std::vector<std::thread> threads;
    for (int b = 0; b < n; ++b) {
        threads.emplace_back([b, &info] {
            tav_board* board = nullptr;
            CHECK_CODE(tav_board_open(info[static_cast<std::size_t>(b)].serial, &board), 0);
            if (board == nullptr) return;
            char serial[64];
            CHECK_CODE(tav_board_serial(board, serial, sizeof serial), 0);
            CHECK(std::strcmp(serial, info[static_cast<std::size_t>(b)].serial) == 0);
            CHECK_CODE(tav_i2c_set_clock(board, 0, 100000 + static_cast<unsigned long>(b) * 1000), 0);
            eeprom_rounds(board, b, 40, 0, 128);
            unsigned long hz = 0;
            CHECK_CODE(tav_i2c_get_clock(board, 0, &hz), 0);
            CHECK(hz == 100000 + static_cast<unsigned long>(b) * 1000);
            tav_board_close(board);
        });
    }
    for (auto& t : threads) t.join();
    // Each board keeps its own writer's last round.
    for (int b = 0; b < n; ++b) {
        tav_board* board = nullptr;
        CHECK_CODE(tav_board_open(info[static_cast<std::size_t>(b)].serial, &board), 0);
        if (board == nullptr) continue;
        const int r = 39;
        const unsigned reg = (r * 16) % 128;
        unsigned char in[16];
        CHECK_CODE(tav_i2c_read(board, 0, kEeprom, reg, 1, in, sizeof in), 0);
        for (unsigned i = 0; i < 16; ++i) CHECK(in[i] == pattern(b, r, reg + i));
        tav_board_close(board);
    }
    return failures;
}

int one_handle() {
    tav_board* board = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    if (board == nullptr) return 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, board] {
            for (int i = 0; i < 15 && failures < 20; ++i) {
                // Each thread has a 64-byte region of its own.
                eeprom_rounds(board, t, 1, static_cast<unsigned>(t) * 64 + (static_cast<unsigned>(i) * 16) % 64, 16);
                char text[32] = {};
                if (i % 2 == 0) {
                    CHECK_CODE(tav_firmware_version(board, text, sizeof text), 0);
                    CHECK(std::strcmp(text, "1.0.0") == 0);
                } else {
                    CHECK_CODE(tav_hardware_version(board, text, sizeof text), 0);
                    CHECK(std::strcmp(text, "1.0") == 0);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    tav_board_close(board);
    return failures;
}

// Runs this program again with the given scenario; returns its pid.
pid_t spawn(const char* scenario, const std::string& argument) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "handle_host", scenario, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The second process: refused through both APIs, told who holds the board.
int second_opener(long holder) {
    tav_board* board = reinterpret_cast<tav_board*>(&board);
    CHECK_CODE(tav_board_open(nullptr, &board), TAV_EBUSY);
    CHECK(board == nullptr);
    CHECK(tav_board_holder() == holder);
    CHECK(std::strstr(tav_strerror(TAV_EBUSY), "in use") != nullptr);
    tav_board_info info{};
    CHECK_CODE(tav_board_list(&info, 1), 1);
    CHECK_CODE(tav_board_open_path(info.path, &board), TAV_EBUSY);
    CHECK(tav_board_holder() == holder);
    hid_device* flat = nullptr;
    CHECK_CODE(TAV_CommunicationInit_withSerial(nullptr, &flat), 1);
    std::printf("second opener: %s, held by %ld\n", tav_strerror(TAV_EBUSY), tav_board_holder());
    return failures;
}

int lock_second() {
    tav_board* board = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    if (board == nullptr) return 1;
    eeprom_rounds(board, 1, 5, 0, 256);
    const pid_t child = spawn("second-opener", std::to_string(getpid()));
    // Traffic while the second process tries: untouched.
    for (int i = 0; i < 20; ++i) eeprom_rounds(board, 2, 1, static_cast<unsigned>(i) * 16 % 256, 16);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    eeprom_rounds(board, 3, 5, 0, 256);
    tav_board_close(board);
    // Released: the next opener succeeds.
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    CHECK_CODE(tav_ping(board), 0);
    tav_board_close(board);
    return failures;
}

int holder(int ready_fd) {
    tav_board* board = nullptr;
    if (tav_board_open(nullptr, &board) != 0 || tav_ping(board) != 0) return 1;
    if (write(ready_fd, "R", 1) != 1) return 1;
    for (;;) pause();
}

int lock_killed() {
    int pipe_fds[2];
    CHECK(pipe(pipe_fds) == 0);
    const pid_t child = spawn("holder", std::to_string(pipe_fds[1]));
    close(pipe_fds[1]);
    char ready = 0;
    CHECK(read(pipe_fds[0], &ready, 1) == 1 && ready == 'R');
    tav_board* board = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &board), TAV_EBUSY);
    CHECK(tav_board_holder() == static_cast<long>(child));
    CHECK(kill(child, SIGKILL) == 0);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The kernel dropped the lock with the process.
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    if (board == nullptr) return failures;
    CHECK(tav_board_holder() == 0);
    CHECK_CODE(tav_ping(board), 0);
    eeprom_rounds(board, 4, 3, 0, 256);
    tav_board_close(board);
    return failures;
}

std::atomic<int> alarms{0};  // lock-free, so safe in a handler
void on_alarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

int signals() {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    tav_board* board = nullptr;
    CHECK_CODE(tav_board_open(nullptr, &board), 0);
    if (board == nullptr) return 1;
    const itimerval every_7ms{{0, 7000}, {0, 7000}};
    setitimer(ITIMER_REAL, &every_7ms, nullptr);
    for (int i = 0; i < 40; ++i) {
        char text[32] = {};
        const bool hardware = i % 2 == 0;
        const int r =
            hardware ? tav_hardware_version(board, text, sizeof text) : tav_firmware_version(board, text, sizeof text);
        const char* want = hardware ? "1.0" : "1.0.0";
        if (r != 0 || std::strcmp(text, want) != 0) {
            std::fprintf(stderr, "call %d: %d (%s) \"%s\", expected \"%s\"\n", i + 1, r, tav_strerror(r), text, want);
            ++failures;
        }
    }
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    CHECK(alarms > 40);
    tav_board_close(board);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    int r = -1;
    if (scenario == "boards" && argc > 2) r = boards(std::atoi(argv[2]));
    if (scenario == "one-handle") r = one_handle();
    if (scenario == "lock-second") r = lock_second();
    if (scenario == "second-opener" && argc > 2) r = second_opener(std::atol(argv[2]));
    if (scenario == "lock-killed") r = lock_killed();
    if (scenario == "holder" && argc > 2) r = holder(std::atoi(argv[2]));
    if (scenario == "signals") r = signals();
    if (r < 0) {
        std::fprintf(stderr, "usage: handle_host boards N | one-handle | lock-second | lock-killed | signals\n");
        return 2;
    }
    if (r != 0) std::fprintf(stderr, "%s: %d failure(s)\n", scenario.c_str(), r);
    return r != 0 ? 1 : 0;
}
