// SPDX-License-Identifier: MIT
// I2C register reads and writes: text lines, transfer blocks, their replies,
// and the exception net.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat/call_frame.h"
#include "support.h"

namespace {

using tavtest::BoardTest;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char kUntouched = 0xEE;

// Taking ints lets the tables write bytes above 0x7F without a narrowing error; each is cut to one
// byte, and zeros are kept.
std::string raw(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// "<1|", the big-endian count, the data, the newline.
std::string block_reply(unsigned announced, const std::string& data) {
    // The announced count is separate from the data, so a test can make them disagree. A count of
    // 4090, 0x0FFA, is sent as 0F FA.
    return "<1|" + raw({static_cast<int>(announced >> 8), static_cast<int>(announced & 0xFF)}) + data + "\n";
}

// A success reply that carries what the command asked for: the status of a
// write, or length zero bytes of a read in the reply form of its length.
std::string ok_reply(bool is_write, unsigned length) {
    if (is_write || length == 0) return "<1\n";
    // From 11 bytes on, a transfer uses the block form with a binary count; up to 10 it uses text
    // fields. A length of 2 gives "<1|00|00", a length of 11 gives the bytes 00 0B and eleven
    // zeros. The threshold must match the one the exports use, or the reply would not fit the
    // command.
    if (length >= 11)
        return "<1|" + raw({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)}) +
               std::string(length, '\0') + "\n";
    std::string reply = "<1";
    for (unsigned i = 0; i < length; ++i) reply += "|00";
    return reply + "\n";
}

// The step of 7 is odd, so 256 consecutive bytes take every value once, newline and zero included,
// and shifted or lost data shows up. The seed sets the first byte: 3 gives 3, 10, 17.
std::string pattern(unsigned n, unsigned seed = 0) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
    return s;
}

// Block bytes and sequence bytes of the reports written so far.
struct SentBlock {
    std::string bytes;
    Bytes sequence;
};

SentBlock sent_block(const std::vector<fakehid::Bytes>& reports) {
    SentBlock b;
    for (const auto& r : reports) {
        // A block report has 64 bytes: the report id, 62 bytes of the block and the sequence byte
        // at index 63. The padding of the last report stays in the result, so tests can check it.
        b.bytes.append(reinterpret_cast<const char*>(r.data() + 1), 62);
        b.sequence.push_back(r[63]);
    }
    return b;
}

// The defaults are a valid one-byte register access, so tests that care only about length or
// replies pass {}. The brace lists in the tables depend on the field order.
struct Transfer {
    int port = 0;
    int device = 0x50;
    int reg = 0x10;
    int reg_length = 1;
};

// Both helpers default to a width of 8, the one the exports accept, and to no message buffer.
int read(const Transfer& t, unsigned length, unsigned char* data, char* message = nullptr, int width = 8) {
    return TAV_I2cRead(t.port, t.device, t.reg, t.reg_length, length, data, width, message);
}

int write(const Transfer& t, unsigned length, const unsigned char* data, char* message = nullptr, int width = 8) {
    return TAV_I2cWrite(t.port, t.device, t.reg, t.reg_length, length, data, width, message);
}

class I2cTransfer : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        std::fill(std::begin(data), std::end(data), kUntouched);
    }
    bool untouched_from(std::size_t i) const {
        return std::all_of(std::begin(data) + static_cast<std::ptrdiff_t>(i), std::end(data),
                           [](unsigned char c) { return c == kUntouched; });
    }
    // The longest accepted read is 4089 bytes; the 111 bytes beyond it let untouched_from notice
    // an overrun.
    unsigned char data[4200];
};

