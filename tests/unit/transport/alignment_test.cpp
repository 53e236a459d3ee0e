// SPDX-License-Identifier: MIT
// Reply alignment on the test double: a new handle's first exchange, the
// waits the timeout allows, a wait interrupted during the drain, checked
// mode's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "fakehid.h"
#include "support.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

std::string line_of(const Bytes& report) {
    std::string line(report.begin() + 1, report.end());
    return line.substr(0, line.find('\n') + 1);
}

class Alignment : public tavtest::Handle {
protected:
    // A board that answers presence checks with pong and the hardware
    // version read with "hw.7", and the firmware version read as firmware
    // queues it.
    void answer_markers(std::string pong, std::function<void(Device&)> firmware) {
        device->pong_presence_checks = false;
        device->responder = [pong, firmware](Device& d, const Bytes& report) {
            const std::string line = line_of(report);
            if (line == ">P\n") {
                d.queue_reply(pong);
            } else if (line == std::string(">D|HWVER\0\n", 10)) {
                d.queue_reply("<1|hw.7\n");
            } else if (line == ">D|V\n") {
                firmware(d);
            }
        };
    }
};

// Another program may have left a command whose reply is still on its way.
TEST_F(Alignment, ANewHandlesFirstExchangeReSynchronises) {
    device->queue_reply("<1|1.0.0\n");
    char text[32];
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    // A run: the presence check twice, then the command.
    ASSERT_EQ(device->written.size(), 3u);
    EXPECT_EQ(line_of(device->written[0]), ">P\n");
    EXPECT_EQ(line_of(device->written[1]), ">P\n");
    EXPECT_EQ(line_of(device->written[2]), ">D|V\n");
    device->queue_reply("<1|1.0\n");
    ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    EXPECT_EQ(device->written.size(), 4u) << "in step: no second re-synchronisation";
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

// Checked mode: one check behind every command, a marker answer other than
// the command's own (never the firmware read behind a firmware read), and
// another than the last call's. Between the command and the check's answer
// exactly one reply may come: copies of it and marker answers of other kinds
// are passed over (whichever copy was the board's own, the data are the
// same); a second, different reply fails the call, and so does the check's
// answer where the reply belongs, at once, without waiting out the timeout.
// The board answers in order; its version replies are learned first.
TEST_F(Alignment, CheckedModeTakesOnlyTheReplyBeforeTheCheck) {
    enum class Fault { none, copy, other_reply_first, pong_first, reply_lost };
    Fault fault = Fault::none;
    answer_markers("<1|PONG\n", [&fault](Device& d) {
        const Fault f = fault;
        fault = Fault::none;
        if (f == Fault::reply_lost) return;
        if (f == Fault::pong_first) d.queue_reply("<1|PONG\n");
        if (f == Fault::other_reply_first) d.queue_reply("<1|9.9.9\n");
        d.queue_reply("<1|1.0.0\n");
        if (f == Fault::copy) d.queue_reply("<1|1.0.0\n");
    });
    ASSERT_EQ(tav_board_set_timeout(board, 60000), 0);
    ASSERT_EQ(tav_board_set_checked(board, 1), 0);
    EXPECT_EQ(tav_board_get_checked(board), 1);
    char text[32];
    std::vector<std::string> checks;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
        EXPECT_STREQ(text, "1.0.0");
        ASSERT_GE(device->written.size(), 2u);
        EXPECT_EQ(line_of(device->written[device->written.size() - 2]), ">D|V\n");
        checks.push_back(line_of(device->written.back()));
        EXPECT_NE(checks.back(), ">D|V\n") << "a copy of the reply would pass for the check";
    }
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_NE(checks[i], checks[i - 1]) << "checks rotate";

    struct Case {
        Fault fault;
        bool succeeds;
        const char* what;
    };
    const Case cases[] = {
        {Fault::copy, true, "an identical copy inside the window is passed over"},
        {Fault::other_reply_first, false, "two different replies: which was the board's own is unknown"},
        {Fault::reply_lost, false, "the check's answer where the reply belongs"},
    };
    for (const Case& c : cases) {
        fault = c.fault;
        const auto before = std::chrono::steady_clock::now();
        const int r = tav_firmware_version(board, text, sizeof text);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30)) << c.what << ": at once";
        if (c.succeeds) {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_STREQ(text, "1.0.0") << c.what;
        } else {
            EXPECT_EQ(r, TAV_EPROTO) << c.what;
        }
        ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0) << c.what << ": re-synchronised";
        EXPECT_STREQ(text, "1.0.0");
    }
    // A stray PONG ahead of the reply is passed over, unless that call's
    // check is a presence check: then it is the check's answer where the
    // reply belongs.
    for (int i = 0; i < 3; ++i) {
        fault = Fault::pong_first;
        const int r = tav_firmware_version(board, text, sizeof text);
        const bool pong_check = line_of(device->written.back()) == ">P\n";
        if (pong_check) {
            EXPECT_EQ(r, TAV_EPROTO);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(text, "1.0.0");
        }
        ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    }

    ASSERT_EQ(tav_board_set_checked(board, 0), 0);
    EXPECT_EQ(tav_board_get_checked(board), 0);
    device->written.clear();
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0);
    EXPECT_EQ(device->written.size(), 1u) << "default mode sends the command alone";
}

