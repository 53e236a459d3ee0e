// SPDX-License-Identifier: MIT
// ioctls per second through tav-i2cdev: i2cget-shaped byte reads (I2C_SMBUS
// read byte data) and I2C_RDWR register reads (a 1-byte write, a repeated
// start, a 4-byte read), each one board exchange of one report each way;
// and I2C_FUNCS, which the bridge answers without the board (its own
// ceiling). Run as the child of the bridge under the frame model:
//   tav-sim --frame-model -- tav-i2cdev -- bench_i2cdev
// Goal: the board's ioctls reach 0.95 of the frame model's limit, so the
// bridge costs no frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_report.h"
#include "virtual_board.h"

namespace {

int g_fd = -1;

bool byte_read() {
    union i2c_smbus_data data {};
    struct i2c_smbus_ioctl_data args {
        I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &data
    };
    return ioctl(g_fd, I2C_SMBUS, &args) == 0;
}

bool register_read() {
    unsigned char reg = 0x10, out[4];
    struct i2c_msg msgs[2] = {{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 4, out}};
    struct i2c_rdwr_ioctl_data args {
        msgs, 2
    };
    return ioctl(g_fd, I2C_RDWR, &args) == 2;
}

bool functions() {
    unsigned long funcs = 0;
    return ioctl(g_fd, I2C_FUNCS, &funcs) == 0;
}

// One exchange of one report each way, in steady state.
double frame_limit() { return 1.0 / std::chrono::duration<double>(tavsim::frame_model_exchange_time(1, 1)).count(); }

void run(benchmark::State& state, bool (*call)(), bool board) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError("the ioctl failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["ioctls_per_s"] = rate;
    if (board) state.counters["ratio_to_limit"] = rate / frame_limit();
}

struct Case {
    const char* name;
    bool (*call)();
    bool board;
};
constexpr Case kCases[] = {
    {"i2cdev/smbus_read_byte_data", byte_read, true},
    {"i2cdev/rdwr_w1_r4", register_read, true},
    {"i2cdev/funcs_no_board", functions, false},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* node = std::getenv("TAV_BENCH_NODE");
    g_fd = ::open(node && *node ? node : "/dev/i2c-0", O_RDWR);
    if (g_fd < 0 || ioctl(g_fd, I2C_SLAVE, 0x50) != 0) {
        std::fprintf(stderr, "bench_i2cdev: no /dev/i2c-0 (run it under tav-sim --frame-model -- tav-i2cdev)\n");
        return 1;
    }
    for (const Case& c : kCases) {
        tavbench::with_spread(
            benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { run(s, c.call, c.board); }))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(c.board ? 2.0 : 0.5);
    }
    tavbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bool met = true;
    std::printf("\nThrough tav-i2cdev under the frame model (limit %.0f exchanges/s), medians [min..max]\n",
                frame_limit());
    std::printf("%-30s %26s %24s\n", "ioctl", "ioctls/s", "ratio to the limit");
    for (const Case& c : kCases) {
        const double rate = reporter.median(c.name, "ioctls_per_s");
        std::printf("%-30s %26s", c.name,
                    tavbench::with_range(rate, reporter.min(c.name, "ioctls_per_s"),
                                         reporter.max(c.name, "ioctls_per_s"), "%.1f")
                        .c_str());
        if (c.board) {
            const double ratio = reporter.median(c.name, "ratio_to_limit");
            std::printf(" %24s", tavbench::with_range(ratio, reporter.min(c.name, "ratio_to_limit"),
                                                      reporter.max(c.name, "ratio_to_limit"))
                                     .c_str());
            if (!(ratio >= 0.95) || reporter.failed(c.name)) met = false;
        }
        std::printf("\n");
    }
    std::printf("goal (board ioctls >= 0.95 of the frame limit): %s\n", met ? "met" : "MISSED");
    ::close(g_fd);
    benchmark::Shutdown();
    return met ? 0 : 1;
}
