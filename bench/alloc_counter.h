// SPDX-License-Identifier: MIT
// Counts heap allocations made by this process (malloc and everything built
// on it, operator new included).
#pragma once

#include <cstdint>

namespace tavbench {

std::uint64_t allocations();

}  // namespace tavbench
