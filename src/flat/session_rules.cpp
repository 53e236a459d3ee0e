// SPDX-License-Identifier: MIT
// The flat API's rules for its sessions, and its transport on the current
// device.
#include <cstdio>

#include "flat/flat.h"

#include "flat/state.h"
#include "platform/platform.h"
#include "session/session.h"

namespace tav {
namespace {

// Supplies the callbacks by which the session core treats flat sessions, and the usbhid_ calls
// that run the core on the current device. The callbacks read the flat API's global settings,
// print diagnostics when verbose, and close the current device; kFlatRules collects them. The
// usbhid_ transfers go the other way: they pick a session through flat_session and turn the core's
// Status into a flat number.
unsigned flat_reply_timeout() { return g_reply_timeout_ms.load(std::memory_order_relaxed); }

int flat_poll_budget() { return g_poll_budget; }

void close_current() { usbhid_close_current(); }

// The flat API's diagnostics, printed when its verbosity is on.
void sent(int bytes) {
    if (verbose()) std::printf("Sent %d bytes\n", bytes);
}

void write_failed(const wchar_t* error) {
    if (!verbose()) return;
    std::printf("Unable to write via hid\n");
    std::printf("Error: %ls\n", error);
}

void read_waiting(bool first) {
    if (verbose()) std::printf(first ? "read waiting... " : ".");
}

void read_failed() {
    if (verbose()) std::printf("Unable to read() HID target\n");
}

void reply_done(std::int64_t write_start, std::int64_t reply_end) {
    if (!verbose()) return;
    // Ticks to milliseconds: 25000 ticks at 10000000 per second give 25000 * 1000 / 10000000 =
    // 2.5.
    const float elapsed_ms =
        static_cast<float>(reply_end - write_start) * 1000.0f / static_cast<float>(platform::counter_frequency());
    std::printf("\t");
    std::printf("USB Wait time (ms): %f\n", static_cast<double>(elapsed_ms));
}

// Created on first use and never deleted, so the reference stays valid even while static objects
// are being destroyed at exit.
Session& no_device_session() {
    static Session* const session = [] {
        auto* s = new Session;
        s->flat = &kFlatRules;
        return s;
    }();
    return *session;
}

}  // namespace

// The order is what binds each function to its role. close_current and read_failed have the same
// signature, so swapping them would still compile.
const FlatRules kFlatRules = {flat_reply_timeout, flat_poll_budget, close_current, sent,
                              write_failed,       read_waiting,     read_failed,   reply_done};

Session* flat_session() {
    Session* s = current_session();
    return s != nullptr ? s : &no_device_session();
}

int usbhid_write_command(const char* text, int length) {
    return flat_transport_code(session_write_text(flat_session(), text, length));
}

int usbhid_write_block(const unsigned char* block, int length) {
    return flat_transport_code(session_write_block(flat_session(), block, length));
}

// Passes current_session() on as it is, null included, where the transfers fall back to the
// session without a device.
const wchar_t* usbhid_error_text() { return session_error_text(current_session()); }

int usbhid_read_response(char* reply, AnnouncedLength announced_length) {
    return flat_transport_code(session_read_reply(flat_session(), reply, announced_length));
}

}  // namespace tav
