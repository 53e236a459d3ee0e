// Handle lifetimes over the hidapi test double: closed handles across many
// reopens, pointers that are no handles, cancelling a wait (from another
// thread, before a call, for calls waiting their turn), a close from
// another thread, from a trace callback and from a signal handler inside a
// call, and the handles a forked child inherits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Device;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each test starts with one fake device and one open board. TearDown closes whatever board holds,
// so a test that has closed its handle either sets board to nullptr or opens the board again. The
// fake is reset on both sides, because its devices are shared by all tests of the process.
class Lifetime : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        // With this set the fake answers ">P" itself, so the tests can call tav_ping without
        // queueing a reply for it.
        device->pong_presence_checks = true;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    }
    void TearDown() override {
        tav_board_close(board);
        fakehid::reset();
    }

    // The next reply becomes readable only this long after it is queued: a
    // call waits for it in the HID layer, as for a slow board.
    void queue_late_reply(const char* text, milliseconds late) {
        device->queue_reply(text);
        // Only the report queued last is held back, so text must fit in one report for the whole
        // reply to be late.
        device->input.back().ready_at = steady_clock::now() + late;
    }

    // The command lines written from report `from` on.
    std::vector<std::string> lines_from(std::size_t from) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < device->written.size(); ++i) {
            const auto& r = device->written[i];
            // Byte 0 is the report ID and no part of the line. In a report without a newline, find
            // gives npos, npos + 1 wraps to 0, and the entry is an empty string, so each report
            // still gives exactly one entry.
            std::string line(r.begin() + 1, r.end());
            out.push_back(line.substr(0, line.find('\n') + 1));
        }
        return out;
    }

    Device* device = nullptr;
    tav_board* board = nullptr;
};

long ms_since(steady_clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count());
}

TEST(HandleLifetime, ReopensNeverLetAClosedHandleAct) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    d.pong_presence_checks = true;
    std::vector<tav_board*> closed;
    // Each round tries all handles closed so far, not just the last one: round 199 tries 199 of
    // them, 19900 over the whole test. A handle value that came back after some number of reopens
    // would show here.
    for (int round = 0; round < 200; ++round) {
        tav_board* board = nullptr;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
        for (tav_board* old : closed) ASSERT_NE(old, board) << "round " << round;
        // Taken after the open, so that reports sent by the open itself are not blamed on the
        // closed handles.
        const std::size_t written = d.written.size();
        for (tav_board* old : closed) {
            ASSERT_EQ(tav_ping(old), TAV_EINVAL);
            ASSERT_EQ(tav_board_set_timeout(old, 1), TAV_EINVAL);
            ASSERT_EQ(tav_board_cancel(old), TAV_EINVAL);
            tav_board_close(old);
        }
        ASSERT_EQ(d.written.size(), written) << "a closed handle sent something";
        ASSERT_EQ(d.open_handles, 1) << "a closed handle closed the open board";
        // The closed handles were just used to set a timeout of 1. The default read back here
        // shows that none of those calls reached the board that is open now.
        unsigned ms = 0;
        ASSERT_EQ(tav_board_get_timeout(board, &ms), 0);
        ASSERT_EQ(ms, TAV_DEFAULT_TIMEOUT_MS);
        ASSERT_EQ(tav_ping(board), 0);
        tav_board_close(board);
        closed.push_back(board);
    }
    fakehid::reset();
}

TEST(HandleLifetime, PointersThatAreNoHandlesAreRefusedUntouched) {
    fakehid::reset();
    fakehid::add_device().pong_presence_checks = true;
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    // A real object whose address is passed as a handle. Its value is checked at the end to show
    // that no call wrote through the pointer.
    int local = 0;
    // The handle is changed as a number. Adding 1 << 11 = 2048 leaves the low eleven bits as they
    // are, and flipping bit 1 leaves everything from bit 11 up, so each of these two values
    // differs from the open handle in one part only.
    const auto token = reinterpret_cast<std::uintptr_t>(board);
    tav_board* const others[] = {
        reinterpret_cast<tav_board*>(&local),                      // an address
        reinterpret_cast<tav_board*>(std::uintptr_t{1}),           // generation 0
        reinterpret_cast<tav_board*>(token + (std::uintptr_t{1} << 11)),  // a later generation
        reinterpret_cast<tav_board*>(token ^ 2),                   // another entry
    };
    for (tav_board* other : others) {
        EXPECT_EQ(tav_ping(other), TAV_EINVAL) << other;
        EXPECT_EQ(tav_board_cancel(other), TAV_EINVAL) << other;
        char text[8];
        EXPECT_EQ(tav_board_serial(other, text, sizeof text), TAV_EINVAL) << other;
        tav_board_close(other);
    }
    EXPECT_EQ(local, 0);
    EXPECT_EQ(tav_ping(board), 0) << "the open board was left alone";
    tav_board_close(board);
    fakehid::reset();
}

