// SPDX-License-Identifier: MIT
// The handle API (tav_board) through the real hidapi on emulated hidraw
// boards, against bare hidapi hosts that send the same report: "bare" blocks
// in hid_read until the reply is in; "bare_poll" polls first, as the library
// does to keep its deadline (under umockdev the read after the poll costs a
// round trip to tav-sim, which the blocking read pays before the reply is
// in). Run as the child of tav-sim; the boards run in the parent, so this
// process's CPU time is the host's alone.
//
//   tav-sim --boards N --frame-model -- bench_handles   (TAV_BENCH_BOARD=frames)
//     N boards from N threads at once, one handle (or one bare hid_device)
//     per thread: aggregate exchanges/s over N x the one-board frame limit;
//     with one board, also the CPU per exchange of each host.
//   TAV_BENCH_SIMS=K TAV_BENCH_SIM=tav-sim TAV_BENCH_SIM_ARGS="--boards 2 --frame-model"
//   LD_PRELOAD=libumockdev-preload.so.0 bench_handles   (TAV_BENCH_BOARD=frames)
//     the same over K tav-sims of its own (tav-sim --serve), each with the
//     boards its arguments give: one tav-sim serves its boards from one
//     umockdev thread, so beyond a few boards they are spread over several.
//     The boards of each are opened with UMOCKDEV_DIR naming its testbed.
//   tav-sim -- bench_handles                            (TAV_BENCH_BOARD=instant)
//     the latency the handle API adds to a bare exchange, with replies at
//     once; and the CPU per exchange again, without waiting.
//
// The exchange is tav_gpio_read: one report each way.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "tav.h"
#include "virtual_board.h"

