// SPDX-License-Identifier: MIT
// The board's failure replies through the handle API: its code and message,
// their forms, and replies that are no reply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fakehid.h"
#include "handle_support.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;
using tavtest::Handle;
using tavtest::kUntouched;
using tavtest::Refusal;

TEST_F(Handle, FailureRepliesGiveTheBoardsCodeAndMessage) {
    unsigned char data[4] = {};
    unsigned char byte = 0;
    std::size_t count = 0;
    char reply[64];
    std::size_t reply_length = 0;
    int mode = 0;
    const std::vector<Refusal> calls = {
        {"firmware", [&](tav_board* b) { return tav_firmware_version(b, reply, sizeof reply); }},
        {"hardware", [&](tav_board* b) { return tav_hardware_version(b, reply, sizeof reply); }},
        {"identify", [](tav_board* b) { return tav_identify(b); }},
        {"reset", [](tav_board* b) { return tav_reset(b); }},
        {"led", [](tav_board* b) { return tav_set_led(b, 3); }},
        {"scan", [&](tav_board* b) { return tav_i2c_scan(b, 7, data, sizeof data, &count); }},
        {"set clock", [](tav_board* b) { return tav_i2c_set_clock(b, 7, 400000); }},
        {"i2c read", [&](tav_board* b) { return tav_i2c_read(b, 7, 0x50, 0, 1, data, 4); }},
        {"i2c write", [&](tav_board* b) { return tav_i2c_write(b, 7, 0x50, 0, 1, data, 4); }},
        {"i2c block write",
         [&](tav_board* b) {
             static unsigned char block[100];
             return tav_i2c_write(b, 7, 0x50, 0, 1, block, sizeof block);
         }},
        {"gpio write", [](tav_board* b) { return tav_gpio_write(b, 'C', 2, 1); }},
        {"gpio read", [&](tav_board* b) { return tav_gpio_read(b, 'C', 2, &byte); }},
        {"gpio pwm", [](tav_board* b) { return tav_gpio_pwm(b, 'C', 2, 1, 10, 20); }},
        {"mode write", [](tav_board* b) { return tav_gpio_set_mode(b, 'C', 2, TAV_PIN_OUTPUT2, 1, nullptr); }},
        {"mode read", [&](tav_board* b) { return tav_gpio_set_mode(b, 'C', 2, TAV_PIN_INPUT2, 0, &byte); }},
        {"get config", [&](tav_board* b) { return tav_gpio_get_config(b, 'C', 2, &mode, &byte); }},
        {"raw", [&](tav_board* b) { return tav_raw(b, ">X|Y\n", 5, reply, sizeof reply, &reply_length); }},
    };
    for (const Refusal& c : calls) {
        device->queue_reply("<0|03|no such port\n");
        EXPECT_EQ(c.call(board), TAV_EBOARD) << c.name;
        int code = -1;
        char message[64];
        std::memset(message, kUntouched, sizeof message);
        ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0) << c.name;
        EXPECT_EQ(code, 3) << c.name;
        EXPECT_STREQ(message, "no such port") << c.name << ": no newline, nothing else";
        EXPECT_EQ(tav_board_error(board, nullptr, nullptr, 0), 0) << "both outputs may be null";
    }
    // The presence check, answered by the board itself: presence checks
    // are no longer answered on the side from here on.
    device->pong_presence_checks = false;
    device->responder = [](Device& d, const Bytes&) { d.queue_reply("<0|04|no such pin\n"); };
    EXPECT_EQ(tav_ping(board), TAV_EBOARD);
    int code = -1;
    char message[64];
    ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0);
    EXPECT_EQ(code, 4);
    EXPECT_STREQ(message, "no such pin");
    // The raw channel still copies a failure reply.
    EXPECT_STREQ(reply, "<0|03|no such port\n");
    EXPECT_EQ(reply_length, 19u);
    // A refused clock is not remembered.
    unsigned long hz = 0;
    EXPECT_EQ(tav_i2c_get_clock(board, 7, &hz), TAV_ENOTSUP);
    EXPECT_TRUE(device->input.empty());
}

TEST_F(Handle, FailureReplyFormsAndTheirReset) {
    struct Form {
        const char* reply;
        int code;
        const char* message;
    };
    const Form forms[] = {
        {"<0|0A|bad block sequence\n", 0x0A, "bad block sequence"},
        {"<0|ff|x\n", 0xFF, "x"},
        {"<0|0|NAK\n", 0, "NAK"},  // a zero code is still a failure
        {"<0||NAK\n", 0, "NAK"},
        {"<0|7\n", 7, ""},
        {"<0\n", 0, ""},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.reply);
        device->queue_reply(f.reply);
        EXPECT_EQ(tav_identify(board), TAV_EBOARD);
        int code = -1;
        char message[64] = "unchanged";
        ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0);
        EXPECT_EQ(code, f.code);
        EXPECT_STREQ(message, f.message);
    }
    // A later call that succeeds forgets the failure: 1, nothing written.
    device->queue_reply("<1\n");
    ASSERT_EQ(tav_reset(board), 0);
    int code = -1;
    char message[16] = "unchanged";
    EXPECT_EQ(tav_board_error(board, &code, message, sizeof message), 1);
    EXPECT_EQ(code, -1);
    EXPECT_STREQ(message, "unchanged");
    // So does a call that fails without a failure reply.
    device->queue_reply("<0|1|x\n");
    ASSERT_EQ(tav_reset(board), TAV_EBOARD);
    device->queue_reply("<1\n");  // a version reply without its field
    char version[32];
    EXPECT_NE(tav_firmware_version(board, version, sizeof version), 0);
    EXPECT_EQ(tav_board_error(board, &code, message, sizeof message), 1);
}

// A reply that is not a reply at all is a protocol error, not a board error.
TEST_F(Handle, MalformedRepliesAreProtocolErrors) {
    const char* replies[] = {"!1|1.0\n", "<2|1.0\n", "<1\n", "<\n"};
    char version[32];
    for (const char* reply : replies) {
        device->queue_reply(reply);
        std::strcpy(version, "unchanged");
        EXPECT_EQ(tav_hardware_version(board, version, sizeof version), TAV_EPROTO) << reply;
        EXPECT_STREQ(version, "unchanged") << reply;
        EXPECT_EQ(tav_board_error(board, nullptr, nullptr, 0), 1) << reply;
        // Recovery: the next good exchange gets its own reply.
        device->queue_reply("<1|1.0.0\n");
        EXPECT_EQ(tav_firmware_version(board, version, sizeof version), 0) << reply;
        EXPECT_STREQ(version, "1.0.0") << reply;
    }
    // A presence check answered with anything but PONG.
    device->pong_presence_checks = false;
    device->responder = [](Device& d, const Bytes&) { d.queue_reply("<1|PING\n"); };
    EXPECT_EQ(tav_ping(board), TAV_EPROTO);
}

}  // namespace
