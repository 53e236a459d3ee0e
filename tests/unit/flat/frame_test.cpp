// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "flat/call_frame.h"
#include "support.h"

namespace {

TEST(LibraryVersion, RecordAndIntegersAgree) {
    TAV_LibraryVersion v{};
    EXPECT_EQ(TAV_GetLibraryVersion(&v), 0);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.build_date, 181023);
    EXPECT_EQ(v.build_time, 175459);
    int major = 0, minor = 0, date = 0, time = 0;
    EXPECT_EQ(TAV_GetLibraryVersionInt(&major, &minor, &date, &time), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(date, 181023);
    EXPECT_EQ(time, 175459);
}

TEST(LibraryVersion, AnswersWhileACommandRuns) {
    tav::CommandFrame running;
    TAV_LibraryVersion v{};
    EXPECT_EQ(TAV_GetLibraryVersion(&v), 0);
    EXPECT_EQ(v.major, 1);
}

TEST(Verbose, KeepsTheLowByteOnly) {
    struct Case {
        int argument;
        bool on;
    };
    for (const Case c : {Case{1, true}, Case{2, false}, Case{257, true}, Case{0, false}, Case{0x101, true}}) {
        EXPECT_EQ(Set_HID_GlobalVerbose(c.argument), c.argument & 0xFF);
        EXPECT_EQ(tav::verbose(), c.on) << c.argument;
    }
}

TEST(CommandFrame, SecondFrameFindsBusyAndLeavesMarkSet) {
    {
        tav::CommandFrame first;
        EXPECT_FALSE(first.busy());
        EXPECT_EQ(tav::g_busy.load(), 1);
        {
            tav::CommandFrame second;
            EXPECT_TRUE(second.busy());
        }
        EXPECT_EQ(tav::g_busy.load(), 1);
    }
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST(CommandFrame, ReleasedWhenAnExceptionLeaves) {
    try {
        tav::CommandFrame frame;
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST(CommandFrame, NeverTwoHoldersAtOnce) {
    std::atomic<int> holders{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                tav::CommandFrame frame;
                if (frame.busy()) continue;
                if (holders.fetch_add(1) != 0) overlap = true;
                holders.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST(WriterFailure, GeneralAndGpioRules) {
    struct Case {
        int writer;
        int general;
        int gpio;
    };
    const Case cases[] = {
        {12, TAV_TEXT_TOO_LONG, TAV_TEXT_TOO_LONG},
        {-2, -2, -2},
        {TAV_WRITE_FAILED, TAV_WRITE_FAILED, TAV_GPIO_WRITE_FAILED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tav::writer_failure(c.writer), c.general) << c.writer;
        EXPECT_EQ(tav::writer_failure_gpio(c.writer), c.gpio) << c.writer;
    }
}

TEST(ContainExceptions, EachHandlerWritesItsLineAndCode) {
    const tav::ExceptionCodes codes{0x11, 0x12, 0x13};
    struct Case {
        std::function<int()> body;
        std::string line;
        int code;
    };
    const Case cases[] = {
        {[]() -> int { throw std::runtime_error("boom"); }, "Runtime error: boom\n", 0x11},
        {[]() -> int { throw std::overflow_error("over"); }, "Runtime error: over\n", 0x11},
        {[]() -> int { throw std::logic_error("logic"); }, "Error occurred: logic\n", 0x12},
        {[]() -> int { throw 7; }, "Unknown failure occured. Possible memory corruption\n", 0x13},
        {[]() -> int { return 5; }, "", 5},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int result = tav::contain_exceptions(codes, c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(result, c.code);
    }
}

// Every code the header names has a text of its own; unknown codes say so.
TEST(ResultText, CoversEveryCodeTheHeaderNames) {
    std::ifstream header(TAV_HEADER_PATH);
    ASSERT_TRUE(header) << TAV_HEADER_PATH;
    std::stringstream text;
    text << header.rdbuf();
    const std::string unknown = TAV_GetResultText(0x7777);
    EXPECT_NE(unknown.find("not a code of this library"), std::string::npos);

    const std::regex define(R"(#define\s+(TAV_\w+)\s+(\(\(int\)0x[0-9A-Fa-f]+\)|\(-?\d+\)|0x[0-9A-Fa-f]+|-?\d+))");
    const std::string all = text.str();
    int seen = 0;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), define); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name == "TAV_H" || name == "TAV_WRITER_FLAG") continue;
        std::string value = (*it)[2];
        value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '(' || c == ')'; }),
                    value.end());
        if (value.rfind("int", 0) == 0) value = value.substr(3);
        const int code = static_cast<int>(std::stoll(value, nullptr, 0));
        const char* t = TAV_GetResultText(code);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(std::string(t), unknown) << name;
        ++seen;
    }
    EXPECT_GT(seen, 30);
    for (int code : {2, 3, 4, -1, -3, -5}) EXPECT_NE(std::string(TAV_GetResultText(code)), unknown) << code;
}

}  // namespace
