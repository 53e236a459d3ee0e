// SPDX-License-Identifier: MIT
// Command line building and reply parsing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace {

using tav::NumberFormat;

// A reply as the reader leaves it: a cleared 4096-byte buffer.
struct Reply {
    char bytes[tav::kReplyBufferSize] = {};
    // The text must fit the buffer, as nothing here checks its length. No closing zero is copied;
    // the cleared bytes after the text serve as one.
    explicit Reply(std::string_view text) { std::memcpy(bytes, text.data(), text.size()); }
};

TEST(CommandNumbers, Formats) {
    struct Case {
        NumberFormat format;
        std::uint32_t value;
        const char* text;
    };
    // The digits in a format name are a minimum width: 5 is padded to 05, but 0x1FF stays 1FF in
    // hex2. The value 400000 is 61A80 in hexadecimal.
    const Case cases[] = {
        {NumberFormat::hex, 0, "0"},          {NumberFormat::hex2, 5, "05"},
        {NumberFormat::hex4, 0x12, "0012"},   {NumberFormat::hex, 0xFFFFFFFFu, "FFFFFFFF"},
        {NumberFormat::hex2, 0x1FF, "1FF"},   {NumberFormat::hex2_bar, 0xAB, "AB|"},
        {NumberFormat::hex, 400000, "61A80"},
    };
    for (const Case& c : cases) {
        char line[tav::kCommandBufferSize];
        // The filler shows whether a byte after the number was touched.
        std::memset(line, '#', sizeof line);
        const int end = tav::command_append_number(line, 3, c.format, c.value);
        // The return value is the index just past the text: 0012 written at 3 gives 7.
        ASSERT_EQ(end, 3 + static_cast<int>(std::strlen(c.text))) << c.text;
        EXPECT_EQ(std::string(line + 3, line + end), c.text);
        EXPECT_EQ(line[end], '#') << "no zero byte copied";
    }
}

TEST(CommandNumbers, NeverPastTheLineEnd) {
    char line[tav::kCommandBufferSize];
    // Eight digits from 4090 would run to 4098, so the number is refused. One digit at 4092 ends
    // at 4093 and is accepted.
    EXPECT_EQ(tav::command_append_number(line, 4090, NumberFormat::hex, 0xFFFFFFFFu), -1);
    EXPECT_EQ(tav::command_append_number(line, 4092, NumberFormat::hex, 0xA), 4093);
}

TEST(CommandLineBuilder, KeywordsZeroBytesAndEnd) {
    tav::CommandLine line;
    line.append(">D|");
    line.append_with_zero("LED");
    line.append('|');
    line.append_number(NumberFormat::hex, 3);
    line.finish();
    ASSERT_FALSE(line.failed);
    // The explicit length of 10 is needed because the text holds a zero byte, at which a plain
    // string constructor would stop: 3 bytes, 4 with the zero, then the bar, the digit and the
    // newline.
    EXPECT_EQ(std::string(line.text, static_cast<std::size_t>(line.length)), std::string(">D|LED\0|3\n", 10));
    EXPECT_EQ(line.text[line.length], '\0') << "zero byte after the newline, not counted";
}

TEST(CommandLineBuilder, OverflowMarksFailedInsteadOfWriting) {
    tav::CommandLine line;
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 5; ++i) line.append(chunk.c_str());
    EXPECT_TRUE(line.failed);
    // Text stops two bytes short of the buffer's end, which leaves room for the newline and the
    // zero byte that finish adds.
    EXPECT_LE(line.length, tav::kCommandBufferSize - 2);
}

TEST(ReplyStatus, Head) {
    struct Case {
        const char* reply;
        int result;
        bool success;
    };
    // A failure reply still parses, so its result is 0 and only the flag differs. A wrong first
    // character is malformed, while an unknown character after it is a bad status.
    const Case cases[] = {
        {"<1|PONG\n", 0, true},           {"<0|1|x\n", 0, false},        {"X1|\n", TAV_MALFORMED_REPLY, false},
        {"<2|\n", TAV_BAD_STATUS, false}, {"<a", TAV_BAD_STATUS, false}, {"", TAV_MALFORMED_REPLY, false},
    };
    for (const Case& c : cases) {
        const Reply r(c.reply);
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // check.
        bool success = !c.success;
        EXPECT_EQ(tav::reply_status(r.bytes, &success), c.result) << c.reply;
        if (c.result == 0) {
            EXPECT_EQ(success, c.success) << c.reply;
        }
    }
}

TEST(ReplyFields, SplitAtBarsAndNewline) {
    const Reply r("<1|0A|0B|\n");
    char field[32];
    // The first field starts at 3, after the status head. 0A fills 3 and 4, so the result is 5,
    // the index of the bar; adding 1 steps over it to the next field.
    int p = tav::reply_read_field(r.bytes, 3, field, sizeof field);
    EXPECT_EQ(p, 5);
    EXPECT_STREQ(field, "0A");
    p = tav::reply_read_field(r.bytes, p + 1, field, sizeof field);
    EXPECT_STREQ(field, "0B");
    p = tav::reply_read_field(r.bytes, p + 1, field, sizeof field);
    EXPECT_EQ(r.bytes[p], '\n') << "the bar before the newline introduces an empty third field";
    EXPECT_STREQ(field, "");
}

