// SPDX-License-Identifier: MIT
// The host's side of the framing, for driving a virtual board directly
// (tests, benchmarks): cutting command text and transfer blocks into output
// reports, and joining reply reports back into the reply.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_board.h"

namespace tavsim {

using OutputReport = std::array<std::uint8_t, 64>;

// Text: 63 bytes a report, zero-filled. An empty text is one all-zero report.
inline std::vector<OutputReport> text_reports(std::string_view text) {
    std::vector<OutputReport> out;
    std::size_t offset = 0;
    do {
        OutputReport r{};
        r[0] = 1;
        const std::size_t n = std::min<std::size_t>(63, text.size() - offset);
        std::memcpy(r.data() + 1, text.data() + offset, n);
        offset += n;
        out.push_back(r);
    } while (offset < text.size());
    return out;
}

// Block: 62 bytes a report and the sequence byte (1..9, 0, 11.., 0x0A last).
inline std::vector<OutputReport> block_reports(std::string_view block) {
    std::vector<OutputReport> out;
    const std::size_t n = (block.size() + 61) / 62;
    for (std::size_t k = 1; k <= n; ++k) {
        OutputReport r{};
        r[0] = 1;
        const std::size_t offset = (k - 1) * 62;
        std::memcpy(r.data() + 1, block.data() + offset, std::min<std::size_t>(62, block.size() - offset));
        r[63] = static_cast<std::uint8_t>(k == n ? 0x0A : (k == 10 ? 0 : k));
        out.push_back(r);
    }
    return out;
}

// The payloads of the reply reports joined, up to and including the last
// newline of the last report (raw replies may hold newlines and zero bytes
// before it).
inline std::string reply_text(const std::vector<InputReport>& reports) {
    std::string out;
    for (const InputReport& r : reports) out.append(reinterpret_cast<const char*>(r.bytes.data() + 1), 63);
    const auto nl = out.rfind('\n');
    out.resize(nl == std::string::npos ? out.size() : nl + 1);
    return out;
}

// Sends the reports at `now` and returns the reply reports.
inline std::vector<InputReport> send_reports(VirtualBoard& board, const std::vector<OutputReport>& reports,
                                             Clock::time_point now = Clock::time_point{}) {
    std::vector<InputReport> out;
    for (const OutputReport& r : reports) board.receive(r.data(), r.size(), now, out);
    return out;
}

// One text exchange at `now`: the reply's text.
inline std::string exchange_text(VirtualBoard& board, std::string_view text,
                                 Clock::time_point now = Clock::time_point{}) {
    return reply_text(send_reports(board, text_reports(text), now));
}

// One block exchange at `now`: the reply's text.
inline std::string exchange_block(VirtualBoard& board, std::string_view block,
                                  Clock::time_point now = Clock::time_point{}) {
    return reply_text(send_reports(board, block_reports(block), now));
}

}  // namespace tavsim
