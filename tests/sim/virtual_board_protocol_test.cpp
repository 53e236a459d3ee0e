// SPDX-License-Identifier: MIT
// The virtual board's framing and board-control commands, fed report by
// report and checked byte for byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host_reports.h"
#include "virtual_board.h"
#include "virtual_board_support.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using tavsim::exchange_text;
using tavsim::VirtualBoard;

// One command and its full reply. These are std::string because some commands contain zero bytes,
// at which a C string would end.
struct Chat {
    std::string command;
    std::string reply;
};

// GoogleTest picks this up through the namespace of Chat. It prints the command escaped, since
// zeros and newlines would garble the output.
[[maybe_unused]] void PrintTo(const Chat& c, std::ostream* os) { tavtest::print_escaped(c.command, os); }

class BoardControl : public ::testing::TestWithParam<Chat> {};

TEST_P(BoardControl, AnswersInTheReplyGrammar) {
    VirtualBoard board;
    // These differ from the 1.0.0 and 1.0 seen in the end-to-end tests, so the replies prove that
    // the configured strings are used.
    board.firmware_version("2.4.1").hardware_version("REV-C");
    EXPECT_EQ(exchange_text(board, GetParam().command), GetParam().reply);
}

// Command words such as LED and RESET are sent with a zero byte after them, which the s suffix
// keeps in the literal. HWVER is accepted with and without it. The LED mode is one digit, and ':'
// is the character right after '9', so it is the nearest bad value. Even an empty command gets a
// reply rather than silence.
INSTANTIATE_TEST_SUITE_P(
    Lines, BoardControl,
    ::testing::Values(Chat{">P\n", "<1|PONG\n"}, Chat{">D|V\n", "<1|2.4.1\n"}, Chat{">D|HWVER\0\n"s, "<1|REV-C\n"},
                      Chat{">D|HWVER\n", "<1|REV-C\n"}, Chat{">D|IDENTIFY\0\n"s, "<1\n"}, Chat{">D|RESET\0\n"s, "<1\n"},
                      Chat{">D|LED\0|3\n"s, "<1\n"},
                      // Refusals.
                      Chat{">D|LED\0|:\n"s, "<0|09|bad value\n"}, Chat{">D|LED\0\n"s, "<0|02|malformed command\n"},
                      Chat{">D|FLASH\0\n"s, "<0|01|unknown command\n"}, Chat{">X|1\n", "<0|01|unknown command\n"},
                      Chat{">P|1\n", "<0|02|malformed command\n"}, Chat{">D\n", "<0|02|malformed command\n"},
                      Chat{">\n", "<0|02|malformed command\n"}, Chat{"hello\n", "<0|02|malformed command\n"},
                      Chat{"", "<0|02|malformed command\n"}));

TEST(VirtualBoardFraming, ReplyReportIsZeroFilledAfterNewline) {
    VirtualBoard board;
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">P\n"));
    ASSERT_EQ(out.size(), 1u);
    std::array<std::uint8_t, 64> expected{};
    // Byte 0 is the report ID, so the reply text starts at index 1 and leaves 63 bytes for text in
    // each report.
    expected[0] = 1;
    const std::string text = "<1|PONG\n";
    std::copy(text.begin(), text.end(), expected.begin() + 1);
    EXPECT_EQ(out[0].bytes, expected);
}

TEST(VirtualBoardFraming, LongReplySpansReports) {
    VirtualBoard board;
    board.firmware_version(std::string(100, 'v'));
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"));
    ASSERT_EQ(out.size(), 2u);  // 3 + 100 + 1 = 104 bytes
    for (const auto& r : out) EXPECT_EQ(r.bytes[0], 1);
    EXPECT_EQ(out[0].bytes[1], '<');
    // The first report takes 63 of the 104 bytes and the second the other 41, at indexes 1 to 41.
    // The newline is therefore at 41 and the zero fill starts at 42.
    EXPECT_EQ(out[1].bytes[104 - 63], '\n');
    EXPECT_EQ(out[1].bytes[104 - 63 + 1], 0);
    EXPECT_EQ(tavsim::reply_text(out), "<1|" + std::string(100, 'v') + "\n");
}

TEST(VirtualBoardFraming, TextCommandSpanningReportsIsAnsweredOnceAtItsNewline) {
    VirtualBoard board;
    // 70 bytes: the line's newline is in the second report.
    const std::string line =
        ">I|0|W|68|0000|01|10|" + std::string("00|01|02|03|04|05|06|07|08|09|0A|0B|0C|0D|0E|0F|") + "\n";
    // Guards the setup: a line of 63 bytes or fewer would fit one report, and the wait for the
    // second would go untested.
    ASSERT_GT(line.size(), 63u);
    const auto reports = tavsim::text_reports(line);
    std::vector<tavsim::InputReport> out;
    // The reports are fed one at a time to show that the first draws no reply. The board has to
    // hold the partial line until the newline arrives.
    board.receive(reports[0].data(), 64, {}, out);
    EXPECT_TRUE(out.empty());
    board.receive(reports[1].data(), 64, {}, out);
    EXPECT_EQ(tavsim::reply_text(out), "<1\n");
    EXPECT_EQ(board.i2c_memory(0, 0x68)[9], 0x09);
    // The line is put back together without a gap or an extra byte where the two reports meet.
    EXPECT_EQ(board.last_command(), line);
}

