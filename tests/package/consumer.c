/* SPDX-License-Identifier: MIT */
/* A host program built against the installed packages only. Without
 * arguments it checks the library it was linked with; with "board" it opens
 * the first board (a virtual one under tav-sim) and pings it. */
#include <stdio.h>
#include <string.h>
#include <tav.h>
#include <tav_board.h> /* both public headers must build together */

static int board(void) {
    hid_device *handle = NULL;
    char firmware[64] = "";
    int r = TAV_CommunicationInit(1, &handle);
    if (r != 0) {
        fprintf(stderr, "TAV_CommunicationInit: %s\n", TAV_GetResultText(r));
        return 4;
    }
    r = TAV_CheckTargetReady();
    if (r == 0) r = TAV_GetFirmwareVersion(firmware, sizeof firmware);
    if (r != 0) fprintf(stderr, "board: %s\n", TAV_GetResultText(r));
    else printf("board answers, firmware %s\n", firmware);
    TAV_CommunicationClose(handle);
    return r == 0 ? 0 : 5;
}

int main(int argc, char **argv) {
    TAV_LibraryVersion v;
    if (TAV_GetLibraryVersion(&v) != 0 || v.major != 1) return 1;
    if (argc > 1 && strcmp(argv[1], "board") == 0) return board();
    printf("libtav %d.%d\n", v.major, v.minor);
    return 0;
}
