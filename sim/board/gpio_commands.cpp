// SPDX-License-Identifier: MIT
// GPIO: plain pin access, PWM, and the pin-mode ("v2") commands.
#include "board_internal.h"
#include "virtual_board.h"

namespace tavsim {

using detail::Fields;
using detail::parse_hex;

namespace {

// Both range tests rely on the output modes, and likewise the input modes, being consecutive in
// PinMode. A mode declared inside a run changes what these accept.
bool is_output(PinMode m) { return m >= PinMode::O1 && m <= PinMode::O5; }
bool is_input(PinMode m) { return m >= PinMode::I1 && m <= PinMode::I4; }

// A mode token; "-" gives None.
bool parse_mode(std::string_view token, PinMode& out) {
    // The scan runs by enumerator value and ends at A1, so a mode declared after A1 would not be
    // recognised. When no token matches, `out` keeps its old value.
    for (int i = 0; i <= static_cast<int>(PinMode::A1); ++i) {
        const auto m = static_cast<PinMode>(i);
        if (pin_mode_token(m) == token) {
            out = m;
            return true;
        }
    }
    return false;
}

// What a read of the pin gives in its current mode.
std::uint8_t read_value(const PinState& p) { return is_output(p.mode) ? p.level : p.input_level; }

}  // namespace

// On failure the error reply is already set and `out` is untouched, so callers only have to
// return. The order of the checks decides which error a doubly bad argument reports: the port
// letter comes before the pin digits.
bool VirtualBoard::find_pin(std::string_view port, std::string_view pin_digits, PinState*& out) {
    std::uint32_t pin = 0;
    if (port.size() != 1 || pin_digits.empty()) {
        fail(board_error::kMalformed);
        return false;
    }
    if (port[0] < 'A' || port[0] >= 'A' + kGpioPorts) {
        fail(board_error::kBadPort);
        return false;
    }
    if (!parse_hex(pin_digits, pin)) {
        fail(board_error::kMalformed);
        return false;
    }
    if (pin >= static_cast<std::uint32_t>(pins_per_port_)) {
        fail(board_error::kBadPin);
        return false;
    }
    // pins_ is one flat array, port after port. With 16 pins per port, port B pin 3 is element 1 *
    // 16 + 3 = 19.
    out = &pins_[static_cast<std::size_t>((port[0] - 'A') * pins_per_port_) + pin];
    return true;
}

void VirtualBoard::reply_value(std::uint8_t value) {
    reply_.assign("<1|");
    detail::append_hex(reply_, value);
    reply_.append("|\n");
    has_reply_ = true;
}

// Each check comes before the first change to the pin, so a rejected command leaves the pin's
// state as it was.
void VirtualBoard::command_gpio(std::string_view rest) {
    if (rest.empty() || rest[0] != '|') return fail(board_error::kMalformed);
    Fields fields(rest.substr(1));
    std::string_view op;
    if (!fields.next(op)) return fail(board_error::kMalformed);
    // The v2 form orders its fields differently, so it takes over the same reader, already past
    // "v2".
    if (op == "v2") return command_gpio_v2(fields);
    if (op != "W" && op != "R" && op != "P") return fail(board_error::kUnknownCommand);

    std::string_view port, pin_digits;
    if (!fields.next(port) || !fields.next(pin_digits)) return fail(board_error::kMalformed);
    PinState* pin = nullptr;
    if (!find_pin(port, pin_digits, pin)) return;

    if (op == "R") {
        if (!fields.at_end()) return fail(board_error::kMalformed);
        return reply_value(read_value(*pin));
    }
    std::string_view flag;
    if (!fields.next(flag)) return fail(board_error::kMalformed);
    if (flag != "0" && flag != "1") return fail(board_error::kBadValue);
    if (op == "W") {
        if (!fields.at_end()) return fail(board_error::kMalformed);
        // A plain write turns a pin that is not an output into O1, while a pin already in O1 to O5
        // keeps its mode.
        if (!is_output(pin->mode)) pin->mode = PinMode::O1;
        pin->level = flag == "1" ? 1 : 0;
        return ok();
    }
    // PWM
    std::uint32_t v1 = 0, v2 = 0;
    // The two values belong to flag "1" only. After flag "0" they are left unread, and the end
    // check below rejects the command as malformed.
    if (flag == "1") {
        std::string_view f1, f2;
        if (!fields.next(f1) || !fields.next(f2) || !parse_hex(f1, v1) || !parse_hex(f2, v2)) {
            return fail(board_error::kMalformed);
        }
    }
    if (!fields.at_end()) return fail(board_error::kMalformed);
    pin->pwm_enabled = flag == "1";
    // Switching PWM off keeps the last two values in the pin state. Neither case touches the pin's
    // mode or level.
    if (pin->pwm_enabled) {
        pin->pwm_value1 = v1;
        pin->pwm_value2 = v2;
    }
    ok();
}

// Fields come as mode token, operation, then port and pin joined by a colon. The token is parsed
// for every operation, so even a query needs a valid one or "-".
void VirtualBoard::command_gpio_v2(detail::Fields& fields) {
    std::string_view token, op, where;
    if (!fields.next(token) || !fields.next(op) || !fields.next(where)) return fail(board_error::kMalformed);
    PinMode mode = PinMode::None;
    if (!parse_mode(token, mode)) return fail(board_error::kBadMode);
    if (op != "W" && op != "R" && op != "G") return fail(board_error::kUnknownCommand);
    const auto colon = where.find(':');
    if (colon == std::string_view::npos) return fail(board_error::kMalformed);
    PinState* pin = nullptr;
    // "A:5" splits into "A" and "5". An empty half needs no check here because find_pin rejects it
    // as malformed.
    if (!find_pin(where.substr(0, colon), where.substr(colon + 1), pin)) return;

    if (op == "W") {
        std::string_view flag;
        if (!fields.next(flag)) return fail(board_error::kMalformed);
        if (!fields.at_end()) return fail(board_error::kMalformed);
        // Analog pins are inputs only.
        if (is_input(mode) || mode == PinMode::A1) return fail(board_error::kBadMode);
        if (flag != "0" && flag != "1") return fail(board_error::kBadValue);
        // An explicit output mode replaces whatever the pin had. With "-", a pin that is already
        // an output keeps its mode and any other becomes O1.
        if (mode != PinMode::None) {
            pin->mode = mode;
        } else if (!is_output(pin->mode)) {
            pin->mode = PinMode::O1;
        }
        pin->level = flag == "1" ? 1 : 0;
        return ok();
    }
    if (!fields.at_end()) return fail(board_error::kMalformed);
    if (op == "R") {
        // The mode is set before the value is taken, so the reply follows the new mode: the driven
        // level for an output, input_level otherwise.
        if (mode != PinMode::None) pin->mode = mode;
        return reply_value(read_value(*pin));
    }
    // Configuration query: the mode token is always two characters wide.
    reply_.assign("<1|");
    // The reported mode is the pin's own, not the token in the command, and the query changes
    // nothing. None has the one-character token "-", hence the separate "--".
    reply_.append(pin->mode == PinMode::None ? std::string_view("--") : pin_mode_token(pin->mode));
    reply_.push_back('|');
    detail::append_hex(reply_, read_value(*pin));
    reply_.append("|\n");
    has_reply_ = true;
}

}  // namespace tavsim
