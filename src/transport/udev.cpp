// Finding boards through libudev: hidraw nodes whose USB device has our
// vendor and product. A board can leave at any moment: each device may be
// gone by the time it is read, and every attribute read may come back null.
// Linked into libtav.so only; the test variant takes the hidapi test
// double's enumeration instead.
#include <libudev.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "transport/enumeration.h"
#include "transport/transport.h"

namespace tav {
namespace {

struct UdevRelease {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using Udev = std::unique_ptr<udev, UdevRelease>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevRelease>;
using UdevDevice = std::unique_ptr<udev_device, UdevRelease>;

// A whole hexadecimal attribute ("0483", "dada\n" as sysfs gives it).
bool hex_attribute(udev_device* device, const char* name, unsigned long* value) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || text[0] == '\0') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    while (end != nullptr && (*end == '\n' || *end == ' ')) ++end;
    if (end == nullptr || *end != '\0' || v > 0xFFFF) return false;
    *value = v;
    return true;
}

// The next code point of UTF-8 text (advancing it), U+FFFD for a byte that
// starts no valid sequence.
std::uint32_t next_code_point(const unsigned char*& p) {
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    int more = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (more < 0 || lead > 0xF4) return 0xFFFD;
    std::uint32_t c = lead & (0x3F >> more);
    const std::uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    for (; more > 0; --more) {
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (*p++ & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

// Decodes text (null: empty) into out; returns false when it was cut.
bool to_wide(const char* text, wchar_t* out, std::size_t size) {
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    // sysfs ends an attribute with a newline; the text is what comes before.
    while (*p != '\0' && !(*p == '\n' && p[1] == '\0')) {
        if (n + 1 >= size) {
            out[n] = L'\0';
            return false;
        }
        out[n++] = static_cast<wchar_t>(next_code_point(p));
    }
    out[n] = L'\0';
    return true;
}

// Fills record from a hidraw device when it is one of our boards.
bool read_board(udev_device* raw, BoardRecord* record) {
    const char* node = udev_device_get_devnode(raw);
    if (node == nullptr || std::strlen(node) >= sizeof record->path) return false;
    // Parents belong to raw: they are released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device");
    if (usb == nullptr) return false;
    unsigned long vendor = 0;
    unsigned long product = 0;
    if (!hex_attribute(usb, "idVendor", &vendor) || vendor != kVendorId) return false;
    if (!hex_attribute(usb, "idProduct", &product) || product != kProductId) return false;

    std::memset(record, 0, sizeof *record);
    std::memcpy(record->path, node, std::strlen(node) + 1);
    const char* serial = udev_device_get_sysattr_value(usb, "serial");
    record->has_serial = serial != nullptr;
    record->serial_cut = !to_wide(serial, record->serial, kBoardSerialSize);
    to_wide(udev_device_get_sysattr_value(usb, "manufacturer"), record->manufacturer, kBoardTextSize);
    to_wide(udev_device_get_sysattr_value(usb, "product"), record->product, kBoardTextSize);
    unsigned long release = 0;
    if (hex_attribute(usb, "bcdDevice", &release)) record->release = static_cast<unsigned short>(release);
    record->interface_number = -1;
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_interface");
    unsigned long number = 0;
    if (interface != nullptr && hex_attribute(interface, "bInterfaceNumber", &number)) {
        record->interface_number = static_cast<int>(number);
    }
    return true;
}

// The hidraw device whose node is path ("/dev/hidraw3": the device hidraw3),
// or null.
UdevDevice node_device(udev* u, const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return nullptr;
    UdevDevice raw(udev_device_new_from_subsystem_sysname(u, "hidraw", name));
    if (raw == nullptr) return nullptr;
    // The node must be the device's own, not another file of the same name.
    const char* node = udev_device_get_devnode(raw.get());
    if (node == nullptr || std::strcmp(node, path) != 0) return nullptr;
    return raw;
}

}  // namespace

void enumerate_boards(BoardFound found, void* context) {
    const Udev u(udev_new());
    if (u == nullptr) return;
    const UdevEnumerate e(udev_enumerate_new(u.get()));
    if (e == nullptr) return;
    if (udev_enumerate_add_match_subsystem(e.get(), "hidraw") < 0) return;
    // A device that vanishes during the scan is left out of the list; a
    // failed scan lists what it found.
    (void)udev_enumerate_scan_devices(e.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(e.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr) continue;
        const UdevDevice raw(udev_device_new_from_syspath(u.get(), syspath));
        if (raw == nullptr) continue;
        BoardRecord record;
        if (read_board(raw.get(), &record) && !found(record, context)) return;
    }
}

bool describe_board_node(const char* path, BoardRecord* record) {
    const Udev u(udev_new());
    if (u == nullptr) return false;
    const UdevDevice raw = node_device(u.get(), path);
    return raw != nullptr && read_board(raw.get(), record);
}

bool board_node_present(const char* path) {
    if (path == nullptr || access(path, F_OK) != 0) return false;
    const Udev u(udev_new());
    return u != nullptr && node_device(u.get(), path) != nullptr;
}

}  // namespace tav
