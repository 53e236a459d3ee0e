// Board commands from several threads on one open board: each call is a
// whole exchange of its own or is turned away busy; none is interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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
                    case 0:
                        r = TAV_CheckTargetReady();
                        break;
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

}  // namespace
