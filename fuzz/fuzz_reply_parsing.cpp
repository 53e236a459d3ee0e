// SPDX-License-Identifier: MIT
// Fuzzes the reply parsers on board-controlled bytes.
//
// Input layout: 8 parameter bytes (missing ones read as 0), then the reply.
//   [0..1] start of reply_read_field, little endian, taken modulo 4200
//   [2..3] field capacity, little endian, taken modulo 4096, plus 1
//   [4..5] position for reply_copy_message, little endian, modulo 4100
//   [6]    error-code capacity for reply_read_failure (see code_capacity())
//   [7]    flags: bit 0 fills the whole reply buffer (no zero byte at its
//          end, a shape the reader never produces but the bounded copies
//          must survive); bit 1 passes no message buffer
//
// Every buffer is a heap block of exactly the size the parser is allowed to
// touch, so ASan reports any access past it. Results are checked against an
// independent reading of the same bytes.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace {

using tav::kReplyBufferSize;

// The oracles scan whole buffers; their coverage tells the fuzzer nothing
// and costs most of the time of a run.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_reply_parsing: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

unsigned u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

int code_capacity(std::uint8_t selector) {
    // The capacities the commands use, and anything else now and then.
    switch (selector & 3) {
    case 0: return 64;
    case 1: return 4096;
    case 2: return 32;
    default: return 1 + selector;
    }
}

