// SPDX-License-Identifier: MIT
// The flat API's discovery, serial table, open and close. Every board it
// opens is a session of its own; the current device is one of them.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "export.h"
#include "flat/flat.h"
#include "flat/state.h"
#include "platform/platform.h"
#include "session/board_lock.h"
#include "session/session.h"
#include "tav.h"
#include "transport/hid.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr int kListFlag = 1;

// The boards the flat API has opened and not closed. Only these may be
// closed: any other pointer is refused without being touched.
std::vector<std::unique_ptr<Session>>& flat_sessions() {
    static std::vector<std::unique_ptr<Session>> sessions;
    return sessions;
}

Session* session_of(const hid_device* device) {
    if (device == nullptr) return nullptr;
    for (const auto& s : flat_sessions()) {
        if (s->device == device) return s.get();
    }
    return nullptr;
}

void empty_serial_table() {
    for (auto& entry : g_serial_table) entry = SerialEntry{};
    g_serial_count = 0;
}

void store_serial(int position, const BoardRecord& d) {
    SerialEntry& entry = g_serial_table[position];
    const wchar_t* serial = d.serial;
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(kSerialMaxChars) && serial[n] != L'\0') {
        entry.text[n] = serial[n];
        ++n;
    }
    entry.text[n] = L'\0';
    entry.cut = serial[n] != L'\0' || d.serial_cut;
    std::snprintf(entry.path, sizeof entry.path, "%s", d.path);
    entry.present = true;
    ++g_serial_count;
}

// A text the locale cannot print shows as empty, as it always has: the
// line around it stays whole.
const wchar_t* printable(const wchar_t* text) {
    return std::wcstombs(nullptr, text, 0) != std::size_t(-1) ? text : L"";
}

void print_entry(const BoardRecord& d) {
    std::printf("Device Found\n  type: %04hx %04hx\n  path: %s\n  serial_number: %ls", kVendorId, kProductId, d.path,
                printable(d.serial));
    std::printf("\n");
    std::printf("  Manufacturer: %ls\n", printable(d.manufacturer));
    std::printf("  Product:      %ls\n", printable(d.product));
    std::printf("  Release:      %hx\n", d.release);
    std::printf("  Interface:    %d\n", d.interface_number);
    std::printf("\n");
}

int scan(std::uint8_t list) {
    std::lock_guard flat(g_flat_mutex);
    std::lock_guard hid(g_hid_mutex);
    if (list == kListFlag) {
        std::printf("--------------------------------\n");
        std::printf("Enumerate specific device: %04X / %04X\n", kVendorId, kProductId);
    }
    // Boards are found without HID support, but none of them could be opened:
    // the table is left empty, so that a lookup scans again.
    if (hid_init() < 0) {
        empty_serial_table();
        hid_exit();
        return 0;
    }
    try {
        const BoardList boards;
        const int n = boards.size();
        empty_serial_table();
        int position = 0;
        for (const BoardRecord& d : boards) {
            if (!d.has_serial) return -2;
            if (position < kSerialTableSize) store_serial(position, d);
            ++position;
        }
        if (list == kListFlag && n != 0) {
            for (const BoardRecord& d : boards) print_entry(d);
        }
        return n;
    } catch (...) {
        if (list == kListFlag) {
            std::printf("Exception occurred");
            return -1;
        }
        return -5;
    }
}

int refuse_open(const char* why, const char* path, long holder) {
    if (verbose() && why != nullptr) {
        if (holder > 0) {
            std::printf("board %s is in use by process %ld\n", path, holder);
        } else {
            std::printf("board %s: %s\n", path, why);
        }
    }
    std::printf("unable to open device\n");
    return 1;
}

// Opens the board at path (or, with no path, the one serial names) and
// makes it a flat session. Called with both locks held.
int open_session(const wchar_t* serial, const char* known_path) {
    if (hid_init() < 0) {
        hid_exit();
        return -1;
    }
    char path[kPathMaxChars + 1] = {};
    if (known_path != nullptr) {
        std::snprintf(path, sizeof path, "%s", known_path);
    } else if (!find_board_path(serial, path, sizeof path)) {
        return refuse_open(nullptr, path, 0);
    }
    NodeLock lock = lock_board_node(path);
    if (lock.error == TAV_EBUSY) return refuse_open("in use", path, lock.holder);
    if (lock.error != 0) return refuse_open(tav_strerror(lock.error), path, 0);
    hid_device* device = hid_open_path(path);
    if (device == nullptr) {
        unlock_board_node(lock);
        return refuse_open(nullptr, path, 0);
    }
    hid_set_nonblocking(device, 1);
    // Take one report left over from earlier traffic, without waiting.
    unsigned char scratch[17];
    hid_read_timeout(device, scratch, sizeof scratch, 0);
    auto session = std::make_unique<Session>();
    session->device = device;
    session->lock = lock;
    session->flat = &kFlatRules;
    // A program that had the board before, or this one before a close, may
    // have left a command whose reply is still on its way.
    session_start_stream(session.get());
    std::snprintf(session->path, sizeof session->path, "%s", path);
    flat_sessions().push_back(std::move(session));
    g_opened_device = device;
    return 0;
}

int open_locked(const wchar_t* serial, const char* path) {
    std::lock_guard flat(g_flat_mutex);
    std::lock_guard hid(g_hid_mutex);
    return open_session(serial, path);
}

