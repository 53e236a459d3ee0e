// SPDX-License-Identifier: MIT
// The boards: one on the flat API (the default board), one on the handle API;
// plugging, opening, closing, and a fresh start for each input.
#include <cstdlib>
#include <string>

#include "exchanges.h"
#include "handle/handle.h"

namespace exchanges {

std::deque<Model> g_models;
std::uint64_t g_run = 0;  // inputs run so far
Board g_boards[2];
bool g_ambiguous = false;

Board& board_of(Api api) { return g_boards[api == Api::flat ? 0 : 1]; }

bool board_open(const Board& b) {
    if (b.device == nullptr) return false;
    return b.api == Api::flat ? b.device->open_handles > 0 : b.handle != nullptr;
}

void set_timeout(Board& b, unsigned ms) {
    b.timeout_ms = ms;
    if (b.model != nullptr) {
        b.model->timeout_ms_ = ms;
        b.model->late_slack_ms_ = b.api == Api::flat ? kFlatSlackMs : 1;
    }
    if (b.api == Api::flat) {
        TAV_SetReplyTimeout(ms);
    } else if (b.handle != nullptr && tav_board_set_timeout(b.handle, ms) != 0) {
        fail("tav_board_set_timeout refuses %u ms", ms);
    }
}

void plug(Board& b) {
    fakehid::DeviceEntry entry;
    entry.serial = b.api == Api::flat ? L"SIM0001" : L"SIM0002";
    // A replug gets a node of its own (the test double renames a path
    // taken before, "/dev/hidrawN"), so what a closed handle left owed to
    // its node's stream, which the next handle on that node takes on, never
    // reaches the new board: its model owes nothing of the old one's.
    entry.path =
        (b.api == Api::flat ? "/nonexistent/tav-fuzz-flat-" : "/nonexistent/tav-fuzz-handle-") + std::to_string(g_run);
    b.device = &fakehid::add_device(entry);
    g_models.emplace_back(*b.device, kBoardTexts[b.texts]);
    b.model = &g_models.back();
    b.model->timeout_ms_ = b.timeout_ms;
    b.model->late_slack_ms_ = b.api == Api::flat ? kFlatSlackMs : 1;
    b.unplugged = false;
    if (b.api == Api::flat) {
        if (TAV_CommunicationInit_withSerial(L"SIM0001", &b.flat) != 0) fail("the flat API's board does not open");
    } else {
        if (const int r = tav_board_open("SIM0002", &b.handle); r != 0) fail("tav_board_open returns %d", r);
        if (tav_board_set_checked(b.handle, b.checked ? 1 : 0) != 0) fail("tav_board_set_checked refuses");
        tav_board_set_trace(
            b.handle,
            [](void* context, int direction, const unsigned char* report, std::size_t length) {
                if (direction == 0) ++static_cast<Board*>(context)->traced_writes;
                static const bool debug = std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr;
                if (!debug) return;
                trace("      %s %s\n", direction == 0 ? "write" : "read",
                      printable(std::string(reinterpret_cast<const char*>(report), length), 24).c_str());
            },
            &b);
    }
    b.late = false;
    b.must_resync.clear();
    b.quiet_calls = 0;
    b.faulted = false;
    set_timeout(b, b.timeout_ms);
}

void unplug_board(Board& b) {
    if (b.device != nullptr) fakehid::unplug(*b.device);
    b.unplugged = true;
}

void close_board(Board& b) {
    if (b.api == Api::flat) {
        if (board_open(b)) TAV_CommunicationClose(b.flat);
        b.flat = nullptr;
    } else {
        tav_board_close(b.handle);
        b.handle = nullptr;
    }
    // The board goes away, so that opening again finds the new one.
    unplug_board(b);
    b.device = nullptr;
    b.model = nullptr;
}

void start_run() {
    for (Board& b : g_boards) close_board(b);
    // Inputs are independent: what the last input's boards left owed to
    // their nodes' streams must not pass to this input's boards, whose
    // node paths may repeat (the test double renames a node taken before
    // in the same input, and forgets all of them between inputs).
    tav::forget_stream_debts();
    // Each input is a new board, long after the last.
    ++g_run;
    advance_to(g_now_ns + 60'000'000'000LL);
    g_models.clear();
    fakehid::reset();
    fakehid::set_time_source({virtual_now, [](Clock::time_point until) {
                                  if (until == Clock::time_point::max()) fail("a read waits without a deadline");
                                  advance_to(until.time_since_epoch().count());
                              }});
    g_boards[0].api = Api::flat;
    g_boards[1].api = Api::handle;
    for (Board& b : g_boards) {
        b.timeout_ms = 5;
        b.checked = false;
        b.texts = 0;
        plug(b);
    }
    g_ambiguous = false;
    g_trace.clear();
    // The planned data depend on it: an input must replay alike.
    g_serial = 0;
}

}  // namespace exchanges
