// The checks of the C++ host programs: each failed one is printed with its
// place and counted (from any thread); the program's status is the count's.
#pragma once

#include <atomic>
#include <cstdio>

#include "tav.h"

namespace {

std::atomic<int> failures{0};

}  // namespace

#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

// A handle API call's code, with its text when it is not the one expected.
#define CHECK_CODE(expr, expected)                                                                    \
    do {                                                                                              \
        const int got_ = (expr);                                                                      \
        if (got_ != (expected)) {                                                                     \
            std::fprintf(stderr, "%s:%d: %s: %d (%s), expected %d\n", __FILE__, __LINE__, #expr, got_, \
                         tav_strerror(got_), (expected));                                             \
            ++failures;                                                                               \
        }                                                                                             \
    } while (0)
