// SPDX-License-Identifier: MIT
// The HID layer as both APIs use it: the lock around hidapi's global state,
// and finding our boards among the attached devices.
#pragma once

#include <cstddef>
#include <cwchar>
#include <mutex>
#include <vector>

#include "transport/enumeration.h"

namespace tav {

// Serialises hidapi's initialisation and release, open and close, and the
// enumeration that comes before an open: hidapi's own global state is not
// thread-safe.
extern std::mutex g_hid_mutex;

// The attached boards, in enumeration order. Throws what the enumeration or
// the allocation throws.
class BoardList {
public:
    BoardList();

    const BoardRecord* begin() const noexcept { return boards_.data(); }
    const BoardRecord* end() const noexcept { return boards_.data() + boards_.size(); }
    int size() const noexcept { return static_cast<int>(boards_.size()); }

private:
    std::vector<BoardRecord> boards_;
};

// The path of the first board whose serial equals serial (any board when
// serial is null), in enumeration order, as hid_open would choose it. Call
// with g_hid_mutex held.
bool find_board_path(const wchar_t* serial, char* path, std::size_t size);

}  // namespace tav
