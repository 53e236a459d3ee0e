// SPDX-License-Identifier: MIT
// One exchange on a session: writing a command in 64-byte output reports,
// collecting its reply from 64-byte input reports, and keeping the reply
// stream in step with the commands.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "tav.h"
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
// Reports dropped before a command at most; a board that floods faster than
// this is dealt with by the re-synchronisation's deadline.
constexpr int kMaxDrainedReports = 4 * kMaxReplyReports;

bool holds_newline(const unsigned char* bytes, int length) {
    return length > 0 && std::memchr(bytes, 0x0A, static_cast<std::size_t>(length)) != nullptr;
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

void trace(const Session& s, int direction, const unsigned char* report, int length) {
    if (s.trace != nullptr) s.trace(s.trace_context, direction, report, static_cast<std::size_t>(length));
}

void start_timing(Session* s) {
    if (s == nullptr) return;
    s->write_start = platform::counter_now();
}

int write_report(Session& s, const unsigned char* report) {
    hid_device* const device = s.device;
    if (device == nullptr) return -1;
    trace(s, 0, report, kReportSize);
    return hid_write(device, report, kReportSize);
}

}  // namespace

const wchar_t* session_error_text(const Session* s) {
    hid_device* const device = s != nullptr ? s->device.load() : nullptr;
    if (device == nullptr) return L"ERR";
    const wchar_t* text = hid_error(device);
    return text != nullptr ? text : L"";
}

