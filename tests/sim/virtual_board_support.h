// SPDX-License-Identifier: MIT
// Shared pieces of the virtual board tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "fake_attach.h"
#include "fakehid.h"
#include "support.h"
#include "tav.h"
#include "virtual_board.h"

namespace tavtest {

// A command with its control bytes escaped, for readable case names.
inline void print_escaped(std::string_view command, std::ostream* os) {
    for (char ch : command) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x21 && u < 0x7F) {
            *os << ch;
        } else {
            *os << "\\x"
                << "0123456789ABCDEF"[u >> 4] << "0123456789ABCDEF"[u & 0xF];
        }
    }
}

// A virtual board attached to the test double and opened by the library.
class AttachedBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        tavsim::attach(*device, board);
        ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &handle), 0);
        start_in_step();
    }
    void TearDown() override {
        TAV_SetReplyTimeout(0);
        TAV_CommunicationClose(handle);
        fakehid::reset();
    }

    tavsim::VirtualBoard board;
    fakehid::Device* device = nullptr;
    hid_device* handle = nullptr;
};

}  // namespace tavtest
