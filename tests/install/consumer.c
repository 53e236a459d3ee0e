/* SPDX-License-Identifier: MIT */
/* A host program built against the installed tree. */
#include <stdio.h>
#include <hidapi/hidapi.h> /* tav.h must coexist with hidapi's own header */
#include <tav.h>

int main(void) {
    TAV_LibraryVersion v;
    int frequency = 0;
    if (TAV_GetLibraryVersion(&v) != 0) return 1;
    if (TAV_I2cGetFrequency(0, &frequency) != 0 || frequency != 100000) return 2;
    printf("libtav %d.%d (%d %d)\n", v.major, v.minor, v.build_date, v.build_time);
    return v.major == 1 && v.minor == 1 ? 0 : 3;
}
