// SPDX-License-Identifier: MIT
// The library through the real hidapi on an emulated hidraw board, against a
// bare hidapi host that writes the same reports and blocks in hid_read until
// the reply is in: the library's overhead over hidapi itself. Run as the
// child of tav-sim: with instant replies, with --frame-model, or with
// --reply-delay-ms 200 for the CPU used while waiting; TAV_BENCH_BOARD names
// the board's timing.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "exchange_commands.h"
#include "tav.h"

namespace {

using tavbench::ExchangeCommand;
using WallClock = std::chrono::steady_clock;

// Timing description from TAV_BENCH_BOARD. main derives g_frames and g_waiting from the raw text,
// then turns it into a label that name() puts into benchmark names.
std::string g_board = "instant";
bool g_frames = false;
// Opened through the library in main, and the bare host reads and writes on this same handle. An
// exchange has to read its whole reply, or the next read would pick up the leftover reports.
hid_device* g_handle = nullptr;

// CPU time of the whole process, all threads, user and system together, so work done off the
// calling thread counts too.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Writes all of the command's reports first, then collects the expected number of reply reports. A
// failed write, a short read or a wrong reply header ends the exchange with false.
bool bare_exchange(const ExchangeCommand& c) {
    for (const auto& r : c.reports) {
        if (hid_write(g_handle, r.data(), r.size()) < 0) return false;
    }
    unsigned char input[64];
    for (int i = 0; i < c.reply_reports; ++i) {
        // A timeout of -1 blocks until a report arrives, so the thread sleeps instead of polling.
        // Anything but a full 64-byte report counts as failure, including hidapi's -1 for an
        // error.
        if (hid_read_timeout(g_handle, input, sizeof input, -1) != 64) return false;
        // The first report must start with the bytes 0x01, '<', '1'; later ones are checked for
        // length alone.
        if (i == 0 && std::memcmp(input, "\x01<1", 3) != 0) return false;
    }
    return true;
}

// Works from wall time measured by the caller around its loop: 500 iterations in 0.5 s give 1000
// exchanges per second and 1000 us per exchange. The ratio to the limit is added under the frame
// model alone, where such a limit exists.
void set_rate_counters(benchmark::State& state, const ExchangeCommand& c, double seconds) {
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["exchanges_per_s"] = rate;
    state.counters["us_per_exchange"] = 1e6 / rate;
    if (g_frames) state.counters["ratio_to_limit"] = rate / tavbench::frame_limit_per_second(c);
}

void library_exchange(benchmark::State& state, const ExchangeCommand* c) {
    // One untimed exchange first, so that first-call costs stay out of the rate and a dead command
    // is reported before the loop starts.
    if (c->call() != 0) {
        state.SkipWithError("the command failed");
        return;
    }
    const auto start = WallClock::now();
    for (auto _ : state) {
        if (c->call() != 0) {
            state.SkipWithError("a command failed");
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    set_rate_counters(state, *c, std::chrono::duration<double>(WallClock::now() - start).count());
}

void bare_exchange_loop(benchmark::State& state, const ExchangeCommand* c) {
    if (!bare_exchange(*c)) {
        state.SkipWithError("the exchange failed");
        return;
    }
    const auto start = WallClock::now();
    for (auto _ : state) {
        if (!bare_exchange(*c)) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    set_rate_counters(state, *c, std::chrono::duration<double>(WallClock::now() - start).count());
}

// Reorders the caller's vector in place. With an even count it takes the upper middle value, so
// {1, 2, 3, 4} gives 3; an empty vector gives NAN, which later fails the goal comparison.
double median_of(std::vector<double>& v) {
    if (v.empty()) return NAN;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One library exchange and one bare exchange in turn (in alternating order),
// each timed: the emulation's latency drifts far more than the library costs,
// and pairing cancels the drift. The overhead is the ratio of the medians.
void paired_exchange(benchmark::State& state, const ExchangeCommand* c) {
    std::vector<double> library, bare;
    library.reserve(1 << 16);
    bare.reserve(1 << 16);
    bool library_first = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            // With library_first true, k = 0 runs the library and k = 1 the bare host; with it
            // false, the order is reversed.
            const bool is_library = (k == 0) == library_first;
            const auto start = WallClock::now();
            // The clock is read right around the exchange, so storing the sample below is not part
            // of either time.
            const bool ok = is_library ? c->call() == 0 : bare_exchange(*c);
            const double us = std::chrono::duration<double, std::micro>(WallClock::now() - start).count();
            if (!ok) {
                state.SkipWithError("an exchange failed");
                return;
            }
            (is_library ? library : bare).push_back(us);
        }
        library_first = !library_first;
    }
    const double l = median_of(library), b = median_of(bare);
    state.counters["library_us"] = l;
    state.counters["bare_us"] = b;
    state.counters["overhead"] = l / b;
}

// Process CPU time over wall time while the library (or the bare host)
// waits for slow replies. The board runs in the parent process, so only the
// host's own work counts.
void waiting_cpu(benchmark::State& state, bool library) {
    // Holds a reference into the command list, which must not be empty; both hosts wait on this
    // same first command.
    const ExchangeCommand& ping = tavbench::exchange_commands().front();
    // CPU time is read before the wall clock here and after it at the end. The CPU span thus
    // encloses the wall span, and the small error raises the fraction rather than lowering it.
    const double cpu_start = process_cpu_seconds();
    const auto start = WallClock::now();
    for (auto _ : state) {
        if (library ? ping.call() != 0 : !bare_exchange(ping)) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    const double wall = std::chrono::duration<double>(WallClock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    // For example, 2 ms of CPU over ten 200 ms waits is 0.002 / 2 = 0.001 of a core and 200 us per
    // exchange.
    state.counters["core_fraction"] = cpu / wall;
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / static_cast<double>(state.iterations());
}

// Both register_all and print_summary build names here; they must match exactly, because the
// reporter looks results up by name.
std::string name(const char* kind, const ExchangeCommand& c) { return "hidraw_" + g_board + "/" + kind + "/" + c.name; }

bool g_waiting = false;

void register_all() {
    if (g_waiting) {
        for (const bool library : {true, false}) {
            // The iteration count is fixed because a slow reply sets the pace: ten 200 ms
            // exchanges take about 2 s. Real time is used since a blocked host uses hardly any CPU
            // time.
            tavbench::with_spread(
                benchmark::RegisterBenchmark(("waiting/hidraw/" + std::string(library ? "library" : "bare")).c_str(),
                                             waiting_cpu, library))
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(10);
        }
        return;
    }
    // The benchmarks keep the address of c and run after this function returns, so the command
    // list must stay in place until then.
    for (const ExchangeCommand& c : tavbench::exchange_commands()) {
        for (const char* kind : {"library", "bare"}) {
            auto* b = benchmark::RegisterBenchmark(name(kind, c).c_str(),
                                                   kind[0] == 'l' ? library_exchange : bare_exchange_loop, &c);
            tavbench::with_spread(b)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(g_frames ? 1.0 : 0.5);
        }
        // A paired iteration makes two exchanges, hence twice the minimum time of the single
        // benchmarks.
        tavbench::with_spread(benchmark::RegisterBenchmark(name("paired", c).c_str(), paired_exchange, &c))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(g_frames ? 2.0 : 1.0);
    }
}

bool print_summary(const tavbench::CollectingReporter& r) {
    bool all_met = true;
    if (g_waiting) {
        std::printf("\nWaiting for a 200 ms reply, real hidapi on an emulated hidraw board (medians [min..max])\n");
        for (const char* kind : {"library", "bare"}) {
            const std::string n = std::string("waiting/hidraw/") + kind;
            // A benchmark excluded by a filter has no results; it is neither printed nor judged.
            if (!r.has(n)) continue;
            const double f = r.median(n, "core_fraction");
            std::printf("%-8s %s of a core, %.1f us CPU per exchange\n", kind,
                        tavbench::with_range(f, r.min(n, "core_fraction"), r.max(n, "core_fraction"), "%.5f").c_str(),
                        r.median(n, "cpu_us_per_exchange"));
            // Written as !(f < 0.01) so that a NAN misses the goal too. The bare host's figure is
            // printed for comparison and does not affect the verdict.
            if (kind[0] == 'l' && (!(f < 0.01) || r.failed(n))) all_met = false;
        }
        std::printf("goal (waiting < 1%% of a core): %s\n", all_met ? "met" : "MISSED");
        return all_met;
    }
    std::printf("\nReal hidapi on an emulated hidraw board (%s), medians [min..max]\n", g_board.c_str());
    std::printf("%-20s %6s %24s %24s %24s %24s%s\n", "command", "frames", "library/s", "bare hidapi/s",
                g_frames ? "overhead (bare/s / lib/s)" : "overhead (paired)", "paired lib/bare us",
                g_frames ? "          library/limit" : "");
    for (const ExchangeCommand& c : tavbench::exchange_commands()) {
        const std::string lib = name("library", c), bare = name("bare", c);
        const double lib_rate = r.median(lib, "exchanges_per_s");
        const double bare_rate = r.median(bare, "exchanges_per_s");
        const std::string pair = name("paired", c);
        if (!r.has(pair)) continue;
        // Under the frame model the grid quantises single exchanges, so the
        // overhead is judged on throughput; without frames, on the pairs.
        const double overhead = g_frames ? bare_rate / lib_rate : r.median(pair, "overhead");
        char times[64];
        std::snprintf(times, sizeof times, "%.1f / %.1f", r.median(pair, "library_us"), r.median(pair, "bare_us"));
        std::printf(
            "%-20s %2zu+%-3d %24s %24s %24s %24s", c.name, c.reports.size(), c.reply_reports,
            tavbench::with_range(lib_rate, r.min(lib, "exchanges_per_s"), r.max(lib, "exchanges_per_s"), "%.1f")
                .c_str(),
            tavbench::with_range(bare_rate, r.min(bare, "exchanges_per_s"), r.max(bare, "exchanges_per_s"), "%.1f")
                .c_str(),
            g_frames ? tavbench::with_range(overhead, NAN, NAN).c_str()
                     : tavbench::with_range(overhead, r.min(pair, "overhead"), r.max(pair, "overhead")).c_str(),
            times);
        if (g_frames) {
            std::printf(" %22s", tavbench::with_range(r.median(lib, "ratio_to_limit"), r.min(lib, "ratio_to_limit"),
                                                      r.max(lib, "ratio_to_limit"))
                                     .c_str());
        }
        std::printf("\n");
        // An overhead of exactly 1.05 or NAN misses, as does a failure in any of the three
        // benchmarks, even one whose figures were not used for the overhead.
        if (!(overhead < 1.05) || r.failed(lib) || r.failed(bare) || r.failed(pair)) all_met = false;
    }
    std::printf("goal (overhead, library time / bare hidapi time, < 1.05): %s\n", all_met ? "met" : "MISSED");
    return all_met;
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left is reported as
    // unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* board = std::getenv("TAV_BENCH_BOARD"); board != nullptr && *board != '\0') g_board = board;
    // True when the text begins with "frames"; the word further along does not count.
    g_frames = g_board.rfind("frames", 0) == 0;
    g_waiting = g_board.find("delay_ms=") != std::string::npos;
    // Must follow the two tests above, since the search for "delay_ms=" needs the '=' intact.
    // "frames,delay_ms=200" becomes "frames_delay_ms_200".
    for (char& ch : g_board) {
        if (ch == ',' || ch == '=') ch = '_';
    }
    std::memset(tavbench::g_exchange_data, 0x55, sizeof tavbench::g_exchange_data);
    if (TAV_CommunicationInit_withSerial(nullptr, &g_handle) != 0) {
        std::fprintf(stderr, "bench_hidraw: no board (run it under tav-sim)\n");
        return 1;
    }
    register_all();
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = print_summary(reporter);
    // The handle is closed after the last benchmark has run, as the bare host uses it directly.
    TAV_CommunicationClose(g_handle);
    benchmark::Shutdown();
    // A missed goal gives exit status 1, the same as a missing board or a bad argument.
    return met ? 0 : 1;
}
