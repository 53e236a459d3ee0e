#include "transport/hid.h"

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>

#include "transport/transport.h"

namespace tav {

std::mutex g_hid_mutex;

BoardList::BoardList() : first_(hid_enumerate(kVendorId, kProductId)) {}

BoardList::~BoardList() { hid_free_enumeration(first_); }

bool find_board_path(const wchar_t* serial, char* path, std::size_t size) {
    const BoardList boards;
    for (const hid_device_info* d = boards.first(); d != nullptr; d = d->next) {
        if (serial != nullptr && (d->serial_number == nullptr || std::wcscmp(d->serial_number, serial) != 0)) {
            continue;
        }
        std::snprintf(path, size, "%s", d->path != nullptr ? d->path : "");
        return true;
    }
    return false;
}

bool board_attached(const char* path) {
    std::lock_guard hid(g_hid_mutex);
    const BoardList boards;
    for (const hid_device_info* d = boards.first(); d != nullptr; d = d->next) {
        if (d->path != nullptr && std::strcmp(d->path, path) == 0) return true;
    }
    return false;
}

}  // namespace tav
