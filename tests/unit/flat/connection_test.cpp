// SPDX-License-Identifier: MIT
// Discovery, serial table, open and close against the hidapi test double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakehid.h"
#include "flat/state.h"
#include "tav.h"

namespace {

fakehid::DeviceEntry board_entry(const std::wstring& serial, const std::string& path = "/dev/hidraw0") {
    fakehid::DeviceEntry entry;
    entry.serial = serial;
    entry.path = path;
    return entry;
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override { fakehid::reset(); }
    void TearDown() override { fakehid::reset(); }
};

TEST_F(Connection, ScanStoresSerialsInEnumerationOrder) {
    fakehid::add_device(board_entry(L"AAA1"));
    fakehid::add_device(board_entry(L"BBB2", "/dev/hidraw1"));
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0), 2);

    struct Case {
        int index;
        int result;
        std::wstring serial;
    };
    const Case cases[] = {{0, 0, L"AAA1"}, {1, 0, L"AAA1"}, {2, 0, L"BBB2"}, {3, 2, L""}, {-1, 2, L""}};
    for (const Case& c : cases) {
        wchar_t buffer[32] = L"untouched";
        EXPECT_EQ(TAV_GetSerialNumber(c.index, buffer, 31), c.result) << c.index;
        EXPECT_EQ(std::wstring(buffer), c.result == 0 ? c.serial : L"untouched") << c.index;
    }
    EXPECT_EQ(fakehid::counters().enumerations_outstanding, 0);
}

TEST_F(Connection, OtherVendorsAreNotBoards) {
    fakehid::DeviceEntry other = board_entry(L"X");
    other.product_id = 0x1234;
    fakehid::add_device(other);
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0), 0);
    wchar_t buffer[32];
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 31), 1);
}

TEST_F(Connection, ThirtyOneEntriesCountAllStoreThirty) {
    for (int i = 0; i < 31; ++i) fakehid::add_device(board_entry(L"S" + std::to_wstring(i)));
    wchar_t buffer[32];
    // A scan started by the lookup keeps the scan's own count: 31.
    EXPECT_EQ(TAV_GetSerialNumber(30, buffer, 31), 0);
    EXPECT_EQ(std::wstring(buffer), L"S29");
    EXPECT_EQ(tav::g_serial_count, 31);
    EXPECT_EQ(TAV_GetSerialNumber(31, buffer, 31), 3);
    // An explicit scan counts what it stored.
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0), 31);
    EXPECT_EQ(tav::g_serial_count, 30);
    EXPECT_EQ(TAV_GetSerialNumber(31, buffer, 31), 2);
}

TEST_F(Connection, EntryWithoutSerialEndsTheScan) {
    fakehid::add_device(board_entry(L"FIRST"));
    fakehid::DeviceEntry anonymous = board_entry(L"");
    anonymous.serial.reset();
    fakehid::add_device(anonymous);
    fakehid::add_device(board_entry(L"THIRD"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(1), -2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Device Found"), std::string::npos) << "nothing is listed";
    EXPECT_EQ(tav::g_serial_count, 1);

    // A lookup that scans by itself keeps the failure until the next scan.
    tav::g_serial_count = 0;
    wchar_t buffer[32];
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 31), 2);
    EXPECT_EQ(tav::g_serial_count, -2);
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 31), 2);
    EXPECT_EQ(fakehid::counters().enumerations_outstanding, 0);
}

TEST_F(Connection, ScanListingText) {
    fakehid::DeviceEntry entry = board_entry(L"SER1", "/dev/hidraw7");
    entry.manufacturer = L"Maker";
    entry.product = L"Board";
    entry.release = 0x0201;
    entry.interface_number = 2;
    fakehid::add_device(entry);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0x101), 1);  // only the low byte counts
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------------------------\n"
              "Enumerate specific device: 0483 / DADA\n"
              "Device Found\n"
              "  type: 0483 dada\n"
              "  path: /dev/hidraw7\n"
              "  serial_number: SER1\n"
              "  Manufacturer: Maker\n"
              "  Product:      Board\n"
              "  Release:      201\n"
              "  Interface:    2\n"
              "\n");
}

TEST_F(Connection, ScanWithoutBoardsPrintsOnlyTheHeader) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------------------------\nEnumerate specific device: 0483 / DADA\n");
}

