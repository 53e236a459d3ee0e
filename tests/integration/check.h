// SPDX-License-Identifier: MIT
/* The checks of the C host programs: each failed one is printed with its
 * place and counted; the program's status is the count's. */
#ifndef TAV_TEST_CHECK_H
#define TAV_TEST_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#endif
