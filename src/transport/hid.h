// The HID layer as both APIs use it: the lock around hidapi's global state,
// and finding our boards among the attached HID devices.
#pragma once

#include <cstddef>
#include <cwchar>
#include <mutex>

struct hid_device_info;

namespace tav {

// Serialises hidapi's initialisation and release, enumeration, open and
// close: hidapi's own global state is not thread-safe.
extern std::mutex g_hid_mutex;

// The attached boards (vendor and product ours), in hidapi's order; freed
// with the list. Call with g_hid_mutex held.
class BoardList {
public:
    BoardList();
    ~BoardList();
    BoardList(const BoardList&) = delete;
    BoardList& operator=(const BoardList&) = delete;

    const hid_device_info* first() const noexcept { return first_; }

private:
    hid_device_info* first_;
};

// The path of the first board whose serial equals serial (any board when
// serial is null), in enumeration order, as hid_open would choose it. Call
// with g_hid_mutex held.
bool find_board_path(const wchar_t* serial, char* path, std::size_t size);

// Whether a board is still attached at path. Takes g_hid_mutex.
bool board_attached(const char* path);

}  // namespace tav
