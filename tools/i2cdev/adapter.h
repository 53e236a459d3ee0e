// SPDX-License-Identifier: MIT
// The I2C adapters that tav-i2cdev serves: one per I2C port of each board,
// with the kernel's i2c-dev semantics mapped onto the board's transfers.
// Knows nothing of umockdev: every request arrives as plain records whose
// buffers the caller has already resolved and checked.
#pragma once

#include <linux/i2c.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "tav.h"

namespace i2cdev {

// One opened board; its ports are adapters.
struct Board {
    tav_board* handle = nullptr;
    std::string serial;
    std::string path;
    unsigned ports = 0;
    // Set once the board has gone: every later call answers ENODEV at once.
    std::atomic<bool> gone{false};
};

// One /dev/i2c-N.
struct Adapter {
    Board* board = nullptr;
    unsigned port = 0;
    int number = 0;  // N of /dev/i2c-N
    std::string name;  // what i2cdetect -l shows

    // The last bus scan, which answers quick commands: probing 117
    // addresses one scan each would cost 117 board exchanges. It stays good
    // long enough for i2cdetect to probe a whole port. A write on the port
    // makes it stale, and a scan taken soon after a write holds only
    // briefly: an EEPROM answers no address during its write cycle, and
    // acknowledge polling must see it come back.
    std::chrono::milliseconds scan_lifetime{500};
    std::chrono::milliseconds scan_lifetime_after_write{5};
    std::chrono::milliseconds write_cycle{50};  // longer than a 24-series write cycle
    std::mutex scan_lock;
    std::array<bool, 128> present{};
    bool scan_valid = false;
    bool scan_after_write = false;
    std::chrono::steady_clock::time_point scanned_at{};
    bool written = false;
    std::chrono::steady_clock::time_point written_at{};
};

// What one open file of a node holds (I2C_SLAVE and friends).
struct Client {
    unsigned address = 0;  // the kernel's default until I2C_SLAVE
};

// One message of I2C_RDWR, its buffer already copied from the client.
struct Message {
    std::uint16_t address = 0;
    std::uint16_t flags = 0;
    std::uint16_t length = 0;
    std::uint8_t* data = nullptr;  // length bytes; read messages are filled in
};

// Limits of the kernel's i2c-dev, checked before anything else.
inline constexpr std::size_t kMaxMessages = 42;  // I2C_RDWR_IOCTL_MAX_MSGS
inline constexpr std::size_t kMaxMessageLength = 8192;  // longer: EINVAL

// The I2C_FUNCS mask: exactly what the adapters serve.
unsigned long functionality();

// I2C_RDWR over messages already checked for count, length and buffers.
// Returns the number of messages, or -errno. A shape the board cannot carry
// is EOPNOTSUPP, and nothing is sent.
int transfer(Adapter& adapter, Message* messages, std::size_t count);

// The bytes of the client's i2c_smbus_data an SMBus transaction of this size
// reads or fills in, as the kernel copies them (1, 2 or the whole union).
std::size_t smbus_data_size(std::uint32_t size);

// I2C_SMBUS. data may be null where the transaction needs none (quick, and
// send byte); otherwise it holds the union as the client passed it and is
// filled in on a read. Returns 0 or -errno.
int smbus(Adapter& adapter, const Client& client, std::uint8_t read_write, std::uint8_t command, std::uint32_t size,
          i2c_smbus_data* data);

// read() and write() at the claimed address. Return the byte count or -errno.
ssize_t plain_read(Adapter& adapter, const Client& client, std::uint8_t* data, std::size_t length);
ssize_t plain_write(Adapter& adapter, const Client& client, const std::uint8_t* data, std::size_t length);

// I2C_TIMEOUT: units of 10 ms, applied to the board's reply timeout (the
// board is the adapter of all its ports, so it holds for each of them).
int set_timeout(Adapter& adapter, unsigned long tens_of_ms);

// The errno a handle API result stands for; marks the board gone when it is.
int errno_of(Board& board, int result);

}  // namespace i2cdev
