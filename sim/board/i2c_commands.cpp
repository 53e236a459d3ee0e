// SPDX-License-Identifier: MIT
// I2C: scan, clock, and register transfers in text and block form.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_internal.h"
#include "virtual_board.h"

namespace tavsim {

using detail::Fields;
using detail::parse_hex;

namespace {

// "<1|" + two hex digits and a "|" per byte, without the last "|", + "\n".
constexpr std::size_t kMaxTextRead = (kMaxReply - 3) / 3;
// "<1|" + two length bytes + data + "\n".
constexpr std::size_t kMaxBlockRead = kMaxReply - 6;

}  // namespace

// Scan and clock commands check the port here; reads and writes leave that to i2c_transfer, after
// their fields have parsed.
void VirtualBoard::command_i2c(std::string_view rest) {
    if (rest.empty() || rest[0] != '|') return fail(board_error::kMalformed);
    Fields fields(rest.substr(1));
    std::string_view port_field, op;
    std::uint32_t port = 0;
    if (!fields.next(port_field) || !fields.next(op)) return fail(board_error::kMalformed);
    if (!parse_hex(port_field, port)) return fail(board_error::kMalformed);
    if (op != "S" && op != "F" && op != "R" && op != "W") return fail(board_error::kUnknownCommand);

    if (op == "S" || op == "F") {
        std::uint32_t hz = 0;
        std::string_view f;
        // The test on `op` comes first, so a scan does not consume a field. The clock is
        // hexadecimal: "186A0" sets 100000.
        if (op == "F" && (!fields.next(f) || !parse_hex(f, hz))) return fail(board_error::kMalformed);
        if (!fields.at_end()) return fail(board_error::kMalformed);
        if (port >= ports_.size()) return fail(board_error::kBadPort);
        I2cPort& p = ports_[port];
        if (op == "F") {
            if (hz == 0 || hz > kMaxI2cClock) return fail(board_error::kBadValue);
            p.clock = hz;
            return ok();
        }
        return i2c_scan(p);
    }

    // All four fields are hexadecimal, the count included, so a count of "10" asks for 16 bytes.
    std::string_view dev_f, reg_f, rlen_f, count_f;
    std::uint32_t dev = 0, reg = 0, rlen = 0, count = 0;
    if (!fields.next(dev_f) || !fields.next(reg_f) || !fields.next(rlen_f) || !fields.next(count_f) ||
        !parse_hex(dev_f, dev) || !parse_hex(reg_f, reg) || !parse_hex(rlen_f, rlen) || !parse_hex(count_f, count)) {
        return fail(board_error::kMalformed);
    }
    if (op == "R") {
        if (!fields.at_end()) return fail(board_error::kMalformed);
        i2c_transfer(true, static_cast<int>(port), static_cast<long>(dev), reg, static_cast<int>(rlen), count, nullptr,
                     false);
        return;
    }

    // Text write: exactly `count` data bytes, then the closing "|".
    std::uint8_t data[kMaxReply / 3 + 1];
    std::size_t n = 0;
    std::string_view b;
    while (fields.next(b)) {
        // An empty field with nothing after it is the closing bar and ends the data. An empty
        // field in the middle goes on to parse_hex instead.
        if (b.empty() && fields.at_end()) break;
        std::uint32_t v = 0;
        if (!parse_hex(b, v) || v > 0xFF) return fail(board_error::kMalformed);
        // Tested before the store, because the number of fields sent, not `count`, decides how far
        // this loop runs.
        if (n == sizeof data) return fail(board_error::kBadLength);
        data[n++] = static_cast<std::uint8_t>(v);
    }
    // Compared once all data has parsed and before any bus traffic, so a mismatch leaves the
    // device untouched.
    if (n != count) return fail(board_error::kBadLength);
    i2c_transfer(false, static_cast<int>(port), static_cast<long>(dev), reg, static_cast<int>(rlen), n, data, false);
}

// Every address that acknowledges a write of no bytes, as a scan on the bus
// finds it: an EEPROM in its write cycle is not listed.
void VirtualBoard::i2c_scan(I2cPort& p) {
    std::uint8_t found[128];
    std::size_t n = 0;
    // Asked once per scan rather than per address. When the fault applies, the reply is still a
    // successful one, listing no addresses.
    const bool silent_bus = take_fault(Fault::Nack);
    for (const auto& [address, slot] : p.addresses) {  // ascending
        if (silent_bus) break;
        // A device spanning several addresses is probed at each: with base 0x50, address 0x51
        // gives select 1. A write of no bytes leaves the pointers of the built-in models where
        // they were.
        const BusResult r = slot.device->write(address - slot.base, nullptr, 0, now_);
        slot.device->stop(now_);
        if (r.ok()) found[n++] = static_cast<std::uint8_t>(address);
    }
    reply_.assign("<1|");
    // The count and the addresses are raw bytes, not hex text. Devices at 0x50 and 0x51 give
    // "<1|", byte 0x02, "|", bytes 0x50 0x51 and the newline.
    reply_.push_back(static_cast<char>(n));
    reply_.push_back('|');
    reply_.append(reinterpret_cast<const char*>(found), n);
    reply_.push_back('\n');
    has_reply_ = true;
}

// The failure reply for a segment the device did not take; false when it did.
bool VirtualBoard::bus_failed(const BusResult& result, int address) {
    // On true the failure reply is already set and the caller must not add a success reply. On
    // false no reply has been made yet.
    switch (result.kind) {
    case BusResult::Kind::Ack: return false;
    case BusResult::Kind::AddressNack: fail(board_error::kNack); return true;
    case BusResult::Kind::DataNack: fail(board_error::kDataNack); return true;
    case BusResult::Kind::Failed: {
        char where[16];
        std::snprintf(where, sizeof where, "0x%02X: ", static_cast<unsigned>(address));
        fail(board_error::kDeviceFailed, "device at " + std::string(where) + result.error);
        return true;
    }
    }
    return false;
}

// Text reads and writes both end here. `data` must hold `count` bytes for a write and may be null
// for a read or when `count` is 0. Arguments are checked before the device sees a segment.
void VirtualBoard::i2c_transfer(bool read, int port, long address, std::uint32_t reg, int rlen, std::size_t count,
                                const std::uint8_t* data, bool raw_reply) {
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) return fail(board_error::kBadPort);
    if (rlen < 0 || rlen > kMaxRegisterAddressBytes) return fail(board_error::kBadValue);
    // With length 0 the register field is not sent, so its value does not matter.
    if (rlen > 0 && rlen < 4 && (reg >> (8 * rlen)) != 0) return fail(board_error::kRegisterRange);
    // The limit keeps the whole reply within kMaxReply: text costs three characters a byte, raw
    // data one. The raw limit is also the size of `in` below. Writes are bounded separately by
    // `wire`.
    if (read && count > (raw_reply ? kMaxBlockRead : kMaxTextRead)) return fail(board_error::kBadLength);
    // Placed after the argument checks, so a command refused for its arguments does not reach the
    // fault, and before the lookup, so the device sees nothing of a faulted one.
    if (take_fault(Fault::Nack)) return fail(board_error::kNack);

