// SPDX-License-Identifier: MIT
// Options and operands of each command, help texts, and command groups.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli.h"

namespace tav_cli {

// Turns a command's words into settings and operands. Global options may stand before a command's
// name, where leading_options reads them, or after it, where parse_command_line does. Both hand
// each option to global_option, which stores it in the shared g_options, so settings from every
// position add up. run_group finds a group's command by name and passes it the rest of the words,
// which that command then parses itself. Wrong input ends the program through die_usage, so
// callers see only accepted values.
void bad_option(const char* command, int option, char** argv) {
    // optind has moved past the offending word.
    const char* word = optind > 0 ? argv[optind - 1] : "?";
    if (option == ':') die_usage(command, "option '%s' needs an argument", word);
    // An unknown long option leaves optopt at 0, but one given an argument it does not take leaves
    // its table value there: for --json=1 that is 0x103, which %c would print as a control
    // character. Testing for "--" sends both to the last message, which shows the whole word.
    if (optopt != 0 && std::strncmp(word, "--", 2) != 0) {
        die_usage(command, "unknown option '-%c'", optopt);
    }
    die_usage(command, "unknown option '%s'", word);
}

const struct option kGlobalOptions[] = {
    {"help", no_argument, nullptr, 'h'},         {"verbose", no_argument, nullptr, 'v'},
    {"serial", required_argument, nullptr, 's'}, {"position", required_argument, nullptr, kPositionOption},
    {"path", required_argument, nullptr, 'p'},   {"timeout", required_argument, nullptr, kTimeoutOption},
    {"json", no_argument, nullptr, kJsonOption}, {"checked", no_argument, nullptr, kCheckedOption},
    {"yes", no_argument, nullptr, 'y'},          {nullptr, 0, nullptr, 0},
};
const char* const kGlobalShort = "hvs:i:p:y";

// Given "eeprom -v read 0 0x50" this counts -v and returns 2, the index of "read". The index
// equals argc when no name follows, so callers must compare before using it.
int leading_options(const char* command, int argc, char** argv, bool* help) {
    std::vector<struct option> options(std::begin(kGlobalOptions), std::end(kGlobalOptions));
    if (command == nullptr) {
        options.insert(options.end() - 1, {"version", no_argument, nullptr, kVersionOption});
    }
    // '+': stop at the first operand, the command's name, whose options are
    // its own.
    const std::string shorts = std::string("+:") + kGlobalShort;
    optind = 0;  // glibc: start afresh on this argument vector
    // Silences getopt's own messages; bad_option words them instead.
    opterr = 0;
    *help = false;
    int option;
    while ((option = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr)) != -1) {
        // Gives -i the value that --position has, so global_option needs one case for both.
        if (option == 'i') option = kPositionOption;
        if (option == 'h') {
            *help = true;
            // The scan goes on after -h, so a wrong option behind it is still reported.
            continue;
        }
        if (option == kVersionOption) return -1;
        // '?' and ':' also come this way: global_option does not know them and returns false.
        if (!global_option(command, option, optarg)) bad_option(command, option, argv);
    }
    return optind;
}

bool global_option(const char* command, int option, const char* argument) {
    switch (option) {
    case 'v': ++g_options.verbose; return true;
    case 'y': return true;  // i2c-tools' "no questions asked": this tool never asks
    case kJsonOption: g_options.json = true; return true;
    case kCheckedOption: g_options.checked = true; return true;
    case 's':
        // An unset variable ("-s $SERIAL") would otherwise choose the first board.
        if (argument[0] == '\0') {
            die_usage(command,
                      "a serial must not be empty: -s SERIAL names one board, as "
                      "'tav list' shows it");
        }
        g_options.serial = argument;
        return true;
    case 'p':
        if (argument[0] == '\0') die_usage(command, "the board's path is empty");
        g_options.path = argument;
        return true;
    case kPositionOption: {
        // -i is the board's position on every command; a file is given with -d.
        unsigned long position = 0;
        if (!try_parse_number(argument, &position)) {
            die_usage(command,
                      "invalid board position '%s': not a number (a file to send is given "
                      "with -d FILE)",
                      argument);
        }
        if (position > 1000) die_usage(command, "invalid board position '%s': at most 1000", argument);
        g_options.position = static_cast<int>(position);
        if (g_options.position == 0) die_usage(command, "board positions start at 1");
        return true;
    }
    case kTimeoutOption:
        g_options.timeout_ms = static_cast<unsigned>(parse_number("timeout", argument, 0xFFFFFFFFUL));
        return true;
    default: return false;
    }
}

