// SPDX-License-Identifier: MIT
// The handle API's boards: listing, opening (with the node lock), closing,
// and what a board keeps between calls.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "commands/exchange.h"
#include "export.h"
#include "handle/handle.h"
#include "session/board_lock.h"
#include "transport/hid.h"
#include "transport/transport.h"

namespace tav {
namespace {

// Finds boards, opens them as handles and serves the settings and texts a handle keeps. An open
// picks a board, locks its node, opens the device, then wraps both in a Session that
// register_board turns into the caller's handle; a failure on the way undoes the steps before it.
// Later calls reach that Session through a HandleCall, whose error() must be checked before
// session() is used. HID work runs under g_hid_mutex. This variable keeps, per thread, the process
// that held the node when an open was refused.
thread_local long t_holder = 0;

// Encodes one code point; returns its length, or 0 when it does not fit.
std::size_t encode(std::uint32_t c, char* out, std::size_t room) {
    // Surrogates and values past the Unicode range have no UTF-8 form, so they become U+FFFD,
    // which takes three bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    const std::size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (n > room) return 0;
    if (n == 1) {
        out[0] = static_cast<char>(c);
    } else {
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Fills from the last byte back, six bits at a time, leaving the top bits for the lead
        // byte. For 0xE9, n is 2: out[1] is 0x80 | 0x29 = 0xA9, c becomes 3, and out[0] is 0xC0 |
        // 3 = 0xC3.
        for (std::size_t i = n - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        out[0] = static_cast<char>(kLead[n] | c);
    }
    return n;
}

void fill_info(const BoardRecord& d, tav_board_info& info) {
    info = tav_board_info{};
    // The conversion must stay on the left of &&: it fills info.serial, and would be skipped for a
    // serial already cut if the flag were tested first.
    info.serial_cut = to_utf8(d.serial, info.serial, sizeof info.serial) && !d.serial_cut ? 0 : 1;
    std::snprintf(info.path, sizeof info.path, "%s", d.path);
    to_utf8(d.manufacturer, info.manufacturer, sizeof info.manufacturer);
    to_utf8(d.product, info.product, sizeof info.product);
    info.release = d.release;
    info.interface_number = d.interface_number;
}

// The board an open asks for: the first in enumeration order whose serial
// matches (any board when serial is null).
struct Choice {
    const char* serial;
    bool found = false;
    tav_board_info info{};
};

bool choose(const BoardRecord& record, void* context) {
    auto& c = *static_cast<Choice*>(context);
    fill_info(record, c.info);
    // A cut serial never matches by name, since its remaining text could equal another board's
    // whole serial.
    c.found = c.serial == nullptr || (!c.info.serial_cut && std::strcmp(c.info.serial, c.serial) == 0);
    return !c.found;
}

// Opens the first board that matches the serial (or the board at path, which
// is asked of that node alone; neither: the first board), locks its node and
// makes it a handle.
int open_board(const char* serial, const char* path, tav_board** board) {
    if (board == nullptr) return TAV_EINVAL;
    *board = nullptr;
    // Cleared on each attempt, so a refusal for another reason does not report the holder from an
    // earlier one.
    t_holder = 0;
    char chosen[kSessionTextSize] = {};
    char chosen_serial[kSessionTextSize] = {};
    hid_device* device = nullptr;
    NodeLock lock;
    {
        std::lock_guard hid(g_hid_mutex);
        if (hid_init() < 0) return TAV_EHID;
        Choice choice{serial};
        if (path != nullptr) {
            BoardRecord record;
            if (describe_board_node(path, &record)) {
                fill_info(record, choice.info);
                choice.found = true;
            }
        } else {
            enumerate_boards(choose, &choice);
        }
        if (!choice.found) return TAV_ENOBOARD;
        // Copies the full kSessionTextSize bytes, so the path and serial arrays in tav_board_info
        // must not be smaller than that.
        std::memcpy(chosen, choice.info.path, sizeof chosen);
        std::memcpy(chosen_serial, choice.info.serial, sizeof chosen_serial);
        // The node is locked before the device is opened, so a board in use elsewhere is refused
        // without being opened. From here on, each failure must release the lock.
        lock = lock_board_node(chosen);
        if (lock.error != 0) {
            t_holder = lock.holder;
            return lock.error;
        }
        // A failed open returns only null, so errno tells a permission problem from other
        // failures. Without the reset, an old EACCES could be taken for this call's.
        errno = 0;
        device = hid_open_path(chosen);
        if (device == nullptr) {
            const int error = errno == EACCES || errno == EPERM ? TAV_EACCES : TAV_EIO;
            unlock_board_node(lock);
            return error;
        }
        adopt_device_descriptor(lock);
    }
    auto* opened = new (std::nothrow) Session;
    // No Session owns the device and the lock yet, so they are released by hand, under the HID
    // mutex that the block above has already given up.
    if (opened == nullptr) {
        std::lock_guard hid(g_hid_mutex);
        release_device(device, lock);
        return TAV_ENOMEM;
    }
    Session& s = *opened;
    s.device = device;
    s.lock = lock;
    // A program that had the board before may have left a command whose
    // reply is still on its way: the first exchange re-synchronises.
    s.resync_needed = true;
    std::memcpy(s.path, chosen, sizeof s.path);
    std::memcpy(s.serial, chosen_serial, sizeof s.serial);
    *board = register_board(opened);
    // Registration failed, so the session is still this function's to delete, after its device and
    // lock are released.
    if (*board == nullptr) {
        std::lock_guard hid(g_hid_mutex);
        release_device(device, s.lock);
        delete opened;
        return TAV_ENOMEM;
    }
    return 0;
}

int copy_text(const char* text, char* buffer, std::size_t size) {
    if (buffer == nullptr) return TAV_EINVAL;
    const std::size_t n = std::strlen(text);
    // The terminator counts: a text of 5 characters needs a size of 6. A buffer that is too small
    // is left untouched.
    if (n + 1 > size) return TAV_ERANGE;
    std::memcpy(buffer, text, n + 1);
    return 0;
}

}  // namespace

bool to_utf8(const wchar_t* text, char* out, std::size_t size) {
    if (size == 0) return false;
    std::size_t used = 0;
    bool whole = true;
    for (const wchar_t* p = text != nullptr ? text : L""; *p != L'\0'; ++p) {
        // One byte is held back for the terminator, and a character that does not fit ends the
        // copy, so a cut falls between characters. With size 4 and two 2-byte characters, the
        // first leaves room for 1 byte, so the second is dropped and the result is false.
        const std::size_t n = encode(static_cast<std::uint32_t>(*p), out + used, size - 1 - used);
        if (n == 0) {
            whole = false;
            break;
        }
        used += n;
    }
    out[used] = '\0';
    return whole;
}

}  // namespace tav

using namespace tav;

TAV_EXPORT int tav_board_list(struct tav_board_info* out, int capacity) {
    if (capacity < 0 || (capacity > 0 && out == nullptr)) return TAV_EINVAL;
    std::lock_guard hid(g_hid_mutex);
    if (hid_init() < 0) return TAV_EHID;
    struct Listing {
        tav_board_info* out;
        int capacity;
        int n;
    } listing{out, capacity, 0};
    enumerate_boards(
        [](const BoardRecord& record, void* context) {
            auto& l = *static_cast<Listing*>(context);
            // Counting goes on past the capacity: with room for 2 and 3 boards found, two entries
            // are filled and 3 is returned. A capacity of 0 just counts.
            if (l.n < l.capacity) fill_info(record, l.out[l.n]);
            ++l.n;
            return true;
        },
        &listing);
    return listing.n;
}

TAV_EXPORT int tav_board_open(const char* serial, tav_board** board) { return open_board(serial, nullptr, board); }

TAV_EXPORT int tav_board_open_path(const char* path, tav_board** board) {
    // Refused here because open_board reads a null path with a null serial as a request for the
    // first board.
    if (path == nullptr) {
        if (board != nullptr) *board = nullptr;
        return TAV_EINVAL;
    }
    return open_board(nullptr, path, board);
}

TAV_EXPORT long tav_board_holder(void) { return t_holder; }

TAV_EXPORT int tav_board_set_timeout(tav_board* board, unsigned milliseconds) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    call.session().timeout_ms = milliseconds;
    return 0;
}

