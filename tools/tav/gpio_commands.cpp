// SPDX-License-Identifier: MIT
// tav gpio: get, set, info in libgpiod's manner; read, write, pwm, mode,
// config pin by pin.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

// Runs the gpio subcommands: each handler turns its operands into lines, levels or modes, opens
// the board, makes its calls and prints what came back. Operands are parsed before open_board, so
// a mistyped command ends without touching the hardware. Where a result is printed, that happens
// after close_board, so a call that fails partway leaves no partial result on stdout. The set and
// write handlers also ask for a pin's mode before driving it, because a write would turn an input
// into an output. The table near the end ties subcommand names to handlers, and cmd_gpio hands it
// to run_group.
#define PIN_HELP "PORT is a letter A to H (or a to h), PIN a number 0 to 255.\n"
#define LINE_HELP "A LINE is a port letter and a pin number: B3, c12.\n"
// The help macros are plain string literals that the compiler joins to their neighbours inside the
// CommandInfo texts. Each has to end in its own newline, or the text after it would run on in the
// same line.
#define MODE_HELP                                                            \
    "MODE names a pin mode (what each does is the board's):\n"               \
    "  none        1, token '-': as configured (a write); reported for an\n" \
    "              unconfigured pin\n"                                       \
    "  out1..out5  10..14, tokens O1..O5: output modes, set with a level\n"  \
    "  in1..in4    20..23, tokens I1..I4: input modes, set with a read\n"    \
    "  analog      30, token A1: analog input, set with a read\n"            \
    "The numbers and the tokens are accepted as well.\n"

// The two closing flags appear together on the commands whose handlers look at g_options.json;
// commands that print no result, such as gpio set, give only the first. Keep the two in step when
// a command gains or loses JSON output.
const CommandInfo kGet{"gpio get", "[-s SERIAL | -i N] [--json] LINE...",
                       "Print the levels of lines, as LINE=VALUE on one line.\n" LINE_HELP, true, true};
const CommandInfo kSet{"gpio set", "[-s SERIAL | -i N] [--as-output] LINE=0|1...",
                       "Drive lines low (0) or high (1), in the order given. Every line is\n"
                       "checked first: a line the board does not have, or one in an input or\n"
                       "analog mode, stops the command before any line is driven.\n" LINE_HELP
                       "\n"
                       "      --as-output       switch lines in an input mode to an output\n",
                       true};

// The value lies above the range of a character, so the option parser cannot confuse this
// long-only option with a short option letter.
enum { kAsOutputOption = 0x300 };
const CommandInfo kInfo{"gpio info", "[-s SERIAL | -i N] [--json] [PORT...]",
                        "List every pin of the ports (all of A to H by default) with its mode\n"
                        "and value, as gpioinfo lists lines. The pins of a port are found by\n"
                        "asking for 0, 1, ... until the board answers 'no such pin'.\n",
                        true, true};
const CommandInfo kRead{"gpio read", "[-s SERIAL | -i N] PORT PIN", "Print a pin's value.\n" PIN_HELP, true, true};
const CommandInfo kWrite{"gpio write", "[-s SERIAL | -i N] [--as-output] PORT PIN 0|1",
                         "Drive a pin low (0) or high (1). A pin in an input or analog mode is\n"
                         "refused, with nothing sent that changes it.\n" PIN_HELP
                         "\n"
                         "      --as-output       switch a pin in an input mode to an output\n",
                         true};
const CommandInfo kPwm{"gpio pwm", "[-s SERIAL | -i N] PORT PIN off|VALUE1 VALUE2",
                       "Switch a pin's PWM off, or on with two values (0 to 4294967295, sent\n"
                       "as given; their meaning is the board's).\n" PIN_HELP,
                       true};
const CommandInfo kMode{"gpio mode", "[-s SERIAL | -i N] PORT PIN MODE [0|1]",
                        "Set a pin's mode. An output mode (or none) is set with the level\n"
                        "given; an input or analog mode is set with a read, whose value is\n"
                        "printed.\n" PIN_HELP MODE_HELP,
                        true, true};
