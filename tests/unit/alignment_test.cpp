// Reply alignment on the test double: a new handle's first exchange, the
// waits the timeout allows, a wait interrupted during the drain, checked
// mode's window.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

std::string line_of(const Bytes& report) {
    std::string line(report.begin() + 1, report.end());
    return line.substr(0, line.find('\n') + 1);
}

class Alignment : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        device->pong_presence_checks = true;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    }
    void TearDown() override {
        tav_board_close(board);
        fakehid::reset();
    }
    Device* device = nullptr;
    tav_board* board = nullptr;
};

// Another program may have left a command whose reply is still on its way.
TEST_F(Alignment, ANewHandlesFirstExchangeReSynchronises) {
    device->queue_reply("<1|1.0.0\n");
    char text[32];
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    ASSERT_EQ(device->written.size(), 2u);
    EXPECT_EQ(line_of(device->written[0]), ">P\n");
    EXPECT_EQ(line_of(device->written[1]), ">D|V\n");
    device->queue_reply("<1|1.0\n");
    ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    EXPECT_EQ(device->written.size(), 3u) << "in step: no second re-synchronisation";
}

// Waits are passed to the HID layer as int milliseconds: a timeout above
// INT_MAX must never become a negative wait, which means "forever" there
// and could not be cancelled. Every wait is positive and within the timeout;
// timeout 0 waits without bound, in slices.
TEST_F(Alignment, TimeoutsBeyondIntStayBoundedAndZeroIsUnbounded) {
    for (const unsigned timeout : {100u, UINT_MAX, 0u}) {
        ASSERT_EQ(tav_board_set_timeout(board, timeout), 0);
        device->longest_wait_ms = 0;
        device->queue_reply("<1|PONG\n", 3);
        EXPECT_EQ(tav_ping(board), 0) << timeout;
        EXPECT_GT(device->longest_wait_ms, 0) << timeout;
        if (timeout != 0) {
            EXPECT_LE(static_cast<unsigned>(device->longest_wait_ms), timeout) << timeout;
        }
    }
}

// A signal during the drain before a command does not end the drain early:
// the waiting stray is still dropped, not taken for the reply.
TEST_F(Alignment, AnInterruptedDrainStillDropsWhatWaits) {
    char text[32];
    device->queue_reply("<1|1.0.0\n");
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    device->queue_stray(Bytes{1, '<', '1', '|', '9', '.', '9', '\n'});
    device->interrupted_reads = 2;
    device->queue_reply("<1|1.0\n");
    ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    EXPECT_STREQ(text, "1.0");
}

// Checked mode: one presence check behind every command; a report between
// the reply and its PONG fails the call, and a PONG standing in for the
// reply of another command is refused. The board answers in order.
TEST_F(Alignment, CheckedModeFailsAnythingButReplyThenPong) {
    int copies = 0;         // extra copies of the next version reply
    bool pong_first = false;  // a stray PONG ahead of the next version reply
    device->pong_presence_checks = false;
    device->responder = [&](Device& d, const Bytes& report) {
        const std::string line = line_of(report);
        if (line == ">P\n") {
            d.queue_reply("<1|PONG\n");
        } else if (line == ">D|V\n") {
            if (pong_first) d.queue_reply("<1|PONG\n");
            for (int i = 0; i <= copies; ++i) d.queue_reply("<1|1.0.0\n");
            copies = 0;
            pong_first = false;
        }
    };
    ASSERT_EQ(tav_board_set_checked(board, 1), 0);
    EXPECT_EQ(tav_board_get_checked(board), 1);
    char text[32];
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    ASSERT_GE(device->written.size(), 2u);
    EXPECT_EQ(line_of(device->written.back()), ">P\n");
    EXPECT_EQ(line_of(device->written[device->written.size() - 2]), ">D|V\n");

    copies = 1;
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_EPROTO) << "a copy inside the window";
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), 0) << "re-synchronised";
    EXPECT_STREQ(text, "1.0.0");

    pong_first = true;
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_EPROTO) << "a PONG answers no version read";
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), 0);

    ASSERT_EQ(tav_board_set_checked(board, 0), 0);
    EXPECT_EQ(tav_board_get_checked(board), 0);
    device->written.clear();
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    EXPECT_EQ(device->written.size(), 1u) << "default mode sends the command alone";
}

}  // namespace
