// SPDX-License-Identifier: MIT
// Handle lifetimes over the hidapi test double: closed handles across many
// reopens, pointers that are no handles, cancelling a wait (from another
// thread, before a call, for calls waiting their turn), a close from
// another thread, from a trace callback and from a signal handler inside a
// call, and the handles a forked child inherits.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakehid.h"
#include "support.h"
#include "tav.h"

namespace {

using fakehid::Device;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Lifetime : public tavtest::Handle {
protected:
    // The next reply becomes readable only this long after it is queued: a
    // call waits for it in the HID layer, as for a slow board.
    void queue_late_reply(const char* text, milliseconds late) {
        device->queue_reply(text);
        device->input.back().ready_at = steady_clock::now() + late;
    }

    // The command lines written from report `from` on.
    std::vector<std::string> lines_from(std::size_t from) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < device->written.size(); ++i) {
            const auto& r = device->written[i];
            std::string line(r.begin() + 1, r.end());
            out.push_back(line.substr(0, line.find('\n') + 1));
        }
        return out;
    }
};

long ms_since(steady_clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count());
}

TEST(HandleLifetime, ReopensNeverLetAClosedHandleAct) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    d.pong_presence_checks = true;
    std::vector<tav_board*> closed;
    for (int round = 0; round < 200; ++round) {
        tav_board* board = nullptr;
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
        for (tav_board* old : closed) ASSERT_NE(old, board) << "round " << round;
        const std::size_t written = d.written.size();
        for (tav_board* old : closed) {
            ASSERT_EQ(tav_ping(old), TAV_EINVAL);
            ASSERT_EQ(tav_board_set_timeout(old, 1), TAV_EINVAL);
            ASSERT_EQ(tav_board_cancel(old), TAV_EINVAL);
            tav_board_close(old);
        }
        ASSERT_EQ(d.written.size(), written) << "a closed handle sent something";
        ASSERT_EQ(d.open_handles, 1) << "a closed handle closed the open board";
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
    int local = 0;
    const auto token = reinterpret_cast<std::uintptr_t>(board);
    tav_board* const others[] = {
        reinterpret_cast<tav_board*>(&local),  // an address
        reinterpret_cast<tav_board*>(std::uintptr_t{1}),  // generation 0
        reinterpret_cast<tav_board*>(token + (std::uintptr_t{1} << 11)),  // a later generation
        reinterpret_cast<tav_board*>(token ^ 2),  // another entry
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

// Every call that names a board refuses a handle whose entry is real but
// whose generation that entry never had, or had for a board now closed.
void expect_refused(tav_board* token, const Device& d, tav_board* open_board) {
    const std::size_t written = d.written.size();
    EXPECT_EQ(tav_ping(token), TAV_EINVAL);
    EXPECT_EQ(tav_board_cancel(token), TAV_EINVAL);
    char text[8] = "x";
    EXPECT_EQ(tav_board_serial(token, text, sizeof text), TAV_EINVAL);
    EXPECT_STREQ(text, "x");
    tav_board_close(token);
    EXPECT_EQ(d.written.size(), written) << "a refused handle sent something";
    EXPECT_EQ(d.open_handles, 1) << "a refused handle closed the open board";
    EXPECT_EQ(tav_ping(open_board), 0);
}

TEST(HandleLifetime, GenerationsNeverHandedOutAreRefused) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    d.pong_presence_checks = true;
    tav_board* board = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    // The layout of a handle: generation << 11 | entry << 1 | 1.
    constexpr std::uintptr_t kEntryMask = 0x7FE;
    constexpr std::uintptr_t kOneGeneration = std::uintptr_t{1} << 11;
    constexpr std::uintptr_t kLastGeneration = (std::uintptr_t{1} << 31) - 1;
    const auto token = reinterpret_cast<std::uintptr_t>(board);
    const std::uintptr_t entry = token & kEntryMask;
    // New boards take the entries in turn, so the next entry has had no
    // board yet (in a process of its own, as each test runs) and none of
    // these generations were handed out.
    const std::uintptr_t next_entry = (entry + 2) & kEntryMask;
    const struct {
        const char* what;
        std::uintptr_t value;
    } unused[] = {
        {"generation 0 of the open board's entry", entry | 1},
        {"the next generation of the open board's entry", token + kOneGeneration},
        {"a much later one", token + (kOneGeneration << 20)},
        {"the last generation", (kLastGeneration << 11) | entry | 1},
        {"generation 0 of an entry without a board", next_entry | 1},
        {"generation 1 of an entry without a board", kOneGeneration | next_entry | 1},
        {"the open board's generation on an entry without a board", (token & ~kEntryMask) | next_entry},
        {"the open board's token with a bit above the generation", token | (kLastGeneration + 1) << 11},
    };
    for (const auto& u : unused) {
        SCOPED_TRACE(u.what);
        expect_refused(reinterpret_cast<tav_board*>(u.value), d, board);
    }

    // Once every entry has had a board, the entry comes round again with a
    // generation of its own: the closed board's handle names nothing.
    tav_board_close(board);
    tav_board* later = nullptr;
    for (int opens = 0; opens <= 2048; ++opens) {
        ASSERT_EQ(tav_board_open(nullptr, &later), 0);
        if ((reinterpret_cast<std::uintptr_t>(later) & kEntryMask) == entry) break;
        tav_board_close(later);
        later = nullptr;
    }
    ASSERT_NE(later, nullptr) << "the entry never came round";
    ASSERT_NE(later, board);
    {
        SCOPED_TRACE("a closed board's handle, its entry taken by a later board");
        expect_refused(board, d, later);
    }
    tav_board_close(later);
    fakehid::reset();
}

TEST_F(Lifetime, CancelEndsAWaitFromAnotherThreadAndTheNextCallResynchronises) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    steady_clock::time_point cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(100));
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

    device->input.clear();
    const std::size_t from = device->written.size();
    device->queue_reply("<1|1.0\n");
    EXPECT_EQ(tav_hardware_version(board, text, sizeof text), 0);
    EXPECT_STREQ(text, "1.0");
    const auto lines = lines_from(from);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ">P\n") << "the stream is re-synchronised first";
    EXPECT_EQ(lines[1], ">P\n");
}

