// SPDX-License-Identifier: MIT
// Attaches a virtual board to a fakehid device: every report written to the
// device goes to the board, and the board's reply reports are queued on the
// device with their ready times.
#pragma once

#include "fakehid.h"
#include "virtual_board.h"

namespace tavsim {

// The board must outlive the device's use (or the next fakehid::reset()).
// When the board reports itself unplugged the device is unplugged too.
void attach(fakehid::Device& device, VirtualBoard& board);

}  // namespace tavsim
