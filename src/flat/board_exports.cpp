// SPDX-License-Identifier: MIT
// The flat board-control exports: presence check, versions, identify,
// reset, LED and the raw command channel.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "export.h"
#include "flat/call_frame.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr int kCustomReplyCopy = 64;

// A failure reply printed for the user: its control bytes other than the
// newline as escapes, so a board cannot drive the host's terminal.
void print_failed_reply(const char* reply) {
    for (const char* p = reply; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            std::putchar(c);
        } else {
            std::printf("\\x%02X", c);
        }
    }
    std::printf(" \n");
    std::fflush(stdout);
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_CheckTargetReady(void) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    char reply[kReplyBufferSize];
    const int r = call.result(command::ping(call.session(), reply));
    // The reader cleared the buffer and never fills its last byte, so the
    // text ends inside it.
    if (r == TAV_PING_FAILED) print_failed_reply(reply);
    return r;
}

TAV_EXPORT int TAV_GetFirmwareVersion(char* version, unsigned int size) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::version(call.session(), false, version, size));
}

TAV_EXPORT int TAV_GetHardwareVersion(char* version, unsigned int size) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::version(call.session(), true, version, size));
}

TAV_EXPORT int TAV_IdentifyTarget(void) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::identify(call.session()));
}

TAV_EXPORT int TAV_TargetReset(void) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::reset(call.session()));
}

TAV_EXPORT int TAV_SetLedBlink(int mode) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::set_led(call.session(), mode));
}

TAV_EXPORT int TAV_CustomCommand(const char* command, int length, char* reply_out) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    char reply[kReplyBufferSize];
    const int r = call.result(command::raw(call.session(), command, length, reply));
    // The host gets the reply head whatever its status says, with zeros
    // after the reply's newline.
    if (r == 0 || r == TAV_CUSTOM_FAILED || r == TAV_BAD_STATUS) std::memcpy(reply_out, reply, kCustomReplyCopy);
    return r;
}
