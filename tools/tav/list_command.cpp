// tav list: the attached boards, one block each.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

const CommandInfo kList{"list", "[--json]",
                        "List the attached boards: position, serial number, hidraw path,\n"
                        "manufacturer, product, release and interface number. A board with\n"
                        "several HID interfaces is listed once per interface. Fails when no\n"
                        "board is attached (with --json, the empty list is printed first).\n",
                        false, true};

std::string text(const char* field, std::size_t size) {
    return printable(field, strnlen(field, size));
}

}  // namespace

int cmd_list(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kList, argc, argv);
    expect_operands(kList, operands, 0, 0);
    const std::vector<tav_board_info> boards = attached_boards();

    if (g_options.json) {
        std::string out = "{\"boards\":[";
        for (std::size_t i = 0; i < boards.size(); ++i) {
            const tav_board_info& b = boards[i];
            out += strprintf("%s{\"position\":%zu,\"serial\":", i == 0 ? "" : ",", i + 1);
            out += json_string(text(b.serial, sizeof b.serial));
            out += ",\"path\":" + json_string(text(b.path, sizeof b.path));
            out += ",\"manufacturer\":" + json_string(text(b.manufacturer, sizeof b.manufacturer));
            out += ",\"product\":" + json_string(text(b.product, sizeof b.product));
            out += strprintf(",\"release\":%u,\"interface\":%d}", b.release, b.interface_number);
        }
        std::printf("%s]}\n", out.c_str());
    }
    if (boards.empty()) die("no board attached (USB 0483:dada)");
    if (g_options.json) return 0;

    for (std::size_t i = 0; i < boards.size(); ++i) {
        const tav_board_info& b = boards[i];
        if (i > 0) std::printf("\n");
        std::printf("board %zu\n", i + 1);
        std::printf("  serial:       %s%s\n", text(b.serial, sizeof b.serial).c_str(),
                    b.serial_cut ? " (cut)" : "");
        std::printf("  path:         %s\n", text(b.path, sizeof b.path).c_str());
        std::printf("  manufacturer: %s\n", text(b.manufacturer, sizeof b.manufacturer).c_str());
        std::printf("  product:      %s\n", text(b.product, sizeof b.product).c_str());
        std::printf("  release:      0x%x\n", b.release);
        std::printf("  interface:    %d\n", b.interface_number);
    }
    return 0;
}

}  // namespace tav_cli
