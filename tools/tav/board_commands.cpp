// SPDX-License-Identifier: MIT
// Board control: ping, version, identify, reset, led, raw.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"

#include "tav_version.h"

namespace tav_cli {

namespace {

// Of the tables here, ping, version and raw have a second true at the end; theirs are also the
// commands that look at g_options.json.
const CommandInfo kPing{"ping", "[-s SERIAL | -i N]", "Check that the board answers the presence check with PONG.\n",
                        true, true};
const CommandInfo kVersion{"version", "[-s SERIAL | -i N] [--json]",
                           "Print the tool's and library's versions and the board's firmware and\n"
                           "hardware versions.\n",
                           true, true};
const CommandInfo kIdentify{"identify", "[-s SERIAL | -i N]",
                            "Make the board identify itself (the board decides how).\n", true};
const CommandInfo kReset{"reset", "[-s SERIAL | -i N]", "Reset the board.\n", true};
const CommandInfo kLed{"led", "[-s SERIAL | -i N] MODE",
                       "Set the LED blink mode, 0 to 9 (its meaning is the board's).\n", true};
const CommandInfo kRaw{"raw", "[-s SERIAL | -i N] [-t] 'TEXT' | BYTE...",
                       "Send a command line as it is and print the board's reply line.\n"
                       "A single argument that is not a number, or every argument with -t\n"
                       "(joined by spaces), is sent as a text line with a newline added\n"
                       "('>P'). Otherwise the arguments are the bytes of the line (0x3e 0x50\n"
                       "0x0a, or 62 80 10), which must end with its one newline, 0x0a.\n"
                       "\n"
                       "  -t, --text            send the arguments as one text line\n",
                       true, true};

// The shared course of the commands that take no operands and need only a result. fn is one of the
// call_ wrappers, so -v reports the exchange without any work here. The command line is dealt with
// before the board is opened, and the only value returned is 0, as a nonzero result goes to
// die_call.
int run_simple(const CommandInfo& info, int argc, char** argv, int (*fn)(tav_board*)) {
    const std::vector<char*> operands = parse_command_line(info, argc, argv);
    expect_operands(info, operands, 0, 0);
    const int result = fn(open_board());
    if (result != 0) die_call(result);
    close_board();
    return 0;
}

bool raw_option(int option, const char*, void* context) {
    // context is the address of cmd_raw's as_text and must point to a bool. False tells the caller
    // that the option is not one of raw's.
    if (option != 't') return false;
    *static_cast<bool*>(context) = true;
    return true;
}

// Takes the whole buffer size, not a string length, so a version that fills its buffer without a
// terminator is still read within bounds.
std::string version_text(const char* version, std::size_t size) { return printable(version, strnlen(version, size)); }

}  // namespace

int cmd_ping(int argc, char** argv) {
    const int status = run_simple(kPing, argc, argv, call_ping);
    // The reply is fixed text: run_simple has sent any nonzero result to die_call, so reaching
    // this line stands for the answer.
    std::printf(g_options.json ? "{\"reply\":\"PONG\"}\n" : "PONG\n");
    return status;
}

int cmd_version(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kVersion, argc, argv);
    expect_operands(kVersion, operands, 0, 0);
    TAV_LibraryVersion library{};
    TAV_GetLibraryVersion(&library);
    tav_board* board = open_board();
    char firmware[32] = {};
    char hardware[32] = {};
    int result = call_firmware_version(board, firmware, sizeof firmware);
    if (result != 0) die_call(result, "firmware version");
    result = call_hardware_version(board, hardware, sizeof hardware);
    if (result != 0) die_call(result, "hardware version");
    // Both versions are in local buffers by now, so the board can be let go before anything is
    // printed. Output starts only after both calls have succeeded, which keeps a failed call from
    // leaving half a report.
    close_board();
    // Date and time are zero-padded to six digits, so a build_time of 93005 appears as 093005.
    const std::string flat_text =
        strprintf("%d.%d (build %06d-%06d)", library.major, library.minor, library.build_date, library.build_time);
    if (g_options.json) {
        // The format has no quotes around the values because json_string supplies them. The
        // temporary strings behind c_str() live until the printf call has ended.
        std::printf("{\"tool\":%s,\"library\":%s,\"flat_api\":%s,\"firmware\":%s,\"hardware\":%s}\n",
                    json_string(TAV_PACKAGE_VERSION).c_str(), json_string(tav_version()).c_str(),
                    json_string(flat_text).c_str(), json_string(version_text(firmware, sizeof firmware)).c_str(),
                    json_string(version_text(hardware, sizeof hardware)).c_str());
        return 0;
    }
    std::printf("tool:     %s\n", TAV_PACKAGE_VERSION);
    std::printf("library:  %s\n", tav_version());
    std::printf("flat API: %s\n", flat_text.c_str());
    std::printf("firmware: %s\n", version_text(firmware, sizeof firmware).c_str());
    std::printf("hardware: %s\n", version_text(hardware, sizeof hardware).c_str());
    return 0;
}

