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

// Sends a fixed board-control line and reads its status: ok with *success
// set, or the first failure's status.
Status send_and_check(Session* s, const CommandLine& line, char* reply, bool* success) {
    if (const Status r = exchange_line(s, line, reply); r != Status::ok) return r;
    return reply_head(reply, success);
}

// The first payload field of a success reply, or the status that stops the
// export: a reply without a field, or a field too long for the buffer.
Status read_first_field(const char* reply, char* field) {
    if (reply[2] != '|') return Status::malformed_reply;
    if (reply_read_field(reply, 3, field, kPayloadField) < 0) return Status::field_too_long;
    return Status::ok;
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
Status status_only(Session* s, const CommandLine& line, Status failure) {
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = send_and_check(s, line, reply, &success); r != Status::ok) return r;
    return success ? Status::ok : failure;
}

Status simple_control(Session* s, const char* keyword, Status failure) {
    CommandLine line = control_line(keyword, true);
    line.finish();
    return status_only(s, line, failure);
}

}  // namespace

// The commands and what the board answered; command:: below settles each result.
namespace as_answered {

Status ping(Session* s, char* failed_reply) {
    CommandLine line;
    line.append(">P");
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = send_and_check(s, line, reply, &success); r != Status::ok) return r;
    if (!success) {
        if (failed_reply != nullptr) std::memcpy(failed_reply, reply, kReplyBufferSize);
        return Status::ping_failed;
    }
    char field[kPayloadField];
    if (const Status r = read_first_field(reply, field); r != Status::ok) return r;
    return std::strcmp(field, "PONG") == 0 ? Status::ok : Status::ping_not_pong;
}

Status version(Session* s, bool hardware, char* version, unsigned size) {
    CommandLine line = hardware ? control_line("HWVER", true) : control_line("V", false);
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = send_and_check(s, line, reply, &success); r != Status::ok) return r;
    if (!success) return Status::version_failed;
    char field[kPayloadField];
    if (const Status r = read_first_field(reply, field); r != Status::ok) return r;
    const std::size_t length = std::strlen(field);
    if (length > size) return Status::version_too_long;
    std::memcpy(version, field, length + 1);
    return Status::ok;
}

Status identify(Session* s) { return simple_control(s, "IDENTIFY", Status::identify_failed); }

Status reset(Session* s) { return simple_control(s, "RESET", Status::reset_failed); }

Status set_led(Session* s, int mode) {
    if ((mode & 0xFF) == kLedNewlineMode) return Status::bad_argument;
    CommandLine line = control_line("LED", true);
    line.append('|');
    // Otherwise unchecked: modes above 9 send the bytes after '9'.
    line.append(static_cast<char>(static_cast<unsigned char>('0' + (mode & 0xFF))));
    line.finish();
    // The board answers the LED command as it answers a reset.
    return status_only(s, line, Status::reset_failed);
}

Status raw(Session* s, const char* command, int length, char* reply) {
    char buffer[kReplyBufferSize];
    if (const Status r = exchange_text(s, command, length, buffer); r != Status::ok) return r;
    if (buffer[0] != '<') return Status::malformed_reply;
    // The reply buffer as the board sent it: a report's bytes after the
    // newline (its padding) are the board's own, and stay.
    std::memcpy(reply, buffer, kReplyBufferSize);
    if (buffer[1] == '1') return Status::ok;
    if (buffer[1] == '0') return Status::custom_failed;
    return Status::bad_status;
}

}  // namespace as_answered

namespace command {

Status ping(Session* s, char* failed_reply) { return settle(s, as_answered::ping(s, failed_reply)); }

Status version(Session* s, bool hardware, char* version, unsigned size) {
    return settle(s, as_answered::version(s, hardware, version, size));
}

Status identify(Session* s) { return settle(s, as_answered::identify(s)); }

Status reset(Session* s) { return settle(s, as_answered::reset(s)); }

Status set_led(Session* s, int mode) { return settle(s, as_answered::set_led(s, mode)); }

Status raw(Session* s, const char* command, int length, char* reply) {
    return settle(s, as_answered::raw(s, command, length, reply));
}

}  // namespace command
}  // namespace tav