TEST_F(Connection, ScanContainsExceptions) {
    fakehid::add_device(board_entry(L"A"));
    fakehid::set_enumerate_throws(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Exception occurred"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0), -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Connection, SerialSizeLimits) {
    fakehid::add_device(board_entry(L"ABCDEF"));
    wchar_t buffer[8];
    wmemset(buffer, L'#', 8);
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 5), 4) << "too long for the caller: its own code";
    EXPECT_EQ(buffer[0], L'#') << "nothing written";
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 6), 0);
    EXPECT_EQ(std::wstring(buffer), L"ABCDEF");
    EXPECT_EQ(buffer[7], L'#') << "serial and terminator only";
}

// A long serial is kept whole, and one too long even for that is never
// handed out cut; either board is still reached by its position.
TEST_F(Connection, LongSerialsAreNeverHandedOutCut) {
    fakehid::add_device(board_entry(L"0123456789ABCDEF0123456789"));
    auto& longest = fakehid::add_device(board_entry(std::wstring(300, L'S')));
    wchar_t buffer[400];
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 39), 0);
    EXPECT_EQ(std::wstring(buffer), L"0123456789ABCDEF0123456789");
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 24), 4) << "longer than the caller accepts";
    EXPECT_EQ(TAV_GetSerialNumber(2, buffer, 399), 4) << "stored cut: never reported as complete";
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(2, &handle), 0);
    EXPECT_EQ(fakehid::device_of(handle), &longest);
    hid_device* first = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(0, &first), 0);
    EXPECT_EQ(fakehid::device_of(first), fakehid::devices()[0]);
    TAV_CommunicationClose(handle);
}

TEST_F(Connection, OpenFirstBoardMakesItCurrent) {
    auto& first = fakehid::add_device(board_entry(L"A"));
    fakehid::add_device(board_entry(L"B"));
    first.queue_stray(fakehid::Bytes{1, '<', '1', '|', 's', '\n'});
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(1, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, tav::g_current_device);
    EXPECT_EQ(fakehid::device_of(handle), &first);
    EXPECT_TRUE(first.nonblocking);
    EXPECT_TRUE(first.input.empty()) << "a report left from earlier traffic is dropped on open";
    EXPECT_EQ(tav::g_serial_count, 0) << "position 1 opens without rebuilding the serial table";
}

TEST_F(Connection, OpenByPositionUsesTheStoredSerial) {
    fakehid::add_device(board_entry(L"A"));
    auto& second = fakehid::add_device(board_entry(L"B"));
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(2, &handle), 0);
    EXPECT_EQ(fakehid::device_of(handle), &second);
    hid_device* again = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(0, &again), 0);
    EXPECT_EQ(fakehid::device_of(again), fakehid::devices()[0]) << "0 reaches the first board by its serial";
}

TEST_F(Connection, FailedLookupOpensNothingAndSaysSo) {
    fakehid::add_device(board_entry(L"A"));
    hid_device* handle = reinterpret_cast<hid_device*>(0x1);
    EXPECT_EQ(TAV_CommunicationInit(5, &handle), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(tav::g_current_device, nullptr);
    EXPECT_EQ(fakehid::counters().open, 0);
}

TEST_F(Connection, FailedOpenKeepsTheLastOpenDevice) {
    hid_device* handle = reinterpret_cast<hid_device*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_CommunicationInit(1, &handle), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unable to open device\n");
    EXPECT_EQ(handle, nullptr);

    auto& board = fakehid::add_device(board_entry(L"A"));
    hid_device* first = nullptr;
    ASSERT_EQ(TAV_CommunicationInit(1, &first), 0);
    board.fail_open = true;
    hid_device* second = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_CommunicationInit(1, &second), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, first);
    EXPECT_EQ(tav::g_current_device, first);
}

// A closed handle must never come back as current: the next failed open
// would otherwise hand the host a freed device.
TEST_F(Connection, ClosedDeviceNeverBecomesCurrentAgain) {
    auto& board = fakehid::add_device(board_entry(L"A"));
    hid_device* handle = nullptr;
    ASSERT_EQ(TAV_CommunicationInit(1, &handle), 0);
    EXPECT_EQ(TAV_CommunicationClose(handle), 0);
    board.fail_open = true;
    hid_device* again = reinterpret_cast<hid_device*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_CommunicationInit(1, &again), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(tav::g_current_device, nullptr);
}

