// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "protocol/protocol.h"

namespace tav {
namespace {

// Room the newline and the zero byte after it need at the end of the buffer.
constexpr int kLineEndRoom = 2;

const char* directive(NumberFormat format) {
    switch (format) {
    case NumberFormat::hex: return "%X";
    case NumberFormat::hex2: return "%02X";
    case NumberFormat::hex4: return "%04X";
    case NumberFormat::hex2_bar: return "%02X|";
    }
    return "%X";
}

}  // namespace

int command_append_number(char* line, int position, NumberFormat format, std::uint32_t value) {
    char scratch[kNumberScratchSize];
    const int n = std::snprintf(scratch, sizeof scratch, directive(format), static_cast<unsigned>(value));
    // snprintf returns the length it wanted, so a value at or above the size means the digits were
    // cut.
    if (n < 0 || n >= kNumberScratchSize) return -1;
    if (position < 0 || position + n > kCommandBufferSize - kLineEndRoom) return -1;
    std::memcpy(line + position, scratch, static_cast<std::size_t>(n));
    return position + n;
}

void CommandLine::append(const char* s, int n) {
    if (failed || n < 0 || length + n > kCommandBufferSize - kLineEndRoom) {
        failed = true;
        return;
    }
    std::memcpy(text + length, s, static_cast<std::size_t>(n));
    length += n;
}

void CommandLine::append(char c) { append(&c, 1); }

void CommandLine::append(const char* s) { append(s, static_cast<int>(std::strlen(s))); }

// The zero byte becomes part of the command: "AB" adds 3 bytes.
void CommandLine::append_with_zero(const char* s) { append(s, static_cast<int>(std::strlen(s)) + 1); }

void CommandLine::append_number(NumberFormat format, std::uint32_t value) {
    if (failed) return;
    const int end = command_append_number(text, length, format, value);
    if (end < 0) {
        failed = true;
        return;
    }
    length = end;
}

void CommandLine::finish() {
    if (failed) return;
    // length is at most the buffer size minus 2 here, so both bytes fit. The zero byte is not
    // counted in length.
    text[length++] = '\n';
    text[length] = '\0';
}

}  // namespace tav