const CommandInfo kConfig{"gpio config", "[-s SERIAL | -i N] PORT PIN",
                          "Print a pin's mode (name and number) and value, as the board reports\n"
                          "them.\n" PIN_HELP,
                          true, true};

// Reads operands 0 and 1 without a check of its own, so callers run expect_operands with a minimum
// of at least 2 first.
Line parse_pin(const std::vector<char*>& operands) {
    return Line{parse_gpio_port(operands[0]), parse_gpio_pin(operands[1])};
}

// What a GPIO failure names: "gpio read B3".
std::string pin_context(const Line& line) { return std::string(g_command) + " " + line_name(line); }

// The fields that name a line in every GPIO document.
std::string line_json(const Line& line) {
    // Returns the fields without the surrounding braces, so that callers can add their own after
    // them: B3 gives "line":"B3","port":"B","pin":3, and gpio read appends the value and closes
    // the object.
    return strprintf("\"line\":\"%s\",\"port\":\"%c\",\"pin\":%u", line_name(line).c_str(), line.port, line.pin);
}

// Reads the lines one after another, not as a single snapshot, and collects the values in operand
// order. values[i] belongs to lines[i], which the output loop relies on. A line named twice is
// read and printed twice.
int gpio_get(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kGet, argc, argv);
    // The ceiling of 2048 is one operand for each nameable line: 8 ports, A to H, with pins 0 to
    // 255.
    expect_operands(kGet, operands, 1, 256 * 8);
    std::vector<Line> lines;
    for (char* operand : operands) lines.push_back(parse_line(operand));
    tav_board* board = open_board();
    std::vector<unsigned char> values;
    for (const Line& line : lines) {
        unsigned char value = 0;
        const int result = call_gpio_read(board, line.port, line.pin, &value);
        if (result != 0) die_call(result, pin_context(line).c_str());
        values.push_back(value);
    }
    close_board();
    // The document's opening is added here and its closing in the final printf. Both depend on the
    // same flag, so a change to one needs the other.
    std::string out = g_options.json ? "{\"lines\":[" : "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = line_name(lines[i]);
        if (g_options.json) {
            out += strprintf("%s{\"line\":\"%s\",\"port\":\"%c\",\"pin\":%u,\"value\":%u}", i ? "," : "", name.c_str(),
                             lines[i].port, lines[i].pin, values[i]);
        } else {
            out += strprintf("%s%s=%u", i ? " " : "", name.c_str(), values[i]);
        }
    }
    std::printf("%s%s\n", out.c_str(), g_options.json ? "]}" : "");
    return 0;
}

// Callback for the option parser, shared by gpio set and gpio write. The context must point to a
// bool, as both callers pass &as_output; returning false tells the parser that the option is not
// known here.
bool set_option(int option, const char*, void* context) {
    if (option != kAsOutputOption) return false;
    *static_cast<bool*>(context) = true;
    return true;
}

// Joins the names in the half-open range from first up to, but not including, end, separated by
// spaces. An empty range gives an empty string, which is why gpio_set writes "none" itself in
// those cases.
std::string names_of(const std::vector<std::pair<Line, unsigned char>>& settings, std::size_t first, std::size_t end) {
    std::string names;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first) names += ' ';
        names += line_name(settings[i].first);
    }
    return names;
}

