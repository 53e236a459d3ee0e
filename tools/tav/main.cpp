// SPDX-License-Identifier: MIT
// tav: command-line access to TAV boards through libtav's handle API.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli.h"

#include "tav_version.h"

namespace tav_cli {

// Holds the state shared by the commands and the entry point that chooses one. main reads the
// leading options, deals with version and help requests, and passes the remaining words to
// run_command, which looks the first of them up in kCommands. The command's status goes through
// finish_output, which turns success into failure when standard output cannot be written.
GlobalOptions g_options;
const char* g_program = "tav";
// Fallback context for die_usage and die_call when they are given no command. While it is null,
// their messages carry no command name.
const char* g_command = nullptr;

namespace {

// run receives its own name as argv[0], as a main function would, and returns the exit status.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// print_usage lists the commands in this order, and run_command takes the first match, so names
// must be unique. A new command needs only a line here and its function.
constexpr Command kCommands[] = {
    {"list", cmd_list, "list the attached boards"},
    {"ping", cmd_ping, "check that the board answers"},
    {"version", cmd_version, "print the tool, library, firmware and hardware versions"},
    {"identify", cmd_identify, "make the board identify itself"},
    {"reset", cmd_reset, "reset the board"},
    {"led", cmd_led, "set the LED blink mode"},
    {"raw", cmd_raw, "send a raw command and print the reply"},
    {"i2c", cmd_i2c, "I2C: list, scan, read, write, transfer, speed"},
    {"eeprom", cmd_eeprom, "24-series EEPROMs: read, write, verify"},
    {"gpio", cmd_gpio, "GPIO: get, set, info, read, write, pwm, mode, config"},
};

// The stream is a parameter because requested help goes to standard output, while a missing
// command sends the same text to standard error.
void print_usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: %s [-v] [-s SERIAL | -i POSITION | -p PATH] [--timeout MS] [--checked] [--json] COMMAND [ARGS]\n"
        "       %s -h | --help | --version\n"
        "\n"
        "Commands:\n",
        g_program, g_program);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
    }
    std::fprintf(out,
                 "\n"
                 "Options (before the command, between a group and its command, or after):\n"
                 "  -s, --serial SERIAL     use the board with this serial number\n"
                 "  -i, --position N        use the board at position N of 'tav list'\n"
                 "  -p, --path PATH         use the board at this hidraw node (or a link to it)\n"
                 "      --timeout MS        reply timeout in milliseconds (5000; 0: none)\n"
                 "      --checked           prove each reply is its command's: a presence\n"
                 "                          check follows each command (2/3 of the speed)\n"
                 "  -v, --verbose           print each board exchange on standard error;\n"
                 "                          -vv: and every report in hex\n"
                 "      --json              print the data as one JSON document\n"
                 "  -y, --yes               accepted and ignored (the tool asks no questions)\n"
                 "  -h, --help              print help (after a command: its help;\n"
                 "                          'tav help COMMAND...' alike)\n"
                 "      --version           print the tool's and the library's versions\n"
                 "\n"
                 "Numbers are read as i2c-tools reads them: 0x hexadecimal, a leading 0\n"
                 "octal (010 is 8), other digits decimal; clocks also take k and M.\n"
                 "Without -s, -i or -p the first board is used. Exit status: 0 success,\n"
                 "1 failure, 2 bad command line (nothing is sent).\n");
}

void print_version() {
    TAV_LibraryVersion library{};
    TAV_GetLibraryVersion(&library);
    // The flat API's version is a fixed constant of that API, not the package's.
    std::printf("tav %s\nlibtav %s (flat API version constant %d.%d, build %06d-%06d)\n", TAV_PACKAGE_VERSION,
                tav_version(), library.major, library.minor, library.build_date, library.build_time);
}

// Needs at least one word, as argv[0] is compared without a check. Names must match exactly;
// abbreviations are not accepted.
int run_command(int argc, char** argv) {
    for (const Command& command : kCommands) {
        if (std::strcmp(command.name, argv[0]) == 0) return finish_output(command.run(argc, argv));
    }
    // die_usage exits, so no return is needed after it.
    die_usage(nullptr, "unknown command '%s'", argv[0]);
}

}  // namespace

}  // namespace tav_cli

int main(int argc, char** argv) {
    using namespace tav_cli;
    // Only the character type category follows the environment; number formatting stays in the C
    // locale, so JSON and parsed numbers do not depend on the user's settings.
    std::setlocale(LC_CTYPE, "");
    // Installed before options are read or a command runs, so that an interrupt at any later point
    // gets the cleanup.
    install_signal_handlers();

    bool help = false;
    // The result is the index of the first word after the options; a negative one asks for the
    // version. It must be tested before it is used as an index.
    const int first = leading_options(nullptr, argc, argv, &help);
    if (first < 0) {
        print_version();
        return finish_output(0);
    }
    if (help) {
        print_usage(stdout);
        return finish_output(0);
    }
    // Nothing has gone to standard output on this path, so finish_output is not needed.
    if (first >= argc) {
        print_usage(stderr);
        return kExitUsage;
    }
    const char* name = argv[first];
    if (std::strcmp(name, "help") == 0) {
        if (first + 1 >= argc) {
            print_usage(stdout);
            return finish_output(0);
        }
        // "tav help i2c read": the help of "tav i2c read".
        static char kHelp[] = "--help";
        // For "tav help i2c read" the list becomes i2c, read, --help and a null pointer, and the
        // count passed on is 3. The null ends the array as in a real argv and is left out of the
        // count. The list outlives the call, so the pointers stay valid while the command runs.
        std::vector<char*> words(argv + first + 1, argv + argc);
        words.push_back(kHelp);
        words.push_back(nullptr);
        return run_command(static_cast<int>(words.size()) - 1, words.data());
    }
    // With "tav -v led", first is 2, so the command sees "led" as its argv[0].
    return run_command(argc - first, argv + first);
}