TEST_F(Connection, OpenWithSerial) {
    fakehid::add_device(board_entry(L"A"));
    auto& twin_first = fakehid::add_device(board_entry(L"TWIN", "/dev/hidraw1"));
    fakehid::add_device(board_entry(L"TWIN", "/dev/hidraw2"));
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationInit_withSerial(L"TWIN", &handle), 0);
    EXPECT_EQ(fakehid::device_of(handle), &twin_first) << "the first interface of a two-interface board";

    hid_device* untouched = reinterpret_cast<hid_device*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_CommunicationInit_withSerial(L"twin", &untouched), 1) << "exact, case-sensitive";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unable to open device\n");
    EXPECT_EQ(untouched, reinterpret_cast<hid_device*>(0x1));
    EXPECT_EQ(tav::g_current_device, handle);
}

TEST_F(Connection, HidSupportThatCannotLoad) {
    fakehid::add_device(board_entry(L"A"));
    fakehid::set_init_result(-1);
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationInit(1, &handle), -1);
    EXPECT_EQ(fakehid::counters().exit, 1) << "whatever was loaded is released";
    EXPECT_EQ(TAV_CommunicationInit_withSerial(nullptr, &handle), 1);
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(0), 0);
}

// Boards are still found while HID support cannot load (libudev finds them),
// but none of them could be opened: a scan lists none and empties the
// table, and a lookup, which then scans itself, finds no board until HID
// support loads.
TEST_F(Connection, ScanWithoutHidSupportLeavesTheTableEmpty) {
    fakehid::add_device(board_entry(L"A"));
    ASSERT_EQ(TAV_ScanAvailableUsbConnection(0), 1);
    fakehid::set_init_result(-1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_ScanAvailableUsbConnection(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------------------------\nEnumerate specific device: 0483 / DADA\n");
    EXPECT_EQ(tav::g_serial_count, 0);
    EXPECT_FALSE(tav::g_serial_table[0].present);

    wchar_t buffer[32] = L"untouched";
    const int enumerations = fakehid::counters().enumerate;
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 31), 1) << "no board";
    EXPECT_EQ(std::wstring(buffer), L"untouched");
    EXPECT_EQ(tav::g_serial_count, 0);
    hid_device* handle = reinterpret_cast<hid_device*>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TAV_CommunicationInit(2, &handle), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fakehid::counters().open, 0);

    fakehid::set_init_result(0);
    EXPECT_EQ(TAV_GetSerialNumber(1, buffer, 31), 0) << "the lookup scans again";
    EXPECT_EQ(std::wstring(buffer), L"A");
    EXPECT_GT(fakehid::counters().enumerate, enumerations);
}

TEST_F(Connection, CloseRules) {
    fakehid::add_device(board_entry(L"A"));
    hid_device* handle = nullptr;
    EXPECT_EQ(TAV_CommunicationClose(nullptr), -3);
    ASSERT_EQ(TAV_CommunicationInit(0, &handle), 0);
    EXPECT_EQ(TAV_CommunicationClose(nullptr), 1);
    EXPECT_EQ(TAV_CommunicationClose(handle), 0);
    EXPECT_EQ(TAV_CommunicationClose(handle), -3) << "second close finds no current device";
    EXPECT_EQ(fakehid::counters().close, 1);
    EXPECT_EQ(fakehid::counters().exit, 1);
    EXPECT_EQ(tav::g_serial_count, 0) << "the serial table is emptied";
    EXPECT_FALSE(tav::g_serial_table[0].present);
}

TEST_F(Connection, ThrowingCloseIsReportedAndContained) {
    auto& board = fakehid::add_device(board_entry(L"A"));
    hid_device* handle = nullptr;
    ASSERT_EQ(TAV_CommunicationInit(1, &handle), 0);
    board.throw_on_close = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(TAV_CommunicationClose(handle), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Close error: Unknown Exception error with usbhid_close.\n");
    EXPECT_EQ(fakehid::counters().exit, 0) << "HID support stays loaded";
    EXPECT_EQ(tav::g_current_device, nullptr);
}

}  // namespace