TAV_EXPORT int tav_board_get_timeout(const tav_board* board, unsigned* milliseconds) {
    if (milliseconds == nullptr) return TAV_EINVAL;
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    *milliseconds = call.session().timeout_ms;
    return 0;
}

TAV_EXPORT int tav_board_serial(const tav_board* board, char* buffer, std::size_t size) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    return copy_text(call.session().serial, buffer, size);
}

TAV_EXPORT int tav_board_path(const tav_board* board, char* buffer, std::size_t size) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    return copy_text(call.session().path, buffer, size);
}

TAV_EXPORT int tav_board_error(const tav_board* board, int* board_code, char* message, std::size_t size) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    const Session& s = call.session();
    // 1 means that no failure reply is on record; both outputs are then left as they were.
    if (!s.failure_reply) return 1;
    // Stored before the message is copied, so the caller has the code even when the buffer is too
    // small and TAV_ERANGE comes back.
    if (board_code != nullptr) *board_code = s.board_code;
    if (message == nullptr) return 0;
    return copy_text(s.board_message, message, size);
}

TAV_EXPORT int tav_board_set_checked(tav_board* board, int on) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    call.session().checked = on != 0;
    return 0;
}

TAV_EXPORT int tav_board_get_checked(const tav_board* board) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    return call.session().checked ? 1 : 0;
}

TAV_EXPORT int tav_board_set_trace(tav_board* board, tav_trace_fn fn, void* context) {
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    call.session().trace = fn;
    call.session().trace_context = context;
    return 0;
}
