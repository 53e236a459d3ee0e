// SPDX-License-Identifier: MIT
// The node lock: one opener per board, through either API.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "fakehid.h"
#include "flat/state.h"
#include "tav.h"

namespace {

using fakehid::Device;

// Checks that a board's node has one holder at a time, whether it is opened through the handle API
// or the flat API. Each test gets its own temporary file as the node and one fake device
// registered under that path, so the path can be linked and respelled while the HID traffic is
// simulated. The tests open the board one way, try the other ways, and compare the return codes,
// the reported holder and the device's open count. The flat API's open device is global state, so
// teardown closes it before the fake is reset.
class NodeLock : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tav-node-XXXXXX";
        // mkstemp fills in the X characters in place, so the name must be a writable array. Only
        // the path is needed, which is why the descriptor is closed at once.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        node = name;
        fakehid::reset();
        // No serial is given, yet the tests open this board as SIM0001, so they rely on the fake's
        // default serial.
        device = &fakehid::add_device({.path = node});
        device->pong_presence_checks = true;
    }
    void TearDown() override {
        // Covers a test that stops early at a failed ASSERT, and the flat API test, which ends
        // with its handle still open.
        if (tav::g_current_device != nullptr) TAV_CommunicationClose(tav::g_current_device);
        fakehid::reset();
        unlink(node.c_str());
    }
    std::string node;
    Device* device = nullptr;
};

TEST_F(NodeLock, ASecondOpenerInThisProcessIsRefused) {
    tav_board* first = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &first), 0);
    struct Second {
        const char* name;
        std::function<int(tav_board**)> open;
    };
    const Second seconds[] = {
        {"first board", [](tav_board** b) { return tav_board_open(nullptr, b); }},
        {"by serial", [](tav_board** b) { return tav_board_open("SIM0001", b); }},
        {"by path", [this](tav_board** b) { return tav_board_open_path(node.c_str(), b); }},
    };
    for (const Second& s : seconds) {
        // Starts as a non-null junk pointer, so the null check below proves that the refused open
        // itself cleared it.
        tav_board* second = reinterpret_cast<tav_board*>(&second);
        EXPECT_EQ(s.open(&second), TAV_EBUSY) << s.name;
        EXPECT_EQ(second, nullptr) << s.name;
        EXPECT_EQ(tav_board_holder(), static_cast<long>(getpid())) << s.name;
    }
    hid_device* flat = nullptr;
    // The flat API answers 1 where the handle API answers TAV_EBUSY, and a refusal must not set
    // its global current device.
    EXPECT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 1);
    EXPECT_EQ(TAV_CommunicationInit(1, &flat), 1);
    EXPECT_EQ(tav::g_current_device, nullptr);
    EXPECT_EQ(device->opens, 1) << "a refused opener never opened the device";
    // The holder is per thread and per open: a later success forgets it.
    std::thread([] { EXPECT_EQ(tav_board_holder(), 0); }).join();

    // The first opener's traffic is untouched.
    device->queue_reply("<1|1.0\n");
    char version[32];
    EXPECT_EQ(tav_hardware_version(first, version, sizeof version), 0);
    EXPECT_STREQ(version, "1.0");

    tav_board_close(first);
    tav_board* again = nullptr;
    ASSERT_EQ(tav_board_open_path(node.c_str(), &again), 0) << "closing released the lock";
    // The refusals above left this process's id here, and the successful open resets it to 0.
    EXPECT_EQ(tav_board_holder(), 0);
    tav_board_close(again);
}

