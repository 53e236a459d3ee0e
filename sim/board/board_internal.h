// SPDX-License-Identifier: MIT
// Parsing helpers shared by the command handlers of the virtual board.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavsim::detail {

// Hexadecimal text of 1 to 8 digits (either case), nothing else.
inline bool parse_hex(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

inline void append_hex(std::string& out, std::uint32_t v, int min_digits = 1) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    for (int i = n; i < min_digits; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

// Walks the "|"-separated fields of a line.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text) {}
    // The next field; false when none is left. A trailing "|" yields one
    // last, empty field.
    bool next(std::string_view& field) {
        if (done_) return false;
        const auto bar = rest_.find('|');
        if (bar == std::string_view::npos) {
            field = rest_;
            done_ = true;
        } else {
            field = rest_.substr(0, bar);
            rest_.remove_prefix(bar + 1);
        }
        return true;
    }
    // True when nothing is left but, at most, the empty field of a trailing "|".
    bool at_end() {
        if (done_) return true;
        return rest_.empty();
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

}  // namespace tavsim::detail
