// SPDX-License-Identifier: MIT
// tav list: the attached boards, one block each.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

// Prints what attached_boards() returns, either as one JSON document or as text blocks. Each board
// is described by its first interface record, followed by all its interfaces. Both forms pass
// device strings through text(), and both number boards from 1.
const CommandInfo kList{"list", "[--json]",
                        "List the attached boards: position (as -i counts), serial number,\n"
                        "manufacturer, product, release, and each HID interface with its\n"
                        "hidraw path; commands go to the first. Fails when no board is\n"
                        "attached (with --json, the empty list is printed first).\n",
                        false, true};

// strnlen stops at the end of the field, so a field filled to its last byte needs no terminating
// zero. printable then escapes bytes outside 0x20 to 0x7e.
std::string text(const char* field, std::size_t size) { return printable(field, strnlen(field, size)); }

}  // namespace

int cmd_list(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kList, argc, argv);
    expect_operands(kList, operands, 0, 0);
    const std::vector<AttachedBoard> boards = attached_boards();

    if (g_options.json) {
        std::string out = "{\"boards\":[";
        for (std::size_t i = 0; i < boards.size(); ++i) {
            // front() requires every board to have at least one interface.
            const tav_board_info& b = boards[i].interfaces.front();
            // strprintf cuts its result at 511 characters, so it formats only the short fixed
            // pieces; the device strings are appended separately.
            out += strprintf("%s{\"position\":%zu,\"serial\":", i == 0 ? "" : ",", i + 1);
            out += json_string(text(b.serial, sizeof b.serial));
            out += ",\"path\":" + json_string(text(b.path, sizeof b.path));
            out += ",\"manufacturer\":" + json_string(text(b.manufacturer, sizeof b.manufacturer));
            out += ",\"product\":" + json_string(text(b.product, sizeof b.product));
            out += strprintf(",\"release\":%u,\"interfaces\":[", b.release);
            for (std::size_t k = 0; k < boards[i].interfaces.size(); ++k) {
                const tav_board_info& f = boards[i].interfaces[k];
                out += strprintf("%s{\"number\":%d,\"path\":", k ? "," : "", f.interface_number);
                out += json_string(text(f.path, sizeof f.path)) + "}";
            }
            out += "]}";
        }
        std::printf("%s]}\n", out.c_str());
    }
    // Has to follow the JSON output, so that a script gets {"boards":[]} as well as the failure
    // status. die flushes standard output before it writes the message.
    if (boards.empty()) die("no board attached (USB 0483:dada)");
    if (g_options.json) return 0;

    for (std::size_t i = 0; i < boards.size(); ++i) {
        const tav_board_info& b = boards[i].interfaces.front();
        if (i > 0) std::printf("\n");
        std::printf("board %zu\n", i + 1);
        std::printf("  serial:       %s%s\n", text(b.serial, sizeof b.serial).c_str(), b.serial_cut ? " (cut)" : "");
        std::printf("  manufacturer: %s\n", text(b.manufacturer, sizeof b.manufacturer).c_str());
        std::printf("  product:      %s\n", text(b.product, sizeof b.product).c_str());
        // Hexadecimal here but decimal in the JSON form: 0x100 there is 256.
        std::printf("  release:      0x%x\n", b.release);
        for (const tav_board_info& f : boards[i].interfaces) {
            std::printf("  interface %d:  %s\n", f.interface_number, text(f.path, sizeof f.path).c_str());
        }
    }
    return 0;
}

}  // namespace tav_cli