// Works in three passes over the operands: parse them all, check every line's mode, then write.
// The order matters, since a typo in the last operand or an input in the middle must be found
// before the first level changes.
int gpio_set(int argc, char** argv) {
    static const struct option kOptions[] = {
        {"as-output", no_argument, nullptr, kAsOutputOption},
        {nullptr, 0, nullptr, 0},
    };
    bool as_output = false;
    const std::vector<char*> operands = parse_command_line(kSet, argc, argv, "", kOptions, set_option, &as_output);
    expect_operands(kSet, operands, 1, 256 * 8);
    std::vector<std::pair<Line, unsigned char>> settings;
    for (char* operand : operands) {
        char* equals = std::strchr(operand, '=');
        // Has to end the command, because the lines below compute with the pointer and would
        // otherwise use a null one.
        if (equals == nullptr) die_usage(kSet.name, "invalid setting '%s': LINE=0 or LINE=1", operand);
        // Splits at the first equals sign: in B3=1 the pointer difference is 2, so the name is
        // "B3" and the level text starts one character later, at "1". In B3=1=0 the level text is
        // "1=0".
        const std::string name(operand, static_cast<std::size_t>(equals - operand));
        // Repeated lines are kept, not merged. With B3=1 B3=0 the pin is written twice in that
        // order, which makes a short pulse, and ends low.
        settings.emplace_back(parse_line(name.c_str()), parse_level(equals + 1));
    }
    tav_board* board = open_board();
    // Every line is checked before any is driven: one that does not exist,
    // or an input that would silently become an output, stops the command
    // with nothing set.
    for (const auto& [line, level] : settings) {
        int mode = 0;
        // Only the mode matters for this check, so null is passed in place of the value.
        const int result = call_gpio_get_config(board, line.port, line.pin, &mode, nullptr);
        if (result != 0) {
            const std::string text = call_failure_text(result);
            die("%s: %s: %s; no line was set", kSet.name, line_name(line).c_str(), text.c_str());
        }
        // Without --as-output the mode has to be one that pin_mode_is_output accepts. With it, the
        // query above still runs, so a line that does not exist stops the command either way.
        if (!pin_mode_is_output(mode) && !as_output) {
            die("%s: %s is an input (%s); --as-output switches it to an output; no line was set", kSet.name,
                line_name(line).c_str(), pin_mode_name(mode));
        }
    }
    // Writes cannot be undone here, so a failure partway reports how far the command got. With
    // A1=1 B2=1 C3=1 and a failure at B2, i is 1: the message names B2 with the error, then "set:
    // A1" and "not set: C3".
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const Line& line = settings[i].first;
        const int result = call_gpio_write(board, line.port, line.pin, settings[i].second);
        if (result != 0) {
            const std::string text = call_failure_text(result);
            // The failing line itself is named first; whether a write cut by
            // an unplug reached the pin cannot be known.
            const std::string set = i == 0 ? "none" : names_of(settings, 0, i);
            const std::string unset = i + 1 == settings.size() ? "none" : names_of(settings, i + 1, settings.size());
            die("%s: %s: %s; set: %s; not set: %s", kSet.name, line_name(line).c_str(), text.c_str(), set.c_str(),
                unset.c_str());
        }
    }
    close_board();
    return 0;
}

// One pin's answer, kept so that gpio_info can finish its queries before it formats anything.
struct PinInfo {
    unsigned pin;
    int mode;
    unsigned char value;
};

