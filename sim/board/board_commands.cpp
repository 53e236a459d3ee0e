// SPDX-License-Identifier: MIT
// Board control: versions, identify, reset, LED.
#include "board_internal.h"
#include "virtual_board.h"

namespace tavsim {

// Splits the text into a keyword and its args, then answers through reply_, ok() or fail(). Each
// branch checks args before it touches a counter or the LED mode, so a refused command changes
// neither.
void VirtualBoard::command_board(std::string_view rest) {
    if (rest.empty() || rest[0] != '|') {
        fail(board_error::kMalformed);
        return;
    }
    rest.remove_prefix(1);
    // Hosts send most keywords with their zero terminator; the keyword ends
    // there, at a "|" or at the end of the line.
    const auto end = rest.find_first_of(std::string_view("\0|", 2));
    const std::string_view keyword = rest.substr(0, end);
    // substr(npos) would throw std::out_of_range, so a keyword that runs to the end of the line
    // gets empty args here.
    std::string_view args = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Drops one zero byte only: "LED\0|3" leaves "|3", while a second zero stays in args and makes
    // a known keyword malformed.
    if (!args.empty() && args[0] == '\0') args.remove_prefix(1);

    if (keyword == "V" || keyword == "HWVER") {
        if (!args.empty()) {
            fail(board_error::kMalformed);
            return;
        }
        reply_.assign("<1|");
        reply_.append(keyword == "V" ? firmware_ : hardware_);
        reply_.push_back('\n');
        has_reply_ = true;
    } else if (keyword == "IDENTIFY") {
        if (!args.empty()) return fail(board_error::kMalformed);
        ++identify_count_;
        ok();
    } else if (keyword == "RESET") {
        if (!args.empty()) return fail(board_error::kMalformed);
        ++reset_count_;
        power_on_state();
        ok();
    } else if (keyword == "LED") {
        // "|7" sets mode 7; "|12" is malformed by its length, "|x" a bad value.
        if (args.size() != 2 || args[0] != '|') return fail(board_error::kMalformed);
        if (args[1] < '0' || args[1] > '9') return fail(board_error::kBadValue);
        led_mode_ = args[1] - '0';
        ok();
    } else {
        fail(board_error::kUnknownCommand);
    }
}

}  // namespace tavsim
