// SPDX-License-Identifier: MIT
// I2C bus scan and bus clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flat/call_frame.h"
#include "support.h"

namespace {

using tavtest::BoardTest;
using Bytes = std::vector<unsigned char>;

// Marks bytes that a scan has not written. The checks look for it only behind the stored
// addresses, so an address of 0xEE among the stored ones would do no harm.
constexpr unsigned char kUntouched = 0xEE;

// "<1|", the raw count byte, "|", the raw addresses, the newline.
std::string scan_reply(const Bytes& addresses, std::size_t count) {
    // The reply is built in a std::string because the count and the addresses are raw bytes: a
    // zero or a newline among them must not shorten it.
    std::string s = "<1|";
    s.push_back(static_cast<char>(count));
    s.push_back('|');
    s.append(addresses.begin(), addresses.end());
    return s + "\n";
}
// The count travels in one byte, so a list may have at most 255 addresses for count and data to
// agree.
std::string scan_reply(const Bytes& addresses) { return scan_reply(addresses, addresses.size()); }

class I2cScan : public BoardTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called explicitly or the
        // board fixture would not be prepared.
        BoardTest::SetUp();
        std::fill(std::begin(addresses), std::end(addresses), kUntouched);
    }
    Bytes first(std::size_t n) const { return Bytes(addresses, addresses + n); }
    bool untouched_from(std::size_t i) const {
        return std::all_of(addresses + i, std::end(addresses), [](unsigned char c) { return c == kUntouched; });
    }
    unsigned char count = kUntouched;
    // Larger than the highest count a reply can announce, 255, so addresses stored past the given
    // capacity land inside the array, where untouched_from sees them.
    unsigned char addresses[300];
};

TEST_F(I2cScan, CommandBytes) {
    // The port is sent in uppercase hex without padding: 26 becomes 1A and 0 stays a single digit.
    struct Case {
        int port;
        std::string line;
    } cases[] = {{0, ">I|0|S\n"}, {26, ">I|1A|S\n"}, {255, ">I|FF|S\n"}};
    for (const Case& c : cases) {
        // An empty scan is a complete success reply, so the result is 0 and only the command line
        // is under test.
        board->queue_reply(scan_reply({}));
        EXPECT_EQ(TAV_I2cScanBus(c.port, &count, addresses, 8, nullptr), 0);
        EXPECT_EQ(last_line(), c.line);
    }
}

TEST_F(I2cScan, Replies) {
    // With too little room the count still reports what the board found: five addresses into a
    // capacity of 3 store three, set count to 5 and return TAV_BAD_REPORT_LENGTH. Capacities of 0
    // and -1 store no address but do set the count. The reply with a zero count is given its
    // length of 6, since a plain literal would be cut at the zero byte.
    struct Case {
        std::string reply;
        int capacity;
        int result;
        unsigned char count;
        Bytes stored;
    } cases[] = {
        {scan_reply({}), 8, 0, 0, {}},
        {scan_reply({0x20, 0x50, 0x68}), 8, 0, 3, {0x20, 0x50, 0x68}},
        {scan_reply({0x0A, 0x0B}), 2, 0, 2, {0x0A, 0x0B}},
        {scan_reply({1, 2, 3, 4, 5}), 3, TAV_BAD_REPORT_LENGTH, 5, {1, 2, 3}},
        {scan_reply({1, 2}), 0, TAV_BAD_REPORT_LENGTH, 2, {}},
        {scan_reply({1, 2}), -1, TAV_BAD_REPORT_LENGTH, 2, {}},
        // A reply without its count, or without the addresses it counts, says
        // nothing about the bus: nothing is stored.
        {"<1X\x03|\x10\x20\x30\n", 8, TAV_REPLY_INCOMPLETE, kUntouched, {}},
        {"<1|\x03X\x10\x20\x30\n", 8, TAV_REPLY_INCOMPLETE, kUntouched, {}},
        {std::string("<1|\0X\n", 6), 8, 0, 0, {}},  // no addresses to count
        {"<1\n", 8, TAV_REPLY_INCOMPLETE, kUntouched, {}},
        {"<1|\x03|\x10\x20\n", 8, TAV_REPLY_INCOMPLETE, kUntouched, {}},  // one address short
        {"<0|1A|no pull-ups\n", 8, 0x1A, kUntouched, {}},
        {"<0||no pull-ups\n", 8, TAV_FAILURE_WITHOUT_CODE, kUntouched, {}},
        {"<0|" + std::string(64, '1') + "|m\n", 8, TAV_FIELD_TOO_LONG, kUntouched, {}},
        {"<3|\x01|\x10\n", 8, TAV_BAD_STATUS, kUntouched, {}},
    };
    for (const Case& c : cases) {
        // The outputs are fixture members and outlive a row, so both are reset; otherwise a value
        // stored by the row before could pass for one stored now.
        count = kUntouched;
        std::fill(std::begin(addresses), std::end(addresses), kUntouched);
        board->queue_reply(c.reply);
        EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, c.capacity, nullptr), c.result) << c.reply;
        EXPECT_EQ(count, c.count) << c.reply;
        EXPECT_EQ(first(c.stored.size()), c.stored) << c.reply;
        // Together with the comparison above, this pins the exact number of addresses written, not
        // just their values.
        EXPECT_TRUE(untouched_from(c.stored.size())) << c.reply;
    }
}