TEST_F(Lifetime, CancelEndsAWaitFromAnotherThreadAndTheNextCallResynchronises) {
    ASSERT_EQ(tav_ping(board), 0);
    // The 20 s are far above the 1000 ms allowed below, so a call that returns in time can only
    // have been ended by the cancel.
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    steady_clock::time_point cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(100));
        // The time is taken before the cancel, so the measured delay covers the cancel call as
        // well as the way out of the wait.
        cancelled = steady_clock::now();
        EXPECT_EQ(tav_board_cancel(board), 0);
    });
    char text[32] = "unchanged";
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_ECANCELED);
    const long late = ms_since(cancelled);
    canceller.join();
    EXPECT_LT(late, 1000) << "a wait is cut in slices of 50 ms";
    EXPECT_STREQ(text, "unchanged");
    EXPECT_STREQ(tav_strerror(TAV_ECANCELED), "the call was cancelled");

    // The late reply is still queued. It is dropped here so that the next call can't take it for
    // its own.
    device->input.clear();
    const std::size_t from = device->written.size();
    device->queue_reply("<1|1.0\n");
    EXPECT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    EXPECT_STREQ(text, "1.0");
    const auto lines = lines_from(from);
    // Two lines for one call: the presence check, then the hardware version command.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ">P\n") << "the stream is re-synchronised first";
}

TEST_F(Lifetime, ACancelWithNoCallInFlightChangesNothing) {
    // A cancel is not remembered: after two of them on an idle board the ping still succeeds.
    EXPECT_EQ(tav_board_cancel(board), 0);
    EXPECT_EQ(tav_board_cancel(board), 0);
    EXPECT_EQ(tav_ping(board), 0);
    EXPECT_EQ(tav_board_cancel(nullptr), TAV_EINVAL);
}

TEST_F(Lifetime, CancelEndsTheCallsWaitingTheirTurnUnsent) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    // Both start at 1, so a thread that never stored its result can't pass for a success. They are
    // atomic because the other threads write them.
    std::atomic<int> first{1}, second{1};
    const std::size_t from = device->written.size();
    std::thread running([&] {
        char text[32];
        first = tav_firmware_version(board, text, sizeof text);
    });
    // The order matters: after the first pause the version call is waiting for its reply, and
    // after the second the ping is queued behind it. One cancel must then end both.
    std::this_thread::sleep_for(milliseconds(50));
    std::thread waiting([&] { second = tav_ping(board); });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(tav_board_cancel(board), 0);
    running.join();
    waiting.join();
    EXPECT_EQ(first, TAV_ECANCELED);
    EXPECT_EQ(second, TAV_ECANCELED);
    const auto lines = lines_from(from);
    // A ping that had got its turn would have added a second line, ">P". The check after this one
    // makes sure that the single line belongs to the running call.
    ASSERT_EQ(lines.size(), 1u) << "the waiting call sent nothing";
    EXPECT_NE(lines[0], ">P\n");
}

TEST_F(Lifetime, CloseFromAnotherThreadCancelsTheCallAndReleasesTheWaiter) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    std::atomic<int> first{1}, second{1};
    std::thread running([&] {
        char text[32];
        first = tav_firmware_version(board, text, sizeof text);
    });
    std::this_thread::sleep_for(milliseconds(50));
    std::thread waiting([&] { second = tav_ping(board); });
    std::this_thread::sleep_for(milliseconds(50));
    const auto start = steady_clock::now();
    // The two calls end differently. The running one is cancelled, while the waiting one finds the
    // handle closed when it is released and gets TAV_EINVAL, as any later call does.
    tav_board_close(board);
    EXPECT_LT(ms_since(start), 1000) << "the close cancels rather than waiting 20 s";
    running.join();
    waiting.join();
    EXPECT_EQ(first, TAV_ECANCELED);
    EXPECT_EQ(second, TAV_EINVAL);
    EXPECT_EQ(device->open_handles, 0);
    EXPECT_EQ(tav_ping(board), TAV_EINVAL);
    board = nullptr;
}

