// SPDX-License-Identifier: MIT
// The flat API's process-wide state. None of it is exported.
#pragma once

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <mutex>

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace tav {

inline constexpr int kSerialTableSize = 30;
// Serials longer than this are kept cut, marked as such, and the board is
// still reached by its position through the stored path.
inline constexpr int kSerialMaxChars = 255;
inline constexpr int kPathMaxChars = 255;

struct SerialEntry {
    bool present;
    bool cut;
    wchar_t text[kSerialMaxChars + 1];
    char path[kPathMaxChars + 1];
};

// Serialises the flat API's connection exports and its board commands, so
// that no command runs on a device another thread is closing.
extern std::recursive_mutex g_flat_mutex;

// 1 while a board command runs. Taken with one atomic exchange, so two
// threads can never both pass the guard.
extern std::atomic<int> g_busy;

extern hid_device* g_current_device;
// The device of the last successful open that is still open; cleared when
// that device is closed, so a closed handle never becomes current again.
extern hid_device* g_opened_device;

extern SerialEntry g_serial_table[kSerialTableSize];
extern int g_serial_count;

extern std::atomic<int> g_i2c_frequency;
extern std::atomic<std::uint8_t> g_hid_global_verbose;

// Reply timeout in milliseconds; 0 keeps the poll budget alone.
extern std::atomic<unsigned> g_reply_timeout_ms;
// Empty polls a report may take before the reader gives up with 11.
extern int g_poll_budget;
inline constexpr int kPollBudget = 0x0FFF0000;

inline bool verbose() { return g_hid_global_verbose.load(std::memory_order_relaxed) == 1; }

}  // namespace tav