// Gathers first and prints afterwards: found[p] holds the pins of ports[p], so the two vectors
// must grow in the same order. A port given twice is queried and listed twice.
int gpio_info(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kInfo, argc, argv);
    expect_operands(kInfo, operands, 0, 8);
    std::vector<char> ports;
    for (char* operand : operands) ports.push_back(parse_gpio_port(operand));
    // An empty operand list stands for the whole range, so the loops below need no special case
    // for it.
    if (ports.empty()) ports = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};

    tav_board* board = open_board();
    std::vector<std::vector<PinInfo>> found;
    for (const char port : ports) {
        std::vector<PinInfo> pins;
        // Pin numbers are probed upwards from 0, and the first "no such pin" ends the port. A port
        // that answers for all 256 numbers simply runs out of loop. A gap in the numbering would
        // hide the pins after it.
        for (unsigned pin = 0; pin <= 255; ++pin) {
            PinInfo info{pin, 0, 0};
            const int result = call_gpio_get_config(board, port, pin, &info.mode, &info.value);
            // The general result only says that the board refused; the board's own code says why.
            // It is fetched right after the failed call, before another request goes out, and only
            // the no-pin code counts as the end of the port.
            int board_code = 0;
            if (result == TAV_EBOARD && tav_board_error(board, &board_code, nullptr, 0) == 0 &&
                board_code == TAV_BOARD_NO_PIN) {
                break;  // "no such pin": the port ends here
            }
            // Any other failure ends the whole command, so a broken connection is not mistaken for
            // a short port.
            if (result != 0) die_call(result, pin_context(Line{port, pin}).c_str());
            pins.push_back(info);
        }
        // Pushed even when pins is empty, which keeps found lined up with ports; such a port
        // prints "0 pins" or an empty JSON array.
        found.push_back(pins);
    }
    close_board();

    std::string out = g_options.json ? "{\"ports\":[" : "";
    for (std::size_t p = 0; p < ports.size(); ++p) {
        if (g_options.json) {
            out += strprintf("%s{\"port\":\"%c\",\"pins\":[", p ? "," : "", ports[p]);
        } else {
            out += strprintf("port %c - %zu pins:\n", ports[p], found[p].size());
        }
        for (std::size_t i = 0; i < found[p].size(); ++i) {
            const PinInfo& pin = found[p][i];
            const std::string name = line_name(Line{ports[p], pin.pin});
            if (g_options.json) {
                out += strprintf(
                    "%s{\"line\":\"%s\",\"pin\":%u,\"mode\":\"%s\",\"mode_number\":%d,"
                    "\"value\":%u}",
                    i ? "," : "", name.c_str(), pin.pin, pin_mode_name(pin.mode), pin.mode, pin.value);
            } else {
                out += strprintf("\t%s\t%s\t%u\n", name.c_str(), pin_mode_name(pin.mode), pin.value);
            }
        }
        // Closes the pins array and the port object opened at the top of this loop; the line after
        // the loop closes the ports array and the document.
        if (g_options.json) out += "]}";
    }
    if (g_options.json) out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

int gpio_read(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kRead, argc, argv);
    expect_operands(kRead, operands, 2, 2);
    const Line line = parse_pin(operands);
    unsigned char value = 0;
    const int result = call_gpio_read(open_board(), line.port, line.pin, &value);
    if (result != 0) die_call(result, pin_context(line).c_str());
    close_board();
    if (g_options.json) {
        std::printf("{%s,\"value\":%u}\n", line_json(line).c_str(), value);
    } else {
        std::printf("%u\n", value);
    }
    return 0;
}

// Does for one pin what gpio set does for several: parse, ask the mode, then write. A refusal
// leaves the pin as it was, since only the query has been sent by then.
int gpio_write(int argc, char** argv) {
    static const struct option kOptions[] = {
        {"as-output", no_argument, nullptr, kAsOutputOption},
        {nullptr, 0, nullptr, 0},
    };
    bool as_output = false;
    const std::vector<char*> operands = parse_command_line(kWrite, argc, argv, "", kOptions, set_option, &as_output);
    expect_operands(kWrite, operands, 3, 3);
    const Line line = parse_pin(operands);
    const unsigned char level = parse_level(operands[2]);
    tav_board* board = open_board();
    // The board's write makes an input an output without a word; as gpio
    // set does, the pin's mode is asked first.
    int mode = 0;
    int result = call_gpio_get_config(board, line.port, line.pin, &mode, nullptr);
    if (result != 0) die_call(result, pin_context(line).c_str());
    if (!pin_mode_is_output(mode) && !as_output) {
        die("%s: %s is an input (%s); --as-output switches it to an output; the pin was not "
            "written",
            kWrite.name, line_name(line).c_str(), pin_mode_name(mode));
    }
    result = call_gpio_write(board, line.port, line.pin, level);
    if (result != 0) die_call(result, pin_context(line).c_str());
    close_board();
    return 0;
}

