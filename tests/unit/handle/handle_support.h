// SPDX-License-Identifier: MIT
// Shared pieces of the handle API tests: a fresh test double with one board
// opened as a handle, and what that board was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace tavtest {

inline constexpr char kUntouched = '\xEE';

inline std::size_t sent(const fakehid::Device& d) { return d.written.size(); }

// The command lines a device received, presence checks left out.
inline std::vector<std::string> commands_of(const fakehid::Device& d) {
    std::vector<std::string> out;
    for (const fakehid::Bytes& report : d.written) {
        std::string line(report.begin() + 1, report.end());
        line = line.substr(0, line.find('\n') + 1);
        if (line != ">P\n") out.push_back(line);
    }
    return out;
}

// One call of a table of calls, by name.
struct Refusal {
    const char* name;
    std::function<int(tav_board*)> call;
};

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
