// One open board: everything the library keeps about it between calls.
// The flat API's boards and the handle API's boards are both sessions; the
// command code takes a session and never looks at which API called it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "session/board_lock.h"
#include "tav.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace tav {

inline constexpr int kBoardMessageSize = 4096;
inline constexpr int kSessionTextSize = 256;
inline constexpr int kI2cPorts = 256;

struct Session;

// What a flat API board does differently from a handle, supplied by the flat
// API: its process-wide settings, the times it keeps, and the close of its
// current device. The core reads them through the session and knows nothing
// else of that API.
struct FlatRules {
    bool (*verbose)();                   // print the flat diagnostics
    unsigned (*reply_timeout_ms)();      // the process-wide reply timeout; 0: none
    int (*poll_budget)();                // empty polls a report may take
    void (*note_write_start)(std::int64_t counter);
    void (*note_reply_end)(std::int64_t counter);
    void (*close_current)();             // a report write failed
};

struct Session {
    hid_device* device = nullptr;
    NodeLock lock;  // the exclusive lock on the board's node
    // Set for a flat API board, which polls and sleeps (its poll budget and
    // its waiting diagnostics count polls), prints the flat diagnostics, uses
    // the process-wide reply timeout, and is closed by a failed write. A
    // handle (null here) blocks in the HID layer until a report or the deadline.
    const FlatRules* flat = nullptr;
    // The handle API's reply timeout; flat sessions use the process-wide one.
    unsigned timeout_ms = TAV_DEFAULT_TIMEOUT_MS;

    // Each command is followed by a presence check, and exactly its reply
    // may come before the PONG: a reply that is not provably this command's
    // fails the call rather than pass as its answer.
    bool checked = false;

    // The last exchange did not end cleanly, or its reply did not fit its
    // command: replies of it may still come, so the next exchange
    // re-synchronises first.
    bool resync_needed = false;
    // Presence checks whose PONG has not been seen yet; the stream is in step
    // once all of them have been answered.
    int pongs_outstanding = 0;
    // The command in flight is a presence check, whose PONG a later
    // re-synchronisation must not take for its own.
    bool expect_pong = false;
    std::int64_t last_report_at = 0;  // counter time of the last report received

    std::int64_t write_start = 0;
    std::int64_t reply_end = 0;

    // A handle whose I/O failed stays failed: TAV_EIO or TAV_EUNPLUGGED.
    int dead = 0;

    // A flat board closed from inside a command on its own thread (a signal
    // handler): the device, hidden from the command, closed when it unwinds.
    hid_device* close_deferred = nullptr;

    // The last call's reply did not fit its command (even when the flat API
    // still takes what it can of it).
    bool reply_misfit = false;
    // The failure reply of the last call, when it ended with one.
    bool failure_reply = false;
    int board_code = 0;
    char board_message[kBoardMessageSize] = {};

    // What the handle API knows and has set.
    char path[kSessionTextSize] = {};
    char serial[kSessionTextSize] = {};
    std::uint32_t clock_hz[kI2cPorts] = {};  // 0: never set by this handle
    tav_trace_fn trace = nullptr;
    void* trace_context = nullptr;

    // One call at a time on a handle; calls in flight keep it alive.
    std::mutex mutex;
    std::condition_variable idle;
    // Raised under the list of open boards, lowered under mutex: atomic.
    std::atomic<int> calls_in_flight{0};
    bool closing = false;
};

}  // namespace tav
