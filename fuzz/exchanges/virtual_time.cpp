// SPDX-License-Identifier: MIT
// Virtual time: the library's monotonic clock and sleeps, wrapped at link
// time, run on a counter that moves only when the library waits.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "exchanges.h"

namespace exchanges {

// Each wrapper asks virtual_clock() whether this call runs on virtual time and otherwise passes it
// unchanged to its __real_ counterpart. On virtual time a sleep returns at once after moving
// g_now_ns through advance_to(), and clock reads and virtual_now() use that same counter. Both
// g_virtual and the calling thread's own t_fuzz_thread must be set first.
bool g_virtual = false;
thread_local bool t_fuzz_thread = false;
std::int64_t g_now_ns = 1'000'000'000'000;  // far from the clock's origin

Clock::time_point virtual_now() { return Clock::time_point(std::chrono::nanoseconds(g_now_ns)); }

// Other clocks, such as CLOCK_REALTIME, stay real even on the fuzz thread.
bool virtual_clock(clockid_t id) {
    return g_virtual && t_fuzz_thread &&
           (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME);
}

// Taking the larger value keeps the clock monotonic: a deadline already past leaves it unchanged.
void advance_to(std::int64_t ns) { g_now_ns = std::max(g_now_ns, ns); }

}  // namespace exchanges

using exchanges::advance_to;
using exchanges::g_now_ns;
using exchanges::virtual_clock;

extern "C" {
int __real_clock_gettime(clockid_t id, struct timespec* ts);
int __real_nanosleep(const struct timespec* request, struct timespec* remain);
int __real_clock_nanosleep(clockid_t id, int flags, const struct timespec* request, struct timespec* remain);
int __real_usleep(useconds_t usec);

int __wrap_clock_gettime(clockid_t id, struct timespec* ts) {
    if (!virtual_clock(id)) return __real_clock_gettime(id, ts);
    // From the starting counter, a usleep of 1500 makes this 1000 s and 1'500'000 ns.
    ts->tv_sec = static_cast<time_t>(g_now_ns / 1'000'000'000);
    ts->tv_nsec = static_cast<long>(g_now_ns % 1'000'000'000);
    return 0;
}

int __wrap_nanosleep(const struct timespec* request, struct timespec* remain) {
    if (!virtual_clock(CLOCK_MONOTONIC)) return __real_nanosleep(request, remain);
    advance_to(g_now_ns + request->tv_sec * 1'000'000'000LL + request->tv_nsec);
    // A virtual sleep is never interrupted, so no time remains.
    if (remain != nullptr) *remain = timespec{};
    return 0;
}

int __wrap_clock_nanosleep(clockid_t id, int flags, const struct timespec* request, struct timespec* remain) {
    if (!virtual_clock(id)) return __real_clock_nanosleep(id, flags, request, remain);
    const std::int64_t ns = request->tv_sec * 1'000'000'000LL + request->tv_nsec;
    // With TIMER_ABSTIME the request is a deadline on the counter, otherwise a duration from now.
    advance_to((flags & TIMER_ABSTIME) != 0 ? ns : g_now_ns + ns);
    if (remain != nullptr) *remain = timespec{};
    return 0;
}

int __wrap_usleep(useconds_t usec) {
    if (!virtual_clock(CLOCK_MONOTONIC)) return __real_usleep(usec);
    advance_to(g_now_ns + static_cast<std::int64_t>(usec) * 1000);
    return 0;
}
}
