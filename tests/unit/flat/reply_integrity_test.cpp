// SPDX-License-Identifier: MIT
// Regressions of reply integrity and handle safety over the test double: the
// poll budget, the presence check's echo, closing stale and second handles,
// connection exports from several threads, a close while a command runs, and
// several threads on one handle of the handle API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakehid.h"
#include "flat/state.h"
#include "support.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

// ---------------------------------------------------------------------------
// The poll budget

class PollBudget : public tavtest::BoardTest {
protected:
    void TearDown() override {
        tav::g_poll_budget = tav::kPollBudget;
        BoardTest::TearDown();
    }
};

TEST_F(PollBudget, DefaultOutlastsAReplyAfterMoreThan0x0FFFEmptyPolls) {
    EXPECT_EQ(tav::g_poll_budget, 0x0FFF0000);
    board->queue_reply("<1|1.0.0\n", 0x0FFF + 1);
    char version[32] = {};
    ASSERT_EQ(TAV_GetFirmwareVersion(version, 31), 0);
    EXPECT_STREQ(version, "1.0.0");
    EXPECT_GE(board->empty_polls_waited, 0x0FFF + 1);
}

// Shows that the test above can tell the budgets apart.
TEST_F(PollBudget, ASmallBudgetGivesUpBeforeThatReply) {
    tav::g_poll_budget = 0x0FFF;
    board->queue_reply("<1|1.0.0\n", 0x0FFF + 1);
    char version[32] = "unchanged";
    EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), TAV_REPLY_TIMEOUT);
    EXPECT_STREQ(version, "unchanged");
}

// ---------------------------------------------------------------------------
// The presence check's echo of a failure reply

class PresenceEcho : public tavtest::BoardTest {};

TEST_F(PresenceEcho, ControlBytesPrintAsEscapesAndTheNewlineAsIs) {
    board->pong_presence_checks = false;
    const std::string reply = std::string("<0|01|\x1B[2J\x1B]0;owned\x07 tab\there\x7F\x01\xC3\xA9 end\n");
    board->responder = [&](Device& d, const Bytes&) { d.queue_reply(reply); };
    testing::internal::CaptureStdout();
    const int r = TAV_CheckTargetReady();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, TAV_PING_FAILED);
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_NE(out.find("<0|01|\\x1B[2J\\x1B]0;owned\\x07 tab\\x09here\\x7F\\x01\\xC3\\xA9 end\n"), std::string::npos)
        << out;
    for (char c : out) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7F)) << "raw byte " << int(u) << " in " << out;
    }
}

// ---------------------------------------------------------------------------
// Closing: second closes, stale handles, another board left open

class FlatClose : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        a = &fakehid::add_device({.path = "/dev/hidraw0", .serial = L"SIMA001"});
        b = &fakehid::add_device({.path = "/dev/hidraw1", .serial = L"SIMB002"});
        a->pong_presence_checks = true;
        b->pong_presence_checks = true;
    }
    void TearDown() override {
        if (tav::g_current_device != nullptr) TAV_CommunicationClose(tav::g_current_device);
        fakehid::reset();
    }
    Device* a = nullptr;
    Device* b = nullptr;
};

TEST_F(FlatClose, CloseATwiceLeavesBCurrentAndClosable) {
    hid_device* ha = nullptr;
    hid_device* hb = nullptr;
    ASSERT_EQ(TAV_CommunicationInit_withSerial(L"SIMA001", &ha), 0);
    ASSERT_EQ(TAV_CommunicationInit_withSerial(L"SIMB002", &hb), 0);
    ASSERT_NE(ha, hb);
    EXPECT_EQ(TAV_CommunicationClose(ha), 0);
    EXPECT_EQ(a->closes, 1);
    EXPECT_NE(TAV_CommunicationClose(ha), 0) << "a second close of the same handle";
    EXPECT_EQ(a->closes, 1);
    EXPECT_EQ(b->closes, 0) << "closing A touched B";
    // B is still the current board and answers.
    b->queue_reply("<1|2.0\n");
    char version[32] = {};
    EXPECT_EQ(TAV_GetHardwareVersion(version, 31), 0);
    EXPECT_STREQ(version, "2.0");
    EXPECT_EQ(TAV_CommunicationClose(hb), 0);
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(a->open_handles + b->open_handles, 0) << "nothing leaks";
}

TEST_F(FlatClose, AStaleHandleAfterReopeningIsRefusedAndTouchesNothing) {
    hid_device* stale = nullptr;
    ASSERT_EQ(TAV_CommunicationInit_withSerial(L"SIMA001", &stale), 0);
    ASSERT_EQ(TAV_CommunicationClose(stale), 0);
    // Keep the freed block taken, so the reopened handle is a new pointer.
    void* hold = std::malloc(sizeof(void*));
    hid_device* live = nullptr;
    ASSERT_EQ(TAV_CommunicationInit_withSerial(L"SIMA001", &live), 0);
    ASSERT_NE(live, stale);
    EXPECT_NE(TAV_CommunicationClose(stale), 0);
    EXPECT_EQ(a->closes, 1) << "the stale close reached the device";
    a->queue_reply("<1|1.0.0\n");
    char version[32] = {};
    EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), 0) << "the live board is still current";
    EXPECT_STREQ(version, "1.0.0");
    EXPECT_EQ(TAV_CommunicationClose(live), 0);
    EXPECT_EQ(a->open_handles, 0);
    std::free(hold);
}

