// SPDX-License-Identifier: MIT
// Finding our boards among the system's devices: the one seam besides
// hidapi's C functions. libtav.so implements it with libudev
// (transport/udev.cpp); the hidapi test double implements it from its device
// table, so the library's objects are the same in both.
//
// hidapi's own enumeration is never used: the one Debian 12 ships can crash
// while a board is unplugged in the middle of it.
#pragma once

#include <cstddef>
#include <cwchar>

namespace tav {

inline constexpr int kBoardPathSize = 256;  // a longer node path is not listed
inline constexpr int kBoardSerialSize = 512;  // USB strings hold at most 126 characters
inline constexpr int kBoardTextSize = 256;

// One attached board (vendor and product ours), as its device describes it
// at the moment it was read; every text is whole unless marked cut, and empty
// when the device does not have it (or lost it on the way out).
struct BoardRecord {
    char path[kBoardPathSize];  // the hidraw node, e.g. /dev/hidraw3
    bool has_serial;
    bool serial_cut;  // the serial was longer than serial holds
    wchar_t serial[kBoardSerialSize];
    wchar_t manufacturer[kBoardTextSize];
    wchar_t product[kBoardTextSize];
    unsigned short release;  // bcdDevice
    int interface_number;  // -1 when not known
};

// Receives each board; returns false to end the enumeration.
using BoardFound = bool (*)(const BoardRecord& record, void* context);

// Calls found for each attached board, in the system's enumeration order
// (the order hidapi and hid_open use). A board that goes away meanwhile is
// either described or left out, never a fault.
void enumerate_boards(BoardFound found, void* context);

// Describes the board whose hidraw node is path, from that node's own device
// alone; false when path is no node of a board of ours (or is gone).
bool describe_board_node(const char* path, BoardRecord* record);

// Whether the hidraw node at path and its device are still there: asked of
// the node itself (a failing board is often leaving, and must not be
// enumerated then).
bool board_node_present(const char* path);

}  // namespace tav
