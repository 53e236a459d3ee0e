// SPDX-License-Identifier: MIT
// The package's version, as the build gives it.
#include "export.h"
#include "tav.h"
#include "tav_version.h"

TAV_EXPORT const char* tav_version(void) { return TAV_PACKAGE_VERSION; }
