// Collecting one reply from 64-byte input reports.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>

#include "frame/state.h"
#include "platform/platform.h"
#include "tav.h"
#include "transport/stale_input.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr int kInputBufferSize = 128;
constexpr int kFirstWaitMs = 1;
constexpr int kLongWaitMs = 10;
constexpr int kShortWaits = 9;
constexpr int kWaitingNoticeAt = 10;
// The longest reply a board can announce: a block read reply of 65535 data
// bytes. Past this many reports a reply is a flood, not a reply.
constexpr int kMaxReplyReports = (5 + 65535 + 1 + kReplyPayload - 1) / kReplyPayload;
// How long to wait for the rest of an abandoned reply when no reply timeout
// is set: a reply's reports follow each other within a few frames.
constexpr int kDefaultDiscardWaitMs = 10;

bool holds_newline(const unsigned char* bytes, int length) {
    return length > 0 && std::memchr(bytes, 0x0A, static_cast<std::size_t>(length)) != nullptr;
}

std::int64_t deadline_after(unsigned milliseconds) {
    return platform::counter_now() +
           static_cast<std::int64_t>(milliseconds) * platform::counter_frequency() / 1000;
}

int milliseconds_until(std::int64_t deadline) {
    const std::int64_t left = deadline - platform::counter_now();
    if (left <= 0) return 0;
    const std::int64_t per_ms = platform::counter_frequency() / 1000;
    return static_cast<int>((left + per_ms - 1) / per_ms);
}

// Waits for one input report. Each poll waits on the device for as long as
// the poll would otherwise have slept, so a report is taken the moment it
// arrives. Returns 0 with the report's length in *length, or a result code.
int wait_for_report(unsigned char* input, int* length) {
    std::memset(input, 0, kInputBufferSize);
    int empty_polls = 0;
    int budget = g_poll_budget;
    const unsigned timeout = g_reply_timeout_ms.load(std::memory_order_relaxed);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    for (;;) {
        if (g_current_device == nullptr) return TAV_READ_NO_DEVICE;
        int wait_ms = empty_polls < kShortWaits ? kFirstWaitMs : kLongWaitMs;
        if (timeout != 0) {
            const int left = milliseconds_until(deadline);
            if (left == 0) return TAV_REPLY_TIMEOUT;
            if (left < wait_ms) wait_ms = left;
        }
        const int r = hid_read_timeout(g_current_device, input, kInputBufferSize, wait_ms);
        if (r == 0) {
            ++empty_polls;
            if (--budget == 0) return TAV_REPLY_TIMEOUT;
            if (empty_polls >= kWaitingNoticeAt && verbose()) {
                std::printf(empty_polls == kWaitingNoticeAt ? "read waiting... " : ".");
            }
            continue;
        }
        if (r < 0) {
            if (verbose()) std::printf("Unable to read() HID target\n");
            return TAV_READ_FAILED;
        }
        *length = r;
        return 0;
    }
}

void print_reply_time() {
    const float elapsed_ms = static_cast<float>(g_reply_end_time - g_write_start_time) * 1000.0f /
                             static_cast<float>(g_perf_frequency);
    std::printf("\t");
    std::printf("USB Wait time (ms): %f\n", static_cast<double>(elapsed_ms));
}

// A reply given up before its end leaves reports on their way.
int abandon(int result) {
    g_discard_stale_input = true;
    return result;
}

}  // namespace

void discard_stale_input() {
    if (!g_discard_stale_input) return;
    g_discard_stale_input = false;
    if (g_current_device == nullptr) return;
    const unsigned timeout = g_reply_timeout_ms.load(std::memory_order_relaxed);
    const int wait_ms = timeout != 0 ? static_cast<int>(timeout) : kDefaultDiscardWaitMs;
    unsigned char input[kInputBufferSize];
    for (int i = 0; i < kMaxReplyReports; ++i) {
        const int r = hid_read_timeout(g_current_device, input, sizeof input, wait_ms);
        if (r <= 0 || holds_newline(input, r)) return;
    }
}

int usbhid_read_response(char* reply, AnnouncedLength announced_length) {
    // Nothing stale or uninitialised may reach a host through a field or a copy.
    std::memset(reply, 0, kReplyBufferSize);
    unsigned char input[kInputBufferSize];
    int accepted = 0;
    int expected = 0;
    bool dropped = false;
    for (;;) {
        int length = 0;
        if (const int r = wait_for_report(input, &length); r != 0) {
            return r == TAV_REPLY_TIMEOUT ? abandon(r) : r;
        }
        const bool ends = holds_newline(input, length);
        if (length != kReportSize) return ends ? TAV_BAD_REPORT_LENGTH : abandon(TAV_BAD_REPORT_LENGTH);
        g_reply_end_time = platform::counter_now();
        if (input[0] != 1) return ends ? TAV_BAD_REPORT_ID : abandon(TAV_BAD_REPORT_ID);
        if (accepted == 0 && input[1] != '<') {
            return ends ? TAV_BAD_REPLY_START : abandon(TAV_BAD_REPLY_START);
        }
        if (accepted < kReplyReports) {
            std::memcpy(reply + kReplyPayload * accepted, input + 1, kReplyPayload);
        } else {
            dropped = true;
        }
        ++accepted;
        if (accepted == 1 && announced_length != nullptr) expected = announced_length(reply);
        if (ends && accepted * kReplyPayload >= expected) break;
        if (accepted >= kMaxReplyReports) return abandon(TAV_REPLY_TOO_LONG);
    }
    if (dropped) return TAV_REPLY_TOO_LONG;
    if (verbose()) print_reply_time();
    return 0;
}

}  // namespace tav