    // A 7-bit address goes out as its byte with the R/W bit; nobody answers
    // one that does not fit.
    auto& addresses = ports_[static_cast<std::size_t>(port)].addresses;
    const auto it = address > 0x7F ? addresses.end() : addresses.find(static_cast<int>(address));
    if (it == addresses.end()) return fail(board_error::kNack);
    I2cDevice& device = *it->second.device;
    // For a device based at 0x50, address 0x52 gives select 2. An Eeprom24 with one address byte
    // puts that above the register byte, so register 0x10 means memory address 0x210.
    const int select = static_cast<int>(address) - it->second.base;

    // The register-address bytes, most significant first, then any data.
    std::uint8_t wire[kMaxRegisterAddressBytes + 4096];
    // Register 0x1234 with length 2 goes out as 0x12, 0x34.
    for (int i = 0; i < rlen; ++i) wire[i] = static_cast<std::uint8_t>(reg >> (8 * (rlen - 1 - i)));
    const std::size_t head = static_cast<std::size_t>(rlen);
    if (!read) {
        // Written as a subtraction because `head` is at most kMaxRegisterAddressBytes and cannot
        // make it wrap, whereas head + count could.
        if (count > sizeof wire - head) return fail(board_error::kBadLength);
        if (count != 0) std::memcpy(wire + head, data, count);
        // Address and data travel in one segment. The STOP follows whatever the result, and it is
        // the STOP that makes an Eeprom24 store its latched bytes.
        const BusResult r = device.write(select, wire, head + count, now_);
        device.stop(now_);
        if (!bus_failed(r, static_cast<int>(address))) ok();
        return;
    }

    std::uint8_t in[kMaxBlockRead];
    if (rlen > 0) {
        // This sets the device's pointer for the read. No STOP comes between the two on success,
        // so the read acts as a repeated start; on failure the STOP is still sent to end the
        // command.
        const BusResult r = device.write(select, wire, head, now_);
        if (!r.ok()) {
            device.stop(now_);
            bus_failed(r, static_cast<int>(address));
            return;
        }
    }
    const BusResult r = device.read(select, in, count, now_);
    device.stop(now_);
    if (bus_failed(r, static_cast<int>(address))) return;

    if (raw_reply) {
        reply_.assign("<1|");
        // The length goes high byte first: 300 bytes give 0x01, 0x2C.
        reply_.push_back(static_cast<char>(count >> 8));
        reply_.push_back(static_cast<char>(count & 0xFF));
        reply_.append(reinterpret_cast<const char*>(in), count);
        reply_.push_back('\n');
    } else if (count == 0) {
        reply_.assign("<1\n");
    } else {
        // Bytes 0x12 and 0x34 give "<1|12|34" and a newline. That is 3n + 3 characters for n
        // bytes, the sum kMaxTextRead is derived from.
        reply_.assign("<1");
        for (std::size_t i = 0; i < count; ++i) {
            reply_.push_back('|');
            detail::append_hex(reply_, in[i], 2);
        }
        reply_.push_back('\n');
    }
    has_reply_ = true;
}

}  // namespace tavsim
