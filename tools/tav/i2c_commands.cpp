// tav i2c: scan, read, write, speed.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

const CommandInfo kScan{"i2c scan", "[-s SERIAL | -i N] PORT",
                        "List the devices that answer on an I2C port, as a grid of addresses\n"
                        "0x00 to 0x7f ('--': no answer).\n",
                        true};
const CommandInfo kRead{"i2c read", "[-s SERIAL | -i N] [-r] [-l N] PORT ADDR REG LEN",
                        "Read LEN bytes (1 to 4089) from register REG of device ADDR and print\n"
                        "them as a hex dump, rows labelled with register offsets. ADDR and REG\n"
                        "are hexadecimal; LEN and PORT decimal.\n"
                        "\n"
                        "  -l, --reg-len N       register address length in bytes, 0 to 2 (1)\n"
                        "  -r, --raw             print the bytes on one line as 0x.. values\n",
                        true};
const CommandInfo kWrite{"i2c write", "[-s SERIAL | -i N] [-l N] PORT ADDR REG BYTE...",
                         "Write 1 to 4080 bytes to register REG of device ADDR. ADDR, REG and\n"
                         "the BYTEs are hexadecimal.\n"
                         "\n"
                         "  -l, --reg-len N       register address length in bytes, 0 to 2 (1)\n",
                         true};
const CommandInfo kSpeed{"i2c speed", "[-s SERIAL | -i N] PORT [HZ]",
                         "Set a port's bus clock (100000, 400k, 1M), or print the clock that\n"
                         "the library last set. The library does not ask the board, so in a\n"
                         "new process the query prints the default, 100000 Hz.\n",
                         true};

// Transfers above this many bytes take over a second of reports; on a
// terminal they go in chunks of kChunk so that progress can be shown.
constexpr unsigned kProgressThreshold = 1000;
constexpr unsigned kChunk = 512;
// A block transfer starts at 11 bytes; chunks never fall below it but the last.
static_assert(kChunk >= 11);

struct TransferOptions {
    unsigned reg_len = 1;
    bool raw = false;
};

bool transfer_option(int option, const char* argument, void* context) {
    auto* options = static_cast<TransferOptions*>(context);
    switch (option) {
    case 'l':
        options->reg_len = static_cast<unsigned>(parse_number("register length", argument, 2));
        return true;
    case 'r': options->raw = true; return true;
    default: return false;
    }
}

const struct option kTransferOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'},
    {"raw", no_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

unsigned long register_limit(unsigned reg_len) {
    return reg_len == 0 ? 0 : (1UL << (8 * reg_len)) - 1;
}

// The register of a chunk that starts `offset` bytes into the transfer;
// devices that auto-increment wrap at the end of their register space.
int chunk_register(unsigned reg, unsigned reg_len, std::size_t offset) {
    if (reg_len == 0) return 0;
    return static_cast<int>((reg + offset) & register_limit(reg_len));
}

int i2c_scan(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kScan, argc, argv);
    expect_operands(kScan, operands, 1, 1);
    const unsigned port = parse_i2c_port(operands[0]);
    open_board();
    // The count is one byte, so 256 entries always hold every address.
    unsigned char count = 0;
    unsigned char addresses[256] = {};
    char message[kMessageSize] = {};
    const int result = TAV_I2cScanBus(static_cast<int>(port), &count, addresses,
                                      static_cast<int>(sizeof addresses), message);
    if (result != 0) die_result("TAV_I2cScanBus", result, message);
    close_board();
    print_scan_grid(addresses, count);
    return 0;
}

