// SPDX-License-Identifier: MIT
// The flat API's rules for its sessions, and its transport on the current
// device.
#include "flat/flat.h"

#include "flat/state.h"
#include "platform/platform.h"
#include "session/session.h"

namespace tav {
namespace {

bool flat_verbose() { return verbose(); }

unsigned flat_reply_timeout() { return g_reply_timeout_ms.load(std::memory_order_relaxed); }

int flat_poll_budget() { return g_poll_budget; }

void note_write_start(std::int64_t counter) {
    if (g_perf_frequency == 0) g_perf_frequency = platform::counter_frequency();
    g_write_start_time = counter;
}

void note_reply_end(std::int64_t counter) { g_reply_end_time = counter; }

void close_current() { usbhid_close_current(); }

Session& no_device_session() {
    static Session* const session = [] {
        auto* s = new Session;
        s->flat = &kFlatRules;
        return s;
    }();
    return *session;
}

}  // namespace

const FlatRules kFlatRules = {flat_verbose, flat_reply_timeout, flat_poll_budget,
                              note_write_start, note_reply_end, close_current};

Session* flat_session() {
    Session* s = current_session();
    return s != nullptr ? s : &no_device_session();
}

int usbhid_write_command(const char* text, int length) { return session_write_text(flat_session(), text, length); }

int usbhid_write_block(const unsigned char* block, int length) {
    return session_write_block(flat_session(), block, length);
}

const wchar_t* usbhid_error_text() { return session_error_text(current_session()); }

int usbhid_read_response(char* reply, AnnouncedLength announced_length) {
    return session_read_reply(flat_session(), reply, announced_length);
}

}  // namespace tav
