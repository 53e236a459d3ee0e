// SPDX-License-Identifier: MIT
// Finding boards: libudev enumerates the hidraw devices, and a board is one
// whose USB device has our vendor and product. One node is asked about by
// reading its own sysfs entry. A board can leave at any moment: each device
// may be gone by the time it is read, and every attribute may be missing.
// Linked into libtav.so only; the test variant takes the hidapi test double's
// enumeration instead.
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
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
    int more;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
    } else {
        return 0xFFFD;
    }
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

// One node's own device, read from its sysfs entry: a few small files, where
// a libudev device object costs a canonicalisation of every path it touches
// (and its parents'), more than hid_open_path itself. The same attributes,
// the same device: the entry /sys/dev/char/MAJ:MIN of the node's number is
// the hidraw device, its "device" link the HID device, whose parent is the
// USB interface and whose grandparent the USB device.
constexpr std::size_t kAttributeSize = 4096;  // sysfs serves at most a page

// Reads one attribute file whole into out (its trailing newline dropped);
// false when it is not there (or is gone, or is longer than a page).
bool read_attribute(const char* entry, const char* name, char* out, std::size_t size) {
    char file[2 * kBoardPathSize];
    if (std::snprintf(file, sizeof file, "%s/%s", entry, name) >= static_cast<int>(sizeof file)) return false;
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, out + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == size - 1) break;
    }
    close(fd);
    if (used == size - 1) return false;
    while (used > 0 && out[used - 1] == '\n') --used;
    out[used] = '\0';
    return true;
}

bool hex_file(const char* entry, const char* name, unsigned long* value) {
    char text[32];
    if (!read_attribute(entry, name, text, sizeof text) || text[0] == '\0') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (end == nullptr || *end != '\0' || v > 0xFFFF) return false;
    *value = v;
    return true;
}

// The sysfs entry of the hidraw device that path names, found by the device
// number of the node it leads to (as opening it would reach the device,
// whatever the name: a udev symlink, "/dev/./hidraw3", a node made
// elsewhere): /sys/dev/char/MAJ:MIN. node receives the device's own node
// (its DEVNAME, /dev/hidraw3) when that is the same device, else the path
// resolved; false when path leads to no hidraw device (or it is gone).
bool node_entry(const char* path, char* entry, std::size_t entry_size, char* node, std::size_t node_size) {
    if (path == nullptr || path[0] == '\0') return false;
    // Resolved first: the same file on a kernel's /dev, and umockdev's
    // emulated /dev tells a node's number under its own name only.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return false;
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (std::snprintf(entry, entry_size, "/sys/dev/char/%u:%u", major(st.st_rdev), minor(st.st_rdev)) >=
        static_cast<int>(entry_size)) {
        return false;
    }
    // Another class of the same USB device (its hiddev node, a tty) shares
    // the parents but is no hidraw node.
    char link[2 * kBoardPathSize];
    char target[kBoardPathSize];
    std::snprintf(link, sizeof link, "%s/subsystem", entry);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* subsystem = std::strrchr(target, '/');
    if (std::strcmp(subsystem != nullptr ? subsystem + 1 : target, "hidraw") != 0) return false;

    char uevent[kAttributeSize];
    if (!read_attribute(entry, "uevent", uevent, sizeof uevent)) return false;
    // DEVNAME=hidraw3, relative to /dev as udev takes it, or a whole path.
    const char* devname = nullptr;
    for (char* line = uevent; line != nullptr && *line != '\0';) {
        char* next = std::strchr(line, '\n');
        if (next != nullptr) *next++ = '\0';
        if (std::strncmp(line, "DEVNAME=", 8) == 0) devname = line + 8;
        line = next;
    }
    if (devname == nullptr || devname[0] == '\0') return false;
    const int length = std::snprintf(node, node_size, "%s%s", devname[0] == '/' ? "" : "/dev/", devname);
    struct stat own {};
    const bool own_is_it = length < static_cast<int>(node_size) && stat(node, &own) == 0 && S_ISCHR(own.st_mode) &&
                           own.st_rdev == st.st_rdev;
    // A container may have the node under another name than the host's.
    if (!own_is_it && std::snprintf(node, node_size, "%s", resolved) >= static_cast<int>(node_size)) return false;
    return true;
}

void wide_file(const char* entry, const char* name, wchar_t* out, std::size_t size, bool* present = nullptr,
               bool* cut = nullptr) {
    char text[kAttributeSize];
    const bool there = read_attribute(entry, name, text, sizeof text);
    if (present != nullptr) *present = there;
    const bool whole = to_wide(there ? text : nullptr, out, size);
    if (cut != nullptr) *cut = !whole;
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
    char entry[64];
    char node[sizeof record->path];
    if (!node_entry(path, entry, sizeof entry, node, sizeof node)) return false;
    char usb[sizeof entry + 16];
    char interface[sizeof entry + 16];
    std::snprintf(usb, sizeof usb, "%s/device/../..", entry);
    std::snprintf(interface, sizeof interface, "%s/device/..", entry);
    // Only a USB device has these two: a hidraw node on another bus is not ours.
    unsigned long vendor = 0;
    unsigned long product = 0;
    if (!hex_file(usb, "idVendor", &vendor) || vendor != kVendorId) return false;
    if (!hex_file(usb, "idProduct", &product) || product != kProductId) return false;

    std::memset(record, 0, sizeof *record);
    std::memcpy(record->path, node, sizeof node);
    wide_file(usb, "serial", record->serial, kBoardSerialSize, &record->has_serial, &record->serial_cut);
    wide_file(usb, "manufacturer", record->manufacturer, kBoardTextSize);
    wide_file(usb, "product", record->product, kBoardTextSize);
    unsigned long release = 0;
    if (hex_file(usb, "bcdDevice", &release)) record->release = static_cast<unsigned short>(release);
    unsigned long number = 0;
    record->interface_number = hex_file(interface, "bInterfaceNumber", &number) ? static_cast<int>(number) : -1;
    return true;
}

bool board_node_present(const char* path) {
    char entry[64];
    char node[kBoardPathSize];
    return node_entry(path, entry, sizeof entry, node, sizeof node);
}

}  // namespace tav
