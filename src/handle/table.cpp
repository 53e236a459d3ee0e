// SPDX-License-Identifier: MIT
// The table of open handles: entries with generations, the frame of every
// call on a handle, closing (deferred when it comes from inside a call on
// the board) and cancelling.
#include <hidapi/hidapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "commands/exchange.h"
#include "export.h"
#include "handle/handle.h"
#include "session/board_lock.h"
#include "transport/hid.h"
#include "transport/transport.h"

namespace tav {
namespace {

// A handle is (generation << 11) | (entry << 1) | 1: never null, never an
// address. 1024 boards may be open at once. New boards take the entries in
// turn, so a generation grows by one per 1024 opens; with 31 bits of it, a
// handle would name a later board only after 2^41 opens (2^31 where a
// pointer has 32 bits).
constexpr int kEntryBits = 10;
constexpr std::uint32_t kEntries = 1u << kEntryBits;
constexpr int kPointerBits = static_cast<int>(sizeof(std::uintptr_t) * 8);
constexpr int kGenerationBits = kPointerBits - kEntryBits - 1 < 31 ? kPointerBits - kEntryBits - 1 : 31;
constexpr std::uint64_t kGenerationMask = (std::uint64_t{1} << kGenerationBits) - 1;

// An entry's word: its generation (bits 33 up), the closing mark (bit 32)
// and the count of cancels (bits 0 to 31), changed together with one
// compare-and-swap, so that a cancel or a close never lands on a later
// board of the same entry.
constexpr int kGenerationShift = 33;
constexpr std::uint64_t kClosing = std::uint64_t{1} << 32;
constexpr std::uint64_t kCountMask = 0xFFFFFFFFu;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a cancel must be async-signal-safe");

struct Entry {
    std::atomic<std::uint64_t> word{0};
    std::atomic<unsigned> epoch{0};  // the process generation of the open
    Session* session = nullptr;  // under g_table_mutex
};

std::mutex g_table_mutex;
Entry g_entries[kEntries];
std::uint32_t g_next_entry = 0;  // under g_table_mutex

// What a closed board's stream still owes, for the next handle on the same
// node in this process: a call cut short by a cancel or a close leaves its
// answers on their way, and a new handle that did not know would take one of
// them for its own re-synchronisation's. The debt is the node's, not the
// path's: a board plugged in again, or a fresh emulated board at the same
// path, owes nothing. Under g_table_mutex.
struct StreamDebt {
    char path[kSessionTextSize];
    NodeIdentity node;
    OwedAnswers owed;
};
constexpr int kDebts = 16;
StreamDebt g_debts[kDebts];
int g_next_debt = 0;

void leave_debt(const Session& s) {
    if (s.path[0] == '\0' || s.owed.count <= 0) return;
    StreamDebt* d = nullptr;
    for (StreamDebt& e : g_debts) {
        if (std::strcmp(e.path, s.path) == 0) d = &e;
    }
    if (d == nullptr) {
        d = &g_debts[g_next_debt];
        g_next_debt = (g_next_debt + 1) % kDebts;
    }
    std::memcpy(d->path, s.path, sizeof d->path);
    d->node = s.lock.node;
    d->owed = s.owed;
}

// Initial-exec: a signal handler reads it without any allocation.
thread_local CallMark* t_marks __attribute__((tls_model("initial-exec"))) = nullptr;

std::uint64_t generation_of(std::uint64_t word) { return (word >> kGenerationShift) & kGenerationMask; }

struct Handle {
    Entry* entry = nullptr;  // null: no handle this library hands out
    std::uint64_t generation = 0;

