// SPDX-License-Identifier: MIT
// tav-i2cdev: runs a program with the boards' I2C ports as /dev/i2c-N, so
// that unmodified Linux I2C programs (i2c-tools, smbus2, periphery, any
// ioctl user) reach the devices on them.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "adapter.h"
#include "guard.h"
#include "launch.h"
#include "nodes.h"

namespace {

using tav_launch::die;
using tav_launch::parse_number;

// The bridge's own failures; 126 and 127 are PROGRAM that cannot be run.
constexpr int kExitFailure = 125;
constexpr int kMaxBoards = 64;

void usage(FILE* out) {
    std::fputs(
        "Usage: tav-i2cdev [OPTIONS] [--] PROGRAM [ARGS...]\n"
        "       tav-i2cdev [OPTIONS] --list\n"
        "Run PROGRAM with the I2C ports of TAV boards as /dev/i2c-N, numbered from\n"
        "--first in board order, then port order, with the sysfs entries i2c-tools\n"
        "read. PROGRAM and its children reach them through the kernel's i2c-dev\n"
        "interface (I2C_RDWR, I2C_SMBUS, I2C_SLAVE, I2C_FUNCS, read, write) as\n"
        "served by umockdev's preload library; statically linked programs are not\n"
        "reached. tav-i2cdev exits with PROGRAM's status (128+N for signal N) and\n"
        "releases the boards when it ends; its own failures exit with 125.\n"
        "\n"
        "Options:\n"
        "  -s, --serial SERIAL   serve this board (repeatable; default: every board)\n"
        "  -i, --position N      serve the Nth board of 'tav list', from 0 (repeatable)\n"
        "  -f, --first N         number of the first node (default 0)\n"
        "  -l, --list            print the nodes and what they serve, then exit\n"
        "  -h, --help            show this help and exit\n"
        "      --version         show the version and exit\n"
        "\n"
        "Examples:\n"
        "  tav-i2cdev -- i2cdetect -l\n"
        "  tav-i2cdev -s SIM0001 -- sh -c 'i2cset -y 0 0x50 0x10 0xab && sleep 0.01 && i2cget -y 0 0x50 0x10'\n"
        "  tav-sim -- tav-i2cdev -- i2ctransfer -y 0 w1@0x50 0x10 r4\n"
        "  tav-sim -- tav-i2cdev -- python3 my-smbus2-script.py\n"
        "(An EEPROM takes no request for up to 5 ms after a write: hence the sleep.)\n",
        out);
}

// Which boards to serve, as named on the command line.
struct Selection {
    // Decides which of the other two fields counts; the unused one holds a filler, an empty serial
    // or position -1.
    bool by_serial;
    std::string serial;
    long position;
};

std::string describe(const Selection& s) {
    return s.by_serial ? "board " + s.serial : "board at position " + std::to_string(s.position);
}

// The holder is looked up only for TAV_EBUSY. If no positive process id comes back, the busy
// result falls through to the general text with its code.
std::string open_failure(const std::string& which, int result) {
    if (result == TAV_EBUSY) {
        const long holder = tav_board_holder();
        if (holder > 0) return which + " is in use by process " + std::to_string(holder);
    }
    return "cannot open " + which + ": " + tav_strerror(result) + " (" + std::to_string(result) + ")";
}

// The boards to serve, opened, in the order they were named (or listed).
std::vector<std::unique_ptr<i2cdev::Board>> open_boards(const std::vector<Selection>& selections) {
    tav_board_info infos[kMaxBoards];
    const int listed = tav_board_list(infos, kMaxBoards);
    if (listed < 0) die(std::string("cannot list the boards: ") + tav_strerror(listed));
    // Loops over infos must use this clamped value, since listed could exceed the array: 70 listed
    // would give 64 here, while the message for an unmatched selection still reports 70.
    const int count = listed < kMaxBoards ? listed : kMaxBoards;
    std::vector<int> chosen;
    // With nothing named, every listed board is taken in listing order and the selection loop
    // below has nothing to do.
    if (selections.empty()) {
        for (int i = 0; i < count; ++i) chosen.push_back(i);
        if (chosen.empty()) die("no board attached");
    }
    for (const Selection& s : selections) {
        int index = -1;
        for (int i = 0; i < count && index < 0; ++i)
            if (s.by_serial ? s.serial == infos[i].serial : s.position == i) index = i;
        if (index < 0) die("no " + describe(s) + " (" + std::to_string(listed) + " attached)");
        // Duplicates are compared by resolved index, so a serial and a position that mean the same
        // board are caught too. No board is open yet, so die needs no cleanup here.
        for (int c : chosen)
            if (c == index) die(describe(s) + " is named twice");
        chosen.push_back(index);
    }
    std::vector<std::unique_ptr<i2cdev::Board>> boards;
    for (int index : chosen) {
        auto board = std::make_unique<i2cdev::Board>();
        board->serial = infos[index].serial;
        board->path = infos[index].path;
        const std::string which = "board " + board->serial + " (" + board->path + ")";
        const int result = tav_board_open_path(infos[index].path, &board->handle);
        if (result != 0) {
            // Only boards opened earlier are in the vector; the one that failed has not been
            // added.
            for (auto& b : boards) tav_board_close(b->handle);
            die(open_failure(which, result));
        }
        boards.push_back(std::move(board));
    }
    return boards;
}

// The board cannot report its ports: they end where a scan is answered
// "no such port".
std::string count_ports(i2cdev::Board& board) {
    for (unsigned port = 0; port <= 255; ++port) {
        unsigned char addresses[256];
        std::size_t count = 0;
        const int result = tav_i2c_scan(board.handle, port, addresses, sizeof addresses, &count);
        int code = 0;
        if (result == TAV_EBOARD && tav_board_error(board.handle, &code, nullptr, 0) == 0 && code == TAV_BOARD_NO_PORT)
            break;
        if (result != 0)
            return "scanning port " + std::to_string(port) + " of board " + board.serial + ": " + tav_strerror(result) +
                   " (" + std::to_string(result) + ")";
        board.ports = port + 1;
    }
    return "";
}

// The guard: beside this program in the build tree, else where it is
// installed.
std::string guard_library() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<std::string> candidates;
    if (length > 0) {
        std::string dir(self, static_cast<std::size_t>(length));
        dir.erase(dir.find_last_of('/') + 1);
        candidates.push_back(dir + TAV_I2CDEV_GUARD_NAME);
    }
    candidates.push_back(std::string(TAV_I2CDEV_GUARD_DIR) + "/" + TAV_I2CDEV_GUARD_NAME);
    for (const std::string& c : candidates)
        if (::access(c.c_str(), R_OK) == 0) return c;
    die("cannot find " + std::string(TAV_I2CDEV_GUARD_NAME) + " (looked for " + candidates.back() +
        "): reinstall tav-tools");
}

