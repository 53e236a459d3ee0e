// SPDX-License-Identifier: MIT
#include "flat/state.h"

namespace tav {

// Defines the flat API's shared state and its starting values; g_flat_mutex is recursive because
// exports holding it call helpers that lock it again.
std::atomic<int> g_busy{0};
hid_device* g_current_device = nullptr;
hid_device* g_opened_device = nullptr;
SerialEntry g_serial_table[kSerialTableSize] = {};
int g_serial_count = 0;
std::atomic<int> g_i2c_frequency{100000};
std::atomic<std::uint8_t> g_hid_global_verbose{0};
std::atomic<unsigned> g_reply_timeout_ms{0};
int g_poll_budget = kPollBudget;
std::recursive_mutex g_flat_mutex;

}  // namespace tav
