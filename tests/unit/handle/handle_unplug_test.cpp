// SPDX-License-Identifier: MIT
// A board unplugged or failing I/O stays failed and closes cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

// Checks that a handle remembers a fatal I/O failure. For each kind of fault a working board is
// opened, the fault strikes during a firmware query, and the fake's faults are then cleared. Later
// calls must return the same code without touching the device, while calls that need no traffic,
// and the close, still work.
TEST(HandleUnplug, TheBoardStaysFailedAndClosesCleanly) {
    struct Case {
        const char* name;
        std::function<void(Device&)> fault;  // applied when the command is written
        int code;
    };
    // Writes are counted, so a fault set at write_attempts + 1 hits the next one: after two
    // attempts, the third fails.
    const Case cases[] = {
        {"unplugged while waiting", [](Device& d) { fakehid::unplug(d); }, TAV_EUNPLUGGED},
        {"read fails, still attached", [](Device& d) { d.fail_read = true; }, TAV_EIO},
        {"write fails, still attached", [](Device& d) { d.fail_write_at = d.write_attempts + 1; }, TAV_EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakehid::reset();
        Device& d = fakehid::add_device();
        d.pong_presence_checks = true;
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open(nullptr, &b), 0);
        ASSERT_EQ(tav_ping(b), 0);
        // The responder runs in answer to a written command, too late to make that write fail, so
        // this fault is armed beforehand. The choice goes by the word "write" in the case name, so
        // renaming a case can change it.
        const bool on_write = std::string(c.name).find("write") != std::string::npos;
        if (on_write) {
            c.fault(d);
        } else {
            d.responder = [&c](Device& dev, const Bytes&) { c.fault(dev); };
        }
        char version[32];
        EXPECT_EQ(tav_firmware_version(b, version, sizeof version), c.code);
        // With the read and write faults cleared, those later failures can only come from what the
        // handle remembers.
        d.responder = nullptr;
        d.fail_read = false;
        d.fail_write_at = 0;
        // Every later board call fails at once, with nothing sent.
        d.queue_stray(Bytes(64, 0));
        // Snapshots taken after the failure; comparing attempts as well as reports also catches a
        // write that was tried and failed.
        const std::size_t written = d.written.size();
        const int attempts = d.write_attempts;
        unsigned char byte = 0;
        EXPECT_EQ(tav_ping(b), c.code);
        EXPECT_EQ(tav_gpio_read(b, 'A', 1, &byte), c.code);
        EXPECT_EQ(tav_hardware_version(b, version, sizeof version), c.code);
        EXPECT_EQ(d.written.size(), written);
        EXPECT_EQ(d.write_attempts, attempts);
        EXPECT_EQ(d.input.size(), 1u) << "nothing was read either";
        // What does not talk to the board still works.
        char text[64];
        EXPECT_EQ(tav_board_serial(b, text, sizeof text), 0);
        EXPECT_EQ(tav_board_set_timeout(b, 10), 0);
        tav_board_close(b);
        EXPECT_EQ(d.closes, 1);
        EXPECT_EQ(d.open_handles, 0);
    }
    fakehid::reset();
}

}  // namespace
