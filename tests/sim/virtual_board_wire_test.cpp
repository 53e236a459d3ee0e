// SPDX-License-Identifier: MIT
// I2C at the wire level: the bytes each command puts on the bus, and the
// built-in parts answering them as their datasheets say (24-series EEPROMs:
// pointer, page wrap, sequential read, write cycle, block select; a register
// device with an auto-incrementing pointer), NACKs and failing models.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host_reports.h"
#include "i2c_device.h"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;
using tavsim::BusResult;
using tavsim::Clock;
using tavsim::exchange_text;
using tavsim::VirtualBoard;

// Every moment in these tests is an offset from this epoch, and the tests hand it to the board
// themselves, so a write cycle passes without any real waiting.
const Clock::time_point t0{};

// A device that records the segments it sees and answers as scripted.
class Recorder : public tavsim::I2cDevice {
public:
    // Grows across commands and is not cleared by the recorder, so a test comparing the whole list
    // must do so before it sends another command.
    std::vector<std::string> seen;
    // An answer stays in force for every later segment until the test assigns another one.
    BusResult answer_write = BusResult::ack();
    BusResult answer_read = BusResult::ack();

    // The segment is recorded before the scripted answer is returned, so a refused write still
    // shows up in seen. Select 0 with bytes 10 AA gives "W0[10 AA]", and an empty write gives
    // "W0[]".
    BusResult write(int select, const std::uint8_t* data, std::size_t n, Clock::time_point) override {
        std::string s = "W";
        s += std::to_string(select);
        s += '[';
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) s += ' ';
            s += hex(data[i]);
        }
        s += ']';
        seen.push_back(s);
        return answer_write;
    }
    // The buffer is filled with A0, A1, A2 and so on even when the scripted answer is a failure.
    // Only the length goes into the record, as in "R0(3)".
    BusResult read(int select, std::uint8_t* out, std::size_t n, Clock::time_point) override {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
        std::string s = "R";
        s += std::to_string(select);
        s += '(';
        s += std::to_string(n);
        s += ')';
        seen.push_back(s);
        return answer_read;
    }
    // A "P" marks where a transaction ends. Two segments with no "P" between them were therefore
    // joined by a repeated start.
    void stop(Clock::time_point) override { seen.push_back("P"); }
    std::string name() const override { return "recorder"; }

private:
    // The braces build a string of two characters, high digit first: 0x0A becomes "0A", so the
    // leading zero is kept.
    static std::string hex(std::uint8_t b) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return {kDigits[b >> 4], kDigits[b & 0xF]};
    }
};

struct Segments {
    const char* what;
    std::string command;
    std::vector<std::string> seen;
};

class WireSegments : public ::testing::TestWithParam<Segments> {};

TEST_P(WireSegments, CommandBecomesTheBytesOnTheBus) {
    VirtualBoard board;
    auto recorder = std::make_shared<Recorder>();
    // The board and the test share the recorder, which lets the test read seen after the exchange.
    board.attach_i2c(0, 0x40, recorder);
    const Segments& c = GetParam();
    // Only the success prefix is compared, because a read reply also carries the recorder's filler
    // bytes.
    EXPECT_EQ(exchange_text(board, c.command).substr(0, 2), "<1") << c.what;
    EXPECT_EQ(recorder->seen, c.seen) << c.what;
}

// The field after the register says how many of its bytes go on the bus. With 01, register 0010
// sends just 10; with 02, register 0123 sends 01 23; with 00 it sends nothing, whatever the
// register field holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireSegments,
    ::testing::Values(Segments{"write, no register bytes", ">I|0|W|40|0000|00|1|05|\n", {"W0[05]", "P"}},
                      Segments{"write, one register byte", ">I|0|W|40|0010|01|2|AA|BB|\n", {"W0[10 AA BB]", "P"}},
                      Segments{"write, two, high byte first", ">I|0|W|40|0123|02|1|AA|\n", {"W0[01 23 AA]", "P"}},
                      Segments{"read, no register bytes", ">I|0|R|40|0000|00|2\n", {"R0(2)", "P"}},
                      Segments{
                          "read: register write, repeated start", ">I|0|R|40|0010|01|3\n", {"W0[10]", "R0(3)", "P"}},
                      Segments{"read, two register bytes", ">I|0|R|40|ABCD|02|1\n", {"W0[AB CD]", "R0(1)", "P"}},
                      Segments{"scan: an empty write", ">I|0|S\n", {"W0[]", "P"}}));

