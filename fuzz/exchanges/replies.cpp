// SPDX-License-Identifier: MIT
// Planned replies: the board's answer to each command, and the variants
// that lack what was asked.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exchanges.h"

namespace exchanges {

std::string hex2(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}
std::string hex(unsigned v) {
    char s[12];
    std::snprintf(s, sizeof s, "%X", v);
    return s;
}

std::uint64_t g_serial = 0;  // mixed into planned data so replies differ

std::uint8_t data_byte(Reader& in) { return static_cast<std::uint8_t>(in.u8() ^ (g_serial * 0x9D)); }

std::string block_reply(const std::vector<std::uint8_t>& data) {
    std::string s = "<1|";
    s += static_cast<char>(data.size() >> 8);
    s += static_cast<char>(data.size() & 0xFF);
    s.append(data.begin(), data.end());
    s += '\n';
    return s;
}

// The lacking variants are built only when a fault asks for them.
Form text_read_form(const std::vector<std::uint8_t>& data, bool lacking) {
    Form f;
    f.prefix = ">I|";
    std::string s = "<1";
    for (std::uint8_t b : data) s += "|" + hex2(b);
    f.reply = s + "\n";
    if (!lacking) return f;
    f.lacking = {"<1\n"};
    std::string fewer = "<1";
    for (std::size_t i = 0; i + 1 < data.size(); ++i) fewer += "|" + hex2(data[i]);
    f.lacking.push_back(fewer + (data.size() == 1 ? "|\n" : "\n"));
    f.lacking.push_back("<1|zz" + f.reply.substr(std::min<std::size_t>(f.reply.size() - 1, 5)));
    return f;
}

Form block_read_form(const std::vector<std::uint8_t>& data, bool lacking) {
    Form f;
    f.prefix = ">B";
    f.reply = block_reply(data);
    if (!lacking) return f;
    f.lacking = {"<1\n", block_reply(std::vector<std::uint8_t>(data.begin(), data.end() - 1))};
    // Announces every byte but carries one less before its newline.
    std::string short_one = f.reply;
    short_one.erase(short_one.size() - 2, 1);
    f.lacking.push_back(short_one);
    return f;
}

}  // namespace exchanges
