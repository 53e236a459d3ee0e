// tav i2c: list, scan, read, write, speed (transfer: i2c_transfer.cpp).
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

#define NUMBERS_HELP                                                                 \
    "ADDR is 0x08 to 0x77 (0x00 to 0x7f with -a). REG is as wide as --reg-len.\n"

const CommandInfo kList{"i2c list", "[-s SERIAL | -i N]",
                        "List the board's I2C ports, as 'i2cdetect -l' lists buses, with the\n"
                        "number of devices that answer on each. Ports are found by scanning\n"
                        "0, 1, ... until the board answers 'no such port'.\n",
                        true, true};
const CommandInfo kScan{"i2c scan", "[-s SERIAL | -i N] [-a] [-L | --json] PORT [FIRST [LAST]]",
                        "Scan an I2C port and draw the addresses that answer as i2cdetect does\n"
                        "('--': no answer; blank: outside FIRST..LAST). FIRST and LAST default\n"
                        "to 0x08 and 0x77, the addresses outside being reserved.\n"
                        "\n"
                        "  -a, --all             allow (and by default show) 0x00 to 0x7f\n"
                        "  -L, --list            print the addresses found, one per line\n",
                        true, true};
const CommandInfo kRead{"i2c read",
                        "[-s SERIAL | -i N] [-a] [-l N] [-r | -o FILE | --json] PORT ADDR REG LEN",
                        "Write the register address REG to device ADDR, then read LEN bytes\n"
                        "(1 to 4089), and print them as an i2cdump block, rows labelled with\n"
                        "register offsets.\n" NUMBERS_HELP
                        "\n"
                        "  -l, --reg-len N       register address bytes, 0 to 4 (1); with 0 the\n"
                        "                        read continues at the device's address pointer\n"
                        "                        and REG must be 0\n"
                        "  -r, --raw             print the bytes on one line as 0x.. values\n"
                        "  -o, --output FILE     write the bytes to FILE, raw ('-': stdout)\n"
                        "  -a, --all             allow the reserved addresses\n",
                        true, true};
const CommandInfo kWrite{"i2c write",
                         "[-s SERIAL | -i N] [-a] [-l N] PORT ADDR REG (BYTE... | -d FILE)",
                         "Write the register address REG and then 1 to 4080 data bytes to device\n"
                         "ADDR, in one transfer. BYTEs are 0 to 255 (0x00 to 0xff).\n" NUMBERS_HELP
                         "\n"
                         "  -l, --reg-len N       register address bytes, 0 to 4 (1)\n"
                         "  -d, --data FILE       send the bytes of FILE ('-': stdin)\n"
                         "  -a, --all             allow the reserved addresses\n",
                         true};
const CommandInfo kSpeed{"i2c speed", "[-s SERIAL | -i N] PORT HZ",
                         "Set a port's bus clock in hertz (100000, 0x61a80, 400k, 1M). The board\n"
                         "cannot report its clock, so HZ is required.\n",
                         true};

struct Options {
    unsigned reg_len = 1;
    bool raw = false;
    bool reserved = false;
    bool list = false;
    const char* output = nullptr;
    const char* input = nullptr;
};

bool option(int option, const char* argument, void* context) {
    auto* options = static_cast<Options*>(context);
    switch (option) {
    case 'l':
        options->reg_len =
            static_cast<unsigned>(parse_number("register length", argument, kMaxRegisterBytes));
        return true;
    case 'r': options->raw = true; return true;
    case 'a': options->reserved = true; return true;
    case 'L': options->list = true; return true;
    case 'o': options->output = argument; return true;
    case 'd': options->input = argument; return true;
    default: return false;
    }
}

constexpr struct option kReadOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'}, {"raw", no_argument, nullptr, 'r'},
    {"output", required_argument, nullptr, 'o'},  {"all", no_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};
constexpr struct option kWriteOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'},
    {"data", required_argument, nullptr, 'd'},
    {"all", no_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};
constexpr struct option kScanOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"list", no_argument, nullptr, 'L'},
    {nullptr, 0, nullptr, 0},
};

