// SPDX-License-Identifier: MIT
// Sending a reply: framing into input reports, their ready times (reply
// delay, frame model) and the reply faults (malformed, stray, duplicate,
// late).
#include <algorithm>
#include <cstring>

#include "virtual_board.h"

namespace tavsim {

namespace {

constexpr std::size_t kTextPerReport = 63;

}  // namespace

VirtualBoard& VirtualBoard::stray_every(int n, std::uint32_t seed) {
    stray_ = EveryNth{static_cast<std::uint64_t>(std::max(0, n)), replies_sent_};
    random_state_ = seed;
    return *this;
}

VirtualBoard& VirtualBoard::duplicate_every(int n) {
    duplicate_ = EveryNth{static_cast<std::uint64_t>(std::max(0, n)), replies_sent_};
    return *this;
}

VirtualBoard& VirtualBoard::late_every(int n, std::chrono::microseconds delay) {
    late_ = EveryNth{static_cast<std::uint64_t>(std::max(0, n)), replies_sent_};
    late_delay_ = delay;
    return *this;
}

bool VirtualBoard::out_of_reports() const {
    return unplug_after_ >= 0 && static_cast<long long>(reports_received_ + reports_sent_) >= unplug_after_;
}

// splitmix64: small, and the same sequence on every platform (the standard
// distributions are not).
std::uint64_t VirtualBoard::next_random() {
    std::uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void VirtualBoard::make_stray(std::array<std::uint8_t, 64>& bytes) {
    bytes.fill(0);
    const std::uint64_t pick = next_random();
    if (history_size_ != 0 && (pick & 1) == 0) {
        bytes = history_[(pick >> 1) % history_size_];
        return;
    }
    bytes[0] = 1;
    bytes[1] = '<';
    const std::size_t length = 1 + static_cast<std::size_t>(next_random() % 61);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c;
        do {
            c = static_cast<std::uint8_t>(0x20 + next_random() % 0x5F);
        } while (i == 0 && (c == '0' || c == '1'));
        bytes[2 + i] = c;
    }
    bytes[2 + length] = '\n';
}

bool VirtualBoard::send_report(const InputReport& report, std::vector<InputReport>& out) {
    if (out_of_reports()) return false;
    out.push_back(report);
    out.back().ready_at = std::max(report.ready_at, in_order_after_);
    ++reports_sent_;
    return true;
}

void VirtualBoard::emit(Clock::time_point now, std::vector<InputReport>& out) {
    const std::uint64_t reply = ++replies_sent_;
    const bool late = late_.hits(reply);
    const std::uint64_t sent_before = reports_sent_;
    Clock::time_point ready = now;
    if (frame_model_) {
        // `now` is the boundary at which the command's last report was taken;
        // the reply's first report goes out in the frame after it, and no
        // two reply reports share a frame.
        ready = std::max(next_frame_after(now), last_ready_ + kFrame);
    }
    // Added before the frame bookkeeping, so that under the frame model the
    // next reply also waits for the late one's frames.
    if (late) ready += late_delay_;

    // Each further report of this reply goes out a frame after the last one.
    auto next_ready = [&] {
        if (frame_model_) {
            last_ready_ = ready;
            ready += kFrame;
        }
    };

    const std::size_t total = reply_.size();
    std::size_t offset = 0;
    InputReport report{};
    bool sent_all = true;
    while (offset < total) {
        report.bytes.fill(0);
        report.bytes[0] = 1;
        const std::size_t n = std::min(kTextPerReport, total - offset);
        std::memcpy(report.bytes.data() + 1, reply_.data() + offset, n);
        if (offset == 0 && malformed_reply_) report.bytes[1] = '!';
        report.ready_at = ready + reply_delay_;
        if (!send_report(report, out)) {
            sent_all = false;
            break;
        }
        if (offset == 0) {
            // The stray copy is taken before this reply joins the history.
            if (stray_.hits(reply)) make_stray(stray_bytes_);
            history_[history_next_] = report.bytes;
            history_next_ = (history_next_ + 1) % kStrayHistory;
            history_size_ = std::min(history_size_ + 1, kStrayHistory);
        }
        offset += n;
        if (offset < total) next_ready();
    }
    if (sent_all && duplicate_.hits(reply)) {
        next_ready();
        report.ready_at = ready + reply_delay_;
        sent_all = send_report(report, out);
    }
    if (sent_all && stray_.hits(reply)) {
        next_ready();
        report.bytes = stray_bytes_;
        report.ready_at = ready + reply_delay_;
        send_report(report, out);
    }
    if (frame_model_) last_ready_ = ready;
    if (late && reports_sent_ != sent_before) in_order_after_ = std::max(in_order_after_, out.back().ready_at);
}

Clock::time_point VirtualBoard::next_frame_after(Clock::time_point t) const {
    const auto frames = t >= frame_origin_ ? (t - frame_origin_) / kFrame + 1 : 0;
    return frame_origin_ + frames * kFrame;
}

}  // namespace tavsim
