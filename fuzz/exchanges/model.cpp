// SPDX-License-Identifier: MIT
// The board model: the reports it answers with, and how it takes in what
// the library writes and answers it, faults and all.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "exchanges.h"

namespace exchanges {

// Compares no newline, so a longer word such as "<1|PONGX" matches as well.
bool pong_like(const fakehid::Bytes& r) {
    return r.size() == kReport && r[0] == 1 && std::memcmp(r.data() + 1, "<1|PONG", 7) == 0;
}

// The offset must not exceed the text size, or the unsigned subtraction wraps; bytes after the
// text stay zero.
fakehid::Bytes report_of(const std::string& text, std::size_t offset) {
    fakehid::Bytes r(kReport, 0);
    r[0] = 1;
    const std::size_t n = std::min(kPayload, text.size() - offset);
    std::memcpy(r.data() + 1, text.data() + offset, n);
    return r;
}

// The body runs before the test, so an empty text still makes one report, and a text of exactly
// kPayload characters makes one, not two.
std::vector<fakehid::Bytes> reports_of(const std::string& text) {
    std::vector<fakehid::Bytes> out;
    std::size_t offset = 0;
    do {
        out.push_back(report_of(text, offset));
        offset += kPayload;
    } while (offset < text.size());
    return out;
}

fakehid::Bytes malformed(fakehid::Bytes r, std::uint8_t how, bool first) {
    switch (how % 5) {
    case 0: r[0] = how & 0x80 ? 0 : 2; break;
    case 1: r.resize(63); break;
    case 2: r.resize(65, 0); break;
    // Lengths run from 1 to 40: how = 43 lands here and leaves 1 + 3 = 4 bytes.
    case 3: r.resize(1 + how % 40); break;
    default:
        // A first report gets a wrong opening character, from '!' up to '4' and so never '<'. In a
        // later report any character could be plain reply text, so the ID is spoiled instead.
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
    // At 84 characters this is the one failure that needs more than one report.
    case 7: return "<0|" + std::string(70, '7') + "|long code\n";
    default: return "<0|-1|negative\n";
    }
}

void Model::receive(fakehid::Device& d, const fakehid::Bytes& r) {
    if (r.size() != kReport || r[0] != 1)
        fail("the library wrote a report of %zu bytes, ID %u", r.size(), r.empty() ? 0u : r[0]);
    ++reports_received_;
    sync();
    // Late extras become readable with the host's next write: behind
    // everything queued, before the reply to what is being written.
    releasing_ = true;
    // Index 0 ties an extra to no command, since command() numbers its log entries from 1.
    for (fakehid::Bytes& extra : pending_) {
        push(std::move(extra), virtual_now(), 0);
        ++released_;
    }
    releasing_ = false;
    pending_.clear();
    if (!in_command_) {
        in_command_ = true;
        // The first report settles the framing for the whole command, so later reports are not
        // tested for a header.
        in_block_ = r[1] == '>' && r[2] == 'B';
        text_.clear();
    }
    if (in_block_) {
        // A block report carries 62 bytes of text, padding included, and its last byte tells
        // whether the block ends here.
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
        // The newline is kept because command() compares whole lines such as ">P\n"; whatever
        // follows it in the report is dropped.
        text_.append(begin, static_cast<const char*>(newline) - begin + 1);
    }
    in_command_ = false;
    command(d);
}

void Model::command(fakehid::Device& d) {
    sync();
    Received c;
    c.text = text_;
    c.ping = text_ == ">P\n";
    c.marker = c.ping                   ? kPongMarker
               : text_ == kFirmwareRead ? kFirmwareMarker
               : text_ == kHardwareRead ? hardware_kind()
                                        : kNoMarker;
    c.written = virtual_now();
    if (plan_ == nullptr) fail("a command outside any call: %s", printable(c.text).c_str());
    // The first command of a call takes faults[0], and every later one shares faults[1].
    c.fault = plan_->faults[std::min(plan_->commands, 1)];
    ++plan_->commands;
    const Form* form = nullptr;
    // The loop does not stop at a match, so of several matching prefixes the last in the list
    // wins.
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
    // Between 1 and 4 reads are interrupted, e.g. p2 = 6 gives 3. This comes before the early
    // returns, so it also applies when no reply follows.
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
        const auto& options = c.ping ? ping_lacking : c.marker != kNoMarker ? version_lacking : form->lacking;
        // A form without lacking variants keeps its intact reply, and the command stays sound.
        if (!options.empty()) {
            text = options[f.p1 % options.size()];
            c.sound = false;
        }
        break;
    }
    case kBadStatus:
        // Only the status character changes: p1 = 7 picks '|' and turns "<1|PONG\n" into
        // "<||PONG\n".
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
            // Keeps at least the first report and loses at least the last: with 4 reports, p2 = 5
            // keeps 1 + 5 % 3 = 3.
            reports.resize(1 + f.p2 % (reports.size() - 1));
        } else {
            // A single report cannot lose its tail, so the newline and all after it are
            // overwritten, which leaves the line without an end.
            auto* nl = static_cast<std::uint8_t*>(std::memchr(reports[0].data() + 1, '\n', kPayload));
            if (nl != nullptr) std::memset(nl, 'x', reports[0].data() + kReport - nl);
        }
    } else if (f.shape == kReplaced) {
        c.sound = false;
        const std::size_t i = f.p2 % reports.size();
        reports[i] = malformed(reports[i], f.p1, i == 0);
    } else if (f.shape == kInserted) {
        const std::size_t i = f.p2 % reports.size();
        // The good report stays right behind the malformed one, so the command is still sound.
        reports.insert(reports.begin() + static_cast<std::ptrdiff_t>(i), malformed(reports[i], f.p1, i == 0));
    }

    // Tested before the delay is applied, so an answer that is merely late does not count as lost.
    if (c.marker != kNoMarker && !c.sound) marker_lost_ = true;
    // A late marker answer is still the answer to its command.
    const Marker sound_marker = c.sound ? c.marker : kNoMarker;

    const unsigned timeout = timeout_ms_;
    Clock::time_point start = virtual_now();
    auto spacing = microseconds(0);
    switch (f.delay) {
    case kPrompt: break;
    // Stays below a quarter of the timeout: amount 128 with a timeout of 100 ms gives 12500
    // microseconds.
    case kWithin: start += microseconds(f.amount * timeout * 1000 / 4 / 256); break;
    case kLate:
        // Starts at least one microsecond past timeout and slack; amount 128 with a timeout of 100
        // ms adds 200001 microseconds.
        start += milliseconds(timeout + late_slack_ms_) + microseconds(1 + f.amount * timeout * 4000 / 256);
        c.sound = false;
        break;
    case kTrickle: spacing = microseconds(50 * f.amount); break;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // With an inserted malformed report, the answer is the second one.
        const bool answer = sound_marker != kNoMarker && marker_of(reports[i]) == sound_marker;
        // The report is moved away here, so its marker is checked first and the steps below read
        // the bytes back from shadow_bytes_.
        push(std::move(reports[i]), start + spacing * static_cast<int>(i), index, answer);
    }
    // A truncated reply is still open: a copy of its last report would
    // continue it, indistinguishable from the reports that went missing.
    // A reply that comes after its call gave up lands in a later call,
    // after that call's command was written: a copy of it would too.
    const bool in_time = last_ready_ <= virtual_now() + milliseconds(timeout);
    if (f.duplicate && f.shape != kTruncated && in_time) push(shadow_bytes_.back(), last_ready_, index);
    // Held until the next receive(). Built before this reply joins earlier_firsts_, so a copy of
    // an earlier report comes from a previous reply.
    if (f.late != 0) pending_.push_back(late_extra(f, shadow_bytes_.back()));
    // Steps back over this reply, and over its duplicate if one was pushed, to its first report:
    // with 10 entries, 3 reports and a duplicate, that is entry 6. The condition must match the
    // one that pushes the duplicate.
    earlier_firsts_.push_front(shadow_bytes_[shadow_bytes_.size() - reports.size() -
                                             (f.duplicate && f.shape != kTruncated && in_time ? 1 : 0)]);
    if (earlier_firsts_.size() > 8) earlier_firsts_.pop_back();
    c.answered = true;
    c.reports = reports.size();
    c.reply_end = last_ready_;
    log_.push_back(c);
}

// f.late counts from one, hence the subtraction; the caller makes sure it is not zero.
fakehid::Bytes Model::late_extra(const FaultSpec& f, const fakehid::Bytes& last) const {
    switch (f.late - 1) {
    case kCopyOfLast: return last;
    case kCopyOfEarlier:
        if (earlier_firsts_.empty()) return report_of("<1\n", 0);
        return earlier_firsts_[f.p1 % earlier_firsts_.size()];
    case kLatePong: return report_of("<1|PONG\n", 0);
    case kLateJunk: {
        fakehid::Bytes r(kReport, f.p1);
        r[0] = 1;
        // The newline falls within bytes 1 to 63, never on the ID: p1 = 200 puts it at byte 12.
        r[1 + f.p1 % 63] = '\n';
        return r;
    }
    // Has no newline, so the line it starts is left open.
    case kLatePartial: return report_of("<1|" + hex(f.p1), 0);
    // Only the first report's worth is sent, so the long failure code arrives without its newline.
    case kLateFailure: return report_of(failure_reply(f.p1), 0);
    default: return report_of("<1|STRAY" + hex(f.p1) + "\n", 0);
    }
}

}  // namespace exchanges