NO_COVERAGE bool all_bytes(const char* p, int n, char value) {
    for (int i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The conversion as the C library does it, bounded to 32 bits.
NO_COVERAGE std::uint32_t expected_hex(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    // strtoull would take a second sign or more white space; the field may not.
    if (*s == '+' || *s == '-' || is_space(*s)) return 0;
    errno = 0;
    const unsigned long long v = std::strtoull(reinterpret_cast<const char*>(s), nullptr, 16);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const auto v32 = static_cast<std::uint32_t>(v);
    return negative ? 0u - v32 : v32;
}

void check_hex(const char* text) {
    check(tav::reply_field_hex(text) == expected_hex(text), "reply_field_hex differs from strtoul");
}

// The field as the parser should see it: from start to the first '|' or
// newline, or to the end of the buffer.
NO_COVERAGE int expected_field_end(const char* reply, int start) {
    int p = start < kReplyBufferSize ? start : kReplyBufferSize;
    while (p < kReplyBufferSize && reply[p] != '|' && reply[p] != '\n') ++p;
    return p;
}

void check_read_field(const char* reply, int start, int capacity) {
    std::unique_ptr<char[]> field(new char[static_cast<std::size_t>(capacity)]);
    std::memset(field.get(), 0x55, static_cast<std::size_t>(capacity));
    const int end = tav::reply_read_field(reply, start, field.get(), capacity);
    const int want_end = expected_field_end(reply, start);
    const int from = start < kReplyBufferSize ? start : kReplyBufferSize;
    const int length = want_end - from;
    if (length >= capacity) {
        check(end == -1, "reply_read_field accepted a field that does not fit");
        check(field[0] == '\0', "reply_read_field left text in a field that did not fit");
        return;
    }
    check(end == want_end, "reply_read_field ended the field at the wrong place");
    check(std::memcmp(field.get(), reply + from, static_cast<std::size_t>(length)) == 0,
          "reply_read_field copied other bytes than the field's");
    check(field[length] == '\0', "reply_read_field did not terminate the field");
    check_hex(field.get());
}

void check_copy_message(const char* reply, int position) {
    std::unique_ptr<char[]> message(new char[kReplyBufferSize]);
    std::memset(message.get(), 0x55, kReplyBufferSize);
    tav::reply_copy_message(reply, position, message.get());
    const int from = position + 1;
    if (from >= kReplyBufferSize) {
        check(message[0] == '\0', "reply_copy_message past the buffer did not give an empty text");
        return;
    }
    const std::size_t n = strnlen(reply + from, static_cast<std::size_t>(kReplyBufferSize - from));
    check(std::memcmp(message.get(), reply + from, n) == 0, "reply_copy_message copied other bytes");
    check(message[n] == '\0', "reply_copy_message did not end the message with its zero byte");
}

void check_read_failure(const char* reply, int capacity, bool with_message) {
    std::unique_ptr<char[]> message(with_message ? new char[kReplyBufferSize] : nullptr);
    if (message) std::memset(message.get(), 0x55, kReplyBufferSize);
    const int result = tav::reply_read_failure(reply, capacity, message.get());
    const auto untouched = [&] { return !message || all_bytes(message.get(), kReplyBufferSize, 0x55); };
    if (reply[2] != '|') {
        check(result == TAV_FAILURE_WITHOUT_CODE, "reply_read_failure without a code field passed for a code");
        check(untouched(), "reply_read_failure without a code field wrote the message");
        return;
    }
    const int end = expected_field_end(reply, 3);
    if (end - 3 >= capacity) {
        check(result == TAV_FIELD_TOO_LONG, "reply_read_failure took a code field that does not fit");
        check(untouched(), "reply_read_failure wrote the message for a code field that does not fit");
        return;
    }
    // The code as sent: the field's text up to its first zero byte.
    std::unique_ptr<char[]> code(new char[static_cast<std::size_t>(end - 3 + 1)]);
    std::memcpy(code.get(), reply + 3, static_cast<std::size_t>(end - 3));
    code[end - 3] = '\0';
    const auto sent = static_cast<int>(expected_hex(code.get()));
    // A failure never passes for success: no code, or 0, has a code of its own.
    check(result == (sent != 0 ? sent : TAV_FAILURE_WITHOUT_CODE), "reply_read_failure gave another code");
    if (!message) return;
    const int from = end + 1;
    if (from >= kReplyBufferSize) {
        check(message[0] == '\0', "reply_read_failure: message after the buffer end is not empty");
        return;
    }
    const std::size_t n = strnlen(reply + from, static_cast<std::size_t>(kReplyBufferSize - from));
    check(std::memcmp(message.get(), reply + from, n) == 0 && message[n] == '\0',
          "reply_read_failure copied another message");
}

// Walks every field of a payload as the text-form readers do.
void check_field_walk(const char* reply, int capacity) {
    std::unique_ptr<char[]> field(new char[static_cast<std::size_t>(capacity)]);
    int start = 3;
    for (int fields = 0; fields <= kReplyBufferSize; ++fields) {
        const int end = tav::reply_read_field(reply, start, field.get(), capacity);
        if (end < 0 || end >= kReplyBufferSize || reply[end] == '\n') return;
        check(end >= start, "reply_read_field went backwards");
        start = end + 1;
    }
    fail("reply_read_field walk did not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t params[8] = {};
    const std::size_t n_params = size < sizeof params ? size : sizeof params;
    std::memcpy(params, data, n_params);
    const std::uint8_t* body = data + n_params;
    const std::size_t body_size = size - n_params;

    const int start = static_cast<int>(u16(params) % 4200);
    const int capacity = static_cast<int>(u16(params + 2) % 4096) + 1;
    const int position = static_cast<int>(u16(params + 4) % 4100);
    const int failure_capacity = code_capacity(params[6]);
    const bool full = (params[7] & 1) != 0;
    const bool with_message = (params[7] & 2) == 0;

    // The reply buffer as the reader leaves it: 4096 bytes, cleared, the
    // reply from byte 0, and its last byte zero.
    const std::size_t room = full ? kReplyBufferSize : kReplyBufferSize - 1;
    std::unique_ptr<char[]> reply(new char[kReplyBufferSize]);
    std::memset(reply.get(), 0, kReplyBufferSize);
    std::memcpy(reply.get(), body, body_size < room ? body_size : room);
    // Fill what the input left, so no zero byte ends the buffer early.
    if (full && body_size < kReplyBufferSize) std::memset(reply.get() + body_size, 'x', kReplyBufferSize - body_size);

    bool success = false;
    const int status = tav::reply_status(reply.get(), &success);
    if (reply[0] != '<') {
        check(status == TAV_MALFORMED_REPLY, "reply_status took a reply without '<'");
    } else if (reply[1] == '1' || reply[1] == '0') {
        check(status == 0 && success == (reply[1] == '1'), "reply_status misread the status");
    } else {
        check(status == TAV_BAD_STATUS, "reply_status took a bad status");
    }

    check_read_field(reply.get(), start, capacity);
    check_copy_message(reply.get(), position);
    check_read_failure(reply.get(), failure_capacity, with_message);
    check_field_walk(reply.get(), 32);

    // The conversion on its own, on an exact-size zero-terminated copy.
    std::unique_ptr<char[]> text(new char[body_size + 1]);
    std::memcpy(text.get(), body, body_size);
    text[body_size] = '\0';
    check_hex(text.get());
    return 0;
}