TEST_F(I2cScan, FailureMessageIsCopied) {
    char message[4096];
    std::memset(message, 'M', sizeof message);
    // The code field is empty, so the result is TAV_FAILURE_WITHOUT_CODE, yet the text behind it
    // is still copied, newline included.
    board->queue_reply("<0||bus stuck low\n");
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 8, message), TAV_FAILURE_WITHOUT_CODE);
    EXPECT_STREQ(message, "bus stuck low\n");
    EXPECT_EQ(count, kUntouched);
}

// A raw address 0x0A in the first report does not end the reply.
TEST_F(I2cScan, HundredDevicesAcrossTwoReports) {
    Bytes all;
    for (int i = 0; i < 100; ++i) all.push_back(static_cast<unsigned char>(i + 3));
    // Guards the premise of the test: 7 + 3 = 10. That address is byte 12 of a 106-byte reply,
    // well inside the first report of 63 bytes, with 43 bytes still to come.
    ASSERT_EQ(all[7], 0x0A);
    board->queue_reply(scan_reply(all));
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 100, nullptr), 0);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(first(100), all);
    EXPECT_TRUE(untouched_from(100));
    EXPECT_TRUE(board->input.empty());

    board->queue_reply(scan_reply({0x42}));
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 100, nullptr), 0) << "the next scan gets its own reply";
    EXPECT_EQ(count, 1);
    EXPECT_EQ(addresses[0], 0x42);
}

// The count byte itself may be 0x0A: ten devices are still read whole.
TEST_F(I2cScan, CountOfTenAndAnOverflowingLongReply) {
    // Parentheses matter here: they make ten elements of 0x33, while braces would make two
    // elements, 10 and 0x33.
    Bytes ten(10, 0x33);
    board->queue_reply(scan_reply(ten));
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 300, nullptr), 0);
    EXPECT_EQ(first(10), ten);

    Bytes many;
    for (int i = 0; i < 255; ++i) many.push_back(static_cast<unsigned char>(i));
    board->queue_reply(scan_reply(many));
    // Queued behind the long reply as a marker. If the overflowing scan stopped reading at its
    // capacity of 60, leftovers would remain in front of this reply; if it read too far, this one
    // would be gone.
    board->queue_reply(scan_reply({0x42}));
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 60, nullptr), TAV_BAD_REPORT_LENGTH);
    EXPECT_EQ(count, 255);
    EXPECT_EQ(first(60), Bytes(many.begin(), many.begin() + 60));
    EXPECT_TRUE(untouched_from(60));
    EXPECT_EQ(board->input.size(), 1u) << "the rest of the reply was read";
}

// Once a report holding a newline has come, the rest that the reply
// announced is awaited only for the drain window, not for the poll budget.
TEST_F(I2cScan, ReplyThatStopsEarlyStoresNothing) {
    Bytes all(100, 0x0A);
    // 63 bytes are one report: five of framing and 58 of the 100 announced addresses. Even those
    // 58 must not be stored.
    board->queue_reply(scan_reply(all).substr(0, 63));
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 100, nullptr), TAV_REPLY_INCOMPLETE);
    EXPECT_EQ(count, kUntouched);
    EXPECT_TRUE(untouched_from(0));
}

class I2cClock : public BoardTest {};

TEST_F(I2cClock, StartsAt100kHzWithOrWithoutABoard) {
    int frequency = 0;
    EXPECT_EQ(TAV_I2cGetFrequency(3, &frequency), 0);
    EXPECT_EQ(frequency, 100000);
    // Closing the device and then holding the busy mark shows that the getter needs neither: it
    // returns the cached value without talking to the board.
    TAV_CommunicationClose(tav::g_current_device);
    tav::CommandFrame running;  // takes no part in the busy guard
    frequency = 0;
    EXPECT_EQ(TAV_I2cGetFrequency(0, &frequency), 0);
    EXPECT_EQ(frequency, 100000);
}