TEST_F(Lifetime, ACancelWithNoCallInFlightChangesNothing) {
    EXPECT_EQ(tav_board_cancel(board), 0);
    EXPECT_EQ(tav_board_cancel(board), 0);
    EXPECT_EQ(tav_ping(board), 0);
    EXPECT_EQ(tav_board_cancel(nullptr), TAV_EINVAL);
}

TEST_F(Lifetime, CancelEndsTheCallsWaitingTheirTurnUnsent) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    std::atomic<int> first{1}, second{1};
    const std::size_t from = device->written.size();
    std::thread running([&] {
        char text[32];
        first = tav_firmware_version(board, text, sizeof text);
    });
    std::this_thread::sleep_for(milliseconds(50));
    std::thread waiting([&] { second = tav_ping(board); });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(tav_board_cancel(board), 0);
    running.join();
    waiting.join();
    EXPECT_EQ(first, TAV_ECANCELED);
    EXPECT_EQ(second, TAV_ECANCELED);
    const auto lines = lines_from(from);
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

// Whether thread tid of this process is blocked in a wait (state S).
bool asleep(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Waits until the thread is blocked or has returned; false when neither
// comes (a fault the test then reports rather than hangs on).
bool wait_blocked_or_done(const std::atomic<pid_t>& tid, const std::atomic<int>& done) {
    const auto give_up = steady_clock::now() + std::chrono::seconds(10);
    while (tid.load() == 0 || (!asleep(tid.load()) && done.load() == 0)) {
        if (steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

std::atomic<bool> g_woken{false};
void note_wake(int) { g_woken = true; }

// A call is stopped inside, as it sends, and a second call on the same
// handle waits its turn behind it; only then does a close begin. The close
// returns after both calls have returned, the queued call never reaches the
// board, and nothing reaches it once the close has returned.
TEST_F(Lifetime, CloseWaitsForTheCallInFlightAndTheCallsQueuedBehindIt) {
#if defined(__SANITIZE_THREAD__)
    // The queue order is forced by a signal to a thread blocked on a lock,
    // which ThreadSanitizer's own lock handling does not keep.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    ASSERT_EQ(tav_ping(board), 0);
    const std::size_t from = device->written.size();
    device->queue_reply("<1|1.0.0\n");
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool go = false;
    } hold;
    const auto stop_on_send = [](void* context, int direction, const unsigned char*, std::size_t) {
        auto& h = *static_cast<Hold*>(context);
        if (direction != 0) return;
        std::unique_lock lock(h.mutex);
        h.inside = true;
        h.changed.notify_all();
        h.changed.wait(lock, [&h] { return h.go; });
    };
    ASSERT_EQ(tav_board_set_trace(board, stop_on_send, &hold), 0);
    std::atomic<bool> closed{false};
    std::atomic<int> touched_after_close{0};
    device->on_write = [&] { touched_after_close += closed.load(); };
    device->on_read = [&] { touched_after_close += closed.load(); };

    std::atomic<int> order{0};
    std::atomic<int> running_done{0}, queued_done{0}, close_done{0};
    std::atomic<pid_t> queued_tid{0}, close_tid{0};
    int running_result = 1;
    int queued_result = 1;
    std::thread running([&] {
        char text[32];
        running_result = tav_firmware_version(board, text, sizeof text);
        running_done = ++order;
    });
    {
        std::unique_lock lock(hold.mutex);
        hold.changed.wait(lock, [&hold] { return hold.inside; });
    }
    std::thread queued([&] {
        queued_tid = gettid();
        queued_result = tav_ping(board);
        queued_done = ++order;
    });
    EXPECT_TRUE(wait_blocked_or_done(queued_tid, queued_done));
    EXPECT_EQ(queued_done.load(), 0) << "the second call did not wait its turn";
    std::thread closer([&] {
        close_tid = gettid();
        tav_board_close(board);
        closed = true;
        close_done = ++order;
    });
    EXPECT_TRUE(wait_blocked_or_done(close_tid, close_done));
    EXPECT_EQ(close_done.load(), 0) << "the close returned with a call inside";
    // A signal sends a thread that waits for a lock to the back of its
    // waiters: when the call inside ends, the close takes the board's turn
    // first, and must still wait for the call queued behind it.
    struct sigaction wake {
    }, previous{};
    wake.sa_handler = note_wake;
    sigemptyset(&wake.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &wake, &previous), 0);
    g_woken = false;
    ASSERT_EQ(pthread_kill(queued.native_handle(), SIGUSR2), 0);
    while (!g_woken.load()) std::this_thread::yield();
    EXPECT_TRUE(wait_blocked_or_done(queued_tid, queued_done));
    sigaction(SIGUSR2, &previous, nullptr);
    bool closed_with_a_call_queued = false;
    device->on_close = [&] { closed_with_a_call_queued = queued_done.load() == 0 && asleep(queued_tid.load()); };
    {
        std::lock_guard lock(hold.mutex);
        hold.go = true;
    }
    hold.changed.notify_all();
    running.join();
    queued.join();
    closer.join();

    EXPECT_TRUE(running_result == 0 || running_result == TAV_ECANCELED) << running_result;
    EXPECT_TRUE(queued_result == TAV_EINVAL || queued_result == TAV_ECANCELED) << queued_result;
    // (When each thread counts itself done after its call returned is up to
    // the scheduler; what the close waited for shows in the device's close.)
    EXPECT_FALSE(closed_with_a_call_queued);
    EXPECT_EQ(touched_after_close.load(), 0);
    EXPECT_EQ(device->open_handles, 0);
    const auto lines = lines_from(from);
    ASSERT_EQ(lines.size(), 1u) << "the queued call sent nothing";
    EXPECT_EQ(lines[0], ">D|V\n");
    EXPECT_EQ(tav_ping(board), TAV_EINVAL);
    board = nullptr;
    device->on_write = nullptr;
    device->on_read = nullptr;
    device->on_close = nullptr;
}

tav_board* g_closing = nullptr;

TEST_F(Lifetime, CloseFromATraceCallbackIsDeferredToTheEndOfTheCall) {
    ASSERT_EQ(tav_ping(board), 0);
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
    tav_board_close(board);
    ASSERT_EQ(tav_board_open(nullptr, &board), 0) << "and released";
}

void close_in_handler(int) { tav_board_close(g_closing); }

TEST_F(Lifetime, CloseFromASignalHandlerInsideACallIsDeferred) {
    ASSERT_EQ(tav_ping(board), 0);
    queue_late_reply("<1|1.0.0\n", milliseconds(20000));
    struct sigaction sa {
    }, previous{};
    sa.sa_handler = close_in_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &previous), 0);
    g_closing = board;
    // The signal comes while the call waits for the reply, on its thread.
    int reads = 0;
    device->on_read = [&reads] {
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
        int wrong = 0;
        char text[32];
        unsigned ms = 0;
        wrong += tav_ping(board) != TAV_EFORKED;
        wrong += tav_firmware_version(board, text, sizeof text) != TAV_EFORKED;
        wrong += tav_board_get_timeout(board, &ms) != TAV_EFORKED;
        wrong += tav_board_serial(board, text, sizeof text) != TAV_EFORKED;
        wrong += tav_board_cancel(board) != TAV_EFORKED;
        tav_board_close(board);
        wrong += tav_ping(board) != TAV_EINVAL;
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
