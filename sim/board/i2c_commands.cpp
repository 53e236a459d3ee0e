// I2C: scan, clock, and register transfers in text and block form.
#include <algorithm>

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
        if (op == "F" && (!fields.next(f) || !parse_hex(f, hz))) return fail(board_error::kMalformed);
        if (!fields.at_end()) return fail(board_error::kMalformed);
        if (port >= ports_.size()) return fail(board_error::kBadPort);
        I2cPort& p = ports_[port];
        if (op == "F") {
            if (hz == 0 || hz > kMaxI2cClock) return fail(board_error::kBadValue);
            p.clock = hz;
            return ok();
        }
        reply_.assign("<1|");
        reply_.push_back(static_cast<char>(p.devices.size()));
        reply_.push_back('|');
        for (const auto& entry : p.devices) reply_.push_back(static_cast<char>(entry.first));  // ascending
        reply_.push_back('\n');
        has_reply_ = true;
        return;
    }

    std::string_view dev_f, reg_f, rlen_f, count_f;
    std::uint32_t dev = 0, reg = 0, rlen = 0, count = 0;
    if (!fields.next(dev_f) || !fields.next(reg_f) || !fields.next(rlen_f) || !fields.next(count_f) ||
        !parse_hex(dev_f, dev) || !parse_hex(reg_f, reg) || !parse_hex(rlen_f, rlen) ||
        !parse_hex(count_f, count)) {
        return fail(board_error::kMalformed);
    }
    if (op == "R") {
        if (!fields.at_end()) return fail(board_error::kMalformed);
        if (rlen > 255) return fail(board_error::kBadValue);
        i2c_transfer(true, static_cast<int>(port), static_cast<long>(dev), reg, static_cast<int>(rlen), count,
                     nullptr, false);
        return;
    }

    // Text write: exactly `count` data bytes, then the closing "|".
    std::uint8_t data[kMaxReply / 3 + 1];
    std::size_t n = 0;
    std::string_view b;
    while (fields.next(b)) {
        if (b.empty() && fields.at_end()) break;
        std::uint32_t v = 0;
        if (!parse_hex(b, v) || v > 0xFF) return fail(board_error::kMalformed);
        if (n == sizeof data) return fail(board_error::kBadLength);
        data[n++] = static_cast<std::uint8_t>(v);
    }
    if (n != count) return fail(board_error::kBadLength);
    if (rlen > 255) return fail(board_error::kBadValue);
    i2c_transfer(false, static_cast<int>(port), static_cast<long>(dev), reg, static_cast<int>(rlen), n, data,
                 false);
}

void VirtualBoard::i2c_transfer(bool read, int port, long address, std::uint32_t reg, int rlen, std::size_t count,
                                const std::uint8_t* data, bool raw_reply) {
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) return fail(board_error::kBadPort);
    auto& devices = ports_[static_cast<std::size_t>(port)].devices;
    const auto it = address > 0x7F ? devices.end() : devices.find(static_cast<int>(address));
    if (it == devices.end()) return fail(board_error::kNack);
    I2cDevice& device = it->second;
    if (rlen > 2) return fail(board_error::kBadValue);
    if (rlen == 1 && reg > 0xFF) return fail(board_error::kRegisterRange);
    if (rlen == 2 && reg > 0xFFFF) return fail(board_error::kRegisterRange);
    if (read && count > (raw_reply ? kMaxBlockRead : kMaxTextRead)) return fail(board_error::kBadLength);

    const std::size_t start = rlen == 0 ? device.pointer : reg;
    const std::size_t size = device.memory.size();
    if (start > size || count > size - start) return fail(board_error::kRegisterRange);

    const std::uint8_t* mem = device.memory.data() + start;
    device.pointer = start + count;
    if (!read) {
        for (std::size_t i = 0; i < count; ++i) {
            if (static_cast<int>(start + i) != device.read_only) device.memory[start + i] = data[i];
        }
        return ok();
    }
    if (raw_reply) {
        reply_.assign("<1|");
        reply_.push_back(static_cast<char>(count >> 8));
        reply_.push_back(static_cast<char>(count & 0xFF));
        reply_.append(reinterpret_cast<const char*>(mem), count);
        reply_.push_back('\n');
    } else if (count == 0) {
        reply_.assign("<1\n");
    } else {
        reply_.assign("<1");
        for (std::size_t i = 0; i < count; ++i) {
            reply_.push_back('|');
            detail::append_hex(reply_, mem[i], 2);
        }
        reply_.push_back('\n');
    }
    has_reply_ = true;
}

}  // namespace tavsim
