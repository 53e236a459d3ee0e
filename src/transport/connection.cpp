// Board discovery, serial table, open and close.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cwchar>

#include "frame/export.h"
#include "frame/state.h"
#include "platform/platform.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr int kListFlag = 1;

// The count must go to zero with the entries: TAV_GetSerialNumber scans again only when it finds
// zero.
void empty_serial_table() {
    for (auto& entry : g_serial_table) entry = SerialEntry{};
    g_serial_count = 0;
}

void store_serial(int position, const wchar_t* serial) {
    SerialEntry& entry = g_serial_table[position];
    std::size_t n = 0;
    // A longer serial is cut at kSerialMaxChars, so text needs one element more for the zero.
    while (n < static_cast<std::size_t>(kSerialMaxChars) && serial[n] != L'\0') {
        entry.text[n] = serial[n];
        ++n;
    }
    entry.text[n] = L'\0';
    entry.present = true;
    ++g_serial_count;
}

// hidapi may leave a string null, which %ls must not be given.
const wchar_t* or_empty(const wchar_t* text) { return text != nullptr ? text : L""; }

void print_entry(const hid_device_info* d) {
    std::printf("Device Found\n  type: %04hx %04hx\n  path: %s\n  serial_number: %ls", d->vendor_id,
                d->product_id, d->path != nullptr ? d->path : "", or_empty(d->serial_number));
    std::printf("\n");
    std::printf("  Manufacturer: %ls\n", or_empty(d->manufacturer_string));
    std::printf("  Product:      %ls\n", or_empty(d->product_string));
    std::printf("  Release:      %hx\n", d->release_number);
    std::printf("  Interface:    %d\n", d->interface_number);
    std::printf("\n");
}

// Rebuilds the serial table and returns the number of devices found, or a negative code. An
// exception gives -1 when listing and -5 otherwise.
int scan(std::uint8_t list) {
    if (list == kListFlag) {
        std::printf("--------------------------------\n");
        std::printf("Enumerate specific device: %04X / %04X\n", kVendorId, kProductId);
    }
    hid_device_info* devices = nullptr;
    try {
        devices = hid_enumerate(kVendorId, kProductId);
        int n = 0;
        for (const hid_device_info* d = devices; d != nullptr; d = d->next) ++n;
        empty_serial_table();
        int position = 0;
        for (const hid_device_info* d = devices; d != nullptr; d = d->next, ++position) {
            // One device without a serial fails the whole scan, even when others have one. The
            // list is freed here because this return skips the common exit.
            if (d->serial_number == nullptr) {
                hid_free_enumeration(devices);
                return -2;
            }
            // Devices past the end of the table still count in n but get no entry.
            if (position < kSerialTableSize) store_serial(position, d->serial_number);
        }
        if (list == kListFlag && n != 0) {
            for (const hid_device_info* d = devices; d != nullptr; d = d->next) print_entry(d);
        }
        hid_free_enumeration(devices);
        return n;
    } catch (...) {
        if (devices != nullptr) hid_free_enumeration(devices);
        if (list == kListFlag) {
            std::printf("Exception occurred");
            return -1;
        }
        return -5;
    }
}

}  // namespace

// Returns 0 with the device in g_opened_device, 1 when no device could be opened, or -1 when
// hidapi did not start. A null serial opens the first matching board.
int usbhid_open(const wchar_t* serial) {
    if (hid_init() < 0) {
        hid_exit();
        return -1;
    }
    hid_device* device = hid_open(kVendorId, kProductId, serial);
    if (device == nullptr) {
        std::printf("unable to open device\n");
        return 1;
    }
    hid_set_nonblocking(device, 1);
    // Take one report left over from earlier traffic, without waiting.
    unsigned char scratch[17];
    hid_read_timeout(device, scratch, sizeof scratch, 0);
    g_opened_device = device;
    return 0;
}

// Clears only g_opened_device; the callers here reset g_current_device themselves after the call.
int usbhid_close(hid_device* device) {
    // The handle is freed below: it must never be handed out again.
    if (device == g_opened_device) g_opened_device = nullptr;
    try {
        hid_close(device);
    } catch (...) {
        // A close that throws is reported through the platform layer and still returns 0, without
        // reaching hid_exit.
        platform::notify_close_error();
        return 0;
    }
    hid_exit();
    return 0;
}

int usbhid_close_current() {
    if (g_current_device == nullptr) return 1;
    usbhid_close(g_current_device);
    g_current_device = nullptr;
    return 0;
}

}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_ScanAvailableUsbConnection(int list) {
    // Only the low byte counts, so 257 (0x101) asks for the listing just as 1 does.
    return scan(static_cast<std::uint8_t>(list & 0xFF));
}

TAV_EXPORT int TAV_GetSerialNumber(int index, wchar_t* buffer, unsigned int size) {
    // Indexes 0 and 1 both mean the first entry; 2 means g_serial_table[1].
    const int position = index == 0 ? 1 : index;
    if (g_serial_count == 0) {
        // The returned value replaces the count that store_serial built up. It also includes
        // devices that did not fit the table, and is negative when the scan failed.
        g_serial_count = scan(0);
        if (g_serial_count == 0) return 1;
    }
    if (g_serial_count < 0) return 2;
    if (position < 1 || position - 1 >= g_serial_count) return 2;
    // An index can be within the count and still have no entry, when more boards are attached than
    // the table holds.
    if (position > kSerialTableSize || !g_serial_table[position - 1].present) return 3;
    const SerialEntry& entry = g_serial_table[position - 1];
    const std::size_t length = std::wcslen(entry.text);
    if (length > size) return 4;
    std::wmemcpy(buffer, entry.text, length + 1);
    return 0;
}

TAV_EXPORT int TAV_CommunicationInit(int index, hid_device** handle) {
    int result;
    // Index 1 opens the first board directly, without the serial table. Other values look up a
    // serial first, so 0 reaches the first table entry that way.
    if (index == 1) {
        result = usbhid_open(nullptr);
    } else {
        wchar_t serial[30] = {};
        // A failed lookup opened nothing; say so rather than pass its code on.
        result = TAV_GetSerialNumber(index, serial, 30) == 0 ? usbhid_open(serial) : 1;
    }
    *handle = g_opened_device;
    // The current device is the one usbhid_close_current closes later, and TAV_CommunicationClose
    // refuses to run without it.
    g_current_device = g_opened_device;
    return result;
}

TAV_EXPORT int TAV_CommunicationInit_withSerial(const wchar_t* serial, hid_device** handle) {
    // Both failure codes, -1 and 1, come out as 1, and neither *handle nor the current device is
    // changed then.
    if (usbhid_open(serial) != 0) return 1;
    *handle = g_opened_device;
    g_current_device = g_opened_device;
    return 0;
}

TAV_EXPORT int TAV_CommunicationClose(hid_device* handle) {
    // This check comes first, so with no current device the result is -3 even for a null handle.
    if (g_current_device == nullptr) return -3;
    if (handle == nullptr) return 1;
    usbhid_close(handle);
    g_current_device = nullptr;
    // With the table emptied, the next serial lookup scans again and sees boards attached or
    // removed in the meantime.
    empty_serial_table();
    return 0;
}