// Accepts two shapes, "PORT PIN off" and "PORT PIN VALUE1 VALUE2". The operand count alone allows
// 3 or 4, so the word in the third place decides which count is right.
int gpio_pwm(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kPwm, argc, argv);
    expect_operands(kPwm, operands, 3, 4);
    const Line line = parse_pin(operands);
    const bool off = std::strcmp(operands[2], "off") == 0;
    if (off && operands.size() != 3) die_usage(kPwm.name, "'off' takes no values");
    if (!off && operands.size() != 4) die_usage(kPwm.name, "PWM needs two values, or 'off'");
    unsigned long value1 = 0;
    unsigned long value2 = 0;
    if (!off) {
        value1 = parse_number("PWM value", operands[2], 0xFFFFFFFFUL);
        value2 = parse_number("PWM value", operands[3], 0xFFFFFFFFUL);
    }
    // When switching off, the enable argument is 0 and both values stay at their initial 0.
    const int result = call_gpio_pwm(open_board(), line.port, line.pin, off ? 0 : 1, value1, value2);
    if (result != 0) die_call(result, pin_context(line).c_str());
    close_board();
    return 0;
}

// The requested mode decides the rest: one that pin_mode_is_output accepts needs a level and
// prints nothing, while the others take no level and print the value read as the mode was set.
// Both mismatches are usage errors, caught before the board is opened.
int gpio_mode(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kMode, argc, argv);
    expect_operands(kMode, operands, 3, 4);
    const Line line = parse_pin(operands);
    const int mode = parse_pin_mode(operands[2]);
    const bool output = pin_mode_is_output(mode);
    if (output && operands.size() != 4) {
        die_usage(kMode.name, "%s is set with a level: give 0 or 1", pin_mode_name(mode));
    }
    if (!output && operands.size() == 4) {
        die_usage(kMode.name, "%s is set with a read: give no level", pin_mode_name(mode));
    }
    // The fourth operand exists only in the output case, so it must not be read otherwise; the 0
    // just fills the argument.
    const int level = output ? parse_level(operands[3]) : 0;
    unsigned char value = 0;
    const int result = call_gpio_set_mode(open_board(), line.port, line.pin, mode, level, &value);
    if (result != 0) die_call(result, pin_context(line).c_str());
    close_board();
    if (!output && g_options.json) {
        std::printf("{%s,\"mode\":\"%s\",\"mode_number\":%d,\"value\":%u}\n", line_json(line).c_str(),
                    pin_mode_name(mode), mode, value);
    } else if (!output) {
        std::printf("%u\n", value);
    }
    return 0;
}

// Asks for mode and value in a single call, so both come from the same answer of the board.
int gpio_config(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kConfig, argc, argv);
    expect_operands(kConfig, operands, 2, 2);
    const Line line = parse_pin(operands);
    int mode = 0;
    unsigned char value = 0;
    const int result = call_gpio_get_config(open_board(), line.port, line.pin, &mode, &value);
    if (result != 0) die_call(result, pin_context(line).c_str());
    close_board();
    if (g_options.json) {
        std::printf("{%s,\"mode\":\"%s\",\"mode_number\":%d,\"value\":%u}\n", line_json(line).c_str(),
                    pin_mode_name(mode), mode, value);
    } else {
        std::printf("mode:  %s (%d)\nvalue: %u\n", pin_mode_name(mode), mode, value);
    }
    return 0;
}

// A new subcommand needs a row here as well as its handler and CommandInfo; std::size in cmd_gpio
// picks up the new length by itself.
constexpr Subcommand kSubcommands[] = {
    {"get", gpio_get, "print the levels of lines (B3 B4)"},
    {"set", gpio_set, "drive lines (B3=1 B4=0)"},
    {"info", gpio_info, "list the pins of ports with mode and value"},
    {"read", gpio_read, "print a pin's value"},
    {"write", gpio_write, "drive a pin to 0 or 1"},
    {"pwm", gpio_pwm, "set or switch off a pin's PWM"},
    {"mode", gpio_mode, "set a pin's mode"},
    {"config", gpio_config, "print a pin's mode and value"},
};

}  // namespace

int cmd_gpio(int argc, char** argv) { return run_group("gpio", kSubcommands, std::size(kSubcommands), argc, argv); }

}  // namespace tav_cli