// The Board objects stay in the vector, so the adapters' pointers to them remain valid; only the
// handles are given up.
void close_boards(std::vector<std::unique_ptr<i2cdev::Board>>& boards) {
    for (auto& b : boards) {
        tav_board_close(b->handle);
        b->handle = nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tav_launch::set_program("tav-i2cdev", kExitFailure);
    std::vector<Selection> selections;
    long first = 0;
    bool list = false;
    enum { kVersion = 256 };
    static const option options[] = {
        {"serial", required_argument, nullptr, 's'},
        {"position", required_argument, nullptr, 'i'},
        {"first", required_argument, nullptr, 'f'},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    // "+": stop at PROGRAM, so its own options are left alone.
    while ((c = getopt_long(argc, argv, "+s:i:f:lh", options, nullptr)) != -1) {
        switch (c) {
        case 's':
            if (!*optarg) die("a serial must not be empty");
            selections.push_back(Selection{true, optarg, -1});
            break;
        case 'i':
            selections.push_back(Selection{false, "", parse_number(optarg, "position", 0, kMaxBoards - 1)});
            break;
        case 'f': first = parse_number(optarg, "first node number", 0, 255); break;
        case 'l': list = true; break;
        case 'h': usage(stdout); return 0;
        case kVersion: std::printf("tav-i2cdev %s\n", TAV_I2CDEV_VERSION); return 0;
        default: usage(stderr); return kExitFailure;
        }
    }
    if (list && optind < argc) die("--list runs no program");
    if (!list && optind >= argc) {
        std::fputs("tav-i2cdev: no program given\n", stderr);
        usage(stderr);
        return kExitFailure;
    }

    const std::string guard = list ? "" : guard_library();

    // The boards are found and opened in the environment we were given
    // (under tav-sim: its testbed), before our own testbed replaces it.
    const tav_launch::SavedVariable outer = tav_launch::save_variable("UMOCKDEV_DIR");
    std::vector<std::unique_ptr<i2cdev::Board>> boards = open_boards(selections);
    std::vector<std::unique_ptr<i2cdev::Adapter>> adapters;
    for (auto& board : boards) {
        const std::string failure = count_ports(*board);
        if (!failure.empty()) {
            close_boards(boards);
            die(failure);
        }
        for (unsigned port = 0; port < board->ports; ++port) {
            auto a = std::make_unique<i2cdev::Adapter>();
            a->board = board.get();
            a->port = port;
            a->number = static_cast<int>(first + static_cast<long>(adapters.size()));
            a->name = "TAV " + board->serial + " port " + std::to_string(port);
            adapters.push_back(std::move(a));
        }
    }
    if (first + static_cast<long>(adapters.size()) > 256) {
        close_boards(boards);
        die("node numbers past i2c-255");
    }
    if (list) {
        for (const auto& a : adapters)
            std::printf("/dev/i2c-%d\t%s\tport %u\t%s\n", a->number, a->board->serial.c_str(), a->port,
                        a->board->path.c_str());
        close_boards(boards);
        return 0;
    }
    if (adapters.empty()) {
        close_boards(boards);
        die("the boards have no I2C port");
    }

    // The testbed goes under a short TMPDIR; creating it points UMOCKDEV_DIR
    // at it. Both are put back at once: the boards (which the library looks
    // up again when a transfer fails) live where they were, and PROGRAM gets
    // the TMPDIR it was given.
    const tav_launch::SavedVariable tmpdir = tav_launch::use_short_tmpdir();
    const auto put_back = [&] {
        outer.put_back();
        tmpdir.put_back();
    };
    std::unique_ptr<i2cdev::Nodes> nodes;
    try {
        std::vector<i2cdev::Adapter*> served;
        for (auto& a : adapters) served.push_back(a.get());
        nodes = std::make_unique<i2cdev::Nodes>(served, put_back);
    } catch (const std::exception& e) {
        close_boards(boards);
        die(e.what());
    }

    // PROGRAM needs umockdev's preload library to see the nodes, and the
    // guard in front of it. Under tav-sim umockdev's is there already.
    tav_launch::ChildEnvironment env({"LD_PRELOAD", "UMOCKDEV_DIR", TAV_I2CDEV_NODES_ENV});
    env.add("LD_PRELOAD", tav_launch::child_preload({guard}));
    env.add("UMOCKDEV_DIR", nodes->root_dir());
    env.add(TAV_I2CDEV_NODES_ENV, nodes->identities());

    // Interrupts from the terminal reach PROGRAM directly; terminations aimed
    // at the bridge are passed on, and the boards are released after it ends.
    tav_launch::pass_on_terminations();

    // PROGRAM cannot outlive the bridge, whose nodes it uses: it is killed
    // when the bridge dies, however the bridge dies.
    const pid_t child = tav_launch::start_child(argv + optind, env.envp(), true);
    if (child < 0) {
        const int error = errno;
        nodes.reset();
        close_boards(boards);
        die(std::string("fork: ") + std::strerror(error));
    }
    int status = 0;
    if (!tav_launch::wait_child(child, &status)) status = kExitFailure << 8;
    nodes.reset();
    close_boards(boards);
    return tav_launch::exit_status(status, kExitFailure);
}