// The serial table entry at a board position, or the lookup's code.
int entry_at(int index, const SerialEntry** out) {
    const int position = index == 0 ? 1 : index;
    if (g_serial_count == 0) {
        g_serial_count = scan(0);
        if (g_serial_count == 0) return 1;
    }
    if (g_serial_count < 0) return 2;
    if (position < 1 || position - 1 >= g_serial_count) return 2;
    if (position > kSerialTableSize || !g_serial_table[position - 1].present) return 3;
    *out = &g_serial_table[position - 1];
    return 0;
}

}  // namespace

Session* current_session() { return session_of(g_current_device); }

int usbhid_open(const wchar_t* serial) { return open_locked(serial, nullptr); }

namespace {

// Closes one flat board's device and releases its node; the session goes
// with it. Called with both locks held.
void close_device(std::unique_ptr<Session> session, hid_device* device) {
    NodeLock lock;
    if (session != nullptr) lock = session->lock;
    bool closed = true;
    try {
        hid_close(device);
    } catch (...) {
        closed = false;
    }
    unlock_board_node(lock);
    if (!closed) {
        platform::notify_close_error();
        return;
    }
    hid_exit();
}

// A close from a signal handler (or anything else on the thread of a running
// flat command, which holds the flat lock): the session stays until the
// command unwinds, but from now on its device is gone for it, as for the
// host. Returns the close's result.
bool g_closes_deferred = false;  // under the flat lock

int defer_close(hid_device* handle) {
    Session* s = session_of(handle);
    if (s == nullptr) return g_current_device == nullptr || handle != nullptr ? -3 : 1;
    s->close_deferred = s->device;
    s->device = nullptr;
    g_closes_deferred = true;
    if (g_opened_device == handle) g_opened_device = nullptr;
    if (g_current_device == handle) g_current_device = nullptr;
    empty_serial_table();
    return 0;
}

}  // namespace

thread_local bool t_in_flat_command = false;

void finish_deferred_closes() {
    std::lock_guard flat(g_flat_mutex);
    if (!g_closes_deferred) return;
    g_closes_deferred = false;
    std::lock_guard hid(g_hid_mutex);
    auto& sessions = flat_sessions();
    for (auto it = sessions.begin(); it != sessions.end();) {
        if ((*it)->close_deferred == nullptr) {
            ++it;
            continue;
        }
        hid_device* device = (*it)->close_deferred;
        std::unique_ptr<Session> session = std::move(*it);
        it = sessions.erase(it);
        close_device(std::move(session), device);
    }
}

int usbhid_close(hid_device* device) {
    std::lock_guard flat(g_flat_mutex);
    std::lock_guard hid(g_hid_mutex);
    // The handle is freed below: it must never be handed out again.
    if (device == g_opened_device) g_opened_device = nullptr;
    auto& sessions = flat_sessions();
    const auto it =
        std::find_if(sessions.begin(), sessions.end(), [device](const auto& s) { return s->device == device; });
    std::unique_ptr<Session> session;
    if (it != sessions.end()) {
        session = std::move(*it);
        sessions.erase(it);
    }
    close_device(std::move(session), device);
    return 0;
}

int usbhid_close_current() {
    std::lock_guard flat(g_flat_mutex);
    if (g_current_device == nullptr) return 1;
    usbhid_close(g_current_device);
    g_current_device = nullptr;
    return 0;
}

}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_ScanAvailableUsbConnection(int list) { return scan(static_cast<std::uint8_t>(list & 0xFF)); }

TAV_EXPORT int TAV_GetSerialNumber(int index, wchar_t* buffer, unsigned int size) {
    std::lock_guard flat(g_flat_mutex);
    const SerialEntry* entry = nullptr;
    if (const int r = entry_at(index, &entry); r != 0) return r;
    const std::size_t length = std::wcslen(entry->text);
    // A cut serial is never handed out as if it were whole.
    if (length > size || entry->cut) return 4;
    std::wmemcpy(buffer, entry->text, length + 1);
    return 0;
}

TAV_EXPORT int TAV_CommunicationInit(int index, hid_device** handle) {
    std::lock_guard flat(g_flat_mutex);
    int result;
    if (index == 1) {
        result = usbhid_open(nullptr);
    } else {
        const SerialEntry* entry = nullptr;
        // A failed lookup opened nothing; say so rather than pass its code on.
        // A cut serial cannot name its board: its stored path does.
        if (entry_at(index, &entry) != 0) {
            result = 1;
        } else if (entry->cut) {
            char path[kPathMaxChars + 1];
            std::memcpy(path, entry->path, sizeof path);
            result = open_locked(nullptr, path);
        } else {
            wchar_t serial[kSerialMaxChars + 1];
            std::wmemcpy(serial, entry->text, kSerialMaxChars + 1);
            result = usbhid_open(serial);
        }
    }
    *handle = g_opened_device;
    g_current_device = g_opened_device;
    return result;
}

TAV_EXPORT int TAV_CommunicationInit_withSerial(const wchar_t* serial, hid_device** handle) {
    std::lock_guard flat(g_flat_mutex);
    if (usbhid_open(serial) != 0) return 1;
    *handle = g_opened_device;
    g_current_device = g_opened_device;
    return 0;
}

TAV_EXPORT int TAV_CommunicationClose(hid_device* handle) {
    if (t_in_flat_command) return defer_close(handle);
    std::lock_guard flat(g_flat_mutex);
    if (session_of(handle) != nullptr) {
        usbhid_close(handle);
        // Another open board stays current: only its own close ends it.
        if (g_current_device == handle) g_current_device = nullptr;
        empty_serial_table();
        return 0;
    }
    if (g_current_device == nullptr) return -3;
    if (handle == nullptr) return 1;
    // Not a board this library has open: never touch it.
    return -3;
}
