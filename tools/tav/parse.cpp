// Argument checks: everything is checked before anything is sent.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace tav_cli {

namespace {

// Strict unsigned conversion: the whole text, no sign, no overflow.
bool convert(const char* text, int base, unsigned long* out) {
    if (text == nullptr || *text == '\0' || !std::isxdigit(static_cast<unsigned char>(*text))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, base);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = value;
    return true;
}

bool has_hex_prefix(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

unsigned long parse_number(const char* what, const char* text, unsigned long max) {
    unsigned long value = 0;
    const bool ok = has_hex_prefix(text) ? convert(text + 2, 16, &value) : convert(text, 10, &value);
    if (!ok) die_usage(nullptr, "invalid %s '%s': not a number", what, text);
    if (value > max) die_usage(nullptr, "invalid %s '%s': at most %lu", what, text, max);
    return value;
}

unsigned long parse_hex(const char* what, const char* text, unsigned long max) {
    unsigned long value = 0;
    if (!convert(has_hex_prefix(text) ? text + 2 : text, 16, &value)) {
        die_usage(nullptr, "invalid %s '%s': not a hexadecimal number", what, text);
    }
    if (value > max) die_usage(nullptr, "invalid %s '%s': at most 0x%lx", what, text, max);
    return value;
}

bool try_parse_hex_byte(const char* text, unsigned char* out) {
    const char* digits = has_hex_prefix(text) ? text + 2 : text;
    const std::size_t length = std::strlen(digits);
    unsigned long value = 0;
    if (length < 1 || length > 2 || !convert(digits, 16, &value)) return false;
    *out = static_cast<unsigned char>(value);
    return true;
}

unsigned parse_i2c_address(const char* text) {
    unsigned long value = 0;
    if (!convert(has_hex_prefix(text) ? text + 2 : text, 16, &value)) {
        die_usage(nullptr, "invalid I2C address '%s': not a hexadecimal number", text);
    }
    if (value > 0x7F) die_usage(nullptr, "invalid I2C address '%s': must be 0x00 to 0x7f", text);
    return static_cast<unsigned>(value);
}

unsigned parse_i2c_port(const char* text) {
    return static_cast<unsigned>(parse_number("I2C port", text, 255));
}

char parse_gpio_port(const char* text) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text[0] == '\0' || text[1] != '\0' || letter < 'A' || letter > 'H') {
        die_usage(nullptr, "invalid GPIO port '%s': must be a letter A to H", text);
    }
    return letter;
}

unsigned parse_gpio_pin(const char* text) {
    return static_cast<unsigned>(parse_number("GPIO pin", text, 255));
}

unsigned char parse_level(const char* text) {
    if (std::strcmp(text, "0") == 0) return 0;
    if (std::strcmp(text, "1") == 0) return 1;
    die_usage(nullptr, "invalid level '%s': must be 0 or 1", text);
}

unsigned parse_frequency(const char* text) {
    // 400k and 1M read as users write clock rates.
    std::string digits(text);
    unsigned long scale = 1;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1000;
    if (!digits.empty() && digits.back() == 'M') scale = 1000000;
    if (scale != 1) digits.pop_back();
    unsigned long value = 0;
    if (has_hex_prefix(text) || !convert(digits.c_str(), 10, &value)) {
        die_usage(nullptr, "invalid clock '%s': a number of hertz, as 100000, 400k or 1M", text);
    }
    if (value == 0 || value > 0x7FFFFFFFUL / scale) {
        die_usage(nullptr, "invalid clock '%s': must be 1 Hz to 2147483647 Hz", text);
    }
    return static_cast<unsigned>(value * scale);
}

// --- pin modes ------------------------------------------------------------

namespace {

struct PinMode {
    unsigned char number;
    const char* name;
    const char* token;  // what the library sends for a read under this mode
};

// Names for the library's pin-mode numbers; the tokens are the board's own.
constexpr PinMode kPinModes[] = {
    {1, "none", "-"},     {10, "out1", "O1"}, {11, "out2", "O2"}, {12, "out3", "O3"},
    {13, "out4", "O4"},   {14, "out5", "O5"}, {20, "in1", "I1"},  {21, "in2", "I2"},
    {22, "in3", "I3"},    {23, "in4", "I4"},  {30, "analog", "A1"},
};

bool number_is_mode(unsigned long number) {
    return number <= 2 || (number >= 10 && number <= 14) || (number >= 20 && number <= 23) ||
           number == 30;
}

}  // namespace

unsigned char parse_pin_mode(const char* text, bool for_write) {
    unsigned long number = 0;
    bool known = false;
    for (const PinMode& mode : kPinModes) {
        if (strcasecmp(text, mode.name) == 0 || strcasecmp(text, mode.token) == 0) {
            number = mode.number;
            known = true;
        }
    }
    if (!known && convert(text, 10, &number)) known = number_is_mode(number);
    if (!known) {
        die_usage(nullptr,
                  "invalid pin mode '%s': one of none, out1..out5, in1..in4, analog "
                  "(or 0, 1, 2, 10..14, 20..23, 30)",
                  text);
    }
    if (number == 0 && !for_write) die_usage(nullptr, "pin mode 0 is for writes only");
    return static_cast<unsigned char>(number);
}

const char* pin_mode_name(unsigned mode) {
    for (const PinMode& entry : kPinModes) {
        if (entry.number == mode) return entry.name;
    }
    return "unknown";
}

}  // namespace tav_cli
