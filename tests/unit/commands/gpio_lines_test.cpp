// SPDX-License-Identifier: MIT
// What the GPIO exports send: the command lines byte for byte, the argument
// checks that send nothing, and the pin-mode tokens of both "v2" commands.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "support.h"

namespace {

// The one report a command line of at most 63 bytes travels in: ID 1, the
// line, zeros to the end.
fakehid::Bytes report_of(const std::string& line) {
    fakehid::Bytes report(64, 0);
    report[0] = 1;
    std::copy(line.begin(), line.end(), report.begin() + 1);
    return report;
}

class GpioLines : public tavtest::BoardTest {
protected:
    void SetUp() override {
        tavtest::BoardTest::SetUp();
        // Answer every command, so a test never leaves a reply queued for
        // the next one. The writes take any success, a read the value 0, and
        // the configuration query mode 10.
        board->responder = [](fakehid::Device& d, const fakehid::Bytes& sent) {
            const bool config = tavtest::sent_line(sent).find("|G|") != std::string::npos;
            d.queue_reply(config ? "<1|O1|0|\n" : "<1|0|\n");
        };
    }
    unsigned char value = 0;
};

struct LineCase {
    const char* what;
    std::function<int(unsigned char*)> call;
    std::string line;
};

TEST_F(GpioLines, EachCommandIsOneReportHoldingExactlyItsLine) {
    const LineCase cases[] = {
        {"write1", [](unsigned char*) { return TAV_GpioWrite1('B', 3, 1, nullptr); }, ">G|W|B|03|1|\n"},
        {"write1 low", [](unsigned char*) { return TAV_GpioWrite1('H', 0, 0, nullptr); }, ">G|W|H|00|0|\n"},
        {"read1", [](unsigned char* v) { return TAV_GpioRead1('A', 0x12, v, nullptr); }, ">G|R|A|12|\n"},
        {"pwm on", [](unsigned char*) { return TAV_GpioPWM(1, 'C', 7, 1000, 50, nullptr); }, ">G|P|C|07|1|3E8|32|\n"},
        {"pwm off ignores values", [](unsigned char*) { return TAV_GpioPWM(0, 'C', 7, 1000, 50, nullptr); },
         ">G|P|C|07|0|\n"},
        {"pwm on zeros", [](unsigned char*) { return TAV_GpioPWM(1, 'C', 7, 0, 0, nullptr); }, ">G|P|C|07|1|0|0|\n"},
        {"pwm on widest", [](unsigned char*) { return TAV_GpioPWM(1, 'D', -1, 0xFFFFFFFFu, 0x10, nullptr); },
         ">G|P|D|FFFFFFFF|1|FFFFFFFF|10|\n"},
        {"write2", [](unsigned char*) { return TAV_GpioWrite2(11, 'B', 3, 1); }, ">G|v2|O2|W|B:03|1|\n"},
        {"write2 mode 0", [](unsigned char*) { return TAV_GpioWrite2(0, 'B', 3, 0); }, ">G|v2|-|W|B:03|0|\n"},
        {"read2", [](unsigned char* v) { return TAV_GpioRead2(21, 'D', 0x10, v); }, ">G|v2|I2|R|D:10|\n"},
        {"get config", [](unsigned char* v) { return TAV_GpioGetConfig('A', 5, v, v); }, ">G|v2|-|G|A:05|\n"},
        {"get config widest pin", [](unsigned char* v) { return TAV_GpioGetConfig('H', -1, v, v); },
         ">G|v2|-|G|H:FFFFFFFF|\n"},
    };
    for (const LineCase& c : cases) {
        const std::size_t before = board->written.size();
        EXPECT_EQ(c.call(&value), 0) << c.what;
        ASSERT_EQ(board->written.size(), before + 1) << c.what;
        // The zero byte written after the newline is not part of the length,
        // so the report holds the line and nothing but zeros after it.
        EXPECT_EQ(board->written.back(), report_of(c.line)) << c.what;
    }
}

TEST_F(GpioLines, PinIsAtLeastTwoHexDigitsOfItsUnsignedValue) {
    const std::pair<int, const char*> cases[] = {
        {0, "00"}, {5, "05"}, {0x1F, "1F"}, {300, "12C"}, {0xABC, "ABC"}, {-1, "FFFFFFFF"},
    };
    for (const auto& [pin, digits] : cases) {
        EXPECT_EQ(TAV_GpioRead1('E', pin, &value, nullptr), 0);
        EXPECT_EQ(last_line(), std::string(">G|R|E|") + digits + "|\n") << pin;
        EXPECT_EQ(TAV_GpioWrite2(1, 'E', pin, 1), 0);
        EXPECT_EQ(last_line(), std::string(">G|v2|-|W|E:") + digits + "|1|\n") << pin;
    }
}

TEST_F(GpioLines, ArgumentsOutsideTheirSetSendNothing) {
    struct Case {
        const char* what;
        std::function<int(unsigned char*)> call;
        int result;
    };
    const Case cases[] = {
        {"lower-case port", [](unsigned char*) { return TAV_GpioWrite1('a', 1, 1, nullptr); }, TAV_BAD_ARGUMENT},
        {"port before A", [](unsigned char* v) { return TAV_GpioRead1('@', 1, v, nullptr); }, TAV_BAD_ARGUMENT},
        {"port after H", [](unsigned char*) { return TAV_GpioPWM(1, 'I', 1, 1, 1, nullptr); }, TAV_BAD_ARGUMENT},
        {"port high byte", [](unsigned char*) { return TAV_GpioWrite1(static_cast<char>(0xC1), 1, 1, nullptr); },
         TAV_BAD_ARGUMENT},
        {"write1 value 2", [](unsigned char*) { return TAV_GpioWrite1('A', 1, 2, nullptr); }, TAV_BAD_ARGUMENT},
        {"write1 value 255", [](unsigned char*) { return TAV_GpioWrite1('A', 1, 255, nullptr); }, TAV_BAD_ARGUMENT},
        {"pwm enable 2", [](unsigned char*) { return TAV_GpioPWM(2, 'A', 1, 1, 1, nullptr); }, TAV_BAD_ARGUMENT},
        {"write2 value 2", [](unsigned char*) { return TAV_GpioWrite2(10, 'A', 1, 2); }, TAV_BAD_ARGUMENT},
        {"write2 bad port", [](unsigned char*) { return TAV_GpioWrite2(10, 'a', 1, 1); }, TAV_BAD_ARGUMENT},
        {"read2 bad port", [](unsigned char* v) { return TAV_GpioRead2(10, 'Z', 1, v); }, TAV_BAD_ARGUMENT},
        {"get config bad port", [](unsigned char* v) { return TAV_GpioGetConfig('i', 1, v, v); }, TAV_BAD_ARGUMENT},
        // The mode is tested before the port and the value.
        {"write2 mode 24, bad port", [](unsigned char*) { return TAV_GpioWrite2(24, 'a', 1, 7); }, TAV_GPIO_BAD_MODE},
        {"read2 mode 0, bad port", [](unsigned char* v) { return TAV_GpioRead2(0, 'z', 1, v); }, TAV_GPIO_BAD_MODE},
    };
    for (const Case& c : cases) {
        value = 0x5A;
        EXPECT_EQ(c.call(&value), c.result) << c.what;
        EXPECT_TRUE(board->written.empty()) << c.what;
        EXPECT_EQ(value, 0x5A) << c.what;
        EXPECT_EQ(tav::g_busy.load(), 0) << c.what;
    }
}

// The two command columns of the pin-mode table, every number 0 to 255.
TEST_F(GpioLines, ModeNumbersAgainstBothCommandColumns) {
    // number -> {token of TAV_GpioWrite2, token of TAV_GpioRead2}; "" refuses.
    const std::map<int, std::pair<std::string, std::string>> accepted = {
        {0, {"-", ""}},     {1, {"-", "-"}},    {2, {"-", "-"}},    {10, {"O1", "O1"}}, {11, {"O2", "O2"}},
        {12, {"O3", "O3"}}, {13, {"O4", "O4"}}, {14, {"O5", "O5"}}, {20, {"O1", "I1"}}, {21, {"O2", "I2"}},
        {22, {"O3", "I3"}}, {23, {"O4", "I4"}}, {30, {"A1", "A1"}},
    };
    for (int mode = 0; mode <= 255; ++mode) {
        const auto row = accepted.find(mode);
        const std::string write_token = row == accepted.end() ? "" : row->second.first;
        const std::string read_token = row == accepted.end() ? "" : row->second.second;
        const auto m = static_cast<unsigned char>(mode);

        std::size_t before = board->written.size();
        const int written = TAV_GpioWrite2(m, 'F', 0x2B, 0);
        if (write_token.empty()) {
            EXPECT_EQ(written, TAV_GPIO_BAD_MODE) << mode;
            EXPECT_EQ(board->written.size(), before) << mode;
        } else {
            EXPECT_EQ(written, 0) << mode;
            EXPECT_EQ(last_line(), ">G|v2|" + write_token + "|W|F:2B|0|\n") << mode;
        }

        before = board->written.size();
        const int read = TAV_GpioRead2(m, 'F', 0x2B, &value);
        if (read_token.empty()) {
            EXPECT_EQ(read, TAV_GPIO_BAD_MODE) << mode;
            EXPECT_EQ(board->written.size(), before) << mode;
        } else {
            EXPECT_EQ(read, 0) << mode;
            EXPECT_EQ(last_line(), ">G|v2|" + read_token + "|R|F:2B|\n") << mode;
        }
        EXPECT_EQ(tav::g_busy.load(), 0) << mode;
    }
}

}  // namespace