namespace {

// A report write failed. A flat session's device is closed (it is the
// current one) and must not be touched afterwards; a handle stays open but
// dead until it is closed.
Status write_failed(Session* s) {
    if (s == nullptr) return Status::write_failed;
    if (s->flat != nullptr) {
        s->flat->write_failed(session_error_text(s));
        s->flat->close_current();
    } else {
        s->dead = TAV_EIO;
    }
    return Status::write_failed;
}

// Waits for one input report until the deadline (0: none). The flat API
// polls with short waits (each poll waits on the device for as long as it
// would otherwise have slept, so a report is taken the moment it arrives)
// and counts its empty polls against the poll budget; the handle API blocks
// until a report or the deadline, in slices that end as soon as the call
// is cancelled. A signal does not end the wait.
Status next_report(Session& s, unsigned char* input, int* length, std::int64_t deadline, bool diagnostics) {
    std::memset(input, 0, kInputBufferSize);
    int empty_polls = 0;
    int budget = s.flat != nullptr ? s.flat->poll_budget() : 0;
    for (;;) {
        hid_device* const device = s.device;
        if (device == nullptr) return Status::read_no_device;
        if (session_cancelled(s)) return Status::read_cancelled;
        int wait_ms = s.cancel_word != nullptr ? kCancelSliceMs : -1;
        // The flat API's polls: the short ones all in one wait, counted as
        // the polls it stands for, so that a reply within them costs no
        // wake-up; then one wait per long poll, each with its notice.
        int polls = 1;
        if (s.flat != nullptr) {
            const bool short_polls = empty_polls < kShortWaits;
            polls = short_polls ? kShortWaits - empty_polls : 1;
            if (polls > budget) polls = budget;
            if (polls < 1) polls = 1;
            wait_ms = short_polls ? polls * kFirstWaitMs : kLongWaitMs;
        }
        if (deadline != 0) {
            const int left = milliseconds_until(deadline);
            if (left == 0) return Status::reply_timeout;
            if (wait_ms < 0 || left < wait_ms) {
                wait_ms = left;
                if (s.flat != nullptr && empty_polls < kShortWaits && left < polls) polls = left;
            }
        }
        const int r = hid_read_timeout(device, input, kInputBufferSize, wait_ms);
        if (r == 0) {
            if (s.flat == nullptr) continue;
            empty_polls += polls;
            budget -= polls;
            if (budget <= 0) return Status::reply_timeout;
            if (diagnostics && empty_polls >= kWaitingNoticeAt) s.flat->read_waiting(empty_polls == kWaitingNoticeAt);
            continue;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            if (diagnostics && s.flat != nullptr) s.flat->read_failed();
            return Status::read_failed;
        }
        *length = r;
        trace(s, 1, input, r > kReportSize ? kReportSize : r);
        return Status::ok;
    }
}

// ---------------------------------------------------------------------------
// The answers the stream owes, and the markers that settle them.

bool learning(Answer k) { return k == Answer::learning_firmware || k == Answer::learning_hardware; }

void owe(Session& s, Answer k) {
    OwedAnswers& o = s.owed;
    if (o.count == kOwedLimit) {
        std::memmove(o.kinds, o.kinds + 1, sizeof o.kinds[0] * (kOwedLimit - 1));
        --o.count;
    }
    o.kinds[o.count++] = k;
}

void settle_first(Session& s, int n) {
    OwedAnswers& o = s.owed;
    if (n >= o.count) {
        o.count = 0;
        return;
    }
    std::memmove(o.kinds, o.kinds + n, sizeof o.kinds[0] * static_cast<std::size_t>(o.count - n));
    o.count -= n;
}

// An answer of kind k came. The board answers in order, so it settles the
// first owed answer of that kind and every one written before it: those came
// already, or never will. A version read whose reply is still being learned
// stops this: until its reply is known, a PONG behind it cannot be told
// from one in front of it.
void settle_through(Session& s, Answer k) {
    if (k == Answer::other) return;
    const OwedAnswers& o = s.owed;
    for (int i = 0; i < o.count; ++i) {
        if (learning(o.kinds[i])) return;
        if (o.kinds[i] == k) {
            settle_first(s, i + 1);
            return;
        }
    }
}

bool owes(const Session& s, Answer k) {
    for (int i = 0; i < s.owed.count; ++i) {
        if (s.owed.kinds[i] == k) return true;
    }
    return false;
}

bool owes_only_pongs(const Session& s) {
    for (int i = 0; i < s.owed.count; ++i) {
        if (s.owed.kinds[i] != Answer::pong) return false;
    }
    return true;
}

// Learning versions the board would not answer are given up: their replies
// are owed as any other.
void forget_learning(Session& s) {
    for (int i = 0; i < s.owed.count; ++i) {
        if (learning(s.owed.kinds[i])) s.owed.kinds[i] = Answer::other;
    }
}

constexpr char kFirmwareRead[] = ">D|V\n";
// The hardware version keyword travels with its zero byte.
constexpr char kHardwareRead[] = ">D|HWVER\0\n";
constexpr int kFirmwareReadLength = sizeof kFirmwareRead - 1;
constexpr int kHardwareReadLength = sizeof kHardwareRead - 1;

bool usable(const Session& s, Answer k) {
    switch (k) {
    case Answer::pong: return true;
    case Answer::firmware: return s.markers.learned;
    case Answer::hardware: return s.markers.learned && s.markers.hardware_distinct;
    default: return false;
    }
}

// What a command asks the board for, as far as its answer can be told apart.
Answer answer_of(const Session& s, const char* text, int length) {
    if (length >= 2 && text[0] == '>' && text[1] == 'P') return Answer::pong;
    if (s.markers.unavailable) return Answer::other;
    // The version reads as the library sends them, and as a host may send
    // them on the raw channel (with or without the keyword's zero byte).
    auto keyword = [&](const char* word) {
        const int n = static_cast<int>(std::strlen(word));
        return length > n && std::memcmp(text, word, static_cast<std::size_t>(n)) == 0 &&
               (text[n] == '\n' || (text[n] == '\0' && length > n + 1 && text[n + 1] == '\n'));
    };
    if (keyword(">D|V")) return Answer::firmware;
    if (keyword(">D|HWVER")) {
        return s.markers.learned && !s.markers.hardware_distinct ? Answer::firmware : Answer::hardware;
    }
    return Answer::other;
}

// The report's payload is this one-report line (newline included).
bool is_line(const unsigned char* input, const char* line) {
    const std::size_t n = std::strlen(line);
    return n != 0 && std::memcmp(input + 1, line, n) == 0;
}

// Which marker answer an input report is; other for anything else.
Answer classify(const Session& s, const unsigned char* input, int length) {
    if (length != kReportSize || input[0] != kReportId) return Answer::other;
    if (report_is_pong(input, length)) return Answer::pong;
    if (s.markers.learned) {
        if (is_line(input, s.markers.firmware)) return Answer::firmware;
        if (s.markers.hardware_distinct && is_line(input, s.markers.hardware)) return Answer::hardware;
    }
    return Answer::other;
}

// Where a report read in checked mode stands, between a command and the
// answer of its check.
enum class InWindow {
    candidate,  // may be the command's reply
    passed_over,  // cannot be: junk that never parses as a reply, or a
    // marker answer of another kind (a copy, or an earlier
    // check's answer)
    check_answer,  // the check's answer
};

// Junk: a line that never parses as a reply (its status is neither 0 nor 1).
bool is_junk(const unsigned char* input, int length) {
    return length == kReportSize && input[0] == kReportId && input[1] == '<' && input[2] != '0' && input[2] != '1' &&
           holds_newline(input + 1, kReplyPayload);
}

InWindow in_window(const Session& s, const unsigned char* input, int length) {
    if (is_junk(input, length)) return InWindow::passed_over;
    const Answer k = classify(s, input, length);
    if (k == Answer::other || k == s.in_flight) return InWindow::candidate;
    return k == s.markers.last_check ? InWindow::check_answer : InWindow::passed_over;
}

// A one-report reply line: '<', a status, its fields, the newline. line gets
// it (newline included, zero after) when it fits.
bool one_report_line(const unsigned char* input, int length, char* line) {
    if (length != kReportSize || input[0] != kReportId || input[1] != '<') return false;
    const auto* end = static_cast<const unsigned char*>(std::memchr(input + 1, '\n', kReplyPayload));
    if (end == nullptr) return false;
    const std::size_t n = static_cast<std::size_t>(end - (input + 1)) + 1;
    if (n >= kMarkerAnswerSize) return false;
    std::memset(line, 0, kMarkerAnswerSize);
    std::memcpy(line, input + 1, n);
    return true;
}

// A version reply: a success with a text, in one report, and no PONG (a
// text may start with those letters: "<1|PONGX" is a version).
bool version_line(const char* line) {
    const bool pong = std::strncmp(line, "<1|PONG", 7) == 0 && (line[7] == '\n' || line[7] == '|');
    return std::strncmp(line, "<1|", 3) == 0 && line[3] != '\n' && !pong;
}

void stamp(Session& s, Answer k) { s.markers.last_written[static_cast<int>(k)] = ++s.markers.writes; }

// The marker kind least recently written that is usable, owed by nobody,
// and none of the kinds excluded.
Answer least_recent_free(const Session& s, Answer not_this = Answer::other, Answer nor_this = Answer::other,
                         Answer nor_that = Answer::other) {
    Answer best = Answer::other;
    for (const Answer k : {Answer::pong, Answer::firmware, Answer::hardware}) {
        if (!usable(s, k) || owes(s, k) || k == not_this || k == nor_this || k == nor_that) continue;
        if (best == Answer::other ||
            s.markers.last_written[static_cast<int>(k)] < s.markers.last_written[static_cast<int>(best)]) {
            best = k;
        }
    }
    return best;
}

int owed_of(const Session& s, Answer k) {
    int n = 0;
    for (int i = 0; i < s.owed.count; ++i) n += s.owed.kinds[i] == k;
    return n;
}

// Of the usable kinds, the one owed the fewest times (of those, the least
// recently written).
Answer least_owed(const Session& s) {
    Answer best = Answer::other;
    for (const Answer k : {Answer::pong, Answer::firmware, Answer::hardware}) {
        if (!usable(s, k)) continue;
        if (best == Answer::other || owed_of(s, k) < owed_of(s, best) ||
            (owed_of(s, k) == owed_of(s, best) &&
             s.markers.last_written[static_cast<int>(k)] < s.markers.last_written[static_cast<int>(best)])) {
            best = k;
        }
    }
    return best;
}

Status write_line(Session& s, const char* text, int length) {
    if (s.device == nullptr) return write_failed(&s);
    unsigned char report[kReportSize] = {kReportId};
    std::memcpy(report + 1, text, static_cast<std::size_t>(length));
    if (write_report(s, report) < 0) return write_failed(&s);
    return Status::ok;
}

Status write_marker(Session& s, Answer k) {
    const char* text = kPresenceCheck;
    int length = static_cast<int>(sizeof kPresenceCheck - 1);
    if (k == Answer::firmware || k == Answer::learning_firmware) {
        text = kFirmwareRead;
        length = kFirmwareReadLength;
    } else if (k == Answer::hardware || k == Answer::learning_hardware) {
        text = kHardwareRead;
        length = kHardwareReadLength;
    }
    // Owed once written: a marker that never reached the board (a write
    // that failed, or threw in a test double) must not be waited for.
    if (const Status r = write_line(s, text, length); r != Status::ok) return r;
    owe(s, k);
    stamp(s, k == Answer::learning_firmware ? Answer::firmware : k == Answer::learning_hardware ? Answer::hardware : k);
    return Status::ok;
}

// Two version reads and a presence check behind them: the answers to learn
// the version replies from, and the PONG that shows where they end.
Status write_learning(Session& s) {
    if (const Status r = write_marker(s, Answer::learning_firmware); r != Status::ok) return r;
    if (const Status r = write_marker(s, Answer::learning_hardware); r != Status::ok) return r;
    return write_marker(s, Answer::pong);
}

// The version replies are known now: the version reads still owed for
// learning are owed as what they are.
void learn(Session& s, const char* firmware, const char* hardware) {
    Markers& m = s.markers;
    std::memcpy(m.firmware, firmware, sizeof m.firmware);
    std::memcpy(m.hardware, hardware, sizeof m.hardware);
    m.learned = true;
    m.hardware_distinct = std::strcmp(firmware, hardware) != 0;
    for (int i = 0; i < s.owed.count; ++i) {
        Answer& k = s.owed.kinds[i];
        if (k == Answer::learning_firmware) k = Answer::firmware;
        if (k == Answer::learning_hardware) k = m.hardware_distinct ? Answer::hardware : Answer::firmware;
    }
}

// The replies read since the learning pair was written or the last PONG,
// for learning: a learning pair is two version replies right in front of
// its PONG, and nothing else between. A PONG behind any other count is
// either an earlier one or one whose pair was broken (a reply lost, a copy
// between): it teaches nothing.
struct Recent {
    char line[2][kMarkerAnswerSize] = {};
    bool whole[2] = {};
    int count = 0;

