// SPDX-License-Identifier: MIT
// The board texts that sysfs gives as UTF-8 (serial, manufacturer, product),
// decoded as the libudev enumeration decodes them. The decoder is private to
// transport/udev.cpp, so this test compiles that file itself, in a program of
// its own: the unit tests take the test double's enumeration instead.
#include "transport/udev.cpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring decoded(const char* text) {
    wchar_t out[64];
    EXPECT_TRUE(tav::to_wide(text, out, sizeof out / sizeof out[0])) << "cut";
    return out;
}

// An overlong form spells a character in more bytes than it needs; taken at
// its value it would let "/" or a zero byte through a check made on the
// bytes. Each must give only replacement characters, one per byte at most,
// and leave the characters around it as they are.
TEST(UdevTexts, OverlongFormsDecodeToReplacementCharacters) {
    struct Case {
        const char* bytes;
        const char* spells;
    };
    const Case cases[] = {
        {"\xC0\xAF", "U+002F in two bytes"},
        {"\xE0\x80\xAF", "U+002F in three bytes"},
        {"\xF0\x80\x80\xAF", "U+002F in four bytes"},
        {"\xC0\x80", "U+0000 in two bytes"},
        {"\xE0\x80\x80", "U+0000 in three bytes"},
        {"\xC1\xBF", "U+007F, the last one-byte character, in two bytes"},
        {"\xE0\x9F\xBF", "U+07FF, the last two-byte character, in three bytes"},
        {"\xF0\x8F\xBF\xBF", "U+FFFF, the last three-byte character, in four bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spells);
        const std::string bytes = c.bytes;
        const std::wstring text = decoded(("A" + bytes + "B").c_str());
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.front(), L'A');
        EXPECT_EQ(text.back(), L'B') << "what follows is not taken into the sequence";
        const std::wstring middle = text.substr(1, text.size() - 2);
        EXPECT_LE(middle.size(), bytes.size());
        EXPECT_EQ(middle, std::wstring(middle.size(), L'\xFFFD'));
    }
}

// The shortest form of each length decodes to its character: the bounds
// that make the forms above overlong are exact.
TEST(UdevTexts, ShortestFormsAtEachLengthDecode) {
    struct Case {
        const char* bytes;
        wchar_t character;
    };
    const Case cases[] = {
        {"\x7F", L'\x7F'},
        {"\xC2\x80", L'\x80'},
        {"\xDF\xBF", L'\x7FF'},
        {"\xE0\xA0\x80", L'\x800'},
        {"\xEF\xBF\xBF", L'\xFFFF'},
        {"\xF0\x90\x80\x80", static_cast<wchar_t>(0x10000)},
        {"\xF4\x8F\xBF\xBF", static_cast<wchar_t>(0x10FFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned long>(c.character));
        EXPECT_EQ(decoded(c.bytes), std::wstring(1, c.character));
    }
}

}  // namespace
