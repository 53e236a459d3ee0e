// SPDX-License-Identifier: MIT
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

// An answer the board owes, as far as the host can tell it apart from
// others: the presence check's PONG, the firmware and hardware version
// replies (once learned), or any other reply. A version read written to
// learn its reply is owed as such until the reply is known.
enum class Answer : std::uint8_t { other, pong, firmware, hardware, learning_firmware, learning_hardware };
inline constexpr int kAnswerKinds = 6;

// Owed answers, oldest first; past the limit the oldest are given up (a
// stream this far behind is settled by the next answer told apart anyway).
inline constexpr int kOwedLimit = 64;
struct OwedAnswers {
    Answer kinds[kOwedLimit] = {};
    int count = 0;
};

// The answers that mark a point in the stream. The presence check's is known
// beforehand; the version replies are learned once per board, from a
// version-read pair answered in step, and marked unusable when the board does
// not answer them as versions or they cannot be told apart.
inline constexpr int kMarkerAnswerSize = 64;  // one report's payload, newline included
struct Markers {
    bool learned = false;
    bool unavailable = false;  // the board does not answer version reads as versions
    bool hardware_distinct = false;
    char firmware[kMarkerAnswerSize] = {};  // the reply line, newline included
    char hardware[kMarkerAnswerSize] = {};
    // When each kind was last written (a running count), so that the choice
    // falls on the one least likely to have a copy on its way.
    std::uint32_t last_written[kAnswerKinds] = {};
    std::uint32_t writes = 0;
    Answer last_check = Answer::other;
    // The kind of the run the last re-synchronisation wrote, while owed, its
    // length, and whether it was written by the last one (the next waits
    // for it once).
    Answer run = Answer::other;
    int run_length = 0;
    bool run_written = false;
    // Checked exchanges that failed in a row since the last check that
    // passed: texts learned from a pair a copy broke fail every call.
    int failures_in_row = 0;
    // The kind of the run that ended the last re-synchronisation: answers of
    // it may still come.
    Answer last_run = Answer::other;
};

// What a flat API board does differently from a handle, supplied by the flat
// API: its process-wide settings, the times it keeps, and the close of its
// current device. The core reads them through the session and knows nothing
// else of that API.
struct FlatRules {
    unsigned (*reply_timeout_ms)();  // the process-wide reply timeout; 0: none
    int (*poll_budget)();  // empty polls a report may take
    void (*close_current)();  // a report write failed
    // What the transport tells the flat API as it happens; the flat API
    // decides whether and how to print it (its verbosity).
    void (*sent)(int bytes);  // one report written
    void (*write_failed)(const wchar_t* error);  // a report write failed
    void (*read_waiting)(bool first);  // polls keep coming back empty
    void (*read_failed)();  // reading a report failed
    void (*reply_done)(std::int64_t write_start, std::int64_t reply_end);  // counter values
};

struct Session {
    // Atomic because a flat close from a signal handler takes it away in
    // the middle of a command on the same thread; code that uses it reads
    // it once and uses what it read (the device itself stays open until
    // the command unwinds).
    std::atomic<hid_device*> device{nullptr};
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
    // command, or input came that nobody asked for: replies of earlier
    // commands may still come, so the next exchange re-synchronises first.
    bool resync_needed = false;
    // What the stream still owes: the answers of the reports written whose
    // answers were not taken, oldest first. The board answers in order, so
    // an answer that can be told apart from the others settles every owed
    // answer written before it, whether that came or was lost.
    OwedAnswers owed;
    // The command in flight, as far as its answer can be told apart, and in
    // checked mode the first report of its reply and how many reports the
    // reply took (a copy of a one-report reply is passed over).
    Answer in_flight = Answer::other;
    bool command_written = false;  // since the last reply was read
    std::uint8_t reply_head[64] = {};
    unsigned char reply_tail[64] = {};  // the last report of the reply, for its duplicate
    int reply_reports = 0;
    // The board's constant answers that tell where the stream stands (its
    // presence check's, and its version replies', learned from the board):
    // the re-synchronisation and checked mode choose among them.
    Markers markers;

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
    // The board's code as the command read it from its failure reply
    // (Status::board_failure), which the flat API returns as it is.
    int failure_code = 0;

    // What the handle API knows and has set.
    char path[kSessionTextSize] = {};
    char serial[kSessionTextSize] = {};
    std::uint32_t clock_hz[kI2cPorts] = {};  // 0: never set by this handle
    tav_trace_fn trace = nullptr;
    void* trace_context = nullptr;

    // One call at a time on a handle; calls in flight keep it alive.
    std::mutex mutex;
    std::condition_variable idle;
    // Raised under the table of open boards, lowered under mutex: atomic.
    std::atomic<int> calls_in_flight{0};

    // A handle's cancel word (its table entry's, which outlives the session,
    // so that a cancel from another thread or a signal handler never touches
    // freed memory) and its value when the call in flight began: a change
    // ends the call's waits.
    const std::atomic<std::uint64_t>* cancel_word = nullptr;
    std::uint64_t cancel_seen = 0;
};

// Whether the call in flight on s has been cancelled (or its board closed).
inline bool session_cancelled(const Session& s) {
    return s.cancel_word != nullptr && s.cancel_word->load(std::memory_order_acquire) != s.cancel_seen;
}

}  // namespace tav