void print_command_help(const CommandInfo& info) {
    std::printf("Usage: %s %s %s\n\n%s", g_program, info.name, info.usage, info.help);
    std::printf(
        "\nNumbers are read as i2c-tools reads them: 0x50 hexadecimal, 0120 octal (a\n"
        "leading 0), 80 decimal: the same address.\n\n");
    if (info.json) {
        std::printf("      --json            print one JSON document instead\n");
    }
    if (info.selects_board) {
        std::printf("  -s, --serial SERIAL   use the board with this serial number\n");
        std::printf("  -i, --position N      use the board at position N of 'tav list'\n");
        std::printf("  -p, --path PATH       use the board at this hidraw node (or a link to it)\n");
        std::printf("      --timeout MS      reply timeout in milliseconds (5000; 0: none)\n");
        std::printf(
            "      --checked         prove each reply is its command's (a presence check\n"
            "                        after each; 2/3 of the speed)\n");
    }
    std::printf(
        "  -v, --verbose         print each board exchange on stderr (-vv: and every\n"
        "                        report in hex)\n"
        "  -y, --yes             accepted and ignored (the tool asks no questions)\n"
        "  -h, --help            print this help\n");
}

std::vector<char*> parse_command_line(const CommandInfo& info, int argc, char** argv, const char* extra_short,
                                      const struct option* extra_long, ExtraHandler handler, void* context) {
    g_command = info.name;
    std::vector<struct option> options(std::begin(kGlobalOptions), std::end(kGlobalOptions) - 1);
    for (const struct option* extra = extra_long; extra != nullptr && extra->name != nullptr; ++extra) {
        options.push_back(*extra);
    }
    options.push_back({nullptr, 0, nullptr, 0});
    // The leading ':' makes a missing argument ':' rather than '?'.
    const std::string shorts = std::string(":") + kGlobalShort + extra_short;

    optind = 0;  // glibc: start afresh on this argument vector
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr)) != -1) {
        if (option == 'i') option = kPositionOption;
        switch (option) {
        case 'h': print_command_help(info); std::exit(finish_output(0));
        case '?':
        case ':': bad_option(info.name, option, argv);
        default:
            if (global_option(info.name, option, optarg)) break;
            if (handler == nullptr || !handler(option, optarg, context)) {
                bad_option(info.name, '?', argv);
            }
        }
    }
    // One way of choosing the board: each would choose on its own.
    const char* chosen_by[3];
    int ways = 0;
    if (!g_options.serial.empty()) chosen_by[ways++] = "-s";
    if (g_options.position != 0) chosen_by[ways++] = "-i";
    if (!g_options.path.empty()) chosen_by[ways++] = "-p";
    if (ways == 2) die_usage(info.name, "choose the board with %s or with %s, not both", chosen_by[0], chosen_by[1]);
    if (ways == 3) die_usage(info.name, "choose the board with one of -s, -i and -p");
    return std::vector<char*>(argv + optind, argv + argc);
}

void expect_operands(const CommandInfo& info, const std::vector<char*>& operands, std::size_t min, std::size_t max) {
    if (operands.size() < min) die_usage(info.name, "missing arguments");
    if (operands.size() > max) die_usage(info.name, "unexpected argument '%s'", operands[max]);
}

int run_group(const char* group, const Subcommand* subcommands, std::size_t count, int argc, char** argv) {
    // Global options may stand between the group and its command.
    bool help = false;
    const int first = leading_options(group, argc, argv, &help);
    const char* name = first < argc ? argv[first] : nullptr;
    if (name != nullptr && std::strcmp(name, "help") == 0) help = true;
    if (!help && name != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            if (std::strcmp(subcommands[i].name, name) == 0) {
                return subcommands[i].run(argc - first, argv + first);
            }
        }
    }
    FILE* out = help ? stdout : stderr;
    if (!help && name != nullptr) {
        std::fprintf(out, "%s: %s: unknown command '%s'\n", g_program, group, name);
    }
    std::fprintf(out, "Usage: %s %s COMMAND [ARGS]   ('%s %s COMMAND --help' for more)\n\n", g_program, group,
                 g_program, group);
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(out, "  %-9s %s\n", subcommands[i].name, subcommands[i].summary);
    }
    return help ? 0 : kExitUsage;
}

}  // namespace tav_cli