TEST_F(I2cTransfer, TextLines) {
    const unsigned char two[] = {0x00, 0x80};
    const unsigned char ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
    // Padding differs by field: the device has at least two hex digits, the register at least four
    // and its length two, while port and transfer length have none. Device 5 is 05 and register 0
    // is 0000, but 1A3 and 12345678 keep their full width. A write line ends in '|' before the
    // newline, a read line does not.
    struct Case {
        bool is_write;
        Transfer t;
        unsigned length;
        const unsigned char* payload;
        std::string line;
    } cases[] = {
        {false, {0, 0x50, 0x10, 1}, 4, nullptr, ">I|0|R|50|0010|01|4\n"},
        {true, {1, 0x68, 0x6B, 1}, 2, two, ">I|1|W|68|006B|01|2|00|80|\n"},
        {false, {26, 0x50, 0x10, 1}, 1, nullptr, ">I|1A|R|50|0010|01|1\n"},
        {false, {255, 0x50, 0x10, 1}, 1, nullptr, ">I|FF|R|50|0010|01|1\n"},
        {false, {0, 0x1A3, 0x12345678, 4}, 2, nullptr, ">I|0|R|1A3|12345678|04|2\n"},
        {false, {0, 5, 0, 0}, 0, nullptr, ">I|0|R|05|0000|00|0\n"},
        {false, {0, 0x50, 0x10, 1}, 10, nullptr, ">I|0|R|50|0010|01|A\n"},
        {true, {0, 0x50, 0x10, 1}, 10, ten, ">I|0|W|50|0010|01|A|01|02|03|04|05|06|07|08|09|FF|\n"},
    };
    for (const Case& c : cases) {
        // Reports pile up across commands; without this the check for a single report would fail
        // from the second row on.
        board->written.clear();
        board->queue_reply(ok_reply(c.is_write, c.length));
        const int r = c.is_write ? write(c.t, c.length, c.payload) : read(c.t, c.length, data);
        EXPECT_EQ(r, 0) << c.line;
        ASSERT_EQ(board->written.size(), 1u) << c.line;
        EXPECT_EQ(last_line(), c.line);
    }
}

TEST_F(I2cTransfer, ReadBlockReport) {
    board->queue_reply(ok_reply(false, 32));
    ASSERT_EQ(read({0, 0x50, 0x0100, 2}, 32, data), 0);
    ASSERT_EQ(board->written.size(), 1u);
    // Starts as zeros because the rest of the report behind the 15 block bytes must be zero
    // padding.
    fakehid::Bytes expected(64, 0);
    // The block is a two-byte start, 1 for a read, the port, two bytes of device, four of
    // register, the register length, the data width of 8, two bytes of count (32 is 00 20) and the
    // closing newline.
    const unsigned char block[] = {0x3E, 0x42, 0x01, 0x00, 0x00, 0x50, 0x00, 0x00,
                                   0x01, 0x00, 0x02, 0x08, 0x00, 0x20, 0x0A};
    expected[0] = 1;
    std::memcpy(expected.data() + 1, block, sizeof block);
    // The only report is also the last one, and the last report carries 0x0A here instead of a
    // sequence number.
    expected[63] = 0x0A;
    EXPECT_EQ(board->written[0], expected);
}

TEST_F(I2cTransfer, BlockFieldsAreBigEndian) {
    // The header is 14 bytes long, and its fields are sent at full width: register -1 becomes four
    // FF bytes, and length 4089 becomes 0F F9. The third byte is 1 for a read and 2 for a write.
    struct Case {
        bool is_write;
        Transfer t;
        unsigned length;
        std::string head;
    } cases[] = {
        {false,
         {0, 0x1A3, 0x12345678, 4},
         11,
         raw({0x3E, 0x42, 1, 0, 0x01, 0xA3, 0x12, 0x34, 0x56, 0x78, 4, 8, 0, 11})},
        {true,
         {0xFF, 0xFFFF, -1, 0xFF},
         11,
         raw({0x3E, 0x42, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 11})},
        {false, {1, 0x50, 0, 1}, 4089, raw({0x3E, 0x42, 1, 1, 0, 0x50, 0, 0, 0, 0, 1, 8, 0x0F, 0xF9})},
    };
    const std::string payload = pattern(11, 3);
    for (const Case& c : cases) {
        board->written.clear();
        board->queue_reply(ok_reply(c.is_write, c.length));
        const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        EXPECT_EQ(c.is_write ? write(c.t, c.length, bytes) : read(c.t, c.length, data), 0);
        const SentBlock sent = sent_block(board->written);
        EXPECT_EQ(sent.bytes.substr(0, 14), c.head);
        // A write has 11 data bytes, the newline and one byte of padding after the header, 13 in
        // all; a read has just the newline and the padding.
        EXPECT_EQ(sent.bytes.substr(14, c.is_write ? 13 : 2), c.is_write ? payload + raw({'\n', 0}) : raw({'\n', 0}));
    }
}

