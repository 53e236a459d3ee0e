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
//    returns 0 wrote a check right behind its command, a marker the library
//    knows, of another kind than the command's and, when a third kind is
//    free, than the last call's check; of what it read after them, junk and
//    marker answers of other kinds may be passed over, and behind the reply
//    reports that start no reply and identical copies of a one-report
//    reply; what is left must be exactly its command's whole reply, then the
//    check's answer;
//  - after a reply that does not fit its command (the library says so with
//    its code: TAV_EPROTO, or one of the flat API's malformed-reply codes),
//    and in default mode after a marker answer that the command cannot have
//    was passed over ahead of its reply (unless it is of the kind of the
//    last run, whose second answer may still come), the next call that
//    writes first writes a marker (a run, a learning triple, or one marker
//    that settles part of the stream): a shift never outlives the first
//    reply that shows it;
//  - the model receives every report the library writes (the handle API's
//    trace, the device and the model agree), and a call leaves no command
//    half written;
//  - no call waits past its bound (virtual time, see below): a
//    re-synchronisation and its own exchange (in checked mode also the
//    learning and the check's answer), each within the reply timeout and,
//    on the flat API, one poll wait more; it never spins and never blocks
//    without a deadline; and it takes no reply that ended after its timeout;
//  - a call in which nothing went wrong succeeds, once whatever earlier
//    calls left was readable before it wrote;
//  - liveness, with K = 2: a call counts once it injects no fault and
//    starts with every earlier reply readable; from the second such call in
//    a row on, every call succeeds with a reply proven its own. K is 2
//    because the first quiet call may still have to settle what the faults
//    left (a run that waits for answers lost on the way fails once, and the
//    next call writes it anew); excluded are a handle that learned a
//    version text that is not the board's (a late report of that shape
//    stood in for it: relearned after four failed exchanges) and a command
//    whose reply reads as another kind's marker (a GPIO reply shaped like
//    the firmware text), which the library rightly refuses as foreign;
//  - outputs documented as written only on success stay untouched otherwise.
//
// The board model answers in order, as the board does: every reply's reports
// become readable no earlier than those of the reply before it. It answers
// the three markers with the board's constant lines: ">P\n" with
// "<1|PONG\n", the version reads (">D|V\n", ">D|HWVER\0\n") with its version
// texts, which a replug picks from a table (kBoardTexts) and some of which
// collide on purpose with other replies (a firmware text shaped like a GPIO
// reply, one like a raw reply, equal texts, one starting "PONG"). Every
// other command gets the reply the step planned for it, whose data (register
// bytes, pin values, addresses) varies from call to call so that a reply
// taken for the wrong command shows.
//
// Faults, each chosen by the input:
//  - per command the board receives (the first command of a call, which may
//    be a marker the library writes to re-synchronise, and the later ones):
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
//    only once the host has written its next report, as from a board one USB
//    frame behind (in checked mode the next write is often the check behind
//    the command, so the extra comes between a reply and the check's answer);
//  - before a call: stray reports already waiting (duplicates of the last
//    report read, foreign replies, a PONG, failure replies, malformed and
//    partial reports), interrupted reads, idle time (which lets late replies
//    arrive before the next write), a new reply timeout, unplug, and replug
//    (a new board, on a node of its own, with version texts of its own).
//
// Apart from late extras, only faults that a correct library can detect are
// injected: strays only onto a queue that is readable already, a duplicate
// only readable with the report it copies, never inside a reply, nor after a
// truncated one (it would continue it), nor after one that comes past its
// timeout (it would land after a later write). Default mode cannot see a
// report that first becomes readable after the next command was written:
// once a late extra became readable, or a marker answer that answers no
// marker was read while that marker's answer was due, default mode's data
// are not judged until a call starts with nothing queued, and the "nothing
// went wrong" check is off from then on (a marker that went unanswered
// cannot be told from one answered late either); nor is a success whose
// reply was another command's report that became readable only after this
// command was written (a late reply of its own re-synchronisation). The
// re-synchronisation rule holds throughout. Checked mode is judged on every success, but for
// the cases in which what the host reads up to the check's answer is what a
// sound exchange delivers, so that no host could tell them apart without a
// sequence number in the replies:
//  - the board never answered the command, and a late report of no command
//    of this call (a late extra, a reply left on its way) came where its
//    reply would have been, of a shape that fits it;
//  - a late line that fits the command and a late answer of the check's kind
//    behind it, both readable only after the command was written (a reply
//    that an earlier call in default mode left on its way, and a late copy
//    of that marker's answer);
//  - for a block reply only (its continuation is data, whatever it starts
//    with): a late report without its line end that announces a length came
//    before the reply, which continued it; and a reply that lost its end,
//    completed by the check's answer, a copy of which passed as the check's;
//  - a report with exactly the bytes of the reply stood in for it (a late
//    answer of the same marker, another command's status-only reply): its
//    data are still judged, and are the same whichever came;
//  - a reply with the very bytes of another kind's marker answer (a raw
//    reply shaped like the firmware text), passed over as that answer, with
//    a late report that fits standing in for it.
// A text reply continued by a report starting "<0" or "<1", and a raw reply
// that lost its end continued by the check's answer, are no longer among
// them: the library decides them. Each case is named in the trace when it
// occurs.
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
//       step() reads them (replug, timeout, idle, strays, interrupts,
//       checked)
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
#include "flat/flat.h"
#include "handle/handle.h"
#include "session/session.h"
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
// Liveness: the calls after the faults stopped of which the last must
// succeed with its own data, and every call after it (see the head comment).
constexpr int kLiveAfter = 2;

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
    kLate,       // past the timeout (and the slack of a wait), by up to four timeouts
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
    // No fault at all: an intact reply, in time.
    bool clean() const {
        return shape == kIntact && (delay == kPrompt || delay == kWithin) && !duplicate && !interrupt && late == 0;
    }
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