namespace {

using WallClock = std::chrono::steady_clock;

constexpr auto kWindow = std::chrono::milliseconds(500);  // one throughput run
constexpr int kCpuRounds = 50;  // blocks of each kind
constexpr int kLatencyPairs = 1500;
// Boards one tav-sim serves at the frame limit: 4 x 500 exchanges a second
// stay below the emulation's ceiling of about 3,000.
constexpr std::size_t kBoardsWithinCeiling = 4;

struct Board {
    tav_board* handle = nullptr;
    char path[256] = {};
    hid_device* bare = nullptr;  // a second descriptor on the same node
    std::array<unsigned char, 64> report{};  // what tav_gpio_read writes
};

std::vector<Board> g_boards;
bool g_frames = false;

// The tav-sims this process started (TAV_BENCH_SIMS), or none: then the
// boards are the parent tav-sim's.
struct Sim {
    pid_t pid = -1;
    int to_sim = -1;  // its standard input: closing it ends it
    std::string testbed;
};
std::vector<Sim> g_sims;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool library_exchange(Board& b) {
    unsigned char value = 0;
    return tav_gpio_read(b.handle, 'A', 3, &value) == 0;
}

// wait_ms -1: a blocking read. A positive wait makes hidapi poll before it
// reads, as the library does to keep its deadline.
bool bare_exchange(Board& b, int wait_ms = -1) {
    if (hid_write(b.bare, b.report.data(), b.report.size()) < 0) return false;
    unsigned char input[64];
    return hid_read_timeout(b.bare, input, sizeof input, wait_ms) == 64 && std::memcmp(input, "\x01<1", 3) == 0;
}

enum Kind { kLibrary, kBare, kBarePoll, kKinds };
constexpr const char* kKindName[kKinds] = {"library", "bare", "bare_poll"};

bool exchange(Board& b, Kind kind) {
    switch (kind) {
    case kLibrary: return library_exchange(b);
    case kBare: return bare_exchange(b);
    default: return bare_exchange(b, static_cast<int>(TAV_DEFAULT_TIMEOUT_MS));
    }
}

double cpu_seconds_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return NAN;
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // utime and stime are fields 14 and 15, counted after the ")" that ends field 2.
    const char* p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return NAN;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds the emulation (every tav-sim's threads) has used.
double emulation_cpu_seconds() {
    if (g_sims.empty()) return cpu_seconds_of(getppid());
    double total = 0;
    for (const Sim& sim : g_sims) total += cpu_seconds_of(sim.pid);
    return total;
}

// Starts `count` tav-sims in --serve mode and learns their testbeds.
bool start_sims(int count, const char* program, const char* arguments) {
    std::vector<std::string> words;
    for (const char* p = arguments; *p;) {
        while (*p == ' ') ++p;
        const char* end = std::strchr(p, ' ');
        if (end == nullptr) end = p + std::strlen(p);
        if (end > p) words.emplace_back(p, end);
        p = end;
    }
    for (int k = 0; k < count; ++k) {
        int in[2], out[2];
        // Close-on-exec: a later tav-sim must not hold an earlier one's stdin open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            // tav-sim makes the testbed; it must not run inside one.
            unsetenv("LD_PRELOAD");
            unsetenv("UMOCKDEV_DIR");
            std::vector<char*> argv{const_cast<char*>(program)};
            for (std::string& w : words) argv.push_back(w.data());
            std::string serve = "--serve";
            argv.push_back(serve.data());
            argv.push_back(nullptr);
            execvp(program, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        Sim sim;
        sim.pid = pid;
        sim.to_sim = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        const auto at = line.find("UMOCKDEV_DIR=");
        if (at == std::string::npos) return false;
        sim.testbed = line.substr(at + 13, line.find(' ', at) - at - 13);
        g_sims.push_back(sim);
    }
    return true;
}

void stop_sims() {
    for (Sim& sim : g_sims) {
        close(sim.to_sim);
        int status = 0;
        waitpid(sim.pid, &status, 0);
    }
    g_sims.clear();
}

void keep_report(void* context, int direction, const unsigned char* report, size_t length) {
    auto* b = static_cast<Board*>(context);
    if (direction == 0 && length == b->report.size()) std::memcpy(b->report.data(), report, length);
}

// Opens every attached board twice: as a handle, and as a bare hidapi
// device on the same node. The handle's first exchange (which
// re-synchronises) also yields the report the bare host replays.
// Boards of every tav-sim: with several, each testbed is named in turn
// while its boards are opened (umockdev's preload looks the variable up at
// each open; an open descriptor stays with its testbed).
bool open_boards() {
    const std::size_t testbeds = std::max<std::size_t>(1, g_sims.size());
    g_boards.reserve(64);
    for (std::size_t t = 0; t < testbeds; ++t) {
        if (!g_sims.empty()) setenv("UMOCKDEV_DIR", g_sims[t].testbed.c_str(), 1);
        const int count = tav_board_list(nullptr, 0);
        if (count <= 0) return false;
        std::vector<tav_board_info> info(static_cast<std::size_t>(count));
        if (tav_board_list(info.data(), count) != count) return false;
        for (int i = 0; i < count; ++i) {
            Board& b = g_boards.emplace_back();
            std::snprintf(b.path, sizeof b.path, "%s", info[static_cast<std::size_t>(i)].path);
            if (tav_board_open_path(b.path, &b.handle) != 0) return false;
            tav_board_set_trace(b.handle, keep_report, &b);
            if (!library_exchange(b)) return false;
            tav_board_set_trace(b.handle, nullptr, nullptr);
            b.bare = hid_open_path(info[static_cast<std::size_t>(i)].path);
            if (b.bare == nullptr || !bare_exchange(b)) return false;
        }
    }
    return !g_boards.empty();
}

void close_boards() {
    // Every descriptor closes before tav-sim takes the boards away.
    for (Board& b : g_boards) {
        if (b.bare) hid_close(b.bare);
        tav_board_close(b.handle);
    }
}

double frame_limit_per_second() {
    return 1.0 / std::chrono::duration<double>(tavsim::frame_model_exchange_time(1, 1)).count();
}

// One thread per board, all starting together, each exchanging back to back
// until the window closes. A thread's rate is counted from the end of its
// first exchange to the end of its last, so the phase of the frame grid at
// the start does not count.
void parallel_boards(benchmark::State& state, Kind kind) {
    const std::size_t n = g_boards.size();
    double aggregate = 0, wall = 0, host_cpu = 0, emulation_cpu = 0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<double> rates(n, 0.0);
        const auto start = WallClock::now() + std::chrono::milliseconds(5);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                std::this_thread::sleep_until(start);
                Board& b = g_boards[i];
                if (!exchange(b, kind)) {
                    failed = true;
                    return;
                }
                const auto first = WallClock::now();
                auto last = first;
                long count = 0;
                while (last - start < kWindow) {
                    if (!exchange(b, kind)) {
                        failed = true;
                        return;
                    }
                    last = WallClock::now();
                    ++count;
                }
                rates[i] = static_cast<double>(count) / std::chrono::duration<double>(last - first).count();
            });
        }
        const double host_before = process_cpu_seconds(), emulation_before = emulation_cpu_seconds();
        const auto before = WallClock::now();
        for (auto& t : threads) t.join();
        wall = std::chrono::duration<double>(WallClock::now() - before).count();
        host_cpu = process_cpu_seconds() - host_before;
        emulation_cpu = emulation_cpu_seconds() - emulation_before;
        aggregate = 0;
        for (double r : rates) aggregate += r;
    }
    if (failed) {
        state.SkipWithError("an exchange failed");
        return;
    }
    state.counters["exchanges_per_s"] = aggregate;
    state.counters["per_board"] = aggregate / static_cast<double>(n);
    state.counters["ratio_to_limit"] = aggregate / (static_cast<double>(n) * frame_limit_per_second());
    state.counters["host_cores"] = host_cpu / wall;
    state.counters["emulation_cores"] = emulation_cpu / wall;
}

