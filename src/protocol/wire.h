// SPDX-License-Identifier: MIT
// The board's wire format in one place (docs/protocol.md): the device's
// IDs, the reports and what they carry, the sequence byte of block reports,
// the presence check and its reply, the transfer block's header. A leaf that
// includes nothing of the library: the transport frames reports with it and
// the command code builds and reads what the reports carry.
#pragma once

#include <cstdint>
#include <cstring>

namespace tav {

inline constexpr unsigned short kVendorId = 0x0483;
inline constexpr unsigned short kProductId = 0xDADA;

// Every report is 64 bytes, byte 0 its ID.
inline constexpr int kReportSize = 64;
inline constexpr unsigned char kReportId = 1;
inline constexpr int kTextPayload = 63;  // text bytes per output report
inline constexpr int kBlockPayload = 62;  // block bytes per output report; byte 63 is the sequence byte
inline constexpr int kMaxTransfer = 4096;  // longest text or block
inline constexpr int kReplyBufferSize = 4096;
inline constexpr int kReplyPayload = 63;  // reply bytes per input report
// 65 reports fill the reply buffer (4095 bytes).
inline constexpr int kReplyReports = kReplyBufferSize / kReplyPayload;

// Sequence byte of block report k of n (1-based): the last report carries the
// newline, and the tenth 0 so that 10 never marks any other report.
constexpr unsigned char sequence_byte(int k, int n) {
    if (k == n) return 0x0A;
    if (k == 10) return 0x00;
    return static_cast<unsigned char>(k);
}

// The presence check, and whether a reply is its answer: "<1|PONG" ending
// its line or its field.
inline constexpr char kPresenceCheck[] = ">P\n";
inline bool reply_is_pong(const char* reply) {
    return std::memcmp(reply, "<1|PONG", 7) == 0 && (reply[7] == '\n' || reply[7] == '|');
}
// The same for a whole input report as read.
inline bool report_is_pong(const unsigned char* input, int length) {
    return length == kReportSize && input[0] == kReportId && reply_is_pong(reinterpret_cast<const char*>(input + 1));
}

// The transfer block: ">B", type, port, device address (16 bits), register
// address (32 bits), register-address length, data width, data length (16
// bits), all big-endian, then the data and a newline.
inline constexpr int kBlockHeaderSize = 14;
inline constexpr unsigned char kBlockRead = 1;
inline constexpr unsigned char kBlockWrite = 2;
inline constexpr int kDataWidth = 8;
// A block read's reply: "<1|", two length bytes, the data, the newline.
inline constexpr int kBlockReplyHead = 5;

inline void put_be16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

inline void put_be32(unsigned char* at, std::uint32_t value) {
    put_be16(at, value >> 16);
    put_be16(at + 2, value);
}

// The block's header; the caller adds the data, newline and NUL. The
// fields must fit (port 8 bits, device address 16, register-address length
// 8): the caller checks.
inline void block_header(unsigned char* block, unsigned char type, int port, int device_address, int register_address,
                         int register_address_length, unsigned length) {
    block[0] = '>';
    block[1] = 'B';
    block[2] = type;
    block[3] = static_cast<unsigned char>(port);
    put_be16(block + 4, static_cast<std::uint32_t>(device_address));
    put_be32(block + 6, static_cast<std::uint32_t>(register_address));
    block[10] = static_cast<unsigned char>(register_address_length);
    block[11] = kDataWidth;
    put_be16(block + 12, length);
}

}  // namespace tav
