// SPDX-License-Identifier: MIT
// The I2C device interface of the virtual board, and the built-in models.
//
// A device sees what the bus carries. The board turns every I2C command into
// segments: a write segment is a START (or repeated start), the device
// address with the write bit, then the bytes the board sends (the
// register-address bytes, most significant first, then the data); a read
// segment is a START, the address with the read bit, then the bytes the
// device sends, the board acknowledging all but the last. A command ends with
// a STOP. So a register read of n bytes is write(register bytes), read(n),
// stop(); a write is write(register bytes + data), stop(); a read with
// register-address length 0 is read(n), stop(); a scan probes each address
// with write() of no bytes, stop().
//
// A device answers each segment with a BusResult: acknowledged, its address
// not acknowledged (absent, or busy as an EEPROM in its write cycle), a data
// byte not acknowledged (the bytes before it were taken), or a failure of the
// model itself (a model written in another language that broke); the board
// turns them into its failure replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavsim {

using Clock = std::chrono::steady_clock;

struct BusResult {
    enum class Kind : std::uint8_t { Ack, AddressNack, DataNack, Failed };
    Kind kind = Kind::Ack;
    std::size_t acked = 0;  // DataNack: data bytes acknowledged before the refused one
    std::string error;  // Failed: what went wrong, in the model's words

    static BusResult ack() { return {}; }
    static BusResult address_nack() { return BusResult{Kind::AddressNack, 0, {}}; }
    static BusResult data_nack(std::size_t acked) { return BusResult{Kind::DataNack, acked, {}}; }
    static BusResult failed(std::string error) { return BusResult{Kind::Failed, 0, std::move(error)}; }
    bool ok() const { return kind == Kind::Ack; }
};

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // The device answers at its base address and the span() - 1 addresses
    // after it (a 24C04..24C16 takes its block-select bits from the address).
    virtual int span() const { return 1; }
    // One write segment. `select` is the address the board sent less the
    // base address (0 but for devices of a wider span).
    virtual BusResult write(int select, const std::uint8_t* data, std::size_t length, Clock::time_point now) = 0;
    // One read segment: on Ack, `length` bytes in `out`.
    virtual BusResult read(int select, std::uint8_t* out, std::size_t length, Clock::time_point now) = 0;
    // The STOP that ends the command.
    virtual void stop(Clock::time_point /*now*/) {}
    // The device's memory, for tests to preset and inspect; null when it has
    // none that can be shown.
    virtual std::vector<std::uint8_t>* memory() { return nullptr; }
    // What the device is, for messages and listings ("24C02", "sensor").
    virtual std::string name() const = 0;
};

// A 24-series serial EEPROM, as its datasheets describe it:
// - the first `address_bytes` bytes of a write set the address pointer, high
//   byte first; with one address byte, parts of more than 256 bytes
//   (24C04..24C16) take the higher pointer bits from the device address,
//   which so spans size / 256 addresses;
// - data bytes that follow are latched in the page buffer, the pointer's low
//   bits wrapping inside the page, and written at the STOP; a write that
//   carried only address bytes (the "dummy write" before a random read)
//   writes nothing;
// - after a STOP that writes, the part is in its write cycle for
//   `write_time` and does not acknowledge its address, so a host polls for
//   the acknowledge;
// - reads go on from the pointer, wrapping at the end of memory; a read
//   without address bytes is the "current address read".
class Eeprom24 : public I2cDevice {
public:
    static constexpr auto kDefaultWriteTime = std::chrono::milliseconds(5);
    // Page and address bytes follow from the size as on the common parts:
    // 8-byte pages up to 256 bytes, 16 up to 2 KiB, 32 up to 8 KiB, 64 up to
    // 32 KiB, then 128; one address byte up to 2 KiB, then two.
    Eeprom24(std::size_t size, Clock::duration write_time = kDefaultWriteTime);
    Eeprom24(std::size_t size, std::size_t page, int address_bytes, Clock::duration write_time);

    int span() const override;
    BusResult write(int select, const std::uint8_t* data, std::size_t length, Clock::time_point now) override;
    BusResult read(int select, std::uint8_t* out, std::size_t length, Clock::time_point now) override;
    void stop(Clock::time_point now) override;
    std::vector<std::uint8_t>* memory() override { return &memory_; }
    std::string name() const override;

    std::size_t page() const { return page_; }
    void write_time(Clock::duration d) { write_time_ = d; }
    int address_bytes() const { return address_bytes_; }
    std::size_t pointer() const { return pointer_; }
    bool busy(Clock::time_point now) const { return now < busy_until_; }

private:
    std::vector<std::uint8_t> memory_;
    std::size_t page_;
    int address_bytes_;
    Clock::duration write_time_;
    std::size_t pointer_ = 0;
    Clock::time_point busy_until_{};
    // The write in progress: latched bytes by offset in the page.
    std::vector<std::uint8_t> page_buffer_;
    std::vector<bool> latched_;
    std::size_t page_start_ = 0;
    bool pending_ = false;
};

// A register device with an auto-incrementing pointer, the shape of most
// sensors: the first byte of a write sets the pointer, each further byte is
// written to the register at the pointer, which then moves on; reads go on
// from the pointer; both wrap after the last register. One register may be
// read-only (it acknowledges writes and keeps its value).
class RegisterDevice : public I2cDevice {
public:
    explicit RegisterDevice(std::size_t registers = 256, int read_only = -1, int pointer_bytes = 1,
                            std::uint8_t fill = 0);
    BusResult write(int select, const std::uint8_t* data, std::size_t length, Clock::time_point now) override;
    BusResult read(int select, std::uint8_t* out, std::size_t length, Clock::time_point now) override;
    std::vector<std::uint8_t>* memory() override { return &registers_; }
    std::string name() const override { return name_; }
    // What it is called in messages and listings ("sensor", "FRAM").
    RegisterDevice& named(std::string name) {
        name_ = std::move(name);
        return *this;
    }
    std::size_t pointer() const { return pointer_; }

private:
    std::vector<std::uint8_t> registers_;
    int read_only_;
    int pointer_bytes_;
    std::size_t pointer_ = 0;
    std::string name_ = "register device";
};

}  // namespace tavsim