// Process CPU per exchange of each kind in turn, in small blocks on the
// first board with the starting kind rotating, so that drift in the
// emulation's timing and in the machine's load falls on all alike.
void cpu_per_exchange(benchmark::State& state) {
    Board& b = g_boards.front();
    const int block = g_frames ? 5 : 20;
    double cpu[kKinds] = {};
    for (auto _ : state) {
        for (int round = 0; round < kCpuRounds; ++round) {
            for (int j = 0; j < kKinds; ++j) {
                const Kind kind = static_cast<Kind>((round + j) % kKinds);
                const double before = process_cpu_seconds();
                for (int i = 0; i < block; ++i) {
                    if (!exchange(b, kind)) {
                        state.SkipWithError("an exchange failed");
                        return;
                    }
                }
                cpu[kind] += process_cpu_seconds() - before;
            }
        }
    }
    const double exchanges = static_cast<double>(kCpuRounds * block) * static_cast<double>(state.iterations());
    for (int k = 0; k < kKinds; ++k) state.counters[std::string(kKindName[k]) + "_cpu_us"] = cpu[k] * 1e6 / exchanges;
    state.counters["cpu_ratio"] = cpu[kLibrary] / cpu[kBare];
    state.counters["cpu_ratio_poll"] = cpu[kLibrary] / cpu[kBarePoll];
}

// The flat API's CPU per exchange (TAV_GpioRead1, the same report) against
// the bare host's, in turn, on the first board: the handle is closed
// meanwhile, as the board's node takes one owner at a time.
void flat_cpu_per_exchange(benchmark::State& state) {
    Board& b = g_boards.front();
    tav_board_close(b.handle);
    b.handle = nullptr;
    hid_device* flat = nullptr;
    if (TAV_CommunicationInit(1, &flat) != 0) {
        state.SkipWithError("the flat API could not open the board");
        return;
    }
    auto flat_exchange = [] {
        unsigned char value = 0;
        return TAV_GpioRead1('A', 3, &value, nullptr) == 0;
    };
    flat_exchange();  // its opening exchange re-synchronises
    const int block = g_frames ? 5 : 20;
    double cpu[2] = {};
    bool failed = false;
    for (auto _ : state) {
        for (int round = 0; round < kCpuRounds && !failed; ++round) {
            for (int j = 0; j < 2 && !failed; ++j) {
                const int kind = (round + j) % 2;
                const double before = process_cpu_seconds();
                for (int i = 0; i < block && !failed; ++i) failed = kind == 0 ? !flat_exchange() : !bare_exchange(b);
                cpu[kind] += process_cpu_seconds() - before;
            }
        }
    }
    TAV_CommunicationClose(flat);
    if (failed || tav_board_open_path(b.path, &b.handle) != 0) {
        state.SkipWithError("an exchange failed");
        return;
    }
    const double exchanges = static_cast<double>(kCpuRounds * block) * static_cast<double>(state.iterations());
    state.counters["flat_cpu_us"] = cpu[0] * 1e6 / exchanges;
    state.counters["bare_cpu_us"] = cpu[1] * 1e6 / exchanges;
    state.counters["flat_cpu_ratio"] = cpu[0] / cpu[1];
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[static_cast<std::size_t>(k)];
}

