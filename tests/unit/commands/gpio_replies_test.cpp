// SPDX-License-Identifier: MIT
// How the GPIO exports read the board's replies: values, failure codes and
// messages, and the mode field of a configuration reply.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support.h"

namespace {

// Preset for output bytes before a call. None of the values and modes expected below equals 0x5A,
// so a byte that still holds it was not written.
constexpr unsigned char kUntouched = 0x5A;
// A message buffer the size of the reply always suffices.
constexpr int kMessageSize = 4096;

// A value field may have 31 characters; with 32 it gives TAV_FIELD_TOO_LONG. The longer string is
// all zeros, so its length alone causes the refusal, not its size as a number.
const std::string k31 = std::string(31, 'F');
const std::string k32 = std::string(32, '0');

using GpioReplies = tavtest::BoardTest;

using ReadCall = std::function<int(unsigned char* value_out)>;

// Puts an export behind one signature, so that a single table of replies can run against both
// reads although their arguments differ. The name appears only in failure output.
struct ReadExport {
    const char* name;
    ReadCall call;
};

const ReadExport kReadExports[] = {
    {"read1", [](unsigned char* v) { return TAV_GpioRead1('A', 1, v, nullptr); }},
    {"read2", [](unsigned char* v) { return TAV_GpioRead2(20, 'A', 1, v); }},
};

TEST_F(GpioReplies, ValueReplies) {
    struct Case {
        std::string reply;
        int result;
        std::optional<unsigned char> value;  // nullopt: not written
    };
    // The status digit must be followed directly by '|' before a value is looked for: "<1" and
    // "<12A|" are malformed, while "<1|" is merely incomplete. Only the first field counts, and
    // its low byte is stored: 1FF is 0x1FF, which leaves 0xFF. A failure reply returns its code as
    // the result, so 1F comes back as 31.
    const Case cases[] = {
        {"<1|2A|\n", 0, 0x2A},
        {"<1|\n", TAV_REPLY_INCOMPLETE, std::nullopt},  // a value field without a number
        {"<1|ZZ|\n", TAV_REPLY_INCOMPLETE, std::nullopt},
        {"<1|7|more|fields\n", 0, 7},
        {"<1|1FF|\n", 0, 0xFF},  // low 8 bits
        {"<1|" + k31 + "\n", 0, 0xFF},  // saturates at 0xFFFFFFFF, still fits
        {"<1|" + k32 + "\n", TAV_FIELD_TOO_LONG, std::nullopt},
        {"<1|" + std::string(200, '1') + "|\n", TAV_FIELD_TOO_LONG, std::nullopt},
        {"<1\n", TAV_MALFORMED_REPLY, std::nullopt},
        {"<12A|\n", TAV_MALFORMED_REPLY, std::nullopt},
        {"<2|2A|\n", TAV_BAD_STATUS, std::nullopt},
        {"<0|1F|pin locked\n", 0x1F, std::nullopt},
        {"X1|2A|\n", TAV_BAD_REPLY_START, std::nullopt},  // the reader turns it away
    };
    for (const ReadExport& e : kReadExports) {
        for (const Case& c : cases) {
            board->queue_reply(c.reply);
            unsigned char value = kUntouched;
            EXPECT_EQ(e.call(&value), c.result) << e.name << " " << c.reply;
            // A missing expectation falls back to the preset, so one comparison covers both a
            // stored value and an output that must be left alone.
            EXPECT_EQ(value, c.value.value_or(kUntouched)) << e.name << " " << c.reply;
            // The busy mark has to be released after refused replies too; left set, it would make
            // the next command return TAV_BUSY.
            EXPECT_EQ(tav::g_busy.load(), 0);
        }
    }
}

// The exports with a message buffer copy the text after the code field.
TEST_F(GpioReplies, FailureCodesAndMessages) {
    struct Export {
        const char* name;
        std::function<int(char* message)> call;
    };
    // Static storage lets the lambdas below use it without a capture. Its content is not checked
    // here.
    static unsigned char value;
    const Export exports[] = {
        {"write1", [](char* m) { return TAV_GpioWrite1('B', 2, 1, m); }},
        {"read1", [](char* m) { return TAV_GpioRead1('B', 2, &value, m); }},
        {"pwm", [](char* m) { return TAV_GpioPWM(1, 'B', 2, 3, 4, m); }},
    };
    struct Case {
        std::string reply;
        int result;
        // An empty string and nullopt differ: the first means that a terminator was written at
        // message[0], the second that the buffer was not written.
        std::optional<std::string> message;  // nullopt: buffer untouched
    };
    // The code is read as 32 bits and returned as an int, so ABCDEF12 comes back as -1412567278; a
    // negative result can therefore be a board code. Where no '|' follows the status directly, as
    // in "<0x1F|", neither code nor message is taken.
    const Case cases[] = {
        {"<0|1F|pin locked\n", 0x1F, "pin locked\n"},
        // A failure never passes for success, whatever its code field holds.
        {"<0|0|zero code\n", TAV_FAILURE_WITHOUT_CODE, "zero code\n"},
        {"<0||empty code\n", TAV_FAILURE_WITHOUT_CODE, "empty code\n"},
        {"<0|1f\n", 0x1F, ""},  // code ended by the newline: what follows it
        {"<0|abcdef12|x|y\n", static_cast<int>(0xABCDEF12), "x|y\n"},
        {"<0\n", TAV_FAILURE_WITHOUT_CODE, std::nullopt},
        {"<0x1F|text\n", TAV_FAILURE_WITHOUT_CODE, std::nullopt},
        {"<2|1F|text\n", TAV_BAD_STATUS, std::nullopt},
    };
    for (const Export& e : exports) {
        for (const Case& c : cases) {
            char message[kMessageSize];
            // With no zero byte in the buffer beforehand, a terminator found after the call must
            // have come from the export, and the string comparison below also checks that it sits
            // right behind the text.
            std::memset(message, '#', sizeof message);
            board->queue_reply(c.reply);
            EXPECT_EQ(e.call(message), c.result) << e.name << " " << c.reply;
            if (c.message) {
                EXPECT_EQ(std::string(message), *c.message) << e.name << " " << c.reply;
            } else {
                EXPECT_EQ(message[0], '#') << e.name << " " << c.reply;
            }
            // Same result without a message buffer.
            board->queue_reply(c.reply);
            EXPECT_EQ(e.call(nullptr), c.result) << e.name << " " << c.reply;
        }
    }
}

// The longest code field the reply buffer can hold is read whole, by every
// export, and the message copy stops at the buffer's end.
TEST_F(GpioReplies, CodeFieldRunningToTheEndOfTheReply) {
    // 65 reports carry 4095 bytes, the last of them the newline.
    const std::string reply = "<0|" + std::string(4090, '0') + "7\n";
    // 3 characters of prefix, 4090 zeros, the 7 and the newline make 4095. A different size would
    // no longer test the limit, so the test stops here.
    ASSERT_EQ(reply.size(), 4095u);
    static unsigned char out;
    // The last three exports take no message buffer and ignore the argument, which lets all six
    // share one signature.
    const std::function<int(char*)> calls[] = {
        [](char* m) { return TAV_GpioWrite1('A', 0, 0, m); },
        [](char* m) { return TAV_GpioRead1('A', 0, &out, m); },
        [](char* m) { return TAV_GpioPWM(0, 'A', 0, 0, 0, m); },
        [](char*) { return TAV_GpioWrite2(1, 'A', 0, 0); },
        [](char*) { return TAV_GpioRead2(1, 'A', 0, &out); },
        [](char*) { return TAV_GpioGetConfig('A', 0, &out, &out); },
    };
    for (const auto& call : calls) {
        board->queue_reply(reply);
        char message[kMessageSize];
        message[0] = '#';
        // The only nonzero digit is the last of 4091. A field cut short would read as zero and
        // give TAV_FAILURE_WITHOUT_CODE instead of 7.
        EXPECT_EQ(call(message), 7);
        // Nothing follows the newline that ends the code, so a copied message is empty; exports
        // without a buffer leave the '#'.
        EXPECT_TRUE(message[0] == '\0' || message[0] == '#');
    }
}

// For these exports the status digit alone decides: "<1garbage" passes here, although a read
// refuses a reply without '|' after the status. Each call uses up a reply, hence one is queued per
// call.
TEST_F(GpioReplies, WritesTakeAnySuccessReply) {
    for (const char* reply : {"<1\n", "<1|\n", "<1garbage\n", "<1|x|y|z\n"}) {
        board->queue_reply(reply);
        EXPECT_EQ(TAV_GpioWrite1('A', 1, 1, nullptr), 0) << reply;
        board->queue_reply(reply);
        EXPECT_EQ(TAV_GpioPWM(0, 'A', 1, 0, 0, nullptr), 0) << reply;
        board->queue_reply(reply);
        EXPECT_EQ(TAV_GpioWrite2(10, 'A', 1, 1), 0) << reply;
    }
}

TEST_F(GpioReplies, FailureRepliesOfTheModeExports) {
    struct Case {
        std::string reply;
        int result;
    };
    // The last row carries a valid mode and value behind status 2; the status is judged first, so
    // neither is stored.
    const Case cases[] = {
        {"<0|1F|text\n", 0x1F},
        {"<0|0|text\n", TAV_FAILURE_WITHOUT_CODE},
        {"<0\n", TAV_FAILURE_WITHOUT_CODE},
        {"<0||\n", TAV_FAILURE_WITHOUT_CODE},
        {"<2|O1|1|\n", TAV_BAD_STATUS},
    };
    for (const Case& c : cases) {
        board->queue_reply(c.reply);
        EXPECT_EQ(TAV_GpioWrite2(12, 'C', 1, 0), c.result) << c.reply;
        unsigned char mode = kUntouched, value = kUntouched;
        board->queue_reply(c.reply);
        EXPECT_EQ(TAV_GpioGetConfig('C', 1, &mode, &value), c.result) << c.reply;
        EXPECT_EQ(mode, kUntouched);
        EXPECT_EQ(value, kUntouched);
    }
}

TEST_F(GpioReplies, ConfigReplies) {
    struct Case {
        std::string reply;
        int result;
        std::optional<unsigned char> mode;
        std::optional<unsigned char> value;
    };
    // The mode field is exactly two characters with a '|' at a fixed place behind them, so "O12"
    // and a lone "-" are malformed. O1 to O5 give 10 to 14, I1 to I4 give 20 to 23, and A or '-'
    // accepts any second character. Without the '|' after the mode the reply is malformed; with it
    // but without a value, incomplete.
    const Case cases[] = {
        {"<1|O1|1|\n", 0, 10, 1},
        {"<1|O2|0|\n", 0, 11, 0},
        {"<1|O3|1|\n", 0, 12, 1},
        {"<1|O4|1|\n", 0, 13, 1},
        {"<1|O5|1|\n", 0, 14, 1},
        {"<1|I1|1|\n", 0, 20, 1},
        {"<1|I2|1|\n", 0, 21, 1},
        {"<1|I3|1|\n", 0, 22, 1},
        {"<1|I4|0|\n", 0, 23, 0},
        {"<1|A7|1|\n", 0, 30, 1},
        {"<1|-x|1|\n", 0, 1, 1},
        // A mode without its value answers half the question: nothing stored.
        {"<1|O1|\n", TAV_REPLY_INCOMPLETE, std::nullopt, std::nullopt},
        {"<1|O1||\n", TAV_REPLY_INCOMPLETE, std::nullopt, std::nullopt},
        {"<1|A1|2A\n", 0, 30, 0x2A},
        {"<1|O1|" + k31 + "|\n", 0, 10, 0xFF},
        // The mode is stored before the value field turns out too long.
        {"<1|O1|" + k32 + "|\n", TAV_FIELD_TOO_LONG, 10, std::nullopt},
        {"<1|-|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1|O6|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1|I5|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1|X1|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1|O12|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1|O1\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1O1|1|\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
        {"<1\n", TAV_MALFORMED_REPLY, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        board->queue_reply(c.reply);
        unsigned char mode = kUntouched, value = kUntouched;
        EXPECT_EQ(TAV_GpioGetConfig('B', 4, &mode, &value), c.result) << c.reply;
        EXPECT_EQ(mode, c.mode.value_or(kUntouched)) << c.reply;
        EXPECT_EQ(value, c.value.value_or(kUntouched)) << c.reply;
        EXPECT_EQ(tav::g_busy.load(), 0);
    }
}

// Every byte in each position of the two-character mode field.
TEST_F(GpioReplies, ModeFieldDecodingOverAllBytes) {
    // Independent model of the decoding, with -1 for a refused pair. 'O' and '3' give 10 + 2 = 12;
    // 'I' and '5' lie past the last input mode and give -1.
    auto expected = [](unsigned char first, unsigned char second) -> int {
        switch (first) {
        case '-': return 1;
        case 'A': return 30;
        case 'O': return second >= '1' && second <= '5' ? 10 + (second - '1') : -1;
        case 'I': return second >= '1' && second <= '4' ? 20 + (second - '1') : -1;
        default: return -1;
        }
    };
    auto check = [&](unsigned char first, unsigned char second) {
        // Appending single characters keeps a zero byte in the reply, where a C string would end.
        // The sweep also puts '|' and newline into the field: "<1|A||3|" must still give mode 30
        // and value 3, so the field is read by position and not by searching for the separator.
        std::string reply = "<1|";
        reply += static_cast<char>(first);
        reply += static_cast<char>(second);
        reply += "|3|\n";
        board->queue_reply(reply);
        unsigned char mode = kUntouched, value = kUntouched;
        const int result = TAV_GpioGetConfig('A', 0, &mode, &value);
        const int want = expected(first, second);
        if (want < 0) {
            EXPECT_EQ(result, TAV_MALFORMED_REPLY) << int(first) << " " << int(second);
            EXPECT_EQ(mode, kUntouched);
        } else {
            EXPECT_EQ(result, 0) << int(first) << " " << int(second);
            EXPECT_EQ(mode, want) << int(first) << " " << int(second);
            EXPECT_EQ(value, 3);
        }
    };
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b <= 255; ++b) {
        for (unsigned char first : {'-', 'A', 'O', 'I'}) check(first, static_cast<unsigned char>(b));
        // The three digits mark the range edges: '1' is valid after both O and I, '4' is the last
        // after I, and '5' is valid after O but not after I.
        for (unsigned char second : {'1', '4', '5'}) check(static_cast<unsigned char>(b), second);
    }
}

}  // namespace
