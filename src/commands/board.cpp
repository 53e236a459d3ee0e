// Board control exports: presence check, versions, identify, reset, LED and
// the raw command channel.
#include <cstdio>
#include <cstring>

#include "frame/call_frame.h"
#include "frame/export.h"
#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

// The presence and version replies carry their one field in 32 bytes.
constexpr int kPayloadField = 32;
constexpr int kCustomReplyCopy = 64;

// One write and one read. Returns the writer's failure under the general
// rule, or the reader's code unchanged; 0 when a reply is in reply.
int exchange(const char* text, int length, char* reply) {
    const int written = usbhid_write_command(text, length);
    if (written != 0) return writer_failure(written);
    return usbhid_read_response(reply);
}

int exchange(const CommandLine& line, char* reply) { return exchange(line.text, line.length, reply); }

// Sends a fixed board-control line and reads its status: 0 with *success
// set, or the first failure's code.
int send_and_check(const CommandLine& line, char* reply, bool* success) {
    const int result = exchange(line, reply);
    if (result != 0) return result;
    return reply_status(reply, success);
}

// The first payload field of a success reply, or the code that stops the
// export: a reply without a field, or a field too long for the buffer.
int read_first_field(const char* reply, char* field) {
    if (reply[2] != '|') return TAV_MALFORMED_REPLY;
    if (reply_read_field(reply, 3, field, kPayloadField) < 0) return TAV_FIELD_TOO_LONG;
    return 0;
}

// ">D|" followed by a keyword; the board-control keywords other than "V"
// travel with their zero byte.
CommandLine control_line(const char* keyword, bool with_zero) {
    CommandLine line;
    line.append(">D|");
    if (with_zero) {
        line.append_with_zero(keyword);
    } else {
        line.append(keyword);
    }
    return line;
}

int get_version(const char* keyword, bool with_zero, char* version, unsigned size) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    CommandLine line = control_line(keyword, with_zero);
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(line, reply, &success); r != 0) return r;
    if (!success) return TAV_VERSION_FAILED;
    char field[kPayloadField];
    if (const int r = read_first_field(reply, field); r != 0) return r;
    const std::size_t length = std::strlen(field);
    if (length > size) return TAV_VERSION_TOO_LONG;
    std::memcpy(version, field, length + 1);
    return 0;
}

// Identify, reset and LED look at the status alone.
int status_only(const CommandLine& line, int failure_code) {
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(line, reply, &success); r != 0) return r;
    return success ? 0 : failure_code;
}

int simple_control(const char* keyword, int failure_code) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    CommandLine line = control_line(keyword, true);
    line.finish();
    return status_only(line, failure_code);
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_CheckTargetReady(void) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    CommandLine line;
    line.append(">P");
    line.finish();
    char reply[kReplyBufferSize];
    bool success = false;
    if (const int r = send_and_check(line, reply, &success); r != 0) return r;
    if (!success) {
        // The reader cleared the buffer and never fills its last byte, so the
        // text ends inside it.
        std::printf("%s \n", reply);
        std::fflush(stdout);
        return TAV_PING_FAILED;
    }
    char field[kPayloadField];
    if (const int r = read_first_field(reply, field); r != 0) return r;
    return std::strcmp(field, "PONG") == 0 ? 0 : TAV_PING_NOT_PONG;
}

TAV_EXPORT int TAV_GetFirmwareVersion(char* version, unsigned int size) {
    return get_version("V", false, version, size);
}

TAV_EXPORT int TAV_GetHardwareVersion(char* version, unsigned int size) {
    return get_version("HWVER", true, version, size);
}

TAV_EXPORT int TAV_IdentifyTarget(void) { return simple_control("IDENTIFY", TAV_IDENTIFY_FAILED); }

TAV_EXPORT int TAV_TargetReset(void) { return simple_control("RESET", TAV_RESET_FAILED); }

TAV_EXPORT int TAV_SetLedBlink(int mode) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    CommandLine line = control_line("LED", true);
    line.append('|');
    // Unchecked: modes above 9 send the bytes after '9'.
    line.append(static_cast<char>(static_cast<unsigned char>('0' + (mode & 0xFF))));
    line.finish();
    // The board answers the LED command as it answers a reset.
    return status_only(line, TAV_RESET_FAILED);
}

TAV_EXPORT int TAV_CustomCommand(const char* command, int length, char* reply_out) {
    CommandFrame frame;
    if (frame.busy()) return TAV_BUSY;
    char reply[kReplyBufferSize];
    if (const int r = exchange(command, length, reply); r != 0) return r;
    if (reply[0] != '<') return TAV_MALFORMED_REPLY;
    // The host gets the reply head whatever its status says. The reader
    // cleared the buffer, so bytes after the newline are zero.
    std::memcpy(reply_out, reply, kCustomReplyCopy);
    if (reply[1] == '1') return 0;
    if (reply[1] == '0') return TAV_CUSTOM_FAILED;
    return TAV_BAD_STATUS;
}
