// SPDX-License-Identifier: MIT
// The virtual board's GPIO ports: levels, inputs, PWM, pin modes and the
// configuration query.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host_reports.h"
#include "virtual_board.h"
#include "virtual_board_support.h"

namespace {

using tavsim::exchange_text;
using tavsim::PinMode;
using tavsim::VirtualBoard;

// Reading a pin with R does not turn it into an input: after two writes and two reads the query
// still reports O1 with the last written level. Pin numbers in commands are hexadecimal.
TEST(VirtualBoardGpio, WrittenPinReadsBackItsLevel) {
    VirtualBoard board;
    EXPECT_EQ(exchange_text(board, ">G|W|B|03|1|\n"), "<1\n");
    EXPECT_EQ(board.pin('B', 3).mode, PinMode::O1);
    EXPECT_EQ(exchange_text(board, ">G|R|B|03|\n"), "<1|1|\n");
    EXPECT_EQ(exchange_text(board, ">G|W|B|03|0|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">G|R|B|03|\n"), "<1|0|\n");
    EXPECT_EQ(exchange_text(board, ">G|v2|-|G|B:03|\n"), "<1|O1|0|\n");
}

TEST(VirtualBoardGpio, InputsReadTheOutsideLevel) {
    VirtualBoard board;
    board.set_input_level('A', 0x0F, 1);
    // The plain read leaves the pin unconfigured, which is why the query on the next line still
    // shows "--" as its mode.
    EXPECT_EQ(exchange_text(board, ">G|R|A|0F|\n"), "<1|1|\n") << "an unconfigured pin reads as an input";
    EXPECT_EQ(exchange_text(board, ">G|v2|-|G|A:0F|\n"), "<1|--|1|\n");

    // Pin 0x0F is the last of the default sixteen. The outside level is 0 while the output is then
    // driven to 1, so a later read of 0 can only come from the outside.
    board.set_input_level('D', 0x10 - 1, 0);
    EXPECT_EQ(exchange_text(board, ">G|v2|O3|W|D:0F|1|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">G|v2|I2|R|D:0F|\n"), "<1|0|\n") << "switched to input: reads the outside";
    EXPECT_EQ(exchange_text(board, ">G|v2|-|G|D:0F|\n"), "<1|I2|0|\n");
}

TEST(VirtualBoardGpio, AnalogPinReadsItsInputValue) {
    VirtualBoard board;
    // An analog pin uses the same input setter as a digital one, but takes a whole value: 0xC8
    // comes back as the hex text C8.
    board.set_input_level('H', 2, 0xC8);
    EXPECT_EQ(exchange_text(board, ">G|v2|A1|R|H:02|\n"), "<1|C8|\n");
    EXPECT_EQ(exchange_text(board, ">G|v2|-|G|H:02|\n"), "<1|A1|C8|\n");
    EXPECT_EQ(exchange_text(board, ">G|v2|A1|W|H:02|1|\n"), "<0|08|bad pin mode\n");
}

// A dash in the mode field means the present mode stays. The second write changes the level to 0
// and leaves O2 in place.
TEST(VirtualBoardGpio, ModeWriteKeepsAnOutputModeForDash) {
    VirtualBoard board;
    ASSERT_EQ(exchange_text(board, ">G|v2|O2|W|B:03|1|\n"), "<1\n");
    ASSERT_EQ(exchange_text(board, ">G|v2|-|W|B:03|0|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">G|v2|-|G|B:03|\n"), "<1|O2|0|\n");
    // A v2 read that names a mode also sets it, so the pin moves from O2 to O5 without a write.
    ASSERT_EQ(exchange_text(board, ">G|v2|O5|R|B:03|\n"), "<1|0|\n");
    EXPECT_EQ(board.pin('B', 3).mode, PinMode::O5);
}

TEST(VirtualBoardGpio, PwmIsStoredAndSwitchedOff) {
    VirtualBoard board;
    // Both PWM values are hexadecimal: 3E8 is 1000 and 32 is 50. The form that switches PWM off
    // carries neither.
    ASSERT_EQ(exchange_text(board, ">G|P|C|07|1|3E8|32|\n"), "<1\n");
    EXPECT_TRUE(board.pin('C', 7).pwm_enabled);
    EXPECT_EQ(board.pin('C', 7).pwm_value1, 1000u);
    EXPECT_EQ(board.pin('C', 7).pwm_value2, 50u);
    ASSERT_EQ(exchange_text(board, ">G|P|C|07|0|\n"), "<1\n");
    EXPECT_FALSE(board.pin('C', 7).pwm_enabled);
}

TEST(VirtualBoardGpio, PinCountIsConfigurable) {
    VirtualBoard board;
    board.gpio_pins(4);
    // With four pins the valid numbers are 0 to 3, so 03 is the last one accepted and 04 the first
    // refused.
    EXPECT_EQ(exchange_text(board, ">G|W|A|03|1|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">G|W|A|04|1|\n"), "<0|04|no such pin\n");
}

// One refused command line and the complete reply it must get, newline included.
struct Refusal {
    std::string command;
    std::string reply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Escaping keeps the newlines in a command from breaking up the test output.
[[maybe_unused]] void PrintTo(const Refusal& c, std::ostream* os) { tavtest::print_escaped(c.command, os); }

class GpioRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(GpioRefusal, AnswersWithCodeAndLeavesPinsAlone) {
    VirtualBoard board;
    EXPECT_EQ(exchange_text(board, GetParam().command), GetParam().reply);
    // A refusal must come before any change of state, so every pin of all eight ports is checked,
    // not just the one the command named.
    for (char port = 'A'; port <= 'H'; ++port) {
        for (int p = 0; p < board.gpio_pin_count(); ++p) {
            EXPECT_EQ(board.pin(port, p).mode, PinMode::None);
            EXPECT_FALSE(board.pin(port, p).pwm_enabled);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpioRefusal,
    ::testing::Values(
        Refusal{">G|W|I|03|1|\n", "<0|03|no such port\n"}, Refusal{">G|W|a|03|1|\n", "<0|03|no such port\n"},
        Refusal{">G|W|B|10|1|\n", "<0|04|no such pin\n"}, Refusal{">G|R|B|FFFFFFFF|\n", "<0|04|no such pin\n"},
        Refusal{">G|W|B|03|2|\n", "<0|09|bad value\n"}, Refusal{">G|P|B|03|1|3E8|\n", "<0|02|malformed command\n"},
        Refusal{">G|P|B|03|7|\n", "<0|09|bad value\n"}, Refusal{">G|W|B|xx|1|\n", "<0|02|malformed command\n"},
        Refusal{">G|W|B|03|1|9|\n", "<0|02|malformed command\n"}, Refusal{">G|Q|B|03|\n", "<0|01|unknown command\n"},
        Refusal{">G|v2|O6|W|B:03|1|\n", "<0|08|bad pin mode\n"},
        Refusal{">G|v2|I1|W|B:03|1|\n", "<0|08|bad pin mode\n"},
        Refusal{">G|v2|O1|W|B03|1|\n", "<0|02|malformed command\n"},
        Refusal{">G|v2|I1|R|J:03|\n", "<0|03|no such port\n"}, Refusal{">G|v2|-|X|B:03|\n", "<0|01|unknown command\n"},
        Refusal{">G|v2|-|G|B:20|\n", "<0|04|no such pin\n"}));

}  // namespace
