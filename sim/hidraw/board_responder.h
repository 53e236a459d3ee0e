// SPDX-License-Identifier: MIT
// A virtual board as the responder of an emulated hidraw board.
#pragma once

#include <memory>
#include <vector>

#include "emulated_hidraw.h"
#include "virtual_board.h"

namespace tavsim {

// The board is shared: the caller may keep inspecting it (under no lock, so
// only while no host is talking to it).
inline Responder board_responder(std::shared_ptr<VirtualBoard> board) {
    Responder r;
    r.receive = [board](const std::uint8_t* report, std::size_t length, HidrawClock::time_point now,
                        std::vector<ReplyReport>& out) {
        std::vector<InputReport> replies;
        board->receive(report, length, now, replies);
        for (const InputReport& in : replies) out.push_back(ReplyReport{in.bytes, in.ready_at});
    };
    r.unplugged = [board] { return board->unplugged(); };
    return r;
}

}  // namespace tavsim
