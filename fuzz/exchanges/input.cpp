// SPDX-License-Identifier: MIT
// Input: reading the steps, and the trace printed with a finding.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchanges.h"

namespace exchanges {

std::string g_trace;  // the steps so far, printed with a finding

[[noreturn]] void fail(const char* fmt, ...) {
    std::fprintf(stderr, "fuzz_exchanges: ");
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, "\nsteps:\n%s", g_trace.c_str());
    std::abort();
}

std::string printable(const std::string& s, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (s.size() > limit) out += "...";
    return out;
}

void trace(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    g_trace += line;
}

}  // namespace exchanges