unsigned long register_limit(unsigned reg_len) {
    return reg_len == 0 ? 0 : reg_len >= 4 ? 0xFFFFFFFFUL : (1UL << (8 * reg_len)) - 1;
}

unsigned long parse_register(const char* text, unsigned reg_len) {
    return parse_number("register", text, register_limit(reg_len));
}

int i2c_list(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kList, argc, argv);
    expect_operands(kList, operands, 0, 0);
    tav_board* board = open_board();
    char serial[TAV_INFO_TEXT] = {};
    tav_board_serial(board, serial, sizeof serial);
    std::string lines;
    unsigned port = 0;
    for (; port <= 255; ++port) {
        unsigned char addresses[256];
        std::size_t count = 0;
        const int result = call_i2c_scan(board, port, addresses, sizeof addresses, &count);
        int board_code = 0;
        if (result == TAV_EBOARD && tav_board_error(board, &board_code, nullptr, 0) == 0 &&
            board_code == 0x03) {
            break;  // "no such port": the ports end here
        }
        if (result != 0) die_call(result, strprintf("i2c scan %u", port).c_str());
        if (g_options.json) {
            lines += strprintf("%s{\"port\":%u,\"serial\":%s,\"devices\":%zu}", port ? "," : "", port,
                               json_string(serial).c_str(), count);
        } else {
            lines += strprintf("port %u\t%s\t%zu device%s\n", port, serial, count, count == 1 ? "" : "s");
        }
    }
    close_board();
    if (port == 0) die("board %s has no I2C port", serial);
    if (g_options.json) lines = "{\"ports\":[" + lines + "]}\n";
    std::fputs(lines.c_str(), stdout);
    return 0;
}

int i2c_scan(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands =
        parse_command_line(kScan, argc, argv, "aL", kScanOptions, option, &options);
    expect_operands(kScan, operands, 1, 3);
    if (options.list && g_options.json) die_usage(kScan.name, "choose --list or --json, not both");
    const unsigned port = parse_i2c_port(operands[0]);
    unsigned first = options.reserved ? 0x00 : 0x08;
    unsigned last = options.reserved ? 0x7F : 0x77;
    if (operands.size() >= 2) first = parse_i2c_address(operands[1], options.reserved);
    if (operands.size() >= 3) last = parse_i2c_address(operands[2], options.reserved);
    if (first > last) {
        die_usage(kScan.name, "FIRST (0x%02x) is above LAST (0x%02x)", first, last);
    }

    tav_board* board = open_board();
    // The board reports at most 255 addresses.
    unsigned char addresses[256] = {};
    std::size_t count = 0;
    const int result = call_i2c_scan(board, port, addresses, sizeof addresses, &count);
    if (result != 0) die_call(result, strprintf("i2c scan %u", port).c_str());
    close_board();

    bool found[128] = {};
    std::vector<unsigned> shown;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned address = addresses[i];
        if (address > 0x7F) {
            note("the board reported address 0x%02x, above 0x7f", address);
        } else if (address >= first && address <= last && !found[address]) {
            found[address] = true;
            shown.push_back(address);
        }
    }
    if (g_options.json) {
        std::string list;
        for (std::size_t i = 0; i < shown.size(); ++i) list += strprintf(i ? ",%u" : "%u", shown[i]);
        std::printf("{\"port\":%u,\"first\":%u,\"last\":%u,\"addresses\":[%s]}\n", port, first, last,
                    list.c_str());
    } else if (options.list) {
        for (const unsigned address : shown) std::printf("0x%02x\n", address);
    } else {
        print_scan_grid(found, first, last);
    }
    return 0;
}

