// A stand-in for libtav's handle API written over its flat API, linked into
// the tool only while the library does not export the handle API yet (see
// CMakeLists.txt). It has no report trace and one board per process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "tav.h"

namespace {

// Implements the handle-style tav_ functions on top of the flat TAV_ ones. A handle is a
// heap-allocated Board that tav_board_open creates and tav_board_close frees; once it is open, the
// flat calls that talk to the board take no device argument, so the handle serves mainly to hold
// the serial, the path, the last failure and the clocks that were set. Boards are found by scan(),
// which parses text the flat API prints while caught() diverts standard output. Return codes pass
// through result(), which turns them into TAV_E codes and records a failure reply for
// tav_board_error to fetch before the next such call resets it.
struct Board {
    hid_device* device = nullptr;
    std::string serial, path;
    // Stays -1 while no failure reply is on record, which is how tav_board_error tells that there
    // is nothing to report.
    int board_code = -1;
    std::string message;
    // Clock last set per port through this handle, in hertz; the only source tav_i2c_get_clock
    // has.
    std::map<unsigned, unsigned long> clocks;
};

// Runs fn with standard output caught, for the flat API's own printing.
template <typename Fn>
std::string caught(Fn fn) {
    // The text goes to an in-memory file instead of a pipe, so fn can print any amount before
    // anyone reads, with no risk of blocking on a full pipe. The redirection acts on the
    // descriptor and so covers the whole process while fn runs.
    const int sink = memfd_create("tav-fallback", MFD_CLOEXEC);
    // Text already buffered must leave for the real standard output first, or it would end up in
    // the caught text.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(sink, STDOUT_FILENO);
    fn();
    // The second flush must come before the descriptor is restored, otherwise fn's buffered output
    // would go to the user and be absent from the result.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t got;
    // pread takes its own offset, since the writes through the duplicated descriptor have left the
    // shared file position at the end.
    while ((got = pread(sink, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    close(sink);
    return text;
}

std::string trim(const std::string& t) {
    const std::size_t a = t.find_first_not_of(" \t\r\n");
    // Blank or empty text has to return here, because substr would throw for a start of npos.
    // Otherwise the slice runs from the first to the last non-blank: "  a b\n" gives start 2, last
    // 4, and so 3 characters.
    if (a == std::string::npos) return "";
    return t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
}

// The target must hold TAV_INFO_TEXT bytes, as the text fields of tav_board_info do here; longer
// text is cut and still terminated.
void copy(char* to, const std::string& from) { std::snprintf(to, TAV_INFO_TEXT, "%s", from.c_str()); }

std::vector<tav_board_info> scan() {
    int count = 0;
    const std::string text = caught([&] { count = TAV_ScanAvailableUsbConnection(1); });
    std::vector<tav_board_info> boards;
    std::size_t start = 0;
    // Walks the text line by line. A last line without a newline ends at the end of the text, and
    // start then lands past it, which stops the loop.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // This heading opens a new record, and the "key: value" lines after it fill that record
        // until the next heading.
        if (trim(line) == "Device Found") {
            boards.emplace_back();
            continue;
        }
        // Splitting at the first colon keeps later colons in the value: "path: 1-2:1.0" gives key
        // "path" and value "1-2:1.0". Lines before the first heading have no record to go to and
        // are skipped.
        const std::size_t colon = line.find(':');
        if (boards.empty() || colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        tav_board_info& b = boards.back();
        if (key == "path") copy(b.path, value);
        else if (key == "serial_number") copy(b.serial, value);
        else if (key == "Manufacturer") copy(b.manufacturer, value);
        else if (key == "Product") copy(b.product, value);
        else if (key == "Release") b.release = static_cast<unsigned short>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "Interface") b.interface_number = std::atoi(value.c_str());
    }
    return boards;
}

// The flat API returns a board's code (with its message) for a failure reply.
int result(Board* b, int code, const char* message) {
    // Cleared on each call, so a failure from an earlier call cannot be taken for this one's. The
    // old message may remain, but tav_board_error does not hand it out while the code is -1.
    b->board_code = -1;
    if (code == 0) return 0;
    if (code == TAV_REPLY_TIMEOUT) return TAV_ETIMEDOUT;
    // A message marks a reply from the board itself, whatever the code's value; callers pass a
    // zeroed buffer, so an untouched one reads as no message.
    if (message != nullptr && message[0] != '\0') {
        b->board_code = code;
        b->message = trim(message);
        return TAV_EBOARD;
    }
    // Without a message, only codes 1 to 15 count as the board's own. For instance 5 becomes
    // TAV_EBOARD with board code 5, while 16 or a negative code other than the timeout becomes
    // TAV_EIO.
    if (code > 0 && code < 0x10) {
        b->board_code = code;
        b->message = "";
        return TAV_EBOARD;
    }
    return TAV_EIO;
}

// Undoes the cast made in tav_board_open, so the pointer must come from there and not have been
// closed.
Board* as(tav_board* board) { return reinterpret_cast<Board*>(board); }

}  // namespace

extern "C" {

const char* tav_strerror(int code) {
    switch (code) {
    case 0: return "success";
    case TAV_EINVAL: return "invalid argument";
    case TAV_ENOBOARD: return "no such board";
    case TAV_EBUSY: return "board in use";
    case TAV_ETIMEDOUT: return "no reply in time";
    case TAV_EIO: return "input/output error";
    case TAV_EUNPLUGGED: return "board unplugged";
    case TAV_EPROTO: return "malformed reply";
    case TAV_EBOARD: return "the board answered with a failure";
    case TAV_ERANGE: return "buffer too small";
    case TAV_ENOTSUP: return "not supported";
    default: return "unknown error";
    }
}

// Returns the number of boards found, not the number stored: with three boards and a capacity of
// 2, two entries are filled and 3 is returned. A capacity of 0 just counts, and out is then not
// touched.
int tav_board_list(tav_board_info* out, int capacity) {
    const std::vector<tav_board_info> boards = scan();
    for (int i = 0; i < capacity && i < static_cast<int>(boards.size()); ++i) out[i] = boards[static_cast<std::size_t>(i)];
    return static_cast<int>(boards.size());
}

int tav_board_open(const char* serial, tav_board** board) {
    *board = nullptr;
    // found points into this vector, which therefore has to live until the serial and path have
    // been copied into the new Board.
    const std::vector<tav_board_info> boards = scan();
    const tav_board_info* found = nullptr;
    for (const tav_board_info& b : boards) {
        // A null serial takes the first board in scan order.
        if (serial == nullptr || std::strcmp(serial, b.serial) == 0) {
            found = &b;
            break;
        }
    }
    if (found == nullptr) return TAV_ENOBOARD;
    wchar_t wide[TAV_INFO_TEXT] = {};
    // The limit of one less than the array, together with the zeroed array, guarantees a
    // terminator even for a serial of full length.
    std::mbstowcs(wide, found->serial, TAV_INFO_TEXT - 1);
    hid_device* device = nullptr;
    int code = 1;
    caught([&] { code = TAV_CommunicationInit_withSerial(wide, &device); });
    // Every failed open is reported as TAV_EIO, so callers of this implementation do not get
    // TAV_EBUSY from it.
    if (code != 0 || device == nullptr) return TAV_EIO;
    auto* b = new Board;
    b->device = device;
    b->serial = found->serial;
    b->path = found->path;
    *board = reinterpret_cast<tav_board*>(b);
    return 0;
}

// Resolves the path to a serial and opens by that, which scans a second time; a board that
// disappears in between gives TAV_ENOBOARD.
int tav_board_open_path(const char* path, tav_board** board) {
    for (const tav_board_info& b : scan()) {
        if (std::strcmp(path, b.path) == 0) return tav_board_open(b.serial, board);
    }
    return TAV_ENOBOARD;
}

long tav_board_holder(void) { return 0; }

void tav_board_close(tav_board* board) {
    if (board == nullptr) return;
    TAV_CommunicationClose(as(board)->device);
    delete as(board);
}

// The timeout belongs to the flat API and not to the handle, so it applies to whatever is called
// next in the process.
int tav_board_set_timeout(tav_board*, unsigned milliseconds) {
    TAV_SetReplyTimeout(milliseconds);
    return 0;
}

int tav_board_serial(const tav_board* board, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", reinterpret_cast<const Board*>(board)->serial.c_str());
    return 0;
}

int tav_board_path(const tav_board* board, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", reinterpret_cast<const Board*>(board)->path.c_str());
    return 0;
}

// Returns 1 and leaves the outputs alone when the last call recorded no board failure. Either
// output may be null if the caller does not want it.
int tav_board_error(const tav_board* board, int* board_code, char* message, size_t size) {
    const Board* b = reinterpret_cast<const Board*>(board);
    if (b->board_code < 0) return 1;
    if (board_code != nullptr) *board_code = b->board_code;
    if (message != nullptr) std::snprintf(message, size, "%s", b->message.c_str());
    return 0;
}

int tav_board_set_trace(tav_board*, tav_trace_fn, void*) { return 0; }

int tav_ping(tav_board* board) {
    int code = 0;
    caught([&] { code = TAV_CheckTargetReady(); });
    // The ping has its own failure code, which is swapped for TAV_READ_FAILED so that result()
    // classifies it like a failed read.
    return result(as(board), code == TAV_PING_FAILED ? TAV_READ_FAILED : code, nullptr);
}

// size must be at least 1, as size - 1 is computed unsigned and 0 would wrap around.
int tav_firmware_version(tav_board* board, char* version, size_t size) {
    return result(as(board), TAV_GetFirmwareVersion(version, static_cast<unsigned>(size - 1)), nullptr);
}

int tav_hardware_version(tav_board* board, char* version, size_t size) {
    return result(as(board), TAV_GetHardwareVersion(version, static_cast<unsigned>(size - 1)), nullptr);
}

int tav_identify(tav_board* board) { return result(as(board), TAV_IdentifyTarget(), nullptr); }
int tav_reset(tav_board* board) { return result(as(board), TAV_TargetReset(), nullptr); }
int tav_set_led(tav_board* board, unsigned mode) {
    return result(as(board), TAV_SetLedBlink(static_cast<int>(mode)), nullptr);
}

int tav_raw(tav_board* board, const char* command, size_t length, char* reply, size_t size,
            size_t* reply_length) {
    char line[64] = {};
    const int code = TAV_CustomCommand(command, static_cast<int>(length), line);
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', sizeof line));
    // The reply runs up to and including its newline. Without one it ends at the first zero byte
    // or at the full 64.
    const std::size_t n = newline ? static_cast<std::size_t>(newline - line + 1) : strnlen(line, 64);
    // A reply longer than the caller's buffer is cut to size - 1 bytes, and reply_length reports
    // the cut length. size must be at least 1.
    std::memcpy(reply, line, std::min(n, size - 1));
    reply[std::min(n, size - 1)] = '\0';
    if (reply_length) *reply_length = std::min(n, size - 1);
    if (code == TAV_CUSTOM_FAILED) {
        // "<0|code|message"
        const std::string text(line, n);
        // Offset 3 skips "<0|", and the code is read as hex. "<0|1f|bad arg" gives code 31, the
        // next bar at index 5 and the message "bad arg". The fields are set directly, so codes
        // above 15 are kept as well.
        const std::size_t bar = text.find('|', 3);
        as(board)->board_code = static_cast<int>(std::strtoul(text.c_str() + 3, nullptr, 16));
        as(board)->message = bar == std::string::npos ? "" : trim(text.substr(bar + 1));
        return TAV_EBOARD;
    }
    return result(as(board), code, nullptr);
}

int tav_i2c_scan(tav_board* board, unsigned port, unsigned char* addresses, size_t capacity,
                 size_t* count) {
    unsigned char n = 0;
    char message[4096] = {};
    const int code = TAV_I2cScanBus(static_cast<int>(port), &n, addresses, static_cast<int>(capacity), message);
    *count = n;
    return result(as(board), code, message);
}

int tav_i2c_set_clock(tav_board* board, unsigned port, unsigned long hertz) {
    const int r = result(as(board), TAV_I2cSetFrequency(static_cast<int>(port), static_cast<int>(hertz)), nullptr);
    // Remembered only after the board accepted it, so a refused setting leaves the earlier value
    // in place.
    if (r == 0) as(board)->clocks[port] = hertz;
    return r;
}

int tav_i2c_get_clock(tav_board* board, unsigned port, unsigned long* hertz) {
    const auto it = as(board)->clocks.find(port);
    // A port whose clock was not set through this handle has no known value, even if the bus is
    // running.
    if (it == as(board)->clocks.end()) return TAV_ENOTSUP;
    *hertz = it->second;
    return 0;
}

int tav_i2c_read(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                 unsigned register_length, unsigned char* data, size_t length) {
    char message[4096] = {};
    return result(as(board),
                  TAV_I2cRead(static_cast<int>(port), static_cast<int>(address), static_cast<int>(reg),
                              static_cast<int>(register_length), static_cast<unsigned>(length), data, 8,
                              message),
                  message);
}

int tav_i2c_write(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                  unsigned register_length, const unsigned char* data, size_t length) {
    char message[4096] = {};
    return result(as(board),
                  TAV_I2cWrite(static_cast<int>(port), static_cast<int>(address), static_cast<int>(reg),
                               static_cast<int>(register_length), static_cast<unsigned>(length), data, 8,
                               message),
                  message);
}

int tav_gpio_write(tav_board* board, char port, unsigned pin, int value) {
    char message[4096] = {};
    return result(as(board), TAV_GpioWrite1(port, static_cast<int>(pin), static_cast<unsigned char>(value), message), message);
}

int tav_gpio_read(tav_board* board, char port, unsigned pin, unsigned char* value) {
    char message[4096] = {};
    return result(as(board), TAV_GpioRead1(port, static_cast<int>(pin), value, message), message);
}

int tav_gpio_pwm(tav_board* board, char port, unsigned pin, int enable, unsigned long value1,
                 unsigned long value2) {
    char message[4096] = {};
    return result(as(board),
                  TAV_GpioPWM(static_cast<unsigned char>(enable), port, static_cast<int>(pin),
                              static_cast<unsigned>(value1), static_cast<unsigned>(value2), message),
                  message);
}

int tav_gpio_set_mode(tav_board* board, char port, unsigned pin, int mode, int value,
                      unsigned char* value_read) {
    // Modes 1 and 10 to 14 go to the write call with value; any other mode goes to the read call,
    // which ignores value. Mode 12 thus drives the pin, and mode 9 reads it. value_read is filled
    // only on the read path.
    const bool output = mode == 1 || (mode >= 10 && mode <= 14);
    if (output) {
        return result(as(board), TAV_GpioWrite2(static_cast<unsigned char>(mode), port, static_cast<int>(pin),
                                                static_cast<unsigned char>(value)), nullptr);
    }
    unsigned char v = 0;
    const int r = result(as(board), TAV_GpioRead2(static_cast<unsigned char>(mode), port, static_cast<int>(pin), &v), nullptr);
    if (r == 0 && value_read) *value_read = v;
    return r;
}

int tav_gpio_get_config(tav_board* board, char port, unsigned pin, int* mode, unsigned char* value) {
    // Read into locals first, so the caller's variables keep their contents on failure and either
    // pointer may be null.
    unsigned char m = 0, v = 0;
    const int r = result(as(board), TAV_GpioGetConfig(port, static_cast<int>(pin), &m, &v), nullptr);
    if (r == 0) {
        if (mode) *mode = m;
        if (value) *value = v;
    }
    return r;
}

}  // extern "C"
