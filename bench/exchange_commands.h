// SPDX-License-Identifier: MIT
// The commands whose exchange rate the benchmarks measure, with the output
// reports the library writes for each, so that a bare hidapi loop can send
// the same bytes and wait for the same reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host_reports.h"
#include "tav.h"
#include "virtual_board.h"

namespace tavbench {

struct ExchangeCommand {
    const char* name;
    int (*call)();
    std::vector<tavsim::OutputReport> reports;
    int reply_reports;  // input reports of the reply on a default board
};

inline unsigned char g_exchange_data[4096];
inline unsigned char g_exchange_byte;

inline std::string block_header(std::uint8_t type, int device, std::uint32_t reg, int reg_length, int length) {
    std::string b = ">B";
    b.push_back(static_cast<char>(type));
    b.push_back(0);  // port
    b.push_back(static_cast<char>(device >> 8));
    b.push_back(static_cast<char>(device & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((reg >> shift) & 0xFF));
    b.push_back(static_cast<char>(reg_length));
    b.push_back(8);  // data width
    b.push_back(static_cast<char>(length >> 8));
    b.push_back(static_cast<char>(length & 0xFF));
    return b;
}

inline const std::vector<ExchangeCommand>& exchange_commands() {
    static const std::vector<ExchangeCommand> all = [] {
        std::string write_block = block_header(2, 0x51, 0, 2, 4080);
        write_block.append(4080, '\x55');
        write_block.push_back('\n');
        std::vector<ExchangeCommand> c = {
            {"ping", [] { return TAV_CheckTargetReady(); }, tavsim::text_reports(">P\n"), 0},
            {"gpio_read", [] { return TAV_GpioRead1('A', 3, &g_exchange_byte, nullptr); },
             tavsim::text_reports(">G|R|A|03|\n"), 0},
            {"i2c_read4_text", [] { return TAV_I2cRead(0, 0x50, 0, 1, 4, g_exchange_data, 8, nullptr); },
             tavsim::text_reports(">I|0|R|50|0000|01|4\n"), 0},
            {"i2c_read64_block", [] { return TAV_I2cRead(0, 0x51, 0, 2, 64, g_exchange_data, 8, nullptr); },
             tavsim::block_reports(block_header(1, 0x51, 0, 2, 64) + "\n"), 0},
            {"i2c_write4080_block", [] { return TAV_I2cWrite(0, 0x51, 0, 2, 4080, g_exchange_data, 8, nullptr); },
             tavsim::block_reports(write_block), 0},
        };
        for (ExchangeCommand& e : c) {
            tavsim::VirtualBoard board;
            e.reply_reports = static_cast<int>(tavsim::send_reports(board, e.reports).size());
        }
        return c;
    }();
    return all;
}

// The frame model's limit for a command, in exchanges a second.
inline double frame_limit_per_second(const ExchangeCommand& c) {
    const auto t = tavsim::frame_model_exchange_time(static_cast<int>(c.reports.size()), c.reply_reports);
    return 1.0 / std::chrono::duration<double>(t).count();
}

}  // namespace tavbench
