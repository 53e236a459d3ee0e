// SPDX-License-Identifier: MIT
// Opening the board that -s, -i or -p chose, and closing it on every way out.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

tav_board* g_board = nullptr;

// Room for every board a desk holds: one enumeration in the common case,
// a second only when more interfaces are attached than this.
constexpr int kListedInterfaces = 32;

std::vector<tav_board_info> list_interfaces() {
    std::vector<tav_board_info> interfaces(kListedInterfaces);
    int count = tav_board_list(interfaces.data(), kListedInterfaces);
    if (count > kListedInterfaces) {
        interfaces.resize(static_cast<std::size_t>(count));
        count = tav_board_list(interfaces.data(), count);
    }
    if (count < 0) die("cannot list the boards: %s", tav_strerror(count));
    // A board unplugged in between shortens the list.
    interfaces.resize(std::min(interfaces.size(), static_cast<std::size_t>(count)));
    return interfaces;
}

bool same_text(const char* a, const char* b) { return std::strncmp(a, b, TAV_INFO_TEXT) == 0; }

// Interfaces of one USB device share its serial number and strings; a
// board without a serial cannot be told from another, so each of its
// interfaces stands alone.
bool same_board(const AttachedBoard& board, const tav_board_info& next) {
    const tav_board_info& first = board.interfaces.front();
    if (first.serial[0] == '\0' || first.serial_cut || next.serial_cut) return false;
    if (!same_text(first.serial, next.serial) || !same_text(first.manufacturer, next.manufacturer) ||
        !same_text(first.product, next.product) || first.release != next.release) {
        return false;
    }
    for (const tav_board_info& known : board.interfaces) {
        if (known.interface_number == next.interface_number) return false;  // a second board
    }
    return true;
}

std::vector<AttachedBoard> list_boards() {
    std::vector<AttachedBoard> boards;
    for (const tav_board_info& info : list_interfaces()) {
        bool placed = false;
        for (AttachedBoard& board : boards) {
            if (same_board(board, info)) {
                board.interfaces.push_back(info);
                placed = true;
                break;
            }
        }
        if (!placed) boards.push_back(AttachedBoard{{info}});
    }
    for (AttachedBoard& board : boards) {
        std::stable_sort(
            board.interfaces.begin(), board.interfaces.end(),
            [](const tav_board_info& a, const tav_board_info& b) { return a.interface_number < b.interface_number; });
    }
    return boards;
}

std::string attached_serials(const std::vector<AttachedBoard>& boards) {
    if (boards.empty()) return "no board is attached";
    std::string text = "attached: ";
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const tav_board_info& info = boards[i].interfaces.front();
        if (i > 0) text += ", ";
        text += printable(info.serial, strnlen(info.serial, sizeof info.serial));
    }
    return text;
}

// -vv: every report in hex up to its last non-zero byte (the zeros after
// it counted), then its text, on standard error like every other
// diagnostic.
void trace(void*, int direction, const unsigned char* report, std::size_t length) {
    if (g_options.verbose >= 2) {
        std::size_t used = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (report[i] != 0) used = i + 1;
        }
        std::string hex;
        for (std::size_t i = 0; i < used; ++i) hex += strprintf(i == 0 ? "%02x" : " %02x", report[i]);
        if (used < length) hex += strprintf(" (%zu zero bytes)", length - used);
        const std::string text = used > 1 ? printable(reinterpret_cast<const char*>(report) + 1, used - 1) : "";
        note("%s %s  |%s|", direction == 0 ? "sent:    " : "received:", hex.c_str(), text.c_str());
    }
    progress_report(direction);
}

[[noreturn]] void open_failed(int code, const char* which) {
    switch (code) {
    case TAV_EBUSY: {
        const long holder = tav_board_holder();
        if (holder > 0) die("%s is in use by process %ld", which, holder);
        die("%s is in use by another program", which);
    }
    case TAV_EACCES: die("no permission to open %s (is the udev rule installed? see the README)", which);
    default: die("cannot open %s: %s", which, tav_strerror(code));
    }
}

}  // namespace

tav_board* open_board() {
    if (g_board != nullptr) return g_board;
    tav_board* board = nullptr;
    int result = 0;
    std::string which;
    if (g_options.position > 0) {
        const std::vector<AttachedBoard> boards = list_boards();
        if (static_cast<std::size_t>(g_options.position) > boards.size()) {
            die("no board at position %d (%zu attached)", g_options.position, boards.size());
        }
        // A board's first interface carries its commands.
        const tav_board_info& info = boards[static_cast<std::size_t>(g_options.position - 1)].interfaces.front();
        which = strprintf("the board at position %d (%s)", g_options.position, info.path);
        result = tav_board_open_path(info.path, &board);
    } else if (!g_options.path.empty()) {
        const char* path = g_options.path.c_str();
        which = strprintf("the board at %s", path);
        result = tav_board_open_path(path, &board);
        if (result == TAV_ENOBOARD) {
            struct stat st {};
            if (stat(path, &st) != 0) die("no board at %s: %s", path, std::strerror(errno));
            die("no board at %s: not the hidraw node of a board (USB 0483:dada)", path);
        }
    } else if (!g_options.serial.empty()) {
        which = "board " + g_options.serial;
        result = tav_board_open(g_options.serial.c_str(), &board);
        if (result == TAV_ENOBOARD) {
            die("no board with serial number '%s' (%s)", g_options.serial.c_str(),
                attached_serials(list_boards()).c_str());
        }
    } else {
        which = "the board";
        result = tav_board_open(nullptr, &board);
        if (result == TAV_ENOBOARD) die("no board attached (USB 0483:dada)");
    }
    if (result != 0 || board == nullptr) open_failed(result, which.c_str());
    g_board = board;

    result = tav_board_set_timeout(board, g_options.timeout_ms);
    if (result != 0) die_call(result, "setting the reply timeout");
    result = tav_board_set_checked(board, g_options.checked ? 1 : 0);
    if (result != 0) die_call(result, "setting checked mode");
    // The trace only watches the reports: with it or without it the board
    // sees the same transfers.
    result = tav_board_set_trace(board, trace, nullptr);
    if (result != 0) die_call(result, "setting the report trace");
    if (g_options.verbose) {
        char serial[TAV_INFO_TEXT] = {};
        char path[TAV_INFO_TEXT] = {};
        tav_board_serial(board, serial, sizeof serial);
        tav_board_path(board, path, sizeof path);
        if (g_options.timeout_ms == 0) {
            note("opened board %s at %s, no reply timeout", serial, path);
        } else {
            note("opened board %s at %s, reply timeout %u ms", serial, path, g_options.timeout_ms);
        }
    }
    return board;
}

tav_board* current_board() { return g_board; }

void close_board() {
    if (g_board == nullptr) return;
    tav_board* board = g_board;
    g_board = nullptr;
    tav_board_close(board);
}

// For tav list: the same listing, so that positions agree with -i.
std::vector<AttachedBoard> attached_boards() { return list_boards(); }

}  // namespace tav_cli
