// SPDX-License-Identifier: MIT
// tav i2c: list, scan, read, write, speed (transfer: i2c_transfer.cpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

// Runs the i2c subcommands, from listing ports to reading and writing device registers and setting
// the bus clock. Handlers parse and cross-check options and operands first, then open the board,
// make their calls and format the result. Options from the scan, read and write commands pass
// through one callback into an Options value on the handler's stack. A write may grow into a read,
// merge, write and compare sequence, depending on its mask and readback options. The functions
// after the unnamed namespace retry reads that a device refuses to acknowledge, and cmd_i2c hands
// the subcommand table to run_group.
#define NUMBERS_HELP "ADDR is 0x08 to 0x77 (0x00 to 0x7f with -a). REG is as wide as --reg-len.\n"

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
                        "[-s SERIAL | -i N] [-a] [-l N] [-w] [-x | -o FILE | --json] PORT ADDR REG "
                        "[LEN]",
                        "Write the register address REG to device ADDR, then read LEN bytes\n"
                        "(1 to 4089; 1 by default, as i2cget reads). One byte is printed as\n"
                        "i2cget prints it (0x48), more as an i2cdump block, rows labelled with\n"
                        "register offsets.\n" NUMBERS_HELP
                        "\n"
                        "  -l, --reg-len N       register address bytes, 0 to 2 (1); with 0 the\n"
                        "                        read continues at the device's address pointer\n"
                        "                        and REG must be 0\n"
                        "  -w, --word            read a 16-bit word (2 bytes, the first the low\n"
                        "                        one) and print it as i2cget's word mode: 0x6548\n"
                        "  -x, --raw             print the bytes on one line as 0x.. values\n"
                        "  -o, --output FILE     write the bytes to FILE, raw ('-': stdout)\n"
                        "  -a, --all             allow the reserved addresses\n",
                        true, true};
const CommandInfo kWrite{"i2c write",
                         "[-s SERIAL | -i N] [-a] [-l N] [-m MASK] [-r] PORT ADDR REG "
                         "(BYTE... | -d FILE)",
                         "Write the register address REG and then 1 to 4080 data bytes to device\n"
                         "ADDR, in one transfer. BYTEs are 0 to 255 (0x00 to 0xff).\n" NUMBERS_HELP
                         "\n"
                         "  -l, --reg-len N       register address bytes, 1 to 2 (1; 0 sends the\n"
                         "                        bytes alone, REG being 0)\n"
                         "  -d, --data FILE       send the bytes of FILE ('-': stdin)\n"
                         "  -m, --mask MASK       read-modify-write, as i2cset -m: only the bits\n"
                         "                        set in MASK (0x01 to 0xff) change, in each byte\n"
                         "  -r, --readback        read the bytes back and compare, as i2cset -r\n"
                         "  -a, --all             allow the reserved addresses\n",
                         true};
const CommandInfo kSpeed{"i2c speed", "[-s SERIAL | -i N] PORT HZ",
                         "Set a port's bus clock in hertz (100000, 0x61a80, 400k, 1M). The board\n"
                         "cannot report its clock, so HZ is required.\n",
                         true};

// Shared by scan, read and write, each of which fills in only the options it accepts; the rest
// keep these defaults. The two file names point into the argument text and are not owned.
struct Options {
    unsigned reg_len = 1;
    bool raw = false;
    bool word = false;
    bool readback = false;
    long mask = -1;  // -1: not given
    bool reserved = false;
    bool list = false;
    const char* output = nullptr;
    const char* input = nullptr;
};

// Serves long and short forms alike, because the long option tables return the matching short
// letter. Which letters can arrive is settled by the option string and table each command passes,
// not here.
bool option(int option, const char* argument, void* context) {
    auto* options = static_cast<Options*>(context);
    switch (option) {
    case 'l':
        options->reg_len = static_cast<unsigned>(parse_number("register length", argument, kMaxRegisterBytes));
        return true;
    case 'x': options->raw = true; return true;
    case 'w': options->word = true; return true;
    case 'r': options->readback = true; return true;
    // A mask of 0 is refused by the lower bound of 1, since it would change no bits. That also
    // leaves -1 free to mean that no mask was given.
    case 'm': options->mask = static_cast<long>(parse_number("mask", argument, 0xFF, 1)); return true;
    case 'a': options->reserved = true; return true;
    case 'L': options->list = true; return true;
    case 'o': options->output = argument; return true;
    case 'd': options->input = argument; return true;
    default: return false;
    }
}

