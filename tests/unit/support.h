// SPDX-License-Identifier: MIT
// Shared fixture of the unit tests: a fresh test double with one attached
// board, opened as the current device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fakehid.h"
#include "flat/flat.h"
#include "flat/state.h"
#include "session/session.h"
#include "tav.h"

namespace tavtest {

// A board just opened re-synchronises before its first command, in case an
// earlier program left a reply on its way. Tests of what one command sends
// and takes start with the stream known to be in step instead, as it is
// after that first exchange; the opening exchange has tests of its own.
inline void start_in_step() {
    tav::Session* s = tav::current_session();
    if (s == nullptr) return;
    s->owed = tav::OwedAnswers{};
    s->resync_needed = false;
}

// The text a single-report command carried: payload up to its first newline,
// newline included.
inline std::string sent_line(const fakehid::Bytes& report) {
    std::string out;
    for (std::size_t i = 1; i < report.size(); ++i) {
        out.push_back(static_cast<char>(report[i]));
        if (report[i] == '\n') break;
    }
    return out;
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        board = &fakehid::add_device();
        board->pong_presence_checks = true;
        ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &handle), 0);
        start_in_step();
    }
    void TearDown() override {
        if (tav::g_current_device != nullptr) TAV_CommunicationClose(tav::g_current_device);
        fakehid::reset();
    }

    // The line written by the one command the test sent.
    std::string last_line() const { return board->written.empty() ? std::string() : sent_line(board->written.back()); }

    fakehid::Device* board = nullptr;
    hid_device* handle = nullptr;
};

// A fresh test double with one board, which answers presence checks, opened
// as a handle: the set-up of the handle API's tests.
class Handle : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        device->pong_presence_checks = true;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        tav_board_close(board);
        fakehid::reset();
    }

    fakehid::Device* device = nullptr;
    tav_board* board = nullptr;
};

}  // namespace tavtest