TEST_F(I2cTransfer, LengthLimits) {
    const std::string payload = pattern(4100, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    // A write block may reach 4095 bytes: 14 of header, 4080 of data and the newline, hence 4081
    // is refused. A read is limited by its reply: 5 bytes in front, 4089 of data and the newline
    // also make 4095. The length 65536 + 11 would look like 11 if it were cut to 16 bits before
    // the check.
    struct Case {
        bool is_write;
        unsigned length;
        int result;
        std::size_t reports;
    } cases[] = {
        {true, 0, TAV_I2C_EMPTY_WRITE, 0},
        {true, 11, 0, 1},
        {true, 4080, 0, 67},
        {true, 4081, TAV_BAD_ARGUMENT, 0},
        {true, 70000, TAV_BAD_ARGUMENT, 0},
        {false, 11, 0, 1},
        {false, 4090, TAV_BAD_ARGUMENT, 0},
        {false, 65536 + 11, TAV_BAD_ARGUMENT, 0},
        {false, 0xFFFFFFFFu, TAV_BAD_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        board->written.clear();
        board->input.clear();
        // Refused lengths send nothing, so no reply is queued for them.
        if (c.reports != 0) board->queue_reply(ok_reply(c.is_write, c.length));
        const int r = c.is_write ? write({}, c.length, bytes) : read({}, c.length, data);
        EXPECT_EQ(r, c.result) << c.is_write << " " << c.length;
        EXPECT_EQ(board->written.size(), c.reports) << c.is_write << " " << c.length;
    }
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST_F(I2cTransfer, LongestWriteIsA4095ByteBlockIn67Reports) {
    const std::string payload = pattern(4080, 10);  // 0x0A bytes among the data
    board->queue_reply("<1\n");
    ASSERT_EQ(write({}, 4080, reinterpret_cast<const unsigned char*>(payload.data())), 0);
    const SentBlock sent = sent_block(board->written);
    ASSERT_EQ(board->written.size(), 67u);
    EXPECT_EQ(sent.bytes.substr(12, 2), raw({0x0F, 0xF0}));
    EXPECT_EQ(sent.bytes.substr(14, 4080), payload);
    // The newline is byte 4095 of the block. 67 reports hold 67 * 62 = 4154 bytes, which leaves 59
    // zeros of padding.
    EXPECT_EQ(sent.bytes.substr(4094), std::string("\n") + std::string(67 * 62 - 4095, '\0'));
    Bytes expected;
    // Sequence bytes count from 1, but 0x0A marks the last report, so the tenth sends 0 in its
    // place and the 67th sends 0x0A. A plain 10 in the tenth would look like the end of the block.
    for (int k = 1; k <= 67; ++k) expected.push_back(k == 67 ? 0x0A : k == 10 ? 0 : static_cast<unsigned char>(k));
    EXPECT_EQ(sent.sequence, expected);
}

TEST_F(I2cTransfer, DataWidthOtherThan8IsRefused) {
    const unsigned char one[] = {1};
    EXPECT_EQ(read({}, 1, data, nullptr, 16), TAV_I2C_BAD_WIDTH);
    EXPECT_EQ(write({}, 1, one, nullptr, 16), TAV_I2C_BAD_WIDTH);
    // Both arguments are wrong here; with the checks the other way round the result would be
    // TAV_I2C_EMPTY_WRITE.
    EXPECT_EQ(write({}, 0, one, nullptr, 7), TAV_I2C_BAD_WIDTH) << "the width is checked first";
    EXPECT_TRUE(board->written.empty());
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST_F(I2cTransfer, TextReadReplies) {
    // Both strings stand for 0x41 and differ only in length, 31 and 32 characters, so the limit is
    // tested apart from the number.
    const std::string f31 = std::string(29, '0') + "41";
    const std::string f32 = std::string(30, '0') + "41";
    // All requested fields must hold a number before any byte is stored, so "<1|AB|ZZ" for two
    // bytes leaves even the first one alone. Surplus fields are dropped, yet one of 32 characters
    // still fails the reply, even behind the single byte asked for. A number above one byte keeps
    // its low 8 bits: 1FF is stored as FF.
    struct Case {
        unsigned length;
        std::string reply;
        int result;
        Bytes stored;  // the start of data afterwards; the rest must be untouched
    } cases[] = {
        {4, "<1|AB|CD|01|2\n", 0, {0xAB, 0xCD, 0x01, 0x02}},
        // Fewer bytes than asked for, or a field without a number: nothing
        // is stored, rather than a buffer that is partly old.
        {4, "<1|AB|CD\n", TAV_REPLY_INCOMPLETE, {}},
        {3, "<1|AB||CD\n", TAV_REPLY_INCOMPLETE, {}},
        {2, "<1|AB|ZZ\n", TAV_REPLY_INCOMPLETE, {}},
        {2, "<1|AB|CD|\n", 0, {0xAB, 0xCD}},  // fields after the last are dropped, empty or not
        {4, "<1|1|2|3|4|5|6\n", 0, {1, 2, 3, 4}},
        {1, "<1|1FF\n", 0, {0xFF}},
        {2, "<1|7|\n", TAV_REPLY_INCOMPLETE, {}},
        {3, "<1|\n", TAV_REPLY_INCOMPLETE, {}},
        {0, "<1|AB\n", 0, {}},
        {4, "<1X|AB\n", TAV_REPLY_INCOMPLETE, {}},
        {1, "<1|" + f31 + "\n", 0, {0x41}},
        {1, "<1|" + f32 + "\n", TAV_FIELD_TOO_LONG, {}},
        {1, "<1|5|" + f32 + "\n", TAV_FIELD_TOO_LONG, {}},
        {4, "<0|1F|no ack\n", 0x1F, {}},
        {4, "<2|AB\n", TAV_BAD_STATUS, {}},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(data), std::end(data), kUntouched);
        board->queue_reply(c.reply);
        EXPECT_EQ(read({}, c.length, data), c.result) << c.reply;
        EXPECT_EQ(Bytes(data, data + c.stored.size()), c.stored) << c.reply;
        EXPECT_TRUE(untouched_from(c.stored.size())) << c.reply;
    }
}

TEST_F(I2cTransfer, FailureRepliesAndTheirMessages) {
    char message[4096];
    std::memset(message, 'M', sizeof message);
    board->queue_reply("<0|1F|no ack\n");
    EXPECT_EQ(read({}, 4, data, message), 0x1F);
    EXPECT_STREQ(message, "no ack\n");
    EXPECT_TRUE(untouched_from(0));

    board->queue_reply("<0|" + std::string(64, '1') + "|m\n");
    // Refilled because the first message is still in the buffer; the check for 'M' below needs a
    // known start.
    std::memset(message, 'M', sizeof message);
    EXPECT_EQ(read({}, 20, data, message), TAV_FIELD_TOO_LONG) << "the read's code field holds 63";
    EXPECT_EQ(message[0], 'M');

    // The write's code field takes the whole reply.
    const unsigned char one[] = {1};
    // 102 digits with the value 0x2A, far more than the read's code field takes, and still
    // accepted by a write.
    board->queue_reply("<0|" + std::string(100, '0') + "2A|m\n");
    EXPECT_EQ(write({}, 1, one, message), 0x2A);
    EXPECT_STREQ(message, "m\n");

    // A write looks at the status only; what follows a success is not parsed.
    board->queue_reply("<1|anything at all\n");
    EXPECT_EQ(write({}, 1, one, message), 0);
}

TEST_F(I2cTransfer, BlockReadReplies) {
    // The announced count must equal the length asked for: 16 for 32 is incomplete, 33 for 32 is
    // too long. The count is not believed on its own either: with 31 data bytes behind a count of
    // 32, the newline sits where the last data byte belongs, and the reply is one byte short.
    struct Case {
        unsigned length;
        std::string reply;
        int result;
        std::string stored;
    } cases[] = {
        {32, block_reply(16, pattern(16, 1)), TAV_REPLY_INCOMPLETE, ""},
        {32, block_reply(32, pattern(32, 2)), 0, pattern(32, 2)},
        {32, block_reply(33, pattern(33, 3)), TAV_FIELD_TOO_LONG, ""},
        {32, block_reply(32, pattern(31, 3)), TAV_REPLY_INCOMPLETE, ""},  // one byte short of its count
        {32, block_reply(0, ""), TAV_REPLY_INCOMPLETE, ""},
        {32, "<1X" + pattern(20, 4) + "\n", TAV_REPLY_INCOMPLETE, ""},
        {300, block_reply(300, pattern(300, 10)), 0, pattern(300, 10)},
        {4089, block_reply(4089, pattern(4089, 10)), 0, pattern(4089, 10)},
        {4089, block_reply(4090, pattern(4090, 10)), TAV_FIELD_TOO_LONG, ""},
        {100, block_reply(5000, pattern(5000, 10)), TAV_FIELD_TOO_LONG, ""},
        {100, block_reply(0xFFFF, pattern(0xFFFF, 10)), TAV_FIELD_TOO_LONG, ""},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(data), std::end(data), kUntouched);
        board->input.clear();
        board->queue_reply(c.reply);
        board->queue_reply("<1\n");  // must stay for the next command
        EXPECT_EQ(read({}, c.length, data), c.result) << c.length << " " << c.reply.size();
        // The length is given explicitly because the data contains zero bytes, at which a C string
        // would end.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.stored.size()), c.stored) << c.reply.size();
        EXPECT_TRUE(untouched_from(c.stored.size())) << c.reply.size();
        // One report left is the reply queued last. None would mean that the read went past its
        // own reply, more that it stopped early and left bytes for the next command to misread.
        EXPECT_EQ(board->input.size(), 1u) << "the whole reply was read, and no more";
    }
}

// Data bytes 0x0A in early reports do not end a block reply.
TEST_F(I2cTransfer, BlockReadWithNewlinesInTheDataDeliversExactly) {
    std::string payload = pattern(200, 0);
    // Behind the five bytes of framing these newlines are bytes 5, 35 and 105 of a 206-byte reply,
    // so they fall into the first two of its four reports. The end has to come from the count, not
    // from the first newline.
    payload[0] = 0x0A;
    payload[30] = 0x0A;
    payload[100] = 0x0A;
    board->queue_reply(block_reply(200, payload));
    ASSERT_EQ(read({}, 200, data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 200), payload);
    EXPECT_TRUE(untouched_from(200));
    EXPECT_TRUE(board->input.empty());

    board->queue_reply("<1|5\n");
    EXPECT_EQ(read({}, 1, data), 0) << "the next command gets its own reply";
    EXPECT_EQ(data[0], 0x05);
}

TEST_F(I2cTransfer, BlockReplyThatStopsEarlyStoresNothing) {
    std::string payload = pattern(200, 0);
    payload[10] = 0x0A;
    const std::string reply = block_reply(200, payload);
    board->queue_reply(reply.substr(0, 63));  // the first report only, its newline a data byte
    EXPECT_EQ(read({}, 200, data), TAV_REPLY_INCOMPLETE) << "the rest is awaited for the drain window only";
    EXPECT_TRUE(untouched_from(0));
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST_F(I2cTransfer, WriterAndReaderFailuresPassThrough) {
    // Eleven bytes are the shortest transfer that takes the block path.
    const unsigned char bytes[11] = {};
    // The failing write also loses the device. Afterwards the two paths report that differently: a
    // text line gives TAV_NO_DEVICE, a block gives TAV_WRITE_FAILED.
    board->fail_write_at = 1;
    EXPECT_EQ(write({}, 11, bytes), TAV_WRITE_FAILED);
    EXPECT_EQ(read({}, 4, data), TAV_NO_DEVICE) << "a text line of one report, no device left";
    EXPECT_EQ(read({}, 11, data), TAV_WRITE_FAILED) << "a block without a device";
    EXPECT_EQ(tav::g_busy.load(), 0);
    EXPECT_TRUE(untouched_from(0));
}

TEST_F(I2cTransfer, ReaderCodesPassThrough) {
    fakehid::Bytes bad_id(64, 0);
    bad_id[0] = 2;
    bad_id[1] = '<';
    // The newline makes the content look finished, so the report id of 2 is what the reader
    // objects to.
    bad_id[2] = '\n';
    board->queue_input(bad_id);
    EXPECT_EQ(read({}, 4, data), TAV_BAD_REPORT_ID);
    board->fail_read = true;
    // A length of 20 takes the block path, while the read above used a text line, so the reader's
    // codes are seen through both.
    EXPECT_EQ(read({}, 20, data), TAV_READ_FAILED);
    EXPECT_TRUE(untouched_from(0));
}

TEST_F(I2cTransfer, ExceptionsAreContained) {
    // The code depends on the type thrown: std::runtime_error and types derived from it, such as
    // std::overflow_error, give the runtime code, other standard exceptions the general one, and
    // anything else, here an int, the unknown one. Reads and writes have separate codes. The
    // in_read flag chooses whether the exception comes while sending or while waiting for the
    // reply.
    struct Case {
        bool is_write;
        bool in_read;
        std::function<void()> thrower;
        int code;
        std::string line;
    } cases[] = {
        {false, false, [] { throw std::runtime_error("bus jammed"); }, TAV_I2C_READ_RUNTIME_ERROR,
         "Runtime error: bus jammed\n"},
        {false, true, [] { throw std::logic_error("bad state"); }, TAV_I2C_READ_EXCEPTION,
         "Error occurred: bad state\n"},
        {false, false, [] { throw 7; }, TAV_I2C_READ_UNKNOWN_FAILURE,
         "Unknown failure occured. Possible memory corruption\n"},
        {true, true, [] { throw std::overflow_error("too hot"); }, TAV_I2C_WRITE_RUNTIME_ERROR,
         "Runtime error: too hot\n"},
        {true, false, [] { throw std::logic_error("bad state"); }, TAV_I2C_WRITE_EXCEPTION,
         "Error occurred: bad state\n"},
        {true, true, [] { throw 7; }, TAV_I2C_WRITE_UNKNOWN_FAILURE,
         "Unknown failure occured. Possible memory corruption\n"},
    };
    const unsigned char bytes[20] = {};
    for (const Case& c : cases) {
        // Both hooks are set in each row, so the thrower of the row before can't fire in the wrong
        // place.
        board->on_write = c.in_read ? std::function<void()>() : c.thrower;
        board->on_read = c.in_read ? c.thrower : std::function<void()>();
        // Capturing covers just the call and ends before the results are compared, so the text
        // holds the export's own line and nothing else.
        testing::internal::CaptureStderr();
        const int r = c.is_write ? write({}, 20, bytes) : read({}, 20, data);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(r, c.code) << c.line;
        // The mark must be released when an exception ends the command as well, or each later
        // command would be refused as busy.
        EXPECT_EQ(tav::g_busy.load(), 0) << c.line;
    }
    EXPECT_TRUE(untouched_from(0));
}

TEST_F(I2cTransfer, BusyLeavesTheMarkSet) {
    // Stands for a command in progress and keeps the mark set to the end of the test.
    tav::CommandFrame running;
    const unsigned char one[] = {1};
    EXPECT_EQ(read({}, 1, data, nullptr, 16), TAV_BUSY) << "busy comes before any check";
    // An empty write would otherwise give TAV_I2C_EMPTY_WRITE, so the busy check comes first here
    // too.
    EXPECT_EQ(write({}, 0, one), TAV_BUSY);
    EXPECT_EQ(write({}, 1, one), TAV_BUSY);
    EXPECT_TRUE(board->written.empty());
    // Still 1 after three refusals: the mark belongs to the running frame, and a refused call may
    // not release it.
    EXPECT_EQ(tav::g_busy.load(), 1);
}

}  // namespace
