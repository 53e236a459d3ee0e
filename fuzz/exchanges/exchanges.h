// SPDX-License-Identifier: MIT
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
// Bytes missing at the end of a step read as 0. fuzz/make_corpus.py
// writes the seeds in this layout.
//
// Environment: FUZZ_EXCHANGES_TRACE=1 prints the steps of every input (a
// finding prints them anyway); FUZZ_EXCHANGES_WITHOUT=name,... leaves faults
// out, to fuzz on past a known finding; FUZZ_EXCHANGES_DEBUG=1 adds the
// reports the handle API wrote and read, and which command each report read
// answered, to the trace.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

// What the parts of the harness share; each part is the file named in its
// banner.
namespace exchanges {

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
// Virtual time (virtual_time.cpp)

extern bool g_virtual;
extern thread_local bool t_fuzz_thread;
extern std::int64_t g_now_ns;

Clock::time_point virtual_now();
bool virtual_clock(clockid_t id);
void advance_to(std::int64_t ns);

// ---------------------------------------------------------------------------
// Input (input.cpp)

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

extern std::string g_trace;  // the steps so far, printed with a finding

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printable(const std::string& s, std::size_t limit = 48);
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Faults of one command's reply (faults.cpp)

enum Shape : std::uint8_t {
    kIntact,
    kFailure,  // "<0..." with an odd code field (p1 picks it)
    kLacking,  // a success reply without what was asked (p1 picks it)
    kBadStatus,  // neither '1' nor '0' after '<'
    kTruncated,  // later reports missing (p2 picks how many stay)
    kReplaced,  // a malformed report in place of report p2 (p1 picks how)
    kInserted,  // a malformed report before report p2 (p1 picks how)
    kNoReply,
    kUnplug,  // the board is unplugged as the command arrives
    kShapes,
};

enum Delay : std::uint8_t {
    kPrompt,
    kWithin,  // up to a quarter of the timeout
    kLate,  // past the timeout (and the slack of a wait), by up to four timeouts
    kTrickle,  // one report every (delay byte x 50) microseconds
};

// A late extra: one report more after a reply, readable only once the host
// has written its next report, as from a board one USB frame behind.
enum LateExtra : std::uint8_t {
    kCopyOfLast,  // a copy of the reply's last report
    kCopyOfEarlier,  // a copy of an earlier reply's first report (p1 picks which)
    kLatePong,  // a PONG
    kLateJunk,  // a report of one byte value (p1), with a newline in it
    kLatePartial,  // "<1|" and a number, without a newline
    kLateFailure,  // a failure reply (p1 picks it)
    kLateForeign,  // a success reply of no command
    kLateKinds,
};

struct FaultSpec {
    Shape shape = kIntact;
    Delay delay = kPrompt;
    bool duplicate = false;  // a copy of the last report, readable with it
    bool interrupt = false;  // 1 to 4 reads fail with EINTR while waiting
    // A late extra (LateExtra + 1; 0: none): one more report, readable only
    // once the host has written its next report.
    std::uint8_t late = 0;
    std::uint8_t amount = 0;  // the delay's size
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

const char* shape_name(Shape s);
const char* late_name(std::uint8_t late);
const char* delay_name(Delay d);

// ---------------------------------------------------------------------------
// The board model (model.cpp)

// The board's marker answers, as the library can tell them: the PONG, and
// the firmware and hardware version lines (one kind when they are equal).
enum Marker : std::uint8_t { kNoMarker, kPongMarker, kFirmwareMarker, kHardwareMarker, kMarkers };

struct Queued {
    std::uint64_t command;  // index of the command it answers (0: a stray)
    Marker marker;  // the marker answer its payload reads as
    bool answers_marker;  // the sound answer of a marker command of that kind
    Clock::time_point ready;  // readable from then on
    bool late_extra;  // released by a write: readable only after it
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
    std::string text;  // the whole command (text line or transfer block)
    bool ping = false;
    Marker marker = kNoMarker;  // the marker kind it asks for: a presence check or a version read
    FaultSpec fault;
    bool sound = true;  // answered with the planned reply, complete and well formed
    bool answered = false;  // some reply was queued
    Clock::time_point written{};
    Clock::time_point reply_end{};  // when its last report becomes readable
    std::string reply;  // the reply's text, before report faults
    std::size_t reports = 0;  // reports of the reply as queued, a copy not counted
};

// One way the call may send its command, and the board's answer to it.
struct Form {
    std::string prefix;  // the command starts with this
    std::string reply;  // the board's success reply, planned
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
bool pong_like(const fakehid::Bytes& r);

fakehid::Bytes report_of(const std::string& text, std::size_t offset);
std::vector<fakehid::Bytes> reports_of(const std::string& text);

// A report that the library must refuse: a wrong ID or length, or (as the
// first report) one not starting with '<'.
fakehid::Bytes malformed(fakehid::Bytes r, std::uint8_t how, bool first);
std::string failure_reply(std::uint8_t how);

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
inline constexpr BoardTexts kBoardTexts[] = {
    {"v1.4.2", "HW-B rev 3"}, {"2.0", "2.0"}, {"05|", "rev C"},
    {"PONGX", "1.1"},         {"R3", "B"},    {"3.1.4-rc1+build.77", "TAV board rev 12 (c) x"},
};
inline constexpr int kBoardTextKinds = sizeof kBoardTexts / sizeof kBoardTexts[0];

inline const std::string kFirmwareRead = ">D|V\n";
inline const std::string kHardwareRead(">D|HWVER\0\n", 10);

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
    void receive(fakehid::Device& d, const fakehid::Bytes& r);
    void command(fakehid::Device& d);
    fakehid::Bytes late_extra(const FaultSpec& f, const fakehid::Bytes& last) const;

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
    std::vector<fakehid::Bytes> pending_;  // late extras not readable yet
    std::deque<fakehid::Bytes> earlier_firsts_;  // first reports of the latest replies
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
// Planned replies (replies.cpp)

std::string hex2(unsigned v);
std::string hex(unsigned v);

extern std::uint64_t g_serial;  // mixed into planned data so replies differ

std::uint8_t data_byte(Reader& in);
std::string block_reply(const std::vector<std::uint8_t>& data);

// The lacking variants are built only when a fault asks for them.
Form text_read_form(const std::vector<std::uint8_t>& data, bool lacking);
Form block_read_form(const std::vector<std::uint8_t>& data, bool lacking);

// ---------------------------------------------------------------------------
// The boards: one on the flat API (the default board), one on the handle API (boards.cpp)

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

extern std::deque<Model> g_models;
extern std::uint64_t g_run;  // inputs run so far
extern Board g_boards[2];
extern bool g_ambiguous;

Board& board_of(Api api);
bool board_open(const Board& b);
void set_timeout(Board& b, unsigned ms);
void plug(Board& b);
void unplug_board(Board& b);
void close_board(Board& b);
void start_run();

}  // namespace exchanges
