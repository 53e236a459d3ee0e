// SPDX-License-Identifier: MIT
// Arguments of the handle API out of range are refused with nothing sent;
// those at the edges are sent.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "handle_support.h"
#include "tav.h"

namespace {

using tavtest::commands_of;
using tavtest::Handle;
using tavtest::Refusal;
using tavtest::sent;

// Walks a table of calls that each carry a bad argument and checks two things per call: the result
// is TAV_EINVAL and the device's count of sent data has not moved. The same board serves the whole
// table, so a refusal must also leave the handle fit for the next call. A last check on the device
// covers the calls made outside the table.
TEST_F(Handle, ArgumentsOutOfRangeAreRefusedWithNothingSent) {
    // The lambdas in the table capture nothing, so the storage they name has to be static. The
    // buffer is larger than the longest read asked for, TAV_I2C_MAX_READ + 1, so even a call that
    // wrongly went through would have room for its bytes.
    static unsigned char data[TAV_I2C_MAX_READ + 8];
    // The reply buffer and the outputs below give calls a valid destination, so a refusal comes
    // from the argument under test and not from a null pointer.
    static char reply[64];
    static std::size_t n;
    static unsigned long ul;
    static unsigned char byte;
    const bool wide_long = sizeof(unsigned long) > 4;
    // Several values are picked so that cutting them to 8 bits would give an acceptable one: port
    // 256 becomes 0, address 0x150 becomes 0x50 and register length 257 becomes 1. Such a row
    // passes only if the range is checked before any narrowing. In the raw rows the length
    // argument decides what counts as the command: ">P\n" with length 2 has its newline outside
    // the command and is refused.
    const std::vector<Refusal> refusals = {
        // I2C: port, address, register length and value, length, data.
        {"read port 256", [](tav_board* b) { return tav_i2c_read(b, 256, 0x50, 0, 1, data, 1); }},
        {"read address 0x80", [](tav_board* b) { return tav_i2c_read(b, 0, 0x80, 0, 1, data, 1); }},
        {"read address 0x100", [](tav_board* b) { return tav_i2c_read(b, 0, 0x150, 0, 1, data, 1); }},
        {"read register length 3", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 3, data, 1); }},
        {"write register length 4", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 4, data, 1); }},
        {"read register 1 in 0 bytes", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 1, 0, data, 1); }},
        {"read register 0x100 in 1 byte", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0x100, 1, data, 1); }},
        {"read register 0x10000 in 2", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0x10000, 2, data, 1); }},
        {"read length 0", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, 0); }},
        {"read length 4090", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, TAV_I2C_MAX_READ + 1); }},
        {"read into null", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, nullptr, 1); }},
        {"write port 256", [](tav_board* b) { return tav_i2c_write(b, 256, 0x50, 0, 1, data, 16); }},
        {"write address 0x80", [](tav_board* b) { return tav_i2c_write(b, 0, 0x80, 0, 1, data, 1); }},
        {"write register 0x100 in 1", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0x100, 1, data, 1); }},
        {"write register length 257", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 257, data, 1); }},
        {"write length 0", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, 0); }},
        {"write length 4081",
         [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, TAV_I2C_MAX_WRITE + 1); }},
        {"write from null", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, nullptr, 1); }},
        {"scan port 256", [](tav_board* b) { return tav_i2c_scan(b, 256, data, 8, &n); }},
        {"scan count null", [](tav_board* b) { return tav_i2c_scan(b, 0, data, 8, nullptr); }},
        {"scan null with capacity", [](tav_board* b) { return tav_i2c_scan(b, 0, nullptr, 8, &n); }},
        {"set clock port 256", [](tav_board* b) { return tav_i2c_set_clock(b, 256, 100000); }},
        {"set clock 0 Hz", [](tav_board* b) { return tav_i2c_set_clock(b, 0, 0); }},
        {"get clock port 256", [](tav_board* b) { return tav_i2c_get_clock(b, 256, &ul); }},
        {"get clock into null", [](tav_board* b) { return tav_i2c_get_clock(b, 0, nullptr); }},
        // GPIO: port letters, pins, levels, modes.
        {"gpio write port I", [](tav_board* b) { return tav_gpio_write(b, 'I', 1, 1); }},
        {"gpio write port @", [](tav_board* b) { return tav_gpio_write(b, '@', 1, 1); }},
        {"gpio write port 0", [](tav_board* b) { return tav_gpio_write(b, '\0', 1, 1); }},
        {"gpio write pin 256", [](tav_board* b) { return tav_gpio_write(b, 'A', 256, 1); }},
        {"gpio write level 2", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, 2); }},
        {"gpio write level -1", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, -1); }},
        {"gpio read into null", [](tav_board* b) { return tav_gpio_read(b, 'B', 3, nullptr); }},
        {"gpio read port i", [](tav_board* b) { return tav_gpio_read(b, 'i', 3, &byte); }},
        {"gpio pwm enable 2", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 1, 2, 1, 1); }},
        {"gpio pwm pin 256", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 256, 1, 1, 1); }},
        {"mode 0", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 0, 0, nullptr); }},
        {"mode 2", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 2, 0, nullptr); }},
        {"mode 15", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 15, 0, nullptr); }},
        {"mode 24", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 24, 0, nullptr); }},
        {"mode 31", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 31, 0, nullptr); }},
        {"mode -1", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, -1, 0, nullptr); }},
        {"output mode level 2", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, TAV_PIN_OUTPUT1, 2, nullptr); }},
        {"mode port J", [](tav_board* b) { return tav_gpio_set_mode(b, 'J', 1, TAV_PIN_INPUT1, 0, nullptr); }},
        {"config port Z", [](tav_board* b) { return tav_gpio_get_config(b, 'Z', 1, nullptr, nullptr); }},
        {"config pin 256", [](tav_board* b) { return tav_gpio_get_config(b, 'A', 256, nullptr, nullptr); }},
        // Board control.
        {"led 10", [](tav_board* b) { return tav_set_led(b, 10); }},
        {"led 0xDA", [](tav_board* b) { return tav_set_led(b, 0xDA); }},
        {"led UINT_MAX", [](tav_board* b) { return tav_set_led(b, UINT_MAX); }},
        {"firmware into null", [](tav_board* b) { return tav_firmware_version(b, nullptr, 32); }},
        {"hardware size 0", [](tav_board* b) { return tav_hardware_version(b, reply, 0); }},
        // Raw: exactly one line, ending in its newline.
        {"raw without newline", [](tav_board* b) { return tav_raw(b, ">P", 2, reply, sizeof reply, &n); }},
        {"raw newline inside", [](tav_board* b) { return tav_raw(b, ">P\nX", 4, reply, sizeof reply, &n); }},
        {"raw two lines", [](tav_board* b) { return tav_raw(b, ">P\n>P\n", 6, reply, sizeof reply, &n); }},
        {"raw newline only after length", [](tav_board* b) { return tav_raw(b, ">P\n", 2, reply, sizeof reply, &n); }},
        {"raw length 0", [](tav_board* b) { return tav_raw(b, "\n", 0, reply, sizeof reply, &n); }},
        {"raw null command", [](tav_board* b) { return tav_raw(b, nullptr, 3, reply, sizeof reply, &n); }},
        {"raw null reply", [](tav_board* b) { return tav_raw(b, ">P\n", 3, nullptr, 64, &n); }},
        {"raw reply size 0", [](tav_board* b) { return tav_raw(b, ">P\n", 3, reply, 0, &n); }},
        {"raw 4097 bytes",
         [](tav_board* b) {
             // 4096 characters plus the newline make 4097 bytes. The text is one line with its
             // newline at the end, so size is the only ground for refusing it.
             static std::string big = std::string(4096, 'x') + "\n";
             return tav_raw(b, big.data(), big.size(), reply, sizeof reply, &n);
         }},
    };
    for (const Refusal& r : refusals) {
        // Taken afresh for each row, so a stray send is blamed on the row that caused it and not
        // on those after it.
        const std::size_t before = sent(*device);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's
        // name tells which one failed.
        EXPECT_EQ(r.call(board), TAV_EINVAL) << r.name;
        EXPECT_EQ(sent(*device), before) << r.name << ": something was sent";
    }
    // These values need an unsigned long wider than 32 bits. Where it is 32 bits wide, 0x100000000
    // would turn into 0 on the way into the call and no longer test the upper limit.
    if (wide_long) {
        // The low 32 bits are all zero, so a check made after narrowing would see register 0,
        // which fits in 2 bytes, and let the call through.
        EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0x100000000ul, 2, data, 1), TAV_EINVAL);
        EXPECT_EQ(tav_i2c_write(board, 0, 0x50, 0x100000000ul, 2, data, 1), TAV_EINVAL);
        EXPECT_EQ(tav_gpio_pwm(board, 'A', 1, 1, 0x100000000ul, 1), TAV_EINVAL);
        EXPECT_EQ(tav_i2c_set_clock(board, 0, 0x100000000ul), TAV_EINVAL);
    }
    // The four wide calls above have no count of their own around them; this covers them, and also
    // shows that nothing had been written before the table began.
    EXPECT_TRUE(device->written.empty());
}

