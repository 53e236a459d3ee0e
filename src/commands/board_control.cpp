// SPDX-License-Identifier: MIT
// Board control: presence check, versions, identify, reset, LED and the raw
// command channel.
#include <cstring>

#include "commands/commands.h"
#include "commands/exchange.h"
#include "protocol/protocol.h"
#include "tav.h"

namespace tav {
namespace {

// The presence and version replies carry their one field in 32 bytes.
constexpr int kPayloadField = 32;
// The LED digit is '0' + mode: this mode would make it the newline, which
// would end the line early and leave a second command on the board.
constexpr int kLedNewlineMode = 0xDA;

// Sends a fixed board-control line and reads its status: 0 with *success
// set, or the first failure's code.
int send_and_check(Session* s, const CommandLine& line, char* reply, bool* success) {
    if (const int r = exchange_line(s, line, reply); r != 0) return r;
    return reply_status(reply, success);
}

// The first payload field of a success reply, or the code that stops the
// export: a reply without a field, or a field too long for the buffer.
int read_first_field(const char* reply, char* field) {
    if (reply[2] != '|') return TAV_MALFORMED_REPLY;
    if (reply_read_field(reply, 3, field, kPayloadField) < 0) return TAV_FIELD_TOO_LONG;
    return 0;
}

// ">D|" followed by a keyword; the board-control keywords other than "V"
// travel with their zero byte.
CommandLine control_line(const char* keyword, bool with_zero) {
    CommandLine line;
    line.append(">D|");
    if (with_zero) {
        line.append_with_zero(keyword);
    } else {
        line.append(keyword);
    }
    return line;
}

// Identify, reset and LED look at the status alone.
int status_only(Session* s, const CommandLine& line, int failure_code) {
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(s, line, reply, &success); r != 0) return r;
    return success ? 0 : failure_code;
}

int simple_control(Session* s, const char* keyword, int failure_code) {
    CommandLine line = control_line(keyword, true);
    line.finish();
    return status_only(s, line, failure_code);
}

}  // namespace

// The commands and what the board answered; command:: below settles each result.
namespace as_answered {

int ping(Session* s, char* failed_reply) {
    CommandLine line;
    line.append(">P");
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(s, line, reply, &success); r != 0) return r;
    if (!success) {
        if (failed_reply != nullptr) std::memcpy(failed_reply, reply, kReplyBufferSize);
        return TAV_PING_FAILED;
    }
    char field[kPayloadField];
    if (const int r = read_first_field(reply, field); r != 0) return r;
    return std::strcmp(field, "PONG") == 0 ? 0 : TAV_PING_NOT_PONG;
}

int version(Session* s, bool hardware, char* version, unsigned size) {
    CommandLine line = hardware ? control_line("HWVER", true) : control_line("V", false);
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(s, line, reply, &success); r != 0) return r;
    if (!success) return TAV_VERSION_FAILED;
    char field[kPayloadField];
    if (const int r = read_first_field(reply, field); r != 0) return r;
    const std::size_t length = std::strlen(field);
    if (length > size) return TAV_VERSION_TOO_LONG;
    std::memcpy(version, field, length + 1);
    return 0;
}

int identify(Session* s) { return simple_control(s, "IDENTIFY", TAV_IDENTIFY_FAILED); }

int reset(Session* s) { return simple_control(s, "RESET", TAV_RESET_FAILED); }

int set_led(Session* s, int mode) {
    if ((mode & 0xFF) == kLedNewlineMode) return TAV_BAD_ARGUMENT;
    CommandLine line = control_line("LED", true);
    line.append('|');
    // Otherwise unchecked: modes above 9 send the bytes after '9'.
    line.append(static_cast<char>(static_cast<unsigned char>('0' + (mode & 0xFF))));
    line.finish();
    // The board answers the LED command as it answers a reset.
    return status_only(s, line, TAV_RESET_FAILED);
}

int raw(Session* s, const char* command, int length, char* reply) {
    char buffer[kReplyBufferSize];
    if (const int r = exchange_text(s, command, length, buffer); r != 0) return r;
    if (buffer[0] != '<') return TAV_MALFORMED_REPLY;
    // The reply buffer as the board sent it: a report's bytes after the
    // newline (its padding) are the board's own, and stay.
    std::memcpy(reply, buffer, kReplyBufferSize);
    if (buffer[1] == '1') return 0;
    if (buffer[1] == '0') return TAV_CUSTOM_FAILED;
    return TAV_BAD_STATUS;
}

}  // namespace as_answered

namespace command {

int ping(Session* s, char* failed_reply) { return settle(s, as_answered::ping(s, failed_reply)); }

int version(Session* s, bool hardware, char* version, unsigned size) {
    return settle(s, as_answered::version(s, hardware, version, size));
}

int identify(Session* s) { return settle(s, as_answered::identify(s)); }

int reset(Session* s) { return settle(s, as_answered::reset(s)); }

int set_led(Session* s, int mode) { return settle(s, as_answered::set_led(s, mode)); }

int raw(Session* s, const char* command, int length, char* reply) {
    return settle(s, as_answered::raw(s, command, length, reply));
}

}  // namespace command
}  // namespace tav
