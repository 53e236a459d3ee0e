// SPDX-License-Identifier: MIT
// The progress line of long transfers, driven by the reports of each call.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli.h"

namespace tav_cli {

namespace {

using Clock = std::chrono::steady_clock;

// Transfers above this size, or any once this much time has passed, are
// long enough to want a progress line.
constexpr std::size_t kLongTransfer = 1000;
constexpr auto kLongTime = std::chrono::milliseconds(500);
// Payload bytes of one 64-byte report (its first byte is the report ID).
constexpr std::size_t kReportPayload = 63;

struct State {
    bool active = false;
    bool terminal = false;
    const char* verb = "";
    std::size_t total = 0;
    std::size_t done = 0;
    std::size_t call_base = 0;
    std::size_t call_bytes = 0;
    int call_direction = -1;
    std::size_t call_reports = 0;
    Clock::time_point start;
    int drawn_width = 0;  // characters of the line on screen, 0 for none
    std::size_t drawn_done = static_cast<std::size_t>(-1);
};

State g_state;

void draw() {
    State& s = g_state;
    if (!s.active || !s.terminal || s.done == s.drawn_done) return;
    if (s.total <= kLongTransfer && Clock::now() - s.start < kLongTime) return;
    const int width = std::fprintf(stderr, "\r%s: %s %zu of %zu bytes (%zu%%)", g_program, s.verb, s.done, s.total,
                                   s.total == 0 ? 100 : s.done * 100 / s.total);
    // A shorter line than the last leaves none of it behind.
    if (width < s.drawn_width) std::fprintf(stderr, "%*s", s.drawn_width - width, "");
    std::fflush(stderr);
    s.drawn_width = std::max(width, s.drawn_width);
    s.drawn_done = s.done;
}

}  // namespace

Progress::Progress(const char* verb, std::size_t total) {
    g_state = State{};
    g_state.active = true;
    g_state.terminal = isatty(STDERR_FILENO) == 1;
    g_state.verb = verb;
    g_state.total = total;
    g_state.start = Clock::now();
}

Progress::~Progress() {
    progress_erase();
    g_state = State{};
}

void Progress::begin_call(std::size_t base, std::size_t bytes, int direction) {
    g_state.call_base = base;
    g_state.call_bytes = bytes;
    g_state.call_direction = direction;
    g_state.call_reports = 0;
}

void Progress::update(std::size_t done) {
    g_state.done = std::min(done, g_state.total);
    g_state.call_direction = -1;
    draw();
}

void progress_report(int direction) {
    State& s = g_state;
    if (!s.active || direction != s.call_direction) return;
    ++s.call_reports;
    s.done = std::min(s.total, s.call_base + std::min(s.call_bytes, s.call_reports * kReportPayload));
    draw();
}

void progress_erase_from_signal() {
    const int width = g_state.drawn_width;
    if (width <= 0) return;
    char line[512];
    int n = 0;
    line[n++] = '\r';
    for (int i = 0; i < width && n < static_cast<int>(sizeof line) - 1; ++i) line[n++] = ' ';
    line[n++] = '\r';
    if (::write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) {
        // Nothing more can be done for the screen from here.
    }
}

void progress_erase() {
    State& s = g_state;
    if (s.drawn_width == 0) return;
    std::fprintf(stderr, "\r%*s\r", s.drawn_width, "");
    std::fflush(stderr);
    s.drawn_width = 0;
    s.drawn_done = static_cast<std::size_t>(-1);
}

}  // namespace tav_cli