// Wall time of a handle exchange and a bare one (and a bare one that polls
// first) in turn, the starting kind rotating, on the first board: the
// emulation's latency drifts far more than the library costs, and taking
// them together cancels the drift.
void paired_latency(benchmark::State& state) {
    Board& b = g_boards.front();
    std::vector<double> us[kKinds], difference;
    for (auto& v : us) v.reserve(kLatencyPairs);
    difference.reserve(kLatencyPairs);
    for (auto _ : state) {
        for (int p = 0; p < kLatencyPairs; ++p) {
            for (int j = 0; j < kKinds; ++j) {
                const Kind kind = static_cast<Kind>((p + j) % kKinds);
                const auto start = WallClock::now();
                const bool ok = exchange(b, kind);
                us[kind].push_back(std::chrono::duration<double, std::micro>(WallClock::now() - start).count());
                if (!ok) {
                    state.SkipWithError("an exchange failed");
                    return;
                }
            }
            difference.push_back(us[kLibrary].back() - us[kBare].back());
        }
    }
    for (int k = 0; k < kKinds; ++k) {
        state.counters[std::string(kKindName[k]) + "_median_us"] = quantile(us[k], 0.5);
        state.counters[std::string(kKindName[k]) + "_p99_us"] = quantile(us[k], 0.99);
    }
    state.counters["added_median_us"] = quantile(us[kLibrary], 0.5) - quantile(us[kBare], 0.5);
    state.counters["added_p99_us"] = quantile(us[kLibrary], 0.99) - quantile(us[kBare], 0.99);
    state.counters["added_poll_median_us"] = quantile(us[kLibrary], 0.5) - quantile(us[kBarePoll], 0.5);
    state.counters["added_poll_p99_us"] = quantile(us[kLibrary], 0.99) - quantile(us[kBarePoll], 0.99);
    state.counters["pair_difference_median_us"] = quantile(difference, 0.5);
}

std::string prefix() { return std::string("handles_") + (g_frames ? "frames" : "instant") + "/"; }

std::string parallel_name(Kind kind) {
    const std::string sims = std::to_string(std::max<std::size_t>(1, g_sims.size())) + "_sims/";
    return prefix() + std::to_string(g_boards.size()) + "_boards/" + sims + kKindName[kind];
}

