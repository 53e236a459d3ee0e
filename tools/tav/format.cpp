// SPDX-License-Identifier: MIT
// The data the tool prints: the scan grid, dumps, byte lines, JSON pieces.
#include <cstdio>
#include <string>

#include "cli.h"

namespace tav_cli {

// Turns results already in memory into text: the printers write finished lines to standard output,
// while the JSON helpers return strings for a caller to place in its own document. The grid and
// the dump build each row in a string from fixed-width cells, so a blank cell keeps the columns
// aligned, and cut the blanks at the end before printing. Nothing is kept from one call to the
// next.
void print_scan_grid(const bool found[128], unsigned first, unsigned last) {
    std::printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n");
    for (unsigned row = 0; row < 128; row += 16) {
        std::string line = strprintf("%02x:", row);
        for (unsigned column = 0; column < 16; ++column) {
            const unsigned address = row + column;
            if (address < first || address > last) {
                line += "   ";  // not probed, as i2cdetect leaves it
            } else if (found[address]) {
                line += strprintf(" %02x", address);
            } else {
                line += " --";
            }
        }
        const std::size_t end = line.find_last_not_of(' ');
        std::printf("%s\n", line.substr(0, end + 1).c_str());
    }
}

// Rows aligned to 16; cells outside the bytes read stay blank, and a short
// last row has no trailing blanks.
void print_dump(unsigned long first_offset, const unsigned char* data, std::size_t length) {
    const unsigned long last = first_offset + length - 1;
    const int width = last > 0xFFFFUL ? 8 : last > 0xFFUL ? 4 : 2;
    std::printf("%*s", width + 2, "");
    for (unsigned column = 0; column < 16; ++column) std::printf(" %x ", column);
    std::printf("   0123456789abcdef\n");
    for (unsigned long row = first_offset & ~0xFUL; row <= last; row += 16) {
        std::string line = strprintf("%0*lx: ", width, row);
        std::string text;
        for (unsigned column = 0; column < 16; ++column) {
            const unsigned long offset = row + column;
            if (offset < first_offset || offset > last) {
                line += "   ";
                text += ' ';
                continue;
            }
            const unsigned char byte = data[offset - first_offset];
            line += strprintf("%02x ", byte);
            // As i2cdump: '.' for 0x00 and 0xff (erased or empty), '?' for
            // the other bytes that do not print.
            text += byte == 0x00 || byte == 0xFF ? '.' : byte < 0x20 || byte >= 0x7F ? '?' : static_cast<char>(byte);
        }
        line += "   " + text;
        const std::size_t end = line.find_last_not_of(' ');
        std::printf("%s\n", line.substr(0, end + 1).c_str());
    }
}

void print_bytes_line(const unsigned char* data, std::size_t length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += strprintf(i == 0 ? "0x%02x" : " 0x%02x", data[i]);
    std::printf("%s\n", line.c_str());
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters; as unsigned they are copied through unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += strprintf("\\u%04x", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The bytes 1, 0, 255 give [1,0,255], and a length of 0 gives [].
std::string json_bytes(const unsigned char* data, std::size_t length) {
    std::string out = "[";
    for (std::size_t i = 0; i < length; ++i) out += strprintf(i == 0 ? "%u" : ",%u", data[i]);
    return out + "]";
}

}  // namespace tav_cli
