// SPDX-License-Identifier: MIT
// The virtual board's I2C ports: scan, clock, text and block transfers over
// the simulated devices, and every refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host_reports.h"
#include "virtual_board.h"
#include "virtual_board_support.h"

namespace {

using namespace std::string_literals;
using tavsim::exchange_block;
using tavsim::exchange_text;
using tavsim::VirtualBoard;

// A transfer block: header, data, newline.
std::string block(int type, int port, int dev, std::uint32_t reg, int rlen, std::size_t length,
                  const std::string& data = {}, int width = 8) {
    // The header takes 14 bytes: two for the mark, one each for type and port, two for the device,
    // four for the register, one each for rlen and width, and two for the length. With the closing
    // newline a block is 15 bytes longer than its data. The length is a separate argument from the
    // data, so a read can announce bytes it does not carry and a refusal case can announce too
    // many.
    std::string b = ">B";
    b.push_back(static_cast<char>(type));
    b.push_back(static_cast<char>(port));
    b.push_back(static_cast<char>(dev >> 8));
    b.push_back(static_cast<char>(dev));
    // Numbers wider than a byte go out highest byte first: register 0x10 becomes 00 00 00 10.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(reg >> shift));
    b.push_back(static_cast<char>(rlen));
    b.push_back(static_cast<char>(width));
    b.push_back(static_cast<char>(length >> 8));
    b.push_back(static_cast<char>(length));
    return b + data + "\n";
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The step of 7 is odd, so 256 bytes in a row hold each value once. Index 1 gives 0x0A and
    // index 219 gives 1536, which wraps to 0, so only patterns of 220 bytes or more contain a
    // zero.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);  // holds 0x0A and zeros too
    return s;
}

TEST(VirtualBoardI2c, ScanListsDevicesAsRawBytesInAddressOrder) {
    VirtualBoard board;
    // The count and the addresses are raw bytes, not hex text: 0x03 and then the three addresses.
    EXPECT_EQ(exchange_text(board, ">I|0|S\n"), "<1|\x03|\x50\x51\x68\n");
    EXPECT_EQ(exchange_text(board, ">I|1|S\n"), "<1|\x01|\x50\n");
    board.clear_i2c();
    // The count byte is zero here. The s suffix keeps it in the string, where a plain literal
    // would be cut off after "<1|".
    EXPECT_EQ(exchange_text(board, ">I|0|S\n"), "<1|\0|\n"s);
}

TEST(VirtualBoardI2c, ClockIsKeptPerPort) {
    VirtualBoard board;
    // The clock is sent in hexadecimal: 61A80 is 400000 Hz. Port 0 must stay at its default.
    EXPECT_EQ(exchange_text(board, ">I|1|F|61A80\n"), "<1\n");
    EXPECT_EQ(board.i2c_clock(1), 400000u);
    EXPECT_EQ(board.i2c_clock(0), 100000u);
}

TEST(VirtualBoardI2c, TextWriteThenReadBack) {
    VirtualBoard board;
    const auto later = tavsim::Clock::time_point{} + std::chrono::milliseconds(10);  // past the write cycle
    EXPECT_EQ(exchange_text(board, ">I|1|W|50|0010|01|3|DE|AD|0A|\n"), "<1\n");
    // The read starts one byte before the written data and ends one byte after it, so the FF at
    // either end shows that the neighbours were left alone.
    EXPECT_EQ(exchange_text(board, ">I|1|R|50|000F|01|5\n", later), "<1|FF|DE|AD|0A|FF\n");
    EXPECT_EQ(board.i2c_memory(1, 0x50)[0x11], 0xAD);
    EXPECT_EQ(board.i2c_memory(0, 0x50)[0x11], 0xFF) << "ports are separate buses";
    // A read of zero bytes succeeds, with a reply that has no data fields.
    EXPECT_EQ(exchange_text(board, ">I|1|R|50|0010|01|0\n", later), "<1\n");
}

TEST(VirtualBoardI2c, SensorIdentityRegisterIgnoresWrites) {
    VirtualBoard board;
    const int id = VirtualBoard::kSensorIdRegister;
    // The three bytes go to registers 0E to 10, and the identity register is the middle one. The
    // write is accepted as a whole and only that byte is dropped, so 22 is lost and 5A reads back
    // between 11 and 33.
    ASSERT_EQ(exchange_text(board, ">I|0|W|68|000E|01|3|11|22|33|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">I|0|R|68|000E|01|3\n"), "<1|11|5A|33\n");
    EXPECT_EQ(board.i2c_memory(0, 0x68)[id], VirtualBoard::kSensorIdValue);
}

// A memory of 4 KiB that takes writes at once, for transfers of any length.
VirtualBoard with_memory_at_0x60() {
    VirtualBoard board;
    // The device takes two register bytes, matching the rlen of 2 in the blocks sent to it.
    board.attach_i2c(0, 0x60, std::make_shared<tavsim::RegisterDevice>(4096, -1, 2));
    return board;
}

TEST(VirtualBoardI2c, BlockWriteThenBlockReadRoundTrips) {
    VirtualBoard board = with_memory_at_0x60();
    // With its 15 bytes of framing the block is 4095 bytes long. Written from 0x10, the data end
    // exactly at the end of the 4096-byte memory.
    const std::string data = pattern(4080);  // the longest block a host can send
    ASSERT_EQ(exchange_block(board, block(2, 0, 0x60, 0x10, 2, data.size(), data)), "<1\n");
    const std::string reply = exchange_block(board, block(1, 0, 0x60, 0x10, 2, data.size()));
    // A block reply gives the length as two raw bytes, high byte first: 0x0FF0 is 4080.
    EXPECT_EQ(reply, "<1|\x0F\xF0"s + data + "\n");

    // A short one fits one report.
    const auto out = tavsim::send_reports(board, tavsim::block_reports(block(1, 0, 0x60, 0x10, 2, 16)));
    // The reply is 22 bytes: three for "<1|", two for the length, 16 of data and the newline.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tavsim::reply_text(out), "<1|\x00\x10"s + data.substr(0, 16) + "\n");
}

TEST(VirtualBoardI2c, BlockReportsOutOfSequenceAreRefusedOnce) {
    VirtualBoard board;
    const std::string data = pattern(200);  // 4 reports
    auto reports = tavsim::block_reports(block(2, 0, 0x50, 0, 1, data.size(), data));
    ASSERT_EQ(reports.size(), 4u);
    // The third report now arrives where the second is expected, so its sequence number does not
    // fit. The reports after it must not draw further replies, and the next text command must work
    // as usual.
    std::swap(reports[1], reports[2]);
    EXPECT_EQ(tavsim::reply_text(tavsim::send_reports(board, reports)), "<0|0A|bad block sequence\n");
    EXPECT_EQ(board.i2c_memory(0, 0x50)[0], 0xFF) << "nothing of a refused block is written";
    EXPECT_EQ(exchange_text(board, ">P\n"), "<1|PONG\n");
}

TEST(VirtualBoardI2c, BlockOfElevenReportsUsesSequenceZeroForTheTenth) {
    VirtualBoard board = with_memory_at_0x60();
    // A block report carries 62 bytes, so 621 bytes fill ten reports and leave the newline alone
    // in an eleventh.
    const std::string data = pattern(621 - 15);  // 621 bytes: 11 reports
    const auto reports = tavsim::block_reports(block(2, 0, 0x60, 0, 2, data.size(), data));
    ASSERT_EQ(reports.size(), 11u);
    // The last byte of a block report is its sequence number, a single decimal digit that goes
    // back to 0 at the tenth.
    ASSERT_EQ(reports[9][63], 0);
    EXPECT_EQ(tavsim::reply_text(tavsim::send_reports(board, reports)), "<1\n");
    EXPECT_EQ(board.i2c_memory(0, 0x60)[data.size() - 1], static_cast<std::uint8_t>(data.back()));
}

// One refused transfer; what names the case in failure messages.
struct Refusal {
    const char* what;
    std::string command;  // text line, or a block when it starts with ">B"
    std::string reply;
};

[[maybe_unused]] void PrintTo(const Refusal& c, std::ostream* os) { tavtest::print_escaped(c.command, os); }

class I2cRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(I2cRefusal, AnswersWithCodeAndMessage) {
    VirtualBoard board;
    const Refusal& r = GetParam();
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix. Blocks and text lines are packed into reports differently and need their own sender.
    const bool is_block = r.command.rfind(">B", 0) == 0;
    EXPECT_EQ(is_block ? exchange_block(board, r.command) : exchange_text(board, r.command), r.reply) << r.what;
    // Erased memory reads 0xFF, so any byte that a refused command wrote at 0x50 would show.
    EXPECT_EQ(board.i2c_memory(0, 0x50), std::vector<std::uint8_t>(256, 0xFF)) << r.what;
}

// Some values are chosen so that a sloppy check would let them through. Address 1D0 cut to seven
// bits is 0x50, where a memory does answer. F4241 is 1000001 Hz, one above 1 MHz. A count of 555
// is 1365 bytes, which at three characters each, plus "<1" and the newline, would need a reply of
// 4098 characters. The last case announces 40 bytes and brings 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, I2cRefusal,
    ::testing::Values(
        Refusal{"no device", ">I|0|R|52|0000|01|1\n", "<0|05|no device at address\n"},
        Refusal{"address above 7 bits", ">I|0|W|1D0|0000|01|1|00|\n", "<0|05|no device at address\n"},
        Refusal{"no port", ">I|2|S\n", "<0|03|no such port\n"},
        Refusal{"no port for a transfer", ">I|7|R|50|0000|01|1\n", "<0|03|no such port\n"},
        Refusal{"clock zero", ">I|0|F|0\n", "<0|09|bad value\n"},
        Refusal{"clock too fast", ">I|0|F|F4241\n", "<0|09|bad value\n"},
        Refusal{"register wider than its length", ">I|0|R|50|0100|01|1\n", "<0|06|register out of range\n"},
        Refusal{"register wider than two bytes", ">I|0|R|50|10000|02|1\n", "<0|06|register out of range\n"},
        Refusal{"three register bytes", ">I|0|R|50|000000|03|1\n", "<0|09|bad value\n"},
        Refusal{"register-address length 5", ">I|0|R|50|0000|05|1\n", "<0|09|bad value\n"},
        Refusal{"fewer bytes than announced", ">I|0|W|50|0000|01|3|00|01|\n", "<0|07|bad transfer length\n"},
        Refusal{"reply too long", ">I|0|R|51|0000|02|555\n", "<0|07|bad transfer length\n"},
        Refusal{"bad number", ">I|0|R|5G|0000|01|1\n", "<0|02|malformed command\n"},
        Refusal{"data byte too wide", ">I|0|W|50|0000|01|1|100|\n", "<0|02|malformed command\n"},
        Refusal{"missing field", ">I|0|R|50|0000|01\n", "<0|02|malformed command\n"},
        Refusal{"unknown operation", ">I|0|X\n", "<0|01|unknown command\n"},
        Refusal{"block read too long", block(1, 0, 0x51, 0, 2, 4090), "<0|07|bad transfer length\n"},
        Refusal{"block width", block(1, 0, 0x50, 0, 1, 16, {}, 16), "<0|09|bad value\n"},
        Refusal{"block type", block(3, 0, 0x50, 0, 1, 16), "<0|01|unknown command\n"},
        Refusal{"block shorter than announced", block(2, 0, 0x50, 0, 1, 40, pattern(20)),
                "<0|02|malformed command\n"}));

}  // namespace
