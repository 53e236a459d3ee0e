// SPDX-License-Identifier: MIT
// GPIO: pin write, read and PWM, and the pin-mode ("v2") write, read and
// configuration query.
#include <cstdint>

#include "commands/commands.h"
#include "commands/exchange.h"
#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

// The error code of a GPIO failure reply may run to the end of the reply, so
// its field is as large as the reply and always fits.
constexpr int kCodeField = kReplyBufferSize;
constexpr int kValueField = 32;

// One pin-mode number: the token each command sends for it (null: the
// command refuses the number) and the reply token the board reports it by
// (reply_first 0: never reported; reply_second 0: any second character).
struct PinMode {
    std::uint8_t number;
    const char* write_token;
    const char* read_token;
    char reply_first;
    char reply_second;
};

constexpr PinMode kPinModes[] = {
    {0, "-", nullptr, 0, 0},
    {1, "-", "-", '-', 0},
    {2, "-", "-", 0, 0},
    {10, "O1", "O1", 'O', '1'},
    {11, "O2", "O2", 'O', '2'},
    {12, "O3", "O3", 'O', '3'},
    {13, "O4", "O4", 'O', '4'},
    {14, "O5", "O5", 'O', '5'},
    // The write command drives input modes through their output tokens.
    {20, "O1", "I1", 'I', '1'},
    {21, "O2", "I2", 'I', '2'},
    {22, "O3", "I3", 'I', '3'},
    {23, "O4", "I4", 'I', '4'},
    {30, "A1", "A1", 'A', 0},
};

using ModeColumn = const char* PinMode::*;

const char* mode_token(std::uint8_t number, ModeColumn column) {
    for (const PinMode& mode : kPinModes) {
        if (mode.number == number) return mode.*column;
    }
    return nullptr;
}

// The pin-mode number of a two-character reply token, or -1 for one the
// table does not report.
int decode_mode(char first, char second) {
    for (const PinMode& mode : kPinModes) {
        if (mode.reply_first == 0 || mode.reply_first != first) continue;
        if (mode.reply_second == 0 || mode.reply_second == second) return mode.number;
    }
    return -1;
}

bool valid_port(char port) { return static_cast<unsigned char>(port - 'A') <= 'H' - 'A'; }

bool valid_flag(unsigned char flag) { return flag <= 1; }

char flag_char(unsigned char flag) { return flag == 1 ? '1' : '0'; }

// Sends the line and reads the reply head. ok with *success set, or the
// status that ends the call: the writer's (which the flat API flags for
// every GPIO command), the reader's, or a malformed head.
Status exchange(Session* s, const CommandLine& line, char* reply, bool* success) {
    if (const Status r = exchange_line(s, line, reply); r != Status::ok) return r;
    return reply_head(reply, success);
}

// The value field of a success reply that starts at start, read whole: a
// field without a number is no value.
Status read_value(const char* reply, int start, unsigned char* value) {
    char field[kValueField];
    if (reply_read_field(reply, start, field, kValueField) < 0) return Status::field_too_long;
    if (!reply_field_has_digits(field)) return Status::reply_incomplete;
    *value = static_cast<unsigned char>(reply_field_hex(field) & 0xFF);
    return Status::ok;
}

// A command whose success reply carries nothing the caller needs.
Status status_command(Session* s, const CommandLine& line, char* message) {
    if (line.failed) return Status::bad_argument;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = exchange(s, line, reply, &success); r != Status::ok) return r;
    return success ? Status::ok : read_failure(s, reply, kCodeField, message);
}

// A command whose success reply is "<1|value".
Status value_command(Session* s, const CommandLine& line, unsigned char* value_out, char* message) {
    if (line.failed) return Status::bad_argument;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = exchange(s, line, reply, &success); r != Status::ok) return r;
    if (!success) return read_failure(s, reply, kCodeField, message);
    if (reply[2] != '|') return Status::malformed_reply;
    unsigned char value = 0;
    if (const Status r = read_value(reply, 3, &value); r != Status::ok) return r;
    *value_out = value;
    return Status::ok;
}

// ">G|" and the command keyword, then "|port|pin|".
CommandLine pin_line(const char* keyword, char port, int pin) {
    CommandLine line;
    line.append(">G|");
    line.append(keyword);
    line.append('|');
    line.append(port);
    line.append('|');
    line.append_number(NumberFormat::hex2, static_cast<std::uint32_t>(pin));
    line.append('|');
    return line;
}

// ">G|v2|token|keyword|port:pin|".
CommandLine mode_line(const char* token, const char* keyword, char port, int pin) {
    CommandLine line;
    line.append(">G|v2|");
    line.append(token);
    line.append('|');
    line.append(keyword);
    line.append('|');
    line.append(port);
    line.append(':');
    line.append_number(NumberFormat::hex2, static_cast<std::uint32_t>(pin));
    line.append('|');
    return line;
}

}  // namespace

