// SPDX-License-Identifier: MIT
// What asks about one board asks its node, never the list of every board:
// opening by path, and the "still attached?" check after a failure (which
// runs just when a board may be leaving, while an enumeration is at risk).
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "fakehid.h"
#include "tav.h"

namespace {

using fakehid::Device;

class Enumeration : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        for (int i = 0; i < 30; ++i) {
            fakehid::DeviceEntry entry;
            entry.path = "/dev/hidraw" + std::to_string(i);
            entry.serial = L"SIM" + std::to_wstring(1000 + i);
            boards.push_back(&fakehid::add_device(entry));
            boards.back()->pong_presence_checks = true;
        }
        fakehid::DeviceEntry other;
        other.path = "/dev/hidraw30";
        other.product_id = 0x1234;
        fakehid::add_device(other);
    }
    void TearDown() override { fakehid::reset(); }

    std::vector<Device*> boards;
};

TEST_F(Enumeration, OpenByPathAsksTheNodeAlone) {
    fakehid::unplug(*boards[3]);
    struct Case {
        const char* path;
        int result;
        const char* serial;
        const char* node = nullptr;  // the board's path, when not path itself
    };
    const Case cases[] = {
        {"/dev/hidraw17", 0, "SIM1017"},
        {"/dev/hidraw29", 0, "SIM1029"},
        // Other spellings of a node's path name that node.
        {"/dev/./hidraw17", 0, "SIM1017", "/dev/hidraw17"},
        {"/dev//hidraw29", 0, "SIM1029", "/dev/hidraw29"},
        {"/dev/../dev/hidraw17", 0, "SIM1017", "/dev/hidraw17"},
        {"/dev/hidraw17/", TAV_ENOBOARD, nullptr},  // no directory
        {"/dev/hidraw30", TAV_ENOBOARD, nullptr},  // attached, but another product
        {"/dev/hidraw3", TAV_ENOBOARD, nullptr},  // unplugged
        {"/dev/hidraw31", TAV_ENOBOARD, nullptr},
        {"", TAV_ENOBOARD, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int lookups = fakehid::counters().node_lookups;
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open_path(c.path, &b), c.result);
        EXPECT_EQ(fakehid::counters().node_lookups, lookups + 1);
        if (c.result != 0) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        char text[TAV_INFO_TEXT];
        ASSERT_EQ(tav_board_serial(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.serial) << "the serial is the node's own";
        ASSERT_EQ(tav_board_path(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.node != nullptr ? c.node : c.path);
        tav_board_close(b);
    }
    EXPECT_EQ(fakehid::counters().enumerate, 0);
    EXPECT_EQ(fakehid::counters().open, fakehid::counters().close);
}

TEST_F(Enumeration, TheCheckAfterAFailureAsksTheNode) {
    struct Case {
        const char* name;
        bool unplug;  // else the read fails with the board still attached
        int code;
    };
    const Case cases[] = {{"unplugged", true, TAV_EUNPLUGGED}, {"still attached", false, TAV_EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& d = c.unplug ? *boards[5] : *boards[6];
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open_path(d.entry.path.c_str(), &b), 0);
        ASSERT_EQ(tav_ping(b), 0);
        d.responder = [&c](Device& dev, const fakehid::Bytes&) {
            if (c.unplug) {
                fakehid::unplug(dev);
            } else {
                dev.fail_read = true;
            }
        };
        const int enumerations = fakehid::counters().enumerate;
        char version[32];
        EXPECT_EQ(tav_firmware_version(b, version, sizeof version), c.code);
        EXPECT_EQ(fakehid::counters().enumerate, enumerations) << "the failure enumerated the boards";
        d.responder = nullptr;
        tav_board_close(b);
    }
}

// Open by serial and the listing do enumerate, and keep its order.
TEST_F(Enumeration, ListAndOpenBySerialKeepTheEnumerationOrder) {
    std::vector<tav_board_info> info(32);
    ASSERT_EQ(tav_board_list(info.data(), 32), 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(info[static_cast<std::size_t>(i)].path, "/dev/hidraw" + std::to_string(i));
    tav_board* b = nullptr;
    ASSERT_EQ(tav_board_open("SIM1021", &b), 0);
    EXPECT_EQ(boards[21]->open_handles, 1);
    tav_board_close(b);
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    EXPECT_EQ(boards[0]->open_handles, 1) << "no serial: the first board";
    tav_board_close(b);
}

// The flat listing prints what the locale can show; a text it cannot is
// empty, and the lines around it stay whole.
TEST(FlatListing, TextsTheLocaleCannotShowPrintEmpty) {
    fakehid::reset();
    fakehid::DeviceEntry entry;
    entry.path = "/dev/hidraw2";
    entry.serial = L"SIM1";
    entry.manufacturer = L"B\u00E4cker";
    fakehid::add_device(entry);
    struct Case {
        const char* locale;
        const char* manufacturer;
    };
    for (const Case& c : {Case{"C", ""}, Case{"C.UTF-8",
                                              "B\xC3\xA4"
                                              "cker"}}) {
        SCOPED_TRACE(c.locale);
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(TAV_ScanAvailableUsbConnection(1), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("  serial_number: SIM1\n  Manufacturer: ") + c.manufacturer +
                           "\n  Product:      TAV board\n  Release:      100\n"),
                  std::string::npos)
            << out;
    }
    std::setlocale(LC_ALL, "C");
    fakehid::reset();
}

}  // namespace
