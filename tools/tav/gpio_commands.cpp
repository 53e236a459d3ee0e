// tav gpio: read, write, pwm, mode, config.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

#define PIN_HELP "PORT is a letter A to H, PIN a number 0 to 255.\n"
#define MODE_HELP                                                                   \
    "MODE names a pin mode (what each does is the board's):\n"                    \
    "  none        1, token '-': no mode given (0 and 2 send it as well;\n"        \
    "              0 is for writes only); reported for an unconfigured pin\n"      \
    "  out1..out5  10..14, tokens O1..O5\n"                                        \
    "  in1..in4    20..23, tokens I1..I4 (a write sends O1..O4 for them)\n"        \
    "  analog      30, token A1\n"                                                 \
    "The numbers and the tokens are accepted as well.\n"

const CommandInfo kRead{"gpio read", "[-s SERIAL | -i N] PORT PIN",
                        "Print a pin's value.\n" PIN_HELP, true};
const CommandInfo kWrite{"gpio write", "[-s SERIAL | -i N] PORT PIN 0|1",
                         "Drive a pin low (0) or high (1).\n" PIN_HELP, true};
const CommandInfo kPwm{"gpio pwm", "[-s SERIAL | -i N] PORT PIN off|VALUE1 VALUE2",
                       "Switch a pin's PWM off, or on with two values (0 to 4294967295, sent\n"
                       "as given; their meaning is the board's).\n" PIN_HELP,
                       true};
const CommandInfo kMode{"gpio mode", "[-s SERIAL | -i N] PORT PIN MODE [0|1]",
                        "Read a pin under a pin mode and print its value, or write 0 or 1 to it\n"
                        "under that mode when a value is given.\n" PIN_HELP MODE_HELP,
                        true};
const CommandInfo kConfig{"gpio config", "[-s SERIAL | -i N] PORT PIN",
                          "Print a pin's mode (name and number) and value, as the board reports\n"
                          "them.\n" PIN_HELP,
                          true};

struct Pin {
    char port;
    int pin;
};

Pin parse_pin(const std::vector<char*>& operands) {
    return Pin{parse_gpio_port(operands[0]), static_cast<int>(parse_gpio_pin(operands[1]))};
}

int gpio_read(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kRead, argc, argv);
    expect_operands(kRead, operands, 2, 2);
    const Pin pin = parse_pin(operands);
    open_board();
    unsigned char value = 0;
    char message[kMessageSize] = {};
    const int result = TAV_GpioRead1(pin.port, pin.pin, &value, message);
    if (result != 0) die_result("TAV_GpioRead1", result, message);
    close_board();
    std::printf("%u\n", value);
    return 0;
}

int gpio_write(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kWrite, argc, argv);
    expect_operands(kWrite, operands, 3, 3);
    const Pin pin = parse_pin(operands);
    const unsigned char level = parse_level(operands[2]);
    open_board();
    char message[kMessageSize] = {};
    const int result = TAV_GpioWrite1(pin.port, pin.pin, level, message);
    if (result != 0) die_result("TAV_GpioWrite1", result, message);
    close_board();
    return 0;
}

int gpio_pwm(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kPwm, argc, argv);
    expect_operands(kPwm, operands, 3, 4);
    const Pin pin = parse_pin(operands);
    const bool off = std::strcmp(operands[2], "off") == 0;
    if (off && operands.size() != 3) die_usage(kPwm.name, "'off' takes no values");
    if (!off && operands.size() != 4) die_usage(kPwm.name, "PWM needs two values, or 'off'");
    unsigned value1 = 0;
    unsigned value2 = 0;
    if (!off) {
        value1 = static_cast<unsigned>(parse_number("PWM value", operands[2], 0xFFFFFFFFUL));
        value2 = static_cast<unsigned>(parse_number("PWM value", operands[3], 0xFFFFFFFFUL));
    }
    open_board();
    char message[kMessageSize] = {};
    const int result = TAV_GpioPWM(off ? 0 : 1, pin.port, pin.pin, value1, value2, message);
    if (result != 0) die_result("TAV_GpioPWM", result, message);
    close_board();
    return 0;
}

int gpio_mode(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kMode, argc, argv);
    expect_operands(kMode, operands, 3, 4);
    const Pin pin = parse_pin(operands);
    const bool write = operands.size() == 4;
    const unsigned char mode = parse_pin_mode(operands[2], write);
    const unsigned char level = write ? parse_level(operands[3]) : 0;
    open_board();
    if (write) {
        const int result = TAV_GpioWrite2(mode, pin.port, pin.pin, level);
        if (result != 0) die_result("TAV_GpioWrite2", result);
        close_board();
        return 0;
    }
    unsigned char value = 0;
    const int result = TAV_GpioRead2(mode, pin.port, pin.pin, &value);
    if (result != 0) die_result("TAV_GpioRead2", result);
    close_board();
    std::printf("%u\n", value);
    return 0;
}

int gpio_config(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kConfig, argc, argv);
    expect_operands(kConfig, operands, 2, 2);
    const Pin pin = parse_pin(operands);
    open_board();
    unsigned char mode = 0;
    unsigned char value = 0;
    const int result = TAV_GpioGetConfig(pin.port, pin.pin, &mode, &value);
    if (result != 0) die_result("TAV_GpioGetConfig", result);
    close_board();
    std::printf("mode:  %s (%u)\nvalue: %u\n", pin_mode_name(mode), mode, value);
    return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"read", gpio_read, "print a pin's value"},
    {"write", gpio_write, "drive a pin to 0 or 1"},
    {"pwm", gpio_pwm, "set or switch off a pin's PWM"},
    {"mode", gpio_mode, "read or write a pin under a pin mode"},
    {"config", gpio_config, "print a pin's mode and value"},
};

}  // namespace

int cmd_gpio(int argc, char** argv) {
    return run_group("gpio", kSubcommands, std::size(kSubcommands), argc, argv);
}

}  // namespace tav_cli
