// SPDX-License-Identifier: MIT
// Keeping the reply stream in step with the commands: what is dropped before
// a command, when the library re-synchronises, and what a failed
// re-synchronisation leaves sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support.h"
#include "platform/platform.h"
#include "session/session.h"
#include "flat/flat.h"
#include "transport/transport.h"
#include "virtual_board_support.h"

namespace {

using namespace std::chrono_literals;

class ReplyStream : public tavtest::AttachedBoardTest {
protected:
    // The command lines written since the last call of this.
    std::vector<std::string> sent_lines() {
        std::vector<std::string> lines;
        for (const auto& report : device->written) lines.push_back(tavtest::sent_line(report));
        device->written.clear();
        return lines;
    }
    std::string firmware() {
        char version[32] = {};
        const int r = TAV_GetFirmwareVersion(version, 31);
        return r == 0 ? std::string(version) : "error " + std::to_string(r);
    }
};

// A new open re-synchronises first: a program that had the board before may
// have left a reply on its way. Then each command goes alone.
TEST_F(ReplyStream, AQuietStreamSendsTheCommandAlone) {
    board.firmware_version("OWN");
    ASSERT_EQ(TAV_CommunicationClose(handle), 0);
    ASSERT_EQ(TAV_CommunicationInit(1, &handle), 0);
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n", ">P\n", ">D|V\n"}));
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">D|V\n"}));
}

// A stray report waiting before a command is dropped, and since whatever
// sent it may send more, the command is preceded by a re-synchronisation.
TEST_F(ReplyStream, StrayInputIsDroppedAndTheStreamCheckedFirst) {
    board.firmware_version("OWN");
    device->queue_stray(fakehid::Bytes{1, '<', '1', '|', 'S', 'T', 'R', 'A', 'Y', '\n'});
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n", ">P\n", ">D|V\n"}));
    EXPECT_TRUE(device->input.empty());
}

// Every reply followed by a copy of its last report: the copy of the
// previous reply and the copy of the presence check's PONG are both waiting
// before the command is written, so each call still gets its own reply.
TEST_F(ReplyStream, CopiesBehindRepliesAndBehindThePongAreDropped) {
    board.duplicate_every(1);
    for (const char* version : {"ONE", "TWO", "THREE"}) {
        board.firmware_version(version);
        EXPECT_EQ(firmware(), version);
    }
}

TEST_F(ReplyStream, InterruptedWaitsAreRetriedNotFailed) {
    board.firmware_version("OWN").reply_delay(2ms);
    // The signals come while the reply is awaited, after the command went out.
    device->on_write = [this] { device->interrupted_reads = 5; };
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">D|V\n"}))
        << "an interrupted wait leaves nothing to re-synchronise";
}

// A re-synchronisation that fails leaves the call failing, and its command
// unsent: the stream is still not known to be in step. The next call waits
// once for the run it wrote rather than writing another (a stalled board is
// not given more and more to answer), then writes anew.
TEST_F(ReplyStream, AFailedResynchronisationSendsNoCommand) {
    TAV_SetReplyTimeout(5);
    board.no_reply(true);
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    sent_lines();
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n", ">P\n"}));
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    EXPECT_EQ(sent_lines(), std::vector<std::string>{}) << "waits for the run it wrote";
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    EXPECT_FALSE(sent_lines().empty()) << "then writes anew";
}

// PONGs owed by presence checks the board dropped cannot be told from the
// PONG of a new check, and no silence is waited for: markers nothing owed
// shares settle them (the learning pair and its presence check, or the run
// a timed-out re-synchronisation wrote, written again after a wait for it in
// which nothing came). The call after the faults gets its own reply, and its
// handle keeps getting them. One owed PONG is given up as two are.
TEST_F(ReplyStream, OwedPongsAreSettledByAnAnswerNothingOwedShares) {
    for (const int unanswered : {1, 2}) {
        SCOPED_TRACE(std::to_string(unanswered) + " unanswered");
        TAV_SetReplyTimeout(5);
        board.no_reply(true);
        for (int i = 0; i < unanswered; ++i) EXPECT_NE(TAV_CheckTargetReady(), 0);
        board.no_reply(false).firmware_version("OWN").hardware_version("HW");
        sent_lines();
        EXPECT_EQ(firmware(), "OWN");
        // Markers, then the command.
        const std::vector<std::string> lines = sent_lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_LE(lines.size(), 6u);
        EXPECT_EQ(lines.back(), ">D|V\n");
        const std::string hardware(">D|HWVER\0\n", 10);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i] == ">P\n" || lines[i] == ">D|V\n" || lines[i] == hardware) << i << ": " << lines[i];
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(firmware(), "OWN");
        EXPECT_EQ(sent_lines().size(), 3u) << "in step: each command alone";
        TAV_CommunicationClose(handle);
        ASSERT_EQ(TAV_CommunicationInit(1, &handle), 0);
    }
}

// An owed PONG that never comes (one taken inside another reply) must not
// stall the stream, however soon the next call comes.
TEST_F(ReplyStream, AnOwedPongThatNeverComesDoesNotStallTheStream) {
    TAV_SetReplyTimeout(2000);
    board.firmware_version("OWN");
    tav::Session* s = tav::current_session();
    ASSERT_NE(s, nullptr);
    s->owed = tav::OwedAnswers{};
    s->owed.kinds[s->owed.count++] = tav::Answer::pong;
    s->resync_needed = true;
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(s->owed.count, 0);
    EXPECT_FALSE(s->resync_needed);
}

}  // namespace