TEST(VirtualBoardFraming, BytesAfterTheNewlineAreIgnored) {
    VirtualBoard board;
    auto reports = tavsim::text_reports(">P\n");
    // The command occupies indexes 1 to 3, so this lands behind its newline, in what would be zero
    // fill.
    reports[0][5] = '>';  // junk after the newline must not start a command
    reports[0][6] = 'P';
    EXPECT_EQ(tavsim::reply_text(tavsim::send_reports(board, reports)), "<1|PONG\n");
    // The junk neither ran as a second command nor was counted as one.
    EXPECT_EQ(board.command_count(), 1u);
}

TEST(VirtualBoardFraming, OddReportsAreHandledWithinTheirBytes) {
    VirtualBoard board;
    std::vector<tavsim::InputReport> out;
    // The body is a valid command, so only the ID of 2 can be the reason for dropping it.
    const std::uint8_t wrong_id[64] = {2, '>', 'P', '\n'};
    board.receive(wrong_id, sizeof wrong_id, {}, out);
    EXPECT_TRUE(out.empty()) << "a report with another ID is dropped";

    // A short report reads as zero-filled: exactly four bytes available.
    const std::vector<std::uint8_t> short_report{1, '>', 'P', '\n'};
    // The vector holds exactly four bytes, so the board must go by the size it is given; reading a
    // full 64 would run past the end of the vector.
    board.receive(short_report.data(), short_report.size(), {}, out);
    EXPECT_EQ(tavsim::reply_text(out), "<1|PONG\n");

    out.clear();
    // A null pointer with size zero is no report at all: the board must not read from it and sends
    // no reply.
    board.receive(nullptr, 0, {}, out);
    EXPECT_TRUE(out.empty());
}

TEST(VirtualBoardFraming, OverlongLineIsRefusedAndTheBoardRecovers) {
    VirtualBoard board;
    // No newline within 4096 bytes, and the last report is full, so the line
    // goes on.
    const std::string junk = ">" + std::string(80 * 63 - 1, 'A');
    // The junk is 5040 bytes, exactly 80 full reports. The limit is passed well before the last of
    // them, yet the refusal comes once and not again for each later report.
    const std::string reply = exchange_text(board, junk);
    EXPECT_EQ(reply, "<0|02|malformed command\n");
    // The newline here ends the refused line. Only after it does the board take a new command, as
    // the ping below shows.
    EXPECT_EQ(exchange_text(board, "AAA\n"), "") << "the rest of the refused line is swallowed";
    EXPECT_EQ(exchange_text(board, ">P\n"), "<1|PONG\n");
}

// Sets one thing of each kind first, then resets and sorts them: pin modes, levels, PWM, clock and
// LED return to their defaults, while outside levels and device memory stay.
TEST(VirtualBoardControl, ResetRestoresPowerOnStateButKeepsMemory) {
    VirtualBoard board;
    ASSERT_EQ(exchange_text(board, ">G|W|B|03|1|\n"), "<1\n");
    ASSERT_EQ(exchange_text(board, ">G|P|C|07|1|3E8|32|\n"), "<1\n");
    ASSERT_EQ(exchange_text(board, ">I|0|F|61A80\n"), "<1\n");
    ASSERT_EQ(exchange_text(board, ">I|0|W|50|0010|01|1|AB|\n"), "<1\n");
    ASSERT_EQ(exchange_text(board, ">D|LED\0|7\n"s), "<1\n");
    board.set_input_level('D', 2, 1);
    // Confirms the LED mode was really set, so that the 0 after the reset means something.
    EXPECT_EQ(board.led_mode(), 7);

    ASSERT_EQ(exchange_text(board, ">D|RESET\0\n"s), "<1\n");
    EXPECT_EQ(board.reset_count(), 1);
    EXPECT_EQ(board.pin('B', 3).mode, tavsim::PinMode::None);
    EXPECT_EQ(board.pin('B', 3).level, 0);
    EXPECT_FALSE(board.pin('C', 7).pwm_enabled);
    EXPECT_EQ(board.pin('D', 2).input_level, 1) << "the outside world's level survives";
    // The clock had been raised to 400000 Hz above, so the default here proves that the reset put
    // it back.
    EXPECT_EQ(board.i2c_clock(0), tavsim::kDefaultI2cClock);
    EXPECT_EQ(board.led_mode(), 0);
    // Past the EEPROM's write cycle: the parts on the bus keep their memory.
    EXPECT_EQ(exchange_text(board, ">I|0|R|50|0010|01|1\n", tavsim::Clock::time_point{} + 10ms), "<1|AB\n");
}

TEST(VirtualBoardControl, IdentifyAndLedAreRecorded) {
    VirtualBoard board;
    // The replies are left unchecked here, since BoardControl covers them; this test looks only at
    // what the board records.
    exchange_text(board, ">D|IDENTIFY\0\n"s);
    exchange_text(board, ">D|IDENTIFY\0\n"s);
    exchange_text(board, ">D|LED\0|9\n"s);
    EXPECT_EQ(board.identify_count(), 2);
    EXPECT_EQ(board.led_mode(), 9);
    // Each of the three lines counts as a command, whatever it asks for.
    EXPECT_EQ(board.command_count(), 3u);
}

}  // namespace