// ---------------------------------------------------------------------------
// Connection exports from several threads

TEST(FlatThreads, ConcurrentScansWithAndWithoutBoards) {
    for (int boards : {0, 3}) {
        SCOPED_TRACE(boards);
        fakehid::reset();
        for (int i = 0; i < boards; ++i) fakehid::add_device();
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 300; ++round) {
                    if (TAV_ScanAvailableUsbConnection(0) != boards) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(fakehid::counters().enumerations_outstanding, 0);
    }
    fakehid::reset();
}

// A close from another thread while a command waits for its reply: the
// command finishes (or fails cleanly), the close waits for it or refuses.
TEST(FlatThreads, CloseWhileACommandWaits) {
    for (int round = 0; round < 20; ++round) {
        fakehid::reset();
        Device& d = fakehid::add_device();
        d.pong_presence_checks = true;
        hid_device* h = nullptr;
        ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &h), 0);
        std::atomic<bool> written{false};
        d.responder = [&](Device& dev, const Bytes&) {
            // The reply is readable a little later, so the close comes first.
            dev.queue_reply("<1|1.0.0\n", 2000 + round * 100);
            written = true;
        };
        int version_result = -12345;
        char version[32] = {};
        std::thread command([&] { version_result = TAV_GetFirmwareVersion(version, 31); });
        while (!written) std::this_thread::yield();
        const int close_result = TAV_CommunicationClose(h);
        command.join();
        EXPECT_TRUE(version_result == 0 || version_result == TAV_READ_NO_DEVICE || version_result == TAV_READ_FAILED)
            << round << ": " << std::hex << version_result;
        if (version_result == 0) {
            EXPECT_STREQ(version, "1.0.0");
        }
        if (close_result != 0) {
            // Refused while busy: the board is still open and closes now.
            EXPECT_EQ(TAV_CommunicationClose(h), 0) << round;
        }
        EXPECT_EQ(d.open_handles, 0) << round;
    }
    fakehid::reset();
}

// ---------------------------------------------------------------------------
// The handle API: several threads on one handle

// The count of calls in flight is raised under the list of open boards and
// lowered under the board's own lock; a lost update would leave
// tav_board_close waiting for ever.
TEST(HandleThreads, CallsOnOneHandleAreSerialisedAndEachGetsItsOwnReply) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    // Each command is answered with a reply only it accepts, a few empty
    // polls late, so interleaved exchanges would show as wrong data.
    d.responder = [](Device& dev, const Bytes& report) {
        const std::string line(report.begin() + 1, report.end());
        if (line.rfind(">P\n", 0) == 0) {
            dev.queue_reply("<1|PONG\n", 2);
        } else if (line.rfind(">D|V\n", 0) == 0) {
            dev.queue_reply("<1|FW-1.2.3\n", 3);
        } else if (line.rfind(">D|HWVER", 0) == 0) {
            dev.queue_reply("<1|HW-B\n", 1);
        } else if (line.rfind(">G|R|", 0) == 0) {
            // >G|R|X|pp|: the level is the pin number's low bit.
            const unsigned pin = std::strtoul(line.c_str() + 7, nullptr, 16);
            dev.queue_reply(std::string("<1|") + char('0' + (pin & 1)) + "|\n", 2);
        } else {
            dev.queue_reply("<0|01|unknown command\n");
        }
    };
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    constexpr int kThreads = 6;
    constexpr int kCalls = 300;
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                char text[32] = {};
                unsigned char level = 0xEE;
                int r = 0;
                bool right = true;
                switch ((t + i) % 4) {
                case 0: r = tav_ping(board); break;
                case 1:
                    r = tav_firmware_version(board, text, sizeof text);
                    right = std::strcmp(text, "FW-1.2.3") == 0;
                    break;
                case 2:
                    r = tav_hardware_version(board, text, sizeof text);
                    right = std::strcmp(text, "HW-B") == 0;
                    break;
                default:
                    r = tav_gpio_read(board, 'A', static_cast<unsigned>(t), &level);
                    right = level == (t & 1);
                    break;
                }
                if (r != 0 || !right) {
                    ++wrong;
                } else {
                    ++done;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "no call fails, none is busy, none gets another's reply";
    EXPECT_EQ(done.load(), kThreads * kCalls);
    EXPECT_TRUE(d.input.empty());
    tav_board_close(board);
    fakehid::reset();
}

// Closing a handle while another thread's call on it waits: the call is
// cancelled (or, when its reply was already in, completes), and the board
// goes only once the call has returned.
TEST(HandleThreads, CloseCancelsTheCallInFlightAndWaitsForIt) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    d.pong_presence_checks = true;
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    ASSERT_EQ(tav_ping(board), 0);
    std::atomic<bool> written{false};
    d.responder = [&](Device& dev, const Bytes&) {
        dev.queue_reply("<1|1.0.0\n", 2000);
        written = true;
    };
    std::atomic<int> result{-12345};
    char version[32] = {};
    std::thread call([&] { result = tav_firmware_version(board, version, sizeof version); });
    while (!written) std::this_thread::yield();
    tav_board_close(board);
    EXPECT_EQ(d.closes, 1);
    call.join();
    if (result == 0) {
        EXPECT_STREQ(version, "1.0.0");
    } else {
        EXPECT_EQ(result, TAV_ECANCELED);
        EXPECT_STREQ(version, "");
    }
    fakehid::reset();
}

}  // namespace