int cmd_identify(int argc, char** argv) { return run_simple(kIdentify, argc, argv, call_identify); }

int cmd_reset(int argc, char** argv) { return run_simple(kReset, argc, argv, call_reset); }

int cmd_led(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kLed, argc, argv);
    expect_operands(kLed, operands, 1, 1);
    // The upper bound of 9 matches the range in the help text of kLed; the two have to change
    // together.
    const unsigned mode = static_cast<unsigned>(parse_number("LED mode", operands[0], 9));
    const int result = call_set_led(open_board(), mode);
    if (result != 0) die_call(result);
    close_board();
    return 0;
}

int cmd_raw(int argc, char** argv) {
    static const struct option kOptions[] = {
        {"text", no_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    bool as_text = false;
    const std::vector<char*> operands = parse_command_line(kRaw, argc, argv, "t", kOptions, raw_option, &as_text);
    // In byte form each operand becomes one byte, so more than kMaxRawCommand operands could never
    // fit. At least one is required, which also keeps command from being empty further down.
    expect_operands(kRaw, operands, 1, kMaxRawCommand);

    unsigned long value = 0;
    // A lone '>P' is no number and becomes text, while a lone 62 stays a byte and is then turned
    // down for lacking the newline. Several operands without -t are taken as bytes. The parsed
    // value itself is not used, only whether parsing worked.
    if (!as_text && operands.size() == 1 && !try_parse_number(operands[0], &value)) as_text = true;
    std::string command;
    if (as_text) {
        for (std::size_t i = 0; i < operands.size(); ++i) {
            if (i > 0) command += ' ';
            command += operands[i];
        }
        // This has to come before the tool adds its own newline, which the search would otherwise
        // find.
        if (command.find('\n') != std::string::npos) {
            die_usage(kRaw.name, "the text holds a newline; the board would take it as two commands");
        }
        command += '\n';
    } else {
        for (char* operand : operands) command += static_cast<char>(parse_data_byte(operand));
        // The first newline must also be the last byte. For 0x3e 0x50 0x0a it is found at 2, which
        // equals size - 1; for 0x0a 0x50 0x0a it is found at 0 and refused. With no newline at all
        // the search gives npos, which picks the other message.
        const std::size_t newline = command.find('\n');
        if (newline != command.size() - 1) {
            die_usage(kRaw.name, newline == std::string::npos ? "the bytes must end with a newline (0x0a)"
                                                              : "only the last byte may be a newline (0x0a)");
        }
    }
    // Checked on the finished command, so the newline added to a text counts towards the limit.
    if (command.size() > kMaxRawCommand) {
        die_usage(kRaw.name, "the command is %zu bytes long; at most %u are sent", command.size(), kMaxRawCommand);
    }

    tav_board* board = open_board();
    char reply[kMaxRawCommand + 1] = {};
    std::size_t length = 0;
    const int result = call_raw(board, command.data(), command.size(), reply, sizeof reply, &length);
    // The line's own newline is dropped because the output adds one. The length test comes first,
    // since an empty reply has no last byte to look at.
    if (length > 0 && reply[length - 1] == '\n') --length;
    const std::string line = printable(reply, length);
    // A failure reply is the board's error, in its words; a reply line that
    // the library could not take apart is shown as it came.
    int board_code = 0;
    // tav_board_error is asked while the board is still open, as it needs the handle. When it
    // returns 0 the code falls through to die_call, like other failures.
    if (result == TAV_EBOARD && tav_board_error(board, &board_code, nullptr, 0) != 0) {
        die("the board refused the command: %s", line.c_str());
    }
    if (result != 0) die_call(result);
    close_board();
    if (g_options.json) {
        std::printf("{\"reply\":%s}\n", json_string(line).c_str());
    } else {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace tav_cli
