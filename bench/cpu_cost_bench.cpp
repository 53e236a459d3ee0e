// SPDX-License-Identifier: MIT
// CPU cost of one command against a test double that answers at once: time
// per call and heap allocations per call, for each export family. An export
// that allocates on the command path fails its own run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_report.h"
#include "fakehid.h"
#include "tav.h"

namespace {

// Each case pairs a canned reply with one exported call. main() registers them all with command(),
// which opens the test double's device, makes the call once untimed, then times it between two
// readings of the process-wide allocation counter. The figures pass through CollectingReporter
// into the table main() prints, and the exit status is 1 if a case that ran failed or allocated.
// The calls share the buffers below and the one test double, so the cases are written to run one
// after another.
struct Case {
    const char* name;
    std::string reply;
    std::function<int()> call;
};

// The length goes in as two bytes, high byte first, so it must lie in 0..65535. For 64 they are 00
// 40, and the whole reply is 3 + 2 + 64 + 1 = 70 bytes.
std::string block_read_reply(int length) {
    std::string r = "<1|";
    r.push_back(static_cast<char>(length >> 8));
    r.push_back(static_cast<char>(length & 0xFF));
    r.append(static_cast<std::size_t>(length), '\x55');
    r.push_back('\n');
    return r;
}

// At file scope so that the lambdas in cases() need no captures. The size covers the largest
// transfer, the 4080-byte block write; the I2C reads and the bus scan use the same bytes for their
// results.
unsigned char g_data[4096];
unsigned char g_byte;
char g_text[64];

const std::vector<Case>& cases() {
    // Built on the first call and constant from then on: main() hands out pointers to the
    // elements, which must stay valid until the benchmarks have run.
    static const std::vector<Case> all = {
        {"board/CheckTargetReady", "<1|PONG\n", [] { return TAV_CheckTargetReady(); }},
        {"board/GetFirmwareVersion", "<1|1.0.0\n", [] { return TAV_GetFirmwareVersion(g_text, 31); }},
        {"board/GetHardwareVersion", "<1|1.0\n", [] { return TAV_GetHardwareVersion(g_text, 31); }},
        {"board/IdentifyTarget", "<1\n", [] { return TAV_IdentifyTarget(); }},
        {"board/TargetReset", "<1\n", [] { return TAV_TargetReset(); }},
        {"board/SetLedBlink", "<1\n", [] { return TAV_SetLedBlink(3); }},
        {"raw/CustomCommand", "<1|PONG\n", [] { return TAV_CustomCommand(">P\n", 3, g_text); }},
        {"i2c/Read4_text", "<1|01|02|03|04\n", [] { return TAV_I2cRead(0, 0x50, 0, 1, 4, g_data, 8, nullptr); }},
        {"i2c/Read64_block", block_read_reply(64), [] { return TAV_I2cRead(0, 0x51, 0, 2, 64, g_data, 8, nullptr); }},
        {"i2c/Write4_text", "<1\n", [] { return TAV_I2cWrite(0, 0x50, 0, 1, 4, g_data, 8, nullptr); }},
        {"i2c/Write4080_block", "<1\n", [] { return TAV_I2cWrite(0, 0x51, 0, 2, 4080, g_data, 8, nullptr); }},
        {"i2c/SetFrequency", "<1\n", [] { return TAV_I2cSetFrequency(0, 400000); }},
        {"i2c/ScanBus", "<1|\x02|\x50\x68\n",
         [] {
             // Dropped on return, since a case is judged by the call's return code alone.
             unsigned char count;
             return TAV_I2cScanBus(0, &count, g_data, 128, nullptr);
         }},
        {"gpio/Read1", "<1|1|\n", [] { return TAV_GpioRead1('A', 3, &g_byte, nullptr); }},
        {"gpio/Write1", "<1\n", [] { return TAV_GpioWrite1('A', 3, 1, nullptr); }},
        {"gpio/PWM", "<1\n", [] { return TAV_GpioPWM(1, 'A', 3, 100, 200, nullptr); }},
        {"gpio/Write2", "<1\n", [] { return TAV_GpioWrite2(10, 'A', 3, 1); }},
        {"gpio/Read2", "<1|1|\n", [] { return TAV_GpioRead2(20, 'A', 3, &g_byte); }},
        {"gpio/GetConfig", "<1|O3|1|\n",
         [] {
             unsigned char mode;
             return TAV_GpioGetConfig('A', 3, &mode, &g_byte);
         }},
    };
    return all;
}

// The library may enter this several times while it settles the iteration count, and once per
// repetition, so every entry starts from a reset test double and a newly opened device.
void command(benchmark::State& state, const Case* c) {
    fakehid::reset();
    auto& device = fakehid::add_device();
    hid_device* handle = nullptr;
    if (TAV_CommunicationInit_withSerial(nullptr, &handle) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::memset(g_data, 0x55, sizeof g_data);
    device.set_canned_reply(c->reply);
    // One call ahead of the measurement keeps first-use work out of the figures. It is also where
    // a failing command is noticed, because the timed loop does not look at the return codes.
    if (const int r = c->call(); r != 0) {
        state.SkipWithError(("the command failed: " + std::to_string(r)).c_str());
        TAV_CommunicationClose(handle);
        return;
    }
    // The count is for the whole process, so an allocation by another thread between the two
    // readings is charged to the command as well.
    const std::uint64_t before = tavbench::allocations();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(c->call());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Read before the counters are filled in: state.counters is a map keyed by strings, and adding
    // to it allocates.
    const std::uint64_t allocated = tavbench::allocations() - before;
    state.counters["ns_per_call"] =
        std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    const double per_call = static_cast<double>(allocated) / static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = per_call;
    TAV_CommunicationClose(handle);
    // Judged by the total, not the average: one allocation in 1000 calls is 0.001 per call, which
    // "%.0f" would print as 0, yet it fails the run.
    if (allocated != 0) state.SkipWithError("heap allocation on the command path");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The loop variable has to be a reference: &c is kept until the benchmarks run, and the
    // address of a copy would dangle by then.
    for (const Case& c : cases()) tavbench::with_spread(benchmark::RegisterBenchmark(c.name, command, &c));
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool clean = true;
    std::printf("\nCPU cost per command, instant replies (medians [min..max])\n");
    std::printf("%-28s %26s %16s\n", "command", "ns per call", "allocs per call");
    for (const Case& c : cases()) {
        // A case left out by the benchmark filter has no figures; it gets no row and does not
        // affect the verdict.
        if (!reporter.has(c.name)) continue;
        // The maximum, so that one allocating repetition is not hidden by the others: 0, 0 and 0.5
        // have a median of 0.
        const double allocs = reporter.max(c.name, "allocs_per_call");
        // NaN for both ends makes with_range() print the allocation figure without a range.
        std::printf("%-28s %26s %16s\n", c.name,
                    tavbench::with_range(reporter.median(c.name, "ns_per_call"), reporter.min(c.name, "ns_per_call"),
                                         reporter.max(c.name, "ns_per_call"), "%.0f")
                        .c_str(),
                    reporter.failed(c.name) ? "FAILED" : tavbench::with_range(allocs, NAN, NAN, "%.0f").c_str());
        // Written as !(allocs == 0) so that NaN, the result for a missing counter, counts as a
        // miss too.
        if (reporter.failed(c.name) || !(allocs == 0)) clean = false;
    }
    std::printf("goal (no heap allocation per command): %s\n", clean ? "met" : "MISSED");
    benchmark::Shutdown();
    return clean ? 0 : 1;
}
