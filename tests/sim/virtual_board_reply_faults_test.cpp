// SPDX-License-Identifier: MIT
// The virtual board's reply faults: stray reports, duplicated reports, late
// replies. Time is what the test hands the board; no test waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host_reports.h"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;
using tavsim::Clock;
using tavsim::InputReport;
using tavsim::VirtualBoard;
using Bytes = std::array<std::uint8_t, 64>;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// Pin A<k> reads k, so every reply of a run of reads is different and a
// copy can be told from the reply it copies.
VirtualBoard distinct_replies_board() {
    VirtualBoard board;
    for (int pin = 0; pin < 16; ++pin) board.set_input_level('A', pin, static_cast<std::uint8_t>(pin));
    return board;
}

std::string read_pin(int k) {
    const char hex[] = "0123456789ABCDEF";
    return std::string(">G|R|A|0") + hex[k % 16] + "|\n";
}

// The reports of each of `count` reads, the kth written at t0 + k ms.
std::vector<std::vector<InputReport>> run_reads(VirtualBoard& board, int count) {
    std::vector<std::vector<InputReport>> runs;
    for (int k = 0; k < count; ++k)
        runs.push_back(tavsim::send_reports(board, tavsim::text_reports(read_pin(k)), t0 + k * 1ms));
    return runs;
}

// "<", 1 to 61 printable bytes, the first not '0' or '1', a newline, zeros.
bool is_junk(const Bytes& r) {
    if (r[0] != 1 || r[1] != '<' || r[2] == '0' || r[2] == '1') return false;
    std::size_t i = 2;
    while (i < 64 && r[i] >= 0x20 && r[i] < 0x7F) ++i;
    if (i < 3 || i > 63 || r[i] != '\n') return false;
    return std::all_of(r.begin() + static_cast<long>(i) + 1, r.end(), [](std::uint8_t b) { return b == 0; });
}

struct StrayCase {
    int every;
    std::uint32_t seed;
};

[[maybe_unused]] void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << "every " << c.every << ", seed " << c.seed;
}

class StrayReport : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayReport, FollowsEveryNthReplyAsJunkOrACopyOfAnEarlierReply) {
    VirtualBoard board = distinct_replies_board();
    board.stray_every(GetParam().every, GetParam().seed);
    const int n = GetParam().every;
    const auto runs = run_reads(board, 40);
    int copies = 0, junk = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto& out = runs[k];
        const bool hit = (k + 1) % static_cast<std::size_t>(n) == 0;
        ASSERT_EQ(out.size(), hit ? 2u : 1u) << "reply " << k + 1;
        EXPECT_EQ(tavsim::reply_text({out[0]}), "<1|" + std::string(1, "0123456789ABCDEF"[k % 16]) + "|\n")
            << "the reply itself comes first, unchanged";
        if (!hit) continue;
        const InputReport& stray = out[1];
        EXPECT_EQ(stray.ready_at, out[0].ready_at) << "readable with the reply";
        EXPECT_NE(stray.bytes, out[0].bytes);
        // A copy of the first report of one of the last 8 earlier replies.
        bool copied = false;
        for (std::size_t back = 1; back <= 8 && back <= k; ++back) copied |= stray.bytes == runs[k - back][0].bytes;
        if (copied) {
            ++copies;
        } else {
            EXPECT_TRUE(is_junk(stray.bytes)) << "reply " << k + 1 << ": neither a copy nor junk";
            ++junk;
        }
        if (k == 0) {
            EXPECT_FALSE(copied) << "no earlier reply to copy";
        }
    }
    if (n == 1) {
        EXPECT_GT(copies, 0);
        EXPECT_GT(junk, 0);
    }
    EXPECT_EQ(board.reports_sent(), board.replies_sent() + 40 / static_cast<std::uint64_t>(n));
}

INSTANTIATE_TEST_SUITE_P(Periods, StrayReport,
                         ::testing::Values(StrayCase{1, 1}, StrayCase{1, 0xC0FFEE}, StrayCase{3, 1}, StrayCase{7, 42}));

std::vector<Bytes> strays_of(std::uint32_t seed) {
    VirtualBoard board = distinct_replies_board();
    board.stray_every(1, seed);
    std::vector<Bytes> strays;
    for (const auto& out : run_reads(board, 30)) strays.push_back(out.back().bytes);
    return strays;
}

TEST(StrayReport, SameSeedSameReportsOtherSeedOthers) {
    EXPECT_EQ(strays_of(5), strays_of(5));
    EXPECT_NE(strays_of(5), strays_of(6));
}

TEST(StrayReport, CountsFromTheCallAndStopsAtZero) {
    VirtualBoard board = distinct_replies_board();
    run_reads(board, 5);
    board.stray_every(2);
    std::vector<std::size_t> sizes;
    for (const auto& out : run_reads(board, 4)) sizes.push_back(out.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 1, 2}));
    board.stray_every(0);
    for (const auto& out : run_reads(board, 4)) EXPECT_EQ(out.size(), 1u);
}