// A presence answer in field form ("<1|PONG|...") is a PONG wherever one is
// looked for: it ends a re-synchronisation's run, and answers a presence
// check behind a command in checked mode.
TEST_F(Alignment, APresenceAnswerInFieldFormIsAPong) {
    answer_markers("<1|PONG|7\n", [](Device& d) { d.queue_reply("<1|1.0.0\n"); });
    ASSERT_EQ(tav_board_set_timeout(board, 60000), 0);
    char text[32];
    ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0) << "the opening run ended on field-form PONGs";
    EXPECT_EQ(line_of(device->written[0]), ">P\n");
    ASSERT_EQ(tav_board_set_checked(board, 1), 0);
    int pong_checks = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0);
        EXPECT_STREQ(text, "hw.7");
        pong_checks += line_of(device->written.back()) == ">P\n";
    }
    EXPECT_GT(pong_checks, 0) << "presence checks among the checks";
}

}  // namespace

namespace {

// Checked mode learns the board's version texts before its first command,
// whatever they read like: equal texts (one reply and what looks like its
// copy), a firmware text that starts with the PONG's letters. Each first
// checked call succeeds, and the checks behind later calls use what was
// learned.
TEST(CheckedLearning, AnyVersionTextsAreLearned) {
    struct Case {
        const char* firmware;
        const char* hardware;
    };
    const Case cases[] = {{"1.0.0", "hw.7"}, {"2.0", "2.0"}, {"PONGX", "1.1"}};
    for (const Case& c : cases) {
        fakehid::reset();
        Device& device = fakehid::add_device();
        const std::string firmware = std::string("<1|") + c.firmware + "\n";
        const std::string hardware = std::string("<1|") + c.hardware + "\n";
        device.responder = [&](Device& d, const Bytes& report) {
            const std::string line = line_of(report);
            if (line == ">P\n") d.queue_reply("<1|PONG\n");
            if (line == ">D|V\n") d.queue_reply(firmware);
            if (line == std::string(">D|HWVER\0\n", 10)) d.queue_reply(hardware);
        };
        tav_board* board = nullptr;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
        ASSERT_EQ(tav_board_set_timeout(board, 60000), 0);
        ASSERT_EQ(tav_board_set_checked(board, 1), 0);
        char text[32];
        std::vector<std::string> checks;
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0) << c.firmware << ", call " << i;
            EXPECT_STREQ(text, c.firmware);
            checks.push_back(line_of(device.written.back()));
            ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0) << c.firmware << ", call " << i;
            EXPECT_STREQ(text, c.hardware);
            checks.push_back(line_of(device.written.back()));
        }
        // Distinct texts make the hardware read a marker of its own, among
        // the checks; equal ones leave the presence check alone.
        const bool hardware_checks =
            std::find(checks.begin(), checks.end(), std::string(">D|HWVER\0\n", 10)) != checks.end();
        EXPECT_EQ(hardware_checks, std::string(c.firmware) != c.hardware) << c.firmware;
        if (std::string(c.firmware) == c.hardware) {
            EXPECT_EQ(std::count(checks.begin(), checks.end(), ">P\n"), static_cast<long>(checks.size()));
        }
        tav_board_close(board);
    }
    fakehid::reset();
}

}  // namespace

namespace {

// A board that answers version reads with failures marks its stream with
// PONGs alone: a checked presence check then has a presence check behind
// it, and the second PONG is the check's answer.
TEST(CheckedLearning, APongAloneChecksAPresenceCheck) {
    fakehid::reset();
    Device& device = fakehid::add_device();
    device.responder = [](Device& d, const Bytes& report) {
        const std::string line = line_of(report);
        if (line == ">P\n") d.queue_reply("<1|PONG\n");
        if (line.rfind(">D|", 0) == 0) d.queue_reply("<0|05|no device at address\n");
    };
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    ASSERT_EQ(tav_board_set_timeout(board, 2000), 0);
    ASSERT_EQ(tav_board_set_checked(board, 1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tav_ping(board), 0) << i;
        EXPECT_EQ(line_of(device.written.back()), ">P\n");
    }
    char text[32];
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_EBOARD);
    EXPECT_EQ(tav_ping(board), 0);
    tav_board_close(board);
    fakehid::reset();
}

}  // namespace

namespace {

// Texts learned once may stop being the board's (texts learned from a pair
// that a copy broke; a board whose firmware changed under a handle): a
// check of that kind is never recognised and every call fails. After a few
// failures in a row the handle learns them again, and its calls succeed.
TEST(CheckedLearning, TextsThatStopMatchingAreLearnedAgain) {
    fakehid::reset();
    Device& device = fakehid::add_device();
    std::string firmware = "<1|1.0.0\n";
    device.responder = [&firmware](Device& d, const Bytes& report) {
        const std::string line = line_of(report);
        if (line == ">P\n") d.queue_reply("<1|PONG\n");
        if (line == ">D|V\n") d.queue_reply(firmware);
        if (line == std::string(">D|HWVER\0\n", 10)) d.queue_reply("<1|hw.7\n");
    };
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    ASSERT_EQ(tav_board_set_timeout(board, 200), 0);
    ASSERT_EQ(tav_board_set_checked(board, 1), 0);
    char text[32];
    ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    firmware = "<1|2.0.0\n";
    int failed = 0;
    while (failed < 10 && tav_hardware_version(board, text, sizeof text) != 0) ++failed;
    EXPECT_LT(failed, 10) << "never learned again";
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(tav_hardware_version(board, text, sizeof text), 0) << i;
        EXPECT_STREQ(text, "hw.7");
        ASSERT_EQ(tav_firmware_version(board, text, sizeof text), 0) << i;
        EXPECT_STREQ(text, "2.0.0");
    }
    tav_board_close(board);
    fakehid::reset();
}

}  // namespace
