// SPDX-License-Identifier: MIT
// What checked mode costs: exchanges per second of one handle in default and
// in checked mode, through the real hidapi on an emulated hidraw board under
// the USB frame model (tav-sim --frame-model -- bench_checked). Checked mode
// adds a presence check to every command, one report each way, written right
// behind the command: the check travels a frame behind it and its PONG a
// frame behind the reply, so a one-report exchange takes three frames
// instead of two (a ratio of two thirds). The goal is that it costs no more
// than half the rate (ratio >= 0.45).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_report.h"
#include "tav.h"

namespace {

tav_board* g_board = nullptr;

void exchanges(benchmark::State& state, int checked) {
    if (tav_board_set_checked(g_board, checked) != 0) {
        state.SkipWithError("tav_board_set_checked failed");
        return;
    }
    unsigned char value = 0;
    for (auto _ : state) {
        if (tav_gpio_read(g_board, 'A', 3, &value) != 0) {
            state.SkipWithError("tav_gpio_read failed");
            break;
        }
    }
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void default_mode(benchmark::State& state) { exchanges(state, 0); }
void checked_mode(benchmark::State& state) { exchanges(state, 1); }

constexpr const char* kDefault = "gpio_read/default";
constexpr const char* kChecked = "gpio_read/checked";

std::string figure(const tavbench::CollectingReporter& r, const char* n) {
    return tavbench::with_range(r.median(n, "exchanges_per_s"), r.min(n, "exchanges_per_s"),
                                r.max(n, "exchanges_per_s"), "%.0f");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (tav_board_open(nullptr, &g_board) != 0) {
        std::fprintf(stderr, "bench_checked: no board (run it under tav-sim --frame-model)\n");
        return 1;
    }
    tavbench::with_spread(benchmark::RegisterBenchmark(kDefault, default_mode))->UseRealTime()->MinTime(0.5);
    tavbench::with_spread(benchmark::RegisterBenchmark(kChecked, checked_mode))->UseRealTime()->MinTime(0.5);
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ratio = reporter.median(kChecked, "exchanges_per_s") / reporter.median(kDefault, "exchanges_per_s");
    std::printf("\nOne handle under the USB frame model, exchanges/s, medians [min..max]\n");
    std::printf("%-28s %s\n", "default mode", figure(reporter, kDefault).c_str());
    std::printf("%-28s %s\n", "checked mode", figure(reporter, kChecked).c_str());
    const bool met = ratio >= 0.45 && !reporter.failed(kDefault) && !reporter.failed(kChecked);
    std::printf("goal (checked / default >= 0.45; the frames allow 0.67): %.2f, %s\n", ratio, met ? "met" : "MISSED");
    benchmark::Shutdown();
    tav_board_close(g_board);
    return met ? 0 : 1;
}
