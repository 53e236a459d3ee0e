// SPDX-License-Identifier: MIT
// A board opened by any name of its node, as hid_open_path opens it, through
// the real stack under tav-sim --boards 2: a udev symlink in /dev and other
// spellings of the node's path open the second board (never the first),
// report its node's own path, and while one name has it every other is
// refused as busy. Paths that lead to no board are refused as such.
//
//   node_names_host
#include <tav.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.hpp"

int main() {
    tav_board_info info[2]{};
    CHECK_CODE(tav_board_list(info, 2), 2);
    const std::string node = info[1].path;  // /dev/hidrawN
    const char* dir = std::getenv("UMOCKDEV_DIR");
    if (node.rfind("/dev/", 0) != 0 || dir == nullptr) {
        std::fprintf(stderr, "run under tav-sim: no emulated /dev (%s)\n", node.c_str());
        return 1;
    }
    const std::string name = node.substr(5);
    // Links as udev makes them (SYMLINK+="tav0"): relative, beside the node.
    const std::string dev = std::string(dir) + "/dev/";
    CHECK(symlink(name.c_str(), (dev + "tav0").c_str()) == 0);
    CHECK(symlink("tav0", (dev + "tav-again").c_str()) == 0);
    CHECK(symlink("hidraw99", (dev + "tav-gone").c_str()) == 0);

    const std::string names[] = {
        node, "/dev/tav0", "/dev/tav-again", "/dev/./" + name, "/dev//" + name, "/dev/../dev/" + name};
    for (const std::string& path : names) {
        tav_board* board = nullptr;
        CHECK_CODE(tav_board_open_path(path.c_str(), &board), 0);
        if (board == nullptr) {
            std::fprintf(stderr, "  (opening %s)\n", path.c_str());
            continue;
        }
        char text[TAV_INFO_TEXT] = "";
        CHECK_CODE(tav_board_path(board, text, sizeof text), 0);
        CHECK(node == text);
        CHECK_CODE(tav_board_serial(board, text, sizeof text), 0);
        CHECK(std::strcmp(text, info[1].serial) == 0);
        CHECK_CODE(tav_ping(board), 0);
        for (const std::string& other : names) {
            tav_board* second = nullptr;
            CHECK_CODE(tav_board_open_path(other.c_str(), &second), TAV_EBUSY);
            CHECK(second == nullptr);
        }
        // The first board is free all along.
        tav_board* first = nullptr;
        CHECK_CODE(tav_board_open_path(info[0].path, &first), 0);
        if (first != nullptr) tav_board_close(first);
        tav_board_close(board);
    }

    const char* refused[] = {
        "/dev/null",  // a character device of no board
        "/dev/tav-gone",  // a link to no node
        "/dev/hidraw99",  // no node
        "/dev",  // a directory
        "/dev/tav0/",  // the node taken for a directory
        "",
    };
    for (const char* path : refused) {
        tav_board* board = nullptr;
        const int r = tav_board_open_path(path, &board);
        if (r != TAV_ENOBOARD) std::fprintf(stderr, "%s: %d (%s), expected no board\n", path, r, tav_strerror(r));
        CHECK(r == TAV_ENOBOARD && board == nullptr);
        if (board != nullptr) tav_board_close(board);
    }
    return failures == 0 ? 0 : 1;
}
