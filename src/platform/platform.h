// SPDX-License-Identifier: MIT
// What the library needs from the operating system beyond hidapi.
#pragma once

#include <cstdint>

namespace tav::platform {

// Monotonic high-resolution counter and its counts per second.
std::int64_t counter_now();
std::int64_t counter_frequency();

// An exception escaped hid_close: tell the user; the answer is not needed.
void notify_close_error();

}  // namespace tav::platform