TEST(ReplyFields, CapacityIsKeptExactly) {
    char field[40];
    std::memset(field, 'G', sizeof field);
    const Reply fits("<1|" + std::string(31, 'a') + "\n");
    // 31 characters and the closing zero fill the 32 bytes exactly, and 3 + 31 gives 34, the index
    // of the newline. One more character makes the call return -1.
    EXPECT_EQ(tav::reply_read_field(fits.bytes, 3, field, 32), 34);
    EXPECT_EQ(std::strlen(field), 31u);

    std::memset(field, 'G', sizeof field);
    const Reply too_long("<1|" + std::string(32, 'a') + "\n");
    EXPECT_EQ(tav::reply_read_field(too_long.bytes, 3, field, 32), -1);
    EXPECT_EQ(field[32], 'G') << "nothing past the field buffer";
}

TEST(ReplyFields, EndOfBufferEndsAField) {
    Reply r("");
    // With no bar, newline or zero anywhere, only the buffer's size can end the field: 4096 - 3
    // leaves 4093 characters.
    std::memset(r.bytes, 'x', sizeof r.bytes);
    static char field[tav::kReplyBufferSize];
    EXPECT_EQ(tav::reply_read_field(r.bytes, 3, field, sizeof field), tav::kReplyBufferSize);
    EXPECT_EQ(std::strlen(field), 4093u);
}

TEST(ReplyHex, StrtoulSemanticsOn32Bits) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // Parsing skips leading white space and stops at the first character that is not a hex digit.
    // Values over 32 bits are held at FFFFFFFF, even with a minus sign, while a small negative
    // wraps: -2 becomes FFFFFFFE.
    const Case cases[] = {
        {"1a", 0x1A},
        {" 1A", 0x1A},
        {"0x1A", 0x1A},
        {"0X1a", 0x1A},
        {"123456789", 0xFFFFFFFFu},
        {"G1", 0},
        {"", 0},
        {"-1", 0xFFFFFFFFu},
        {"-2", 0xFFFFFFFEu},
        {"+7f", 0x7F},
        {"0x", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"1FFg", 0x1FF},
        {"\t\n 5", 5},
        {"-123456789", 0xFFFFFFFFu},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(tav::reply_field_hex(c.text), c.value) << '"' << c.text << '"';
}

TEST(ReplyFailure, CodesAndMessages) {
    struct Case {
        const char* reply;
        int code;
        const char* message;  // null: message untouched
    };
    // Codes are hexadecimal, and a message keeps its newline. With no bar after the status the
    // message buffer is left alone, but a code without a message sets it to an empty string.
    const Case cases[] = {
        {"<0|1A|no device\n", 0x1A, "no device\n"},
        // No code, an empty one or 0: a code of its own, never success.
        {"<0\n", TAV_FAILURE_WITHOUT_CODE, nullptr},
        {"<0||bad line\n", TAV_FAILURE_WITHOUT_CODE, "bad line\n"},
        {"<0|0|NAK\n", TAV_FAILURE_WITHOUT_CODE, "NAK\n"},
        {"<0|1F\n", 0x1F, ""},
    };
    for (const Case& c : cases) {
        const Reply r(c.reply);
        char message[64];
        std::memset(message, '#', sizeof message);
        // The 64 limits the code field, not the message, as the next test shows.
        EXPECT_EQ(tav::reply_read_failure(r.bytes, 64, message), c.code) << c.reply;
        if (c.message == nullptr) {
            EXPECT_EQ(message[0], '#') << c.reply;
        } else {
            EXPECT_STREQ(message, c.message) << c.reply;
        }
        EXPECT_EQ(tav::reply_read_failure(r.bytes, 64, nullptr), c.code) << "no message wanted";
    }
}

TEST(ReplyFailure, CodeFieldTooLongForItsCapacity) {
    const Reply r("<0|" + std::string(64, '1') + "|m\n");
    char message[8] = "keep";
    // 64 digits need 65 bytes with the closing zero, so the code is refused and the message stays
    // as it was.
    EXPECT_EQ(tav::reply_read_failure(r.bytes, 64, message), TAV_FIELD_TOO_LONG);
    EXPECT_STREQ(message, "keep");
    // With enough room the field is read, but its value exceeds 32 bits and is held at FFFFFFFF,
    // which is -1 as an int.
    EXPECT_EQ(tav::reply_read_failure(r.bytes, 4096, message), static_cast<int>(0xFFFFFFFF));
}

TEST(ReplyMessage, StaysInsideTheReplyBuffer) {
    Reply r("");
    std::memset(r.bytes, 'm', sizeof r.bytes - 1);  // the reader always leaves byte 4095 zero
    static char message[tav::kReplyBufferSize + 16];
    // Position 10 is that of the separator, so copying starts at 11 and runs to the zero at 4095,
    // which gives 4084 characters.
    tav::reply_copy_message(r.bytes, 10, message);
    EXPECT_EQ(std::strlen(message), static_cast<std::size_t>(tav::kReplyBufferSize - 1 - 11));
    // A separator position at the very end of the buffer leaves nothing to copy, so the message
    // becomes empty instead of keeping the earlier text.
    tav::reply_copy_message(r.bytes, tav::kReplyBufferSize, message);
    EXPECT_STREQ(message, "");
}

}  // namespace
