// SPDX-License-Identifier: MIT
// The handle API's reply timeout: a late reply is never taken for the next
// call's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakehid.h"
#include "handle_support.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;
using tavtest::Handle;

TEST_F(Handle, TimeoutAndTheLateReplyIsNeverTakenForTheNextCall) {
    unsigned ms = 0;
    ASSERT_EQ(tav_board_get_timeout(board, &ms), 0);
    EXPECT_EQ(ms, TAV_DEFAULT_TIMEOUT_MS);
    EXPECT_EQ(tav_board_get_timeout(board, nullptr), TAV_EINVAL);
    ASSERT_EQ(tav_board_set_timeout(board, 30), 0);
    ASSERT_EQ(tav_board_get_timeout(board, &ms), 0);
    EXPECT_EQ(ms, 30u);

    char version[32] = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tav_firmware_version(board, version, sizeof version), TAV_ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::seconds(2)) << "the timeout bounds the wait";
    EXPECT_STREQ(version, "unchanged");

    // The board answers in order: the late firmware reply, then the PONGs of
    // the library's presence checks, then the hardware version.
    device->pong_presence_checks = false;
    bool late_sent = false;
    device->responder = [&late_sent](Device& d, const Bytes& report) {
        const std::string line(report.begin() + 1, report.end());
        if (line.rfind(">P\n", 0) == 0) {
            if (!late_sent) d.queue_reply("<1|1.0.0\n");
            late_sent = true;
            d.queue_reply("<1|PONG\n");
        } else if (line.rfind(">D|HWVER", 0) == 0) {
            d.queue_reply("<1|1.0\n");
        } else {
            d.queue_reply("<0|01|unknown command\n");
        }
    };
    EXPECT_EQ(tav_hardware_version(board, version, sizeof version), 0);
    EXPECT_STREQ(version, "1.0");
    EXPECT_TRUE(device->input.empty());
}

TEST_F(Handle, TimeoutInsideAReply) {
    ASSERT_EQ(tav_board_set_timeout(board, 20), 0);
    // The first report of a 4-byte read (binary-free text reply) without its end.
    device->queue_input(Bytes{1, '<', '1', '|', 'A', 'A', '|'});
    device->input.back().bytes.resize(64, 0);
    unsigned char data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0, 1, data, 4), TAV_ETIMEDOUT);
    EXPECT_EQ(data[0], 0xEE) << "a read stores data only when all of it arrived";
    // Still usable: the board is not dead after a timeout.
    device->queue_reply("<1|AA|BB|CC|DD\n");
    EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0, 1, data, 4), 0);
    EXPECT_EQ(data[3], 0xDD);
}

}  // namespace
