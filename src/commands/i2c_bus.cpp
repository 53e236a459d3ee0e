// SPDX-License-Identifier: MIT
// I2C: bus scan, bus clock, and register reads and writes.
#include <cstdint>
#include <cstring>

#include "commands/commands.h"
#include "commands/exchange.h"
#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {
namespace {

// From this many data bytes on a transfer travels as a binary block: text
// spends three characters per byte.
constexpr unsigned kBlockFromLength = 11;
// A block read's reply within the 4095 bytes that 65 reply reports carry.
constexpr unsigned kMaxRead = static_cast<unsigned>(kReplyReports * kReplyPayload - kBlockReplyHead - 1);
// Block write: header, data, newline and the NUL after it in 4096 bytes.
constexpr unsigned kMaxWrite = static_cast<unsigned>(kCommandBufferSize - kBlockHeaderSize - 2);
static_assert(kMaxRead == command::kMaxI2cRead && kMaxWrite == command::kMaxI2cWrite);

// Error-code field sizes of failure replies, and a text read's data field.
constexpr int kShortCodeField = 64;
constexpr int kLongCodeField = kReplyBufferSize;
constexpr int kDataField = 32;

// Scan reply: "<1|", a count byte N, "|", N address bytes, newline.
constexpr int kScanReplyHead = 5;

enum class Form { text, block };

unsigned byte_at(const char* reply, int i) { return static_cast<unsigned char>(reply[i]); }

bool binary_success_head(const char* reply) { return reply[0] == '<' && reply[1] == '1' && reply[2] == '|'; }

unsigned block_reply_data_length(const char* reply) { return byte_at(reply, 3) << 8 | byte_at(reply, 4); }

// The raw count and addresses may hold 0x0A, so the reply is read by the
// length it announces rather than by its first newline.
int scan_reply_length(const char* reply) {
    if (!binary_success_head(reply) || reply[4] != '|') return 0;
    return kScanReplyHead + static_cast<int>(byte_at(reply, 3)) + 1;
}

int block_read_reply_length(const char* reply) {
    if (!binary_success_head(reply)) return 0;
    return kBlockReplyHead + static_cast<int>(block_reply_data_length(reply)) + 1;
}

// Whether the arguments fit the block's fields (port 8 bits, device address
// 16, register-address length 8): a value cut to its low bits would reach
// another port or device.
bool fits_block(int port, int device_address, int register_address_length) {
    return port >= 0 && port <= 0xFF && device_address >= 0 && device_address <= 0xFFFF &&
           register_address_length >= 0 && register_address_length <= 0xFF;
}

// ">I|port" and what follows it: the head of every I2C text line.
void port_head(CommandLine& line, int port, const char* rest) {
    line.append(">I|");
    line.append_number(NumberFormat::hex, static_cast<std::uint32_t>(port));
    line.append(rest);
}

// ">I|port|R|dev|reg|reglen|length" (or "|W|"): the part both text lines share.
void text_head(CommandLine& line, const char* kind, int port, int device_address, int register_address,
               int register_address_length, unsigned length) {
    port_head(line, port, kind);
    line.append_number(NumberFormat::hex2, static_cast<std::uint32_t>(device_address));
    line.append('|');
    line.append_number(NumberFormat::hex4, static_cast<std::uint32_t>(register_address));
    line.append('|');
    line.append_number(NumberFormat::hex2, static_cast<std::uint32_t>(register_address_length));
    line.append('|');
    line.append_number(NumberFormat::hex, length);
}

// Text read payload: one hex field per byte. The fields are checked and
// gathered first so that a malformed reply stores nothing.
// Every requested byte must have come as a number: a short reply stores
// nothing rather than leave the host's buffer partly old.
// Further numbers than asked for are read and dropped, and *extra set: the
// reply was probably another command's.
Status store_text_read(const char* reply, unsigned length, unsigned char* data, bool* extra) {
    *extra = false;
    if (reply[2] != '|') return length == 0 ? Status::ok : Status::reply_incomplete;
    unsigned char values[kBlockFromLength];
    unsigned stored = 0;
    char field[kDataField];
    for (int p = 3;;) {
        const int end = reply_read_field(reply, p, field, kDataField);
        if (end < 0) return Status::field_too_long;
        if (stored < length) {
            if (!reply_field_has_digits(field)) return Status::reply_incomplete;
            values[stored++] = static_cast<unsigned char>(reply_field_hex(field));
        } else if (reply_field_has_digits(field)) {
            *extra = true;
        }
        if (end >= kReplyBufferSize || reply[end] == '\n') break;
        p = end + 1;
    }
    if (stored < length) return Status::reply_incomplete;
    std::memcpy(data, values, stored);
    return Status::ok;
}

// Block read payload. The reader has collected the whole announced reply,
// so every copied byte was received.
Status store_block_read(const char* reply, unsigned length, unsigned char* data) {
    if (reply[2] != '|') return Status::reply_incomplete;
    const unsigned n = block_reply_data_length(reply);
    if (n > length) return Status::field_too_long;
    if (n < length) return Status::reply_incomplete;
    // The line ends right after the data it announced; a newline elsewhere
    // means bytes are missing (the rest of the buffer is zeros).
    if (reply[kBlockReplyHead + n] != '\n') return Status::reply_incomplete;
    if (kBlockReplyHead + n + 1 > static_cast<unsigned>(kReplyBufferSize)) return Status::field_too_long;
    std::memcpy(data, reply + kBlockReplyHead, n);
    return Status::ok;
}

}  // namespace

