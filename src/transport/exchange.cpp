// One exchange on a session: writing a command in 64-byte output reports,
// collecting its reply from 64-byte input reports, and keeping the reply
// stream in step with the commands.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr unsigned char kReportId = 1;
constexpr int kInputBufferSize = 128;
constexpr int kFirstWaitMs = 1;
constexpr int kLongWaitMs = 10;
constexpr int kShortWaits = 9;
constexpr int kWaitingNoticeAt = 10;
// The longest reply a board can announce: a block read reply of 65535 data
// bytes. Past this many reports a reply is a flood, not a reply.
constexpr int kMaxReplyReports = (5 + 65535 + 1 + kReplyPayload - 1) / kReplyPayload;
// Reports dropped before a command at most; a board that floods faster than
// this is dealt with by the re-synchronisation's deadline.
constexpr int kMaxDrainedReports = 4 * kMaxReplyReports;

constexpr char kPing[] = ">P\n";

bool holds_newline(const unsigned char* bytes, int length) {
    return length > 0 && std::memchr(bytes, 0x0A, static_cast<std::size_t>(length)) != nullptr;
}

// The reply to a presence check: "<1|PONG" ending its line or its field.
bool is_pong(const unsigned char* input, int length) {
    return length == kReportSize && input[0] == kReportId && std::memcmp(input + 1, "<1|PONG", 7) == 0 &&
           (input[8] == '\n' || input[8] == '|');
}

std::int64_t counts_per_ms() { return platform::counter_frequency() / 1000; }

std::int64_t deadline_after(unsigned milliseconds) {
    return platform::counter_now() + static_cast<std::int64_t>(milliseconds) * counts_per_ms();
}