// The board's marker answers, as the library can tell them: the PONG, and
// the firmware and hardware version lines (one kind when they are equal).
enum Marker : std::uint8_t { kNoMarker, kPongMarker, kFirmwareMarker, kHardwareMarker, kMarkers };

struct Queued {
    std::uint64_t command;  // index of the command it answers (0: a stray)
    Marker marker;          // the marker answer its payload reads as
    bool answers_marker;    // the sound answer of a marker command of that kind
    Clock::time_point ready;  // readable from then on
    bool late_extra;          // released by a write: readable only after it
};

// A report the library has read, and how many commands the board had
// received by then: the reports read while that count is N are the reply
// window of command N.
struct Consumed {
    Queued queued;
    std::size_t commands;
    fakehid::Bytes bytes;
};

struct Received {
    std::string text;       // the whole command (text line or transfer block)
    bool ping = false;
    Marker marker = kNoMarker;  // the marker kind it asks for: a presence check or a version read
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

// The version texts of a board: constant for as long as it is plugged in, so
// that the library can learn them once per handle; which of these a board
// answers is chosen when it is plugged in. Some collide with other replies on
// purpose: a firmware text with a GPIO read's shape ("<1|05|"), one with a
// raw reply's ("<1|R3"), equal texts (one marker kind), and a text that
// starts like a PONG, which the library does not take for a version.
struct BoardTexts {
    const char* firmware;
    const char* hardware;
};
constexpr BoardTexts kBoardTexts[] = {
    {"v1.4.2", "HW-B rev 3"}, {"2.0", "2.0"}, {"05|", "rev C"},
    {"PONGX", "1.1"},        {"R3", "B"},     {"3.1.4-rc1+build.77", "TAV board rev 12 (c) x"},
};
constexpr int kBoardTextKinds = sizeof kBoardTexts / sizeof kBoardTexts[0];

const std::string kFirmwareRead = ">D|V\n";
const std::string kHardwareRead(">D|HWVER\0\n", 10);

class Model {
public:
    Model(fakehid::Device& device, const BoardTexts& texts)
        : device_(&device),
          firmware_(texts.firmware),
          hardware_(texts.hardware),
          lines_{"", "<1|PONG\n", "<1|" + firmware_ + "\n", "<1|" + hardware_ + "\n"} {
        device.responder = [this](fakehid::Device& d, const fakehid::Bytes& r) { receive(d, r); };
        // Each read first accounts for what the reads before it took, so
        // that every report read is placed between the right writes.
        device.on_read = [this] { sync(); };
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void set_plan(Plan* plan) { plan_ = plan; }
    const std::string& firmware() const { return firmware_; }
    const std::string& hardware() const { return hardware_; }
    // The answer line of a marker kind, newline included.
    const std::string& line(Marker m) const { return lines_[m]; }
    // The kind a hardware version read asks for: the firmware's when the
    // texts are equal, as the library cannot tell them apart then.
    Marker hardware_kind() const { return firmware_ == hardware_ ? kFirmwareMarker : kHardwareMarker; }
    // The marker answer a report reads as: a whole PONG ("<1|PONG" ending its
    // line or its field), or a payload that starts with a version line.
    Marker marker_of(const fakehid::Bytes& r) const {
        if (pong_like(r) && (r[8] == '\n' || r[8] == '|')) return kPongMarker;
        if (r.size() != kReport || r[0] != 1) return kNoMarker;
        const auto starts = [&](const std::string& l) { return std::memcmp(r.data() + 1, l.data(), l.size()) == 0; };
        if (starts(lines_[kFirmwareMarker])) return kFirmwareMarker;
        if (starts(lines_[kHardwareMarker])) return hardware_kind();
        return kNoMarker;
    }
    std::vector<Received>& log() { return log_; }
    fakehid::Device& device() { return *device_; }
    // Every report the board received, and whether the last one left a
    // command unfinished: the log must account for every report written.
    std::size_t reports_received() const { return reports_received_; }
    bool in_command() const { return in_command_; }

    // Reports the library has read since the last look leave the shadow. A
    // report that reads as a marker answer but answers no marker command (a
    // stray or duplicated PONG, a copy of a version reply, a block-read
    // continuation that starts like one) read while that marker's answer is
    // still on its way cannot be told from that answer: from then on the
    // stream is ambiguous to default mode.
    void sync() {
        while (shadow_.size() > device_->input.size()) {
            const Queued q = shadow_.front();
            last_consumed_ = shadow_bytes_.front();
            consumed_.push_back({q, log_.size(), shadow_bytes_.front()});
            shadow_.pop_front();
            shadow_bytes_.pop_front();
            if (q.marker != kNoMarker && !q.answers_marker) {
                for (const Queued& later : shadow_) {
                    if (later.answers_marker && later.marker == q.marker) ambiguous_ = true;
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
    // A marker went unanswered (or was answered with something other than
    // its answer): a library may rightly fail calls while it settles it.
    bool marker_lost() const { return marker_lost_; }
    void note_marker_lost() { marker_lost_ = true; }
    // Late extras still waiting for the host's next write.
    bool extras_pending() const { return !pending_.empty(); }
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

    void push(fakehid::Bytes bytes, Clock::time_point ready, std::uint64_t command, bool answers_marker = false) {
        ready = std::max(ready, last_ready_);
        last_ready_ = ready;
        shadow_.push_back({command, marker_of(bytes), answers_marker, ready, releasing_});
        shadow_bytes_.push_back(bytes);
        device_->input.push_back(fakehid::InputReport{std::move(bytes), 0, ready});
    }
    Clock::time_point last_ready() const { return last_ready_; }

private:
    void receive(fakehid::Device& d, const fakehid::Bytes& r) {
        if (r.size() != kReport || r[0] != 1) fail("the library wrote a report of %zu bytes, ID %u", r.size(),
                                                   r.empty() ? 0u : r[0]);
        ++reports_received_;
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
        c.marker = c.ping ? kPongMarker
                   : text_ == kFirmwareRead ? kFirmwareMarker
                   : text_ == kHardwareRead ? hardware_kind()
                                            : kNoMarker;
        c.written = virtual_now();
        if (plan_ == nullptr) fail("a command outside any call: %s", printable(c.text).c_str());
        c.fault = plan_->faults[std::min(plan_->commands, 1)];
        ++plan_->commands;
        const Form* form = nullptr;
        for (const Form& candidate : plan_->forms) {
            if (c.text.compare(0, candidate.prefix.size(), candidate.prefix) == 0) form = &candidate;
        }
        if (c.marker == kNoMarker && form == nullptr) {
            fail("%s sent \"%s\", expected a command starting \"%s\"", plan_->name, printable(c.text).c_str(),
                 printable(plan_->forms.front().prefix).c_str());
        }
        if (form != nullptr) plan_->used = form;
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
            if (c.marker != kNoMarker) marker_lost_ = true;
            log_.push_back(c);
            return;
        }

        // Markers are answered with the board's constant lines (a version
        // read of the call's own too: its planned reply is the same line).
        std::string text = c.marker != kNoMarker ? lines_[c.marker] : form->reply;
        switch (f.shape) {
            case kFailure:
                text = failure_reply(f.p1);
                c.sound = false;
                break;
            case kLacking: {
                const std::vector<std::string> ping_lacking{"<1\n", "<1|PING\n", "<1|PONGX\n"};
                const std::vector<std::string> version_lacking{"<1\n"};
                const auto& options = c.ping                     ? ping_lacking
                                      : c.marker != kNoMarker ? version_lacking
                                                              : form->lacking;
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

        if (c.marker != kNoMarker && !c.sound) marker_lost_ = true;
        // A late marker answer is still the answer to its command.
        const Marker sound_marker = c.sound ? c.marker : kNoMarker;

        const unsigned timeout = timeout_ms_;
        Clock::time_point start = virtual_now();
        auto spacing = microseconds(0);
        switch (f.delay) {
            case kPrompt: break;
            case kWithin: start += microseconds(f.amount * timeout * 1000 / 4 / 256); break;
            case kLate:
                start += milliseconds(timeout + late_slack_ms_) + microseconds(1 + f.amount * timeout * 4000 / 256);
                c.sound = false;
                break;
            case kTrickle: spacing = microseconds(50 * f.amount); break;
        }
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // With an inserted malformed report, the answer is the second one.
            const bool answer = sound_marker != kNoMarker && marker_of(reports[i]) == sound_marker;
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
    // How far past the timeout a wait may end (a wait is whole
    // milliseconds, a flat poll up to 10 of them): a late reply comes later.
    int late_slack_ms_ = 1;

private:
    fakehid::Device* device_;
    std::string firmware_, hardware_;
    std::string lines_[kMarkers];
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
    bool marker_lost_ = false;
    bool in_command_ = false;
    bool in_block_ = false;
    std::string text_;
    std::size_t reports_received_ = 0;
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
    int texts = 0;  // kBoardTexts entry of the board plugged in
    // Calls since the faults stopped (see kLiveAfter); 0 while they go on.
    int quiet_calls = 0;
    // A fault was injected since the board was plugged in.
    bool faulted = false;
    // Reports the handle API says it wrote (its trace), to hold the model's
    // log against.
    std::size_t traced_writes = 0;
};

std::deque<Model> g_models;
std::uint64_t g_run = 0;  // inputs run so far
Board g_boards[2];
bool g_ambiguous = false;

Board& board_of(Api api) { return g_boards[api == Api::flat ? 0 : 1]; }

bool board_open(const Board& b) {
    if (b.device == nullptr) return false;
    return b.api == Api::flat ? b.device->open_handles > 0 : b.handle != nullptr;
}

void set_timeout(Board& b, unsigned ms) {
    b.timeout_ms = ms;
    if (b.model != nullptr) {
        b.model->timeout_ms_ = ms;
        b.model->late_slack_ms_ = b.api == Api::flat ? kFlatSlackMs : 1;
    }
    if (b.api == Api::flat) {
        TAV_SetReplyTimeout(ms);
    } else if (b.handle != nullptr && tav_board_set_timeout(b.handle, ms) != 0) {
        fail("tav_board_set_timeout refuses %u ms", ms);
    }
}

void plug(Board& b) {
    fakehid::DeviceEntry entry;
    entry.serial = b.api == Api::flat ? L"SIM0001" : L"SIM0002";
    // A replug gets a node of its own (the test double renames a path
    // taken before, "/dev/hidrawN"), so what a closed handle left owed to
    // its node's stream, which the next handle on that node takes on, never
    // reaches the new board: its model owes nothing of the old one's.
    entry.path = (b.api == Api::flat ? "/nonexistent/tav-fuzz-flat-" : "/nonexistent/tav-fuzz-handle-") +
                 std::to_string(g_run);
    b.device = &fakehid::add_device(entry);
    g_models.emplace_back(*b.device, kBoardTexts[b.texts]);
    b.model = &g_models.back();
    b.model->timeout_ms_ = b.timeout_ms;
    b.model->late_slack_ms_ = b.api == Api::flat ? kFlatSlackMs : 1;
    b.unplugged = false;
    if (b.api == Api::flat) {
        if (TAV_CommunicationInit_withSerial(L"SIM0001", &b.flat) != 0) fail("the flat API's board does not open");
    } else {
        if (const int r = tav_board_open("SIM0002", &b.handle); r != 0) fail("tav_board_open returns %d", r);
        if (tav_board_set_checked(b.handle, b.checked ? 1 : 0) != 0) fail("tav_board_set_checked refuses");
        tav_board_set_trace(
            b.handle,
            [](void* context, int direction, const unsigned char* report, std::size_t length) {
                if (direction == 0) ++static_cast<Board*>(context)->traced_writes;
                static const bool debug = std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr;
                if (!debug) return;
                trace("      %s %s\n", direction == 0 ? "write" : "read",
                      printable(std::string(reinterpret_cast<const char*>(report), length), 24).c_str());
            },
            &b);
    }
    b.late = false;
    b.must_resync.clear();
    b.quiet_calls = 0;
    b.faulted = false;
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
    // Inputs are independent: what the last input's boards left owed to
    // their nodes' streams must not pass to this input's boards, whose
    // node paths may repeat (the test double renames a node taken before
    // in the same input, and forgets all of them between inputs).
    tav::forget_stream_debts();
    // Each input is a new board, long after the last.
    ++g_run;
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
        b.texts = 0;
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
    kReplug = 32,     // u8: a new board, answering kBoardTexts[u8 % 6], is plugged in and opened before the call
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
void plan_call(Call& c, Reader& in, const Model& model) {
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
            // Constant per board: what varies from call to call comes from
            // the other commands.
            f.reply = "<1|" + (c.op == kFirmware ? model.firmware() : model.hardware()) + "\n";
            // The version is the reply's first field (a text with a '|' in
            // it, shaped like another reply, returns what comes before it).
            c.text = f.reply.substr(3, f.reply.find_first_of("|\n", 3) - 3);
            c.size = 31 - in.u8() % 4 * (in.u8() % 8);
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
    exact,        // its command's whole reply, and then its check's answer: judged in full
    data_only,    // a report identical to its reply stood in for it: its data judged
    undecidable,  // one of the cases of the head comment
};

// What the library knows of the board's markers, read from its board state
// between calls: the rules of checked mode are stated in terms of it.
struct Known {
    bool learned = false;
    bool distinct = false;
    std::string firmware, hardware;  // the lines learned, newline included
    Marker last_check = kNoMarker;
    Marker last_run = kNoMarker;  // the kind of the run that ended the last re-synchronisation
    bool usable(Marker m) const {
        return m == kPongMarker || (learned && (m == kFirmwareMarker || (distinct && m == kHardwareMarker)));
    }
    // A usable kind other than a, b and c.
    bool free_besides(Marker a, Marker b, Marker c = kNoMarker) const {
        for (const Marker m : {kPongMarker, kFirmwareMarker, kHardwareMarker}) {
            if (usable(m) && m != a && m != b && m != c) return true;
        }
        return false;
    }
};

Marker marker_of_answer(tav::Answer a) {
    switch (a) {
        case tav::Answer::pong: return kPongMarker;
        case tav::Answer::firmware: return kFirmwareMarker;
        case tav::Answer::hardware: return kHardwareMarker;
        default: return kNoMarker;
    }
}

Known known_of(const tav::Session& s) {
    Known k;
    k.learned = s.markers.learned;
    k.distinct = s.markers.hardware_distinct;
    k.firmware = s.markers.firmware;
    k.hardware = s.markers.hardware;
    k.last_check = marker_of_answer(s.markers.last_check);
    k.last_run = marker_of_answer(s.markers.last_run);
    return k;
}

Known known_markers(const Board& b) {
    if (!board_open(b)) return {};
    if (b.api == Api::flat) {
        const tav::Session* s = tav::current_session();
        return s != nullptr ? known_of(*s) : Known{};
    }
    const tav::HandleCall call(b.handle);
    return call.error() == 0 ? known_of(call.session()) : Known{};
}

// Junk: a reply start with no status, ending its line; no command's reply.
bool is_junk(const fakehid::Bytes& r) {
    return r.size() == kReport && r[0] == 1 && r[1] == '<' && r[2] != '0' && r[2] != '1' &&
           std::memchr(r.data() + 1, '\n', kPayload) != nullptr;
}

std::string window_text(const std::vector<const Consumed*>& window) {
    std::string read;
    for (const Consumed* r : window) {
        read += r->queued.command == 0 ? " stray" : " " + std::to_string(r->queued.command);
    }
    return read;
}

// A call in checked mode returned 0. Behind its command it must have written
// a check: a marker the library knows, of another kind than the command's
// own and, where there is a third kind, than the last call's check. Of what
// it read after them, junk and marker answers of kinds other than those two
// may be passed over anywhere, and behind the reply also reports that start
// no reply and identical copies of a one-report reply; what is left must be
// exactly its command's whole reply, then the check's answer. Anything else
// fails the run, but for the cases that no host can tell from a sound
// exchange (see the head comment).
// Whether the call read two copies in a row, junk aside: late extras
// (copies of earlier reports that became readable only after one of its
// writes) or duplicates (a report again, right behind itself). The library
// holds that copies come singly behind a real report; two in a row (a
// duplicate and a late copy behind it, two late copies) can stand for a
// run's two answers or a learning pair, and no host can tell them from the
// board's.
bool copies_in_a_row(const std::vector<Consumed>& consumed) {
    const Consumed* previous = nullptr;
    bool previous_copy = false;
    for (const Consumed& r : consumed) {
        if (is_junk(r.bytes)) continue;
        const bool duplicate = previous != nullptr && r.queued.command != 0 &&
                               r.queued.command == previous->queued.command && r.bytes == previous->bytes;
        const bool copy = r.queued.late_extra || duplicate;
        if (copy && previous_copy) return true;
        previous = &r;
        previous_copy = copy;
    }
    return false;
}

Proof proven(const Call& c, const std::vector<Consumed>& consumed, std::size_t commands, const Known& before,
             const Known& known, Marker last_run) {
    const Received& own = board_of(c.api).model->log()[commands - 2];
    const Received& check = board_of(c.api).model->log()[commands - 1];
    const std::uint64_t own_index = commands - 1;
    const std::uint64_t check_index = commands;
    const Marker own_kind = known.usable(own.marker) ? own.marker : kNoMarker;
    if (!known.usable(check.marker)) {
        fail("%s returned 0 in checked mode behind \"%s\", which is no marker the library knows", c.plan.name,
             printable(check.text).c_str());
    }
    // A presence check may be checked by another where the other kinds are
    // all owed (their owed answers could pass for a check's): a PONG
    // carries no data, and the window still proves its place.
    if (own_kind != kNoMarker && own_kind != kPongMarker && check.marker == own_kind &&
        known.free_besides(own_kind, kNoMarker)) {
        fail("%s returned 0 in checked mode with a check of its command's own kind", c.plan.name);
    }
    // Behind a run, the check avoids the run's kind (answers of it may still
    // come) before the last call's check's, and both where a third kind is
    // free.
    if (last_run != kNoMarker && last_run != own_kind && check.marker == last_run &&
        known.free_besides(own_kind, last_run)) {
        fail("%s returned 0 in checked mode with a check of the kind of the run just written, another being free",
             c.plan.name);
    }
    if (before.last_check != kNoMarker && check.marker == before.last_check &&
        known.free_besides(own_kind, before.last_check, last_run)) {
        fail("%s returned 0 in checked mode with a check of the last call's kind, another being free", c.plan.name);
    }
    std::vector<const Consumed*> window;
    for (const Consumed& r : consumed) {
        if (r.commands == commands) window.push_back(&r);
    }
    if (window.empty()) fail("%s returned 0 in checked mode without reading a reply", c.plan.name);
    const Consumed& taken = *window.back();
    window.pop_back();
    if (taken.queued.marker != check.marker) {
        fail("%s returned 0 in checked mode, ending on a report that is not its check's answer", c.plan.name);
    }
    const std::size_t n = window.size();
    const auto passable = [&](const Consumed& r) {
        const Marker m = r.queued.marker;
        return is_junk(r.bytes) || (m != kNoMarker && known.usable(m) && m != own_kind && m != check.marker);
    };
    // Only a report that could not be seen before the command was written
    // can be mistaken for its reply: one released by a write, or not
    // readable yet when the command went out.
    const auto unseen = [&](const Consumed& r) { return r.queued.late_extra || r.queued.ready > own.written; };
    std::size_t begin = 0;
    while (begin < n && passable(*window[begin])) ++begin;
    if (begin == n) fail("%s returned 0 in checked mode without a reply in front of its check", c.plan.name);
    const fakehid::Bytes& head = window[begin]->bytes;
    const auto behind_passed_over = [&](std::size_t from, bool one_report) {
        for (std::size_t j = from; j < n; ++j) {
            const Consumed& r = *window[j];
            if (passable(r) || (r.bytes.size() == kReport && r.bytes[0] == 1 && r.bytes[1] != '<')) continue;
            if (one_report && r.bytes == head) continue;
            return false;
        }
        return true;
    };
    std::size_t own_reports = 0;
    for (const Consumed* r : window) own_reports += r->queued.command == own_index ? 1 : 0;
    std::size_t k = 0;
    // Its reply's reports; an identical copy behind a one-report reply is
    // passed over below.
    while (begin + k < n && k < own.reports && window[begin + k]->queued.command == own_index) ++k;
    if (k > 0 && k == own.reports && behind_passed_over(begin + k, own.reports == 1)) return Proof::exact;

    // A report of the very bytes its reply would have (a late answer of the
    // same marker kind, the status-only reply of another command): whichever
    // came, the data are the same; with its own reply behind, it is exact.
    const std::string& planned = c.plan.used != nullptr ? c.plan.used->reply : c.plan.forms.front().reply;
    const std::vector<fakehid::Bytes> planned_reports = reports_of(planned);
    if (k == 0 && planned_reports.size() == 1 && head == planned_reports[0] && behind_passed_over(begin + 1, true)) {
        // Its own reply passed over behind it: exact if that reply was
        // sound (a copy), else what the host read stood in for it.
        if (own_reports == 1 && own.reports == 1 && own.sound) return Proof::exact;
        trace("    (a report identical to its reply stood in for it)\n");
        return Proof::data_only;
    }
    bool foreign_unseen = true;
    std::size_t checks = 0;
    for (std::size_t j = begin; j < n; ++j) {
        const Consumed& r = *window[j];
        if (r.queued.command == check_index) ++checks;
        if (r.queued.command != own_index && r.queued.command != check_index && !passable(r)) {
            foreign_unseen = foreign_unseen && unseen(r);
        }
    }
    const bool block = c.plan.used != nullptr && c.plan.used->prefix == ">B";
    // A command the board never answered, with a report of no command of
    // this call where its reply would have been (which, a block reply's
    // start, the check's answer may even complete, a copy of it then
    // passing as the check's).
    if (!own.answered && own.fault.shape == kNoReply && own_reports == 0 && foreign_unseen) {
        trace("    (never answered; a late report stood in for its reply)\n");
        return Proof::undecidable;
    }
    // A late report that does not end its line and announces a length (the
    // first report of an earlier block reply, a partial report) came before
    // a block reply, which continued it: the continuation of a block reply
    // is data, whatever it starts with.
    if (block && k == 0 && own_reports == own.reports && foreign_unseen && unseen(*window[begin]) &&
        std::memchr(head.data() + 1, '\n', kPayload) == nullptr) {
        trace("    (a late report without its line's end, continued by the block reply)\n");
        return Proof::undecidable;
    }
    // A block reply that lost its end, completed by the check's answer (its
    // line end where the reply's must be), a copy of which passed as the
    // check's.
    if (block && k > 0 && k < own.reports && k == own_reports && checks > 0 && taken.queued.command == check_index) {
        trace("    (its block reply lost its end, completed by the check's answer, a copy of which passed as the "
              "check's)\n");
        return Proof::undecidable;
    }
    // A pair that came after the command was written, a line that fits it
    // and then an answer of the check's kind (a late reply that an earlier
    // call in default mode left on its way, and a late answer or a stray
    // copy of that marker): what a sound exchange delivers.
    if (own_reports == 0 && checks == 0 && foreign_unseen && taken.queued.command != check_index &&
        (unseen(taken) || taken.queued.command == 0)) {
        trace("    (a late line and a late answer of its check's kind behind it, both readable only after the "
              "command)\n");
        return Proof::undecidable;
    }
    // Its reply has the very bytes of another kind's marker answer (a raw
    // reply shaped like the firmware text) and was passed over as one, a
    // late report of a shape that fits standing in for it: what the host
    // read is a reply, a marker answer of another kind, and the check's.
    bool own_passed_over = own_reports > 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (window[j]->queued.command == own_index) own_passed_over = own_passed_over && passable(*window[j]);
    }
    if (own_passed_over && k == 0 && unseen(*window[begin])) {
        trace("    (its reply reads as another kind's marker answer and was passed over; a late report stood in)\n");
        return Proof::undecidable;
    }
    if (copies_in_a_row(consumed)) {
        trace("    (two copies in a row in this call, as a run's answers or a learning pair)\n");
        return Proof::undecidable;
    }
    fail("%s returned 0 in checked mode, but its reply was not its command's own: it read the reports of%s, then "
         "%s as its check's answer (its command is %llu, the check %llu)",
         c.plan.name, window_text(window).c_str(),
         taken.queued.command == 0 ? "a stray" : std::to_string(taken.queued.command).c_str(),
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
        b.texts = in.u8() % kBoardTextKinds;
        close_board(b);
        plug(b);
        trace("replug (texts %d); ", b.texts);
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
    plan_call(c, in, model);

    // A call that starts with nothing queued cannot be misled by anything
    // earlier.
    if (model.take_ambiguous()) g_ambiguous = true;
    if (model.queue_empty()) {
        g_ambiguous = false;
        b.late = false;
    }
    const bool quiet_start = model.all_readable();
    const bool checked = c.api == Api::handle && b.checked;
    // The faults have stopped once a call injects none and starts with every
    // reply of the earlier ones readable (late extras still pending count as
    // delivered with its first write).
    const bool fault_free = (flags & (kStrays | kInterrupt | kUnplugNow)) == 0 && c.plan.faults[0].clean() &&
                            c.plan.faults[1].clean();
    if (!fault_free || b.unplugged) {
        b.quiet_calls = 0;
        b.faulted = true;
    } else if (b.quiet_calls > 0 || quiet_start) {
        ++b.quiet_calls;
    }
    const Known before = known_markers(b);
    const std::string must_resync = b.must_resync;
    model.take_consumed();
    model.take_released();
    const bool was_open = board_open(b) && !b.unplugged;

    Outputs out;
    const std::size_t first = model.log().size();
    model.set_plan(&c.plan);
    const int reads_before = device.reads;
    const std::size_t written_before = device.written.size();
    const int attempts_before = device.write_attempts;
    const std::size_t received_before = model.reports_received();
    const std::size_t traced_before = b.traced_writes;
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
        sent += log[i].ping ? "P" : log[i].marker != kNoMarker ? "V" : "C";
        sent += "[" + std::string(shape_name(f.shape)) + "," + delay_name(f.delay) + "/" +
                std::to_string(f.amount) + (f.duplicate ? ",dup" : "") + (f.interrupt ? ",eintr" : "") +
                (f.late != 0 ? std::string(",late ") + late_name(f.late) : "") + "] ";
        if (!log[i].reply.empty()) sent += "\"" + printable(log[i].reply, 24) + "\" ";
    }
    // The model must see every report the library wrote: each write the
    // library made reached the device, each one the device took reached the
    // model, and a call that kept its board ends between commands.
    const std::size_t written = device.written.size() - written_before;
    if (c.api == Api::handle &&
        b.traced_writes - traced_before != static_cast<std::size_t>(device.write_attempts - attempts_before)) {
        fail("%s wrote %zu reports by its trace, the device saw %d", c.plan.name, b.traced_writes - traced_before,
             device.write_attempts - attempts_before);
    }
    if (model.reports_received() - received_before != written) {
        fail("%s wrote %zu reports, the board model received %zu", c.plan.name, written,
             model.reports_received() - received_before);
    }
    bool unplugged_now = b.unplugged;
    for (std::size_t i = first; i < model.log().size(); ++i) unplugged_now |= model.log()[i].fault.shape == kUnplug;
    if (model.in_command() && !unplugged_now) {
        fail("%s ended inside a command it was writing", c.plan.name);
    }
    const int released = model.take_released();
    trace("%s%s -> %d (0x%X); sent %s(%.2f ms)%s\n", c.plan.name, checked ? " (checked)" : "", result,
          static_cast<unsigned>(result), sent.c_str(), ms_of(v1 - v0),
          released > 0 ? " [late extra readable]" : "");

    // A reply that did not fit its command leaves the stream marked: the
    // next call that writes starts with a re-synchronisation, which writes a
    // marker first (a run, a learning triple, or one marker that settles
    // part of the stream), and has written it when the call succeeds.
    const std::vector<Consumed> consumed = model.take_consumed();
    // A re-synchronisation that waits for the run an earlier one wrote
    // writes nothing: it reads that run's answers before the command.
    int waited = 0;
    for (const Consumed& e : consumed) waited += e.commands == first && e.queued.marker != kNoMarker ? 1 : 0;
    if (!must_resync.empty() && waited < 2 && log.size() > first && log[first].marker == kNoMarker) {
        fail("%s wrote its command first, but the call before it %s", c.plan.name, must_resync.c_str());
    }
    if (!must_resync.empty() && waited < 2 && result == 0 && log.size() - first < (checked ? 3u : 2u)) {
        fail("%s returned 0 without re-synchronising first, but the call before it %s", c.plan.name,
             must_resync.c_str());
    }
    if (log.size() > first) b.must_resync.clear();

    if (real > kRealCeiling) {
        fail("%s took %lld ms of real time", c.plan.name,
             static_cast<long long>(std::chrono::duration_cast<milliseconds>(real).count()));
    }
    if (device.reads - reads_before > kMaxReadsPerCall) {
        fail("%s read %d times", c.plan.name, device.reads - reads_before);
    }

    // Bound: at most two waits (a re-synchronisation and the reply), each
    // within the timeout, and the flat API's poll slack; in checked mode
    // also the learning of the version replies and the check's answer.
    const int slack_ms = c.api == Api::flat ? kFlatSlackMs : 1;
    const auto bound = milliseconds((checked ? 4 : 2) * (b.timeout_ms + slack_ms));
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
    if (checked && log.size() >= first + 2 && log.back().marker != kNoMarker) {
        check = &log.back();
        own = &log[log.size() - 2];
        // A copy of a multi-report reply comes before the check's answer,
        // and checked mode rightly fails the call for it.
        if (own->fault.duplicate) harmless = false;
        // Without a sound reply in front of it, the check's answer may be
        // taken for the reply or inside it: the library then rightly owes
        // it to the stream.
        if (!own->sound) model.note_marker_lost();
    }
    if (model.take_ambiguous()) {
        g_ambiguous = true;
        trace("    (a report that reads as a marker answer but answers no marker was read while that marker's "
              "answer was due)\n");
    }
    // A report read after a later write cannot be told from that write's
    // reply: default mode's data are not judged until the stream is clear.
    // And a PONG that the shift hands to a command as its reply stays owed
    // to the stream, as an unanswered presence check does.
    if (released > 0) {
        b.late = true;
        model.note_marker_lost();
        // An earlier call's late extra came in this one: a fault of this
        // call, so the faults have not stopped yet.
        b.quiet_calls = 0;
        b.faulted = true;
    }

    // Default mode: a marker answer that the command cannot have, read
    // where its reply belongs, is passed over, and leaves the stream to be
    // checked again unless it is of the kind of the last run (whose second
    // answer may still come); a reply the library refuses as not fitting
    // does so too.
    const Known known = known_markers(b);
    if (std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr) {
        for (const Consumed& r : consumed) {
            trace("    read: command %llu marker %d window %zu\n", static_cast<unsigned long long>(r.queued.command),
                  r.queued.marker, r.commands);
        }
    }
    // The last run's kind while the reply was read (taking the reply
    // forgets it): the run this call's re-synchronisation wrote (one marker
    // command written twice in a row), none when it ended otherwise, or the one
    // before the call.
    Marker last_run = before.last_run;
    if (own != nullptr) {
        const std::size_t own_at = static_cast<std::size_t>(own - log.data());
        if (own_at > first) last_run = kNoMarker;
        for (std::size_t i = first; i + 1 < own_at; ++i) {
            if (log[i].marker != kNoMarker && log[i].text == log[i + 1].text) last_run = log[i].marker;
        }
        // A re-synchronisation that waited for an earlier call's run writes
        // nothing and ends on two of its answers in a row.
        if (own_at == first) {
            Marker previous = kNoMarker;
            for (const Consumed& e : consumed) {
                if (e.commands > own_at) break;
                if (e.queued.marker != kNoMarker && e.queued.marker == previous) last_run = previous;
                previous = e.queued.marker;
            }
        }
    }
    if (!checked && own != nullptr && result == 0) {
        const Marker own_kind = known.usable(own->marker) ? own->marker : kNoMarker;
        for (const Consumed& r : consumed) {
            if (r.commands != log.size() || is_junk(r.bytes)) continue;
            const Marker m = r.queued.marker;
            if (m == kNoMarker || !known.usable(m) || m == own_kind) break;
            // A re-synchronisation that waited for an earlier run ends on
            // two of its answers without writing anything: any marker
            // answer read before the command may have ended it.
            bool maybe_run = m == last_run;
            for (const Consumed& e : consumed) {
                maybe_run = maybe_run || (e.commands <= static_cast<std::size_t>(own - log.data()) &&
                                          e.queued.marker == m);
            }
            if (!maybe_run) {
                b.must_resync = "read a marker answer of kind " + std::to_string(m) + " ahead of the reply of " +
                                std::string(c.plan.name);
            }
        }
    }
    if (own != nullptr && misfit_code(c.api, result)) {
        b.must_resync = "ended with 0x" + hex(static_cast<unsigned>(result)) + ", a reply that does not fit";
    }

    // Liveness: kLiveAfter calls after the faults stopped, every call
    // succeeds with its own data, but for a handle that learned a version
    // text that is not the board's, and a command whose reply reads as a
    // marker answer of another kind.
    const bool mislearned = known.learned && (known.firmware != model.line(kFirmwareMarker) ||
                                              known.hardware != model.line(kHardwareMarker));
    if (mislearned && b.quiet_calls >= kLiveAfter) {
        trace("    (the library learned a version text that is not the board's)\n");
    }
    const Marker op_kind = c.op == kPing       ? kPongMarker
                           : c.op == kFirmware ? kFirmwareMarker
                           : c.op == kHardware ? model.hardware_kind()
                                               : kNoMarker;
    bool reads_as_marker = false;
    for (const Form& f : c.plan.forms) {
        const Marker m = model.marker_of(report_of(f.reply, 0));
        reads_as_marker = reads_as_marker || (m != kNoMarker && m != op_kind);
    }
    const bool live = b.quiet_calls >= kLiveAfter && was_open && !b.unplugged && !mislearned && !reads_as_marker &&
                      !refused_by_arguments(c);
    if (live && result != 0) {
        fail("%s failed with %d (0x%X), %d calls after the faults stopped", c.plan.name, result,
             static_cast<unsigned>(result), b.quiet_calls);
    }

    if (result == 0) {
        if (own == nullptr) fail("%s returned 0 without sending its command", c.plan.name);
        if (checked && check == nullptr) {
            fail("%s returned 0 in checked mode without a check behind its command", c.plan.name);
        }
        // Checked mode proves each reply: its data are judged always, but
        // for the cases of the head comment.
        if (!checked && (g_ambiguous || b.late) && !live) return;
        // Default mode's blind spot (docs/reply-alignment.md): a report of
        // another command that first became readable after this one was
        // written (a late reply of the call's own re-synchronisation, say)
        // and has the shape of its reply is taken for it.
        if (!checked) {
            const std::size_t own_index = static_cast<std::size_t>(own - log.data()) + 1;
            for (const Consumed& e : consumed) {
                if (e.commands != log.size() || is_junk(e.bytes)) continue;
                if (e.queued.marker != kNoMarker && e.queued.marker != own->marker && known.usable(e.queued.marker)) {
                    continue;
                }
                if (e.queued.command != own_index && e.queued.ready > own->written) {
                    trace("    (default mode: a report of another command, readable only after this one was "
                          "written, was taken for its reply)\n");
                    return;
                }
                break;
            }
        }
        // Version texts learned from a pair that a copy and a lost reply
        // broke (the firmware reply, its copy, then a PONG where the
        // hardware reply belonged: equal texts to the library) are not the
        // board's, and checks against them prove nothing. Named in the
        // trace; the handle relearns after four failed exchanges.
        if (checked && mislearned) {
            trace("    (it learned a version text that is not the board's; not judged)\n");
            return;
        }
        const Proof proof = checked ? proven(c, consumed, log.size(), before, known, last_run) : Proof::exact;
        if (live && proof != Proof::exact) {
            fail("%s returned 0 %d calls after the faults stopped, with a reply not proven its own", c.plan.name,
                 b.quiet_calls);
        }
        if (proof == Proof::undecidable) return;
        if (proof == Proof::data_only) {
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
    // Held to boards without an earlier fault: an answer lost on the way is
    // proven lost only by a wait that ends in the timeout, so the first call
    // after one may fail (liveness judges the calls behind it).
    if (was_open && quiet_start && harmless && !b.unplugged && own != nullptr && !model.marker_lost() &&
        !b.faulted && !reads_as_marker) {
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