    void add(const unsigned char* input, int length) {
        std::memcpy(line[0], line[1], sizeof line[0]);
        whole[0] = whole[1];
        whole[1] = one_report_line(input, length, line[1]);
        ++count;
    }
    bool replies() const { return count == 2 && whole[0] && whole[1]; }
    bool versions() const { return replies() && version_line(line[0]) && version_line(line[1]); }
};

// A PONG came while version reads are being learned: right behind two
// version replies it ends the learning pair, and they are the board's.
// Behind two other replies it shows that the board does not answer version
// reads as versions: only presence checks mark the stream then.
bool learned_from(Session& s, const Recent& recent) {
    if (!owes(s, Answer::learning_firmware) || !owes(s, Answer::learning_hardware)) return false;
    if (recent.versions()) {
        learn(s, recent.line[0], recent.line[1]);
        settle_through(s, Answer::firmware);
        settle_through(s, s.markers.hardware_distinct ? Answer::hardware : Answer::firmware);
        settle_through(s, Answer::pong);
        return true;
    }
    if (recent.replies()) {
        s.markers.unavailable = true;
        forget_learning(s);
        settle_through(s, Answer::pong);
        return true;
    }
    return false;
}

// The version texts are given up: learned anew before the next checked
// command. What is owed of them is owed as any other answer.
void forget_markers(Session& s) {
    Markers& m = s.markers;
    for (int i = 0; i < s.owed.count; ++i) {
        if (s.owed.kinds[i] != Answer::pong) s.owed.kinds[i] = Answer::other;
    }
    if (m.run != Answer::pong) m.run = Answer::other;
    if (m.last_run != Answer::pong) m.last_run = Answer::other;
    if (m.last_check != Answer::pong) m.last_check = Answer::other;
    m.learned = false;
    m.unavailable = false;
    m.hardware_distinct = false;
    std::memset(m.firmware, 0, sizeof m.firmware);
    std::memset(m.hardware, 0, sizeof m.hardware);
    m.failures_in_row = 0;
}

constexpr int kRelearnAfter = 4;

// A reply given up before its end may leave reports on their way: its
// answers stay owed and the next exchange re-synchronises. A checked handle
// that keeps failing learns the version texts again: a pair that a copy and
// a lost reply broke teaches texts that are not the board's.
Status abandon(Session& s, Status result) {
    s.resync_needed = true;
    if (s.checked && ++s.markers.failures_in_row >= kRelearnAfter) forget_markers(s);
    return result;
}

// What a re-synchronisation waits for. Its usual end is a run: a marker of
// a kind nothing owed shares, written twice, whose answer then comes twice
// in a row (junk between aside). Copies come singly behind a real report
// (a stray behind a reply, a duplicate behind the report it copies), so of
// two such answers in a row at least one is real, and a real one is this
// run's: everything written before the run has come by then, or never
// will. What may still follow is the run's second answer, which no command
// takes for its reply (it is a marker answer of another kind than the
// command's, or its check's where the reply belongs, which fails the call).
//
// When every usable kind is owed (before the versions are known only the
// PONG marks the stream, and an answer lost on the way leaves it owed for
// good), the run is of the kind owed least, q times, and longer. A real
// report brings at most two copies behind it (its duplicate, then a stray),
// so 3q + 2 answers in a row hold at least q + 1 real ones, and at least
// one of them is the run's. (Two in a row still end a run of a free kind: a
// duplicate of that kind follows a real answer of it.) The answers of the
// run not read yet stay owed.
//
// Something between a run's answers (a stray behind the first) hides the
// proof: once as many of its answers came as were written, more of the run
// is written. Every real answer of that kind is a run's or one of the q
// owed, so any 3q + 2 in a row still end it.
//
// A run still owed when a re-synchronisation timed out is the next one's
// too: it is waited for while the board keeps answering (it is behind, not
// silent), and after a wait for it in which nothing came, more of it is
// written (it may have been lost on the way). Its length stays that of its first
// writing, so a board that is only slow is not given longer and longer
// runs to answer.
struct Settling {
    bool settles_all = false;
    bool learning_written = false;
    Answer run = Answer::other;  // other: no run
    int length = 0;  // markers per writing, and answers in a row that end it
    int in_row = 0;  // answers of the run's kind in a row (junk aside)
    int writings = 0;  // writings of the run in this re-synchronisation
    int expected = 0;  // answers of the run owed
    int run_answers = 0;  // answers of that kind read
    bool waiting = false;  // for a run an earlier re-synchronisation wrote
    bool moved = false;  // a report came
    bool proven = false;  // the run's answers came in a row as needed
};
constexpr int kMaxRuns = 4;
// Owed answers of the run's kind counted at most, so that a run fits what
// can be owed. Beyond it the oldest count as lost.
constexpr int kMaxRunLead = 20;

// The answers of the run's kind at the end of what is owed: a run written
// before (by a re-synchronisation that timed out) with nothing behind it.
int run_owed(const Session& s) {
    const Answer k = s.markers.run;
    if (k == Answer::other || s.markers.run_length < 2) return 0;
    int n = 0;
    while (n < s.owed.count && s.owed.kinds[s.owed.count - 1 - n] == k) ++n;
    return n;
}

Status write_run_markers(Session& s, Settling& st) {
    ++st.writings;
    st.expected += st.length;
    s.markers.run_written = true;
    for (int i = 0; i < st.length; ++i) {
        if (const Status r = write_marker(s, st.run); r != Status::ok) return r;
    }
    return Status::ok;
}

Status write_run(Session& s, Settling& st, Answer k) {
    int lead = owed_of(s, k);
    if (lead > kMaxRunLead) lead = kMaxRunLead;
    st.settles_all = true;
    st.run = k;
    st.length = 3 * lead + 2;
    s.markers.run = k;
    s.markers.run_length = st.length;
    return write_run_markers(s, st);
}

// Writes what settles the stream when its answers come: more of a run still
// owed (or nothing, to wait for it); else a run of a kind nothing owed
// shares; else, while only PONGs are owed and the versions are not known
// yet, a learning pair; else a longer run of the kind owed least.
Status write_settling(Session& s, Settling& st) {
    if (const int pending = run_owed(s); pending > 0) {
        st.settles_all = true;
        st.run = s.markers.run;
        st.length = s.markers.run_length;
        st.expected = pending;
        st.waiting = s.markers.run_written;
        if (st.waiting) return Status::ok;
        return write_run_markers(s, st);
    }
    s.markers.run = Answer::other;
    s.markers.run_written = false;
    if (const Answer k = least_recent_free(s); k != Answer::other) return write_run(s, st, k);
    if (!s.markers.learned && !s.markers.unavailable && owes_only_pongs(s)) {
        st.settles_all = true;
        st.learning_written = true;
        return write_learning(s);
    }
    return write_run(s, st, least_owed(s));
}

// Writes markers and drops every report until answers settle all that the
// stream owes. The board answers in order, so the end is shown by the wire;
// no time of silence ends it: a caller that keeps calling never leaves one.
// The handle's timeout bounds it (none when the timeout is 0); a flat board
// without a timeout gets a fixed window.
Status resync(Session& s) {
    const unsigned timeout = timeout_of(s);
    std::int64_t deadline = 0;
    if (timeout != 0) {
        deadline = deadline_after(timeout);
    } else if (s.flat != nullptr) {
        deadline = deadline_after(kResyncWindowMs);
    }
    Settling st;
    Recent recent;
    unsigned char input[kInputBufferSize];
    for (;;) {
        if (!st.settles_all) {
            if (const Status r = write_settling(s, st); r != Status::ok) return r;
            if (st.learning_written) {
                st.learning_written = false;
                recent = Recent{};
            }
        }
        int length = 0;
        if (const Status r = next_report(s, input, &length, deadline, false); r != Status::ok) {
            forget_learning(s);
            // A run waited for in vain: the next re-synchronisation writes
            // more of it.
            if (st.waiting && !st.moved) s.markers.run_written = false;
            // In default mode the run's answers that came settle what they
            // would have settled anywhere else, so that the next
            // re-synchronisation waits only for what is still on its way.
            // (Until the run's proof they settle nothing: a copy among them
            // would end it early.) Checked mode leaves that to the next run,
            // as its drain does: a copy would settle answers still to come.
            if (!s.checked) {
                for (int i = 0; i < st.run_answers; ++i) settle_through(s, st.run);
            }
            return r;
        }
        st.moved = true;
        // Junk that never parses as a reply stands for nothing.
        if (is_junk(input, length)) continue;
        const Answer k = classify(s, input, length);
        if (st.run != Answer::other) {
            if (k == st.run) {
                ++st.in_row;
                ++st.run_answers;
                if (st.in_row >= st.length) {
                    // Everything before the run came; of the run itself,
                    // what was written and not read yet stays owed, so that
                    // those answers, two in a row, never end a later run of
                    // this kind.
                    const int left = run_owed(s) - st.run_answers;
                    s.owed.count = 0;
                    for (int i = 0; i < left; ++i) owe(s, k);
                    st.proven = true;
                } else if (st.run_answers >= st.expected && st.writings < kMaxRuns) {
                    if (const Status r = write_run_markers(s, st); r != Status::ok) return r;
                }
            } else {
                // Answers before the run's settle what was written before them.
                settle_through(s, k);
                st.in_row = 0;
            }
        } else if (k == Answer::pong && learned_from(s, recent)) {
            // A copy may have stood in for the learning's PONG (or for one
            // of its replies): a run, of a kind free now, proves the end.
            recent = Recent{};
            st.settles_all = false;
            continue;
        } else {
            settle_through(s, k);
        }
        if (k == Answer::pong) {
            recent = Recent{};
        } else {
            recent.add(input, length);
        }
        if (st.proven || s.owed.count == 0) {
            s.markers.last_run = st.run;
            s.markers.run = Answer::other;
            s.markers.run_written = false;
            s.resync_needed = false;
            return Status::ok;
        }
    }
}

// Drops every report already waiting. Input nobody asked for means that
// whatever sent it may send more: the stream needs re-synchronising.
void drop_waiting_input(Session& s) {
    unsigned char input[kInputBufferSize];
    // The device may go during the drain (a flat close from a signal handler).
    for (int i = 0; i < kMaxDrainedReports; ++i) {
        hid_device* const device = s.device;
        if (device == nullptr) break;
        const int r = hid_read_timeout(device, input, sizeof input, 0);
        if (r < 0 && errno == EINTR) continue;
        // A failing device is the command's own read to report.
        if (r <= 0) break;
        trace(s, 1, input, r > kReportSize ? kReportSize : r);
        s.resync_needed = true;
        // In default mode what came settles what was owed before it, so
        // that answers dropped here are not waited for again. Two equal
        // answers in a row settle two: taken for a copy, a run's second
        // answer would stay owed with nothing left to bring it, and only
        // presence checks (the one kind before the versions are known)
        // could never settle it. A real copy settles one too many; the
        // re-synchronisation this drain asks for ends on a run of its own,
        // and a marker answer no command wrote is passed over. Checked mode
        // leaves that to its markers: a stray copy would settle answers
        // still on their way.
        if (!s.checked && r == kReportSize) settle_through(s, classify(s, input, r));
    }
}

}  // namespace