// The edges of each range go out, with the value the caller gave.
TEST_F(Handle, ArgumentsAtTheEdgesAreSent) {
    // Serves as destination for the reads and source for the writes. Reads in the table may
    // overwrite its first byte before a later write sends it, so no expectation depends on the
    // data bytes.
    unsigned char data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    struct Edge {
        const char* name;
        // The buffer is passed in because it is a local of the test and the lambdas capture
        // nothing.
        std::function<int(tav_board*, unsigned char*)> call;
        // What the device answers: the reads need a data byte after the status, as in "<1|01\n",
        // while the other calls get "<1\n".
        const char* reply;
        // A std::string because the LED line holds a zero byte. Its explicit length of 10 keeps
        // the "|9\n" after that byte, which a plain C string would lose.
        std::string line_start;  // the command line begins so
    };
    // Numbers appear in hexadecimal: port 255 goes out as FF and address 0x7F as 7F. A register is
    // followed by its length in bytes, so 0xFFFF in 2 gives "FFFF|02". The lower-case port 'h' is
    // accepted and sent as H.
    const Edge edges[] = {
        {"address 0x00", [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 0, 0x00, 0, 1, d, 1); }, "<1|01\n",
         ">I|0|R|00|"},
        {"address 0x7F, port 255",
         [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 255, 0x7F, 0, 1, d, 1); }, "<1|01\n",
         ">I|FF|R|7F|"},
        {"register 0xFFFF in 2, read",
         [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 0, 0x50, 0xFFFF, 2, d, 1); }, "<1|01\n",
         ">I|0|R|50|FFFF|02|"},
        {"register 0xFFFF in 2",
         [](tav_board* b, unsigned char* d) { return tav_i2c_write(b, 0, 0x50, 0xFFFF, 2, d, 2); }, "<1\n",
         ">I|0|W|50|FFFF|02|"},
        {"register 0 in 0", [](tav_board* b, unsigned char* d) { return tav_i2c_write(b, 0, 0x50, 0, 0, d, 1); },
         "<1\n", ">I|0|W|50|"},
        {"pin 255, port h", [](tav_board* b, unsigned char*) { return tav_gpio_write(b, 'h', 255, 0); }, "<1\n",
         ">G|W|H|FF|0|"},
        {"led 9", [](tav_board* b, unsigned char*) { return tav_set_led(b, 9); }, "<1\n",
         std::string(">D|LED\0|9\n", 10)},
    };
    for (const Edge& e : edges) {
        // Queued ahead of the call, so the answer is already there when the call looks for it.
        device->queue_reply(e.reply);
        const std::size_t before = commands_of(*device).size();
        EXPECT_EQ(e.call(board, data), 0) << e.name;
        const auto lines = commands_of(*device);
        // Exactly one new command may appear per call. ASSERT ends the test here, since back() on
        // an empty list would be undefined.
        ASSERT_EQ(lines.size(), before + 1) << e.name;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the line begins with the expected text.
        EXPECT_EQ(lines.back().rfind(e.line_start, 0), 0u) << e.name << ": sent " << lines.back();
    }
}

}  // namespace
