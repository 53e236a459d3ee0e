// SPDX-License-Identifier: MIT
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

// Converts command-line words to checked values. Numbers go through convert, so they share one
// syntax, and the functions above it add the ranges. The try_ functions return false and leave the
// choice to the caller, while the parse_ functions print a usage error and exit, so their callers
// get only valid values. GPIO lines and pin modes build on the same number parser.
constexpr const char* kNumberForms = "0x.. hexadecimal, 0.. octal, or decimal";

// Numbers exactly as i2c-tools reads them: strtol with base 0 ("0x" hex, a
// leading "0" octal, else decimal) over the whole word. *negative tells a
// number below zero from a word that is no number at all.
bool convert(const char* text, long* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    // Refuses overflow, words without digits and trailing characters. "08" fails because octal
    // parsing stops at the 8, and "0x" because it stops at the x.
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = value;
    return true;
}

}  // namespace

// On failure *out keeps its old value.
bool try_parse_number(const char* text, unsigned long* out) {
    long value = 0;
    if (!convert(text, &value) || value < 0) return false;
    *out = static_cast<unsigned long>(value);
    return true;
}

// A negative number gets the range message and not "not a number", as convert accepts the sign.
unsigned long parse_number(const char* what, const char* text, unsigned long max, unsigned long min) {
    long value = 0;
    if (!convert(text, &value)) {
        die_usage(nullptr, "invalid %s '%s': not a number (%s)", what, text, kNumberForms);
    }
    // The sign is tested before the casts, because -1 as unsigned long is the largest value and
    // would pass a maximum of that size.
    if (value < 0 || static_cast<unsigned long>(value) > max || static_cast<unsigned long>(value) < min) {
        die_usage(nullptr, "invalid %s '%s': must be %lu to %lu (0x%lx)", what, text, min, max, max);
    }
    return static_cast<unsigned long>(value);
}

// Leaves 0x08 to 0x77 as ordinary addresses.
bool i2c_address_reserved(unsigned address) { return address < 0x08 || address > 0x77; }

// allow_reserved lifts only the reserved check; anything above 0x7f is refused either way.
unsigned parse_i2c_address(const char* text, bool allow_reserved) {
    long value = 0;
    if (!convert(text, &value)) {
        die_usage(nullptr, "invalid I2C address '%s': not a number (%s)", text, kNumberForms);
    }
    if (value < 0 || value > 0x7F) {
        die_usage(nullptr, "invalid I2C address '%s': must be 0x00 to 0x7f", text);
    }
    if (!allow_reserved && i2c_address_reserved(static_cast<unsigned>(value))) {
        die_usage(nullptr, "I2C address '%s' is reserved (0x00-0x07, 0x78-0x7f); -a allows it", text);
    }
    return static_cast<unsigned>(value);
}

unsigned parse_i2c_port(const char* text) { return static_cast<unsigned>(parse_number("I2C port", text, 255)); }

// Accepts the same forms as other numbers, so 010 is the byte 8.
unsigned char parse_data_byte(const char* text) {
    unsigned long value = 0;
    if (!try_parse_number(text, &value) || value > 0xFF) {
        die_usage(nullptr, "invalid data byte '%s': must be 0 to 255 (0x00 to 0xff)", text);
    }
    return static_cast<unsigned char>(value);
}

char parse_gpio_port(const char* text) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // The empty word is tested first, so text[1] is not read past the terminator.
    if (text[0] == '\0' || text[1] != '\0' || letter < 'A' || letter > 'H') {
        die_usage(nullptr, "invalid GPIO port '%s': must be a letter A to H", text);
    }
    return letter;
}

unsigned parse_gpio_pin(const char* text) { return static_cast<unsigned>(parse_number("GPIO pin", text, 255)); }

// Compares text, not numbers: "01" and "0x1" are refused.
unsigned char parse_level(const char* text) {
    if (std::strcmp(text, "0") == 0) return 0;
    if (std::strcmp(text, "1") == 0) return 1;
    die_usage(nullptr, "invalid level '%s': must be 0 or 1", text);
}