// The letters here must agree with the short option string in i2c_read, where a colon marks an
// option that takes an argument. The row of nulls ends the table; without it the parser would run
// past the array.
constexpr struct option kReadOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'}, {"raw", no_argument, nullptr, 'x'},
    {"word", no_argument, nullptr, 'w'},          {"output", required_argument, nullptr, 'o'},
    {"all", no_argument, nullptr, 'a'},           {nullptr, 0, nullptr, 0},
};
constexpr struct option kWriteOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'}, {"mask", required_argument, nullptr, 'm'},
    {"readback", no_argument, nullptr, 'r'},      {"data", required_argument, nullptr, 'd'},
    {"all", no_argument, nullptr, 'a'},           {nullptr, 0, nullptr, 0},
};
constexpr struct option kScanOptions[] = {
    {"all", no_argument, nullptr, 'a'},
    {"list", no_argument, nullptr, 'L'},
    {nullptr, 0, nullptr, 0},
};

// Gives the largest register number that fits the width: 0 for no bytes, 0xFF for 1, 0xFFFF for 2.
// Widths of 4 and more get a constant because shifting by 32 is undefined where unsigned long has
// 32 bits.
unsigned long register_limit(unsigned reg_len) {
    return reg_len == 0 ? 0 : reg_len >= 4 ? 0xFFFFFFFFUL : (1UL << (8 * reg_len)) - 1;
}

// Depends on the final register width, so it is called after all options have been parsed. With a
// width of 0 the only register accepted is 0.
unsigned long parse_register(const char* text, unsigned reg_len) {
    return parse_number("register", text, register_limit(reg_len));
}

// Counts ports by scanning upwards from 0 until the board says there is no such port. Every step
// is a real scan of the bus, and the number of addresses found becomes the device count.
int i2c_list(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kList, argc, argv);
    expect_operands(kList, operands, 0, 0);
    tav_board* board = open_board();
    // A local copy, because the serial is still needed after close_board in the message below. It
    // starts zeroed, so it is a valid string from the outset.
    char serial[TAV_INFO_TEXT] = {};
    tav_board_serial(board, serial, sizeof serial);
    std::string lines;
    unsigned port = 0;
    for (; port <= 255; ++port) {
        unsigned char addresses[256];
        std::size_t count = 0;
        const int result = call_i2c_scan(board, port, addresses, sizeof addresses, &count);
        int board_code = 0;
        // Only the board's no-port code ends the loop quietly. The code is read straight after the
        // failed scan, and any other failure falls through to die_call and ends the command.
        if (result == TAV_EBOARD && tav_board_error(board, &board_code, nullptr, 0) == 0 &&
            board_code == TAV_BOARD_NO_PORT) {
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
    // The port variable outlives the loop and holds the number of ports found, so 0 means that the
    // very first scan hit the end.
    if (port == 0) die("board %s has no I2C port", serial);
    if (g_options.json) lines = "{\"ports\":[" + lines + "]}\n";
    std::fputs(lines.c_str(), stdout);
    return 0;
}

// Scans the whole port and then filters: FIRST and LAST limit what is shown, not which addresses
// are asked for, as call_i2c_scan gets no range.
int i2c_scan(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands = parse_command_line(kScan, argc, argv, "aL", kScanOptions, option, &options);
    expect_operands(kScan, operands, 1, 3);
    if (options.list && g_options.json) die_usage(kScan.name, "choose --list or --json, not both");
    const unsigned port = parse_i2c_port(operands[0]);
    // The defaults move with -a and are then replaced one by one. "i2c scan 0 0x50" therefore
    // shows 0x50 to 0x77, and with -a 0x50 to 0x7f.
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

    // Marks each address once, for the grid and to drop duplicates, while the vector beside it
    // keeps the board's order for the list and JSON forms.
    bool found[128] = {};
    std::vector<unsigned> shown;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned address = addresses[i];
        // This test has to come before the array is indexed: found has 128 entries, so an address
        // such as 0x80 would fall outside it. Such an address is noted and left out.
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
        std::printf("{\"port\":%u,\"first\":%u,\"last\":%u,\"addresses\":[%s]}\n", port, first, last, list.c_str());
    } else if (options.list) {
        for (const unsigned address : shown) std::printf("0x%02x\n", address);
    } else {
        print_scan_grid(found, first, last);
    }
    return 0;
}

