// SPDX-License-Identifier: MIT
// Exchange rate under the USB frame model, in real time: the library over the
// test double with a virtual board that answers on 1 ms frame boundaries,
// against the model's own limit and against a naive host that reads, finds
// nothing and sleeps a millisecond. Also the CPU the library burns while a
// reply takes 200 ms.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench_report.h"
#include "exchange_commands.h"
#include "fake_attach.h"
#include "fakehid.h"
#include "tav.h"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;
using tavbench::ExchangeCommand;
using WallClock = std::chrono::steady_clock;

// Times each command of exchange_commands() through two hosts, the library and a naive
// read-and-sleep loop. register_all() sets up the pairs, and exchange_loop() runs either host on a
// new Bench once check_first_exchange() has shown that both send the same reports. waiting_cpu()
// instead turns the frame model off and delays replies, to set CPU time against wall time.
// CollectingReporter carries the counters to print_summary(), whose verdict becomes the exit
// status. A Bench resets the process-wide test double when it is built and when it is destroyed,
// so only one may exist at a time.
double process_cpu_seconds() {
    timespec t{};
    // This clock adds up the CPU time of all threads in the process, the in-process board's work
    // included, and stands still while they sleep. 2 s and 500,000,000 ns come out as 2.5.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One virtual board on one test-double device, opened through the library.
struct Bench {
    // Outlives the connection: the destructor's body closes the handle and resets the test double
    // before this member is destroyed.
    std::unique_ptr<tavsim::VirtualBoard> board = std::make_unique<tavsim::VirtualBoard>();
    fakehid::Device* device = nullptr;
    hid_device* handle = nullptr;

    // The board is configured and attached before the open, so whatever the open sends already
    // finds it there.
    Bench(bool frames, std::chrono::microseconds delay) {
        fakehid::reset();
        device = &fakehid::add_device();
        board->frame_model(frames).reply_delay(delay);
        // A memory that takes writes at once: repeated writes must not meet
        // an EEPROM's write cycle.
        board->attach_i2c(0, 0x51, std::make_shared<tavsim::RegisterDevice>(4096, -1, 2));
        tavsim::attach(*device, *board);
        // The same byte that fills the prepared reports of i2c_write4080_block; with other
        // contents check_first_exchange() would find a difference. Refilled for each Bench because
        // the read commands store into this buffer.
        std::memset(tavbench::g_exchange_data, 0x55, sizeof tavbench::g_exchange_data);
        // A failed open leaves the handle null, which check_first_exchange() turns into a skipped
        // benchmark.
        if (TAV_CommunicationInit_withSerial(nullptr, &handle) != 0) handle = nullptr;
    }
    ~Bench() {
        if (handle != nullptr) TAV_CommunicationClose(handle);
        fakehid::reset();
    }
};

// Writes the command's reports, then reads without waiting and sleeps 1 ms
// whenever nothing has come, until the whole reply is in.
bool naive_exchange(hid_device* handle, const ExchangeCommand& c) {
    for (const auto& r : c.reports) {
        if (hid_write(handle, r.data(), r.size()) < 0) return false;
    }
    unsigned char input[64];
    int received = 0;
    // Counts input reports, not bytes, and ends only when all have come or a read fails, so
    // reply_reports has to be exactly what the board sends.
    while (received < c.reply_reports) {
        // A timeout of 0 returns at once, with 0 when no report is waiting.
        const int n = hid_read_timeout(handle, input, sizeof input, 0);
        if (n < 0) return false;
        if (n > 0) {
            ++received;
        } else {
            // Sleeps at least 1 ms, so a reply that arrives just after the read above is noticed
            // about a millisecond late. That delay is what the comparison with the library shows.
            usleep(1000);
        }
    }
    return true;
}

// The library sends what the naive host replays, and the board answers it.
bool check_first_exchange(benchmark::State& state, Bench& b, const ExchangeCommand& c) {
    if (b.handle == nullptr) {
        state.SkipWithError("open failed");
        return false;
    }
    // Drops anything logged while the device was opened, leaving just this command's reports to
    // compare.
    b.device->written.clear();
    if (const int r = c.call(); r != 0) {
        state.SkipWithError(("the command failed: " + std::to_string(r)).c_str());
        return false;
    }
    // Equal counts are required first, so the index below stays inside both lists; the loop stops
    // at the first difference.
    bool same = b.device->written.size() == c.reports.size();
    for (std::size_t i = 0; same && i < c.reports.size(); ++i) {
        // The size is tested before memcmp reads 64 bytes from the logged report.
        same =
            b.device->written[i].size() == 64 && std::memcmp(b.device->written[i].data(), c.reports[i].data(), 64) == 0;
    }
    if (!same) {
        state.SkipWithError("the library wrote other reports than the naive host replays");
        return false;
    }
    return true;
}

// For example, 500 iterations in 1.25 s give 400 exchanges a second and 2.5 ms each; against a
// limit of 500 a second the ratio is 0.8.
void set_rate_counters(benchmark::State& state, const ExchangeCommand& c, double seconds) {
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["exchanges_per_s"] = rate;
    state.counters["ms_per_exchange"] = 1000.0 / rate;
    state.counters["frame_limit_per_s"] = tavbench::frame_limit_per_second(c);
    state.counters["ratio_to_limit"] = rate / tavbench::frame_limit_per_second(c);
}

// Exchanges that took a frame or more beyond the model's limit: a host that
// was not running when its reply became readable (or a naive host asleep).
struct LateCount {
    WallClock::duration limit;
    WallClock::time_point last;
    long late = 0;
    // Call once after each exchange. The interval runs from the previous call, so the loop's own
    // work in between, such as clearing the log, is part of it.
    void tick(WallClock::time_point now) {
        // The 100 us allow for jitter in an exchange that slipped by a whole frame. With a 2 ms
        // limit and a 1 ms frame the threshold is 2.9 ms: 2.95 ms is late, 2.5 ms is not.
        if (now - last >= limit + tavsim::kFrame - 100us) ++late;
        last = now;
    }
};

void exchange_loop(benchmark::State& state, const ExchangeCommand* c, bool library) {
    Bench b(true, 0us);
    if (!check_first_exchange(state, b, *c)) return;
    // Started after the checking exchange, so neither that nor opening the device counts towards
    // the rate.
    const auto start = WallClock::now();
    LateCount late{tavsim::frame_model_exchange_time(static_cast<int>(c->reports.size()), c->reply_reports), start};
    for (auto _ : state) {
        // Either branch is true on failure: the library returns a non-zero code, the naive host
        // false. The naive host borrows the handle the library opened.
        if (library ? c->call() != 0 : !naive_exchange(b.handle, *c)) {
            state.SkipWithError("an exchange failed");
            break;
        }
        late.tick(WallClock::now());
        b.device->written.clear();  // the test double's log, not the library's
    }
    set_rate_counters(state, *c, std::chrono::duration<double>(WallClock::now() - start).count());
    state.counters["late_exchanges"] = static_cast<double>(late.late);
}

void library_exchange(benchmark::State& state, const ExchangeCommand* c) { exchange_loop(state, c, true); }
void naive_loop_exchange(benchmark::State& state, const ExchangeCommand* c) { exchange_loop(state, c, false); }

// Process CPU time over wall time while the library waits for replies that
// each take 200 ms.
void waiting_cpu(benchmark::State& state) {
    Bench b(false, 200ms);
    // Relies on ping being the first entry of exchange_commands().
    const ExchangeCommand& ping = tavbench::exchange_commands().front();
    if (!check_first_exchange(state, b, ping)) return;
    // Baseline for the read count, so that reads made by the open and the checking exchange are
    // left out.
    const int reads_before = b.device->reads;
    // Taken before the wall clock starts and read again after it stops, so the CPU interval
    // encloses the wall interval and any error makes the fraction larger, not smaller.
    const double cpu_start = process_cpu_seconds();
    const auto start = WallClock::now();
    for (auto _ : state) {
        if (ping.call() != 0) {
            state.SkipWithError("a command failed");
            break;
        }
        b.device->written.clear();
    }
    const double wall = std::chrono::duration<double>(WallClock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    const double n = static_cast<double>(state.iterations());
    // For example, 4 ms of CPU over 10 exchanges lasting 2 s is a core fraction of 0.002 and 400
    // us per exchange.
    state.counters["core_fraction"] = cpu / wall;
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / n;
    state.counters["polls_per_exchange"] = static_cast<double>(b.device->reads - reads_before) / n;
}

// Used both to register a benchmark and to look up its figures, so the two cannot drift apart. The
// naive host's ping is "exchange/naive/ping".
std::string name(const char* kind, const ExchangeCommand& c) { return std::string("exchange/") + kind + "/" + c.name; }

void register_all() {
    for (const ExchangeCommand& c : tavbench::exchange_commands()) {
        for (const char* kind : {"library", "naive"}) {
            // &c points into the static list of commands, which outlives the runs.
            auto* b = benchmark::RegisterBenchmark(name(kind, c).c_str(),
                                                   kind[0] == 'l' ? library_exchange : naive_loop_exchange, &c);
            // Real time, because a host that mostly waits uses little CPU: counted in CPU time,
            // the one-second minimum would take far more iterations to reach.
            tavbench::with_spread(b)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
        }
    }
    // A fixed count bounds the run: 10 replies of 200 ms take about 2 s per repetition.
    tavbench::with_spread(benchmark::RegisterBenchmark("waiting/fakehid/reply_200ms", waiting_cpu))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
}

bool print_summary(const tavbench::CollectingReporter& r) {
    bool all_met = true;
    std::printf("\nExchange rate under the frame model (test double, in-process), medians [min..max]\n");
    std::printf("%-20s %6s %9s %22s %22s %22s %22s\n", "command", "frames", "limit/s", "library/s", "naive/s",
                "library/limit", "library/naive");
    for (const ExchangeCommand& c : tavbench::exchange_commands()) {
        const std::string lib = name("library", c), naive = name("naive", c);
        // A command whose library run was filtered out gets no row and no verdict. If only the
        // naive run is missing, its rate is NaN and the last column shows "-".
        if (!r.has(lib)) continue;
        const double lib_rate = r.median(lib, "exchanges_per_s");
        const double naive_rate = r.median(naive, "exchanges_per_s");
        const double ratio = r.median(lib, "ratio_to_limit");
        std::printf(
            "%-20s %2zu+%-3d %9.1f %22s %22s %22s %22s\n", c.name, c.reports.size(), c.reply_reports,
            tavbench::frame_limit_per_second(c),
            tavbench::with_range(lib_rate, r.min(lib, "exchanges_per_s"), r.max(lib, "exchanges_per_s"), "%.1f")
                .c_str(),
            tavbench::with_range(naive_rate, r.min(naive, "exchanges_per_s"), r.max(naive, "exchanges_per_s"), "%.1f")
                .c_str(),
            tavbench::with_range(ratio, r.min(lib, "ratio_to_limit"), r.max(lib, "ratio_to_limit")).c_str(),
            std::isnan(naive_rate) ? "-" : tavbench::with_range(lib_rate / naive_rate, NAN, NAN).c_str());
        // The negated comparison also fails on NaN. Only the library is judged; the naive figures
        // are there for comparison.
        if (!(ratio >= 0.98) || r.failed(lib)) all_met = false;
    }
    const std::string wait = "waiting/fakehid/reply_200ms";
    if (r.has(wait)) {
        const double f = r.median(wait, "core_fraction");
        std::printf("\nWaiting for a 200 ms reply (test double): %s of a core, %.1f polls per exchange\n",
                    tavbench::with_range(f, r.min(wait, "core_fraction"), r.max(wait, "core_fraction"), "%.5f").c_str(),
                    r.median(wait, "polls_per_exchange"));
        // One per cent of a core over a 200 ms wait is 2 ms of CPU per exchange. NaN fails here as
        // well.
        if (!(f < 0.01) || r.failed(wait)) all_met = false;
    }
    std::printf("goals (library/limit >= 0.98, waiting < 1%% of a core): %s\n", all_met ? "met" : "MISSED");
    return all_met;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    tavbench::CollectingReporter reporter;
    // The reporter still prints the usual console output while it collects, and print_summary()
    // can read it only once this has returned.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = print_summary(reporter);
    benchmark::Shutdown();
    return met ? 0 : 1;
}
