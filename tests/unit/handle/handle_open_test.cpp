// SPDX-License-Identifier: MIT
// The handle API opening boards by serial and by path, and listing them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Device;

// Checks how boards are found and described: opening the first one, one by serial or one by path,
// and listing those attached. Each test resets the fake, registers devices with chosen fields, and
// compares what the library reports with those fields. Output pointers and buffers are often
// preset with junk, so a check can tell a value the library wrote from one it left alone. The
// listing tests also fix how text is converted to UTF-8 and cut to fit its field.
TEST(HandleOpen, BySerialFirstAndPath) {
    fakehid::reset();
    fakehid::add_device({.path = "/dev/hidraw4", .serial = L"SIM0001"});
    fakehid::add_device({.path = "/dev/hidraw7", .serial = L"SIM0002"});
    // One way to open and what it should give. The two opened fields are read only when result is
    // 0, so refused rows leave them null.
    struct Case {
        const char* serial;  // nullptr: the first board
        const char* path;  // when set, opened by path instead
        int result;
        const char* opened_serial;
        const char* opened_path;
    };
    // The order of registration decides the first board, here /dev/hidraw4. A serial must match
    // whole: SIM000 is one character short of SIM0001, and SIM00021 one longer than SIM0002.
    const Case cases[] = {
        {nullptr, nullptr, 0, "SIM0001", "/dev/hidraw4"},
        {"SIM0002", nullptr, 0, "SIM0002", "/dev/hidraw7"},
        {"SIM000", nullptr, TAV_ENOBOARD, nullptr, nullptr},  // a prefix is no match
        {"SIM00021", nullptr, TAV_ENOBOARD, nullptr, nullptr},
        {"", nullptr, TAV_ENOBOARD, nullptr, nullptr},
        {nullptr, "/dev/hidraw7", 0, "SIM0002", "/dev/hidraw7"},
        {nullptr, "/dev/hidraw5", TAV_ENOBOARD, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial ? c.serial : "(null)") + " / " + (c.path ? c.path : "(null)"));
        tav_board* b = reinterpret_cast<tav_board*>(&b);  // must be overwritten
        // A path takes precedence over the serial, which is then not used.
        const int r = c.path != nullptr ? tav_board_open_path(c.path, &b) : tav_board_open(c.serial, &b);
        ASSERT_EQ(r, c.result);
        if (r != 0) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        char text[TAV_INFO_TEXT];
        ASSERT_EQ(tav_board_serial(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.opened_serial);
        ASSERT_EQ(tav_board_path(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.opened_path);
        tav_board_close(b);
    }
    // The totals cover the whole loop, so a device left open by one of the cases shows up as a
    // difference.
    EXPECT_EQ(fakehid::counters().open, fakehid::counters().close);
}

TEST(HandleOpen, RefusalsAndFailures) {
    fakehid::reset();
    tav_board* b = nullptr;
    // No board is attached yet, so TAV_EINVAL rather than TAV_ENOBOARD shows that the arguments
    // are checked before boards are looked for.
    EXPECT_EQ(tav_board_open(nullptr, nullptr), TAV_EINVAL);
    EXPECT_EQ(tav_board_open_path("/dev/hidraw0", nullptr), TAV_EINVAL);
    // Junk again, so that the null check below proves the refusal wrote to it.
    b = reinterpret_cast<tav_board*>(&b);
    EXPECT_EQ(tav_board_open_path(nullptr, &b), TAV_EINVAL);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_ENOBOARD) << "no board attached";

    Device& d = fakehid::add_device();
    // The board is found this time but its device will not open, which gives TAV_EIO instead of
    // TAV_ENOBOARD.
    d.fail_open = true;
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EIO);
    EXPECT_EQ(b, nullptr);
    d.fail_open = false;
    // With the HID layer failing to start, open and list both report TAV_EHID. A caller of list
    // must therefore tell an error code from a count.
    fakehid::set_init_result(-1);
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EHID);
    EXPECT_EQ(tav_board_list(nullptr, 0), TAV_EHID);
    fakehid::set_init_result(0);

    // A board without a serial is opened as the first board.
    fakehid::reset();
    fakehid::add_device({.serial = std::nullopt});
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    // Preset to a visible letter, so the comparison fails if the call leaves the buffer alone.
    char text[8] = "x";
    EXPECT_EQ(tav_board_serial(b, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    tav_board_close(b);
    fakehid::reset();
}

TEST(HandleList, CountBeyondCapacityAndFields) {
    fakehid::reset();
    fakehid::add_device({.path = "/dev/hidraw2",
                         .serial = L"SIM0001",
                         .manufacturer = L"TAV",
                         .product = L"TAV board",
                         .release = 0x0203,
                         .interface_number = 1});
    fakehid::add_device({.path = "/dev/hidraw3", .serial = L"Gr\u00FC\u00DF-\u20AC-\U0001F600"});
    fakehid::add_device({.path = "/dev/hidraw9", .serial = std::nullopt});

    // A null array with capacity 0 asks for the count alone. With any room claimed, a null array
    // is an error, and so is a negative capacity with a real one.
    EXPECT_EQ(tav_board_list(nullptr, 0), 3);
    EXPECT_EQ(tav_board_list(nullptr, 1), TAV_EINVAL);
    tav_board_info one{};
    EXPECT_EQ(tav_board_list(&one, -1), TAV_EINVAL);

    std::vector<tav_board_info> out(3);
    // Marks each byte of the three entries, so a write beyond the two offered below can be seen.
    std::memset(out.data(), 0x5A, out.size() * sizeof(tav_board_info));
    ASSERT_EQ(tav_board_list(out.data(), 2), 3) << "the count is of boards attached, not written";
    EXPECT_STREQ(out[0].serial, "SIM0001");
    EXPECT_STREQ(out[0].path, "/dev/hidraw2");
    EXPECT_STREQ(out[0].manufacturer, "TAV");
    EXPECT_STREQ(out[0].product, "TAV board");
    EXPECT_EQ(out[0].release, 0x0203);
    EXPECT_EQ(out[0].interface_number, 1);
    EXPECT_EQ(out[0].serial_cut, 0);
    // The u-umlaut and the sharp s take two bytes each, the euro sign three and U+1F600 four.
    EXPECT_STREQ(out[1].serial, "Gr\xC3\xBC\xC3\x9F-\xE2\x82\xAC-\xF0\x9F\x98\x80") << "UTF-8, 1 to 4 bytes";
    EXPECT_STREQ(out[1].path, "/dev/hidraw3");
    const auto* third = reinterpret_cast<const unsigned char*>(&out[2]);
    // Comparing raw bytes covers the padding and numeric fields of the entry as well as its text.
    for (std::size_t i = 0; i < sizeof(tav_board_info); ++i) ASSERT_EQ(third[i], 0x5A) << "entry 3 written at " << i;

    ASSERT_EQ(tav_board_list(out.data(), 3), 3);
    EXPECT_STREQ(out[2].serial, "") << "no serial";
    EXPECT_EQ(out[2].serial_cut, 0);
    fakehid::reset();
}

TEST(HandleList, LongSerialsAreCutOnCharacterBoundariesAndMarked) {
    // A serial and what remains of it in the listing; kept_bytes counts UTF-8 bytes without the
    // closing zero.
    struct Case {
        std::wstring serial;
        std::size_t kept_bytes;
        int cut;
    };
    const Case cases[] = {
        {std::wstring(255, L'A'), 255, 0},  // exactly fills the field with its zero byte
        {std::wstring(256, L'A'), 255, 1},
        {std::wstring(400, L'B'), 255, 1},
        // 127 two-byte characters (254 bytes), then a 3-byte one that does not fit.
        {std::wstring(127, L'\u00E9') + L"\u20AC", 254, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.size());
        fakehid::reset();
        fakehid::add_device({.path = "/dev/hidraw1", .serial = c.serial});
        tav_board_info info{};
        ASSERT_EQ(tav_board_list(&info, 1), 1);
        // In the last case 254 bytes are used and the euro sign would make 257, over the limit of
        // 255. The whole character is dropped and one byte stays unused, so the text remains valid
        // UTF-8.
        EXPECT_EQ(std::strlen(info.serial), c.kept_bytes);
        EXPECT_EQ(info.serial_cut, c.cut);
        tav_board* b = nullptr;
        // A cut serial never matches: the board is reached by its path.
        EXPECT_EQ(tav_board_open(info.serial, &b), c.cut ? TAV_ENOBOARD : 0);
        // For a cut serial b is null here, which close accepts. For an uncut one the board must be
        // let go before it is opened again by path.
        tav_board_close(b);
        ASSERT_EQ(tav_board_open_path(info.path, &b), 0);
        tav_board_close(b);
    }
    fakehid::reset();
}

}  // namespace
