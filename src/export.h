// SPDX-License-Identifier: MIT
// The one marker for the library's exports. Everything else is hidden
// (-fvisibility=hidden), and the linker version script pins the list.
#pragma once

#define TAV_EXPORT extern "C" __attribute__((visibility("default")))
