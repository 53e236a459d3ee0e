// SPDX-License-Identifier: MIT
// The built-in I2C device models: 24-series EEPROMs and register devices.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "i2c_device.h"

namespace tavsim {

namespace {

std::size_t default_page(std::size_t size) {
    return size <= 256 ? 8 : size <= 2048 ? 16 : size <= 8192 ? 32 : size <= 32768 ? 64 : 128;
}

constexpr int kMaxSpan = 8;  // three address pins or block-select bits

}  // namespace

// 2048 bytes is the most that one address byte reaches, through 8 device addresses. From 2049
// bytes on, two address bytes are used.
Eeprom24::Eeprom24(std::size_t size, Clock::duration write_time)
    : Eeprom24(size, default_page(size), size <= 2048 ? 1 : 2, write_time) {}

// Memory starts as 0xFF, the erased state of an EEPROM.
Eeprom24::Eeprom24(std::size_t size, std::size_t page, int address_bytes, Clock::duration write_time)
    : memory_(size, 0xFF), page_(page), address_bytes_(address_bytes), write_time_(write_time) {
    if (size == 0) throw std::invalid_argument("an EEPROM of no bytes");
    if (address_bytes < 1 || address_bytes > 2) throw std::invalid_argument("EEPROM address bytes are 1 or 2");
    if (page == 0 || (page & (page - 1)) != 0) throw std::invalid_argument("EEPROM page size not a power of two");
    // span() shifts by address_bytes_, so this has to follow the range check on it. The limit is
    // 2048 bytes with one address byte and 524288 with two.
    if (span() > kMaxSpan) throw std::invalid_argument("EEPROM larger than 8 device addresses can reach");
    // A page larger than the memory is cut to the memory's size, which need not be a power of two.
    // The page arithmetic therefore uses modulo rather than bit masks.
    page_ = std::min(page_, size);
    page_buffer_.assign(page_, 0);
    latched_.assign(page_, false);
}

int Eeprom24::span() const {
    // Rounded up, so a partly filled block still gets its own address: with one address byte, 300
    // bytes give (300 + 255) / 256 = 2.
    const std::size_t block = std::size_t{1} << (8 * address_bytes_);
    return static_cast<int>((memory_.size() + block - 1) / block);
}

std::string Eeprom24::name() const {
    const std::size_t size = memory_.size();
    char text[48];
    // The name carries the size in kilobits: 256 bytes give "24C02". Below 128 bytes the division
    // would give 0.
    if ((size & (size - 1)) == 0 && size >= 128) {
        std::snprintf(text, sizeof text, "24C%02zu", size * 8 / 1024);
    } else {
        std::snprintf(text, sizeof text, "24-series EEPROM of %zu bytes", size);
    }
    return text;
}

BusResult Eeprom24::write(int select, const std::uint8_t* data, std::size_t length, Clock::time_point now) {
    // A refused segment changes nothing: the pointer stays, and the STOP that follows finds no
    // pending data.
    if (busy(now)) return BusResult::address_nack();
    // A new START abandons bytes latched by a write that was not stopped.
    pending_ = false;
    std::fill(latched_.begin(), latched_.end(), false);
    if (length < static_cast<std::size_t>(address_bytes_)) return BusResult::ack();  // a probe, or half an address

    // `select` supplies the bits above the address bytes: select 1 and byte 0x20 give 0x120.
    // Addresses past the end wrap by the modulo.
    std::size_t pointer = static_cast<std::size_t>(select);
    for (int i = 0; i < address_bytes_; ++i) pointer = (pointer << 8) | data[i];
    pointer_ = pointer % memory_.size();
    page_start_ = pointer_ - pointer_ % page_;
    // With 8-byte pages and the pointer at offset 6, three data bytes land at offsets 6, 7 and 0.
    // Data longer than a page overwrites bytes latched earlier in the same write.
    for (std::size_t i = static_cast<std::size_t>(address_bytes_); i < length; ++i) {
        const std::size_t offset = pointer_ - page_start_;
        page_buffer_[offset] = data[i];
        latched_[offset] = true;
        pending_ = true;
        // The low bits roll over inside the page; the page stays the same.
        pointer_ = page_start_ + (offset + 1) % page_;
        // Matters when the size is not a multiple of the page: with 100 bytes and 8-byte pages,
        // the last page starts at 96 and wraps there after 99.
        if (pointer_ >= memory_.size()) pointer_ = page_start_;
    }
    return BusResult::ack();
}

BusResult Eeprom24::read(int /*select*/, std::uint8_t* out, std::size_t length, Clock::time_point now) {
    if (busy(now)) return BusResult::address_nack();
    // A read also abandons latched data that no STOP has committed. The latched_ flags may stay
    // set, as the next accepted write clears them.
    pending_ = false;
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = memory_[pointer_];
        pointer_ = (pointer_ + 1) % memory_.size();  // sequential reads wrap at the end of memory
    }
    return BusResult::ack();
}

void Eeprom24::stop(Clock::time_point now) {
    if (!pending_) return;
    // Only latched offsets are stored, so bytes of the page that were not sent keep their values.
    for (std::size_t offset = 0; offset < page_; ++offset) {
        if (latched_[offset] && page_start_ + offset < memory_.size())
            memory_[page_start_ + offset] = page_buffer_[offset];
    }
    std::fill(latched_.begin(), latched_.end(), false);
    pending_ = false;
    // The end is exclusive: with 5 ms, a segment exactly 5 ms after the STOP is acknowledged.
    busy_until_ = now + write_time_;
}

RegisterDevice::RegisterDevice(std::size_t registers, int read_only, int pointer_bytes, std::uint8_t fill)
    : registers_(registers, fill), read_only_(read_only), pointer_bytes_(pointer_bytes) {
    if (registers == 0) throw std::invalid_argument("a register device of no registers");
    if (pointer_bytes < 1 || pointer_bytes > 2) throw std::invalid_argument("register pointers are 1 or 2 bytes");
}

// Each byte takes effect at once, so this model needs no STOP and has no busy time.
BusResult RegisterDevice::write(int, const std::uint8_t* data, std::size_t length, Clock::time_point) {
    if (length < static_cast<std::size_t>(pointer_bytes_)) return BusResult::ack();
    std::size_t pointer = 0;
    for (int i = 0; i < pointer_bytes_; ++i) pointer = (pointer << 8) | data[i];
    pointer_ = pointer % registers_.size();
    for (std::size_t i = static_cast<std::size_t>(pointer_bytes_); i < length; ++i) {
        // The pointer also moves past the read-only register: with register 5 read-only, three
        // bytes from 4 set 4, drop the second and set 6. The default of -1 matches no register.
        if (static_cast<int>(pointer_) != read_only_) registers_[pointer_] = data[i];
        pointer_ = (pointer_ + 1) % registers_.size();
    }
    return BusResult::ack();
}

BusResult RegisterDevice::read(int, std::uint8_t* out, std::size_t length, Clock::time_point) {
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = registers_[pointer_];
        // The pointer outlives the command, so a read without register bytes carries on where the
        // last transfer ended.
        pointer_ = (pointer_ + 1) % registers_.size();
    }
    return BusResult::ack();
}

}  // namespace tavsim
