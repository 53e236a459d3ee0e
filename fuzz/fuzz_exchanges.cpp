// Model-based fuzzing of reply integrity: the input drives a sequence of
// board commands through the library's exports (the flat API on the default
// board, and the handle API on a second board, which the input may switch
// to checked mode) against a board model that knows which command each
// reply answers, and injects faults between and inside the exchanges. The
// oracle:
//  - a call that returns 0 returned exactly the data of its own command's
//    reply, and that reply was complete, well formed, a success, and carried
//    what was asked;
//  - in checked mode, always (late extras included, see below): a call that
//    returns 0 wrote a presence check right behind its command, and the
//    reports it read after them were exactly its command's reply and then a
//    PONG (or that reply, having lost its end, continued by the check's PONG
//    and a copy of it taken as the check's: then at least its data are its
//    own);
//  - after a reply that does not fit its command (the library says so with
//    its code: TAV_EPROTO, or one of the flat API's malformed-reply codes;
//    or, in default mode, a PONG read as the reply to anything but a
//    presence check), the next call that writes starts with a presence
//    check: a shift never outlives the first reply that shows it;
//  - no call waits past its bound (virtual time, see below): at most two
//    exchanges (a re-synchronisation and its own; in checked mode also the
//    wait for the PONG behind its reply), each within the reply timeout
//    and, on the flat API, one poll wait more; it never spins and
//    never blocks without a deadline; and it takes no reply that ended after
//    its timeout;
//  - a call in which nothing went wrong succeeds (a correct library recovers
//    from every fault of an earlier exchange: it drops what is waiting before
//    it writes and re-synchronises after an exchange that did not end
//    cleanly; in checked mode a copy of the reply before the PONG, and a
//    late extra anywhere in the call, count as going wrong);
//  - outputs documented as written only on success stay untouched otherwise.
//
// The board model answers in order, as the board does: every reply's reports
// become readable no earlier than those of the reply before it. A presence
// check (">P\n") is answered "<1|PONG\n"; every other command with the reply
// the step planned for it, whose data (version texts, register bytes, pin
// values, addresses) varies from call to call so that a reply taken for the
// wrong command shows. In checked mode the library writes a presence check
// behind each command; the model answers it like any other, in order.
//
// Faults, each chosen by the input:
//  - per command the board receives (the first command of a call, which may
//    be the library's re-synchronising presence check, and the later ones):
//    a reply delayed within the timeout, past it (so that it arrives during a
//    later exchange), or with its reports trickling in; a failure reply with
//    an odd code field; a success reply that lacks what was asked; a bad
//    status character; a truncated reply (later reports missing, or a
//    one-report reply without its newline); a malformed report (wrong report
//    ID or length, a first report not starting with '<') in place of one of
//    the reply's reports or inserted before one; no reply at all; the board
//    unplugged as the command arrives; a duplicate of the reply's last report
//    readable together with it; reads interrupted by a signal (EINTR) while
//    waiting; a late extra (a copy of the reply's last report, a copy of an
//    earlier reply's first report, a PONG, junk, a partial report without a
//    newline, a failure reply, a foreign success reply) that becomes readable
//    only once the host has written its next report: queued behind
//    everything, with the next command's first report, so that it comes
//    before that command's reply, as from a board one USB frame behind (in
//    checked mode the next write is often the presence check behind the
//    command, so the extra comes between a reply and its PONG);
//  - before a call: stray reports already waiting (duplicates of the last
//    report read, foreign replies, a PONG, failure replies, malformed and
//    partial reports), interrupted reads, idle time (which lets late replies
//    arrive before the next write), a new reply timeout, unplug and replug.
//
// Apart from late extras, only faults that a correct library can detect are
// injected. A report that first becomes readable after the host wrote its
// next command is indistinguishable from that command's reply, so strays and
// duplicates are only ever readable before the next write: a stray is
// injected only when everything queued is readable already, and a
// duplicate becomes readable with the report it copies. For the same reason
// a duplicate is never put inside a reply, nor after a truncated one (it
// would continue it), nor after one that comes past its timeout (it would
// land after a later write). One case stays ambiguous even so: a report
// that looks like a PONG but answers no presence check (a stray or
// duplicated PONG, a block read's continuation that starts "<1|PONG")
// cannot be told from the PONG of a presence check that is still on its
// way. When the library reads such a report while a PONG is due, the model
// suspends default mode's data oracle until a call starts with nothing
// queued. And a presence check that went unanswered
// cannot be told from one answered late, so after one the library may fail
// calls for a while: the "nothing went wrong" check is off from then on.
//
// A late extra is what default mode cannot see: once one became readable on
// a board, that board's data in default mode are not judged until a call
// starts with nothing queued, and the "nothing went wrong" check is off from
// then on (a PONG that the shift hands to a command as its reply stays owed,
// as an unanswered presence check does); the re-synchronisation rule above
// holds throughout. Checked mode is judged on every success, the ambiguous
// PONG above included, but for five cases in which what the host reads up to
// the PONG is exactly what a sound exchange delivers (a reply that fits the
// command, then a PONG), so that no host can tell them apart without a
// sequence number in the replies:
//  - the board never answered the command, and a late extra (or another
//    report that answers neither the command nor its check) came where its
//    reply would have been, of a shape that fits it (or, not ending its
//    line, continued by the check's PONG, a copy of which then passed as
//    the check's);
//  - a late report that does not end its line (a partial report, the first
//    report of an earlier long reply, a truncated reply to an earlier
//    command or to the call's own re-synchronisation) came before the reply
//    and the reply continued it: one longer line, which a command that
//    takes any reply (the raw channel), or any trailing fields (a
//    status-only command), or a field that the board's own reply completes,
//    accepts;
//  - a pair of reports, a line that fits the command and then a PONG (say a
//    late reply that an earlier call in default mode left on its way, and a
//    late copy of a PONG);
//  - the raw channel's reply that lost its end, continued by the check's
//    PONG, a copy of which then passes as the check's: one longer line and a
//    PONG (for every other command the data are judged: they must be the
//    command's own);
//  - a presence check whose reply was a late PONG: what it returns (that a
//    PONG came) is true either way.
// In the first three cases the reports in front of the reply could not be
// seen before the command was written (late extras, or reports not readable
// yet). Each case is named in the trace when it occurs.
//
// Time is virtual: the library's monotonic clock (clock_gettime, wrapped at
// link time) and the test double's ready times and waits run on a counter
// that moves only when the library waits, so replies after the timeout cost
// no real time. A read that would block forever aborts the run.
//
// Input: steps until the input ends (at most kMaxSteps), each a length byte
// L and L bytes (so that a change inside one step leaves the others as they
// were):
//   u8  operation (modulo twice the number of operations: the first half
//       on the flat API's board, the second on the handle API's)
//   u8  step flags (StepFlag), then the flags' bytes in the order in which
//       step() reads them (timeout, idle, strays, interrupts, checked)
//   2 x 4 bytes: fault of the call's first command, and of its later ones
//       (kind, amount, p1, p2; see FaultSpec; shape codes 9 to 15 of the
//       kind are an intact reply with the late extra LateExtra 0 to 6)
//   the operation's argument and data bytes
// Bytes missing at the end of a step read as 0. fuzz/make_exchange_corpus.py
// writes the seeds in this layout.
//
// Environment: FUZZ_EXCHANGES_TRACE=1 prints the steps of every input (a
// finding prints them anyway); FUZZ_EXCHANGES_WITHOUT=name,... leaves faults
// out, to fuzz on past a known finding; FUZZ_EXCHANGES_DEBUG=1 adds the
// reports the handle API wrote and read, and which command each report read
// answered, to the trace.
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using Clock = fakehid::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kMaxSteps = 16;
constexpr std::size_t kReport = 64;
constexpr std::size_t kPayload = 63;
constexpr unsigned char kFill = 0x55;
// How far past its deadline a wait of the flat API may end: its poll waits
// are at most 10 ms long.
constexpr int kFlatSlackMs = 11;
// Real time one call may take: generous, only a runaway loop exceeds it.
constexpr auto kRealCeiling = std::chrono::seconds(3);
constexpr int kMaxReadsPerCall = 200000;

// ---------------------------------------------------------------------------
// Virtual time

bool g_virtual = false;
thread_local bool t_fuzz_thread = false;
std::int64_t g_now_ns = 1'000'000'000'000;  // far from the clock's origin

Clock::time_point virtual_now() { return Clock::time_point(std::chrono::nanoseconds(g_now_ns)); }

bool virtual_clock(clockid_t id) {
    return g_virtual && t_fuzz_thread &&
           (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
            id == CLOCK_BOOTTIME);
}

void advance_to(std::int64_t ns) { g_now_ns = std::max(g_now_ns, ns); }

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace

