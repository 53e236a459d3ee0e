// Board control: ping, version, identify, reset, led, raw.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

const CommandInfo kPing{"ping", "[-s SERIAL | -i N]",
                        "Check that the board answers the presence check with PONG.\n", true};
const CommandInfo kVersion{"version", "[-s SERIAL | -i N]",
                           "Print the library's version and the board's firmware and hardware\n"
                           "versions.\n",
                           true};
const CommandInfo kIdentify{"identify", "[-s SERIAL | -i N]",
                            "Make the board identify itself (the board decides how).\n", true};
const CommandInfo kReset{"reset", "[-s SERIAL | -i N]", "Reset the board.\n", true};
const CommandInfo kLed{"led", "[-s SERIAL | -i N] MODE",
                       "Set the LED blink mode, a digit 0 to 9 (its meaning is the board's).\n",
                       true};
const CommandInfo kRaw{"raw", "[-s SERIAL | -i N] [-t] BYTE... | 'TEXT'",
                       "Send a raw command and print the board's reply line.\n"
                       "BYTEs are hexadecimal (3e 50 0a) and are sent as given. A single\n"
                       "argument that is not a hex byte, or any argument with -t, is sent as a\n"
                       "text line with a newline added ('>P').\n"
                       "\n"
                       "  -t, --text            send the arguments as one text line\n",
                       true};

void run_ping(void* context) { *static_cast<int*>(context) = TAV_CheckTargetReady(); }

int run_simple(const CommandInfo& info, int argc, char** argv, int (*fn)(), const char* name,
               const char* done) {
    const std::vector<char*> operands = parse_command_line(info, argc, argv);
    expect_operands(info, operands, 0, 0);
    open_board();
    const int result = fn();
    if (result != 0) die_result(name, result);
    close_board();
    if (done != nullptr) std::printf("%s\n", done);
    return 0;
}

bool raw_option(int option, const char*, void* context) {
    if (option != 't') return false;
    *static_cast<bool*>(context) = true;
    return true;
}

}  // namespace

int cmd_ping(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kPing, argc, argv);
    expect_operands(kPing, operands, 0, 0);
    open_board();
    int result = 0;
    // A failure reply is echoed on standard output by the library; it becomes
    // the message of our failure instead. Verbose output stays where it is.
    std::string echoed;
    if (g_options.verbose) {
        run_ping(&result);
    } else {
        echoed = capture_stdout(run_ping, &result);
    }
    if (result != 0) die_result("TAV_CheckTargetReady", result, echoed.c_str());
    close_board();
    std::printf("PONG\n");
    return 0;
}

int cmd_version(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kVersion, argc, argv);
    expect_operands(kVersion, operands, 0, 0);
    TAV_LibraryVersion library{};
    TAV_GetLibraryVersion(&library);
    open_board();
    // At most 31 characters arrive; the buffer holds them and the zero byte.
    char firmware[32] = {};
    char hardware[32] = {};
    int result = TAV_GetFirmwareVersion(firmware, sizeof firmware - 1);
    if (result != 0) die_result("TAV_GetFirmwareVersion", result);
    result = TAV_GetHardwareVersion(hardware, sizeof hardware - 1);
    if (result != 0) die_result("TAV_GetHardwareVersion", result);
    close_board();
    std::printf("library:  %d.%d (build %06d-%06d)\n", library.major, library.minor,
                library.build_date, library.build_time);
    std::printf("firmware: %s\n", printable(firmware, strnlen(firmware, sizeof firmware)).c_str());
    std::printf("hardware: %s\n", printable(hardware, strnlen(hardware, sizeof hardware)).c_str());
    return 0;
}

int cmd_identify(int argc, char** argv) {
    return run_simple(kIdentify, argc, argv, TAV_IdentifyTarget, "TAV_IdentifyTarget", nullptr);
}

int cmd_reset(int argc, char** argv) {
    return run_simple(kReset, argc, argv, TAV_TargetReset, "TAV_TargetReset", nullptr);
}

int cmd_led(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kLed, argc, argv);
    expect_operands(kLed, operands, 1, 1);
    const int mode = static_cast<int>(parse_number("LED mode", operands[0], 9));
    open_board();
    const int result = TAV_SetLedBlink(mode);
    if (result != 0) die_result("TAV_SetLedBlink", result);
    close_board();
    return 0;
}

int cmd_raw(int argc, char** argv) {
    static const struct option kOptions[] = {
        {"text", no_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    bool as_text = false;
    const std::vector<char*> operands =
        parse_command_line(kRaw, argc, argv, "t", kOptions, raw_option, &as_text);
    expect_operands(kRaw, operands, 1, kMaxRawCommand);

    std::string command;
    unsigned char byte = 0;
    if (!as_text && operands.size() == 1 && !try_parse_hex_byte(operands[0], &byte)) {
        as_text = true;
    }
    if (as_text) {
        for (std::size_t i = 0; i < operands.size(); ++i) {
            if (i > 0) command += ' ';
            command += operands[i];
        }
        command += '\n';
    } else {
        for (char* operand : operands) {
            if (!try_parse_hex_byte(operand, &byte)) {
                die_usage(kRaw.name, "invalid byte '%s': must be hexadecimal 00 to ff", operand);
            }
            command += static_cast<char>(byte);
        }
    }
    if (command.size() > kMaxRawCommand) {
        die_usage(kRaw.name, "the command is %zu bytes long; at most %u are sent", command.size(),
                  kMaxRawCommand);
    }

    open_board();
    char reply[64] = {};
    const int result =
        TAV_CustomCommand(command.data(), static_cast<int>(command.size()), reply);
    // The reply line ends at its newline, or fills all 64 bytes.
    const char* newline = static_cast<const char*>(std::memchr(reply, '\n', sizeof reply));
    const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - reply)
                                                  : strnlen(reply, sizeof reply);
    const std::string line = printable(reply, length);
    if (result != 0) die_result("TAV_CustomCommand", result, line.c_str());
    close_board();
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace tav_cli