// A node is one board whatever names it: a link to it and other spellings
// of its path open it (as the node's own path), and while one name has it,
// every other is refused.
TEST_F(NodeLock, EveryNameOfTheNodeIsOneBoard) {
    const std::string link = node + ".link";
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    // Removes the link even when a failed ASSERT leaves the test early, since TearDown unlinks
    // only the node. It keeps a reference, so the link string must be declared before it and
    // outlive it.
    struct Unlink {
        const std::string& path;
        ~Unlink() { unlink(path.c_str()); }
    } unlink_link{link};
    const std::size_t slash = node.rfind('/');
    const std::string dir = node.substr(0, slash);
    const std::string base = node.substr(slash + 1);
    // With a node /tmp/x the last three are /tmp/./x, /tmp//x and /tmp/../tmp/x.
    const std::string names[] = {node, link, dir + "/./" + base, dir + "//" + base, dir + "/.." + dir + "/" + base};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open_path(name.c_str(), &b), 0);
        char path[TAV_INFO_TEXT];
        ASSERT_EQ(tav_board_path(b, path, sizeof path), 0);
        EXPECT_EQ(path, node);
        // The inner loop includes the name that is already open, so each of the five rounds makes
        // five refused attempts.
        for (const std::string& other : names) {
            tav_board* second = nullptr;
            EXPECT_EQ(tav_board_open_path(other.c_str(), &second), TAV_EBUSY) << other;
        }
        tav_board_close(b);
    }
    EXPECT_EQ(device->opens, 5) << "a refused opener never opened the device";
}

// The same exclusion with the flat API as first holder: it blocks the handle API and itself, and
// each API can open once the other has closed.
TEST_F(NodeLock, TheFlatApiHoldsTheLockToo) {
    hid_device* flat = nullptr;
    ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 0);
    tav_board* b = nullptr;
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EBUSY);
    EXPECT_EQ(tav_board_holder(), static_cast<long>(getpid()));
    EXPECT_EQ(TAV_CommunicationInit_withSerial(L"SIM0001", &flat), 1) << "nor twice through the flat API";
    ASSERT_EQ(TAV_CommunicationClose(flat), 0);
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    tav_board_close(b);
    ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 0) << "the handle's close released it";
}

// The lock is taken before the device is opened: an open that then fails
// lets it go again, so the next open, through either API, fails for its own
// reason or succeeds, and is never refused as busy.
TEST_F(NodeLock, AnOpenThatFailsReleasesTheLock) {
    // One way to open the board. The callable closes what it opened before returning the open's
    // result, so a success never leaves the lock held for the next opener; failure is the code
    // expected while the device refuses to open.
    struct Opener {
        const char* name;
        std::function<int()> open_and_close;
        int failure;
    };
    const auto by_handle = [](std::function<int(tav_board**)> open) {
        // The callable is captured by value because the returned lambda outlives the parameter.
        return [open] {
            tav_board* b = nullptr;
            const int r = open(&b);
            if (r == 0) tav_board_close(b);
            return r;
        };
    };
    const Opener openers[] = {
        {"first board", by_handle([](tav_board** b) { return tav_board_open(nullptr, b); }), TAV_EIO},
        {"by path", by_handle([this](tav_board** b) { return tav_board_open_path(node.c_str(), b); }), TAV_EIO},
        {"flat API",
         [] {
             hid_device* flat = nullptr;
             // Whatever the flat call prints is captured and dropped, which keeps it out of the
             // test output.
             testing::internal::CaptureStdout();
             const int r = TAV_CommunicationInit_withSerial(L"SIM0001", &flat);
             testing::internal::GetCapturedStdout();
             if (r == 0) TAV_CommunicationClose(flat);
             return r;
         },
         1},
    };
    // Each opener takes a turn at failing first; then all three must fail for their own reason,
    // and all three must succeed once the fault is cleared.
    for (const Opener& first : openers) {
        SCOPED_TRACE(first.name);
        device->fail_open = true;
        ASSERT_EQ(first.open_and_close(), first.failure);
        for (const Opener& next : openers) {
            EXPECT_EQ(next.open_and_close(), next.failure) << next.name;
            // The flat API returns 1 both for a busy board and for a failed open, so for it this
            // check is what tells the two apart.
            EXPECT_EQ(tav_board_holder(), 0) << next.name;
        }
        device->fail_open = false;
        for (const Opener& next : openers) EXPECT_EQ(next.open_and_close(), 0) << next.name;
    }
    EXPECT_EQ(device->open_handles, 0);
}

}  // namespace