unsigned long parse_frequency(const char* text) {
    // 400k and 1M read as users write clock rates.
    std::string digits(text);
    unsigned long scale = 1;
    // Neither k nor M is a hexadecimal digit, so a suffix cannot be mistaken for part of the
    // number. A lower-case m is not a suffix and fails as a number.
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1000;
    if (!digits.empty() && digits.back() == 'M') scale = 1000000;
    // 400k becomes "400" with scale 1000, giving 400000. A lone "k" leaves an empty string, which
    // is refused.
    if (scale != 1) digits.pop_back();
    unsigned long value = 0;
    if (!try_parse_number(digits.c_str(), &value)) {
        die_usage(nullptr, "invalid clock '%s': a number of hertz, as 100000, 0x61a80, 400k or 1M", text);
    }
    // Dividing the limit avoids overflow in the product below: with k the largest value is
    // 4294967, so 4294968k is refused.
    if (value == 0 || value > 0xFFFFFFFFUL / scale) {
        die_usage(nullptr, "invalid clock '%s': must be 1 Hz to 4294967295 Hz", text);
    }
    return value * scale;
}

bool try_parse_line(const char* text, Line* out) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    unsigned long pin = 0;
    // An empty word fails on the letter test, before text + 1 is looked at. "b3" gives port B, pin
    // 3, and "B0x10" gives pin 16.
    if (letter < 'A' || letter > 'H' || !try_parse_number(text + 1, &pin) || pin > 255) return false;
    *out = Line{letter, static_cast<unsigned>(pin)};
    return true;
}

Line parse_line(const char* text) {
    Line line{};
    if (!try_parse_line(text, &line)) {
        die_usage(nullptr, "invalid GPIO line '%s': a port letter A to H and a pin 0 to 255, as B3", text);
    }
    return line;
}

// Normalises the spelling: a line entered as b010 is shown as B8.
std::string line_name(const Line& line) { return strprintf("%c%u", line.port, line.pin); }

// --- pin modes ------------------------------------------------------------

namespace {

// One mode in its three spellings; parse_pin_mode accepts each of them, and pin_mode_name goes
// from number to name.
struct PinMode {
    int number;
    const char* name;
    const char* token;  // the board's two-character token
};

constexpr PinMode kPinModes[] = {
    {TAV_PIN_DEFAULT, "none", "-"},  {TAV_PIN_OUTPUT1, "out1", "O1"},  {TAV_PIN_OUTPUT2, "out2", "O2"},
    {TAV_PIN_OUTPUT3, "out3", "O3"}, {TAV_PIN_OUTPUT4, "out4", "O4"},  {TAV_PIN_OUTPUT5, "out5", "O5"},
    {TAV_PIN_INPUT1, "in1", "I1"},   {TAV_PIN_INPUT2, "in2", "I2"},    {TAV_PIN_INPUT3, "in3", "I3"},
    {TAV_PIN_INPUT4, "in4", "I4"},   {TAV_PIN_ANALOG, "analog", "A1"},
};

}  // namespace

int parse_pin_mode(const char* text) {
    unsigned long number = 0;
    // A word that is not a number is no error yet, since it may be a name or token. Numbers are
    // compared by value, so 0x1e is tested as 30.
    const bool numeric = try_parse_number(text, &number);
    for (const PinMode& mode : kPinModes) {
        if (strcasecmp(text, mode.name) == 0 || strcasecmp(text, mode.token) == 0 ||
            (numeric && number == static_cast<unsigned long>(mode.number))) {
            return mode.number;
        }
    }
    die_usage(nullptr,
              "invalid pin mode '%s': one of none, out1..out5, in1..in4, analog "
              "(or 1, 10..14, 20..23, 30)",
              text);
}

// The default mode counts as an output here. The range test relies on the five output modes having
// consecutive values.
bool pin_mode_is_output(int mode) {
    return mode == TAV_PIN_DEFAULT || (mode >= TAV_PIN_OUTPUT1 && mode <= TAV_PIN_OUTPUT5);
}

// Returns static text and never null, so the result can be printed directly.
const char* pin_mode_name(int mode) {
    for (const PinMode& entry : kPinModes) {
        if (entry.number == mode) return entry.name;
    }
    return "unknown";
}

}  // namespace tav_cli
