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

TEST_F(ReplyStream, AQuietStreamSendsTheCommandAlone) {
    board.firmware_version("OWN");
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">D|V\n"}));
}

// A stray report waiting before a command is dropped, and since whatever
// sent it may send more, the command is preceded by a presence check.
TEST_F(ReplyStream, StrayInputIsDroppedAndTheStreamCheckedFirst) {
    board.firmware_version("OWN");
    device->queue_stray(fakehid::Bytes{1, '<', '1', '|', 'S', 'T', 'R', 'A', 'Y', '\n'});
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n", ">D|V\n"}));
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
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">D|V\n"})) << "an interrupted wait leaves nothing to re-synchronise";
}

// A re-synchronisation that fails leaves the call failing, and its command
// unsent: the stream is still not known to be in step.
TEST_F(ReplyStream, AFailedResynchronisationSendsNoCommand) {
    TAV_SetReplyTimeout(5);
    board.no_reply(true);
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    sent_lines();
    EXPECT_EQ(firmware(), "error " + std::to_string(TAV_REPLY_TIMEOUT));
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n"}));
}

// A board that dropped presence checks owes PONGs it will never send; after
// silence longer than any exchange the library stops waiting for them.
TEST_F(ReplyStream, OwedPongsAreForgottenAfterLongSilence) {
    TAV_SetReplyTimeout(5);
    board.no_reply(true);
    EXPECT_NE(TAV_CheckTargetReady(), 0);
    EXPECT_NE(TAV_CheckTargetReady(), 0);
    board.no_reply(false).firmware_version("OWN");
    tav::Session* s = tav::current_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pongs_outstanding, 2) << "the host's check and the re-synchronisation's";
    EXPECT_NE(firmware(), "OWN") << "one PONG for three checks: not in step yet";
    // Silence longer than any exchange, since the last report and since the
    // owed checks were written.
    s->last_report_at = tav::platform::counter_now() -
                        (tav::kQuietMs + 1) * tav::platform::counter_frequency() / 1000;
    s->owed_since = s->last_report_at;
    EXPECT_EQ(firmware(), "OWN");
}

// A PONG the count owes but that never comes (one taken inside another
// reply) must not stall the stream: once this re-synchronisation's PONG has
// come and the board stays silent, the stream is in step.
TEST_F(ReplyStream, AnOwedPongThatNeverComesDoesNotStallTheStream) {
    TAV_SetReplyTimeout(2000);
    board.firmware_version("OWN");
    tav::Session* s = tav::current_session();
    ASSERT_NE(s, nullptr);
    s->pongs_outstanding = 1;
    s->owed_since = tav::platform::counter_now();
    s->resync_needed = true;
    EXPECT_EQ(firmware(), "OWN");
    EXPECT_EQ(s->pongs_outstanding, 0);
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{">P\n", ">D|V\n"}));
}

}  // namespace
