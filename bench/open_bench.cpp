// SPDX-License-Identifier: MIT
// Finding and opening boards through the real hidapi on emulated hidraw
// boards, against bare hidapi. Run as the child of tav-sim with many boards:
//
//   tav-sim --boards 30 -- bench_open
//
// Each iteration opens one board and closes it again, the next board each
// time: tav_board_open_path() against hid_open_path() on the same node (the
// goal: within 1.5x), tav_board_open() by serial (which lists the boards to
// find it), and tav_board_list() alone.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "tav.h"

namespace {

// main fills this list once, and the three open benchmarks cycle through it from entry 0, each
// with its own index, so they visit the same boards in the same order. Their millisecond counters
// pass through a collecting reporter to print_summary, which looks them up by benchmark name and
// turns them into a table, a ratio and the exit status. The list must be non-empty before a
// benchmark runs, because the index is taken modulo its size.
std::vector<tav_board_info> g_boards;

void open_close_library_path(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        tav_board* board = nullptr;
        if (tav_board_open_path(g_boards[next].path, &board) != 0) {
            // SkipWithError does not leave the loop by itself; without the break the body would go
            // on to close a board that did not open.
            state.SkipWithError("tav_board_open_path failed");
            break;
        }
        tav_board_close(board);
        next = (next + 1) % g_boards.size();
    }
    // The rate divides the value by the elapsed seconds and kInvert flips the result, which leaves
    // milliseconds per iteration: 500 opens in 2 s give 0.5 / 2 = 0.25, inverted to 4 ms.
    state.counters["ms_per_open"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void open_close_bare_path(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        hid_device* device = hid_open_path(g_boards[next].path);
        if (device == nullptr) {
            state.SkipWithError("hid_open_path failed");
            break;
        }
        hid_close(device);
        next = (next + 1) % g_boards.size();
    }
    state.counters["ms_per_open"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void open_close_library_serial(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        tav_board* board = nullptr;
        if (tav_board_open(g_boards[next].serial, &board) != 0) {
            state.SkipWithError("tav_board_open failed");
            break;
        }
        tav_board_close(board);
        next = (next + 1) % g_boards.size();
    }
    state.counters["ms_per_open"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void list_boards(benchmark::State& state) {
    // Allocated before the loop so that its cost is not timed. With 30 boards it has 31 entries,
    // and a result other than exactly 30 ends the run as an error.
    std::vector<tav_board_info> out(g_boards.size() + 1);
    for (auto _ : state) {
        if (tav_board_list(out.data(), static_cast<int>(out.size())) != static_cast<int>(g_boards.size())) {
            state.SkipWithError("tav_board_list lost a board");
            break;
        }
    }
    state.counters["ms_per_list"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// These names are also the keys by which print_summary finds the results, so registration and
// lookup must share them.
constexpr const char* kLibraryPath = "open_path/library";
constexpr const char* kBarePath = "open_path/bare_hidapi";
constexpr const char* kLibrarySerial = "open_serial/library";
constexpr const char* kList = "list/library";

void register_all() {
    const auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        // Wall time is measured because waiting in the kernel is not CPU time of this process; the
        // rate counters divide by the same clock.
        tavbench::with_spread(benchmark::RegisterBenchmark(name, fn))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    };
    add(kLibraryPath, open_close_library_path);
    add(kBarePath, open_close_bare_path);
    add(kLibrarySerial, open_close_library_serial);
    add(kList, list_boards);
}

std::string figure(const tavbench::CollectingReporter& r, const char* n, const char* counter) {
    return tavbench::with_range(r.median(n, counter), r.min(n, counter), r.max(n, counter), "%.3f");
}

bool print_summary(const tavbench::CollectingReporter& r) {
    std::printf("\nOpen and close, real hidapi on %zu emulated hidraw boards, ms per open, medians [min..max]\n",
                g_boards.size());
    std::printf("%-40s %s\n", "tav_board_open_path + close", figure(r, kLibraryPath, "ms_per_open").c_str());
    std::printf("%-40s %s\n", "hid_open_path + hid_close", figure(r, kBarePath, "ms_per_open").c_str());
    std::printf("%-40s %s\n", "tav_board_open (by serial) + close", figure(r, kLibrarySerial, "ms_per_open").c_str());
    std::printf("%-40s %s\n", "tav_board_list (ms per list)", figure(r, kList, "ms_per_list").c_str());
    const double ratio = r.median(kLibraryPath, "ms_per_open") / r.median(kBarePath, "ms_per_open");
    // The unrounded ratio decides, so 1.504 prints as 1.50 and still misses the goal.
    const bool met = ratio <= 1.5 && !r.failed(kLibraryPath) && !r.failed(kBarePath);
    std::printf("goal (tav_board_open_path / hid_open_path <= 1.5 at %zu boards): %.2f, %s\n", g_boards.size(), ratio,
                met ? "met" : "MISSED");
    // A failed serial or list benchmark makes the exit status 1 even when the line above says the
    // goal was met.
    return met && !r.failed(kLibrarySerial) && !r.failed(kList);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The first call only counts the boards; the second, below, fills the list and must return the
    // same count.
    const int n = tav_board_list(nullptr, 0);
    if (n <= 0) {
        std::fprintf(stderr, "bench_open: no board (run it under tav-sim --boards 30)\n");
        return 1;
    }
    g_boards.resize(static_cast<std::size_t>(n));
    // Initialising hidapi here keeps its one-time setup out of the first timed open.
    if (tav_board_list(g_boards.data(), n) != n || hid_init() != 0) return 1;
    register_all();
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = print_summary(reporter);
    benchmark::Shutdown();
    hid_exit();
    return met ? 0 : 1;
}
