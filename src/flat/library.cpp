// SPDX-License-Identifier: MIT
// Version, verbosity and reply-timeout exports: none of them talks to the board.
#include <climits>

#include "export.h"
#include "flat/state.h"
#include "tav.h"

namespace {
constexpr TAV_LibraryVersion kVersion = {1, 1, 181023, 175459};
}

TAV_EXPORT int TAV_GetLibraryVersion(TAV_LibraryVersion* version) {
    *version = kVersion;
    return 0;
}

TAV_EXPORT int TAV_GetLibraryVersionInt(int* major, int* minor, int* build_date, int* build_time) {
    *major = kVersion.major;
    *minor = kVersion.minor;
    *build_date = kVersion.build_date;
    *build_time = kVersion.build_time;
    return 0;
}

TAV_EXPORT int Set_HID_GlobalVerbose(int verbose) {
    const auto kept = static_cast<std::uint8_t>(verbose & 0xFF);
    tav::g_hid_global_verbose.store(kept, std::memory_order_relaxed);
    return kept;
}

TAV_EXPORT int TAV_SetReplyTimeout(unsigned int milliseconds) {
    // Waits are passed to the HID layer as int: longer ones would turn
    // negative, which means "forever" there.
    if (milliseconds > static_cast<unsigned>(INT_MAX)) milliseconds = INT_MAX;
    tav::g_reply_timeout_ms.store(milliseconds, std::memory_order_relaxed);
    return 0;
}
