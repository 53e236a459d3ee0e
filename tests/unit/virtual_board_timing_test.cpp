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

TEST(VirtualBoardTiming, FrameModelTakesOneReportPerFrameAndAnswersOnBoundaries) {
    VirtualBoard board;
    board.frame_model(true).firmware_version(std::string(100, 'v'));
    // Two output reports written at once at t0, the first the board sees (a
    // frame boundary): taken at t0 and t0+1 ms; reply readable from t0+2 ms.
    std::string text = ">I|0|W|50|0000|01|14|";
    for (int i = 0; i < 20; ++i) text += "00|";
    text += "\n";
    const auto reports = tavsim::text_reports(text);
    ASSERT_EQ(reports.size(), 2u);
    const auto out = tavsim::send_reports(board, reports, t0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ready_at, t0 + 2ms);
    EXPECT_EQ(out[0].ready_at - t0, tavsim::frame_model_exchange_time(2, 1));

    // The next command arrives mid-frame; its two-report reply starts at the
    // next boundary and its second report one frame later.
    const auto later = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0 + 5ms + 300us);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].ready_at, t0 + 6ms);
    EXPECT_EQ(later[1].ready_at, t0 + 7ms);
}

TEST(VirtualBoardTiming, FrameModelExchangeTimeCountsFrames) {
    EXPECT_EQ(tavsim::frame_model_exchange_time(1, 1), 1ms);
    EXPECT_EQ(tavsim::frame_model_exchange_time(67, 2), 68ms);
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