int milliseconds_until(std::int64_t deadline) {
    const std::int64_t left = deadline - platform::counter_now();
    if (left <= 0) return 0;
    const std::int64_t ms = (left + counts_per_ms() - 1) / counts_per_ms();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::int64_t earlier(std::int64_t a, std::int64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

unsigned timeout_of(const Session& s) { return s.flat != nullptr ? s.flat->reply_timeout_ms() : s.timeout_ms; }

bool flat_verbose(const Session& s) { return s.flat != nullptr && s.flat->verbose(); }

void trace(const Session& s, int direction, const unsigned char* report, int length) {
    if (s.trace != nullptr) s.trace(s.trace_context, direction, report, static_cast<std::size_t>(length));
}

// The process-wide times belong to the flat API; handles on other threads
// keep their own.
void start_timing(Session* s) {
    if (s == nullptr) return;
    s->write_start = platform::counter_now();
    if (s->flat != nullptr) s->flat->note_write_start(s->write_start);
}

int write_report(Session& s, const unsigned char* report) {
    trace(s, 0, report, kReportSize);
    return hid_write(s.device, report, kReportSize);
}

}  // namespace

const wchar_t* session_error_text(const Session* s) {
    if (s == nullptr || s->device == nullptr) return L"ERR";
    const wchar_t* text = hid_error(s->device);
    return text != nullptr ? text : L"";
}

namespace {

// A report write failed. A flat session's device is closed (it is the
// current one) and must not be touched afterwards; a handle stays open but
// dead until it is closed.
int write_failed(Session* s) {
    if (s == nullptr) return TAV_WRITE_FAILED;
    if (s->flat != nullptr) {
        if (s->flat->verbose()) {
            std::printf("Unable to write via hid\n");
            std::printf("Error: %ls\n", session_error_text(s));
        }
        s->flat->close_current();
    } else {
        s->dead = TAV_EIO;
    }
    return TAV_WRITE_FAILED;
}

// Sequence byte of block report k of n (1-based): the last report carries the
// newline, and the tenth 0 so that 10 never marks any other report.
unsigned char sequence_byte(int k, int n) {
    if (k == n) return 0x0A;
    if (k == 10) return 0x00;
    return static_cast<unsigned char>(k);
}

// Waits for one input report until the deadline (0: none). The flat API
// polls with short waits (each poll waits on the device for as long as it
// would otherwise have slept, so a report is taken the moment it arrives)
// and counts its empty polls against the poll budget; the handle API blocks
// until a report or the deadline, in slices that end as soon as the call
// is cancelled. A signal does not end the wait.
int next_report(Session& s, unsigned char* input, int* length, std::int64_t deadline, bool diagnostics) {
    std::memset(input, 0, kInputBufferSize);
    int empty_polls = 0;
    int budget = s.flat != nullptr ? s.flat->poll_budget() : 0;
    for (;;) {
        if (s.device == nullptr) return TAV_READ_NO_DEVICE;
        if (session_cancelled(s)) return kReadCancelled;
        int wait_ms = s.cancel_word != nullptr ? kCancelSliceMs : -1;
        if (s.flat != nullptr) wait_ms = empty_polls < kShortWaits ? kFirstWaitMs : kLongWaitMs;
        if (deadline != 0) {
            const int left = milliseconds_until(deadline);
            if (left == 0) return TAV_REPLY_TIMEOUT;
            if (wait_ms < 0 || left < wait_ms) wait_ms = left;
        }
        const int r = hid_read_timeout(s.device, input, kInputBufferSize, wait_ms);
        if (r == 0) {
            if (s.flat == nullptr) continue;
            ++empty_polls;
            if (--budget == 0) return TAV_REPLY_TIMEOUT;
            if (diagnostics && empty_polls >= kWaitingNoticeAt && s.flat->verbose()) {
                std::printf(empty_polls == kWaitingNoticeAt ? "read waiting... " : ".");
            }
            continue;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (diagnostics && flat_verbose(s)) std::printf("Unable to read() HID target\n");
            return TAV_READ_FAILED;
        }
        *length = r;
        s.last_report_at = platform::counter_now();
        trace(s, 1, input, r > kReportSize ? kReportSize : r);
        return 0;
    }
}

void print_reply_time(const Session& s) {
    const float elapsed_ms = static_cast<float>(s.reply_end - s.write_start) * 1000.0f /
                             static_cast<float>(platform::counter_frequency());
    std::printf("\t");
    std::printf("USB Wait time (ms): %f\n", static_cast<double>(elapsed_ms));
}

void owe_pong(Session& s, std::int64_t written_at) {
    if (s.pongs_outstanding++ == 0) s.owed_since = written_at;
}

void pong_arrived(Session& s) {
    if (s.pongs_outstanding > 0 && --s.pongs_outstanding == 0) s.owed_since = 0;
}

void forget_owed_pongs(Session& s) {
    s.pongs_outstanding = 0;
    s.owed_since = 0;
}

// A reply given up before its end may leave reports on their way: the next
// exchange re-synchronises. A presence check given up keeps its PONG owed
// to the stream, even when a rejected report looked like one: it may have
// been a stray, and owing one PONG too many only costs a re-synchronisation
// a short silence, where owing one too few would hand a PONG to a later
// command as its reply.
int abandon(Session& s, int result) {
    s.resync_needed = true;
    if (s.expect_pong) owe_pong(s, s.write_start);
    s.expect_pong = false;
    return result;
}

int write_ping(Session& s) {
    if (s.device == nullptr) return write_failed(&s);
    unsigned char report[kReportSize] = {kReportId};
    std::memcpy(report + 1, kPing, sizeof kPing - 1);
    const std::int64_t written_at = platform::counter_now();
    if (write_report(s, report) < 0) return write_failed(&s);
    owe_pong(s, written_at);
    return 0;
}

// Silent since the last report, and since the oldest presence check owed
// was written (a board that never answered it has no last report).
bool quiet_for(const Session& s, std::int64_t now) {
    const std::int64_t since = s.last_report_at > s.owed_since ? s.last_report_at : s.owed_since;
    return since != 0 && now - since >= static_cast<std::int64_t>(kQuietMs) * counts_per_ms();
}

// Sends a presence check and drops every report up to and including the
// PONGs owed to the stream and its own. The handle's timeout bounds it (none
// when the timeout is 0); a flat board without a timeout gets a fixed window.
int resync(Session& s) {
    const std::int64_t now = platform::counter_now();
    if (s.pongs_outstanding > 0 && quiet_for(s, now)) {
        // Silence longer than any exchange: the PONGs owed were lost.
        forget_owed_pongs(s);
    }
    const unsigned timeout = timeout_of(s);
    std::int64_t deadline = 0;
    if (timeout != 0) {
        deadline = deadline_after(timeout);
    } else if (s.flat != nullptr) {
        deadline = deadline_after(kResyncWindowMs);
    }
    // The board answers in order, so this presence check's PONG comes last,
    // behind the owed ones, and at most as long after the last of them as
    // this check was written after the oldest owed one (a board's latency is
    // the same for both), give or take the drain window.
    const std::int64_t spread = (s.owed_since != 0 ? now - s.owed_since : 0) + kDrainWindowMs * counts_per_ms();
    if (const int r = write_ping(s); r != 0) return r;
    unsigned char input[kInputBufferSize];
    bool pong_seen = false;
    for (;;) {
        // Once a PONG has come and then nothing for that long, no PONG is
        // still on its way: the count held one that was lost, or that came
        // inside another reply.
        const std::int64_t quiet = pong_seen ? s.last_report_at + spread : 0;
        int length = 0;
        const int r = next_report(s, input, &length, earlier(deadline, quiet), false);
        if (r == TAV_REPLY_TIMEOUT && quiet != 0 && earlier(deadline, quiet) == quiet) {
            forget_owed_pongs(s);
            s.resync_needed = false;
            return 0;
        }
        if (r != 0) return r;
        if (!is_pong(input, length)) continue;
        pong_seen = true;
        pong_arrived(s);
        if (s.pongs_outstanding == 0) {
            s.resync_needed = false;
            return 0;
        }
    }
}

// Drops every report already waiting. Input nobody asked for means that
// whatever sent it may send more: the stream needs re-synchronising.
void drop_waiting_input(Session& s) {
    unsigned char input[kInputBufferSize];
    // The device may go during the drain (a flat close from a signal handler).
    for (int i = 0; i < kMaxDrainedReports && s.device != nullptr; ++i) {
        const int r = hid_read_timeout(s.device, input, sizeof input, 0);
        if (r < 0 && errno == EINTR) continue;
        // A failing device is the command's own read to report.
        if (r <= 0) break;
        trace(s, 1, input, r > kReportSize ? kReportSize : r);
        s.resync_needed = true;
        if (is_pong(input, r)) pong_arrived(s);
    }
}

}  // namespace

int session_prepare(Session* s) {
    if (s == nullptr || s->device == nullptr) return 0;
    drop_waiting_input(*s);
    if (!s->resync_needed) return 0;
    if (const int r = resync(*s); r != 0) return r;
    // A copy of the PONG, or anything else already behind it, would be taken
    // for the command's reply: drop it too. (It leaves the stream marked, so
    // a board that keeps sending copies is re-synchronised every time.)
    drop_waiting_input(*s);
    return 0;
}

int session_write_text(Session* s, const char* text, int length) {
    start_timing(s);
    unsigned char report[kReportSize];
    if (s != nullptr) s->expect_pong = length >= 2 && text[0] == '>' && text[1] == 'P';
    if (length <= kTextPayload) {
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        if (length > 0) std::memcpy(report + 1, text, static_cast<std::size_t>(length));
        if (s == nullptr || s->device == nullptr) return -2;
        if (write_report(*s, report) < 0) return write_failed(s);
        return 0;
    }
    if (length > kMaxTransfer) return 12;
    for (int offset = 0; offset < length; offset += kTextPayload) {
        if (s == nullptr || s->device == nullptr) return write_failed(s);
        const int chunk = length - offset < kTextPayload ? length - offset : kTextPayload;
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        std::memcpy(report + 1, text + offset, static_cast<std::size_t>(chunk));
        const int written = write_report(*s, report);
        if (written < 0) return write_failed(s);
        if (flat_verbose(*s)) std::printf("Sent %d bytes\n", written);
    }
    return 0;
}

int session_write_block(Session* s, const unsigned char* block, int length) {
    start_timing(s);
    if (s != nullptr) s->expect_pong = false;
    if (length > kMaxTransfer) return 12;
    const int n = (length + kBlockPayload - 1) / kBlockPayload;
    unsigned char report[kReportSize];
    for (int k = 1; k <= n; ++k) {
        if (s == nullptr || s->device == nullptr) return write_failed(s);
        const int offset = (k - 1) * kBlockPayload;
        const int chunk = length - offset < kBlockPayload ? length - offset : kBlockPayload;
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        std::memcpy(report + 1, block + offset, static_cast<std::size_t>(chunk));
        report[kReportSize - 1] = sequence_byte(k, n);
        const int written = write_report(*s, report);
        if (written < 0) return write_failed(s);
        if (flat_verbose(*s)) std::printf("Sent %d bytes\n", written);
    }
    return 0;
}

int session_write_check(Session* s) {
    if (s == nullptr || s->device == nullptr) return write_failed(s);
    return write_ping(*s);
}

int session_read_check(Session* s) {
    if (s == nullptr) return TAV_READ_NO_DEVICE;
    const unsigned timeout = timeout_of(*s);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    unsigned char input[kInputBufferSize];
    int length = 0;
    if (const int r = next_report(*s, input, &length, deadline, false); r != 0) {
        s->resync_needed = true;
        return r;
    }
    if (!is_pong(input, length)) {
        // A report between the reply and the PONG: the reply may have been
        // another command's, and this command's is still to come.
        s->resync_needed = true;
        return TAV_MALFORMED_REPLY;
    }
    pong_arrived(*s);
    return 0;
}

int session_read_reply(Session* s, char* reply, AnnouncedLength announced_length) {
    // Nothing stale or uninitialised may reach a host through a field or a copy.
    std::memset(reply, 0, kReplyBufferSize);
    if (s == nullptr) return TAV_READ_NO_DEVICE;
    const unsigned timeout = timeout_of(*s);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    std::int64_t drain_deadline = 0;
    unsigned char input[kInputBufferSize];
    int accepted = 0;
    int expected = 0;
    bool dropped = false;
    for (;;) {
        int length = 0;
        if (const int r = next_report(*s, input, &length, earlier(deadline, drain_deadline), true); r != 0) {
            if (r == TAV_READ_NO_DEVICE) return r;
            // The announced rest of a binary reply did not follow its newline.
            if (r == TAV_REPLY_TIMEOUT && drain_deadline != 0 && earlier(deadline, drain_deadline) == drain_deadline) {
                return abandon(*s, TAV_REPLY_INCOMPLETE);
            }
            return abandon(*s, r);
        }
        const bool ends = holds_newline(input, length);
        if (length != kReportSize) return abandon(*s, TAV_BAD_REPORT_LENGTH);
        s->reply_end = platform::counter_now();
        if (s->flat != nullptr) s->flat->note_reply_end(s->reply_end);
        if (input[0] != kReportId) return abandon(*s, TAV_BAD_REPORT_ID);
        if (accepted == 0 && input[1] != '<') return abandon(*s, TAV_BAD_REPLY_START);
        if (accepted < kReplyReports) {
            std::memcpy(reply + kReplyPayload * accepted, input + 1, kReplyPayload);
        } else {
            dropped = true;
        }
        ++accepted;
        if (accepted == 1 && announced_length != nullptr) expected = announced_length(reply);
        if (ends && accepted * kReplyPayload >= expected) break;
        if (accepted >= kMaxReplyReports) return abandon(*s, TAV_REPLY_TOO_LONG);
        if (ends || drain_deadline != 0) drain_deadline = deadline_after(kDrainWindowMs);
    }
    s->expect_pong = false;
    if (dropped) return TAV_REPLY_TOO_LONG;
    if (flat_verbose(*s)) print_reply_time(*s);
    return 0;
}

}  // namespace tav
