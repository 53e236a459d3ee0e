// SPDX-License-Identifier: MIT
// The kernel's i2c-dev semantics on the board's register transfers.
//
// The board carries three shapes: a write (register address bytes, then
// data), a read (at the device's address pointer), and a write of a
// register address (1 to TAV_I2C_MAX_REGISTER_LENGTH bytes) followed by a
// read after a repeated start. Every
// request is mapped onto one of them so that the bus sees the bytes the
// client asked for; a request that fits none is EOPNOTSUPP before anything
// is sent. Quick commands probe the address alone, as the board's bus scan
// does, and are answered from it.
#include "adapter.h"

#include <cerrno>
#include <climits>

namespace i2cdev {

namespace {

// The longest register address the board sends before a repeated start.
constexpr unsigned kMaxRegisterLength = TAV_I2C_MAX_REGISTER_LENGTH;

bool gone(const Adapter& adapter) { return adapter.board->gone.load(); }

// Around each write: no scan from before it answers after it.
void wrote(Adapter& adapter) {
    std::lock_guard<std::mutex> guard(adapter.scan_lock);
    adapter.scan_valid = false;
    adapter.written = true;
    adapter.written_at = std::chrono::steady_clock::now();
}

bool scan_is_fresh(const Adapter& adapter, std::chrono::steady_clock::time_point now) {
    const auto lifetime = adapter.scan_after_write ? adapter.scan_lifetime_after_write : adapter.scan_lifetime;
    return adapter.scan_valid && now - adapter.scanned_at < lifetime;
}

// A quick command: does anything acknowledge its address?
int quick(Adapter& adapter, unsigned address) {
    if (address > 0x7F) return -EINVAL;
    if (gone(adapter)) return -ENODEV;
    std::lock_guard<std::mutex> guard(adapter.scan_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!scan_is_fresh(adapter, now)) {
        unsigned char found[256];
        std::size_t count = 0;
        const int result = tav_i2c_scan(adapter.board->handle, adapter.port, found, sizeof found, &count);
        if (result != 0) return -errno_of(*adapter.board, result);
        adapter.present.fill(false);
        for (std::size_t i = 0; i < count && i < sizeof found; ++i)
            if (found[i] < adapter.present.size()) adapter.present[found[i]] = true;
        adapter.scan_valid = true;
        adapter.scan_after_write = adapter.written && now - adapter.written_at < adapter.write_cycle;
        adapter.scanned_at = now;
    }
    return adapter.present[address] ? 0 : -ENXIO;
}

int read_register(Adapter& adapter, unsigned address, unsigned long reg, unsigned reg_length, std::uint8_t* data,
                  std::size_t length) {
    if (address > 0x7F) return -EINVAL;
    if (length == 0 || length > TAV_I2C_MAX_READ) return -EOPNOTSUPP;
    if (gone(adapter)) return -ENODEV;
    const int result = tav_i2c_read(adapter.board->handle, adapter.port, address, reg, reg_length, data, length);
    return result == 0 ? 0 : -errno_of(*adapter.board, result);
}

int write_register(Adapter& adapter, unsigned address, unsigned long reg, unsigned reg_length, const std::uint8_t* data,
                   std::size_t length) {
    if (address > 0x7F) return -EINVAL;
    if (length == 0 || length > TAV_I2C_MAX_WRITE) return -EOPNOTSUPP;
    if (gone(adapter)) return -ENODEV;
    wrote(adapter);
    const int result = tav_i2c_write(adapter.board->handle, adapter.port, address, reg, reg_length, data, length);
    wrote(adapter);
    return result == 0 ? 0 : -errno_of(*adapter.board, result);
}

// A plain write of `length` bytes: the first is sent as a one-byte register
// address and the rest as data, which puts the same bytes on the bus; a
// single byte goes as data alone (the board writes at least one data byte).
int write_bytes(Adapter& adapter, unsigned address, const std::uint8_t* data, std::size_t length) {
    if (length == 0) return quick(adapter, address);
    if (length == 1) return write_register(adapter, address, 0, 0, data, 1);
    return write_register(adapter, address, data[0], 1, data + 1, length - 1);
}

int read_bytes(Adapter& adapter, unsigned address, std::uint8_t* data, std::size_t length) {
    if (length == 0) return quick(adapter, address);
    return read_register(adapter, address, 0, 0, data, length);
}

}  // namespace

unsigned long functionality() {
    // A process call is a register read with a 3-byte register address.
    constexpr unsigned long process_call = kMaxRegisterLength >= 3 ? I2C_FUNC_SMBUS_PROC_CALL : 0;
    return I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
           I2C_FUNC_SMBUS_WORD_DATA | process_call | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
}

int errno_of(Board& board, int result) {
    int code = 0;
    if (result == TAV_EBOARD && tav_board_error(board.handle, &code, nullptr, 0) != 0) code = 0;
    // The handle is dead from here on (the library fails every later call).
    if (result == TAV_EUNPLUGGED || result == TAV_EIO) board.gone = true;
    return tav_errno(result, code);
}

int transfer(Adapter& adapter, Message* messages, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if ((messages[i].flags & ~I2C_M_RD) != 0) return -EOPNOTSUPP;  // ten-bit, no-start, mangling
    int result = -EOPNOTSUPP;
    if (count == 1) {
        Message& m = messages[0];
        result = (m.flags & I2C_M_RD) ? read_bytes(adapter, m.address, m.data, m.length)
                                      : write_bytes(adapter, m.address, m.data, m.length);
    } else if (count == 2) {
        Message& w = messages[0];
        Message& r = messages[1];
        // A register read: the register address bytes, a repeated start, the data.
        if ((w.flags & I2C_M_RD) || !(r.flags & I2C_M_RD) || w.address != r.address || w.length < 1 ||
            w.length > kMaxRegisterLength || r.length < 1)
            return -EOPNOTSUPP;
        unsigned long reg = 0;
        for (std::uint16_t i = 0; i < w.length; ++i) reg = (reg << 8) | w.data[i];
        result = read_register(adapter, r.address, reg, w.length, r.data, r.length);
    }
    return result < 0 ? result : static_cast<int>(count);
}

std::size_t smbus_data_size(std::uint32_t size) {
    switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA: return sizeof(std::uint8_t);
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: return sizeof(std::uint16_t);
    default: return sizeof(i2c_smbus_data);
    }
}

