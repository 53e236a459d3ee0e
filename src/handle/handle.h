// SPDX-License-Identifier: MIT
// The handle API's frame: every call on a tav_board goes through one
// HandleCall, which keeps the board alive and takes its turn on it.
//
// A tav_board * is no address: it encodes an entry of the table of open
// boards and that entry's generation, so a closed handle never names a
// later board, whatever the allocator does. The entries are never freed,
// which lets tav_board_cancel (and a close deferred from a signal handler)
// work on them with atomics alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "session/session.h"
#include "session/status.h"
#include "tav.h"

namespace tav {

// Where a thread is inside a call (or a close) on a board, innermost first:
// a close of that board from a signal handler or a callback on this thread
// finds it and is deferred to the end of the call.
struct CallMark {
    std::uintptr_t token = 0;
    std::atomic<bool> close_deferred{false};
    CallMark* outer = nullptr;
};

// Checks that board is open, counts the call in flight and waits for the
// board's previous call to finish. error() is then 0, or the code that ends
// the call at once (TAV_EINVAL for a null or closed board, TAV_EFORKED for
// a board inherited from the parent process; for a board command, the
// board's dead code once its I/O failed, TAV_ECANCELED when the board was
// cancelled while the call waited its turn). A board command also forgets
// the previous call's failure reply.
class HandleCall {
public:
    explicit HandleCall(const tav_board* board, bool command = false);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    int error() const noexcept { return error_; }
    Session& session() const noexcept { return *session_; }
    // Turns a command's status into the handle API's code; an I/O failure
    // leaves the board dead (unplugged when its node is gone).
    int result(Status status);

private:
    CallMark mark_;
    Session* session_ = nullptr;
    std::unique_lock<std::mutex> turn_;
    int error_ = 0;
};

// Makes an opened session a handle (the table takes it over); null when the
// table is full, and the session is then the caller's. The session takes on
// what a closed handle on the same node left owed to the stream (its path
// must be set).
tav_board* register_board(Session* session);
// Lets an opened board go: its device closed, its node lock released, in
// that order, so that the next opener never finds the node still open. The
// caller holds g_hid_mutex where other threads may be in hidapi.
void release_device(hid_device* device, NodeLock& lock);
// Forgets what closed boards' streams still owe (a test that plugs in a
// board anew at a node path used before, in the same process).
void forget_stream_debts();

// Board text (wide, as hidapi reports it) as UTF-8, cut to fit size bytes
// with its zero byte. Returns whether it fitted whole.
bool to_utf8(const wchar_t* text, char* out, std::size_t size);

}  // namespace tav