// Reads into a buffer of the requested length and then picks one output form. The checks before
// open_output rule out conflicting forms, so the order of the branches at the end decides only
// between compatible options.
int i2c_read(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands =
        parse_command_line(kRead, argc, argv, "l:xwao:", kReadOptions, option, &options);
    expect_operands(kRead, operands, 3, 4);
    // Counts how many of the three output forms were asked for; none is fine and leaves the choice
    // to the length.
    if ((options.raw ? 1 : 0) + (options.output ? 1 : 0) + (g_options.json ? 1 : 0) > 1) {
        die_usage(kRead.name, "choose one of --raw, --output and --json");
    }
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1], options.reserved);
    const unsigned long reg = parse_register(operands[2], options.reg_len);
    // A word sets the default length to 2. An explicit LEN may repeat that but not contradict it,
    // because the word formatting below uses exactly data[0] and data[1].
    unsigned length = options.word ? 2 : 1;
    if (operands.size() == 4) {
        length = static_cast<unsigned>(parse_number("length", operands[3], kMaxI2cRead, 1));
        if (options.word && length != 2) die_usage(kRead.name, "a word is 2 bytes, not %u", length);
    }
    if (options.word && options.raw) die_usage(kRead.name, "choose --word or --raw, not both");
    Output output{};
    // Opened before the board, so a file that cannot be created stops the command before anything
    // is read from the device.
    if (options.output != nullptr) output = open_output(options.output);

    tav_board* board = open_board();
    std::vector<unsigned char> data(length, 0);
    {
        // The extra block ends the progress display's lifetime before the board is closed and the
        // result is printed.
        Progress progress("reading", length);
        progress.begin_call(0, length, 1);
        const int result = call_i2c_read(board, port, address, reg, options.reg_len, data.data(), length);
        if (result != 0) {
            die_call(result, i2c_context(kRead.name, port, address, reg, options.reg_len).c_str());
        }
        progress.update(length);
    }
    close_board();
    if (options.output != nullptr) {
        write_output(output, data.data(), data.size());
    } else if (g_options.json) {
        // JSON keeps the plain bytes and adds the combined value: bytes 0x48 and 0x65 give 0x48 |
        // 0x6500, that is 0x6548, printed in decimal as 25928.
        const std::string word = options.word ? strprintf(",\"word\":%u", data[0] | (data[1] << 8)) : "";
        std::printf(
            "{\"port\":%u,\"address\":%u,\"register\":%lu,\"register_length\":%u,"
            "\"data\":%s%s}\n",
            port, address, reg, options.reg_len, json_bytes(data.data(), data.size()).c_str(), word.c_str());
    } else if (options.word) {
        // SMBus words travel low byte first.
        std::printf("0x%04x\n", data[0] | (data[1] << 8));
    } else if (options.raw || length == 1) {
        print_bytes_line(data.data(), data.size());
    } else {
        // The register number is passed as the starting offset, so the first row is labelled with
        // the register and not with 0.
        print_dump(reg, data.data(), data.size());
    }
    return 0;
}

