// SPDX-License-Identifier: MIT
// The library's own enumeration and node lookup against sysfs entries that a
// kernel may present, some only half there (a board on its way out loses its
// attributes one by one). Run under tav-sim --boards 0, which supplies
// umockdev's preload; the host makes its own testbed with the devices below.
//
//   sysfs_boards_host
#include <tav.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include "check.hpp"

namespace {

struct Usb {
    const char* vendor;  // null: the attribute is missing
    const char* product;
    const char* serial;
    const char* manufacturer;
    const char* product_name;
    const char* bcd;
    const char* interface;
    bool raw_texts = false;  // manufacturer and product as raw bytes, not text
};

// hidraw's character devices here; each node's minor is its PCI slot.
constexpr int kHidrawMajor = 241;

// The testbed's /dev, where main makes each node as a FIFO (as tav-sim
// does); umockdev answers stat() of it with the number of the device whose
// "dev" attribute names it, as a kernel's /dev does.
std::string g_dev;

std::string node_lines(const std::string& devname, int major, int minor) {
    const std::string file = devname.rfind("/dev/", 0) == 0 ? devname.substr(5) : devname;
    if (mkfifo((g_dev + file).c_str(), 0666) != 0) {
        std::fprintf(stderr, "mkfifo %s%s failed\n", g_dev.c_str(), file.c_str());
        ++failures;
    }
    return "A: dev=" + std::to_string(major) + ":" + std::to_string(minor) + "\\n\n";
}

// A USB HID device with one hidraw node, in PCI slot `slot` (which orders the
// enumeration); devname as the hidraw entry's DEVNAME.
std::string usb_board(int slot, const Usb& u, const std::string& devname, const std::string& node_name) {
    char usb[96];
    std::snprintf(usb, sizeof usb, "/devices/pci0000:00/0000:00:%02x.0/usb%d/%d-1", slot, slot, slot);
    const std::string intf = std::string(usb) + "/" + std::to_string(slot) + "-1:1.0";
    const std::string hid = intf + "/0003:0483:DADA.00" + std::to_string(10 + slot);
    std::string r = "P: " + std::string(usb) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    const auto attribute = [&r](const char* name, const char* value) {
        if (value != nullptr) r += std::string("A: ") + name + "=" + value + "\n";
    };
    attribute("idVendor", u.vendor);
    attribute("idProduct", u.product);
    attribute("serial", u.serial);
    const auto raw = [&r](const char* name, const char* value) {
        r += std::string("H: ") + name + "=";
        for (const char* p = value; *p != '\0'; ++p) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*p));
            r += hex;
        }
        r += "\n";
    };
    for (const auto& [name, value] : {std::pair{"manufacturer", u.manufacturer}, {"product", u.product_name}}) {
        if (u.raw_texts) {
            raw(name, value);
        } else {
            attribute(name, value);
        }
    }
    attribute("bcdDevice", u.bcd);
    r += "\nP: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    attribute("bInterfaceNumber", u.interface);
    r += "\nP: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00000483:0000DADA\nE: HID_NAME=x\n";
    r += "E: HID_UNIQ=" + std::string(u.serial != nullptr ? u.serial : "") + "\n\n";
    r += "P: " + hid + "/hidraw/" + node_name + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + devname + "\n";
    r += node_lines(devname, kHidrawMajor, slot);
    r += "L: device=../../../" + hid.substr(hid.rfind('/') + 1) + "\n\n";
    return r;
}

// A character device of another class on the same HID device as a board's
// hidraw node: its parents are a board's, its node is no hidraw node.
std::string other_class(int slot, const std::string& node_name) {
    char hid[128];
    std::snprintf(hid, sizeof hid, "/devices/pci0000:00/0000:00:%02x.0/usb%d/%d-1/%d-1:1.0/0003:0483:DADA.00%d", slot,
                  slot, slot, slot, 10 + slot);
    return "P: " + std::string(hid) + "/usbmisc/" + node_name + "\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/" + node_name +
           "\n" + node_lines(node_name, 180, 0) + "L: device=../../../" + std::string(std::strrchr(hid, '/') + 1) +
           "\n\n";
}

// A hidraw node of a HID device on no USB device (as uhid makes one), with
// our IDs in its HID_ID all the same.
std::string virtual_hid(const std::string& node_name) {
    const std::string hid = "/devices/virtual/misc/uhid/0003:0483:DADA.0099";
    return "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00000483:0000DADA\nE: HID_NAME=x\nE: HID_UNIQ=V1\n\n" +
           "P: " + hid + "/hidraw/" + node_name + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node_name + "\n" +
           node_lines(node_name, kHidrawMajor, 99) + "L: device=../../../0003:0483:DADA.0099\n\n";
}

bool add(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) return true;
    std::fprintf(stderr, "testbed: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return false;
}

// Whether the library takes the node for one of ours: it then tries to open
// it (and fails, the node file answering no hidraw ioctl), instead of
// refusing the path.
bool taken_for_a_board(const char* path) {
    tav_board* board = nullptr;
    const int r = tav_board_open_path(path, &board);
    if (board != nullptr) tav_board_close(board);
    return r != TAV_ENOBOARD;
}

}  // namespace