Status session_prepare(Session* s) {
    if (s == nullptr || s->device == nullptr) return Status::ok;
    drop_waiting_input(*s);
    if (!s->resync_needed && s->owed.count == 0) return Status::ok;
    if (const Status r = resync(*s); r != Status::ok) return r;
    // A copy of the last marker answer, or anything else already behind it,
    // would be taken for the command's reply: drop it too. (It leaves the
    // stream marked, so a board that keeps sending copies is
    // re-synchronised every time.)
    drop_waiting_input(*s);
    return Status::ok;
}

void session_start_stream(Session* s) {
    if (s == nullptr) return;
    s->owed = OwedAnswers{};
    owe(*s, Answer::other);
    s->resync_needed = true;
}

void session_reply_misfit(Session* s) {
    if (s == nullptr) return;
    owe(*s, Answer::other);
    s->resync_needed = true;
}

bool session_reply_is_foreign_marker(const Session* s, const char* reply) {
    if (s == nullptr) return false;
    unsigned char report[kReportSize] = {kReportId};
    std::memcpy(report + 1, reply, kReplyPayload);
    const Answer k = classify(*s, report, kReportSize);
    return k != Answer::other && k != s->in_flight;
}

Status session_write_text(Session* s, const char* text, int length) {
    start_timing(s);
    unsigned char report[kReportSize];
    if (s != nullptr) {
        s->command_written = true;
        s->in_flight = answer_of(*s, text, length);
        if (length <= kMaxTransfer && s->device != nullptr) owe(*s, s->in_flight);
        // A command that reads a marker's answer is as likely to leave a
        // copy of it on its way as a marker is.
        if (s->in_flight != Answer::other) stamp(*s, s->in_flight);
    }
    if (length <= kTextPayload) {
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        if (length > 0) std::memcpy(report + 1, text, static_cast<std::size_t>(length));
        if (s == nullptr || s->device == nullptr) return Status::no_device;
        if (write_report(*s, report) < 0) return write_failed(s);
        return Status::ok;
    }
    if (length > kMaxTransfer) return Status::text_too_long;
    for (int offset = 0; offset < length; offset += kTextPayload) {
        if (s == nullptr || s->device == nullptr) return write_failed(s);
        const int chunk = length - offset < kTextPayload ? length - offset : kTextPayload;
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        std::memcpy(report + 1, text + offset, static_cast<std::size_t>(chunk));
        const int written = write_report(*s, report);
        if (written < 0) return write_failed(s);
        if (s->flat != nullptr) s->flat->sent(written);
    }
    return Status::ok;
}