// Collects the data from operands or a file, merges it with the device's bytes if a mask was
// given, writes it in one transfer and, on request, reads it back. After the merge, data holds
// what is really sent, so the comparison is made against the merged bytes and not the ones typed.
int i2c_write(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands =
        parse_command_line(kWrite, argc, argv, "l:ad:m:r", kWriteOptions, option, &options);
    if (options.input != nullptr) {
        expect_operands(kWrite, operands, 3, 3);
    } else {
        // Passing the actual count as the maximum switches off the general upper limit, so that
        // the check below can report the excess in data bytes. The minimum of 4 also keeps the
        // subtraction of 3 from wrapping.
        expect_operands(kWrite, operands, 4, operands.size());
        if (operands.size() - 3 > kMaxI2cWrite) {
            die_usage(kWrite.name, "too many data bytes: %zu (at most %u)", operands.size() - 3, kMaxI2cWrite);
        }
    }
    const unsigned port = parse_i2c_port(operands[0]);
    const unsigned address = parse_i2c_address(operands[1], options.reserved);
    const unsigned long reg = parse_register(operands[2], options.reg_len);
    std::vector<unsigned char> data;
    for (std::size_t i = 3; i < operands.size(); ++i) data.push_back(parse_data_byte(operands[i]));
    if (options.input != nullptr) {
        // With a file there are exactly three operands, so the loop above added nothing that this
        // assignment could lose.
        data = read_file(options.input, kMaxI2cWrite);
        if (data.empty()) die("'%s' is empty: there is nothing to write", options.input);
        // Relies on read_file handing back more than the limit when the file is too long. The
        // write is then refused as a whole, not cut short.
        if (data.size() > kMaxI2cWrite) {
            die("'%s' holds more than %u bytes; one write carries at most %u", options.input, kMaxI2cWrite,
                kMaxI2cWrite);
        }
    }

    // Both options read from the same register that is written. Without a register address the
    // read would go on from wherever the device's pointer stands, so old or returned bytes would
    // not match the data.
    if ((options.mask >= 0 || options.readback) && options.reg_len == 0) {
        die_usage(kWrite.name, "-m and -r read the register back: give it with -l 1 to 4");
    }

    tav_board* board = open_board();
    const std::string context = i2c_context(kWrite.name, port, address, reg, options.reg_len);
    if (options.mask >= 0) {
        // i2cset -m: the bits outside MASK keep the values the device holds.
        std::vector<unsigned char> old(data.size(), 0);
        // The old bytes cover the same register range as the write, one for each data byte. A
        // failure here ends the command before anything has been written.
        const int result = call_i2c_read(board, port, address, reg, options.reg_len, old.data(), old.size());
        if (result != 0) {
            die("%s: Error: Failed to read old value: %s", context.c_str(), call_failure_text(result).c_str());
        }
        const auto mask = static_cast<unsigned char>(options.mask);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Takes the masked bits from the new byte and the others from the device. With mask
            // 0x0F, new 0x05 and old 0xA3 this gives 0x05 | 0xA0 = 0xA5. The same mask applies to
            // every byte, and the cast drops the high bits that ~ sets after promotion to int.
            data[i] = static_cast<unsigned char>((data[i] & mask) | (old[i] & ~mask));
        }
    }
    {
        Progress progress("writing", data.size());
        progress.begin_call(0, data.size(), 0);
        const int result = call_i2c_write(board, port, address, reg, options.reg_len, data.data(), data.size());
        if (result != 0) die_call(result, context.c_str());
        progress.update(data.size());
    }
    if (options.readback) {
        // The same bytes read back, with a part's write cycle (a few
        // milliseconds of NACKs from an EEPROM) waited out.
        std::vector<unsigned char> back(data.size(), 0);
        // Waits up to about 20 ms for the device to acknowledge again. A failure at this point
        // concerns the readback only, as the write itself has already been accepted.
        const int result =
            read_when_acknowledged(board, port, address, reg, options.reg_len, back.data(), back.size(), 20);
        if (result != 0) {
            die("%s: Warning - readback failed: %s", context.c_str(), call_failure_text(result).c_str());
        }
        // i2cset's words, for one byte and for each byte that differs.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (back[i] == data[i]) continue;
            // Only the first difference is shown in full; later ones are just counted for the
            // summary. The increment after the comparison makes the test true once, and i + 1
            // turns the index into a position counted from 1.
            if (differing++ == 0) {
                note("%s: Warning - data mismatch - wrote 0x%02x, read back 0x%02x%s", context.c_str(), data[i],
                     back[i], data.size() > 1 ? strprintf(" (byte %zu of %zu)", i + 1, data.size()).c_str() : "");
            }
        }
        if (differing > 0) {
            if (differing > 1) note("%s: %zu of %zu bytes differ", context.c_str(), differing, data.size());
            // std::exit leaves from here without reaching the close at the end of the function, so
            // the board is closed first. A mismatch ends with the failure status even though the
            // write was carried out.
            close_board();
            std::exit(finish_output(kExitFailure));
        }
        if (data.size() == 1) {
            std::printf("Value 0x%02x written, readback matched\n", data[0]);
        } else {
            std::printf("%zu bytes written, readback matched\n", data.size());
        }
    }
    close_board();
    return 0;
}