int i2c_read(int argc, char** argv) {
    TransferOptions options;
    const std::vector<char*> operands = parse_command_line(kRead, argc, argv, "l:r",
                                                           kTransferOptions, transfer_option,
                                                           &options);
    expect_operands(kRead, operands, 4, 4);
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1]);
    const unsigned reg =
        static_cast<unsigned>(parse_hex("register", operands[2], register_limit(options.reg_len)));
    const unsigned length = static_cast<unsigned>(parse_number("length", operands[3], kMaxI2cRead));
    if (length == 0) die_usage(kRead.name, "invalid length '0': read at least 1 byte");

    open_board();
    std::vector<unsigned char> data(length, 0);
    Progress progress("reading", length);
    const unsigned chunk = progress.shown() && length > kProgressThreshold ? kChunk : length;
    char message[kMessageSize] = {};
    for (std::size_t done = 0; done < length;) {
        const unsigned part = std::min<unsigned>(chunk, length - static_cast<unsigned>(done));
        const int result = TAV_I2cRead(static_cast<int>(port), static_cast<int>(address),
                                       chunk_register(reg, options.reg_len, done),
                                       static_cast<int>(options.reg_len), part,
                                       data.data() + done, 8, message);
        if (result != 0) die_result("TAV_I2cRead", result, message);
        done += part;
        progress.update(done);
    }
    close_board();
    if (options.raw) {
        print_bytes_line(data.data(), data.size());
    } else {
        print_dump(reg, data.data(), data.size());
    }
    return 0;
}

int i2c_write(int argc, char** argv) {
    TransferOptions options;
    const std::vector<char*> operands = parse_command_line(kWrite, argc, argv, "l:",
                                                           kTransferOptions, transfer_option,
                                                           &options);
    if (options.raw) die_usage(kWrite.name, "--raw is an option of 'i2c read'");
    expect_operands(kWrite, operands, 4, operands.size());
    if (operands.size() - 3 > kMaxI2cWrite) {
        die_usage(kWrite.name, "too many data bytes: %zu (at most %u)", operands.size() - 3,
                  kMaxI2cWrite);
    }
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1]);
    const unsigned reg =
        static_cast<unsigned>(parse_hex("register", operands[2], register_limit(options.reg_len)));
    std::vector<unsigned char> data;
    for (std::size_t i = 3; i < operands.size(); ++i) {
        unsigned char byte = 0;
        if (!try_parse_hex_byte(operands[i], &byte)) {
            die_usage(kWrite.name, "invalid data byte '%s': must be hexadecimal 00 to ff",
                      operands[i]);
        }
        data.push_back(byte);
    }

    open_board();
    const unsigned length = static_cast<unsigned>(data.size());
    Progress progress("writing", length);
    const unsigned chunk = progress.shown() && length > kProgressThreshold ? kChunk : length;
    char message[kMessageSize] = {};
    for (std::size_t done = 0; done < length;) {
        const unsigned part = std::min<unsigned>(chunk, length - static_cast<unsigned>(done));
        const int result = TAV_I2cWrite(static_cast<int>(port), static_cast<int>(address),
                                        chunk_register(reg, options.reg_len, done),
                                        static_cast<int>(options.reg_len), part,
                                        data.data() + done, 8, message);
        if (result != 0) die_result("TAV_I2cWrite", result, message);
        done += part;
        progress.update(done);
    }
    close_board();
    return 0;
}

int i2c_speed(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kSpeed, argc, argv);
    expect_operands(kSpeed, operands, 1, 2);
    const unsigned port = parse_i2c_port(operands[0]);
    if (operands.size() == 1) {
        int frequency = 0;
        TAV_I2cGetFrequency(static_cast<int>(port), &frequency);
        std::printf("%d\n", frequency);
        return 0;
    }
    const unsigned frequency = parse_frequency(operands[1]);
    open_board();
    const int result = TAV_I2cSetFrequency(static_cast<int>(port), static_cast<int>(frequency));
    if (result != 0) die_result("TAV_I2cSetFrequency", result);
    close_board();
    return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"scan", i2c_scan, "list the devices on a port"},
    {"read", i2c_read, "read bytes from a device register"},
    {"write", i2c_write, "write bytes to a device register"},
    {"speed", i2c_speed, "set or query the bus clock"},
};

}  // namespace

int cmd_i2c(int argc, char** argv) {
    return run_group("i2c", kSubcommands, std::size(kSubcommands), argc, argv);
}

}  // namespace tav_cli