Status session_write_block(Session* s, const unsigned char* block, int length) {
    start_timing(s);
    if (s != nullptr) {
        s->command_written = true;
        s->in_flight = Answer::other;
        if (length > 0 && length <= kMaxTransfer && s->device != nullptr) owe(*s, Answer::other);
    }
    if (length > kMaxTransfer) return Status::text_too_long;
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
        if (s->flat != nullptr) s->flat->sent(written);
    }
    return Status::ok;
}

Status session_learn_markers(Session* s) {
    if (s == nullptr || s->device == nullptr || s->markers.learned || s->markers.unavailable) return Status::ok;
    if (const Status r = write_learning(*s); r != Status::ok) return r;
    const unsigned timeout = timeout_of(*s);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    // Two replies and then the PONG; junk that never parses as a reply, a
    // copy of the report just read (the data are the same whichever copy was
    // the board's) and a PONG ahead of the replies are passed over. Anything
    // else fails the learning. Equal texts read as one reply and its copy:
    // a PONG behind them, with no second reply, ends the pair.
    Recent recent;
    int replies = 0;
    bool copied = false;  // the one reply so far came twice
    unsigned char first[kReportSize] = {};
    unsigned char input[kInputBufferSize];
    unsigned char previous[kReportSize] = {};
    for (int i = 0; i < kMaxDrainedReports; ++i) {
        int length = 0;
        if (const Status r = next_report(*s, input, &length, deadline, false); r != Status::ok) {
            forget_learning(*s);
            return abandon(*s, r);
        }
        const bool copy = length == kReportSize && std::memcmp(input, previous, kReportSize) == 0;
        if (length == kReportSize) std::memcpy(previous, input, kReportSize);
        if (copy && replies == 1 && !report_is_pong(input, length)) copied = true;
        if (copy || (length == kReportSize && in_window(*s, input, length) == InWindow::passed_over &&
                     !report_is_pong(input, length))) {
            continue;
        }
        if (report_is_pong(input, length)) {
            if (replies == 1 && copied) {
                recent.add(first, kReportSize);
                replies = 2;
            }
            // Ahead of the two replies it answers an earlier check (the
            // second answer of a run, say): this PONG comes behind them.
            if (replies < 2) continue;
            if (!learned_from(*s, recent)) break;
            // A copy may have stood in for the PONG or a reply: the stream
            // is re-synchronised before the command.
            s->resync_needed = true;
            return Status::ok;
        }
        if (++replies > 2) break;
        if (replies == 1 && length == kReportSize) std::memcpy(first, input, kReportSize);
        copied = false;
        recent.add(input, length);
    }
    forget_learning(*s);
    return abandon(*s, Status::malformed_reply);
}

