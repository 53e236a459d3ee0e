// SPDX-License-Identifier: MIT
#include "fake_attach.h"

#include <memory>

namespace tavsim {

void attach(fakehid::Device& device, VirtualBoard& board) {
    // Reused between writes: the responder runs under the test double's lock,
    // one write at a time.
    auto replies = std::make_shared<std::vector<InputReport>>();
    device.responder = [&board, replies](fakehid::Device& d, const fakehid::Bytes& report) {
        if (board.unplugged()) return;
        replies->clear();
        board.receive(report.data(), report.size(), Clock::now(), *replies);
        for (const InputReport& r : *replies) {
            d.input.push_back(fakehid::InputReport{fakehid::Bytes(r.bytes.begin(), r.bytes.end()), 0, r.ready_at});
        }
        if (board.unplugged()) fakehid::unplug(d);
    };
}

}  // namespace tavsim