int main() {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    g_dev = std::string(root) + "/dev/";
    g_free(root);
    if (mkdir(g_dev.c_str(), 0755) != 0) return 1;
    const Usb whole{"0483",
                    "dada",
                    "SIMA",
                    "B\xC3\xA4"
                    "cker \xE2\x82\xAC",
                    "TAV",
                    "0201",
                    "02"};
    const Usb no_serial{"0483", "dada", nullptr, "TAV", "TAV", "0100", "00"};
    // Half gone: only the IDs are left.
    const Usb bare{"0483", "DADA", "SIMC", nullptr, nullptr, nullptr, nullptr};
    const Usb other_product{"0483", "1234", "X1", "TAV", "TAV", "0100", "00"};
    const Usb no_vendor{nullptr, "dada", "X2", "TAV", "TAV", "0100", "00"};
    // Bytes that are no UTF-8 still give a text, with replacement characters.
    const Usb bad_text{"0483", "dada", "SIMG", "\xFF\xC3", "\xE2\x82", "0100", "00", true};
    bool made = add(testbed, usb_board(1, whole, "/dev/hidraw1", "hidraw1")) &&
                add(testbed, usb_board(2, no_serial, "/dev/hidraw2", "hidraw2")) &&
                add(testbed, usb_board(3, bare, "/dev/hidraw3", "hidraw3")) &&
                add(testbed, usb_board(4, other_product, "/dev/hidraw4", "hidraw4")) &&
                add(testbed, usb_board(5, no_vendor, "/dev/hidraw5", "hidraw5")) &&
                add(testbed, usb_board(6, bad_text, "/dev/hidraw6", "hidraw6")) &&
                // The entry hidraw7 whose node is another name.
                add(testbed, usb_board(7, whole, "/dev/hidraw70", "hidraw7")) && add(testbed, virtual_hid("hidraw9")) &&
                add(testbed, other_class(1, "hiddev1"));
    if (!made) return 1;
    // Links in /dev as udev makes them: relative, beside the node.
    CHECK(symlink("hidraw1", (g_dev + "tav1").c_str()) == 0);
    CHECK(symlink("tav1", (g_dev + "tav1-again").c_str()) == 0);
    CHECK(symlink("hidraw8", (g_dev + "tav8").c_str()) == 0);  // dangling

    tav_board_info info[8];
    std::memset(info, 0, sizeof info);
    const int n = tav_board_list(info, 8);
    CHECK(n == 5);
    if (n != 5) {
        for (int i = 0; i < n && i < 8; ++i) std::fprintf(stderr, "listed: %s\n", info[i].path);
        return 1;
    }
    CHECK(std::strcmp(info[0].path, "/dev/hidraw1") == 0);
    CHECK(std::strcmp(info[0].serial, "SIMA") == 0);
    CHECK(std::strcmp(info[0].manufacturer,
                      "B\xC3\xA4"
                      "cker \xE2\x82\xAC") == 0);
    CHECK(std::strcmp(info[0].product, "TAV") == 0);
    CHECK(info[0].release == 0x0201);
    CHECK(info[0].interface_number == 2);
    CHECK(std::strcmp(info[1].path, "/dev/hidraw2") == 0);
    CHECK(std::strcmp(info[1].serial, "") == 0);
    CHECK(std::strcmp(info[2].path, "/dev/hidraw3") == 0);
    CHECK(std::strcmp(info[2].serial, "SIMC") == 0);
    CHECK(std::strcmp(info[2].manufacturer, "") == 0);
    CHECK(info[2].release == 0);
    CHECK(info[2].interface_number == -1);
    CHECK(std::strcmp(info[3].path, "/dev/hidraw6") == 0);
    CHECK(std::strcmp(info[3].manufacturer, "\xEF\xBF\xBD\xEF\xBF\xBD") == 0);
    CHECK(std::strcmp(info[3].product, "\xEF\xBF\xBD") == 0);
    CHECK(std::strcmp(info[4].path, "/dev/hidraw70") == 0);

    // By path, the entry of the device the node leads to decides, as the
    // listing does: found by the node's number, whatever names the node.
    struct Case {
        const char* path;
        bool board;
    };
    const Case cases[] = {
        {"/dev/hidraw1", true},
        {"/dev/hidraw2", true},
        {"/dev/hidraw3", true},
        {"/dev/hidraw4", false},
        {"/dev/hidraw5", false},
        {"/dev/hidraw6", true},
        {"/dev/hidraw7", false},  // no node of that name: the entry hidraw7's is /dev/hidraw70
        {"/dev/hidraw70", true},  // the node of the entry hidraw7
        {"/dev/hidraw9", false},
        {"/dev/hidraw8", false},
        {"/dev/", false},
        {"hidraw1", false},  // relative to the working directory, which has none
        {"/dev/../dev/hidraw1", true},
        {"/dev/./hidraw1", true},
        {"/dev//hidraw1", true},
        {"/dev/tav1", true},
        {"/dev/tav1-again", true},
        {"/dev/tav8", false},
        {"/dev/hidraw1/", false},
        {"/dev/hiddev1", false},  // a board's, but no hidraw node
        {"/dev/null", false},
    };
    for (const Case& c : cases) {
        if (taken_for_a_board(c.path) != c.board) {
            std::fprintf(stderr, "%s: %s\n", c.path, c.board ? "refused" : "taken for a board");
            ++failures;
        }
    }

    // The flat API's scan stops at the board without a serial, as before.
    CHECK(TAV_ScanAvailableUsbConnection(0) == -2);
    wchar_t serial[16];
    CHECK(TAV_GetSerialNumber(1, serial, 15) == 0);
    CHECK(std::wcscmp(serial, L"SIMA") == 0);
    g_object_unref(testbed);
    return failures == 0 ? 0 : 1;
}
