// SPDX-License-Identifier: MIT
// The bounded wait: a reply that comes too late ends the call with 11, and
// its late reports are never taken for the next command's reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "fake_attach.h"
#include "fakehid.h"
#include "flat/state.h"
#include "tav.h"
#include "virtual_board.h"
#include "virtual_board_support.h"

namespace {

using namespace std::chrono_literals;

class ReplyTimeout : public tavtest::AttachedBoardTest {};

TEST_F(ReplyTimeout, LateReplyIsDroppedBeforeTheNextCommand) {
    TAV_SetReplyTimeout(20);
    board.firmware_version("LATE").reply_delay(30ms);
    char version[32] = {};
    EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), TAV_REPLY_TIMEOUT);
    EXPECT_EQ(tav::g_busy.load(), 0);
    EXPECT_EQ(version[0], '\0');

    board.hardware_version("HW-OWN").reply_delay(0ms);
    EXPECT_EQ(TAV_GetHardwareVersion(version, 31), 0);
    EXPECT_STREQ(version, "HW-OWN") << "the late firmware reply must not answer this command";
    EXPECT_TRUE(device->input.empty());
}

TEST_F(ReplyTimeout, BoardThatNeverAnswers) {
    TAV_SetReplyTimeout(5);
    board.no_reply(true);
    char version[32] = {};
    EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), TAV_REPLY_TIMEOUT);
    board.no_reply(false);
    EXPECT_EQ(TAV_CheckTargetReady(), 0) << "the next command still works";
}

// A presence check that timed out may still be answered: its PONG is owed
// to the stream, and the re-synchronisation does not take it for its own.
TEST_F(ReplyTimeout, LatePongIsNotTakenForTheResynchronisation) {
    TAV_SetReplyTimeout(20);
    board.reply_delay(30ms);
    EXPECT_EQ(TAV_CheckTargetReady(), TAV_REPLY_TIMEOUT);
    board.reply_delay(0ms).firmware_version("OWN");
    char version[32] = {};
    EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), 0);
    EXPECT_STREQ(version, "OWN") << "neither PONG is taken for the version";
}

TEST_F(ReplyTimeout, ZeroKeepsWaitingForASlowReply) {
    TAV_SetReplyTimeout(0);
    board.reply_delay(25ms);
    EXPECT_EQ(TAV_CheckTargetReady(), 0);
}

}  // namespace
