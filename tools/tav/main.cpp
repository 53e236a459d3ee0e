// tav: command-line access to TAV boards through libtav.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "tav.h"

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
    {"version", cmd_version, "print the library, firmware and hardware versions"},
    {"identify", cmd_identify, "make the board identify itself"},
    {"reset", cmd_reset, "reset the board"},
    {"led", cmd_led, "set the LED blink mode"},
    {"raw", cmd_raw, "send a raw command and print the reply"},
    {"i2c", cmd_i2c, "I2C: scan, read, write, speed"},
    {"gpio", cmd_gpio, "GPIO: read, write, pwm, mode, config"},
};

void print_usage(FILE* out) {
    std::fprintf(out,
                 "Usage: %s [-v] [-s SERIAL | -i POSITION] COMMAND [ARGS]\n"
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
                 "  -v, --verbose           print the library's transport diagnostics\n"
                 "  -h, --help              print help (after a command: its help)\n"
                 "      --version           print the tool's and the library's versions\n"
                 "\n"
                 "Without -s or -i the first board is used. Exit status: 0 success,\n"
                 "1 failure, 2 bad command line.\n");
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
    // Serial numbers are wide strings; convert them in the user's locale.
    std::setlocale(LC_CTYPE, "");

    enum { kVersionOption = 0x100 };
    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"verbose", no_argument, nullptr, 'v'},
        {"serial", required_argument, nullptr, 's'},
        {"position", required_argument, nullptr, 'i'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    // '+': stop at the command name, whose options are its own.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "+:hvs:i:", kLongOptions, nullptr)) != -1) {
        switch (option) {
        case 'h': print_usage(stdout); return 0;
        case 'v': g_options.verbose = true; break;
        case 's': g_options.serial = optarg; break;
        case 'i':
            g_options.position = static_cast<int>(parse_number("board position", optarg, 30));
            if (g_options.position == 0) die_usage(nullptr, "board positions start at 1");
            break;
        case kVersionOption: print_version(); return 0;
        default: bad_option(nullptr, option, argv);
        }
    }
    if (optind >= argc) {
        print_usage(stderr);
        return kExitUsage;
    }
    const char* name = argv[optind];
    for (const Command& command : kCommands) {
        if (std::strcmp(command.name, name) == 0) {
            return command.run(argc - optind, argv + optind);
        }
    }
    if (std::strcmp(name, "help") == 0) {
        print_usage(stdout);
        return 0;
    }
    die_usage(nullptr, "unknown command '%s'", name);
}
