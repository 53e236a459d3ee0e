// SPDX-License-Identifier: MIT
// Console output as usual, plus the figures kept for a summary table printed
// after the runs: each benchmark's counters by aggregate ("median", "min",
// "max"; "" when a benchmark ran once).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tavbench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto& kept = figures_[run.run_name.function_name][run.aggregate_name];
            for (const auto& [name, counter] : run.counters) kept[name] = counter.value;
            if (run.error_occurred) errors_[run.run_name.function_name] = run.error_message;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool has(const std::string& benchmark) const { return figures_.count(benchmark) != 0; }
    bool failed(const std::string& benchmark) const { return errors_.count(benchmark) != 0; }

    // The counter's median over the repetitions (or its one value); NaN when
    // the benchmark did not run.
    double median(const std::string& benchmark, const std::string& counter) const {
        return value(benchmark, counter, {"median", ""});
    }
    double min(const std::string& benchmark, const std::string& counter) const {
        return value(benchmark, counter, {"min", ""});
    }
    double max(const std::string& benchmark, const std::string& counter) const {
        return value(benchmark, counter, {"max", ""});
    }

private:
    double value(const std::string& benchmark, const std::string& counter,
                 std::initializer_list<const char*> aggregates) const {
        const auto b = figures_.find(benchmark);
        if (b == figures_.end()) return NAN;
        for (const char* a : aggregates) {
            const auto run = b->second.find(a);
            if (run == b->second.end()) continue;
            const auto c = run->second.find(counter);
            if (c != run->second.end()) return c->second;
        }
        return NAN;
    }

    std::map<std::string, std::map<std::string, std::map<std::string, double>>> figures_;
    std::map<std::string, std::string> errors_;
};

// Adds min and max to the aggregates, so the spread of the repetitions shows.
inline benchmark::internal::Benchmark* with_spread(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    return b;
}

// "0.998 [0.995 .. 0.999]"
inline std::string with_range(double median, double low, double high, const char* format = "%.3f") {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, median);
    if (std::isnan(low) || std::isnan(high) || (low == median && high == median)) return a;
    std::snprintf(b, sizeof b, format, low);
    std::snprintf(c, sizeof c, format, high);
    return std::string(a) + " [" + b + ".." + c + "]";
}

}  // namespace tavbench
