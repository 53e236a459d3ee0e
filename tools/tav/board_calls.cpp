// SPDX-License-Identifier: MIT
// The board calls the commands make, each told on standard error with -v:
// one line per exchange, I2C messages as i2ctransfer -v prints them, the
// other commands in words. (-vv adds the reports themselves.)
#include <cstring>
#include <string>

#include "cli.h"

namespace tav_cli {

namespace {

// A long buffer would make a line nobody reads: its first bytes, then how
// many more there are.
constexpr std::size_t kShownBytes = 16;

// Formats at most kShownBytes values, separated by single spaces. A 20-byte buffer gives its first
// sixteen bytes and then " ... (4 more)"; a length of 0 gives an empty string and never touches
// data.
std::string buffer_text(const unsigned char* data, std::size_t length) {
    std::string text;
    const std::size_t shown = length < kShownBytes ? length : kShownBytes;
    for (std::size_t i = 0; i < shown; ++i) text += strprintf(i == 0 ? "0x%02x" : " 0x%02x", data[i]);
    if (shown < length) text += strprintf(" ... (%zu more)", length - shown);
    return text;
}

// "msg 0: addr 0x50, write, len 1, buf 0x10", as i2ctransfer -v.
std::string message_text(unsigned index, unsigned address, bool read, const unsigned char* data, std::size_t length,
                         bool with_buffer) {
    // The length is printed whether or not the bytes are, so a caller without valid bytes can
    // still say how many were asked for. A zero-length message gets no "buf" part, which would
    // otherwise stand there with nothing after it.
    std::string text = strprintf("msg %u: addr 0x%02x, %s, len %zu", index, address, read ? "read" : "write", length);
    if (with_buffer && length > 0) text += ", buf " + buffer_text(data, length);
    return text;
}

// The line of one exchange: what was asked, then what came of it.
int told(int result, const std::string& asked, const std::string& answer = "") {
    // The board call is made before told runs, either in its argument list or in an earlier
    // statement, so the verbosity decides only whether a line is printed. The result goes back
    // unchanged on every path, which lets a wrapper return told(...) directly.
    if (g_options.verbose < 1) return result;
    if (result != 0) {
        // A failure takes the place of the answer, so whatever the caller passed as answer is
        // dropped here.
        note("%s: failed: %s", asked.c_str(), call_failure_text(result).c_str());
    } else if (!answer.empty()) {
        note("%s: %s", asked.c_str(), answer.c_str());
    } else {
        note("%s", asked.c_str());
    }
    return result;
}

// Port 'A' with pin 5 gives "gpio A5", the start of every GPIO line.
std::string pin_text(char port, unsigned pin) { return strprintf("gpio %c%u", port, pin); }

}  // namespace

// PONG here is fixed text that stands for a zero result; the call hands back no reply bytes to
// show.
int call_ping(tav_board* board) { return told(tav_ping(board), "ping", "PONG"); }

int call_identify(tav_board* board) { return told(tav_identify(board), "identify"); }

int call_reset(tav_board* board) { return told(tav_reset(board), "reset"); }

int call_set_led(tav_board* board, unsigned mode) {
    return told(tav_set_led(board, mode), strprintf("led mode %u", mode));
}

int call_firmware_version(tav_board* board, char* version, std::size_t size) {
    // The call needs a statement of its own: function arguments are evaluated in no set order, and
    // the answer below reads the buffer this call fills. The buffer is read only on success, and
    // strnlen keeps within size even if no terminator is found.
    const int result = tav_firmware_version(board, version, size);
    return told(result, "firmware version", result == 0 ? printable(version, strnlen(version, size)) : "");
}

int call_hardware_version(tav_board* board, char* version, std::size_t size) {
    const int result = tav_hardware_version(board, version, size);
    return told(result, "hardware version", result == 0 ? printable(version, strnlen(version, size)) : "");
}

int call_raw(tav_board* board, const char* command, std::size_t length, char* reply, std::size_t size,
             std::size_t* reply_length) {
    const int result = tav_raw(board, command, length, reply, size, reply_length);
    std::string answer;
    // The reply's extent comes from reply_length, not from a terminator. A caller that passes null
    // for it gets a line with the command alone.
    if (result == 0 && reply_length != nullptr) answer = printable(reply, *reply_length);
    return told(result, "raw " + printable(command, length), answer);
}

int call_i2c_scan(tav_board* board, unsigned port, unsigned char* addresses, std::size_t capacity, std::size_t* count) {
    const int result = tav_i2c_scan(board, port, addresses, capacity, count);
    std::string found;
    if (result == 0) {
        // The addresses are listed on one line, as in "0x50 0x68". count is read without a null
        // check after a successful scan, so the caller must supply it.
        for (std::size_t i = 0; i < *count; ++i) found += strprintf(i ? " 0x%02x" : "0x%02x", addresses[i]);
        // An empty answer would make told print only the question, so finding nothing has to be
        // put in words.
        if (*count == 0) found = "no device";
    }
    return told(result, strprintf("i2c %u: scan", port), found);
}

int call_i2c_set_clock(tav_board* board, unsigned port, unsigned long hertz) {
    return told(tav_i2c_set_clock(board, port, hertz), strprintf("i2c %u: clock %lu Hz", port, hertz));
}

int call_i2c_read(tav_board* board, unsigned port, unsigned address, unsigned long reg, unsigned register_length,
                  unsigned char* data, std::size_t length) {
    const int result = tav_i2c_read(board, port, address, reg, register_length, data, length);
    // Everything below only builds the line to print, so it is skipped when nothing will be shown.
    if (g_options.verbose < 1) return result;
    unsigned char reg_bytes[kMaxRegisterBytes] = {};
    for (unsigned i = 0; i < register_length; ++i) {
        // The register goes most significant byte first: 0x1234 with a register_length of 2 is
        // shifted by 8 and then by 0, giving 0x12 0x34. register_length must stay within
        // kMaxRegisterBytes, the size of reg_bytes.
        reg_bytes[i] = static_cast<unsigned char>(reg >> (8 * (register_length - 1 - i)));
    }
    // With no register bytes the board sends no write message.
    std::string line = strprintf("i2c %u: ", port);
    unsigned index = 0;
    if (register_length > 0) {
        // The increment makes the read message number 1 after a register write; without register
        // bytes it stays number 0.
        line += message_text(index++, address, false, reg_bytes, register_length, true) + "; ";
    }
    // After a failed read the contents of data mean nothing, so the message shows only its length.
    line += message_text(index, address, true, data, length, result == 0);
    return told(result, line);
}

int call_i2c_write(tav_board* board, unsigned port, unsigned address, unsigned long reg, unsigned register_length,
                   const unsigned char* data, std::size_t length) {
    const int result = tav_i2c_write(board, port, address, reg, register_length, data, length);
    if (g_options.verbose < 1) return result;
    // On the bus: one write message, the register bytes and then the data.
    std::string bytes;
    for (unsigned i = 0; i < register_length; ++i) {
        // The same byte order as in call_i2c_read. Register 0x10 in one byte, followed by data
        // 0xab 0xcd, is shown as a single message with len 3 and buf 0x10 0xab 0xcd.
        bytes += static_cast<char>(reg >> (8 * (register_length - 1 - i)));
    }
    bytes.append(reinterpret_cast<const char*>(data), length);
    // This points into bytes, which must not be changed until the line is made. The size is passed
    // along with it, so zero bytes in the data don't cut the message short.
    const auto* all = reinterpret_cast<const unsigned char*>(bytes.data());
    return told(result, strprintf("i2c %u: ", port) + message_text(0, address, false, all, bytes.size(), true));
}

int call_gpio_write(tav_board* board, char port, unsigned pin, int value) {
    return told(tav_gpio_write(board, port, pin, value), pin_text(port, pin) + strprintf(": write %d", value));
}

int call_gpio_read(tav_board* board, char port, unsigned pin, unsigned char* value) {
    const int result = tav_gpio_read(board, port, pin, value);
    return told(result, pin_text(port, pin) + ": read", result == 0 ? strprintf("%u", *value) : "");
}

int call_gpio_pwm(tav_board* board, char port, unsigned pin, int enable, unsigned long value1, unsigned long value2) {
    // The two values are left out when PWM is switched off, though they are still passed to the
    // library.
    const std::string asked = pin_text(port, pin) + (enable ? strprintf(": pwm %lu %lu", value1, value2) : ": pwm off");
    return told(tav_gpio_pwm(board, port, pin, enable, value1, value2), asked);
}

int call_gpio_set_mode(tav_board* board, char port, unsigned pin, int mode, int value, unsigned char* value_read) {
    const int result = tav_gpio_set_mode(board, port, pin, mode, value, value_read);
    // For an output mode the level is part of what is asked; for the other modes the level read
    // back is the answer. value_read may be null, and then no answer is shown.
    const bool output = pin_mode_is_output(mode);
    std::string asked = pin_text(port, pin) + ": mode " + pin_mode_name(mode);
    if (output) asked += strprintf(", level %d", value);
    return told(result, asked,
                result == 0 && !output && value_read != nullptr ? strprintf("read %u", *value_read) : "");
}

int call_gpio_get_config(tav_board* board, char port, unsigned pin, int* mode, unsigned char* value) {
    // Local copies let the line show both mode and value even when the caller passes null for
    // either. The caller's variables are written only on success and otherwise keep what they
    // held.
    int mode_found = 0;
    unsigned char value_found = 0;
    const int result = tav_gpio_get_config(board, port, pin, &mode_found, &value_found);
    if (result == 0) {
        if (mode != nullptr) *mode = mode_found;
        if (value != nullptr) *value = value_found;
    }
    return told(
        result, pin_text(port, pin) + ": config",
        result == 0 ? strprintf("mode %s (%d), value %u", pin_mode_name(mode_found), mode_found, value_found) : "");
}

}  // namespace tav_cli