// A signal handler gets no user pointer, and a lambda passed as a C callback can't capture, so
// both take the handle to close from here.
tav_board* g_closing = nullptr;

TEST_F(Lifetime, CloseFromATraceCallbackIsDeferredToTheEndOfTheCall) {
    ASSERT_EQ(tav_ping(board), 0);
    // The reply is there already, so nothing but the close made during the send can turn this call
    // into TAV_ECANCELED.
    device->queue_reply("<1|1.0.0\n");
    g_closing = board;
    const auto close_on_send = [](void*, int direction, const unsigned char*, std::size_t) {
        if (direction == 0) tav_board_close(g_closing);
    };
    ASSERT_EQ(tav_board_set_trace(board, close_on_send, nullptr), 0);
    char text[32] = "unchanged";
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_ECANCELED);
    EXPECT_EQ(device->open_handles, 0) << "closed as the call returned";
    EXPECT_EQ(tav_ping(board), TAV_EINVAL);
    // Closing the closed handle once more must do no harm. The open after it gives board a live
    // handle again for TearDown.
    tav_board_close(board);
    ASSERT_EQ(tav_board_open(nullptr, &board), 0) << "and released";
}

void close_in_handler(int) { tav_board_close(g_closing); }

TEST_F(Lifetime, CloseFromASignalHandlerInsideACallIsDeferred) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    // The previous action is kept and put back after the call, so that later tests don't run with
    // this handler.
    struct sigaction sa {}, previous {};
    sa.sa_handler = close_in_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &previous), 0);
    g_closing = board;
    // The signal comes while the call waits for the reply, on its thread.
    int reads = 0;
    device->on_read = [&reads] {
        // raise runs the handler on the calling thread before it returns, so the close happens
        // inside the call it has to end. The equality makes it fire once, on the third read, when
        // the call is already waiting.
        if (++reads == 3) raise(SIGUSR1);
    };
    char text[32] = "unchanged";
    const auto start = steady_clock::now();
    EXPECT_EQ(tav_firmware_version(board, text, sizeof text), TAV_ECANCELED);
    EXPECT_LT(ms_since(start), 1000);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(device->open_handles, 0);
    EXPECT_EQ(tav_ping(board), TAV_EINVAL);
    board = nullptr;
}

TEST_F(Lifetime, AForkedChildsInheritedHandleRefusesEveryCall) {
    ASSERT_EQ(tav_ping(board), 0);
    const pid_t child = fork();
    if (child == 0) {
        // An assertion that fails in the child would only be recorded in the child's copy of the
        // test state. The child counts its mismatches instead and hands them over as its exit
        // status, from 0 to 6.
        int wrong = 0;
        char text[32];
        unsigned ms = 0;
        wrong += tav_ping(board) != TAV_EFORKED;
        wrong += tav_firmware_version(board, text, sizeof text) != TAV_EFORKED;
        wrong += tav_board_get_timeout(board, &ms) != TAV_EFORKED;
        wrong += tav_board_serial(board, text, sizeof text) != TAV_EFORKED;
        wrong += tav_board_cancel(board) != TAV_EFORKED;
        tav_board_close(board);
        // The close is accepted in the child and forgets the handle there, so the result changes
        // from TAV_EFORKED to TAV_EINVAL.
        wrong += tav_ping(board) != TAV_EINVAL;
        // _exit leaves without running the exit handlers and static destructors that the child
        // inherited from the test program.
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "calls in the child that were not refused";
    EXPECT_EQ(tav_ping(board), 0) << "the parent's board is untouched";
    EXPECT_STREQ(tav_strerror(TAV_EFORKED), "opened by another process: open the board again");
}

}  // namespace
