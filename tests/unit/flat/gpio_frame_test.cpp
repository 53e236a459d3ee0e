// SPDX-License-Identifier: MIT
// The GPIO exports in the call frame: the busy mark, the GPIO writer-failure
// rule and reader failures, and the export that does nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "flat/call_frame.h"
#include "support.h"

namespace {

unsigned char read_value;
unsigned char read_mode;

struct Export {
    const char* name;
    std::function<int()> call;
};

// Each board-talking GPIO export with arguments it accepts.
const Export kExports[] = {
    {"write1", [] { return TAV_GpioWrite1('A', 1, 1, nullptr); }},
    {"read1", [] { return TAV_GpioRead1('A', 1, &read_value, nullptr); }},
    {"pwm", [] { return TAV_GpioPWM(1, 'A', 1, 100, 50, nullptr); }},
    {"write2", [] { return TAV_GpioWrite2(10, 'A', 1, 1); }},
    {"read2", [] { return TAV_GpioRead2(20, 'A', 1, &read_value); }},
    {"get config", [] { return TAV_GpioGetConfig('A', 1, &read_mode, &read_value); }},
};

using GpioFrame = tavtest::BoardTest;

TEST_F(GpioFrame, BusyComesBeforeEveryOtherCheck) {
    const Export rejected[] = {
        {"write1 bad port and value", [] { return TAV_GpioWrite1('a', 1, 9, nullptr); }},
        {"pwm bad enable", [] { return TAV_GpioPWM(7, 'A', 1, 0, 0, nullptr); }},
        {"write2 bad mode", [] { return TAV_GpioWrite2(3, 'z', 1, 9); }},
        {"read2 bad mode", [] { return TAV_GpioRead2(0, 'A', 1, &read_value); }},
        {"get config bad port", [] { return TAV_GpioGetConfig('@', 1, &read_mode, &read_value); }},
    };
    tav::CommandFrame running;
    read_value = read_mode = 0x5A;
    auto expect_busy = [](const Export& e) {
        EXPECT_EQ(e.call(), TAV_BUSY) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 1) << e.name;
    };
    for (const Export& e : kExports) expect_busy(e);
    for (const Export& e : rejected) expect_busy(e);
    EXPECT_TRUE(board->written.empty());
    EXPECT_EQ(read_value, 0x5A);
    EXPECT_EQ(read_mode, 0x5A);
}

TEST_F(GpioFrame, SetConfigReturnsMinusOneEvenWhileBusyAndSendsNothing) {
    EXPECT_EQ(TAV_GpioSetConfig(), -1);
    {
        tav::CommandFrame running;
        EXPECT_EQ(TAV_GpioSetConfig(), -1);
        EXPECT_EQ(tav::g_busy.load(), 1);
    }
    EXPECT_EQ(tav::g_busy.load(), 0);
    EXPECT_TRUE(board->written.empty());
}

// A failed report write is flagged too, unlike the other command exports;
// the device is closed then, and "no device" keeps its value.
TEST_F(GpioFrame, WriterFailuresAreFlagged) {
    for (const Export& e : kExports) {
        ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &handle), 0) << e.name;
        board->fail_write_at = board->write_attempts + 1;
        EXPECT_EQ(e.call(), TAV_GPIO_WRITE_FAILED) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
        EXPECT_EQ(e.call(), TAV_NO_DEVICE) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
    }
}

TEST_F(GpioFrame, ReaderFailurePassesUnchanged) {
    board->fail_read = true;
    for (const Export& e : kExports) {
        EXPECT_EQ(e.call(), TAV_READ_FAILED) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
    }
}

// Whatever way a call ends, the next command is taken.
TEST_F(GpioFrame, MarkIsClearAfterEveryResult) {
    struct Case {
        const char* what;
        std::string reply;  // queued before the call; empty: none
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"bad mode", "", [] { return TAV_GpioWrite2(24, 'A', 1, 1); }, TAV_GPIO_BAD_MODE},
        {"bad mode read", "", [] { return TAV_GpioRead2(0, 'A', 1, &read_value); }, TAV_GPIO_BAD_MODE},
        {"bad port", "", [] { return TAV_GpioRead1('a', 1, &read_value, nullptr); }, TAV_BAD_ARGUMENT},
        {"bad value", "", [] { return TAV_GpioWrite2(10, 'A', 1, 2); }, TAV_BAD_ARGUMENT},
        {"no value field", "<1\n", [] { return TAV_GpioRead1('A', 1, &read_value, nullptr); }, TAV_MALFORMED_REPLY},
        {"bad mode token", "<1|X1|1|\n", [] { return TAV_GpioGetConfig('A', 1, &read_mode, &read_value); },
         TAV_MALFORMED_REPLY},
        {"long value", "<1|O1|" + std::string(32, '1') + "|\n",
         [] { return TAV_GpioGetConfig('A', 1, &read_mode, &read_value); }, TAV_FIELD_TOO_LONG},
        {"long value read2", "<1|" + std::string(40, '1') + "\n", [] { return TAV_GpioRead2(1, 'A', 1, &read_value); },
         TAV_FIELD_TOO_LONG},
        {"board failure", "<0|42|no\n", [] { return TAV_GpioPWM(0, 'A', 1, 0, 0, nullptr); }, 0x42},
    };
    for (const Case& c : cases) {
        if (!c.reply.empty()) board->queue_reply(c.reply);
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(tav::g_busy.load(), 0) << c.what;
        board->queue_reply("<1|5|\n");
        read_value = 0;
        EXPECT_EQ(TAV_GpioRead1('B', 2, &read_value, nullptr), 0) << c.what;
        EXPECT_EQ(read_value, 5) << c.what;
    }
}

}  // namespace