TEST(VirtualBoardWire, NacksAndFailingModelsBecomeFailureReplies) {
    VirtualBoard board;
    auto recorder = std::make_shared<Recorder>();
    board.attach_i2c(0, 0x40, recorder);
    recorder->answer_write = BusResult::address_nack();
    EXPECT_EQ(exchange_text(board, ">I|0|R|40|0010|01|3\n"), "<0|05|no device at address\n");
    // The stop is still sent after the refused register write, so the bus is released.
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"W0[10]", "P"})) << "no read after a NACK";
    // The scan reply holds a raw count byte and then raw address bytes: P, Q and h are 0x50, 0x51
    // and 0x68, the default parts. The recorder at 0x40 is missing from them.
    EXPECT_EQ(exchange_text(board, ">I|0|S\n"), "<1|\x03|PQh\n") << "a NACKing address is not found";

    recorder->answer_write = BusResult::data_nack(1);
    EXPECT_EQ(exchange_text(board, ">I|0|W|40|0010|01|2|AA|BB|\n"), "<0|0B|data not acknowledged\n");

    // The register write has to be acknowledged again, or the command would end there and the
    // failing read would never be reached.
    recorder->answer_write = BusResult::ack();
    recorder->answer_read = BusResult::failed("Thermometer: raised KeyError: 3");
    EXPECT_EQ(exchange_text(board, ">I|0|R|40|0010|01|1\n"), "<0|0C|device at 0x40: Thermometer: raised KeyError: 3\n");
    EXPECT_EQ(exchange_text(board, ">P\n"), "<1|PONG\n") << "the board keeps serving";

    EXPECT_TRUE(board.detach_i2c(0, 0x40));
    EXPECT_EQ(exchange_text(board, ">I|0|R|40|0010|01|1\n"), "<0|05|no device at address\n");
    EXPECT_FALSE(board.detach_i2c(0, 0x40));
}

// The 24-series EEPROM of the default board (24C02 at 0x50 on port 0), with
// memory holding its own offsets.
class Eeprom : public ::testing::Test {
protected:
    // Each cell of the 256-byte part holds its own offset, so a byte that is read names the
    // address it came from. Filling the memory directly starts no write cycle, and reads at t0 are
    // answered.
    void SetUp() override {
        auto& m = board.i2c_memory(0, 0x50);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
    }
    std::string at(const std::string& command, Clock::time_point when) { return exchange_text(board, command, when); }
    VirtualBoard board;
};

TEST_F(Eeprom, AWriteOfOneByteSetsThePointerForTheRead) {
    // tav i2c transfer 0 w1@0x50 0x05 r2@0x50
    EXPECT_EQ(at(">I|0|W|50|0000|00|1|05|\n", t0), "<1\n");
    // The write left the pointer at 05. This read returns 05 and 06 and leaves it at 07, where the
    // next read continues.
    EXPECT_EQ(at(">I|0|R|50|0000|00|2\n", t0), "<1|05|06\n") << "no write cycle for an address alone";
    EXPECT_EQ(at(">I|0|R|50|0000|00|1\n", t0), "<1|07\n") << "the current address read goes on";
}

TEST_F(Eeprom, SequentialReadWrapsAtTheEndOfMemory) { EXPECT_EQ(at(">I|0|R|50|00FE|01|4\n", t0), "<1|FE|FF|00|01\n"); }

