// SPDX-License-Identifier: MIT
// Reply alignment against a board one USB frame behind: a copy of a reply's
// last report that becomes readable only after the host's next write, which
// the drain before that write cannot see. Checked mode never returns another
// call's reply; default mode re-synchronises at the first reply that does
// not fit its command.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

Bytes report_of(const std::string& text) {
    Bytes r(64, 0);
    r[0] = 1;
    std::memcpy(r.data() + 1, text.data(), text.size());
    return r;
}

// Answers presence checks, version reads and GPIO reads in order; behind
// every nth version reply it keeps a copy of the reply that becomes readable
// only once the host has written `copy_after_writes` more reports.
class FrameLateBoard : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        device->pong_presence_checks = false;
        device->responder = [this](Device& d, const Bytes& r) { answer(d, r); };
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    }
    void TearDown() override {
        tav_board_close(board);
        fakehid::reset();
    }

    void answer(Device& d, const Bytes& report) {
        for (auto it = held.begin(); it != held.end();) {
            if (--it->writes_left > 0) {
                ++it;
                continue;
            }
            d.input.push_back(fakehid::InputReport{it->bytes});
            it = held.erase(it);
        }
        const std::string line(report.begin() + 1, report.end());
        lines.push_back(line.substr(0, line.find('\n') + 1));
        std::string reply;
        if (line.rfind(">P\n", 0) == 0) {
            reply = "<1|PONG\n";
        } else if (line.rfind(">D|HWVER", 0) == 0 || line.rfind(">D|V", 0) == 0) {
            ++versions;
            reply = line[3] == 'H' ? "<1|hw\n" : "<1|main\n";
            if (copy_every != 0 && versions % copy_every == 0) held.push_back({report_of(reply), copy_after_writes});
        } else if (line.rfind(">G|", 0) == 0) {
            reply = "<1|3A|\n";
            if (gpio_reply_late) {
                held.push_back({report_of(reply), 1});
                return;
            }
        } else {
            reply = "<0|1|unknown\n";
        }
        d.input.push_back(fakehid::InputReport{report_of(reply)});
    }

    // The version read's text, or the code it failed with.
    std::string version(bool hardware) {
        char text[32] = {};
        const int r =
            hardware ? tav_hardware_version(board, text, sizeof text) : tav_firmware_version(board, text, sizeof text);
        return r == 0 ? std::string(text) : "error " + std::to_string(r);
    }

    struct Held {
        Bytes bytes;
        int writes_left;
    };
    Device* device = nullptr;
    tav_board* board = nullptr;
    std::deque<Held> held;
    std::vector<std::string> lines;  // every command line received
    int versions = 0;  // version replies sent
    int copy_every = 0;
    int copy_after_writes = 1;
    bool gpio_reply_late = false;  // readable only after the next write too
};

// Alternating version reads have replies of one shape, so a copy taken for
// the next read's reply would pass as its text. Checked mode never returns
// the other read's text, whether the copy comes before the check behind its
// own reply (one write later) or before the next call's reply (two writes
// later); its own checks and re-synchronisations are version reads too, and
// get copies as well. Once the copies stop, the next call or the one after
// it succeeds, and every call after that.
TEST_F(FrameLateBoard, CheckedModeNeverReturnsAnotherReadsVersion) {
    for (const int after : {1, 2}) {
        SCOPED_TRACE("copy readable after " + std::to_string(after) + " writes");
        ASSERT_EQ(tav_board_set_checked(board, 1), 0);
        copy_every = 3;
        copy_after_writes = after;
        int own = 0;
        int failed = 0;
        for (int k = 0; k < 60; ++k) {
            const bool hardware = k % 2 == 1;
            const std::string got = version(hardware);
            if (got == (hardware ? "hw" : "main")) {
                ++own;
            } else {
                ASSERT_EQ(got, "error " + std::to_string(TAV_EPROTO)) << "call " << k;
                ++failed;
            }
        }
        // A copy of a version reply is a marker answer, or identical to the
        // call's own reply: passed over, it costs nothing. What fails a call
        // is a copy whose kind is that call's check, where the reply belongs.
        EXPECT_GT(own, failed);
        copy_every = 0;
        version(false);
        version(true);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(version(k % 2 == 1), k % 2 == 1 ? "hw" : "main") << "call " << k;
        held.clear();
    }
}

// Default mode cannot see the copy before it reads it; when the copy does
// not fit the command that takes it, the call fails and the next call
// re-synchronises before its command, then gets its own reply. The reply the
// copy stood in for comes a write late as well, so the drain before the
// next command cannot see it: only the misfit tells.
TEST_F(FrameLateBoard, DefaultModeResynchronisesAtTheFirstReplyThatDoesNotFit) {
    ASSERT_EQ(version(false), "main");
    copy_every = 1;
    ASSERT_EQ(version(false), "main");  // its copy becomes readable with the next write
    copy_every = 0;
    gpio_reply_late = true;
    unsigned char value = 0;
    EXPECT_EQ(tav_gpio_read(board, 'A', 3, &value), TAV_EPROTO) << "a version text is no pin value";
    lines.clear();
    EXPECT_EQ(version(true), "hw");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), ">P\n") << "the call after the misfit re-synchronises first";
    EXPECT_EQ(lines.back().rfind(">D|HWVER", 0), 0u);
}

}  // namespace