int i2c_read(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands =
        parse_command_line(kRead, argc, argv, "l:rao:", kReadOptions, option, &options);
    expect_operands(kRead, operands, 4, 4);
    if ((options.raw ? 1 : 0) + (options.output ? 1 : 0) + (g_options.json ? 1 : 0) > 1) {
        die_usage(kRead.name, "choose one of --raw, --output and --json");
    }
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1], options.reserved);
    const unsigned long reg = parse_register(operands[2], options.reg_len);
    const unsigned length =
        static_cast<unsigned>(parse_number("length", operands[3], kMaxI2cRead, 1));
    Output output{};
    if (options.output != nullptr) output = open_output(options.output);

    tav_board* board = open_board();
    std::vector<unsigned char> data(length, 0);
    {
        Progress progress("reading", length);
        progress.begin_call(0, length, 1);
        const int result =
            call_i2c_read(board, port, address, reg, options.reg_len, data.data(), length);
        if (result != 0) {
            die_call(result, i2c_context(kRead.name, port, address, reg, options.reg_len).c_str());
        }
        progress.update(length);
    }
    close_board();
    if (options.output != nullptr) {
        write_output(output, data.data(), data.size());
    } else if (g_options.json) {
        std::printf("{\"port\":%u,\"address\":%u,\"register\":%lu,\"register_length\":%u,"
                    "\"data\":%s}\n",
                    port, address, reg, options.reg_len, json_bytes(data.data(), data.size()).c_str());
    } else if (options.raw) {
        print_bytes_line(data.data(), data.size());
    } else {
        print_dump(reg, data.data(), data.size());
    }
    return 0;
}

int i2c_write(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands =
        parse_command_line(kWrite, argc, argv, "l:ad:", kWriteOptions, option, &options);
    if (options.input != nullptr) {
        expect_operands(kWrite, operands, 3, 3);
    } else {
        expect_operands(kWrite, operands, 4, operands.size());
        if (operands.size() - 3 > kMaxI2cWrite) {
            die_usage(kWrite.name, "too many data bytes: %zu (at most %u)", operands.size() - 3,
                      kMaxI2cWrite);
        }
    }
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1], options.reserved);
    const unsigned long reg = parse_register(operands[2], options.reg_len);
    std::vector<unsigned char> data;
    for (std::size_t i = 3; i < operands.size(); ++i) data.push_back(parse_data_byte(operands[i]));
    if (options.input != nullptr) {
        data = read_file(options.input, kMaxI2cWrite);
        if (data.empty()) die("'%s' is empty: there is nothing to write", options.input);
        if (data.size() > kMaxI2cWrite) {
            die("'%s' holds more than %u bytes; one write carries at most %u", options.input,
                kMaxI2cWrite, kMaxI2cWrite);
        }
    }

    tav_board* board = open_board();
    {
        Progress progress("writing", data.size());
        progress.begin_call(0, data.size(), 0);
        const int result =
            call_i2c_write(board, port, address, reg, options.reg_len, data.data(), data.size());
        if (result != 0) {
            die_call(result, i2c_context(kWrite.name, port, address, reg, options.reg_len).c_str());
        }
        progress.update(data.size());
    }
    close_board();
    return 0;
}

int i2c_speed(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kSpeed, argc, argv);
    expect_operands(kSpeed, operands, 1, 2);
    const unsigned port = parse_i2c_port(operands[0]);
    // Asking is answered without the board: it cannot report its clock.
    if (operands.size() == 1) {
        die_usage(kSpeed.name, "the board cannot report the clock of port %u; give HZ to set it "
                  "('tav i2c speed %u 400k')", port, port);
    }
    const unsigned long hertz = parse_frequency(operands[1]);
    const int result = call_i2c_set_clock(open_board(), port, hertz);
    if (result != 0) die_call(result, strprintf("i2c speed %u %lu", port, hertz).c_str());
    close_board();
    return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"list", i2c_list, "list the board's I2C ports"},
    {"scan", i2c_scan, "list the devices on a port"},
    {"read", i2c_read, "read bytes from a device register"},
    {"write", i2c_write, "write bytes to a device register"},
    {"transfer", i2c_transfer, "a write and a read in i2ctransfer's syntax"},
    {"speed", i2c_speed, "set the bus clock"},
};

}  // namespace

int cmd_i2c(int argc, char** argv) {
    return run_group("i2c", kSubcommands, std::size(kSubcommands), argc, argv);
}

}  // namespace tav_cli
