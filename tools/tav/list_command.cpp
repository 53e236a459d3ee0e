// tav list: the attached boards, one block each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

const CommandInfo kList{"list", "[-v]",
                        "List the attached boards: position, serial number, hidraw path,\n"
                        "manufacturer, product, release and interface number. A board with\n"
                        "several HID interfaces is listed once per interface.\n",
                        false};

// One "Device Found" block of the library's listing.
struct Entry {
    std::string serial, path, manufacturer, product, release, interface;
};

struct ScanCall {
    int result;
};

void run_scan(void* context) {
    static_cast<ScanCall*>(context)->result = TAV_ScanAvailableUsbConnection(1);
}

// The listing is "  key: value" lines under a "Device Found" line per entry.
std::vector<Entry> parse_listing(const std::string& text) {
    std::vector<Entry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (trim(line) == "Device Found") {
            entries.emplace_back();
            continue;
        }
        const std::size_t colon = line.find(':');
        if (entries.empty() || colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        Entry& entry = entries.back();
        if (key == "path") entry.path = value;
        else if (key == "serial_number") entry.serial = value;
        else if (key == "Manufacturer") entry.manufacturer = value;
        else if (key == "Product") entry.product = value;
        else if (key == "Release") entry.release = "0x" + value;
        else if (key == "Interface") entry.interface = value;
    }
    return entries;
}

std::string serial_at(int position, const std::string& fallback) {
    wchar_t wide[32] = {};
    if (TAV_GetSerialNumber(position, wide, 30) != 0) return fallback;
    char narrow[256] = {};
    if (std::wcstombs(narrow, wide, sizeof narrow - 1) == static_cast<std::size_t>(-1)) {
        return fallback;
    }
    return narrow;
}

}  // namespace

int cmd_list(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kList, argc, argv);
    expect_operands(kList, operands, 0, 0);

    ScanCall scan{0};
    const std::string listing = capture_stdout(run_scan, &scan);
    if (scan.result == -2) {
        die("a board interface without a serial number stopped the scan "
            "(TAV_ScanAvailableUsbConnection returned -2)");
    }
    if (scan.result < 0) {
        die("the board scan failed (TAV_ScanAvailableUsbConnection returned %d)", scan.result);
    }
    if (scan.result == 0) die("no board attached (vendor 0483, product dada)");

    const std::vector<Entry> entries = parse_listing(listing);
    for (int position = 1; position <= scan.result; ++position) {
        const std::size_t at = static_cast<std::size_t>(position - 1);
        const Entry blank{};
        const Entry& entry = at < entries.size() ? entries[at] : blank;
        // Positions past the library's 30 serials cannot be chosen with -i.
        const std::string serial = position <= 30 ? serial_at(position, entry.serial) : entry.serial;
        if (position > 1) std::printf("\n");
        std::printf("board %d\n", position);
        std::printf("  serial:       %s\n", serial.c_str());
        std::printf("  path:         %s\n", entry.path.c_str());
        std::printf("  manufacturer: %s\n", entry.manufacturer.c_str());
        std::printf("  product:      %s\n", entry.product.c_str());
        std::printf("  release:      %s\n", entry.release.c_str());
        std::printf("  interface:    %s\n", entry.interface.c_str());
    }
    return 0;
}

}  // namespace tav_cli