TEST_F(Eeprom, PageWriteWrapsInsideThePage) {
    // 10 bytes from 0x06 in 8-byte pages: 06 07, then 00..05 and again 06 07.
    ASSERT_EQ(at(">I|0|W|50|0006|01|A|A0|A1|A2|A3|A4|A5|A6|A7|A8|A9|\n", t0), "<1\n");
    // A8 and A9 have overwritten A0 and A1 at 06 and 07. The ninth byte is still 08, which shows
    // that the next page was not touched.
    EXPECT_EQ(at(">I|0|R|50|0000|01|9\n", t0 + 10ms), "<1|A2|A3|A4|A5|A6|A7|A8|A9|08\n");
}

TEST_F(Eeprom, WriteCycleRefusesTheAddressUntilDone) {
    ASSERT_EQ(at(">I|0|W|50|0020|01|1|5A|\n", t0), "<1\n");
    EXPECT_EQ(at(">I|0|R|50|0020|01|1\n", t0 + 1ms), "<0|05|no device at address\n");
    // The refused write neither stores 5B nor prolongs the cycle: at 5 ms the part answers, and
    // 0x21 still holds 21.
    EXPECT_EQ(at(">I|0|W|50|0021|01|1|5B|\n", t0 + 4ms), "<0|05|no device at address\n");
    EXPECT_EQ(at(">I|0|S\n", t0 + 4ms), std::string("<1|\x02|\x51\x68\n")) << "a scan does not find it";
    EXPECT_EQ(at(">I|0|R|50|0020|01|2\n", t0 + 5ms), "<1|5A|21\n") << "acknowledges once the cycle is over";
}

TEST_F(Eeprom, SixteenBitAddressOnAOneBytePartIsAnAddressAndADataByte) {
    // 00 sets the pointer, 10 is latched as data for 0x00 and moves it on;
    // the repeated start abandons the write.
    EXPECT_EQ(at(">I|0|R|50|0010|02|2\n", t0), "<1|01|02\n");
    // Had the latched byte been committed, this cell would hold 0x10.
    EXPECT_EQ(board.i2c_memory(0, 0x50)[0], 0x00);
    EXPECT_EQ(at(">I|0|R|50|0000|01|1\n", t0), "<1|00\n") << "and started no write cycle";
}

TEST(VirtualBoardEeprom, FourKilobytePartTakesATwoBytePointer) {
    VirtualBoard board;
    // write_i2c_block_data(0x51, 0x01, [0x23, 0xAA, 0xBB]): pointer 0x0123.
    ASSERT_EQ(exchange_text(board, ">I|0|W|51|0001|01|3|23|AA|BB|\n", t0), "<1\n");
    const auto& m = board.i2c_memory(0, 0x51);
    EXPECT_EQ(m[0x123], 0xAA);
    EXPECT_EQ(m[0x124], 0xBB);
    // An unwritten cell reads FF. This one shows that 01 was taken as the high half of the pointer
    // and not as a complete address.
    EXPECT_EQ(m[0x001], 0xFF);
    EXPECT_EQ(exchange_text(board, ">I|0|R|51|0123|02|2\n", t0 + 5ms), "<1|AA|BB\n");
    EXPECT_EQ(exchange_text(board, ">I|0|R|51|0FFF|02|2\n", t0 + 5ms), "<1|FF|FF\n");
}

TEST(VirtualBoardEeprom, BlockSelectBitsOfA24C16) {
    VirtualBoard board;
    // The default parts are removed first, so the scan below lists this part alone. Its 2048 bytes
    // are eight blocks of 256, one for each address from 0x50 to 0x57.
    board.clear_i2c().eeprom(0, 0x50, 2048);
    EXPECT_EQ(exchange_text(board, ">I|0|S\n", t0), std::string("<1|\x08|PQRSTUVW\n"));
    ASSERT_EQ(exchange_text(board, ">I|0|W|53|0010|01|1|77|\n", t0), "<1\n");
    // The low three bits of the address pick the block: 0x53 selects block 3, and 3 * 0x100 + 0x10
    // is 0x310.
    EXPECT_EQ(board.i2c_memory(0, 0x50)[0x310], 0x77);
    EXPECT_EQ(&board.i2c_memory(0, 0x57), &board.i2c_memory(0, 0x50)) << "one part, eight addresses";
    EXPECT_EQ(exchange_text(board, ">I|0|R|57|00FF|01|2\n", t0 + 5ms), "<1|FF|FF\n");
    // A device put over one of its addresses replaces the whole part.
    board.sensor(0, 0x54);
    EXPECT_EQ(board.i2c_addresses(0), std::vector<int>{0x54});
}

