// GPIO exports: pin write, read and PWM, and the pin-mode ("v2") write, read
// and configuration query.
#include <cstdint>

#include "frame/call_frame.h"
#include "frame/export.h"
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

// Sends the line and reads the reply head. 0 with *success set, or the code
// that ends the call: a flagged writer failure, the reader's code, or a
// malformed head.
int exchange(const CommandLine& line, char* reply, bool* success) {
    if (const int written = usbhid_write_command(line.text, line.length); written != 0) {
        return writer_failure_gpio(written);
    }
    if (const int read = usbhid_read_response(reply); read != 0) return read;
    return reply_status(reply, success);
}

// The value field of a success reply that starts at start, stored only when
// it reads whole.
int read_value(const char* reply, int start, unsigned char* value_out) {
    char field[kValueField];
    if (reply_read_field(reply, start, field, kValueField) < 0) return TAV_FIELD_TOO_LONG;
    *value_out = static_cast<unsigned char>(reply_field_hex(field) & 0xFF);
    return 0;
}

// A command whose success reply carries nothing the caller needs.
int status_command(const CommandLine& line, char* message) {
    if (line.failed) return TAV_BAD_ARGUMENT;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = exchange(line, reply, &success); r != 0) return r;
    return success ? 0 : reply_read_failure(reply, kCodeField, message);
}

// A command whose success reply is "<1|value".
int value_command(const CommandLine& line, unsigned char* value_out, char* message) {
    if (line.failed) return TAV_BAD_ARGUMENT;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = exchange(line, reply, &success); r != 0) return r;
    if (!success) return reply_read_failure(reply, kCodeField, message);
    if (reply[2] != '|') return TAV_MALFORMED_REPLY;
    return read_value(reply, 3, value_out);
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
}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_GpioWrite1(char port, int pin, unsigned char value, char* message) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    if (!valid_port(port) || !valid_flag(value)) return TAV_BAD_ARGUMENT;
    CommandLine line = pin_line("W", port, pin);
    line.append(flag_char(value));
    line.append('|');
    line.finish();
    return status_command(line, message);
}

TAV_EXPORT int TAV_GpioRead1(char port, int pin, unsigned char* value_out, char* message) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    if (!valid_port(port)) return TAV_BAD_ARGUMENT;
    CommandLine line = pin_line("R", port, pin);
    line.finish();
    return value_command(line, value_out, message);
}

TAV_EXPORT int TAV_GpioPWM(unsigned char enable, char port, int pin, unsigned int pwm_value1,
                           unsigned int pwm_value2, char* message) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    if (!valid_port(port) || !valid_flag(enable)) return TAV_BAD_ARGUMENT;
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
    return status_command(line, message);
}

TAV_EXPORT int TAV_GpioWrite2(unsigned char mode, char port, int pin, unsigned char value) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    const char* token = mode_token(mode, &PinMode::write_token);
    if (token == nullptr) return TAV_GPIO_BAD_MODE;
    if (!valid_port(port) || !valid_flag(value)) return TAV_BAD_ARGUMENT;
    CommandLine line = mode_line(token, "W", port, pin);
    line.append(flag_char(value));
    line.append('|');
    line.finish();
    return status_command(line, nullptr);
}

TAV_EXPORT int TAV_GpioRead2(unsigned char mode, char port, int pin, unsigned char* value_out) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    const char* token = mode_token(mode, &PinMode::read_token);
    if (token == nullptr) return TAV_GPIO_BAD_MODE;
    if (!valid_port(port)) return TAV_BAD_ARGUMENT;
    CommandLine line = mode_line(token, "R", port, pin);
    line.finish();
    return value_command(line, value_out, nullptr);
}

TAV_EXPORT int TAV_GpioGetConfig(char port, int pin, unsigned char* mode_out, unsigned char* value_out) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    if (!valid_port(port)) return TAV_BAD_ARGUMENT;
    CommandLine line = mode_line("-", "G", port, pin);
    line.finish();
    if (line.failed) return TAV_BAD_ARGUMENT;
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = exchange(line, reply, &success); r != 0) return r;
    if (!success) return reply_read_failure(reply, kCodeField, nullptr);
    // The mode field is always two characters between separators.
    if (reply[2] != '|' || reply[5] != '|') return TAV_MALFORMED_REPLY;
    const int mode = decode_mode(reply[3], reply[4]);
    if (mode < 0) return TAV_MALFORMED_REPLY;
    // The mode is the caller's even when the value then does not fit.
    *mode_out = static_cast<unsigned char>(mode);
    return read_value(reply, 6, value_out);
}

// Kept for hosts that call it; it takes no part in the busy mark.
TAV_EXPORT int TAV_GpioSetConfig(void) { return -1; }
