// tav: command-line access to TAV boards through libtav's handle API.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

#ifndef TAV_CLI_VERSION
#define TAV_CLI_VERSION "unknown"
#endif

namespace tav_cli {

GlobalOptions g_options;
const char* g_program = "tav";
const char* g_command = nullptr;

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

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

void print_usage(FILE* out) {
    std::fprintf(out,
                 "Usage: %s [-v] [-s SERIAL | -i POSITION] [--timeout MS] COMMAND [ARGS]\n"
                 "       %s -h | --help | --version\n"
                 "\n"
                 "Commands:\n",
                 g_program, g_program);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
    }
    std::fprintf(out,
                 "\n"
                 "Options (also accepted after the command):\n"
                 "  -s, --serial SERIAL     use the board with this serial number\n"
                 "  -i, --position N        use the board at position N of 'tav list'\n"
                 "      --timeout MS        reply timeout in milliseconds (5000; 0: none)\n"
                 "  -v, --verbose           print diagnostics and every report, in hex, on\n"
                 "                          standard error\n"
                 "  -h, --help              print help (after a command: its help)\n"
                 "      --version           print the tool's and the library's versions\n"
                 "\n"
                 "Numbers are decimal, or hexadecimal with 0x; clocks take k and M.\n"
                 "Without -s or -i the first board is used. Exit status: 0 success,\n"
                 "1 failure, 2 bad command line (nothing is sent).\n");
}

void print_version() {
    TAV_LibraryVersion library{};
    TAV_GetLibraryVersion(&library);
    std::printf("tav %s\nlibtav %d.%d (build %06d-%06d)\n", TAV_CLI_VERSION, library.major,
                library.minor, library.build_date, library.build_time);
}

}  // namespace

}  // namespace tav_cli

int main(int argc, char** argv) {
    using namespace tav_cli;
    std::setlocale(LC_CTYPE, "");

    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"verbose", no_argument, nullptr, 'v'},
        {"serial", required_argument, nullptr, 's'},
        {"position", required_argument, nullptr, kPositionOption},
        {"timeout", required_argument, nullptr, kTimeoutOption},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    // '+': stop at the command name, whose options are its own.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "+:hvs:i:", kLongOptions, nullptr)) != -1) {
        if (option == 'i') option = kPositionOption;
        switch (option) {
        case 'h': print_usage(stdout); return finish_output(0);
        case kVersionOption: print_version(); return finish_output(0);
        default:
            if (!global_option(nullptr, option, optarg)) bad_option(nullptr, option, argv);
        }
    }
    if (optind >= argc) {
        print_usage(stderr);
        return kExitUsage;
    }
    const char* name = argv[optind];
    for (const Command& command : kCommands) {
        if (std::strcmp(command.name, name) == 0) {
            return finish_output(command.run(argc - optind, argv + optind));
        }
    }
    if (std::strcmp(name, "help") == 0) {
        print_usage(stdout);
        return finish_output(0);
    }
    die_usage(nullptr, "unknown command '%s'", name);
}
