// SPDX-License-Identifier: MIT
// The virtual board's reply timing (delay, USB frame model) and faults (no
// reply, malformed reply, unplug). Time is what the test hands the board.
#include <gtest/gtest.h>

#include <string>

#include "host_reports.h"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;
using tavsim::Clock;
using tavsim::VirtualBoard;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(VirtualBoardTiming, ReplyDelayPostponesEveryReport) {
    VirtualBoard board;
    board.firmware_version(std::string(100, 'v')).reply_delay(250us);
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& r : out) EXPECT_EQ(r.ready_at, t0 + 250us);
}

TEST(VirtualBoardTiming, FrameModelTakesReportsOnTheNextBoundaryOnePerFrame) {
    VirtualBoard board;
    board.frame_model(true).firmware_version(std::string(100, 'v'));
    // The first report the board sees anchors the grid at t0 and waits for
    // the next frame, like every report written on or between boundaries.
    EXPECT_EQ(tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0)[0].ready_at, t0 + 2ms);

    // Two output reports written at once just after a boundary: taken at
    // t0+4 ms and t0+5 ms; the reply is readable from t0+6 ms.
    std::string text = ">I|0|W|50|0000|01|14|";
    for (int i = 0; i < 20; ++i) text += "00|";
    text += "\n";
    const auto reports = tavsim::text_reports(text);
    ASSERT_EQ(reports.size(), 2u);
    const auto out = tavsim::send_reports(board, reports, t0 + 3ms + 10us);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ready_at, t0 + 6ms);

    // Mid-frame: taken at t0+9 ms; a two-report reply at t0+10 and t0+11 ms.
    const auto later = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0 + 8ms + 300us);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].ready_at, t0 + 10ms);
    EXPECT_EQ(later[1].ready_at, t0 + 11ms);
}

TEST(VirtualBoardTiming, FrameModelBackToBackExchangesTakeTheirFrameCount) {
    VirtualBoard board;
    board.frame_model(true);
    tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0);  // anchors the grid at t0
    // Each command is written as soon as the previous reply is readable (a
    // few microseconds after the boundary): one 1+1 exchange every 2 frames.
    Clock::time_point ready = t0 + 2ms;
    for (int i = 0; i < 5; ++i) {
        const auto out = tavsim::send_reports(board, tavsim::text_reports(">P\n"), ready + 20us);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].ready_at - ready, tavsim::frame_model_exchange_time(1, 1));
        ready = out[0].ready_at;
    }
    // Written before the previous reply's last report went out, a command is
    // still taken no earlier than the next boundary.
    const auto early = tavsim::send_reports(board, tavsim::text_reports(">P\n"), ready - 500us);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].ready_at, ready + 1ms);
}

TEST(VirtualBoardTiming, FrameModelReplyReportsTakeOneFrameEach) {
    VirtualBoard board;
    board.frame_model(true).firmware_version(std::string(100, 'v'));
    tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0);
    // Two replies asked for in the same frame: the second waits for the IN
    // frames the first one holds.
    const auto first = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0 + 2ms + 10us);
    const auto second = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0 + 2ms + 20us);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].ready_at, t0 + 4ms);
    EXPECT_EQ(first[1].ready_at, t0 + 5ms);
    EXPECT_EQ(second[0].ready_at, t0 + 6ms);
}

TEST(VirtualBoardTiming, FrameModelExchangeTimeCountsFrames) {
    EXPECT_EQ(tavsim::frame_model_exchange_time(1, 1), 2ms);
    EXPECT_EQ(tavsim::frame_model_exchange_time(1, 2), 3ms);
    EXPECT_EQ(tavsim::frame_model_exchange_time(67, 1), 68ms);
    EXPECT_EQ(tavsim::frame_model_exchange_time(0, 0), 0ms);
}

TEST(VirtualBoardFaults, NoReplyStillExecutes) {
    VirtualBoard board;
    board.no_reply(true);
    EXPECT_EQ(tavsim::exchange_text(board, ">G|W|A|01|1|\n"), "");
    EXPECT_EQ(board.pin('A', 1).level, 1);
}

TEST(VirtualBoardFaults, MalformedReplyLosesItsLeadingByte) {
    VirtualBoard board;
    board.malformed_reply(true);
    EXPECT_EQ(tavsim::exchange_text(board, ">P\n"), "!1|PONG\n");
}

TEST(VirtualBoardFaults, UnplugAfterCountsBothDirections) {
    VirtualBoard board;
    board.firmware_version(std::string(100, 'v')).unplug_after_reports(2);
    // One command report and the first of two reply reports pass.
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(board.unplugged());
    EXPECT_TRUE(tavsim::send_reports(board, tavsim::text_reports(">P\n")).empty());
    EXPECT_EQ(board.command_count(), 1u);

    VirtualBoard gone;
    gone.unplug_after_reports(0);
    EXPECT_TRUE(gone.unplugged());
}

}  // namespace