TEST_F(I2cClock, CommandBytes) {
    // The frequency is sent as 32 bits in hex: 400000 is 61A80, and -1 goes out as FFFFFFFF,
    // without a range check.
    struct Case {
        int port;
        int frequency;
        std::string line;
    } cases[] = {
        {0, 400000, ">I|0|F|61A80\n"},
        {255, 100000, ">I|FF|F|186A0\n"},
        {26, -1, ">I|1A|F|FFFFFFFF\n"},
    };
    for (const Case& c : cases) {
        board->queue_reply("<1\n");
        EXPECT_EQ(TAV_I2cSetFrequency(c.port, c.frequency), 0);
        EXPECT_EQ(last_line(), c.line);
    }
}

// One cached value for all ports; it follows every reply with a status.
TEST_F(I2cClock, CacheFollowsRepliesOnly) {
    // The rows depend on their order, because the cache carries over. The third leaves 50000,
    // which the bad status and the timeout after it must not change. Failure replies with status 0
    // do update the cache: the second row returns 5 and still caches 1000000.
    struct Case {
        int port;
        int frequency;
        std::string reply;  // empty: the reader times out
        int result;
        int cached;
    } cases[] = {
        {1, 400000, "<1\n", 0, 400000},
        {0, 1000000, "<0|5|too fast\n", 5, 1000000},
        {2, 50000, "<0\n", TAV_FAILURE_WITHOUT_CODE, 50000},
        {0, 10, "<7\n", TAV_BAD_STATUS, 50000},
        {0, 20, "", TAV_REPLY_TIMEOUT, 50000},
        {3, 100000, "<1|ignored\n", 0, 100000},
    };
    // Keeps the row without a reply from waiting through the normal number of polls.
    tav::g_poll_budget = 5;
    std::string reply;
    // Replies follow the command, so a timed-out exchange can't swallow the
    // next; the presence check after it is answered as a board would.
    board->responder = [&reply](fakehid::Device& d, const fakehid::Bytes& sent) {
        if (tavtest::sent_line(sent) == ">P\n") {
            d.queue_reply("<1|PONG\n");
        } else if (!reply.empty()) {
            d.queue_reply(reply);
        }
    };
    for (const Case& c : cases) {
        // The responder holds this string by reference, so setting it here chooses the answer to
        // the next command.
        reply = c.reply;
        EXPECT_EQ(TAV_I2cSetFrequency(c.port, c.frequency), c.result) << c.reply;
        int frequency = 0;
        // Asks about port 0 whichever port was set, which shows that the ports share the cached
        // value.
        EXPECT_EQ(TAV_I2cGetFrequency(0, &frequency), 0);
        EXPECT_EQ(frequency, c.cached) << c.reply;
        EXPECT_EQ(tav::g_busy.load(), 0);
    }
}

TEST_F(I2cClock, WriterFailuresLeaveTheCache) {
    // The failed write also closes the device, so the second call is refused for a different
    // reason. Neither got a reply, so the cache keeps its starting value.
    board->fail_write_at = 1;
    EXPECT_EQ(TAV_I2cSetFrequency(0, 400000), TAV_WRITE_FAILED);
    EXPECT_EQ(TAV_I2cSetFrequency(0, 400000), TAV_NO_DEVICE) << "the device is closed now";
    int frequency = 0;
    TAV_I2cGetFrequency(0, &frequency);
    EXPECT_EQ(frequency, 100000);
}

TEST_F(I2cClock, BusyLeavesTheMarkSet) {
    // Holds the busy mark until the end of the test, as a command in progress would.
    tav::CommandFrame running;
    unsigned char count = 0;
    unsigned char addresses[4];
    EXPECT_EQ(TAV_I2cSetFrequency(0, 400000), TAV_BUSY);
    EXPECT_EQ(TAV_I2cScanBus(0, &count, addresses, 4, nullptr), TAV_BUSY);
    EXPECT_TRUE(board->written.empty());
    // A refused call must not clear a mark it did not set; otherwise a further command could start
    // while the first is still running.
    EXPECT_EQ(tav::g_busy.load(), 1);
    int frequency = 0;
    TAV_I2cGetFrequency(0, &frequency);
    EXPECT_EQ(frequency, 100000);
}

}  // namespace