// One operand is let through the count check on purpose, so that leaving out HZ gets an
// explanation with an example command and not a general operand error.
int i2c_speed(int argc, char** argv) {
    const std::vector<char*> operands = parse_command_line(kSpeed, argc, argv);
    expect_operands(kSpeed, operands, 1, 2);
    const unsigned port = parse_i2c_port(operands[0]);
    // Asking is answered without the board: it cannot report its clock.
    if (operands.size() == 1) {
        die_usage(kSpeed.name,
                  "the board cannot report the clock of port %u; give HZ to set it "
                  "('tav i2c speed %u 400k')",
                  port, port);
    }
    const unsigned long hertz = parse_frequency(operands[1]);
    const int result = call_i2c_set_clock(open_board(), port, hertz);
    if (result != 0) die_call(result, strprintf("i2c speed %u %lu", port, hertz).c_str());
    close_board();
    return 0;
}

// All handlers but i2c_transfer are defined above. The order of declarations matters, as the table
// needs each function to be declared before it.
constexpr Subcommand kSubcommands[] = {
    {"list", i2c_list, "list the board's I2C ports"},
    {"scan", i2c_scan, "list the devices on a port"},
    {"read", i2c_read, "read bytes from a device register"},
    {"write", i2c_write, "write bytes to a device register"},
    {"transfer", i2c_transfer, "a write and a read in i2ctransfer's syntax"},
    {"speed", i2c_speed, "set the bus clock"},
};

}  // namespace

// Valid only straight after the failed call, since it asks the board for its latest error. The &&
// chain skips that question unless the board itself refused, so a connection failure does not
// count as a NACK.
bool refused_with_nack(tav_board* board, int result) {
    int board_code = 0;
    return result == TAV_EBOARD && tav_board_error(board, &board_code, nullptr, 0) == 0 && board_code == TAV_BOARD_NACK;
}

// Repeats the read for as long as the device does not acknowledge, and returns the first success
// or other failure at once. The data is meaningful only when the result is 0. Attempts follow one
// another without a pause, so the bus stays busy while waiting.
int read_when_acknowledged(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                           unsigned register_length, unsigned char* data, std::size_t length, unsigned long limit_ms) {
    // The steady clock is unaffected by changes to the system time, which could otherwise cut the
    // wait short or stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // The time is checked before the read, not after it, so at least one attempt is made even
        // with a limit of 0. With 20 ms, a read begun at 19 ms and refused is followed by another;
        // the first one begun at or after 20 ms is final, so the total can slightly exceed the
        // limit.
        const bool last = std::chrono::steady_clock::now() >= deadline;
        const int result = call_i2c_read(board, port, address, reg, register_length, data, length);
        if (last || !refused_with_nack(board, result)) return result;
    }
}

int cmd_i2c(int argc, char** argv) { return run_group("i2c", kSubcommands, std::size(kSubcommands), argc, argv); }

}  // namespace tav_cli
