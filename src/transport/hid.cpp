// SPDX-License-Identifier: MIT
#include "transport/hid.h"

#include <cstdio>
#include <cstring>

namespace tav {

std::mutex g_hid_mutex;

BoardList::BoardList() {
    // BoardFound is a plain function pointer, so the lambda captures nothing and the vector
    // reaches it through the context pointer.
    enumerate_boards(
        [](const BoardRecord& record, void* list) {
            static_cast<std::vector<BoardRecord>*>(list)->push_back(record);
            return true;
        },
        &boards_);
}

bool find_board_path(const wchar_t* serial, char* path, std::size_t size) {
    struct Search {
        const wchar_t* serial;
        char* path;
        std::size_t size;
        bool found;
    } search{serial, path, size, false};
    enumerate_boards(
        [](const BoardRecord& record, void* context) {
            auto& s = *static_cast<Search*>(context);
            // A null serial accepts the first board. A cut serial is refused even if its text
            // compares equal, since it holds only part of the real one.
            if (s.serial != nullptr &&
                (!record.has_serial || record.serial_cut || std::wcscmp(record.serial, s.serial) != 0)) {
                return true;
            }
            // A path longer than size - 1 characters is truncated, yet still reported as found; a
            // buffer of kBoardPathSize holds any record's path. Without a match, path is left
            // unwritten.
            std::snprintf(s.path, s.size, "%s", record.path);
            s.found = true;
            return false;
        },
        &search);
    return search.found;
}

}  // namespace tav