// The commands and what the board answered; command:: below settles each result.
namespace as_answered {

Status i2c_read(Session* s, int port, int device_address, int register_address, int register_address_length,
                unsigned length, unsigned char* data, int data_width, char* message) {
    if (data_width != kDataWidth) return Status::i2c_bad_width;
    // Longer reads could not be answered within the reply buffer (and from
    // 65536 on would not fit the block's length field).
    if (length > kMaxRead) return Status::bad_argument;

    const Form form = length < kBlockFromLength ? Form::text : Form::block;
    char reply[kReplyBufferSize];
    Status read;
    if (form == Form::text) {
        CommandLine line;
        text_head(line, "|R|", port, device_address, register_address, register_address_length, length);
        line.finish();
        if (line.failed) return Status::bad_argument;
        read = exchange_line(s, line, reply);
    } else {
        if (!fits_block(port, device_address, register_address_length)) return Status::bad_argument;
        unsigned char block[kCommandBufferSize];
        block_header(block, kBlockRead, port, device_address, register_address, register_address_length, length);
        block[kBlockHeaderSize] = '\n';
        block[kBlockHeaderSize + 1] = 0;
        read = exchange_block(s, block, kBlockHeaderSize + 1, reply, block_read_reply_length);
    }
    if (read != Status::ok) {
        // An over-long block reply has been drained; its head says why.
        if (form == Form::block && read == Status::reply_too_long && binary_success_head(reply) &&
            block_reply_data_length(reply) > length) {
            return Status::field_too_long;
        }
        return read;
    }

    bool success = false;
    if (const Status r = reply_head(reply, &success); r != Status::ok) return r;
    if (!success) return read_failure(s, reply, kShortCodeField, message);
    if (form == Form::block) return store_block_read(reply, length, data);
    bool extra = false;
    const Status r = store_text_read(reply, length, data, &extra);
    if (extra) note_misfit(s);
    return r;
}

Status i2c_write(Session* s, int port, int device_address, int register_address, int register_address_length,
                 unsigned length, const unsigned char* data, int data_width, char* message) {
    if (data_width != kDataWidth) return Status::i2c_bad_width;
    if (length == 0) return Status::i2c_empty_write;

    char reply[kReplyBufferSize];
    if (length < kBlockFromLength) {
        CommandLine line;
        text_head(line, "|W|", port, device_address, register_address, register_address_length, length);
        line.append('|');
        for (unsigned i = 0; i < length; ++i) line.append_number(NumberFormat::hex2_bar, data[i]);
        line.finish();
        if (line.failed) return Status::bad_argument;
        if (const Status r = exchange_line(s, line, reply); r != Status::ok) return r;
    } else {
        if (length > kMaxWrite) return Status::bad_argument;
        if (!fits_block(port, device_address, register_address_length)) return Status::bad_argument;
        unsigned char block[kCommandBufferSize];
        block_header(block, kBlockWrite, port, device_address, register_address, register_address_length, length);
        std::memcpy(block + kBlockHeaderSize, data, length);
        const int end = kBlockHeaderSize + static_cast<int>(length);
        block[end] = '\n';
        block[end + 1] = 0;
        if (const Status r = exchange_block(s, block, end + 1, reply); r != Status::ok) return r;
    }

    bool success = false;
    if (const Status r = reply_head(reply, &success); r != Status::ok) return r;
    if (!success) return read_failure(s, reply, kLongCodeField, message);
    return Status::ok;
}

Status i2c_scan(Session* s, int port, unsigned char* count, unsigned char* addresses, int capacity, char* message) {
    CommandLine line;
    port_head(line, port, "|S");
    line.finish();
    if (line.failed) return Status::bad_argument;
    char reply[kReplyBufferSize];
    if (const Status r = exchange_line(s, line, reply, scan_reply_length); r != Status::ok) return r;
    bool success = false;
    if (const Status r = reply_head(reply, &success); r != Status::ok) return r;
    if (!success) return read_failure(s, reply, kShortCodeField, message);

    // Without its count (or, for a count above 0, its addresses) the reply
    // does not say what answers on the bus.
    if (reply[2] != '|') return Status::reply_incomplete;
    const int devices = static_cast<int>(byte_at(reply, 3));
    if (reply[4] != '|' && devices != 0) return Status::reply_incomplete;
    // The line ends right after the addresses it counts.
    if (reply[4] == '|' && reply[kScanReplyHead + devices] != '\n') return Status::reply_incomplete;
    *count = static_cast<unsigned char>(devices);
    if (reply[4] != '|') return Status::ok;
    // At most 255 addresses from byte 5: always inside the reply buffer, and
    // all of them received since the reader went by the announced length.
    for (int i = 0; i < devices; ++i) {
        if (i >= capacity) return Status::scan_overflow;
        addresses[i] = static_cast<unsigned char>(reply[kScanReplyHead + i]);
    }
    return Status::ok;
}

Status i2c_set_clock(Session* s, int port, int frequency, bool* answered) {
    *answered = false;
    CommandLine line;
    port_head(line, port, "|F|");
    line.append_number(NumberFormat::hex, static_cast<std::uint32_t>(frequency));
    line.finish();
    if (line.failed) return Status::bad_argument;
    char reply[kReplyBufferSize];
    if (const Status r = exchange_line(s, line, reply); r != Status::ok) return r;
    bool success = false;
    if (const Status r = reply_head(reply, &success); r != Status::ok) return r;
    // The board has taken the command either way; a clock cache follows it.
    *answered = true;
    return success ? Status::ok : read_failure(s, reply, kShortCodeField, nullptr);
}

}  // namespace as_answered

namespace command {

Status i2c_scan(Session* s, int port, unsigned char* count, unsigned char* addresses, int capacity, char* message) {
    return settle(s, as_answered::i2c_scan(s, port, count, addresses, capacity, message));
}

Status i2c_set_clock(Session* s, int port, int frequency, bool* answered) {
    return settle(s, as_answered::i2c_set_clock(s, port, frequency, answered));
}

Status i2c_read(Session* s, int port, int device_address, int register_address, int register_address_length,
                unsigned length, unsigned char* data, int data_width, char* message) {
    return settle(s, as_answered::i2c_read(s, port, device_address, register_address, register_address_length, length,
                                           data, data_width, message));
}

Status i2c_write(Session* s, int port, int device_address, int register_address, int register_address_length,
                 unsigned length, const unsigned char* data, int data_width, char* message) {
    return settle(s, as_answered::i2c_write(s, port, device_address, register_address, register_address_length, length,
                                            data, data_width, message));
}

}  // namespace command
}  // namespace tav
