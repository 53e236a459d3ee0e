// SPDX-License-Identifier: MIT
// What the tool prints about itself: failures, usage errors, diagnostics.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace tav_cli {

namespace {

// Reports failures and brings the process to an end in good order. Messages go through vreport,
// which flushes standard output and erases the progress line first, so that a message neither
// overtakes earlier output nor lands on a half-drawn line. die and die_usage then drop unfinished
// output, close the board and exit, while note returns to its caller. die_call words a failed
// library call and hands it to die; finish_output is the way out for commands that ran to their
// end.
void vreport(const char* command, const char* format, va_list arguments) {
    std::fflush(stdout);
    progress_erase();
    std::fprintf(stderr, "%s: ", g_program);
    if (command != nullptr) std::fprintf(stderr, "%s: ", command);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

}  // namespace

// The result is cut at 511 characters, so text of unknown length should be appended to it and not
// formatted through it.
std::string strprintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// Never returns. std::exit does not run the destructors of the callers' local objects, so a live
// Progress is not destroyed; its line is erased by vreport instead.
void die(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vreport(nullptr, format, arguments);
    va_end(arguments);
    abandon_output();
    close_board();
    std::exit(kExitFailure);
}

void die_usage(const char* command, const char* format, ...) {
    if (command == nullptr) command = g_command;
    va_list arguments;
    va_start(arguments, format);
    vreport(command, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "Try '%s%s%s --help'.\n", g_program, command ? " " : "", command ? command : "");
    abandon_output();
    close_board();
    std::exit(kExitUsage);
}

void note(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vreport(nullptr, format, arguments);
    va_end(arguments);
}

int finish_output(int status) {
    // Buffered output reaches the file only here; a full disk or a closed
    // pipe must not pass for success.
    static bool finished = false;
    // Standard output is closed after the first call, and using it again would be undefined, so
    // later calls just hand back their status.
    if (finished) return status;
    finished = true;
    // Cleared so that a leftover value is not reported as the cause. ferror can also tell of an
    // earlier write whose errno is gone; EIO is then given instead.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int error = errno != 0 ? errno : EIO;
    // fclose runs only after a good flush, and it can still fail; errno is then its own, which is
    // why the message picks between the two values.
    if (!flushed || std::fclose(stdout) != 0) {
        progress_erase();
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_program,
                     std::strerror(flushed ? errno : error));
        close_board();
        return kExitFailure;
    }
    return status;
}

std::string i2c_context(const char* command, unsigned port, unsigned address, unsigned long reg, unsigned reg_len) {
    std::string text = strprintf("%s %u 0x%02x", command, port, address);
    if (reg_len > 0) text += strprintf(" 0x%0*lx", static_cast<int>(reg_len * 2), reg);
    return text;
}

std::string call_failure_text(int code) {
    tav_board* board = current_board();
    if (code == TAV_EBOARD && board != nullptr) {
        int board_code = 0;
        char message[4096] = {};
        if (tav_board_error(board, &board_code, message, sizeof message) == 0) {
            return strprintf("board error 0x%02x (%s): ", static_cast<unsigned>(board_code) & 0xFFu,
                             tav_board_code_name(board_code)) +
                   printable(message, strnlen(message, sizeof message));
        }
    }
    if (code == TAV_ETIMEDOUT) {
        // With no timeout of ours a wait can still end (the library bounds its
        // own re-synchronisation): "within 0 ms" would be untrue.
        if (g_options.timeout_ms == 0) return "no reply";
        return strprintf("no reply within %u ms", g_options.timeout_ms);
    }
    return tav_strerror(code);
}

void die_call(int code, const char* context) {
    // The text is built before die is called, because die closes the board that the error message
    // is read from.
    const std::string text = call_failure_text(code);
    if (context == nullptr) context = g_command;
    if (context != nullptr) die("%s: %s", context, text.c_str());
    die("%s", text.c_str());
}

// Board text may hold anything; control bytes are shown escaped, so a board
// cannot send escape sequences to the user's terminal.
std::string printable(const char* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // Without the cast a byte such as 0xe9 could be negative where char is signed, and would
        // print as ffffffe9 and not as e9.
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

}  // namespace tav_cli
