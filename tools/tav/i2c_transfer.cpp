// SPDX-License-Identifier: MIT
// tav i2c transfer: messages in i2ctransfer's syntax, for the two transfer
// shapes the board carries: a write of up to 4 register-address bytes then
// a read from the same device, or a single write.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"

namespace tav_cli {

namespace {

// Turns words such as "w2@0x50 0x00 0x10 r8" into one read or write call on the board.
// parse_messages walks the operands, with parse_head reading each message's head and append_data
// its bytes; i2c_transfer then sorts the result into at most one write and one read and checks
// lengths and addresses. These checks end the process through die_usage and come before
// open_board. Ahead of a read, the written bytes become the register address; a lone write is
// divided into register address and data by lone_write_reg_len.
const CommandInfo kTransfer{"i2c transfer", "[-s SERIAL | -i N] [-a] [-l N] PORT MSG...",
                            "Send I2C messages written as i2ctransfer writes them: {r|w}LENGTH[@ADDR],\n"
                            "a write followed by its LENGTH data bytes. The first message names the\n"
                            "address; a message without one goes to the same device. Bytes that are\n"
                            "read are printed on one line as 0x.. values. A data byte may end with a\n"
                            "suffix that fills the rest of the message, as in i2ctransfer: 0x10= the\n"
                            "same value, 0x10+ counting up, 0xff- counting down ('p' is refused).\n"
                            "\n"
                            "The board carries these shapes, and the tool refuses others before\n"
                            "anything is sent:\n"
                            "  wK@ADDR B1..BK rN     K = 0 to 2 register-address bytes, then N bytes\n"
                            "                        read (1 to 4089) from the same device\n"
                            "  rN@ADDR               a read at the device's address pointer\n"
                            "  wK@ADDR B1..BK        a write of K bytes (1 to 4081), the first of\n"
                            "                        them the register address (see -l)\n"
                            "\n"
                            "  -l, --reg-len N       register-address bytes at the start of a lone\n"
                            "                        write, 0 to 2 (1; 0 for a one-byte write); the\n"
                            "                        bus sees the same bytes either way\n"
                            "  -a, --all             allow the reserved addresses\n",
                            true, true};

// Filled by option() while the command line is parsed, then read by parse_messages' caller and
// lone_write_reg_len.
struct Options {
    int reg_len = -1;  // -1: not given
    bool reserved = false;
};

// Callback for parse_command_line, which hands back the Options pointer as context. Returning
// false marks a letter this command does not handle itself.
bool option(int option, const char* argument, void* context) {
    auto* options = static_cast<Options*>(context);
    switch (option) {
    case 'l':
        options->reg_len = static_cast<int>(parse_number("register length", argument, kMaxRegisterBytes));
        return true;
    case 'a': options->reserved = true; return true;
    default: return false;
    }
}

// Each long name maps to its short letter, so option() needs one case for both spellings. The
// all-zero entry ends the table, as getopt_long requires.
constexpr struct option kOptions[] = {
    {"reg-len", required_argument, nullptr, 'l'},
    {"all", no_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};

// Once parse_messages is done, a write's data holds exactly length bytes and a read's data is
// empty. The address is filled in for every message, given or inherited.
struct Message {
    bool read;
    unsigned long length;
    unsigned address;
    std::vector<unsigned char> data;  // a write's bytes
};

// "r8", "w2@0x51": the kind, the length and the address if given.
bool parse_head(const char* text, bool* read, unsigned long* length, const char** address) {
    if (text[0] != 'r' && text[0] != 'w') return false;
    *read = text[0] == 'r';
    // For "w2@0x51" the body is "2@0x51" and '@' is at index 1, so the address starts at text + 3
    // and the body is cut to "2". The address points into the caller's word, not into this local
    // copy.
    std::string body(text + 1);
    const std::size_t at = body.find('@');
    *address = at == std::string::npos ? nullptr : text + 1 + at + 1;
    if (at != std::string::npos) body.resize(at);
    // An empty or negative length fails here, so "r" and "w-1" are refused. "r8@" passes with an
    // empty address, which parse_i2c_address then rejects.
    return try_parse_number(body.c_str(), length);
}

// A data byte, or one with i2ctransfer's suffix that fills the rest of the
// message: '=' the same value, '+' counting up, '-' counting down (each
// wrapping within a byte).
void append_data(const char* word, Message* message) {
    const std::size_t length = std::strlen(word);
    // A one-character word has no suffix, so a bare "+" is parsed as a data byte and refused.
    const char suffix = length > 1 ? word[length - 1] : '\0';
    if (suffix == 'p') {
        die_usage(kTransfer.name,
                  "the suffix 'p' of '%s' (a pseudo-random sequence) is not supported; give the "
                  "bytes, or use '=', '+' or '-'",
                  word);
    }
    if (suffix != '=' && suffix != '+' && suffix != '-') {
        message->data.push_back(parse_data_byte(word));
        return;
    }
    const std::string number(word, length - 1);
    unsigned char value = parse_data_byte(number.c_str());
    // Fills only what is still missing: in a 4-byte write, 0x00 followed by 0xfe+ gives 00 fe ff
    // 00. The caller has limited length beforehand, which bounds this loop.
    while (message->data.size() < message->length) {
        message->data.push_back(value);
        if (suffix == '+') ++value;
        if (suffix == '-') --value;
    }
}

std::vector<Message> parse_messages(const std::vector<char*>& words, bool reserved) {
    std::vector<Message> messages;
    // There is no step in the loop header: the body moves i past the head and then past each data
    // word it uses. A surplus data word is therefore read as the next message's head and refused
    // there.
    for (std::size_t i = 0; i < words.size();) {
        Message message{};
        const char* address = nullptr;
        if (!parse_head(words[i], &message.read, &message.length, &address)) {
            die_usage(kTransfer.name, "invalid message '%s': {r|w}LENGTH[@ADDR], as w2@0x50 or r8", words[i]);
        }
        if (address != nullptr) {
            message.address = parse_i2c_address(address, reserved);
        } else if (messages.empty()) {
            die_usage(kTransfer.name, "the first message needs an address, as %s@0x50", words[i]);
        } else {
            // Takes the previous message's address, which may itself be inherited.
            message.address = messages.back().address;
        }
        ++i;
        if (!message.read) {
            // Must come before the data loop, since a suffix word would otherwise fill a message
            // of any length. The limit is the loosest one, register and data bytes together;
            // i2c_transfer checks the exact split later.
            if (message.length > kMaxI2cWrite + kMaxRegisterBytes) {
                die_usage(kTransfer.name, "message %zu writes %lu bytes; the board carries at most %u",
                          messages.size() + 1, message.length, kMaxI2cWrite + kMaxRegisterBytes);
            }
            // One word may add many bytes, so the loop counts bytes and not words. "w0" takes no
            // words at all.
            while (message.data.size() < message.length) {
                if (i >= words.size()) {
                    die_usage(kTransfer.name, "message %zu writes %lu bytes but %zu follow", messages.size() + 1,
                              message.length, message.data.size());
                }
                append_data(words[i++], &message);
            }
        }
        messages.push_back(message);
    }
    return messages;
}

// A lone write's first byte is taken as its register address unless -l says
// otherwise; a one-byte write (setting a device's pointer) is all data.
unsigned lone_write_reg_len(const Options& options, const Message& write) {
    if (options.reg_len >= 0) return static_cast<unsigned>(options.reg_len);
    return write.length > 1 ? 1 : 0;
}

}  // namespace

int i2c_transfer(int argc, char** argv) {
    Options options;
    const std::vector<char*> operands = parse_command_line(kTransfer, argc, argv, "l:a", kOptions, option, &options);
    // The port and at least one message word are required; the upper bound is the count itself, so
    // it cannot be exceeded.
    expect_operands(kTransfer, operands, 2, operands.size());
    const unsigned port = parse_i2c_port(operands[0]);
    const std::vector<Message> messages =
        parse_messages(std::vector<char*>(operands.begin() + 1, operands.end()), options.reserved);

    // Map the messages onto one board transfer, or refuse them.
    const Message* write = nullptr;
    // Both pointers refer to elements of messages, which is const and lives until the function
    // returns. After the mapping at least one is set, so a null read means that write is valid.
    const Message* read = nullptr;
    if (messages.size() == 1) {
        (messages[0].read ? read : write) = &messages[0];
    } else if (messages.size() == 2 && !messages[0].read && messages[1].read) {
        write = &messages[0];
        read = &messages[1];
    } else {
        die_usage(kTransfer.name,
                  "the board carries a write followed by a read, or one message; "
                  "these %zu messages cannot be sent as one transfer",
                  messages.size());
    }
    if (read != nullptr) {
        // Ahead of a read the write's own length gives the register length, so -l would have
        // nothing to set.
        if (options.reg_len >= 0) die_usage(kTransfer.name, "-l sets how a lone write is split");
        if (read->length == 0 || read->length > kMaxI2cRead) {
            die_usage(kTransfer.name, "a read carries 1 to %u bytes, not %lu", kMaxI2cRead, read->length);
        }
        if (write != nullptr && write->address != read->address) {
            die_usage(kTransfer.name,
                      "the write goes to 0x%02x and the read to 0x%02x; the board reads back "
                      "from the device it wrote to",
                      write->address, read->address);
        }
        // The lower end is open: "w0@0x50 r8" passes and reads with no register address, like a
        // lone read.
        if (write != nullptr && write->length > kMaxRegisterBytes) {
            die_usage(kTransfer.name,
                      "a write before a read carries a register address of at most %u bytes, "
                      "not %lu",
                      kMaxRegisterBytes, write->length);
        }
    } else {
        const unsigned reg_len = lone_write_reg_len(options, *write);
        // Tested first so that w0 gets this message and not the one about register bytes.
        if (write->length == 0) die_usage(kTransfer.name, "an empty write cannot be sent alone");
        // At least one data byte must remain: -l 2 with w2 fails, as 2 < 3. This also keeps the
        // unsigned subtraction below from wrapping.
        if (write->length < reg_len + 1) {
            die_usage(kTransfer.name, "a write of %lu bytes has no data after %u register bytes", write->length,
                      reg_len);
        }
        // Needed as well as the limit in parse_messages: with -l 0 a write can pass that combined
        // limit and still have too many data bytes.
        if (write->length - reg_len > kMaxI2cWrite) {
            die_usage(kTransfer.name,
                      "a write carries at most %u data bytes after its register "
                      "address, not %lu",
                      kMaxI2cWrite, write->length - reg_len);
        }
    }

    tav_board* board = open_board();
    if (read != nullptr) {
        unsigned long reg = 0;
        const unsigned reg_len = write != nullptr ? static_cast<unsigned>(write->length) : 0;
        // The first byte given becomes the most significant: 0x12 0x34 yields 0x1234. reg_len
        // keeps the width, so leading zero bytes are not lost.
        for (unsigned i = 0; i < reg_len; ++i) reg = (reg << 8) | write->data[i];
        std::vector<unsigned char> data(read->length, 0);
        {
            // The inner block ends the Progress object's life before the board is closed and the
            // bytes are printed.
            Progress progress("reading", data.size());
            progress.begin_call(0, data.size(), 1);
            const int result = call_i2c_read(board, port, read->address, reg, reg_len, data.data(), data.size());
            // die_call exits without unwinding, so no destructor of this block runs; vreport
            // erases the progress line and die closes the board.
            if (result != 0) {
                die_call(result, i2c_context(kTransfer.name, port, read->address, reg, reg_len).c_str());
            }
            progress.update(data.size());
        }
        close_board();
        if (g_options.json) {
            // JSON has no hexadecimal numbers, so the address appears in decimal: 0x50 is printed
            // as 80.
            std::printf("{\"port\":%u,\"address\":%u,\"data\":%s}\n", port, read->address,
                        json_bytes(data.data(), data.size()).c_str());
        } else {
            print_bytes_line(data.data(), data.size());
        }
        return 0;
    }
    const unsigned reg_len = lone_write_reg_len(options, *write);
    unsigned long reg = 0;
    for (unsigned i = 0; i < reg_len; ++i) reg = (reg << 8) | write->data[i];
    // For "w3@0x50 0x10 0xaa 0xbb" the register is 0x10 and the length 2, with the data starting
    // at 0xaa. The earlier checks guarantee a length of at least 1.
    const std::size_t length = write->data.size() - reg_len;
    {
        Progress progress("writing", length);
        progress.begin_call(0, length, 0);
        const int result =
            call_i2c_write(board, port, write->address, reg, reg_len, write->data.data() + reg_len, length);
        if (result != 0) {
            die_call(result, i2c_context(kTransfer.name, port, write->address, reg, reg_len).c_str());
        }
        progress.update(length);
    }
    close_board();
    return 0;
}

}  // namespace tav_cli
