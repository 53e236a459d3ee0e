// SPDX-License-Identifier: MIT
// The library's exports against a virtual board attached to the hidapi test
// double: both sides of the protocol meet.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_attach.h"
#include "fakehid.h"
#include "tav.h"
#include "virtual_board.h"
#include "virtual_board_support.h"

namespace {

// The fixture supplies board, the simulated device behind the library. Tests drive the TAV_
// functions on the host side and then check board directly for the effect on the device side.
class BoardEndToEnd : public tavtest::AttachedBoardTest {};

TEST_F(BoardEndToEnd, BoardControl) {
    EXPECT_EQ(TAV_CheckTargetReady(), 0);
    char version[32] = {};
    // The buffer starts zeroed and its size is passed one short, so the last byte stays zero and
    // EXPECT_STREQ finds an end.
    EXPECT_EQ(TAV_GetFirmwareVersion(version, sizeof version - 1), 0);
    EXPECT_STREQ(version, "1.0.0");
    EXPECT_EQ(TAV_GetHardwareVersion(version, sizeof version - 1), 0);
    EXPECT_STREQ(version, "1.0");
    EXPECT_EQ(TAV_SetLedBlink(4), 0);
    EXPECT_EQ(board.led_mode(), 4);
    // The mode travels as one character counted up from '0': 4 becomes '4', while 10 becomes ':',
    // the character after '9'.
    EXPECT_EQ(TAV_SetLedBlink(10), TAV_RESET_FAILED) << "the board refuses ':'";
}

TEST_F(BoardEndToEnd, I2cWriteAndReadBackInBothForms) {
    unsigned char count = 0;
    unsigned char addresses[8] = {};
    ASSERT_EQ(TAV_I2cScanBus(0, &count, addresses, 8, nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(addresses[2], 0x68);

    // Memories that take writes at once (an EEPROM would be in its write
    // cycle for the read back).
    board.attach_i2c(0, 0x50, std::make_shared<tavsim::RegisterDevice>(256));
    // Offset 0x100 below does not fit one register byte, so this memory is set up for two.
    board.attach_i2c(0, 0x51, std::make_shared<tavsim::RegisterDevice>(4096, -1, 2));
    // The newline and the zero would end a line or a C string if they were sent raw, so they show
    // whether data bytes are kept apart from framing.
    const unsigned char text_data[4] = {0x0A, 0x00, 0x7F, 0xFF};
    ASSERT_EQ(TAV_I2cWrite(0, 0x50, 0x20, 1, 4, text_data, 8, nullptr), 0);
    unsigned char back[4] = {};
    ASSERT_EQ(TAV_I2cRead(0, 0x50, 0x20, 1, 4, back, 8, nullptr), 0);
    EXPECT_EQ(std::memcmp(back, text_data, 4), 0);

    // A block whose data hold newlines in early reports.
    std::vector<unsigned char> data(300);
    // Odd indexes give 0x0A and even ones their own low byte, so i = 1 gives a newline and i = 256
    // wraps to 0.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 2 ? 0x0A : i);
    ASSERT_EQ(TAV_I2cWrite(0, 0x51, 0x100, 2, static_cast<unsigned>(data.size()), data.data(), 8, nullptr), 0);
    std::vector<unsigned char> read(data.size());
    ASSERT_EQ(TAV_I2cRead(0, 0x51, 0x100, 2, static_cast<unsigned>(read.size()), read.data(), 8, nullptr), 0);
    EXPECT_EQ(read, data);
}

TEST_F(BoardEndToEnd, BoardRefusalReachesTheHostWithItsMessage) {
    char message[4096] = {};
    unsigned char byte = 0;
    // Nothing answers at 0x33. The board's error code becomes the return value, and its text,
    // newline included, lands in message.
    EXPECT_EQ(TAV_I2cRead(0, 0x33, 0, 1, 1, &byte, 8, message), tavsim::board_error::kNack);
    EXPECT_STREQ(message, "no device at address\n");
    EXPECT_EQ(TAV_GpioWrite1('B', 0x40, 1, message), tavsim::board_error::kBadPin);
    EXPECT_STREQ(message, "no such pin\n");
}

TEST_F(BoardEndToEnd, GpioModesRoundTrip) {
    ASSERT_EQ(TAV_GpioWrite2(12, 'B', 3, 1), 0);
    unsigned char mode = 0, value = 0;
    ASSERT_EQ(TAV_GpioGetConfig('B', 3, &mode, &value), 0);
    EXPECT_EQ(mode, 12);
    EXPECT_EQ(value, 1);
    // An input pin reads the level applied from outside, so that level has to be set before the
    // read.
    board.set_input_level('D', 0x0A, 1);
    ASSERT_EQ(TAV_GpioRead2(21, 'D', 0x0A, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(TAV_GpioGetConfig('D', 0x0A, &mode, &value), 0);
    EXPECT_EQ(mode, 21);
}

TEST_F(BoardEndToEnd, UnpluggedBoardFailsTheTransport) {
    board.unplug_after_reports(1);  // the command goes out, no reply comes back
    // The command needs a single report, so the send still succeeds and the failure shows up as a
    // read error.
    EXPECT_EQ(TAV_CheckTargetReady(), TAV_READ_FAILED);
    EXPECT_TRUE(board.unplugged());
}

}  // namespace
