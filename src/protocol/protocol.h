// SPDX-License-Identifier: MIT
// Command lines and reply lines: building, and reading replies. The wire
// format they follow is described in docs/protocol.md.
#pragma once

#include <cstdint>

#include "protocol/wire.h"

namespace tav {

inline constexpr int kCommandBufferSize = 4096;
inline constexpr int kNumberScratchSize = 32;

enum class NumberFormat {
    hex,  // "%X"
    hex2,  // "%02X"
    hex4,  // "%04X"
    hex2_bar,  // "%02X|": one byte of a data byte list
};

// Formats value (as 32-bit unsigned) and copies its characters, without the
// zero byte, into line at position. line holds kCommandBufferSize bytes.
// Returns the position after them, or -1 when formatting failed or the
// characters would not leave room for the newline and its zero byte.
int command_append_number(char* line, int position, NumberFormat format, std::uint32_t value);

// One command line under construction in its 4096-byte buffer. Appends past
// the room for the newline and its trailing zero byte mark the line failed
// instead of writing.
struct CommandLine {
    char text[kCommandBufferSize];
    int length = 0;
    bool failed = false;

    void append(char c);
    void append(const char* s, int n);
    // Appends a keyword with its own zero byte (the board-control commands
    // send it).
    void append_with_zero(const char* s);
    void append(const char* s);
    void append_number(NumberFormat format, std::uint32_t value);
    // Ends the line: the newline, counted in length, then a zero byte that is not.
    void finish();
};

// First look at a reply. Returns 0 with *success set when the head is valid,
// TAV_MALFORMED_REPLY when byte 0 is not '<', TAV_BAD_STATUS when byte 1 is
// neither '1' nor '0'.
int reply_status(const char* reply, bool* success);

// Copies the field starting at start, up to the next '|' or newline or the
// end of the 4096-byte reply, into field (capacity bytes with its zero byte).
// Returns the position of the character that ended it (4096 at the end of
// the buffer), or -1 when the field has capacity characters or more; then
// nothing is written past field and it holds an empty text.
int reply_read_field(const char* reply, int start, char* field, int capacity);

// strtoul base 16 semantics on 32 bits: leading white space, a sign, an
// optional 0x; a value above 0xFFFFFFFF saturates; '-' negates modulo 2^32.
std::uint32_t reply_field_hex(const char* field);

// Whether the field holds a number at all: reply_field_hex consumes at least
// one hexadecimal digit of it.
bool reply_field_has_digits(const char* field);

// Reads a failure reply ("<0|code|message"). code_capacity is the command's
// error-code field size. message may be null (not wanted). Returns the
// board's code as sent; TAV_FAILURE_WITHOUT_CODE when there is no code field
// or it reads as 0 (a failure never passes for success); TAV_FIELD_TOO_LONG
// for a code field that does not fit (no message copied then).
int reply_read_failure(const char* reply, int code_capacity, char* message);

// Copies the reply from position + 1 up to and including its first zero
// byte, never past the reply buffer; the message always ends with a zero.
void reply_copy_message(const char* reply, int position, char* message);

}  // namespace tav
