// SPDX-License-Identifier: MIT
// Emulated hidraw devices: board models presented to the real hidapi-hidraw
// through umockdev, with no kernel support. Each board gets a USB device,
// one or more USB interfaces with a HID device and a hidraw node each. The
// node is a FIFO in packet mode, so every 64-byte input report is one read;
// output reports and the one ioctl hidapi issues on open are answered by a
// umockdev ioctl handler.
//
// Only a process started with LD_PRELOAD=libumockdev-preload.so.0 and this
// process's UMOCKDEV_DIR sees the boards (tav-sim starts its command so).
// One instance per process: umockdev keeps one testbed per process.
//
// A node keeps one report queue, shared by every descriptor open on it (a
// real hidraw node has one per descriptor); it is emptied when the last one
// closes, so a late reply never greets the next open.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavsim {

using HidrawClock = std::chrono::steady_clock;

// One input report of a reply, to be readable from ready_at on.
struct ReplyReport {
    std::array<std::uint8_t, 64> bytes{};
    HidrawClock::time_point ready_at{};
};

// What an emulated board needs of a board model. Called on umockdev's worker
// thread, one report at a time per board.
struct Responder {
    // One output report (as the host wrote it, report ID first) in; the input
    // reports of any completed reply appended to out.
    std::function<void(const std::uint8_t* report, std::size_t length, HidrawClock::time_point now,
                       std::vector<ReplyReport>& out)>
        receive;
    // Asked after each report; true unplugs the board once the reports it
    // still sent are out (at once when it sent none). May be empty.
    std::function<bool()> unplugged;
};

struct BoardOptions {
    std::string serial = "SIM0001";  // HID_UNIQ: what hidapi reports as the serial number
    std::string manufacturer = "TAV";
    std::string product = "TAV I2C/GPIO board";
    unsigned bcd_device = 0x0100;
    int interfaces = 1;  // HID interfaces, each its own hidraw node
};

class EmulatedHidraw {
public:
    // Creates the umockdev testbed (and sets UMOCKDEV_DIR in this process's
    // environment). Throws std::runtime_error when umockdev fails.
    EmulatedHidraw();
    // Waits for any umockdev callback in flight and turns later ones away,
    // stops the reply writer and removes the testbed. Every host handle on
    // the devices must be closed by then.
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw&) = delete;
    EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

    // Attaches a board; returns its number (0, 1, ...). Boards enumerate in
    // the order they were added. Throws std::runtime_error.
    std::size_t add_board(const BoardOptions& options, Responder responder);

    // Unplugs a board now: its devices leave the testbed (every sysfs entry,
    // the node and any symlink to it in /dev), reads fail with EIO, writes
    // with ENODEV and a waiting reader is woken. Once the host has closed its
    // last descriptor on the board's nodes, the board is retired: its ioctl
    // handlers, FIFO ends and record go. Unplugging a board that has gone
    // does nothing.
    void unplug(std::size_t board);
    bool unplugged(std::size_t board) const;

    // Told the number of each board once it has gone, on whichever thread
    // unplugged it (umockdev's or the reply writer's), so it must return
    // quickly and add no board itself. Set it before adding boards. A board
    // plugged in again is a new board (new number, new device nodes): a
    // handle on the old nodes keeps failing, as after a real replug.
    void on_unplug(std::function<void(std::size_t board)> hook);

    // Output reports the board received so far (0 once it is retired).
    long reports_received(std::size_t board) const;

    // The device nodes of a board's interfaces ("/dev/hidraw0", ...); none
    // once it is retired.
    std::vector<std::string> device_nodes(std::size_t board) const;

    // The testbed directory (the value of UMOCKDEV_DIR).
    std::string root_dir() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavsim
