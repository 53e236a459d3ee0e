// SPDX-License-Identifier: MIT
// Output buffers too small: TAV_ERANGE, nothing written to them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "handle_support.h"
#include "tav.h"

namespace {

using tavtest::Handle;
using tavtest::kUntouched;

// Apart from the path, each call is tried one element short of what it needs and then at the exact
// size. The calls share one board and one fake device, so replies must be queued in call order.
TEST_F(Handle, BuffersTooSmallAreLeftUntouched) {
    char text[32];
    // Scans the whole array rather than the size passed to the call, so a write past that size
    // shows too.
    auto untouched = [&](const char* what, std::size_t from = 0) {
        for (std::size_t i = from; i < sizeof text; ++i) {
            if (text[i] != kUntouched) {
                ADD_FAILURE() << what << ": byte " << i << " written";
                return;
            }
        }
    };
    std::memset(text, kUntouched, sizeof text);
    EXPECT_EQ(tav_board_serial(board, text, 7), TAV_ERANGE);  // "SIM0001" needs 8
    untouched("serial");
    EXPECT_EQ(tav_board_path(board, text, 12), TAV_ERANGE);  // "/dev/hidraw0" needs 13
    untouched("path");
    EXPECT_EQ(tav_board_serial(board, text, 8), 0);
    EXPECT_STREQ(text, "SIM0001");

    // The serial that fitted is still in the buffer, so refill it before checking again.
    std::memset(text, kUntouched, sizeof text);
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_firmware_version(board, text, 5), TAV_ERANGE);
    untouched("firmware");
    // The refused call used up its reply, so the retry needs its own.
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_firmware_version(board, text, 6), 0);
    EXPECT_STREQ(text, "1.0.0");

    std::memset(text, kUntouched, sizeof text);
    // A marker value: unlike the scan's count below, this length must stay unset on TAV_ERANGE.
    std::size_t length = 77;
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_raw(board, ">D|V\n", 5, text, 9, &length), TAV_ERANGE);  // 9 bytes and a zero
    untouched("raw");
    EXPECT_EQ(length, 77u);
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_raw(board, ">D|V\n", 5, text, 10, &length), 0);
    EXPECT_STREQ(text, "<1|1.0.0\n");
    EXPECT_EQ(length, 9u);

    unsigned char addresses[2] = {0xEE, 0xEE};
    std::size_t count = 0;
    device->queue_reply(std::string("<1|\x03|\x10\x50\x68\n", 9));
    EXPECT_EQ(tav_i2c_scan(board, 0, addresses, 2, &count), TAV_ERANGE);
    // The count reports all three addresses found though only two fit, so a caller can size the
    // retry.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(addresses[0], 0xEE);
    EXPECT_EQ(addresses[1], 0xEE);
    unsigned char three[3] = {};
    device->queue_reply(std::string("<1|\x03|\x10\x50\x68\n", 9));
    EXPECT_EQ(tav_i2c_scan(board, 0, three, 3, &count), 0);
    EXPECT_EQ(three[2], 0x68);
    EXPECT_TRUE(device->input.empty());

    std::memset(text, kUntouched, sizeof text);
    int code = 0;
    device->queue_reply("<0|5|no device at address\n");
    EXPECT_EQ(tav_identify(board), TAV_EBOARD);
    EXPECT_EQ(tav_board_error(board, &code, text, 20), TAV_ERANGE);  // 20 characters need 21
    EXPECT_EQ(code, 5) << "the code is written even when the message does not fit";
    untouched("board message");
    // The short attempt did not discard the stored failure, so it can be read again without
    // another exchange.
    EXPECT_EQ(tav_board_error(board, nullptr, text, 21), 0);
    EXPECT_STREQ(text, "no device at address");
}

}  // namespace
