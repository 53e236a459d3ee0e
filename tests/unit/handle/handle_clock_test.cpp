// SPDX-License-Identifier: MIT
// The I2C clock a handle remembers per port.
#include <gtest/gtest.h>

#include "handle_support.h"
#include "tav.h"

namespace {

using tavtest::commands_of;
using tavtest::Handle;
using tavtest::sent;

TEST_F(Handle, ClockIsKnownOnlyOnceSetPerPort) {
    unsigned long hz = 12345;
    EXPECT_EQ(tav_i2c_get_clock(board, 0, &hz), TAV_ENOTSUP);
    EXPECT_EQ(hz, 12345u);
    device->queue_reply("<1\n");
    ASSERT_EQ(tav_i2c_set_clock(board, 1, 400000), 0);
    EXPECT_EQ(commands_of(*device).back(), ">I|1|F|61A80\n");
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(hz, 400000u);
    EXPECT_EQ(tav_i2c_get_clock(board, 0, &hz), TAV_ENOTSUP) << "per port";
    EXPECT_EQ(tav_i2c_get_clock(board, 255, &hz), TAV_ENOTSUP);
    // Asking sends nothing.
    const std::size_t before = sent(*device);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(sent(*device), before);
    // A board failure leaves the last accepted clock.
    device->queue_reply("<0|09|bad value\n");
    EXPECT_EQ(tav_i2c_set_clock(board, 1, 2000000), TAV_EBOARD);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(hz, 400000u);
    // Another handle on the board knows nothing of it.
    tav_board_close(board);
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), TAV_ENOTSUP);
}

}  // namespace
