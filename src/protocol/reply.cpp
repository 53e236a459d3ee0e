// SPDX-License-Identifier: MIT
#include <cstring>

#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int reply_status(const char* reply, bool* success) {
    if (reply[0] != '<') return TAV_MALFORMED_REPLY;
    if (reply[1] == '1') {
        *success = true;
        return 0;
    }
    if (reply[1] == '0') {
        *success = false;
        return 0;
    }
    return TAV_BAD_STATUS;
}

int reply_read_field(const char* reply, int start, char* field, int capacity) {
    int p = start < kReplyBufferSize ? start : kReplyBufferSize;
    int n = 0;
    bool too_long = false;
    for (; p < kReplyBufferSize && reply[p] != '|' && reply[p] != '\n'; ++p) {
        // With capacity 5, four characters fit and a fifth sets too_long, as the last byte is kept
        // for the zero.
        if (n < capacity - 1) {
            field[n++] = reply[p];
        } else {
            too_long = true;
        }
    }
    if (too_long) {
        field[0] = '\0';
        return -1;
    }
    field[n] = '\0';
    return p;
}

std::uint32_t reply_field_hex(const char* field) {
    const auto* s = reinterpret_cast<const unsigned char*>(field);
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // The prefix is skipped only when a digit follows it: "0x1F" gives 31, while "0xg" stops at
    // the x and gives 0.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit(s[2]) >= 0) s += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = hex_digit(*s)) >= 0; ++s) {
        value = value * 16 + static_cast<unsigned>(d);
        // Clamping at each step keeps value under 2^36 after the next digit, so the 64-bit sum
        // cannot wrap however long the field is.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    // Saturation comes before the sign: "-100000000" gives 0xFFFFFFFF, not a negated value.
    if (overflow) return 0xFFFFFFFFu;
    const auto v = static_cast<std::uint32_t>(value);
    return negative ? 0u - v : v;
}

bool reply_field_has_digits(const char* field) {
    const auto* s = reinterpret_cast<const unsigned char*>(field);
    while (is_space(*s)) ++s;
    if (*s == '+' || *s == '-') ++s;
    // A 0x prefix needs no case of its own, since its 0 already counts as a digit.
    return hex_digit(*s) >= 0;
}

void reply_copy_message(const char* reply, int position, char* message) {
    const int from = position + 1;
    // A field that ran to the end of the buffer gives a position with nothing behind it, hence an
    // empty message.
    if (from >= kReplyBufferSize || from < 0) {
        message[0] = '\0';
        return;
    }
    const std::size_t n = strnlen(reply + from, static_cast<std::size_t>(kReplyBufferSize - from));
    std::memcpy(message, reply + from, n);
    message[n] = '\0';
}

int reply_read_failure(const char* reply, int code_capacity, char* message) {
    if (reply[2] != '|') return TAV_FAILURE_WITHOUT_CODE;
    char field[kReplyBufferSize];
    const int end = reply_read_field(reply, 3, field, code_capacity);
    if (end < 0) return TAV_FIELD_TOO_LONG;
    const auto code = static_cast<int>(reply_field_hex(field));
    // For "<0|1F|text" the code ends at position 5 and the message starts at 6.
    if (message != nullptr) reply_copy_message(reply, end, message);
    return code != 0 ? code : TAV_FAILURE_WITHOUT_CODE;
}

}  // namespace tav