Status session_write_check(Session* s) {
    if (s == nullptr || s->device == nullptr) return write_failed(s);
    // Another kind than the command's own, so that a copy of its reply never
    // passes for the check's answer, and another than the last call's
    // check where there is one, so that an earlier call's reply and check,
    // late, never pass for this call's.
    // Nor the kind of the run that ended the re-synchronisation before it:
    // the run's second answer may still come, and must not pass for the
    // check's.
    // Where not every rule can be kept, the run's kind is avoided first.
    Markers& m = s->markers;
    Answer k = least_recent_free(*s, s->in_flight, m.last_run, m.last_check);
    if (k == Answer::other) k = least_recent_free(*s, s->in_flight, m.last_run);
    if (k == Answer::other) k = least_recent_free(*s, s->in_flight, m.last_check);
    if (k == Answer::other) k = least_recent_free(*s, s->in_flight);
    if (k == Answer::other) k = Answer::pong;
    m.last_check = k;
    return write_marker(*s, k);
}

Status session_read_check(Session* s) {
    if (s == nullptr) return Status::read_no_device;
    const unsigned timeout = timeout_of(*s);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    unsigned char input[kInputBufferSize];
    for (int i = 0; i < kMaxDrainedReports; ++i) {
        int length = 0;
        if (const Status r = next_report(*s, input, &length, deadline, false); r != Status::ok) return abandon(*s, r);
        InWindow w = in_window(*s, input, length);
        // A presence check behind a presence check (the board marks the
        // stream with nothing else): the answer behind the reply is the
        // check's. Copies cannot be told from it, but a PONG carries no data.
        if (s->in_flight == s->markers.last_check && classify(*s, input, length) == s->in_flight) {
            w = InWindow::check_answer;
        }
        if (w == InWindow::check_answer) {
            // The command's reply and its check, in step: whichever of the
            // copies passed over was the board's own, the data are the same.
            // Anything of the last run still to come would have come first.
            s->owed.count = 0;
            s->markers.last_run = Answer::other;
            s->markers.failures_in_row = 0;
            return Status::ok;
        }
        if (w == InWindow::passed_over) continue;
        // A duplicate of the reply's last report, and copies of a
        // one-report reply. Any other report that begins no reply may be
        // this command's own reply, mangled: what was taken was not.
        if (length == kReportSize && std::memcmp(input, s->reply_tail, kReportSize) == 0) continue;
        if (s->reply_reports == 1 && length == kReportSize && std::memcmp(input, s->reply_head, kReportSize) == 0) {
            continue;
        }
        // Another reply between the reply and the check's answer: the reply
        // may have been another command's, and this command's is still to come.
        return abandon(*s, Status::malformed_reply);
    }
    return abandon(*s, Status::malformed_reply);
}

