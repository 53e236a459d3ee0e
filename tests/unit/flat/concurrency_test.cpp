// SPDX-License-Identifier: MIT
// Board commands from several threads on one open board: each call is a
// whole exchange of its own or is turned away busy; none is interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// Answers each command with a reply that only that command accepts, a few
// empty polls late, so that overlapping calls would show as wrong results.
void answer_by_command(fakehid::Device& device, const fakehid::Bytes& report) {
    const std::string line(report.begin() + 1, report.end());
    if (line.rfind(">P\n", 0) == 0) {
        device.queue_reply("<1|PONG\n", 3);
    } else if (line.rfind(">D|V\n", 0) == 0) {
        device.queue_reply("<1|FW-1.2.3\n", 2);
    } else if (line.rfind(">D|HWVER", 0) == 0) {
        device.queue_reply("<1|HW-B\n", 1);
    } else {
        device.queue_reply("<0|1|unexpected\n");
    }
}

class Concurrency : public tavtest::BoardTest {};

TEST_F(Concurrency, EveryCallIsAWholeExchangeOrBusy) {
    board->responder = answer_by_command;
    constexpr int kThreads = 6;
    constexpr int kCalls = 400;
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::atomic<int> busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                int r;
                char version[32] = {};
                switch ((t + i) % 3) {
                case 0: r = TAV_CheckTargetReady(); break;
                case 1:
                    r = TAV_GetFirmwareVersion(version, 31);
                    if (r == 0 && std::strcmp(version, "FW-1.2.3") != 0) ++wrong;
                    break;
                default:
                    r = TAV_GetHardwareVersion(version, 31);
                    if (r == 0 && std::strcmp(version, "HW-B") != 0) ++wrong;
                    break;
                }
                if (r == TAV_BUSY) {
                    ++busy;
                } else if (r == 0) {
                    ++done;
                } else {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load() + busy.load(), kThreads * kCalls);
    EXPECT_GT(done.load(), 0);
    EXPECT_EQ(tav::g_busy.load(), 0);
    // Every exchange that ran wrote exactly one command report.
    EXPECT_EQ(static_cast<int>(board->written.size()), done.load());
    EXPECT_TRUE(board->input.empty()) << "no reply was left for another command";
}

// A command held inside the board (its reply waits until the test lets it
// go) while another thread calls: the second is turned away busy at once,
// neither waiting for the first nor touching the board.
TEST_F(Concurrency, ACallWhileAnotherIsInsideIsTurnedAwayBusy) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool go = false;
        bool second_returned = false;
    } hold;
    int held = 0;
    board->responder = [&hold, &held](fakehid::Device& device, const fakehid::Bytes&) {
        if (held++ == 0) {
            std::unique_lock lock(hold.mutex);
            hold.inside = true;
            hold.changed.notify_all();
            hold.changed.wait(lock, [&hold] { return hold.go; });
        }
        device.queue_reply("<1|FW-1.2.3\n");
    };
    int first = 1;
    char first_version[32] = {};
    std::thread inside([&] { first = TAV_GetFirmwareVersion(first_version, 31); });
    {
        std::unique_lock lock(hold.mutex);
        hold.changed.wait(lock, [&hold] { return hold.inside; });
    }
    int second = 1;
    char second_version[32] = "untouched";
    std::thread caller([&] {
        second = TAV_GetHardwareVersion(second_version, 31);
        std::lock_guard lock(hold.mutex);
        hold.second_returned = true;
        hold.changed.notify_all();
    });
    {
        // Bounded only so that a second call that waits for the first one
        // fails the test instead of holding it forever.
        std::unique_lock lock(hold.mutex);
        EXPECT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&hold] { return hold.second_returned; }))
            << "the second call waited for the first";
        hold.go = true;
    }
    hold.changed.notify_all();
    caller.join();
    inside.join();

    EXPECT_EQ(second, TAV_BUSY);
    EXPECT_STREQ(second_version, "untouched");
    EXPECT_EQ(first, 0);
    EXPECT_STREQ(first_version, "FW-1.2.3");
    EXPECT_EQ(held, 1) << "only the first call reached the board";
    EXPECT_EQ(board->written.size(), 1u);
    EXPECT_EQ(tav::g_busy.load(), 0);
    EXPECT_EQ(TAV_GetFirmwareVersion(first_version, 31), 0) << "the mark went with the first call";
}

}  // namespace