extern "C" {
int __real_clock_gettime(clockid_t id, struct timespec* ts);
int __real_nanosleep(const struct timespec* request, struct timespec* remain);
int __real_clock_nanosleep(clockid_t id, int flags, const struct timespec* request, struct timespec* remain);
int __real_usleep(useconds_t usec);

int __wrap_clock_gettime(clockid_t id, struct timespec* ts) {
    if (!virtual_clock(id)) return __real_clock_gettime(id, ts);
    ts->tv_sec = static_cast<time_t>(g_now_ns / 1'000'000'000);
    ts->tv_nsec = static_cast<long>(g_now_ns % 1'000'000'000);
    return 0;
}

int __wrap_nanosleep(const struct timespec* request, struct timespec* remain) {
    if (!virtual_clock(CLOCK_MONOTONIC)) return __real_nanosleep(request, remain);
    advance_to(g_now_ns + request->tv_sec * 1'000'000'000LL + request->tv_nsec);
    if (remain != nullptr) *remain = timespec{};
    return 0;
}

int __wrap_clock_nanosleep(clockid_t id, int flags, const struct timespec* request, struct timespec* remain) {
    if (!virtual_clock(id)) return __real_clock_nanosleep(id, flags, request, remain);
    const std::int64_t ns = request->tv_sec * 1'000'000'000LL + request->tv_nsec;
    advance_to((flags & TIMER_ABSTIME) != 0 ? ns : g_now_ns + ns);
    if (remain != nullptr) *remain = timespec{};
    return 0;
}

int __wrap_usleep(useconds_t usec) {
    if (!virtual_clock(CLOCK_MONOTONIC)) return __real_usleep(usec);
    advance_to(g_now_ns + static_cast<std::int64_t>(usec) * 1000);
    return 0;
}
}

namespace {

// ---------------------------------------------------------------------------
// Input

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    // The next length-prefixed part of the input.
    Reader part() {
        const std::size_t n = std::min<std::size_t>(u8(), size_ - std::min(pos_, size_));
        Reader r(data_ + pos_, n);
        pos_ += n;
        return r;
    }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::string g_trace;  // the steps so far, printed with a finding

[[noreturn]] void fail(const char* fmt, ...) {
    std::fprintf(stderr, "fuzz_exchanges: ");
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, "\nsteps:\n%s", g_trace.c_str());
    std::abort();
}

std::string printable(const std::string& s, std::size_t limit = 48) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (s.size() > limit) out += "...";
    return out;
}

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    g_trace += line;
}

// ---------------------------------------------------------------------------
// Faults of one command's reply

enum Shape : std::uint8_t {
    kIntact,
    kFailure,       // "<0..." with an odd code field (p1 picks it)
    kLacking,       // a success reply without what was asked (p1 picks it)
    kBadStatus,     // neither '1' nor '0' after '<'
    kTruncated,     // later reports missing (p2 picks how many stay)
    kReplaced,      // a malformed report in place of report p2 (p1 picks how)
    kInserted,      // a malformed report before report p2 (p1 picks how)
    kNoReply,
    kUnplug,        // the board is unplugged as the command arrives
    kShapes,
};

enum Delay : std::uint8_t {
    kPrompt,
    kWithin,     // up to a quarter of the timeout
    kLate,       // past the timeout, by up to four timeouts
    kTrickle,    // one report every (delay byte x 50) microseconds
};

// A late extra: one report more after a reply, readable only once the host
// has written its next report, as from a board one USB frame behind.
enum LateExtra : std::uint8_t {
    kCopyOfLast,     // a copy of the reply's last report
    kCopyOfEarlier,  // a copy of an earlier reply's first report (p1 picks which)
    kLatePong,       // a PONG
    kLateJunk,       // a report of one byte value (p1), with a newline in it
    kLatePartial,    // "<1|" and a number, without a newline
    kLateFailure,    // a failure reply (p1 picks it)
    kLateForeign,    // a success reply of no command
    kLateKinds,
};

struct FaultSpec {
    Shape shape = kIntact;
    Delay delay = kPrompt;
    bool duplicate = false;    // a copy of the last report, readable with it
    bool interrupt = false;    // 1 to 4 reads fail with EINTR while waiting
    // A late extra (LateExtra + 1; 0: none): one more report, readable only
    // once the host has written its next report.
    std::uint8_t late = 0;
    std::uint8_t amount = 0;   // the delay's size
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;

    static FaultSpec read(Reader& in);
    // Faults after which a correct library still gets this reply whole and
    // in time.
    bool harmless(unsigned timeout_ms) const {
        if (shape != kIntact && shape != kInserted) return false;
        if (shape == kInserted) return false;  // the library may fail the exchange
        switch (delay) {
            case kPrompt: return true;
            case kWithin: return true;
            case kLate: return false;
            case kTrickle: return static_cast<unsigned>(amount) * 50u * 70u < timeout_ms * 250u;
        }
        return false;
    }
};

// FUZZ_EXCHANGES_WITHOUT=name,name... leaves those faults out (the names of
// shape_name and delay_name, "duplicate", "interrupt", "late"), to fuzz on past a
// finding that is known and not mended yet.
struct Without {
    bool shape[kShapes] = {};
    bool delay[4] = {};
    bool duplicate = false;
    bool interrupt = false;
    bool late = false;
};
const Without& without();

FaultSpec FaultSpec::read(Reader& in) {
    FaultSpec f;
    const std::uint8_t kind = in.u8();
    // The shape codes past the last shape are an intact reply with a late extra.
    f.shape = static_cast<Shape>((kind & 0x0F) < kShapes ? (kind & 0x0F) : kIntact);
    if ((kind & 0x0F) >= kShapes) f.late = static_cast<std::uint8_t>((kind & 0x0F) - kShapes + 1);
    f.delay = static_cast<Delay>((kind >> 4) & 3);
    f.duplicate = (kind & 0x40) != 0;
    f.interrupt = (kind & 0x80) != 0;
    f.amount = in.u8();
    f.p1 = in.u8();
    f.p2 = in.u8();
    const Without& w = without();
    if (w.shape[f.shape]) f.shape = kIntact;
    if (w.delay[f.delay]) f.delay = kPrompt;
    if (w.duplicate) f.duplicate = false;
    if (w.interrupt) f.interrupt = false;
    if (w.late) f.late = 0;
    return f;
}

const char* shape_name(Shape s) {
    static const char* const names[] = {"intact", "failure", "lacking", "bad-status", "truncated",
                                        "replaced", "inserted", "no-reply", "unplug"};
    return s < kShapes ? names[s] : "?";
}
const char* late_name(std::uint8_t late) {
    static const char* const names[] = {"copy-of-last", "copy-of-earlier", "pong", "junk",
                                        "partial", "failure", "foreign"};
    return late >= 1 && late <= kLateKinds ? names[late - 1] : "?";
}
const char* delay_name(Delay d) {
    static const char* const names[] = {"prompt", "within", "late", "trickle"};
    return names[d];
}

const Without& without() {
    static const Without w = [] {
        Without out;
        const char* list = std::getenv("FUZZ_EXCHANGES_WITHOUT");
        std::string names = list != nullptr ? list : "";
        names += ',';
        for (std::size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string name = names.substr(at, comma - at);
            if (name.empty()) continue;
            bool known = name == "duplicate" || name == "interrupt" || name == "late";
            out.duplicate = out.duplicate || name == "duplicate";
            out.interrupt = out.interrupt || name == "interrupt";
            out.late = out.late || name == "late";
            for (int i = 1; i < kShapes; ++i) {
                if (name == shape_name(static_cast<Shape>(i))) known = out.shape[i] = true;
            }
            for (int i = 1; i < 4; ++i) {
                if (name == delay_name(static_cast<Delay>(i))) known = out.delay[i] = true;
            }
            if (!known) {
                std::fprintf(stderr, "FUZZ_EXCHANGES_WITHOUT: no fault named %s\n", name.c_str());
                std::exit(2);
            }
        }
        return out;
    }();
    return w;
}

// ---------------------------------------------------------------------------
// The board model

struct Queued {
    std::uint64_t command;  // index of the command it answers (0: a stray)
    bool pong_like;         // well formed, its payload starting "<1|PONG"
    bool answers_ping;      // the sound PONG of a presence check
    bool pong;              // a whole PONG: "<1|PONG" ending its line or its field
    Clock::time_point ready;  // readable from then on
    bool late_extra;          // released by a write: readable only after it
};

// A report the library has read, and how many commands the board had
// received by then: the reports read while that count is N are the reply
// window of command N.
struct Consumed {
    Queued queued;
    std::size_t commands;
};

struct Received {
    std::string text;       // the whole command (text line or transfer block)
    bool ping = false;
    FaultSpec fault;
    bool sound = true;      // answered with the planned reply, complete and well formed
    bool answered = false;  // some reply was queued
    Clock::time_point written{};
    Clock::time_point reply_end{};  // when its last report becomes readable
    std::string reply;              // the reply's text, before report faults
    std::size_t reports = 0;        // reports of the reply as queued, a copy not counted
};

// One way the call may send its command, and the board's answer to it.
struct Form {
    std::string prefix;                // the command starts with this
    std::string reply;                 // the board's success reply, planned
    std::vector<std::string> lacking;  // success replies without what was asked
};

// What the harness expects of the call in progress.
struct Plan {
    const char* name = "";
    std::vector<Form> forms;
    FaultSpec faults[2];
    int commands = 0;
    const Form* used = nullptr;  // the form of the last command received
    Form& form() {
        if (forms.empty()) forms.emplace_back();
        return forms.back();
    }
};

// A well-formed report starting "<1|PONG": what a library could take for a
// PONG. A malformed report never is one, whatever it holds.
bool pong_like(const fakehid::Bytes& r) {
    return r.size() == kReport && r[0] == 1 && std::memcmp(r.data() + 1, "<1|PONG", 7) == 0;
}

fakehid::Bytes report_of(const std::string& text, std::size_t offset) {
    fakehid::Bytes r(kReport, 0);
    r[0] = 1;
    const std::size_t n = std::min(kPayload, text.size() - offset);
    std::memcpy(r.data() + 1, text.data() + offset, n);
    return r;
}

std::vector<fakehid::Bytes> reports_of(const std::string& text) {
    std::vector<fakehid::Bytes> out;
    std::size_t offset = 0;
    do {
        out.push_back(report_of(text, offset));
        offset += kPayload;
    } while (offset < text.size());
    return out;
}

// A report that the library must refuse: a wrong ID or length, or (as the
// first report) one not starting with '<'.
fakehid::Bytes malformed(fakehid::Bytes r, std::uint8_t how, bool first) {
    switch (how % 5) {
        case 0: r[0] = how & 0x80 ? 0 : 2; break;
        case 1: r.resize(63); break;
        case 2: r.resize(65, 0); break;
        case 3: r.resize(1 + how % 40); break;
        default:
            if (first) {
                r[1] = static_cast<std::uint8_t>('!' + how % 20);
            } else {
                r[0] = 3;
            }
            break;
    }
    return r;
}

std::string failure_reply(std::uint8_t how) {
    switch (how % 9) {
        case 0: return "<0|05|no device at address\n";
        case 1: return "<0||empty code\n";
        case 2: return "<0|0|zero code\n";
        case 3: return "<0\n";
        case 4: return "<0|\n";
        case 5: return "<0|zz|no hex digit\n";
        case 6: return "<0|00000000|zeros\n";
        case 7: return "<0|" + std::string(70, '7') + "|long code\n";
        default: return "<0|-1|negative\n";
    }
}

std::string hex(unsigned v);

class Model {
public:
    explicit Model(fakehid::Device& device) : device_(&device) {
        device.responder = [this](fakehid::Device& d, const fakehid::Bytes& r) { receive(d, r); };
        // Each read first accounts for what the reads before it took, so
        // that every report read is placed between the right writes.
        device.on_read = [this] { sync(); };
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void set_plan(Plan* plan) { plan_ = plan; }
    std::vector<Received>& log() { return log_; }
    fakehid::Device& device() { return *device_; }

    // Reports the library has read since the last look leave the shadow. A
    // report that looks like a PONG but answers no presence check (a stray
    // or duplicated PONG, a block-read continuation) read while a presence
    // check's PONG is still on its way cannot be told from that PONG: from
    // then on the stream is ambiguous.
    void sync() {
        while (shadow_.size() > device_->input.size()) {
            const Queued q = shadow_.front();
            last_consumed_ = shadow_bytes_.front();
            consumed_.push_back({q, log_.size()});
            shadow_.pop_front();
            shadow_bytes_.pop_front();
            if (q.pong_like && !q.answers_ping) {
                for (const Queued& later : shadow_) {
                    if (later.answers_ping) ambiguous_ = true;
                }
            }
        }
    }
    // Whether the stream became ambiguous since the last call of this.
    bool take_ambiguous() {
        sync();
        const bool a = ambiguous_;
        ambiguous_ = false;
        return a;
    }
    // A presence check went unanswered (or was answered with something other
    // than a PONG): a library may rightly wait for that PONG for a while.
    bool pong_lost() const { return pong_lost_; }
    void note_pong_lost() { pong_lost_ = true; }
    bool queue_empty() {
        sync();
        return shadow_.empty();
    }
    // Everything queued can be read now.
    bool all_readable() {
        sync();
        for (const auto& r : device_->input) {
            if (r.ready_at > virtual_now()) return false;
        }
        return true;
    }
    const fakehid::Bytes& last_consumed() const { return last_consumed_; }
    // The reports read since the last look, in order.
    std::vector<Consumed> take_consumed() {
        sync();
        std::vector<Consumed> out;
        out.swap(consumed_);
        return out;
    }
    // Late extras that became readable since the last look.
    int take_released() {
        const int n = released_;
        released_ = 0;
        return n;
    }

    void push(fakehid::Bytes bytes, Clock::time_point ready, std::uint64_t command, bool answers_ping = false) {
        ready = std::max(ready, last_ready_);
        last_ready_ = ready;
        const bool pong = pong_like(bytes) && (bytes[8] == '\n' || bytes[8] == '|');
        shadow_.push_back({command, pong_like(bytes), answers_ping, pong, ready, releasing_});
        shadow_bytes_.push_back(bytes);
        device_->input.push_back(fakehid::InputReport{std::move(bytes), 0, ready});
    }
    Clock::time_point last_ready() const { return last_ready_; }

private:
    void receive(fakehid::Device& d, const fakehid::Bytes& r) {
        if (r.size() != kReport || r[0] != 1) fail("the library wrote a report of %zu bytes, ID %u", r.size(),
                                                   r.empty() ? 0u : r[0]);
        sync();
        // Late extras become readable with the host's next write: behind
        // everything queued, before the reply to what is being written.
        releasing_ = true;
        for (fakehid::Bytes& extra : pending_) {
            push(std::move(extra), virtual_now(), 0);
            ++released_;
        }
        releasing_ = false;
        pending_.clear();
        if (!in_command_) {
            in_command_ = true;
            in_block_ = r[1] == '>' && r[2] == 'B';
            text_.clear();
        }
        if (in_block_) {
            text_.append(reinterpret_cast<const char*>(r.data() + 1), 62);
            if (r[63] != 0x0A) return;
        } else {
            const auto* begin = reinterpret_cast<const char*>(r.data() + 1);
            const void* newline = std::memchr(begin, '\n', kPayload);
            if (newline == nullptr) {
                text_.append(begin, kPayload);
                if (text_.size() > 8192) fail("a command line runs past 8192 bytes without a newline");
                return;
            }
            text_.append(begin, static_cast<const char*>(newline) - begin + 1);
        }
        in_command_ = false;
        command(d);
    }

    void command(fakehid::Device& d) {
        sync();
        Received c;
        c.text = text_;
        c.ping = text_ == ">P\n";
        c.written = virtual_now();
        if (plan_ == nullptr) fail("a command outside any call: %s", printable(c.text).c_str());
        c.fault = plan_->faults[std::min(plan_->commands, 1)];
        ++plan_->commands;
        const Form* form = nullptr;
        for (const Form& candidate : plan_->forms) {
            if (c.text.compare(0, candidate.prefix.size(), candidate.prefix) == 0) form = &candidate;
        }
        if (!c.ping && form == nullptr) {
            fail("%s sent \"%s\", expected a command starting \"%s\"", plan_->name, printable(c.text).c_str(),
                 printable(plan_->forms.front().prefix).c_str());
        }
        if (!c.ping) plan_->used = form;
        const std::uint64_t index = log_.size() + 1;
        const FaultSpec& f = c.fault;
        if (f.interrupt) d.interrupted_reads += 1 + f.p2 % 4;
        if (f.shape == kUnplug) {
            c.sound = false;
            log_.push_back(c);
            fakehid::unplug(d);
            return;
        }
        if (f.shape == kNoReply) {
            c.sound = false;
            if (c.ping) pong_lost_ = true;
            log_.push_back(c);
            return;
        }

        std::string text = c.ping ? std::string("<1|PONG\n") : form->reply;
        switch (f.shape) {
            case kFailure:
                text = failure_reply(f.p1);
                c.sound = false;
                break;
            case kLacking: {
                const std::vector<std::string> ping_lacking{"<1\n", "<1|PING\n", "<1|PONGX\n"};
                const auto& options = c.ping ? ping_lacking : form->lacking;
                if (!options.empty()) {
                    text = options[f.p1 % options.size()];
                    c.sound = false;
                }
                break;
            }
            case kBadStatus:
                text = std::string("<") + static_cast<char>("2x|\n-"[f.p1 % 5]) + text.substr(2);
                c.sound = false;
                break;
            default: break;
        }
        c.reply = text;
        std::vector<fakehid::Bytes> reports = reports_of(text);
        if (f.shape == kTruncated) {
            c.sound = false;
            if (reports.size() >= 2) {
                reports.resize(1 + f.p2 % (reports.size() - 1));
            } else {
                auto* nl = static_cast<std::uint8_t*>(std::memchr(reports[0].data() + 1, '\n', kPayload));
                if (nl != nullptr) std::memset(nl, 'x', reports[0].data() + kReport - nl);
            }
        } else if (f.shape == kReplaced) {
            c.sound = false;
            const std::size_t i = f.p2 % reports.size();
            reports[i] = malformed(reports[i], f.p1, i == 0);
        } else if (f.shape == kInserted) {
            const std::size_t i = f.p2 % reports.size();
            reports.insert(reports.begin() + static_cast<std::ptrdiff_t>(i),
                           malformed(reports[i], f.p1, i == 0));
        }

        if (c.ping && !c.sound) pong_lost_ = true;
        // A late PONG is still the answer to its presence check.
        const bool sound_pong = c.ping && c.sound;

        const unsigned timeout = timeout_ms_;
        Clock::time_point start = virtual_now();
        auto spacing = microseconds(0);
        switch (f.delay) {
            case kPrompt: break;
            case kWithin: start += microseconds(f.amount * timeout * 1000 / 4 / 256); break;
            case kLate:
                start += milliseconds(timeout) + microseconds(1 + f.amount * timeout * 4000 / 256);
                c.sound = false;
                break;
            case kTrickle: spacing = microseconds(50 * f.amount); break;
        }
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // With an inserted malformed report, the PONG is the second one.
            const bool answer = sound_pong && pong_like(reports[i]);
            push(std::move(reports[i]), start + spacing * static_cast<int>(i), index, answer);
        }
        // A truncated reply is still open: a copy of its last report would
        // continue it, indistinguishable from the reports that went missing.
        // A reply that comes after its call gave up lands in a later call,
        // after that call's command was written: a copy of it would too.
        const bool in_time = last_ready_ <= virtual_now() + milliseconds(timeout);
        if (f.duplicate && f.shape != kTruncated && in_time) push(shadow_bytes_.back(), last_ready_, index);
        if (f.late != 0) pending_.push_back(late_extra(f, shadow_bytes_.back()));
        earlier_firsts_.push_front(shadow_bytes_[shadow_bytes_.size() - reports.size() -
                                                 (f.duplicate && f.shape != kTruncated && in_time ? 1 : 0)]);
        if (earlier_firsts_.size() > 8) earlier_firsts_.pop_back();
        c.answered = true;
        c.reports = reports.size();
        c.reply_end = last_ready_;
        log_.push_back(c);
    }

    fakehid::Bytes late_extra(const FaultSpec& f, const fakehid::Bytes& last) const {
        switch (f.late - 1) {
            case kCopyOfLast: return last;
            case kCopyOfEarlier:
                if (earlier_firsts_.empty()) return report_of("<1\n", 0);
                return earlier_firsts_[f.p1 % earlier_firsts_.size()];
            case kLatePong: return report_of("<1|PONG\n", 0);
            case kLateJunk: {
                fakehid::Bytes r(kReport, f.p1);
                r[0] = 1;
                r[1 + f.p1 % 63] = '\n';
                return r;
            }
            case kLatePartial: return report_of("<1|" + hex(f.p1), 0);
            case kLateFailure: return report_of(failure_reply(f.p1), 0);
            default: return report_of("<1|STRAY" + hex(f.p1) + "\n", 0);
        }
    }

public:
    unsigned timeout_ms_ = 5;

private:
    fakehid::Device* device_;
    Plan* plan_ = nullptr;
    std::vector<Received> log_;
    std::deque<Queued> shadow_;
    std::deque<fakehid::Bytes> shadow_bytes_;
    std::vector<Consumed> consumed_;
    std::vector<fakehid::Bytes> pending_;         // late extras not readable yet
    std::deque<fakehid::Bytes> earlier_firsts_;   // first reports of the latest replies
    int released_ = 0;
    bool releasing_ = false;
    fakehid::Bytes last_consumed_;
    Clock::time_point last_ready_{};
    bool ambiguous_ = false;
    bool pong_lost_ = false;
    bool in_command_ = false;
    bool in_block_ = false;
    std::string text_;
};

// ---------------------------------------------------------------------------
// Planned replies

std::string hex2(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}
std::string hex(unsigned v) {
    char s[12];
    std::snprintf(s, sizeof s, "%X", v);
    return s;
}

std::uint64_t g_serial = 0;  // mixed into planned data so replies differ

std::uint8_t data_byte(Reader& in) { return static_cast<std::uint8_t>(in.u8() ^ (g_serial * 0x9D)); }

std::string version_text(Reader& in) {
    static const char kChars[] = "0123456789.abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_+ ";
    std::string s = "v" + hex(static_cast<unsigned>(g_serial & 0xFFFF)) + ".";
    const int extra = in.u8() % 24;
    for (int i = 0; i < extra; ++i) s += kChars[in.u8() % (sizeof kChars - 1)];
    return s.substr(0, 31);
}

std::string block_reply(const std::vector<std::uint8_t>& data) {
    std::string s = "<1|";
    s += static_cast<char>(data.size() >> 8);
    s += static_cast<char>(data.size() & 0xFF);
    s.append(data.begin(), data.end());
    s += '\n';
    return s;
}

// The lacking variants are built only when a fault asks for them.
Form text_read_form(const std::vector<std::uint8_t>& data, bool lacking) {
    Form f;
    f.prefix = ">I|";
    std::string s = "<1";
    for (std::uint8_t b : data) s += "|" + hex2(b);
    f.reply = s + "\n";
    if (!lacking) return f;
    f.lacking = {"<1\n"};
    std::string fewer = "<1";
    for (std::size_t i = 0; i + 1 < data.size(); ++i) fewer += "|" + hex2(data[i]);
    f.lacking.push_back(fewer + (data.size() == 1 ? "|\n" : "\n"));
    f.lacking.push_back("<1|zz" + f.reply.substr(std::min<std::size_t>(f.reply.size() - 1, 5)));
    return f;
}

Form block_read_form(const std::vector<std::uint8_t>& data, bool lacking) {
    Form f;
    f.prefix = ">B";
    f.reply = block_reply(data);
    if (!lacking) return f;
    f.lacking = {"<1\n", block_reply(std::vector<std::uint8_t>(data.begin(), data.end() - 1))};
    // Announces every byte but carries one less before its newline.
    std::string short_one = f.reply;
    short_one.erase(short_one.size() - 2, 1);
    f.lacking.push_back(short_one);
    return f;
}

// ---------------------------------------------------------------------------
// The boards: one on the flat API (the default board), one on the handle API

enum class Api : std::uint8_t { flat, handle };

struct Board {
    Api api = Api::flat;
    fakehid::Device* device = nullptr;
    Model* model = nullptr;
    hid_device* flat = nullptr;
    tav_board* handle = nullptr;
    unsigned timeout_ms = 5;
    bool unplugged = false;
    bool checked = false;  // the handle's checked mode
    // A late extra was read, or may still be, in default mode: until a call
    // starts with nothing queued, a call may take it for its reply.
    bool late = false;
    // The last call that wrote saw a reply that does not fit its command:
    // the next call that writes must re-synchronise first (why, if so).
    std::string must_resync;
};

std::deque<Model> g_models;
Board g_boards[2];
bool g_ambiguous = false;

Board& board_of(Api api) { return g_boards[api == Api::flat ? 0 : 1]; }

bool board_open(const Board& b) {
    if (b.device == nullptr) return false;
    return b.api == Api::flat ? b.device->open_handles > 0 : b.handle != nullptr;
}

void set_timeout(Board& b, unsigned ms) {
    b.timeout_ms = ms;
    if (b.model != nullptr) b.model->timeout_ms_ = ms;
    if (b.api == Api::flat) {
        TAV_SetReplyTimeout(ms);
    } else if (b.handle != nullptr && tav_board_set_timeout(b.handle, ms) != 0) {
        fail("tav_board_set_timeout refuses %u ms", ms);
    }
}

void plug(Board& b) {
    fakehid::DeviceEntry entry;
    entry.serial = b.api == Api::flat ? L"SIM0001" : L"SIM0002";
    entry.path = b.api == Api::flat ? "/nonexistent/tav-fuzz-flat" : "/nonexistent/tav-fuzz-handle";
    b.device = &fakehid::add_device(entry);
    g_models.emplace_back(*b.device);
    b.model = &g_models.back();
    b.unplugged = false;
    if (b.api == Api::flat) {
        if (TAV_CommunicationInit_withSerial(L"SIM0001", &b.flat) != 0) fail("the flat API's board does not open");
    } else {
        if (const int r = tav_board_open("SIM0002", &b.handle); r != 0) fail("tav_board_open returns %d", r);
        if (tav_board_set_checked(b.handle, b.checked ? 1 : 0) != 0) fail("tav_board_set_checked refuses");
        if (std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr) {
            tav_board_set_trace(
                b.handle,
                [](void*, int direction, const unsigned char* report, std::size_t length) {
                    trace("      %s %s\n", direction == 0 ? "write" : "read",
                          printable(std::string(reinterpret_cast<const char*>(report), length), 24).c_str());
                },
                nullptr);
        }
    }
    b.late = false;
    b.must_resync.clear();
    set_timeout(b, b.timeout_ms);
}

void unplug_board(Board& b) {
    if (b.device != nullptr) fakehid::unplug(*b.device);
    b.unplugged = true;
}

void close_board(Board& b) {
    if (b.api == Api::flat) {
        if (board_open(b)) TAV_CommunicationClose(b.flat);
        b.flat = nullptr;
    } else {
        tav_board_close(b.handle);
        b.handle = nullptr;
    }
    // The board goes away, so that opening again finds the new one.
    unplug_board(b);
    b.device = nullptr;
    b.model = nullptr;
}

void start_run() {
    for (Board& b : g_boards) close_board(b);
    // Each input is a new session with a new board, long after the last: a
    // closed handle's PONGs still owed, which the library hands to the next
    // handle on the node, are forgotten after that much silence.
    advance_to(g_now_ns + 60'000'000'000LL);
    g_models.clear();
    fakehid::reset();
    fakehid::set_time_source({virtual_now, [](Clock::time_point until) {
                                  if (until == Clock::time_point::max()) fail("a read waits without a deadline");
                                  advance_to(until.time_since_epoch().count());
                              }});
    g_boards[0].api = Api::flat;
    g_boards[1].api = Api::handle;
    for (Board& b : g_boards) {
        b.timeout_ms = 5;
        b.checked = false;
        plug(b);
    }
    g_ambiguous = false;
    g_trace.clear();
    // The planned data depend on it: an input must replay alike.
    g_serial = 0;
}

// ---------------------------------------------------------------------------
// Calls

enum Op : std::uint8_t {
    kPing, kFirmware, kHardware, kIdentify, kReset, kLed, kCustom, kScan, kFrequency,
    kReadText, kReadBlock, kWriteText, kWriteBlock, kGpioWrite1, kGpioRead1, kGpioPwm,
    kGpioWrite2, kGpioRead2, kGpioConfig, kOps,
};

const char* const kFlatNames[] = {"TAV_CheckTargetReady", "TAV_GetFirmwareVersion", "TAV_GetHardwareVersion",
                                  "TAV_IdentifyTarget", "TAV_TargetReset", "TAV_SetLedBlink",
                                  "TAV_CustomCommand", "TAV_I2cScanBus", "TAV_I2cSetFrequency",
                                  "TAV_I2cRead(text)", "TAV_I2cRead(block)", "TAV_I2cWrite(text)",
                                  "TAV_I2cWrite(block)", "TAV_GpioWrite1", "TAV_GpioRead1", "TAV_GpioPWM",
                                  "TAV_GpioWrite2", "TAV_GpioRead2", "TAV_GpioGetConfig"};
const char* const kHandleNames[] = {"tav_ping", "tav_firmware_version", "tav_hardware_version", "tav_identify",
                                    "tav_reset", "tav_set_led", "tav_raw", "tav_i2c_scan", "tav_i2c_set_clock",
                                    "tav_i2c_read(short)", "tav_i2c_read(long)", "tav_i2c_write(short)",
                                    "tav_i2c_write(long)", "tav_gpio_write", "tav_gpio_read", "tav_gpio_pwm",
                                    "tav_gpio_set_mode(output)", "tav_gpio_set_mode(input)",
                                    "tav_gpio_get_config"};

enum StepFlag : std::uint8_t {
    kStrays = 1,      // u8 count (1..3), then 2 bytes each (kind, value)
    kInterrupt = 2,   // u8: that many reads (modulo 8) fail with EINTR
    kTimeout = 4,     // u8: new reply timeout, 1..32 ms
    kIdle = 8,        // u8: that many quarter milliseconds pass first
    kUnplugNow = 16,  // the board is unplugged before the call
    kReplug = 32,     // a new board is plugged in and opened before the call
    kChecked = 64,    // u8: the handle's checked mode on (bit 0 set) or off; kept across a replug
};

// A stray report, readable at once.
fakehid::Bytes stray(std::uint8_t kind, std::uint8_t value, const Model& model) {
    switch (kind % 9) {
        case 0:
            if (!model.last_consumed().empty()) return model.last_consumed();
            return report_of("<1\n", 0);
        case 1: return report_of("<1|STRAY" + hex(value) + "\n", 0);
        case 2: return report_of("<1|PONG\n", 0);
        case 3: return report_of("<1\n", 0);
        case 4: return report_of(failure_reply(value), 0);
        case 5: return malformed(report_of("<1|" + hex(value) + "|\n", 0), value, true);
        case 6: return report_of("<1|AB", 0);
        case 7: {
            fakehid::Bytes r(kReport, value);
            r[0] = 1;
            r[1 + value % 63] = '\n';
            return r;
        }
        default: return report_of("<1|" + std::string(1, static_cast<char>(value)) + "|\n", 0);
    }
}

struct Call {
    Api api = Api::flat;
    Op op = kPing;
    Plan plan;
    // Arguments.
    int port = 0, address = 0, reg = 0, reg_length = 0;
    unsigned length = 0;
    int capacity = 255;
    char gpio_port = 'A';
    int pin = 0;
    unsigned char mode = 1, flag = 0;
    std::string custom;
    std::vector<std::uint8_t> data;  // expected read data or write data
    std::string text;                // expected version text
    unsigned char value = 0;         // expected pin value
    unsigned char config_mode = 1;
    unsigned size = 31;
};

// Plans the call's arguments and the board's replies from the input.
void plan_call(Call& c, Reader& in) {
    Plan& p = c.plan;
    const bool handle = c.api == Api::handle;
    p.name = handle ? kHandleNames[c.op] : kFlatNames[c.op];
    Form& f = p.form();
    const bool lacking = p.faults[0].shape == kLacking || p.faults[1].shape == kLacking;
    const std::vector<std::string> no_field{"<1\n"};
    switch (c.op) {
        case kPing: f.prefix = ">P\n"; f.reply = "<1|PONG\n"; break;
        case kFirmware:
        case kHardware:
            f.prefix = c.op == kFirmware ? ">D|V" : ">D|HWVER";
            c.text = version_text(in);
            c.size = 31 - in.u8() % 4 * (in.u8() % 8);
            f.reply = "<1|" + c.text + "\n";
            f.lacking = no_field;
            break;
        case kIdentify: f.prefix = ">D|IDENTIFY"; f.reply = "<1\n"; break;
        case kReset: f.prefix = ">D|RESET"; f.reply = "<1\n"; break;
        case kLed:
            f.prefix = ">D|LED";
            c.mode = in.u8() % 10;
            f.reply = "<1\n";
            break;
        case kCustom: {
            c.custom = ">Z|" + hex(static_cast<unsigned>(g_serial)) + "|";
            const int n = in.u8() % 80;
            for (int i = 0; i < n; ++i) c.custom += static_cast<char>('a' + in.u8() % 26);
            c.custom += '\n';
            f.prefix = c.custom;
            std::string body = "<1|R" + hex(static_cast<unsigned>(g_serial));
            const int m = in.u8() % 140;
            for (int i = 0; i < m; ++i) body += static_cast<char>(0x20 + in.u8() % 0x5F);
            f.reply = body + "\n";
            break;
        }
        case kScan: {
            c.port = in.u8() % 4;
            f.prefix = ">I|";
            const int n = in.u8() % 12 == 11 ? in.u8() : in.u8() % 9;
            const std::uint8_t seed = data_byte(in);
            for (int i = 0; i < n; ++i) c.data.push_back(static_cast<std::uint8_t>(seed + i * 7));
            std::sort(c.data.begin(), c.data.end());
            c.data.erase(std::unique(c.data.begin(), c.data.end()), c.data.end());
            c.capacity = in.u8() % 16 == 0 ? static_cast<int>(c.data.size()) - 1 : 255;
            std::string s = "<1|";
            s += static_cast<char>(c.data.size());
            s += '|';
            s.append(c.data.begin(), c.data.end());
            f.reply = s + "\n";
            f.lacking = no_field;
            if (lacking && !c.data.empty()) {
                // Counts every address but carries one less before its newline.
                s.erase(s.size() - 1);
                f.lacking.push_back(s + "\n");
            }
            break;
        }
        case kFrequency:
            c.port = in.u8() % 4;
            c.length = 1000 + in.u16() * 15u;
            f.prefix = ">I|";
            f.reply = "<1\n";
            break;
        case kReadText:
        case kReadBlock: {
            c.port = in.u8() % 4;
            c.address = in.u8() & 0x7F;
            c.reg_length = in.u8() % 3;
            c.reg = c.reg_length == 0 ? 0 : in.u16() & (c.reg_length == 1 ? 0xFF : 0xFFFF);
            if (c.op == kReadText) {
                c.length = 1 + in.u8() % 10;
            } else {
                const std::uint8_t k = in.u8();
                c.length = k == 0xFF ? 4089 : 11 + (k & 0x7F) * (k & 0x80 ? 31 : 1);
            }
            for (unsigned i = 0; i < c.length; ++i) c.data.push_back(data_byte(in));
            // The handle API chooses the form itself; the board answers either.
            p.forms.clear();
            if (handle || c.op == kReadText) p.forms.push_back(text_read_form(c.data, lacking));
            if (handle || c.op == kReadBlock) p.forms.push_back(block_read_form(c.data, lacking));
            break;
        }
        case kWriteText:
        case kWriteBlock: {
            c.port = in.u8() % 4;
            c.address = in.u8() & 0x7F;
            c.reg_length = in.u8() % 3;
            c.reg = c.reg_length == 0 ? 0 : in.u16() & (c.reg_length == 1 ? 0xFF : 0xFFFF);
            if (c.op == kWriteText) {
                c.length = 1 + in.u8() % 10;
            } else {
                const std::uint8_t k = in.u8();
                c.length = k == 0xFF ? 4080 : 11 + (k & 0x7F) * (k & 0x80 ? 31 : 1);
            }
            for (unsigned i = 0; i < c.length; ++i) c.data.push_back(in.u8());
            p.forms.clear();
            if (handle || c.op == kWriteText) p.forms.push_back(Form{">I|", "<1\n", {}});
            if (handle || c.op == kWriteBlock) p.forms.push_back(Form{">B", "<1\n", {}});
            break;
        }
        case kGpioWrite1:
        case kGpioRead1:
        case kGpioPwm:
        case kGpioWrite2:
        case kGpioRead2:
        case kGpioConfig: {
            c.gpio_port = static_cast<char>('A' + in.u8() % 8);
            c.pin = in.u8() % 16;
            c.flag = in.u8() & 1;
            static const unsigned char kWriteModes[] = {0, 1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
            static const unsigned char kReadModes[] = {1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
            // The handle API writes output modes and reads input modes.
            static const unsigned char kHandleWriteModes[] = {1, 10, 11, 12, 13, 14};
            static const unsigned char kHandleReadModes[] = {20, 21, 22, 23, 30};
            const std::uint8_t m = in.u8();
            if (c.op == kGpioWrite2) c.mode = handle ? kHandleWriteModes[m % 6] : kWriteModes[m % 13];
            if (c.op == kGpioRead2) c.mode = handle ? kHandleReadModes[m % 5] : kReadModes[m % 12];
            c.value = data_byte(in);
            f.prefix = ">G|";
            if (c.op == kGpioRead1 || c.op == kGpioRead2) {
                const int digits = in.u8() % 4;
                std::string field = hex(c.value);
                if (digits == 1) field = hex2(c.value);
                if (digits == 2) field = "1" + hex2(c.value);  // a third digit: the low 8 bits count
                f.reply = "<1|" + field + "|\n";
                f.lacking = {"<1\n", "<1||\n", "<1|zz|\n", "<1|\n"};
            } else if (c.op == kGpioConfig) {
                static const char* const kTokens[] = {"--", "O1", "O2", "O3", "O4", "O5",
                                                      "I1", "I2", "I3", "I4", "A1"};
                static const unsigned char kNumbers[] = {1, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
                const int t = in.u8() % 11;
                c.config_mode = kNumbers[t];
                f.reply = std::string("<1|") + kTokens[t] + "|" + hex(c.value) + "|\n";
                f.lacking = {"<1\n", std::string("<1|") + kTokens[t] + "|\n", "<1|X9|" + hex(c.value) + "|\n",
                             std::string("<1|") + kTokens[t] + "||\n"};
            } else {
                f.reply = "<1\n";
            }
            break;
        }
        case kOps: break;
    }
}

struct Outputs {
    unsigned char buffer[4200];
    unsigned char count = kFill;
    std::size_t count_size = 0xDEADBEEF;
    std::size_t reply_length = 0xDEADBEEF;
    unsigned char value = kFill;
    unsigned char mode = kFill;
    int mode_int = -12345;
    char message[4100];
    Outputs() {
        std::memset(buffer, kFill, sizeof buffer);
        std::memset(message, kFill, sizeof message);
    }
    bool buffer_untouched(std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i) {
            if (buffer[i] != kFill) return false;
        }
        return true;
    }
};

int run_flat(const Call& c, Outputs& out) {
    char* message = out.message;
    auto* text = reinterpret_cast<char*>(out.buffer);
    switch (c.op) {
        case kPing: return TAV_CheckTargetReady();
        case kFirmware: return TAV_GetFirmwareVersion(text, c.size);
        case kHardware: return TAV_GetHardwareVersion(text, c.size);
        case kIdentify: return TAV_IdentifyTarget();
        case kReset: return TAV_TargetReset();
        case kLed: return TAV_SetLedBlink(c.mode);
        case kCustom: return TAV_CustomCommand(c.custom.data(), static_cast<int>(c.custom.size()), text);
        case kScan: return TAV_I2cScanBus(c.port, &out.count, out.buffer, c.capacity, message);
        case kFrequency: return TAV_I2cSetFrequency(c.port, static_cast<int>(c.length));
        case kReadText:
        case kReadBlock:
            return TAV_I2cRead(c.port, c.address, c.reg, c.reg_length, c.length, out.buffer, 8, message);
        case kWriteText:
        case kWriteBlock:
            return TAV_I2cWrite(c.port, c.address, c.reg, c.reg_length, c.length, c.data.data(), 8, message);
        case kGpioWrite1: return TAV_GpioWrite1(c.gpio_port, c.pin, c.flag, message);
        case kGpioRead1: return TAV_GpioRead1(c.gpio_port, c.pin, &out.value, message);
        case kGpioPwm: return TAV_GpioPWM(c.flag, c.gpio_port, c.pin, 0x100, 0x80, message);
        case kGpioWrite2: return TAV_GpioWrite2(c.mode, c.gpio_port, c.pin, c.flag);
        case kGpioRead2: return TAV_GpioRead2(c.mode, c.gpio_port, c.pin, &out.value);
        case kGpioConfig: return TAV_GpioGetConfig(c.gpio_port, c.pin, &out.mode, &out.value);
        case kOps: break;
    }
    return -1;
}

int run_handle(tav_board* b, const Call& c, Outputs& out) {
    auto* text = reinterpret_cast<char*>(out.buffer);
    const unsigned port = static_cast<unsigned>(c.port);
    const auto address = static_cast<unsigned>(c.address);
    const auto reg_length = static_cast<unsigned>(c.reg_length);
    switch (c.op) {
        case kPing: return tav_ping(b);
        case kFirmware: return tav_firmware_version(b, text, c.size + 1);
        case kHardware: return tav_hardware_version(b, text, c.size + 1);
        case kIdentify: return tav_identify(b);
        case kReset: return tav_reset(b);
        case kLed: return tav_set_led(b, c.mode);
        case kCustom: return tav_raw(b, c.custom.data(), c.custom.size(), text, 4097, &out.reply_length);
        case kScan:
            return tav_i2c_scan(b, port, out.buffer, static_cast<std::size_t>(std::max(c.capacity, 0)),
                                &out.count_size);
        case kFrequency: return tav_i2c_set_clock(b, port, c.length);
        case kReadText:
        case kReadBlock: return tav_i2c_read(b, port, address, static_cast<unsigned long>(c.reg), reg_length,
                                             out.buffer, c.length);
        case kWriteText:
        case kWriteBlock: return tav_i2c_write(b, port, address, static_cast<unsigned long>(c.reg), reg_length,
                                               c.data.data(), c.length);
        case kGpioWrite1: return tav_gpio_write(b, c.gpio_port, static_cast<unsigned>(c.pin), c.flag);
        case kGpioRead1: return tav_gpio_read(b, c.gpio_port, static_cast<unsigned>(c.pin), &out.value);
        case kGpioPwm: return tav_gpio_pwm(b, c.gpio_port, static_cast<unsigned>(c.pin), c.flag, 0x100, 0x80);
        case kGpioWrite2:
            return tav_gpio_set_mode(b, c.gpio_port, static_cast<unsigned>(c.pin), c.mode, c.flag, nullptr);
        case kGpioRead2:
            return tav_gpio_set_mode(b, c.gpio_port, static_cast<unsigned>(c.pin), c.mode, 0, &out.value);
        case kGpioConfig: return tav_gpio_get_config(b, c.gpio_port, static_cast<unsigned>(c.pin), &out.mode_int,
                                                     &out.value);
        case kOps: break;
    }
    return -1;
}

// The outputs of a call that returned 0, against the reply its command got.
void check_success(const Call& c, const Outputs& out) {
    const bool handle = c.api == Api::handle;
    const std::string& reply = c.plan.used != nullptr ? c.plan.used->reply : c.plan.forms.front().reply;
    switch (c.op) {
        case kFirmware:
        case kHardware:
            if (std::strncmp(reinterpret_cast<const char*>(out.buffer), c.text.c_str(), c.text.size() + 1) != 0) {
                fail("%s returned 0 with \"%s\", its reply said \"%s\"", c.plan.name,
                     printable(std::string(reinterpret_cast<const char*>(out.buffer),
                                           strnlen(reinterpret_cast<const char*>(out.buffer), 40)))
                         .c_str(),
                     c.text.c_str());
            }
            break;
        case kCustom: {
            // The flat API copies the reply's first 64 bytes, the handle API
            // the whole line and a zero byte.
            std::string expected = reply;
            if (handle) {
                expected += '\0';
                if (out.reply_length != reply.size()) {
                    fail("%s returned 0 with a reply length of %zu, its reply has %zu bytes", c.plan.name,
                         out.reply_length, reply.size());
                }
            } else {
                expected.resize(64, '\0');
            }
            if (std::memcmp(out.buffer, expected.data(), expected.size()) != 0) {
                fail("%s returned 0 with reply \"%s\", expected \"%s\"", c.plan.name,
                     printable(std::string(reinterpret_cast<const char*>(out.buffer), expected.size()), 64).c_str(),
                     printable(reply, 64).c_str());
            }
            break;
        }
        case kScan: {
            const std::size_t count = handle ? out.count_size : out.count;
            if (count != c.data.size() ||
                (!c.data.empty() && std::memcmp(out.buffer, c.data.data(), c.data.size()) != 0)) {
                fail("%s returned 0 with %zu addresses, its reply had %zu (or other addresses)", c.plan.name,
                     count, c.data.size());
            }
            break;
        }
        case kReadText:
        case kReadBlock:
            if (std::memcmp(out.buffer, c.data.data(), c.length) != 0) {
                fail("%s of %u bytes returned 0 with data that its reply did not carry", c.plan.name, c.length);
            }
            break;
        case kGpioRead1:
        case kGpioRead2:
            if (out.value != c.value) {
                fail("%s returned 0 with value 0x%02X, its reply said 0x%02X", c.plan.name, out.value, c.value);
            }
            break;
        case kGpioConfig: {
            const int mode = handle ? out.mode_int : out.mode;
            if (out.value != c.value || mode != c.config_mode) {
                fail("%s returned 0 with mode %d value 0x%02X, its reply said mode %u value 0x%02X",
                     c.plan.name, mode, out.value, c.config_mode, c.value);
            }
            break;
        }
        default: break;
    }
}

// Outputs that the headers say are written only on success.
void check_untouched(const Call& c, const Outputs& out, int result) {
    bool touched = false;
    switch (c.op) {
        case kFirmware:
        case kHardware: touched = c.api == Api::flat && !out.buffer_untouched(32); break;
        case kReadText:
        case kReadBlock: touched = !out.buffer_untouched(c.length); break;
        case kGpioRead1:
        case kGpioRead2: touched = c.api == Api::flat && out.value != kFill; break;
        default: break;
    }
    if (touched) fail("%s returned 0x%X and wrote its output", c.plan.name, static_cast<unsigned>(result));
}

// Whether the call, as planned, fails for its arguments alone.
bool refused_by_arguments(const Call& c) {
    if ((c.op == kFirmware || c.op == kHardware) && c.text.size() > c.size) return true;
    if (c.op == kScan && static_cast<int>(c.data.size()) > c.capacity) return true;
    return false;
}

enum class Proof {
    exact,        // its command's reply and then a PONG: judged in full
    continued,    // its command's reply, continued by the check's own reports: its data judged
    undecidable,  // one of the cases of the head comment
};

// A call in checked mode returned 0: the reports it read after writing its
// command and the presence check behind it must be exactly its command's
// reply and then a PONG. The reply may also have lost its end and been
// continued by the check's PONG, a copy of that PONG then passing as the
// check's: the data it returned must still be its own. Anything else fails
// the run, but for the cases that no host can tell from a sound exchange
// (see the head comment).
Proof proven(const Call& c, const std::vector<Consumed>& consumed, std::size_t commands) {
    const Received& own = board_of(c.api).model->log()[commands - 2];
    const std::uint64_t own_index = commands - 1;
    const std::uint64_t check_index = commands;
    std::vector<Queued> window;
    for (const Consumed& r : consumed) {
        if (r.commands == commands) window.push_back(r.queued);
    }
    if (window.empty()) fail("%s returned 0 in checked mode without reading a reply", c.plan.name);
    const Queued taken_check = window.back();
    window.pop_back();
    // In front: reports that answer neither the command nor the check (late
    // extras, strays, replies to earlier commands or to the call's own
    // re-synchronisation).
    std::size_t foreign = 0;
    while (foreign < window.size() && window[foreign].command != own_index && window[foreign].command != check_index) {
        ++foreign;
    }
    std::size_t own_reports = 0;
    while (foreign + own_reports < window.size() && window[foreign + own_reports].command == own_index) {
        ++own_reports;
    }
    const bool whole = foreign + own_reports == window.size() && own_reports == own.reports;
    // Only a report that could not be seen before the command was written
    // can be mistaken for its reply: one released by a write, or not
    // readable yet when the command went out.
    const auto unseen = [&](const Queued& q) { return q.late_extra || q.ready > own.written; };
    bool foreign_unseen = true;
    for (std::size_t i = 0; i < foreign; ++i) foreign_unseen = foreign_unseen && unseen(window[i]);
    // The reply is the command's own; the PONG behind it may be a late one
    // that came before the check's (which the next call drops).
    if (whole && foreign == 0 && taken_check.pong) return Proof::exact;
    std::size_t checks = 0;
    while (foreign + own_reports + checks < window.size() &&
           window[foreign + own_reports + checks].command == check_index) {
        ++checks;
    }
    if (foreign == 0 && own_reports > 0 && foreign + own_reports + checks == window.size() &&
        taken_check.command == check_index) {
        trace("    (its reply continued by the presence check's PONG, a copy of which passed as the check's)\n");
        // The raw channel takes any line: the longer one is its reply.
        return c.op == kCustom ? Proof::undecidable : Proof::continued;
    }
    // A command the board never answered, with a report of no command of
    // this call where its reply would have been.
    if (!own.answered && own.fault.shape == kNoReply && own_reports == 0 && foreign == window.size() &&
        foreign_unseen) {
        trace("    (never answered; a late report stood in for its reply)\n");
        return Proof::undecidable;
    }
    // The same, the late report not ending its line: the check's PONG
    // continues it, and a copy of that PONG passes as the check's.
    if (!own.answered && own_reports == 0 && foreign > 0 && foreign_unseen && foreign + checks == window.size() &&
        taken_check.pong) {
        trace("    (never answered; a late report continued by the check's PONG stood in for its reply)\n");
        return Proof::undecidable;
    }
    // A late report that does not end its line, continued by the whole reply.
    if (whole && foreign > 0 && foreign_unseen && taken_check.pong) {
        trace("    (a late report without its line's end, continued by the reply)\n");
        return Proof::undecidable;
    }
    // A pair that came after the command was written, a line that fits it
    // and then a PONG (a late reply left by an earlier call, a late copy of
    // a PONG): what a sound exchange delivers.
    if (own_reports == 0 && foreign == window.size() && foreign_unseen && taken_check.pong &&
        taken_check.command != check_index && unseen(taken_check)) {
        trace("    (a late line and a late PONG behind it, both readable only after the command)\n");
        return Proof::undecidable;
    }
    // A presence check whose reply was a late PONG.
    if (own.ping && window.size() == 1 && window[0].pong) {
        trace("    (a late PONG taken for the presence check's)\n");
        return Proof::undecidable;
    }
    std::string read;
    for (const Queued& q : window) read += q.command == 0 ? " stray" : " " + std::to_string(q.command);
    fail("%s returned 0 in checked mode, but its reply was not its command's own: it read the reports of%s, then "
         "%s as the presence check's PONG (its command is %llu, the check %llu)",
         c.plan.name, read.c_str(), taken_check.command == 0 ? "a stray" : std::to_string(taken_check.command).c_str(),
         static_cast<unsigned long long>(own_index), static_cast<unsigned long long>(check_index));
}

// Codes that say the reply did not fit its command, after which the stream
// is re-synchronised.
bool misfit_code(Api api, int result) {
    if (api == Api::handle) return result == TAV_EPROTO;
    switch (result) {
        case TAV_MALFORMED_REPLY:
        case TAV_REPLY_INCOMPLETE:
        case TAV_FIELD_TOO_LONG:
        case TAV_BAD_STATUS:
        case TAV_PING_NOT_PONG:
        case TAV_FAILURE_WITHOUT_CODE: return true;
        default: return false;
    }
}

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void step(Reader& in, int index) {
    Call c;
    const std::uint8_t op = in.u8() % (2 * kOps);
    c.api = op < kOps ? Api::flat : Api::handle;
    c.op = static_cast<Op>(op % kOps);
    const std::uint8_t flags = in.u8();
    c.plan.faults[0] = FaultSpec::read(in);
    c.plan.faults[1] = FaultSpec::read(in);
    ++g_serial;
    Board& b = board_of(c.api);

    trace("%2d: ", index);
    if (flags & kReplug) {
        close_board(b);
        plug(b);
        trace("replug; ");
    }
    Model& model = *b.model;
    fakehid::Device& device = *b.device;
    if (flags & kTimeout) {
        set_timeout(b, 1 + in.u8() % 32);
        trace("timeout %u ms; ", b.timeout_ms);
    }
    if (flags & kIdle) {
        const int quarters = in.u8();
        advance_to(g_now_ns + quarters * 250'000LL);
        trace("idle %.2f ms; ", quarters / 4.0);
    }
    if (flags & kStrays) {
        const int n = 1 + in.u8() % 3;
        // Only onto a quiet queue: behind a report still on its way, a stray
        // would become readable only after the next write.
        const bool readable = model.all_readable();
        for (int i = 0; i < n; ++i) {
            const std::uint8_t kind = in.u8();
            const std::uint8_t value = in.u8();
            if (!readable) continue;
            model.push(stray(kind, value, model), virtual_now(), 0);
            trace("stray %u; ", kind % 9);
        }
    }
    if (flags & kInterrupt) {
        device.interrupted_reads = in.u8() % 8;
        trace("%d EINTR; ", device.interrupted_reads);
    }
    if (flags & kUnplugNow) {
        unplug_board(b);
        trace("unplug; ");
    }
    if (flags & kChecked) {
        const bool on = (in.u8() & 1) != 0;
        if (c.api == Api::handle && b.handle != nullptr) {
            if (tav_board_set_checked(b.handle, on ? 1 : 0) != 0) fail("tav_board_set_checked refuses");
            if (tav_board_get_checked(b.handle) != (on ? 1 : 0)) fail("tav_board_get_checked disagrees");
            b.checked = on;
            trace("checked %s; ", on ? "on" : "off");
        }
    }
    plan_call(c, in);

    // A call that starts with nothing queued cannot be misled by anything
    // earlier.
    if (model.take_ambiguous()) g_ambiguous = true;
    if (model.queue_empty()) {
        g_ambiguous = false;
        b.late = false;
    }
    const bool quiet_start = model.all_readable();
    const bool checked = c.api == Api::handle && b.checked;
    const std::string must_resync = b.must_resync;
    model.take_consumed();
    model.take_released();
    const bool was_open = board_open(b) && !b.unplugged;

    Outputs out;
    const std::size_t first = model.log().size();
    model.set_plan(&c.plan);
    const int reads_before = device.reads;
    const Clock::time_point v0 = virtual_now();
    const auto r0 = std::chrono::steady_clock::now();
    g_virtual = true;
    const int result = c.api == Api::flat ? run_flat(c, out) : run_handle(b.handle, c, out);
    g_virtual = false;
    const auto real = std::chrono::steady_clock::now() - r0;
    const Clock::time_point v1 = virtual_now();
    model.set_plan(nullptr);
    device.interrupted_reads = 0;

    const auto& log = model.log();
    std::string sent;
    for (std::size_t i = first; i < log.size(); ++i) {
        const FaultSpec& f = log[i].fault;
        if (f.shape == kUnplug) b.unplugged = true;
        sent += log[i].ping ? "P" : "C";
        sent += "[" + std::string(shape_name(f.shape)) + "," + delay_name(f.delay) + "/" +
                std::to_string(f.amount) + (f.duplicate ? ",dup" : "") + (f.interrupt ? ",eintr" : "") +
                (f.late != 0 ? std::string(",late ") + late_name(f.late) : "") + "] ";
        if (!log[i].reply.empty()) sent += "\"" + printable(log[i].reply, 24) + "\" ";
    }
    const int released = model.take_released();
    trace("%s%s -> %d (0x%X); sent %s(%.2f ms)%s\n", c.plan.name, checked ? " (checked)" : "", result,
          static_cast<unsigned>(result), sent.c_str(), ms_of(v1 - v0),
          released > 0 ? " [late extra readable]" : "");

    // A reply that did not fit its command leaves the stream marked: the
    // next call that writes starts with a presence check.
    if (!must_resync.empty() && log.size() > first && !log[first].ping) {
        fail("%s wrote its command first, but the call before it %s", c.plan.name, must_resync.c_str());
    }
    if (log.size() > first) b.must_resync.clear();

    if (real > kRealCeiling) {
        fail("%s took %lld ms of real time", c.plan.name,
             static_cast<long long>(std::chrono::duration_cast<milliseconds>(real).count()));
    }
    if (device.reads - reads_before > kMaxReadsPerCall) {
        fail("%s read %d times", c.plan.name, device.reads - reads_before);
    }

    // Bound: at most two exchanges (a re-synchronisation and the command),
    // each within the timeout, and the flat API's poll slack; in checked
    // mode the presence check's PONG has a timeout of its own.
    const int slack_ms = c.api == Api::flat ? kFlatSlackMs : 1;
    const auto bound = milliseconds((checked ? 3 : 2) * (b.timeout_ms + slack_ms));
    if (v1 - v0 > bound) {
        fail("%s waited %.3f ms with a %u ms reply timeout", c.plan.name, ms_of(v1 - v0), b.timeout_ms);
    }

    // The call's own command: the last one it wrote, or in checked mode the
    // one before the presence check written behind it.
    const Received* own = nullptr;
    const Received* check = nullptr;
    bool harmless = released == 0;
    for (std::size_t i = first; i < log.size(); ++i) {
        own = &log[i];
        harmless = harmless && log[i].fault.harmless(b.timeout_ms);
    }
    if (checked && log.size() >= first + 2 && log.back().ping) {
        check = &log.back();
        own = &log[log.size() - 2];
        // A copy of the reply comes before the presence check's PONG, and
        // checked mode rightly fails the call for it.
        if (own->fault.duplicate) harmless = false;
        // Without a sound reply in front of it, the check's PONG may be
        // taken for the reply or inside it: the library then rightly owes
        // it to the stream.
        if (!own->sound) model.note_pong_lost();
    }
    if (model.take_ambiguous()) {
        g_ambiguous = true;
        trace("    (a PONG-like report that answers no presence check was read while a PONG was due)\n");
    }
    // A report read after a later write cannot be told from that write's
    // reply: default mode's data are not judged until the stream is clear.
    // And a PONG that the shift hands to a command as its reply stays owed
    // to the stream, as an unanswered presence check does.
    if (released > 0) {
        b.late = true;
        model.note_pong_lost();
    }

    // Default mode: a PONG read as the first report of a reply to anything
    // but a presence check does not fit; so does a reply the library
    // refuses as not fitting.
    const std::vector<Consumed> consumed = model.take_consumed();
    if (std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr) {
        for (const Consumed& r : consumed) {
            trace("    read: command %llu pong %d window %zu\n", static_cast<unsigned long long>(r.queued.command),
                  r.queued.pong_like, r.commands);
        }
    }
    if (!checked && own != nullptr && !own->ping) {
        for (const Consumed& r : consumed) {
            if (r.commands != log.size()) continue;
            if (r.queued.pong) b.must_resync = "took a PONG as the reply of " + std::string(c.plan.name);
            break;
        }
    }
    if (own != nullptr && misfit_code(c.api, result)) {
        b.must_resync = "ended with 0x" + hex(static_cast<unsigned>(result)) + ", a reply that does not fit";
    }

    if (result == 0) {
        if (own == nullptr) fail("%s returned 0 without sending its command", c.plan.name);
        if (checked && check == nullptr) {
            fail("%s returned 0 in checked mode without a presence check behind its command", c.plan.name);
        }
        // Checked mode proves each reply: its data are judged always, but
        // for a command that the board never answered while a report of no
        // command of this call came where its reply would have been.
        if (!checked && (g_ambiguous || b.late)) return;
        const Proof proof = checked ? proven(c, consumed, log.size()) : Proof::exact;
        if (proof == Proof::undecidable) return;
        if (proof == Proof::continued) {
            check_success(c, out);
            return;
        }
        if (!own->sound) {
            fail("%s returned 0, but its command's reply was %s (%s)", c.plan.name,
                 own->answered ? "not sound" : "never sent", shape_name(own->fault.shape));
        }
        if (own->reply_end - own->written > milliseconds(b.timeout_ms + slack_ms)) {
            fail("%s returned 0 with a reply that ended %.3f ms after its command, timeout %u ms", c.plan.name,
                 ms_of(own->reply_end - own->written), b.timeout_ms);
        }
        check_success(c, out);
        return;
    }
    check_untouched(c, out, result);
    if (g_ambiguous || b.late || refused_by_arguments(c)) return;
    // Nothing went wrong in this call, and whatever earlier calls left behind
    // was readable before it wrote: it must succeed.
    if (was_open && quiet_start && harmless && !b.unplugged && own != nullptr && !model.pong_lost()) {
        fail("%s failed with %d (0x%X) although nothing went wrong in its exchanges", c.plan.name, result,
             static_cast<unsigned>(result));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    t_fuzz_thread = true;
    // The presence check prints failure replies; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    t_fuzz_thread = true;
    start_run();
    Reader in(data, size);
    for (int i = 0; i < kMaxSteps && !in.empty(); ++i) {
        Reader part = in.part();
        step(part, i);
    }
    // FUZZ_EXCHANGES_TRACE=1 prints the steps of every input, to read a
    // reproducer or a seed.
    static const bool print_trace = std::getenv("FUZZ_EXCHANGES_TRACE") != nullptr;
    if (print_trace) std::fprintf(stderr, "%s", g_trace.c_str());
    return 0;
}