    bool names(std::uint64_t word) const { return generation_of(word) == generation && (word & kClosing) == 0; }
};

Handle decode(const tav_board* board) {
    const auto token = reinterpret_cast<std::uintptr_t>(board);
    const std::uint64_t generation = static_cast<std::uint64_t>(token >> (kEntryBits + 1)) & kGenerationMask;
    // Bits above the generation were never handed out either.
    if ((token & 1) == 0 || generation == 0 || static_cast<std::uint64_t>(token >> (kEntryBits + 1)) != generation) {
        return {};
    }
    return {&g_entries[(token >> 1) & (kEntries - 1)], generation};
}

tav_board* encode(std::uint32_t index, std::uint64_t generation) {
    const std::uintptr_t token =
        (static_cast<std::uintptr_t>(generation) << (kEntryBits + 1)) | (static_cast<std::uintptr_t>(index) << 1) | 1;
    return reinterpret_cast<tav_board*>(token);
}

// Counts a cancel on the board h names (and marks it closing when asked):
// false when h names no open board, or one already closing.
bool cancel(const Handle& h, bool closing) {
    std::uint64_t w = h.entry->word.load(std::memory_order_acquire);
    for (;;) {
        if (!h.names(w)) return false;
        const std::uint64_t next = (w & ~kCountMask) | ((w + 1) & kCountMask) | (closing ? kClosing : 0);
        if (h.entry->word.compare_exchange_weak(w, next, std::memory_order_acq_rel)) return true;
    }
}

CallMark* find_mark(std::uintptr_t token) {
    for (CallMark* m = t_marks; m != nullptr; m = m->outer) {
        if (m->token == token) return m;
    }
    return nullptr;
}

void push(CallMark& mark) {
    mark.outer = t_marks;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_marks = &mark;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void pop(CallMark& mark) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_marks = mark.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The second half of a close, by whoever marked the board closing: waits
// for the calls in flight (cancelled by the mark) and releases the board.
void finish_close(const Handle& h) {
    Session* s = nullptr;
    {
        std::lock_guard table(g_table_mutex);
        if (generation_of(h.entry->word.load()) != h.generation) return;
        s = h.entry->session;
    }
    if (s == nullptr) return;
    if (h.entry->epoch.load(std::memory_order_relaxed) == process_epoch()) {
        std::unique_lock turn(s->mutex);
        s->idle.wait(turn, [s] { return s->calls_in_flight == 0; });
        std::lock_guard hid(g_hid_mutex);
        release_device(s->device.exchange(nullptr), s->lock);
    } else {
        // Inherited from the parent: calls its other threads had in flight
        // never end here, and the descriptors are placeholders since the fork.
        release_device(s->device.exchange(nullptr), s->lock);
    }
    {
        std::lock_guard table(g_table_mutex);
        h.entry->session = nullptr;
        leave_debt(*s);
    }
    delete s;
}

}  // namespace

void release_device(hid_device* device, NodeLock& lock) {
    forget_device_descriptor(lock);
    hid_close(device);
    unlock_board_node(lock);
}

void forget_stream_debts() {
    std::lock_guard table(g_table_mutex);
    for (StreamDebt& d : g_debts) d = StreamDebt{};
}

tav_board* register_board(Session* session) {
    std::lock_guard table(g_table_mutex);
    for (StreamDebt& d : g_debts) {
        if (d.path[0] == '\0' || std::strcmp(d.path, session->path) != 0) continue;
        if (!d.node.same(session->lock.node)) {
            d = StreamDebt{};  // another node now has the path
            continue;
        }
        // Owed ahead of whatever the new handle's own stream start owes.
        OwedAnswers own = session->owed;
        session->owed = d.owed;
        for (int i = 0; i < own.count; ++i) {
            if (session->owed.count < kOwedLimit) session->owed.kinds[session->owed.count++] = own.kinds[i];
        }
        session->resync_needed = true;
        d = StreamDebt{};
    }
    for (std::uint32_t k = 0; k < kEntries; ++k) {
        const std::uint32_t index = (g_next_entry + k) % kEntries;
        Entry& entry = g_entries[index];
        if (entry.session != nullptr) continue;
        std::uint64_t generation = (generation_of(entry.word.load()) + 1) & kGenerationMask;
        if (generation == 0) generation = 1;
        entry.session = session;
        entry.epoch.store(session->lock.epoch, std::memory_order_relaxed);
        entry.word.store(generation << kGenerationShift, std::memory_order_release);
        g_next_entry = (index + 1) % kEntries;
        return encode(index, generation);
    }
    return nullptr;
}

HandleCall::HandleCall(const tav_board* board, bool command) {
    // Marked first, so that a close from a signal handler at any later
    // moment of this call is deferred rather than waiting for this thread.
    mark_.token = reinterpret_cast<std::uintptr_t>(board);
    push(mark_);
    const Handle h = decode(board);
    if (h.entry == nullptr) {
        error_ = TAV_EINVAL;
        return;
    }
    const std::uint64_t seen = h.entry->word.load(std::memory_order_acquire);
    if (!h.names(seen)) {
        error_ = TAV_EINVAL;
        return;
    }
    if (h.entry->epoch.load(std::memory_order_relaxed) != process_epoch()) {
        // Nothing of the parent's may be touched: its locks may be held.
        error_ = TAV_EFORKED;
        return;
    }
    {
        std::lock_guard table(g_table_mutex);
        if (!h.names(h.entry->word.load()) || h.entry->session == nullptr) {
            error_ = TAV_EINVAL;
            return;
        }
        session_ = h.entry->session;
        ++session_->calls_in_flight;
    }
    turn_ = std::unique_lock(session_->mutex);
    const std::uint64_t now = h.entry->word.load(std::memory_order_acquire);
    if ((now & kClosing) != 0) {
        error_ = TAV_EINVAL;
    } else if (!command) {
        return;
    } else if (session_->dead != 0) {
        error_ = session_->dead;
    } else if (now != seen) {
        error_ = TAV_ECANCELED;
    } else {
        session_->cancel_word = &h.entry->word;
        session_->cancel_seen = seen;
        begin_call(session_);
    }
}

HandleCall::~HandleCall() {
    if (session_ != nullptr) {
        session_->cancel_word = nullptr;
        --session_->calls_in_flight;
        session_->idle.notify_all();
        turn_.unlock();
    }
    pop(mark_);
    if (mark_.close_deferred.load()) finish_close(decode(reinterpret_cast<const tav_board*>(mark_.token)));
}

int HandleCall::result(Status status) {
    Session& s = *session_;
    // A reply the flat API would still take something from is refused here.
    if (status == Status::ok) return s.reply_misfit ? TAV_EPROTO : 0;
    if (s.failure_reply) return TAV_EBOARD;
    switch (status) {
    case Status::read_cancelled: return TAV_ECANCELED;
    case Status::reply_timeout: return TAV_ETIMEDOUT;
    case Status::write_failed:
    case Status::read_failed:
    case Status::read_no_device:
    case Status::no_device: s.dead = board_node_present(s.path) ? TAV_EIO : TAV_EUNPLUGGED; return s.dead;
    case Status::bad_argument:
    case Status::i2c_bad_width:
    case Status::i2c_empty_write:
    case Status::gpio_bad_mode:
    case Status::text_too_long: return TAV_EINVAL;
    default: return TAV_EPROTO;
    }
}

}  // namespace tav

using namespace tav;

TAV_EXPORT void tav_board_close(tav_board* board) {
    const Handle h = decode(board);
    if (h.entry == nullptr) return;
    const auto token = reinterpret_cast<std::uintptr_t>(board);
    if (CallMark* inside = find_mark(token)) {
        // A signal handler or a callback on the thread that is inside a call
        // on this board: the call ends (cancelled) and completes the close
        // as it unwinds; the handle is invalid from now on.
        if (cancel(h, true)) inside->close_deferred.store(true);
        return;
    }
    CallMark mark;
    mark.token = token;
    push(mark);
    // The call in flight is cancelled rather than waited out.
    if (cancel(h, true)) finish_close(h);
    pop(mark);
}

TAV_EXPORT int tav_board_cancel(tav_board* board) {
    const Handle h = decode(board);
    if (h.entry == nullptr) return TAV_EINVAL;
    if (h.entry->epoch.load(std::memory_order_relaxed) != process_epoch() &&
        generation_of(h.entry->word.load()) == h.generation) {
        return TAV_EFORKED;
    }
    return cancel(h, false) ? 0 : TAV_EINVAL;
}
