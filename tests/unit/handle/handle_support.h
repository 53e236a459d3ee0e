// SPDX-License-Identifier: MIT
// Shared pieces of the handle API tests: what a board was sent, and tables
// of calls (the fixture with one board opened as a handle is in support.h).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fakehid.h"
#include "support.h"
#include "tav.h"

namespace tavtest {

inline constexpr char kUntouched = '\xEE';

inline std::size_t sent(const fakehid::Device& d) { return d.written.size(); }

// The command lines a device received, presence checks left out.
inline std::vector<std::string> commands_of(const fakehid::Device& d) {
    std::vector<std::string> out;
    for (const fakehid::Bytes& report : d.written) {
        std::string line(report.begin() + 1, report.end());
        line = line.substr(0, line.find('\n') + 1);
        if (line != ">P\n") out.push_back(line);
    }
    return out;
}

// One call of a table of calls, by name.
struct Refusal {
    const char* name;
    std::function<int(tav_board*)> call;
};

}  // namespace tavtest
