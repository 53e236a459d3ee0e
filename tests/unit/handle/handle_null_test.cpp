// SPDX-License-Identifier: MIT
// Every call of the handle API given a null or closed board.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Device;

// Every function of the handle API that takes a board, called with it.
const std::vector<std::pair<const char*, std::function<int(tav_board*)>>>& every_call() {
    // These arguments are static so that the lambdas below can use them without capturing, and so
    // that they live as long as the table does. The calls share them, which does no harm here
    // because each call is expected to be refused.
    static unsigned char data[4] = {1, 2, 3, 4};
    static char text[64];
    static unsigned u;
    static unsigned long ul;
    static int i;
    static std::size_t n;
    static unsigned char byte;
    // Built on the first call and returned by reference from then on. A new board function needs a
    // row here to be covered by both tests below; the name is what a failing check prints.
    static const std::vector<std::pair<const char*, std::function<int(tav_board*)>>> calls = {
        {"set_timeout", [](tav_board* b) { return tav_board_set_timeout(b, 10); }},
        {"get_timeout", [](tav_board* b) { return tav_board_get_timeout(b, &u); }},
        {"serial", [](tav_board* b) { return tav_board_serial(b, text, sizeof text); }},
        {"path", [](tav_board* b) { return tav_board_path(b, text, sizeof text); }},
        {"error", [](tav_board* b) { return tav_board_error(b, &i, text, sizeof text); }},
        {"set_trace", [](tav_board* b) { return tav_board_set_trace(b, nullptr, nullptr); }},
        {"ping", [](tav_board* b) { return tav_ping(b); }},
        {"firmware", [](tav_board* b) { return tav_firmware_version(b, text, sizeof text); }},
        {"hardware", [](tav_board* b) { return tav_hardware_version(b, text, sizeof text); }},
        {"identify", [](tav_board* b) { return tav_identify(b); }},
        {"reset", [](tav_board* b) { return tav_reset(b); }},
        {"led", [](tav_board* b) { return tav_set_led(b, 1); }},
        {"raw", [](tav_board* b) { return tav_raw(b, ">P\n", 3, text, sizeof text, &n); }},
        {"scan", [](tav_board* b) { return tav_i2c_scan(b, 0, data, sizeof data, &n); }},
        {"set_clock", [](tav_board* b) { return tav_i2c_set_clock(b, 0, 100000); }},
        {"get_clock", [](tav_board* b) { return tav_i2c_get_clock(b, 0, &ul); }},
        {"i2c_read", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, 1); }},
        {"i2c_write", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, 1); }},
        {"gpio_write", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, 1); }},
        {"gpio_read", [](tav_board* b) { return tav_gpio_read(b, 'A', 1, &byte); }},
        {"gpio_pwm", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 1, 0, 0, 0); }},
        {"gpio_set_mode", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, TAV_PIN_INPUT1, 0, &byte); }},
        {"gpio_get_config", [](tav_board* b) { return tav_gpio_get_config(b, 'A', 1, &i, &byte); }},
    };
    return calls;
}

// Runs the whole table with no device registered, so a refusal has to come from the argument and
// not from a board's state.
TEST(HandleNull, EveryCallRefusesANullBoard) {
    fakehid::reset();
    for (const auto& [name, call] : every_call()) EXPECT_EQ(call(nullptr), TAV_EINVAL) << name;
    // Close is not in the table because it gives no code to compare; returning from it is the
    // check.
    tav_board_close(nullptr);
}

// Keeps the pointer of a closed board and passes it to the whole table, then to close again. The
// device's close count and its list of written reports show whether anything still reached the
// board.
TEST(HandleNull, EveryCallRefusesAClosedBoardAndCloseTwiceIsHarmless) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    // Lets the fake answer the library's presence checks without a queued reply.
    d.pong_presence_checks = true;
    tav_board* b = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    tav_board_close(b);
    // The baseline for the second close: the count must still be 1 after it.
    EXPECT_EQ(d.closes, 1);
    // The pointer is only compared with the open boards, never followed.
    for (const auto& [name, call] : every_call()) EXPECT_EQ(call(b), TAV_EINVAL) << name;
    tav_board_close(b);
    tav_board_close(nullptr);
    EXPECT_EQ(d.closes, 1) << "the second close touched the device";
    // Covers the test from the start: neither the open, the closes nor the refused calls sent a
    // report.
    EXPECT_TRUE(d.written.empty());
    // A pointer that never was a board.
    int not_a_board = 0;
    // The address belongs to a single int on the stack, so reading it as a board would run past
    // the variable. Ping must refuse it and close must simply return.
    EXPECT_EQ(tav_ping(reinterpret_cast<tav_board*>(&not_a_board)), TAV_EINVAL);
    tav_board_close(reinterpret_cast<tav_board*>(&not_a_board));
    fakehid::reset();
}

}  // namespace