TEST(VirtualBoardRegisterDevice, PointerAutoIncrementsAndWraps) {
    VirtualBoard board;
    // The three bytes land in registers FE, FF and 00, since the pointer wraps after FF.
    ASSERT_EQ(exchange_text(board, ">I|0|W|68|00FE|01|3|01|02|03|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">I|0|R|68|00FE|01|3\n"), "<1|01|02|03\n") << "no write cycle";
    EXPECT_EQ(exchange_text(board, ">I|0|R|68|0000|00|1\n"), "<1|00\n") << "the pointer moved on to 0x01";
    // With no register bytes and no data this is an empty write, and it is still acknowledged.
    ASSERT_EQ(exchange_text(board, ">I|0|W|68|000F|00|0|\n"), "<1\n");
    // The first data byte sets the pointer to 0F and the second tries to store 99 there. The write
    // is acknowledged although the register does not change.
    EXPECT_EQ(exchange_text(board, ">I|0|W|68|0000|00|2|0F|99|\n"), "<1\n");
    EXPECT_EQ(exchange_text(board, ">I|0|R|68|000F|01|1\n"), "<1|5A\n") << "the identity register keeps its value";
}

}  // namespace

namespace {

struct FaultCase {
    const char* what;
    VirtualBoard::Fault fault;
    // An empty string stands for no reply, and " late" is appended after the newline when the
    // reply is not ready at t0.
    std::vector<std::string> replies;  // to four commands: I2C read, ping, I2C read, ping
};

class FaultsAtAChosenMoment : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsAtAChosenMoment, HitTheNextCommandsOnly) {
    const FaultCase& c = GetParam();
    VirtualBoard board;
    // Two faults are armed for four commands. What uses them up depends on the kind: a nack passes
    // over pings and so hits the first and third commands, while a delay or a missing reply hits
    // the first two.
    board.fail_next(c.fault, 2, std::chrono::milliseconds(7));
    const char* commands[] = {">I|0|R|68|000F|01|1\n", ">P\n", ">I|0|R|68|000F|01|1\n", ">P\n"};
    std::vector<std::string> got;
    for (const char* command : commands) {
        const auto out = tavsim::send_reports(board, tavsim::text_reports(command), t0);
        got.push_back(tavsim::reply_text(out));
        // The first report exists only if there was a reply, so emptiness is checked before its
        // time is read.
        if (!out.empty() && out[0].ready_at != t0) got.back() += " late";
    }
    EXPECT_EQ(got, c.replies) << c.what;
    EXPECT_EQ(board.faults_left(), 0) << c.what;
}

// For the unplug the count chooses the moment: the first command is answered, the second finds the
// board gone, and nothing is answered after that.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultsAtAChosenMoment,
    ::testing::Values(
        FaultCase{"nack: I2C commands only",
                  VirtualBoard::Fault::Nack,
                  {"<0|05|no device at address\n", "<1|PONG\n", "<0|05|no device at address\n", "<1|PONG\n"}},
        FaultCase{"delay", VirtualBoard::Fault::Delay, {"<1|5A\n late", "<1|PONG\n late", "<1|5A\n", "<1|PONG\n"}},
        FaultCase{"no reply", VirtualBoard::Fault::NoReply, {"", "", "<1|5A\n", "<1|PONG\n"}},
        FaultCase{"unplug at the second", VirtualBoard::Fault::Unplug, {"<1|5A\n", "", "", ""}}));

}  // namespace