// The commands and what the board answered; command:: below settles each result.
namespace as_answered {

Status gpio_write(Session* s, char port, int pin, unsigned char value, char* message) {
    if (!valid_port(port) || !valid_flag(value)) return Status::bad_argument;
    CommandLine line = pin_line("W", port, pin);
    line.append(flag_char(value));
    line.append('|');
    line.finish();
    return status_command(s, line, message);
}

Status gpio_read(Session* s, char port, int pin, unsigned char* value_out, char* message) {
    if (!valid_port(port)) return Status::bad_argument;
    CommandLine line = pin_line("R", port, pin);
    line.finish();
    return value_command(s, line, value_out, message);
}

Status gpio_pwm(Session* s, unsigned char enable, char port, int pin, unsigned pwm_value1, unsigned pwm_value2,
                char* message) {
    if (!valid_port(port) || !valid_flag(enable)) return Status::bad_argument;
    CommandLine line = pin_line("P", port, pin);
    line.append(flag_char(enable));
    line.append('|');
    // Switching PWM off carries no values.
    if (enable == 1) {
        line.append_number(NumberFormat::hex, pwm_value1);
        line.append('|');
        line.append_number(NumberFormat::hex, pwm_value2);
        line.append('|');
    }
    line.finish();
    return status_command(s, line, message);
}

Status gpio_write_mode(Session* s, unsigned char mode, char port, int pin, unsigned char value) {
    const char* token = mode_token(mode, &PinMode::write_token);
    if (token == nullptr) return Status::gpio_bad_mode;
    if (!valid_port(port) || !valid_flag(value)) return Status::bad_argument;
    CommandLine line = mode_line(token, "W", port, pin);
    line.append(flag_char(value));
    line.append('|');
    line.finish();
    return status_command(s, line, nullptr);
}

Status gpio_read_mode(Session* s, unsigned char mode, char port, int pin, unsigned char* value_out) {
    const char* token = mode_token(mode, &PinMode::read_token);
    if (token == nullptr) return Status::gpio_bad_mode;
    if (!valid_port(port)) return Status::bad_argument;
    CommandLine line = mode_line(token, "R", port, pin);
    line.finish();
    return value_command(s, line, value_out, nullptr);
}

Status gpio_get_config(Session* s, char port, int pin, unsigned char* mode_out, unsigned char* value_out) {
    if (!valid_port(port)) return Status::bad_argument;
    CommandLine line = mode_line("-", "G", port, pin);
    line.finish();
    if (line.failed) return Status::bad_argument;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const Status r = exchange(s, line, reply, &success); r != Status::ok) return r;
    if (!success) return read_failure(s, reply, kCodeField, nullptr);
    // The mode field is always two characters between separators.
    if (reply[2] != '|' || reply[5] != '|') return Status::malformed_reply;
    const int mode = decode_mode(reply[3], reply[4]);
    if (mode < 0) return Status::malformed_reply;
    unsigned char value = 0;
    const Status r = read_value(reply, 6, &value);
    // The mode is the caller's even when the value then does not fit; a
    // reply without its value answers only half the question: nothing stored.
    if (r == Status::ok || r == Status::field_too_long) *mode_out = static_cast<unsigned char>(mode);
    if (r != Status::ok) return r;
    *value_out = value;
    return Status::ok;
}

}  // namespace as_answered

namespace command {

Status gpio_write(Session* s, char port, int pin, unsigned char value, char* message) {
    return settle(s, as_answered::gpio_write(s, port, pin, value, message));
}

Status gpio_read(Session* s, char port, int pin, unsigned char* value_out, char* message) {
    return settle(s, as_answered::gpio_read(s, port, pin, value_out, message));
}

Status gpio_pwm(Session* s, unsigned char enable, char port, int pin, unsigned pwm_value1, unsigned pwm_value2,
                char* message) {
    return settle(s, as_answered::gpio_pwm(s, enable, port, pin, pwm_value1, pwm_value2, message));
}

Status gpio_write_mode(Session* s, unsigned char mode, char port, int pin, unsigned char value) {
    return settle(s, as_answered::gpio_write_mode(s, mode, port, pin, value));
}

Status gpio_read_mode(Session* s, unsigned char mode, char port, int pin, unsigned char* value_out) {
    return settle(s, as_answered::gpio_read_mode(s, mode, port, pin, value_out));
}

Status gpio_get_config(Session* s, char port, int pin, unsigned char* mode_out, unsigned char* value_out) {
    return settle(s, as_answered::gpio_get_config(s, port, pin, mode_out, value_out));
}

}  // namespace command
}  // namespace tav
