// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <cstdio>
#include <ctime>

namespace tav::platform {

std::int64_t counter_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product has 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t counter_frequency() { return 1000000000; }

void notify_close_error() {
    std::fputs("Close error: Unknown Exception error with usbhid_close.\n", stderr);
    std::fflush(stderr);
}

}  // namespace tav::platform