struct DuplicateCase {
    int every;
    std::size_t version_length;  // 5: a one-report reply; 100: two reports
    std::size_t reply_reports;
};

[[maybe_unused]] void PrintTo(const DuplicateCase& c, std::ostream* os) {
    *os << "every " << c.every << ", " << c.reply_reports << "-report reply";
}

class DuplicateReport : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateReport, EveryNthReplysLastReportIsSentTwice) {
    const DuplicateCase c = GetParam();
    VirtualBoard board;
    board.firmware_version(std::string(c.version_length, 'v')).duplicate_every(c.every);
    for (int k = 1; k <= 6; ++k) {
        const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0 + k * 1ms);
        const bool hit = k % c.every == 0;
        ASSERT_EQ(out.size(), c.reply_reports + (hit ? 1 : 0)) << "reply " << k;
        if (!hit) continue;
        const InputReport& last = out[c.reply_reports - 1];
        EXPECT_EQ(out.back().bytes, last.bytes);
        EXPECT_EQ(out.back().ready_at, last.ready_at);
        EXPECT_EQ(tavsim::reply_text({out.begin(), out.begin() + static_cast<long>(c.reply_reports)}),
                  "<1|" + std::string(c.version_length, 'v') + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, DuplicateReport,
                         ::testing::Values(DuplicateCase{1, 5, 1}, DuplicateCase{2, 5, 1}, DuplicateCase{3, 100, 2}));

TEST(DuplicateAndStray, UnderTheFrameModelEachTakesAFrameOfItsOwn) {
    VirtualBoard board;
    board.frame_model(true).firmware_version(std::string(100, 'v')).duplicate_every(1).stray_every(1);
    // Anchors the grid at t0: taken at t0+1 ms, reply at t0+2 ms, stray at t0+3 ms.
    tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0);
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0 + 3ms + 10us);
    ASSERT_EQ(out.size(), 4u);  // two reply reports, the duplicate, the stray
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].ready_at, t0 + 5ms + i * 1ms) << "report " << i;
    EXPECT_EQ(out[2].bytes, out[1].bytes);
    // The next reply waits for the frames these took.
    const auto next = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0 + 3ms + 20us);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0].ready_at, t0 + 9ms);
}

TEST(ReplyFaults, UnplugCutsTheExtraReportsToo) {
    VirtualBoard board;
    board.duplicate_every(1).stray_every(1);
    // The command report, the reply and its duplicate pass; the stray does not.
    board.unplug_after_reports(3);
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes, out[0].bytes);
    EXPECT_TRUE(board.unplugged());
}

TEST(LateReply, OneInNIsLateAndTheRepliesAfterItWaitForIt) {
    VirtualBoard board;
    board.late_every(3, 40ms);
    std::vector<Clock::time_point> ready;
    // Written at t0, +1, +2 (late), +3, +50, +60 (late) and +61 ms.
    for (auto at : {0ms, 1ms, 2ms, 3ms, 50ms, 60ms, 61ms}) {
        const auto out = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0 + at);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(tavsim::reply_text(out), "<1|PONG\n");
        ready.push_back(out[0].ready_at);
    }
    const std::vector<Clock::time_point> expected = {
        t0,         t0 + 1ms, t0 + 42ms,  // the third reply is late
        t0 + 42ms,  // answered in order: not before the late one
        t0 + 50ms,  // own timing once the late reply is out
        t0 + 100ms,  // the sixth is late
        t0 + 100ms,  // and the seventh waits for it
    };
    EXPECT_EQ(ready, expected);
}

TEST(LateReply, AddsToTheReplyDelayAndKeepsAllItsReportsTogether) {
    VirtualBoard board;
    board.firmware_version(std::string(100, 'v')).reply_delay(5ms).late_every(1, 30ms).duplicate_every(1);
    const auto out = tavsim::send_reports(board, tavsim::text_reports(">D|V\n"), t0);
    ASSERT_EQ(out.size(), 3u);
    for (const auto& r : out) EXPECT_EQ(r.ready_at, t0 + 35ms);
}

TEST(LateReply, UnderTheFrameModelTheNextReplyComesAFrameAfterIt) {
    VirtualBoard board;
    board.frame_model(true);
    tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0);  // anchors the grid, reply at t0+2 ms
    board.late_every(1, 10ms);
    const auto late = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0 + 2ms + 10us);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].ready_at, t0 + 4ms + 10ms);
    board.late_every(0, 0ms);
    const auto next = tavsim::send_reports(board, tavsim::text_reports(">P\n"), t0 + 3ms + 10us);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].ready_at, t0 + 15ms);
}

}  // namespace