Status session_read_reply(Session* s, char* reply, AnnouncedLength announced_length) {
    // Nothing stale or uninitialised may reach a host through a field or a copy.
    std::memset(reply, 0, kReplyBufferSize);
    if (s == nullptr) return Status::read_no_device;
    const unsigned timeout = timeout_of(*s);
    const std::int64_t deadline = timeout != 0 ? deadline_after(timeout) : 0;
    std::int64_t drain_deadline = 0;
    unsigned char input[kInputBufferSize];
    int accepted = 0;
    int expected = 0;
    int passed_over = 0;
    bool dropped = false;
    for (;;) {
        int length = 0;
        if (const Status r = next_report(*s, input, &length, earlier(deadline, drain_deadline), true);
            r != Status::ok) {
            if (r == Status::read_no_device) return r;
            // The announced rest of a binary reply did not follow its newline.
            if (r == Status::reply_timeout && drain_deadline != 0 &&
                earlier(deadline, drain_deadline) == drain_deadline) {
                return abandon(*s, Status::reply_incomplete);
            }
            return abandon(*s, r);
        }
        const bool ends = holds_newline(input, length);
        if (length != kReportSize) return abandon(*s, Status::bad_report_length);
        s->reply_end = platform::counter_now();
        if (input[0] != kReportId) return abandon(*s, Status::bad_report_id);
        if (accepted == 0 && !s->checked && s->command_written && in_window(*s, input, length) != InWindow::candidate &&
            !is_junk(input, length)) {
            // A marker answer this command cannot have: a copy, an earlier
            // check's answer, a re-synchronisation's second answer, or one
            // left by a program that had the board before. Never this
            // command's reply; unless it is the last run's, the stream is
            // checked again after this call.
            const Answer k = classify(*s, input, length);
            if (k != s->markers.last_run) s->resync_needed = true;
            settle_through(*s, k);
            if (++passed_over > kMaxDrainedReports) return abandon(*s, Status::malformed_reply);
            continue;
        }
        if (accepted == 0 && s->checked) {
            // The check's answer where the reply belongs: the reply was lost,
            // or the answer is an early copy. Either way not this call's.
            const InWindow w = in_window(*s, input, length);
            if (w == InWindow::check_answer) return abandon(*s, Status::malformed_reply);
            if (w == InWindow::passed_over) {
                if (++passed_over > kMaxDrainedReports) return abandon(*s, Status::malformed_reply);
                continue;
            }
            std::memcpy(s->reply_head, input, kReportSize);
        }
        if (accepted == 0 && input[1] != '<') return abandon(*s, Status::bad_reply_start);
        // In checked mode a text reply is not continued by the start of
        // another: that is a report without its line end (a stray, the
        // first report of an earlier long reply) with the real reply behind.
        if (s->checked && accepted > 0 && expected == 0 && input[1] == '<' && (input[2] == '0' || input[2] == '1')) {
            return abandon(*s, Status::malformed_reply);
        }
        std::memcpy(s->reply_tail, input, kReportSize);
        if (accepted < kReplyReports) {
            std::memcpy(reply + kReplyPayload * accepted, input + 1, kReplyPayload);
        } else {
            dropped = true;
        }
        ++accepted;
        if (accepted == 1 && announced_length != nullptr) expected = announced_length(reply);
        if (ends && accepted * kReplyPayload >= expected) break;
        if (accepted >= kMaxReplyReports) return abandon(*s, Status::reply_too_long);
        if (ends || drain_deadline != 0) drain_deadline = deadline_after(kDrainWindowMs);
    }
    s->command_written = false;
    // The command's own answer, taken; in checked mode only once its check
    // shows that it was.
    if (!s->checked) {
        // The board answers in order: what was owed before it came, passed
        // over, or never will.
        s->owed.count = 0;
        s->markers.last_run = Answer::other;
    }
    s->reply_reports = accepted;
    // Longer than any reply to its command: it may have been another's.
    if (dropped) return abandon(*s, Status::reply_too_long);
    if (s->flat != nullptr) s->flat->reply_done(s->write_start, s->reply_end);
    return Status::ok;
}

}  // namespace tav
