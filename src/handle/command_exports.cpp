// SPDX-License-Identifier: MIT
// The handle API's board commands: argument checks, then the shared command
// code on the board's session, then the handle API's codes.
#include <cstring>

#include "commands/commands.h"
#include "export.h"
#include "handle/handle.h"
#include "transport/transport.h"

namespace tav {
namespace {

// Exposes board operations as exported functions that take a tav_board handle and return 0 or a
// TAV_ error code. Arguments are checked before a HandleCall is built, so a bad one is refused
// without waiting for the board's turn, and it takes precedence over a dead or cancelled board.
// The HandleCall then holds the turn until the function returns, and its result() turns the
// command's Status into the returned code. Commands with little to do afterwards go through
// simple(); those that copy replies out or record state build the HandleCall themselves.
constexpr int kVersionField = 31;
constexpr unsigned kMaxAddress = 0x7F;
constexpr unsigned kMaxPin = 0xFF;
constexpr unsigned kMaxLedMode = 9;

// A negative port from a C caller arrives as a huge unsigned value and fails here too. The clock
// functions index clock_hz with the port, so this check has to come first.
bool valid_port(unsigned port) { return port < static_cast<unsigned>(kI2cPorts); }

// 'A'..'H', either case; 0 for anything else.
char gpio_port(char port) {
    // For example 'c' is 2 past 'a' and becomes 'C'. Callers test for 0 before they use the
    // letter.
    if (port >= 'a' && port <= 'h') return static_cast<char>(port - 'a' + 'A');
    return port >= 'A' && port <= 'H' ? port : 0;
}

// The register must fit in the bytes announced for it: length 1 allows 0 to 255, length 2 allows
// up to 65535, and length 0 (no register) allows only 0. The length is tested first, so the shift
// is never made with a count too large for unsigned long.
bool valid_register(unsigned long reg, unsigned length) {
    static_assert(TAV_I2C_MAX_REGISTER_LENGTH < sizeof(unsigned long), "the shift below must not overflow");
    return length <= TAV_I2C_MAX_REGISTER_LENGTH && reg < (1ul << (8 * length));
}

bool valid_transfer(unsigned port, unsigned address, unsigned long reg, unsigned register_length) {
    return valid_port(port) && address <= kMaxAddress && valid_register(reg, register_length);
}

// Reads into a local buffer first, so the caller's buffer is untouched unless the whole text and
// its zero byte fit. A version of 5 characters needs a size of at least 6.
int version_of(tav_board* board, bool hardware, char* version, std::size_t size) {
    if (version == nullptr || size == 0) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    char text[kVersionField + 1];
    // The text may be measured only once result() has returned 0; after a failure it need not hold
    // a version.
    const int r = call.result(command::version(&call.session(), hardware, text, kVersionField));
    if (r != 0) return r;
    const std::size_t n = std::strlen(text);
    if (n + 1 > size) return TAV_ERANGE;
    std::memcpy(version, text, n + 1);
    return 0;
}

// Runs one command in a HandleCall of its own. The callable gets just the session pointer and runs
// before this returns, so lambdas may capture the caller's output pointers.
template <class Command>
int simple(tav_board* board, Command&& run) {
    HandleCall call(board, true);
    // The session pointer is null when the handle was refused, so error() must be tested before
    // session() is used.
    if (call.error() != 0) return call.error();
    return call.result(run(&call.session()));
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_EXPORT int tav_ping(tav_board* board) {
    return simple(board, [](Session* s) { return command::ping(s, nullptr); });
}

TAV_EXPORT int tav_firmware_version(tav_board* board, char* version, std::size_t size) {
    return version_of(board, false, version, size);
}

TAV_EXPORT int tav_hardware_version(tav_board* board, char* version, std::size_t size) {
    return version_of(board, true, version, size);
}

TAV_EXPORT int tav_identify(tav_board* board) { return simple(board, command::identify); }

TAV_EXPORT int tav_reset(tav_board* board) { return simple(board, command::reset); }

TAV_EXPORT int tav_set_led(tav_board* board, unsigned mode) {
    if (mode > kMaxLedMode) return TAV_EINVAL;
    return simple(board, [mode](Session* s) { return command::set_led(s, static_cast<int>(mode)); });
}

TAV_EXPORT int tav_raw(tav_board* board, const char* command, std::size_t length, char* reply, std::size_t size,
                       std::size_t* reply_length) {
    if (command == nullptr || reply == nullptr || size == 0) return TAV_EINVAL;
    // A length of at least 1 keeps command + length - 1 inside the buffer, and the upper bound
    // lets the length be passed as an int.
    if (length == 0 || length > static_cast<std::size_t>(kMaxTransfer)) return TAV_EINVAL;
    // Exactly one command: one newline, at its end. A second line would be
    // answered by a second reply that nobody reads.
    const void* newline = std::memchr(command, '\n', length);
    // The first newline must be the last byte. With "a\nb\n" the first is at index 1 and not 3, so
    // it is refused; with no newline the search gives null, which is refused as well.
    if (newline != static_cast<const void*>(command + length - 1)) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    char text[kReplyBufferSize];
    const Status status = command::raw(&call.session(), command, static_cast<int>(length), text);
    // A reply that reports failure is handed over too, so the caller gets the board's text along
    // with the error code from result().
    if (status == Status::ok || status == Status::custom_failed) {
        // The reply line only; what the board's last report carried after
        // its newline is not part of it.
        const void* end = std::memchr(text, '\n', sizeof text);
        // The count includes the newline: "OK\n" has it at index 2, so n is 3 and the caller's
        // buffer needs at least 4 bytes.
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) + 1
                                             : strnlen(text, sizeof text);
        if (n + 1 > size) return TAV_ERANGE;
        std::memcpy(reply, text, n + 1);
        if (reply_length != nullptr) *reply_length = n;
    }
    return call.result(status);
}

TAV_EXPORT int tav_i2c_scan(tav_board* board, unsigned port, unsigned char* addresses, std::size_t capacity,
                            std::size_t* count) {
    // A null addresses is accepted only with a capacity of 0, which asks just for the count.
    if (!valid_port(port) || count == nullptr || (capacity > 0 && addresses == nullptr)) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    unsigned char found = 0;
    // As many entries as the unsigned char count can express.
    unsigned char list[255];
    const int r = call.result(command::i2c_scan(&call.session(), static_cast<int>(port), &found, list,
                                                static_cast<int>(sizeof list), nullptr));
    if (r != 0) return r;
    *count = found;
    // The count is already set here, so a caller can allocate that much and call again. That
    // second call scans the bus anew and may find a different number.
    if (found > capacity) return TAV_ERANGE;
    std::memcpy(addresses, list, found);
    return 0;
}

TAV_EXPORT int tav_i2c_set_clock(tav_board* board, unsigned port, unsigned long hertz) {
    // The upper bound is the largest value that survives the cast to int below. Refusing 0 keeps
    // it free to mean "not known" in clock_hz.
    if (!valid_port(port) || hertz == 0 || hertz > 0x7FFFFFFFul) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    bool answered = false;
    // The raw status is kept because the clock is recorded before result() translates it, still
    // within this call's turn.
    const Status status =
        command::i2c_set_clock(&call.session(), static_cast<int>(port), static_cast<int>(hertz), &answered);
    // Only a clock the board accepted is known.
    if (status == Status::ok) call.session().clock_hz[port] = static_cast<std::uint32_t>(hertz);
    return call.result(status);
}

TAV_EXPORT int tav_i2c_get_clock(tav_board* board, unsigned port, unsigned long* hertz) {
    if (!valid_port(port) || hertz == nullptr) return TAV_EINVAL;
    // Not a board command: it only reads what the session recorded, so it also answers on a board
    // whose I/O has failed.
    HandleCall call(board);
    if (call.error() != 0) return call.error();
    const std::uint32_t known = call.session().clock_hz[port];
    // No clock is on record for this port, and hertz is left as it was.
    if (known == 0) return TAV_ENOTSUP;
    *hertz = known;
    return 0;
}

TAV_EXPORT int tav_i2c_read(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                            unsigned register_length, unsigned char* data, std::size_t length) {
    // This bound also guarantees that the local array below holds the whole read.
    if (data == nullptr || length == 0 || length > command::kMaxI2cRead) return TAV_EINVAL;
    if (!valid_transfer(port, address, reg, register_length)) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    // Only a read that succeeds whole reaches the caller's buffer.
    unsigned char bytes[command::kMaxI2cRead];
    // The register passes through 32 bits into an int, so one from 0x80000000 up arrives as a
    // negative number with the same bits.
    const int r = call.result(command::i2c_read(&call.session(), static_cast<int>(port), static_cast<int>(address),
                                                static_cast<int>(static_cast<std::uint32_t>(reg)),
                                                static_cast<int>(register_length), static_cast<unsigned>(length), bytes,
                                                8, nullptr));
    // The test is on the translated code and not on the Status, because result() can still refuse
    // an ok status with TAV_EPROTO.
    if (r == 0) std::memcpy(data, bytes, length);
    return r;
}

TAV_EXPORT int tav_i2c_write(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                             unsigned register_length, const unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0 || length > command::kMaxI2cWrite) return TAV_EINVAL;
    if (!valid_transfer(port, address, reg, register_length)) return TAV_EINVAL;
    HandleCall call(board, true);
    if (call.error() != 0) return call.error();
    return call.result(command::i2c_write(&call.session(), static_cast<int>(port), static_cast<int>(address),
                                          static_cast<int>(static_cast<std::uint32_t>(reg)),
                                          static_cast<int>(register_length), static_cast<unsigned>(length), data, 8,
                                          nullptr));
}

TAV_EXPORT int tav_gpio_write(tav_board* board, char port, unsigned pin, int value) {
    const char p = gpio_port(port);
    if (p == 0 || pin > kMaxPin || (value != 0 && value != 1)) return TAV_EINVAL;
    return simple(board, [=](Session* s) {
        return command::gpio_write(s, p, static_cast<int>(pin), static_cast<unsigned char>(value), nullptr);
    });
}

TAV_EXPORT int tav_gpio_read(tav_board* board, char port, unsigned pin, unsigned char* value) {
    const char p = gpio_port(port);
    if (p == 0 || pin > kMaxPin || value == nullptr) return TAV_EINVAL;
    return simple(board, [=](Session* s) { return command::gpio_read(s, p, static_cast<int>(pin), value, nullptr); });
}

TAV_EXPORT int tav_gpio_pwm(tav_board* board, char port, unsigned pin, int enable, unsigned long value1,
                            unsigned long value2) {
    const char p = gpio_port(port);
    if (p == 0 || pin > kMaxPin || (enable != 0 && enable != 1)) return TAV_EINVAL;
    // Can only be true where unsigned long is wider than 32 bits; there it stops the casts below
    // from silently dropping high bits.
    if (value1 > 0xFFFFFFFFul || value2 > 0xFFFFFFFFul) return TAV_EINVAL;
    return simple(board, [=](Session* s) {
        return command::gpio_pwm(s, static_cast<unsigned char>(enable), p, static_cast<int>(pin),
                                 static_cast<unsigned>(value1), static_cast<unsigned>(value2), nullptr);
    });
}

TAV_EXPORT int tav_gpio_set_mode(tav_board* board, char port, unsigned pin, int mode, int value,
                                 unsigned char* value_read) {
    const char p = gpio_port(port);
    if (p == 0 || pin > kMaxPin) return TAV_EINVAL;
    // TAV_PIN_DEFAULT is handled as an output, so it needs a value of 0 or 1 as well. For input
    // modes value is ignored.
    const bool output = mode == TAV_PIN_DEFAULT || (mode >= TAV_PIN_OUTPUT1 && mode <= TAV_PIN_OUTPUT5);
    const bool input = (mode >= TAV_PIN_INPUT1 && mode <= TAV_PIN_INPUT4) || mode == TAV_PIN_ANALOG;
    if (!output && !input) return TAV_EINVAL;
    if (output && value != 0 && value != 1) return TAV_EINVAL;
    return simple(board, [=](Session* s) {
        // Setting an output leaves value_read untouched; only the input path below reads a level
        // back.
        if (output) {
            return command::gpio_write_mode(s, static_cast<unsigned char>(mode), p, static_cast<int>(pin),
                                            static_cast<unsigned char>(value));
        }
        unsigned char level = 0;
        const Status r = command::gpio_read_mode(s, static_cast<unsigned char>(mode), p, static_cast<int>(pin), &level);
        if (r == Status::ok && value_read != nullptr) *value_read = level;
        return r;
    });
}

TAV_EXPORT int tav_gpio_get_config(tav_board* board, char port, unsigned pin, int* mode, unsigned char* value) {
    const char p = gpio_port(port);
    if (p == 0 || pin > kMaxPin) return TAV_EINVAL;
    // Both outputs are optional. The locals take the answer first, so a null pointer just drops
    // that half and a failed command changes neither.
    return simple(board, [=](Session* s) {
        unsigned char m = 0;
        unsigned char v = 0;
        const Status r = command::gpio_get_config(s, p, static_cast<int>(pin), &m, &v);
        if (r != Status::ok) return r;
        if (mode != nullptr) *mode = m;
        if (value != nullptr) *value = v;
        return Status::ok;
    });
}