void register_all() {
    if (g_frames) {
        for (int k = 0; k < kKinds; ++k) {
            const Kind kind = static_cast<Kind>(k);
            tavbench::with_spread(benchmark::RegisterBenchmark(parallel_name(kind).c_str(), parallel_boards, kind))
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    } else {
        tavbench::with_spread(benchmark::RegisterBenchmark((prefix() + "latency").c_str(), paired_latency))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    // The CPU comparison once per board timing, on the run with one board.
    if (g_boards.size() == 1) {
        tavbench::with_spread(benchmark::RegisterBenchmark((prefix() + "cpu").c_str(), cpu_per_exchange))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        tavbench::with_spread(benchmark::RegisterBenchmark((prefix() + "flat_cpu").c_str(), flat_cpu_per_exchange))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

std::string figure(const tavbench::CollectingReporter& r, const std::string& n, const std::string& counter,
                   const char* format) {
    return tavbench::with_range(r.median(n, counter), r.min(n, counter), r.max(n, counter), format);
}

bool print_summary(const tavbench::CollectingReporter& r) {
    bool all_met = true;
    std::printf(
        "\nHandle API (tav_gpio_read, 1+1 reports), real hidapi on emulated hidraw boards (%s), "
        "medians [min..max]\n",
        g_frames ? "frame model" : "instant replies");
    if (g_frames) {
        std::printf(
            "%zu boards from %zu threads over %zu tav-sim%s, limit %.1f/s per board; CPU in cores: host "
            "(this process), emulation (tav-sim)\n",
            g_boards.size(), g_boards.size(), std::max<std::size_t>(1, g_sims.size()), g_sims.size() > 1 ? "s" : "",
            frame_limit_per_second());
        std::printf("%-10s %26s %22s %22s %20s %20s\n", "host", "aggregate/s", "per board/s", "/(N x limit)",
                    "host cores", "emulation cores");
        for (int k = 0; k < kKinds; ++k) {
            const std::string n = parallel_name(static_cast<Kind>(k));
            if (!r.has(n)) continue;
            std::printf("%-10s %26s %22s %22s %20s %20s\n", kKindName[k],
                        figure(r, n, "exchanges_per_s", "%.1f").c_str(), figure(r, n, "per_board", "%.1f").c_str(),
                        figure(r, n, "ratio_to_limit", "%.3f").c_str(), figure(r, n, "host_cores", "%.2f").c_str(),
                        figure(r, n, "emulation_cores", "%.2f").c_str());
            if (r.failed(n)) all_met = false;
        }
        // Judged against the bare host of the same run, so that the machine's
        // load falls on both alike; and only within one tav-sim's ceiling
        // (its one umockdev thread), above which any host is held back by
        // the emulation rather than by itself.
        const std::string lib = parallel_name(kLibrary);
        const double to_bare = r.median(lib, "exchanges_per_s") / r.median(parallel_name(kBare), "exchanges_per_s");
        const std::size_t per_sim = g_boards.size() / std::max<std::size_t>(1, g_sims.size());
        std::printf("handle API / (N x limit) %.3f; handle API / bare hidapi %.3f\n", r.median(lib, "ratio_to_limit"),
                    to_bare);
        if (per_sim > kBoardsWithinCeiling) {
            std::printf(
                "%zu boards in one tav-sim: above its ceiling (about 3,000 exchanges a second), reported, "
                "not judged\n",
                per_sim);
        } else {
            const bool met = to_bare >= 0.95 && all_met;
            std::printf("goal (handle API aggregate / bare hidapi aggregate >= 0.95, N = %zu): %s\n", g_boards.size(),
                        met ? "met" : "MISSED");
            all_met = met;
        }
    } else {
        const std::string n = prefix() + "latency";
        std::printf("latency per exchange (us), %d exchanges of each a run\n", kLatencyPairs);
        std::printf("%-16s %24s %24s %24s %24s\n", "", "handle API", "bare hidapi", "added", "bare polling first");
        for (const char* q : {"median", "p99"}) {
            const std::string qs = q;
            std::printf("%-16s %24s %24s %24s %24s\n", qs == "median" ? "median" : "99th percentile",
                        figure(r, n, "library_" + qs + "_us", "%.1f").c_str(),
                        figure(r, n, "bare_" + qs + "_us", "%.1f").c_str(),
                        figure(r, n, "added_" + qs + "_us", "%.1f").c_str(),
                        figure(r, n, "bare_poll_" + qs + "_us", "%.1f").c_str());
        }
        std::printf("median of the pairs' differences (handle API - bare): %s\n",
                    figure(r, n, "pair_difference_median_us", "%.1f").c_str());
        std::printf("handle API - bare polling first: median %s, 99th percentile %s\n",
                    figure(r, n, "added_poll_median_us", "%.1f").c_str(),
                    figure(r, n, "added_poll_p99_us", "%.1f").c_str());
        const bool met = r.median(n, "added_median_us") < 20.0 && !r.failed(n);
        std::printf("goal (added median latency < 20 us): %s\n", met ? "met" : "MISSED");
        all_met = met;
    }
    const std::string cpu = prefix() + "cpu";
    if (r.has(cpu)) {
        std::printf("CPU per exchange (us): handle API %s, bare hidapi %s, bare polling first %s\n",
                    figure(r, cpu, "library_cpu_us", "%.1f").c_str(), figure(r, cpu, "bare_cpu_us", "%.1f").c_str(),
                    figure(r, cpu, "bare_poll_cpu_us", "%.1f").c_str());
        std::printf("  handle API / bare %s, handle API / bare polling first %s\n",
                    figure(r, cpu, "cpu_ratio", "%.3f").c_str(), figure(r, cpu, "cpu_ratio_poll", "%.3f").c_str());
        const bool met = r.median(cpu, "cpu_ratio") <= 1.1 && !r.failed(cpu);
        std::printf("goal (CPU ratio, handle API / bare, <= 1.1): %s\n", met ? "met" : "MISSED");
        all_met = all_met && met;
    }
    const std::string flat_cpu = prefix() + "flat_cpu";
    if (r.has(flat_cpu)) {
        std::printf("CPU per exchange (us): flat API %s, bare hidapi %s; flat API / bare %s\n",
                    figure(r, flat_cpu, "flat_cpu_us", "%.1f").c_str(),
                    figure(r, flat_cpu, "bare_cpu_us", "%.1f").c_str(),
                    figure(r, flat_cpu, "flat_cpu_ratio", "%.3f").c_str());
        const bool met = r.median(flat_cpu, "flat_cpu_ratio") <= 1.1 && !r.failed(flat_cpu);
        std::printf("goal (CPU ratio, flat API / bare, <= 1.1): %s\n", met ? "met" : "MISSED");
        all_met = all_met && met;
    }
    return all_met;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* board = std::getenv("TAV_BENCH_BOARD");
    g_frames = board != nullptr && std::strncmp(board, "frames", 6) == 0;
    if (const char* sims = std::getenv("TAV_BENCH_SIMS")) {
        const char* program = std::getenv("TAV_BENCH_SIM");
        const char* arguments = std::getenv("TAV_BENCH_SIM_ARGS");
        if (!start_sims(std::atoi(sims), program ? program : "tav-sim", arguments ? arguments : "")) {
            std::fprintf(stderr, "bench_handles: cannot start the tav-sims\n");
            stop_sims();
            return 1;
        }
    }
    if (!open_boards()) {
        std::fprintf(stderr, "bench_handles: no board, or a first exchange failed (run it under tav-sim)\n");
        close_boards();
        stop_sims();
        return 1;
    }
    register_all();
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = print_summary(reporter);
    close_boards();
    stop_sims();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