int smbus(Adapter& adapter, const Client& client, std::uint8_t read_write, std::uint8_t command, std::uint32_t size,
          i2c_smbus_data* data) {
    const bool read = read_write == I2C_SMBUS_READ;
    if (read_write != I2C_SMBUS_READ && read_write != I2C_SMBUS_WRITE) return -EINVAL;
    switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA: break;
    default: return -EINVAL;
    }
    const unsigned address = client.address;
    if (size == I2C_SMBUS_QUICK) return quick(adapter, address);
    if (size == I2C_SMBUS_BYTE && !read) return write_register(adapter, address, 0, 0, &command, 1);
    if (!data) return -EINVAL;

    std::uint8_t bytes[I2C_SMBUS_BLOCK_MAX + 2];
    switch (size) {
    case I2C_SMBUS_BYTE: {
        // i2cdetect probes with receive byte where a quick write could harm
        // a device: an address the fresh scan saw unanswered is not sent.
        if (address <= 0x7F) {
            std::lock_guard<std::mutex> guard(adapter.scan_lock);
            if (scan_is_fresh(adapter, std::chrono::steady_clock::now()) && !adapter.present[address]) return -ENXIO;
        }
        return read_bytes(adapter, address, &data->byte, 1);
    }
    case I2C_SMBUS_BYTE_DATA:
        return read ? read_register(adapter, address, command, 1, &data->byte, 1)
                    : write_register(adapter, address, command, 1, &data->byte, 1);
    case I2C_SMBUS_WORD_DATA: {
        // Low byte first on the wire.
        if (!read) {
            bytes[0] = static_cast<std::uint8_t>(data->word & 0xFF);
            bytes[1] = static_cast<std::uint8_t>(data->word >> 8);
            return write_register(adapter, address, command, 1, bytes, 2);
        }
        const int result = read_register(adapter, address, command, 1, bytes, 2);
        if (result == 0) data->word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        return result;
    }
    case I2C_SMBUS_PROC_CALL: {
        // The command and the word out, a repeated start, a word back: a
        // register read with a 3-byte register address.
        if (kMaxRegisterLength < 3) return -EOPNOTSUPP;
        const unsigned long reg = (static_cast<unsigned long>(command) << 16) |
                                  (static_cast<unsigned long>(data->word & 0xFF) << 8) | (data->word >> 8);
        const int result = read_register(adapter, address, reg, 3, bytes, 2);
        if (result == 0) data->word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        return result;
    }
    case I2C_SMBUS_BLOCK_DATA:
        // A block read's length comes from the device in the middle of the
        // read; the board must know it before it starts.
        if (read) return -EOPNOTSUPP;
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
        return write_register(adapter, address, command, 1, data->block, data->block[0] + 1u);
    case I2C_SMBUS_BLOCK_PROC_CALL: return -EOPNOTSUPP;
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA: {
        if (read && size == I2C_SMBUS_I2C_BLOCK_BROKEN) data->block[0] = I2C_SMBUS_BLOCK_MAX;
        const std::size_t length = data->block[0];
        if (length > I2C_SMBUS_BLOCK_MAX || (read && length == 0)) return -EINVAL;
        if (read) return read_register(adapter, address, command, 1, data->block + 1, length);
        if (length == 0) return write_register(adapter, address, 0, 0, &command, 1);
        return write_register(adapter, address, command, 1, data->block + 1, length);
    }
    default: return -EINVAL;
    }
}

ssize_t plain_read(Adapter& adapter, const Client& client, std::uint8_t* data, std::size_t length) {
    if (length > kMaxMessageLength) length = kMaxMessageLength;  // as the kernel cuts it
    const int result = read_bytes(adapter, client.address, data, length);
    return result < 0 ? result : static_cast<ssize_t>(length);
}

ssize_t plain_write(Adapter& adapter, const Client& client, const std::uint8_t* data, std::size_t length) {
    if (length > kMaxMessageLength) length = kMaxMessageLength;
    const int result = write_bytes(adapter, client.address, data, length);
    return result < 0 ? result : static_cast<ssize_t>(length);
}

int set_timeout(Adapter& adapter, unsigned long tens_of_ms) {
    if (tens_of_ms > INT_MAX) return -EINVAL;
    if (gone(adapter)) return -ENODEV;
    // 0 would wait without bound in the library; the kernel's 0 waits not at all.
    unsigned long ms = tens_of_ms == 0 ? 10 : tens_of_ms * 10;
    if (ms > UINT_MAX) ms = UINT_MAX;
    const int result = tav_board_set_timeout(adapter.board->handle, static_cast<unsigned>(ms));
    return result == 0 ? 0 : -errno_of(*adapter.board, result);
}

}  // namespace i2cdev
