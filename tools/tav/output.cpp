// What the tool prints: failures, the scan grid, dumps and progress.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

// A progress line waiting for its end; a failure message must start afresh.
bool g_progress_line_open = false;

void vreport(const char* command, const char* format, va_list arguments) {
    std::fflush(stdout);
    if (g_progress_line_open) std::fputc('\n', stderr);
    g_progress_line_open = false;
    std::fprintf(stderr, "%s: ", g_program);
    if (command != nullptr) std::fprintf(stderr, "%s: ", command);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

}  // namespace

void die(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vreport(nullptr, format, arguments);
    va_end(arguments);
    close_board();
    std::exit(kExitFailure);
}

void die_usage(const char* command, const char* format, ...) {
    if (command == nullptr) command = g_command;
    va_list arguments;
    va_start(arguments, format);
    vreport(command, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "Try '%s%s%s --help'.\n", g_program, command ? " " : "",
                 command ? command : "");
    close_board();
    std::exit(kExitUsage);
}

void die_result(const char* export_name, int code, const char* message) {
    std::string board_message;
    if (message != nullptr) board_message = trim(std::string(message, strnlen(message, kMessageSize)));
    if (board_message.empty()) {
        die("%s failed: 0x%08X (%s)", export_name, static_cast<unsigned>(code),
            TAV_GetResultText(code));
    }
    die("%s failed: 0x%08X (%s): %s", export_name, static_cast<unsigned>(code),
        TAV_GetResultText(code), printable(board_message.data(), board_message.size()).c_str());
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string trim_right(const std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// Board text may hold anything; control bytes are shown escaped.
std::string printable(const char* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// The i2cdetect grid: every address 0x00 to 0x7f, "--" where nothing answered.
void print_scan_grid(const unsigned char* addresses, std::size_t count) {
    bool found[128] = {};
    for (std::size_t i = 0; i < count; ++i) {
        if (addresses[i] < 128) {
            found[addresses[i]] = true;
        } else {
            std::fprintf(stderr, "%s: the board reported address 0x%02x, above 0x7f\n", g_program,
                         addresses[i]);
        }
    }
    std::printf("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n");
    for (unsigned row = 0; row < 128; row += 16) {
        std::printf("%02x:", row);
        for (unsigned column = 0; column < 16; ++column) {
            if (found[row + column]) {
                std::printf(" %02x", row + column);
            } else {
                std::printf(" --");
            }
        }
        std::printf("\n");
    }
}

// The i2cdump layout, rows aligned to 16 with the register offsets as labels;
// cells outside the bytes read stay blank.
void print_dump(unsigned first_offset, const unsigned char* data, std::size_t length) {
    const unsigned long last = first_offset + length - 1;
    const int width = last > 0xFF ? 4 : 2;
    std::printf("%*s", width + 2, "");
    for (unsigned column = 0; column < 16; ++column) std::printf(" %x ", column);
    std::printf("   0123456789abcdef\n");
    for (unsigned long row = first_offset & ~0xFUL; row <= last; row += 16) {
        char line[128];
        int used = std::snprintf(line, sizeof line, "%0*lx: ", width, row);
        char text[17] = {};
        for (unsigned column = 0; column < 16; ++column) {
            const unsigned long offset = row + column;
            if (offset < first_offset || offset > last) {
                used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "   ");
                text[column] = ' ';
                continue;
            }
            const unsigned char byte = data[offset - first_offset];
            used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "%02x ", byte);
            text[column] = (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
        }
        // A short last row would end in blank cells; no trailing blanks.
        std::printf("%s", trim_right(std::string(line) + "   " + text).c_str());
        std::printf("\n");
    }
}

// One line of 0x.. bytes, as i2ctransfer prints a read.
void print_bytes_line(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        std::printf(i == 0 ? "0x%02x" : " 0x%02x", data[i]);
    }
    std::printf("\n");
}

Progress::Progress(const char* verb, std::size_t total)
    : verb_(verb), total_(total), shown_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    if (g_progress_line_open) std::fprintf(stderr, "\n");
    g_progress_line_open = false;
}

void Progress::update(std::size_t done) {
    if (!shown_) return;
    std::fprintf(stderr, "\r%s: %s %zu of %zu bytes (%zu%%)", g_program, verb_, done, total_,
                 total_ == 0 ? 100 : done * 100 / total_);
    std::fflush(stderr);
    g_progress_line_open = true;
}

}  // namespace tav_cli
