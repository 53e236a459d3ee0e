// SPDX-License-Identifier: MIT
// tav eeprom: read, write and verify 24-series EEPROMs: writes split at page
// boundaries, each page followed by acknowledge polling (or a fixed wait)
// while the part completes its write cycle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>

#include "cli.h"

namespace tav_cli {

namespace {

// Handles the "eeprom" command group: reading an EEPROM to a dump, JSON or a file, writing an
// image to it, and comparing it with an image. Each command runs the same path: parse() fills an
// Options, parse_eeprom() turns that and the two operands into an Eeprom, and the transfer loops
// ask the Eeprom for the device and register of each offset. Usage mistakes and unusable image
// files are caught before the board is opened, so they cost no bus traffic. Writing must go chunk
// by chunk with a wait after each one, because a part in its write cycle does not answer.
// Comparison reads back just as many bytes as the image holds.
#define GEOMETRY_HELP                                                              \
    "\n"                                                                           \
    "The part is named with -t, or its geometry given in full (all three of\n"     \
    "--size, --page and --address-bytes); there is no default.\n"                  \
    "  -t, --type PART       the part, by its Linux at24 name: 24c00, 24c01,\n"    \
    "                        24c02, 24c04, 24c08, 24c16, 24c32, 24c64, 24c128,\n"  \
    "                        24c256, 24c512, 24c1024, 24c2048\n"                   \
    "      --size N          size in bytes\n"                                      \
    "      --page N          page size, a power of two up to 2048\n"               \
    "      --address-bytes N register-address bytes, 1 or 2; memory beyond them\n" \
    "                        continues at the next device addresses, as on a\n"    \
    "                        24C04..24C16\n"                                       \
    "                        (with -t, these may only repeat the part's values)\n" \
    "  -a, --all             allow the reserved addresses\n"

// Used in front of GEOMETRY_HELP by string-literal concatenation. GEOMETRY_HELP opens with a
// newline, which leaves the blank line between the two blocks, so this text needs none at its end.
#define WRITE_HELP                                                                    \
    "      --write-time MS   longest write cycle of the part (10): after each page\n" \
    "                        the device is polled until it acknowledges, for up to\n" \
    "                        MS milliseconds\n"                                       \
    "      --no-poll         wait MS after each page instead of polling\n"

// parse() tells the three commands apart by the address of these objects, not by their content: a
// copy of kRead handed to it would be taken for another command.
const CommandInfo kRead{"eeprom read", "[-s SERIAL | -i N] GEOMETRY [-o FILE] PORT ADDR",
                        "Read the whole EEPROM at ADDR and print it as an i2cdump block, or\n"
                        "write it to FILE. GEOMETRY is -t PART, or --size N --page N\n"
                        "--address-bytes 1|2.\n"
                        "\n"
                        "  -o, --output FILE     write the bytes to FILE, raw ('-': stdout)\n" GEOMETRY_HELP,
                        true, true};
const CommandInfo kWrite{"eeprom write", "[-s SERIAL | -i N] GEOMETRY -d FILE PORT ADDR",
                         "Write FILE to the EEPROM at ADDR from offset 0, page by page, then\n"
                         "read it back and compare. A file longer than the EEPROM is refused.\n"
                         "GEOMETRY is -t PART, or --size N --page N --address-bytes 1|2.\n"
                         "\n"
                         "  -d, --data FILE       the image to write ('-': stdin)\n"
                         "      --no-verify       do not read the image back\n" WRITE_HELP GEOMETRY_HELP,
                         true};
const CommandInfo kVerify{"eeprom verify", "[-s SERIAL | -i N] GEOMETRY -d FILE PORT ADDR",
                          "Read the EEPROM at ADDR and compare it with FILE from offset 0; the\n"
                          "differing offsets are printed and the status is 1. GEOMETRY is\n"
                          "-t PART, or --size N --page N --address-bytes 1|2.\n"
                          "\n"
                          "  -d, --data FILE       the image to compare with ('-': stdin)\n" GEOMETRY_HELP,
                          true};

// These options have no short letter. Their values start at 0x200, above any character code, so
// option() can switch over them and over letters such as 't' in one statement.
enum {
    kSizeOption = 0x200,
    kPageOption,
    kAddressBytesOption,
    kWriteTimeOption,
    kNoPollOption,
    kNoVerifyOption,
};

constexpr unsigned long kMaxSize = 0x80000;  // 512 KiB: 8 devices of 64 KiB
// The help text in GEOMETRY_HELP states this limit in words, so the two have to change together.
constexpr unsigned long kMaxPage = 2048;

// The 24-series parts, by the names the kernel's at24 driver gives them,
// with their datasheets' geometry. Where makers differ the smaller page is
// taken: a write shorter than the part's page is safe, a longer one wraps
// over bytes it was not meant for. Parts past 256 bytes with one address
// byte (24c04..24c16), and past 64 KiB with two (24c1024, 24c2048), take
// the higher address bits from consecutive device addresses, which is how
// the tool reaches them.
struct Part {
    const char* name;
    // Size divided by the bytes one device address can reach gives the number of device addresses
    // taken: 24c16 is 2048 / 256 = 8, 24c2048 is 262144 / 65536 = 4.
    unsigned long size;
    unsigned address_bytes;
    unsigned long page;
};
// A part added here shows up in the error messages through part_names(), but the list in
// GEOMETRY_HELP is typed by hand and needs the same addition. No size or page may be 0, since the
// offset arithmetic divides by the page and takes size - 1.
constexpr Part kParts[] = {
    {"24c00", 16, 1, 1},  // byte writes only
    {"24c01", 128, 1, 8},
    {"24c02", 256, 1, 8},
    {"24c04", 512, 1, 16},
    {"24c08", 1024, 1, 16},
    {"24c16", 2048, 1, 16},
    {"24c32", 4096, 2, 32},
    {"24c64", 8192, 2, 32},
    {"24c128", 16384, 2, 64},
    {"24c256", 32768, 2, 64},
    {"24c512", 65536, 2, 128},
    // 256-byte pages on some makes, 128 on others: 128 is safe on all.
    {"24c1024", 131072, 2, 128},
    {"24c2048", 262144, 2, 128},
};

// Joins the table's names as "24c00, 24c01, ..." in table order, for the messages that tell the
// user what -t accepts.
std::string part_names() {
    std::string names;
    for (const Part& part : kParts) {
        if (!names.empty()) names += ", ";
        names += part.name;
    }
    return names;
}

// Zero and null mean "not given", which is why option() refuses a typed 0 for the three geometry
// numbers: it could not be told from an absent option. The two file names are kept as pointers to
// the argument text, not copied, so that text must outlive this struct.
struct Options {
    const Part* part = nullptr;  // -t
    unsigned long size = 0;  // 0: not given
    unsigned long page = 0;  // 0: not given
    unsigned address_bytes = 0;  // 0: not given
    unsigned long write_time_ms = 10;
    bool poll = true;
    bool verify = true;
    bool reserved = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

// The comparison ignores case, so "24C04" finds 24c04. The pointer returned is into the static
// table and stays valid for the whole run. There is no null result: an unknown name ends in
// die_usage().
const Part* parse_part(const char* text) {
    for (const Part& part : kParts) {
        if (strcasecmp(text, part.name) == 0) return &part;
    }
    // Its second half answers at ADDR + 4, not at the next address.
    if (strcasecmp(text, "24c1025") == 0) {
        die_usage(nullptr,
                  "a 24c1025 keeps its upper 64 KiB at the device address 4 above the "
                  "first, which -t cannot follow: treat its halves as two 24c512, at ADDR and "
                  "ADDR + 4");
    }
    die_usage(nullptr,
              "unknown EEPROM part '%s': one of %s (or give --size, --page and "
              "--address-bytes)",
              text, part_names().c_str());
}

// The callback parse() hands to parse_command_line(), with the Options as context. False means
// that the option is not one of this group's. Limits that concern one value are checked here;
// whether the values fit each other is left to resolve_geometry() and parse_eeprom().
bool option(int option, const char* argument, void* context) {
    auto* o = static_cast<Options*>(context);
    switch (option) {
    case 't': o->part = parse_part(argument); return true;
    case kSizeOption:
        o->size = parse_number("size", argument, kMaxSize);
        if (o->size == 0) die_usage(nullptr, "invalid size '0'");
        return true;
    case kPageOption:
        o->page = parse_number("page size", argument, kMaxPage);
        // A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0
        // and passes, 48 & 47 is 32 and is refused. Zero would pass that test too, hence its own
        // check. Powers of two also make pages line up with the 256-byte or 64 KiB blocks.
        if (o->page == 0 || (o->page & (o->page - 1)) != 0) {
            die_usage(nullptr, "invalid page size '%s': a power of two, 1 to %lu", argument, kMaxPage);
        }
        return true;
    case kAddressBytesOption:
        o->address_bytes = static_cast<unsigned>(parse_number("address bytes", argument, 2));
        if (o->address_bytes == 0) die_usage(nullptr, "invalid address bytes '0': 1 or 2");
        return true;
    // Milliseconds, at most one minute. Unlike the geometry numbers, 0 is not refused here, as
    // this field has a real default rather than a "not given" value.
    case kWriteTimeOption: o->write_time_ms = parse_number("write time", argument, 60000); return true;
    case kNoPollOption: o->poll = false; return true;
    case kNoVerifyOption: o->verify = false; return true;
    case 'a': o->reserved = true; return true;
    case 'd': o->input = argument; return true;
    case 'o': o->output = argument; return true;
    default: return false;
    }
}

// Entries shared by the three option tables. The last one carries no trailing comma, so the tables
// write it after the macro.
#define GEOMETRY_OPTIONS                                                                          \
    {"type", required_argument, nullptr, 't'}, {"size", required_argument, nullptr, kSizeOption}, \
        {"page", required_argument, nullptr, kPageOption},                                        \
        {"address-bytes", required_argument, nullptr, kAddressBytesOption}, {                     \
        "all", no_argument, nullptr, 'a'                                                          \
    }

// The word "struct" is needed here: the function option() above hides the getopt type of the same
// name. The all-zero entry ends the table, as getopt_long requires.
constexpr struct option kReadOptions[] = {
    GEOMETRY_OPTIONS,
    {"output", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};
constexpr struct option kWriteOptions[] = {
    GEOMETRY_OPTIONS,
    {"data", required_argument, nullptr, 'd'},
    {"write-time", required_argument, nullptr, kWriteTimeOption},
    {"no-poll", no_argument, nullptr, kNoPollOption},
    {"no-verify", no_argument, nullptr, kNoVerifyOption},
    {nullptr, 0, nullptr, 0},
};
constexpr struct option kVerifyOptions[] = {
    GEOMETRY_OPTIONS,
    {"data", required_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0},
};

// Where each byte of the EEPROM lives on the bus.
struct Eeprom {
    unsigned port;
    unsigned address;  // the first device address
    unsigned long size;
    unsigned long page;
    unsigned address_bytes;
    unsigned long block;  // bytes reachable at one device address
    const Part* part;  // null for a geometry given in full

    unsigned device(unsigned long offset) const { return address + static_cast<unsigned>(offset / block); }
    unsigned long reg(unsigned long offset) const { return offset % block; }
    unsigned long block_end(unsigned long offset) const { return (offset / block + 1) * block; }
};

// A wrong guess of the geometry writes bytes the image never covered (a
// 24C02's one address byte on a 24C32 lands the page writes all over it),
// so there is no default: the part is named, or all of its geometry given.
// With -t the geometry options may only repeat the part's own values.
void resolve_geometry(const CommandInfo& info, const Options& o, Eeprom* e) {
    if (o.part != nullptr) {
        const Part& part = *o.part;
        // Both texts may come from temporaries: they live until the call that made them ends, and
        // this does not keep them.
        const auto contradicts = [&](const char* given, const std::string& its) {
            die_usage(info.name,
                      "-t %s has %s, not %s: leave out -t to give a geometry of "
                      "your own (--size, --page and --address-bytes)",
                      part.name, its.c_str(), given);
        };
        if (o.size != 0 && o.size != part.size) {
            contradicts(strprintf("--size %lu", o.size).c_str(), strprintf("%lu bytes", part.size));
        }
        if (o.page != 0 && o.page != part.page) {
            contradicts(strprintf("--page %lu", o.page).c_str(), strprintf("%lu-byte pages", part.page));
        }
        if (o.address_bytes != 0 && o.address_bytes != part.address_bytes) {
            contradicts(strprintf("--address-bytes %u", o.address_bytes).c_str(),
                        strprintf("%u address byte%s", part.address_bytes, part.address_bytes == 1 ? "" : "s"));
        }
        e->size = part.size;
        e->page = part.page;
        e->address_bytes = part.address_bytes;
        e->part = &part;
        return;
    }
    std::vector<const char*> missing;
    if (o.size == 0) missing.push_back("--size");
    if (o.page == 0) missing.push_back("--page");
    if (o.address_bytes == 0) missing.push_back("--address-bytes");
    // Nothing given at all gets a message that introduces both ways of naming the part. With one
    // or two values missing, the user has evidently chosen the full geometry, so the message below
    // names just the gaps.
    if (missing.size() == 3) {
        die_usage(info.name,
                  "name the EEPROM with -t PART (%s), or give its geometry in full: "
                  "--size N --page N --address-bytes 1|2",
                  part_names().c_str());
    }
    if (!missing.empty()) {
        const std::string list = missing.size() == 1 ? missing[0] : strprintf("%s and %s", missing[0], missing[1]);
        die_usage(info.name,
                  "%s %s missing: the geometry is given in full (--size N --page N "
                  "--address-bytes 1|2), or the part named with -t PART (%s)",
                  list.c_str(), missing.size() == 1 ? "is" : "are", part_names().c_str());
    }
    e->size = o.size;
    e->page = o.page;
    e->address_bytes = o.address_bytes;
    e->part = nullptr;
}

// Expects exactly the two operands parse() has checked for, PORT and then ADDR. The block size
// depends on the address bytes, so the geometry is resolved before the range of device addresses
// can be worked out.
Eeprom parse_eeprom(const CommandInfo& info, const Options& o, const std::vector<char*>& operands) {
    Eeprom e{};
    e.port = parse_i2c_port(operands[0]);
    e.address = parse_i2c_address(operands[1], o.reserved);
    resolve_geometry(info, o, &e);
    // One address byte reaches 1 << 8 = 256 bytes, two reach 1 << 16 = 65536.
    e.block = 1UL << (8 * e.address_bytes);
    // Rounded up, so a part smaller than a block still counts as one device: 128 bytes give (128 +
    // 255) / 256 = 1, and 512 bytes give 767 / 256 = 2.
    const unsigned long devices = (e.size + e.block - 1) / e.block;
    // A named part takes its block-select bits from the low bits of the
    // device address: a 24c04 answers at 0x50 and 0x51, never at 0x51 and
    // 0x52. Started elsewhere, offset 0 would be another block.
    if (e.part != nullptr && devices > 1 && e.address % devices != 0) {
        die_usage(info.name,
                  "a %s answers at %lu device addresses from a multiple of %lu (its block-select "
                  "bits are the low address bits): give its first, 0x%02x, not 0x%02x",
                  e.part->name, devices, devices, e.address - static_cast<unsigned>(e.address % devices), e.address);
    }
    // Eight devices from 0x74 end at 0x74 + 8 - 1 = 0x7b, which needs -a. This also stops sizes
    // that are within kMaxSize but too large for one address byte: 512 KiB in 256-byte blocks
    // would take 2048 device addresses.
    const unsigned last = e.address + static_cast<unsigned>(devices) - 1;
    if (last > 0x7F || (!o.reserved && i2c_address_reserved(last))) {
        die_usage(info.name,
                  "%lu bytes with %u address byte%s take device addresses 0x%02x to 0x%02x; "
                  "that runs past %s",
                  e.size, e.address_bytes, e.address_bytes == 1 ? "" : "s", e.address, last,
                  o.reserved ? "0x7f" : "0x77 (-a allows the reserved addresses)");
    }
    return e;
}

// A failure at offset: what was being done, where on the bus, the board's
// words, and (for a refusal past the first device or register) a hint that
// the part named or the geometry given does not fit the part there.
[[noreturn]] void eeprom_failed(int result, const Eeprom& e, const char* doing, unsigned long offset) {
    std::string hint;
    int board_code = 0;
    // The hint is for errors the board itself reported. A NACK inside the first block gets none:
    // there the first device address did not answer, which points to a wrong ADDR or an absent
    // part as much as to the geometry. A NACK from offset block onwards means a later device
    // address is silent, as when a 24c02 is called a 24c04.
    if (result == TAV_EBOARD && tav_board_error(current_board(), &board_code, nullptr, 0) == 0 &&
        (board_code != TAV_BOARD_NACK || offset >= e.block)) {
        const unsigned last = e.device(e.size - 1);
        const std::string given =
            e.part != nullptr ? strprintf("-t %s", e.part->name) : strprintf("--size %lu", e.size);
        hint = strprintf("; is the %s right? %s takes %u address byte%s and device%s 0x%02x%s",
                         e.part != nullptr ? "part" : "geometry", given.c_str(), e.address_bytes,
                         e.address_bytes == 1 ? "" : "s", last == e.address ? "" : "s", e.address,
                         last == e.address ? "" : strprintf(" to 0x%02x", last).c_str());
    }
    // The register is printed with two hex digits per address byte, so 0x05 with one and 0x0005
    // with two.
    die("%s %u 0x%02x: %s at 0x%04lx (device 0x%02x, register 0x%0*lx): %s%s", g_command, e.port, e.address, doing,
        offset, e.device(offset), static_cast<int>(e.address_bytes * 2), e.reg(offset),
        call_failure_text(result).c_str(), hint.c_str());
}

// Ctrl-C between two transfers: the line on screen is cleared, and where
// the command stopped is said (no page is left half written).
void stop_if_interrupted(const char* verb, unsigned long done, unsigned long total) {
    if (!interrupted()) return;
    progress_erase();
    note("%s: stopped after %lu of %lu bytes %s (offset 0x%04lx)", g_command, done, total, verb, done);
    exit_interrupted();
}

// Reads from offset 0. length must not exceed e.size, or the offsets would run on to device
// addresses that were not checked; callers pass either the size itself or an image length that
// read_image() has limited.
std::vector<unsigned char> read_eeprom(tav_board* board, const Eeprom& e, unsigned long length) {
    std::vector<unsigned char> data(length, 0);
    Progress progress("reading", length);
    for (unsigned long offset = 0; offset < length;) {
        // Pages do not matter for reading, but a block does: the register address cannot count
        // past it, so the next byte needs the next device address. The chunk is also held to the
        // longest read one call may make.
        const unsigned long end = std::min({length, e.block_end(offset), offset + kMaxI2cRead});
        progress.begin_call(offset, end - offset, 1);
        const int result = call_i2c_read(board, e.port, e.device(offset), e.reg(offset), e.address_bytes,
                                         data.data() + offset, end - offset);
        if (result != 0) eeprom_failed(result, e, "reading", offset);
        offset = end;
        progress.update(offset);
        if (offset < length) stop_if_interrupted("read", offset, length);
    }
    return data;
}

// Until the device acknowledges again after a page write: a one-byte read of
// the page.
void wait_for_write_cycle(tav_board* board, const Eeprom& e, const Options& o, unsigned long offset) {
    // Without polling the full write time is spent on each chunk: a 256-byte image in 8-byte pages
    // at 10 ms sleeps 32 times, 320 ms in all.
    if (!o.poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(o.write_time_ms));
        return;
    }
    unsigned char byte = 0;
    const int result = read_when_acknowledged(board, e.port, e.device(offset), e.reg(offset), e.address_bytes, &byte, 1,
                                              o.write_time_ms);
    if (result == 0) return;
    // A NACK is the normal answer during the write cycle, so one that is still there when the time
    // is up gets its own message with the limit. Other failures are reported as a failed transfer.
    if (!refused_with_nack(board, result)) eeprom_failed(result, e, "polling after the write", offset);
    die("the EEPROM at 0x%02x did not acknowledge within %lu ms of the write at 0x%04lx", e.device(offset),
        o.write_time_ms, offset);
}

// Returns only if the bytes match; otherwise it ends the command. found must be at least as long
// as expected, since it is indexed by expected's length.
void compare(const std::vector<unsigned char>& expected, const std::vector<unsigned char>& found, const char* path) {
    std::vector<unsigned long> differing;
    for (unsigned long i = 0; i < expected.size(); ++i) {
        if (expected[i] != found[i]) differing.push_back(i);
    }
    if (differing.empty()) return;
    std::string list;
    // The message lists the first eight differences and gives the total count, so a blank or wrong
    // part does not flood the terminal.
    const std::size_t shown = std::min<std::size_t>(differing.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned long at = differing[i];
        list += strprintf("%s0x%04lx (file 0x%02x, EEPROM 0x%02x)", i ? ", " : "", at, expected[at], found[at]);
    }
    if (shown < differing.size()) list += ", ...";
    die("verify failed: %zu of %zu bytes differ from '%s': %s", differing.size(), expected.size(), path, list.c_str());
}

std::vector<unsigned char> read_image(const Options& o, const Eeprom& e) {
    // read_file() reads at most one byte beyond the limit it is given. For a 24c02 that is 257
    // bytes, enough for the size test below to tell a file that is too long without reading all of
    // it.
    std::vector<unsigned char> image = read_file(o.input, e.size);
    if (image.empty()) die("'%s' is empty", o.input);
    if (image.size() > e.size) {
        die("'%s' holds more than the EEPROM's %lu bytes", o.input, e.size);
    }
    return image;
}

// Returns the operands and fills *o. info has to be one of the three objects above, as its address
// selects both the long and the short options; anything but kRead and kWrite gets verify's table.
std::vector<char*> parse(const CommandInfo& info, Options* o, int argc, char** argv) {
    const struct option* options = &info == &kRead ? kReadOptions : &info == &kWrite ? kWriteOptions : kVerifyOptions;
    const std::vector<char*> operands =
        parse_command_line(info, argc, argv, &info == &kRead ? "at:o:" : "at:d:", options, option, o);
    expect_operands(info, operands, 2, 2);
    // write and verify cannot work without an image. read has no -d and needs no check, as its -o
    // is optional.
    if (&info != &kRead && o->input == nullptr) die_usage(info.name, "-d FILE is missing");
    return operands;
}

int eeprom_read(int argc, char** argv) {
    Options o;
    const Stoppable stoppable;
    const std::vector<char*> operands = parse(kRead, &o, argc, argv);
    const Eeprom e = parse_eeprom(kRead, o, operands);
    Output output{};
    // Opened before the board, so a path that cannot be written is reported before a long read. A
    // regular file is not replaced until write_output() renames the finished temporary over it.
    if (o.output != nullptr) output = open_output(o.output);
    const std::vector<unsigned char> data = read_eeprom(open_board(), e, e.size);
    close_board();
    // -o takes precedence over JSON: with a file or '-', the raw bytes are written and nothing
    // else is printed here.
    if (o.output != nullptr) {
        write_output(output, data.data(), data.size());
    } else if (g_options.json) {
        std::printf("{\"port\":%u,\"address\":%u,\"size\":%lu,\"data\":%s}\n", e.port, e.address, e.size,
                    json_bytes(data.data(), data.size()).c_str());
    } else {
        // print_dump() works out its last offset as length - 1 and so needs at least one byte,
        // which holds because a size of 0 is refused.
        print_dump(0, data.data(), data.size());
    }
    return 0;
}

// The image is read and checked in full before the first write, so an empty or overlong file
// leaves the EEPROM untouched. A failure later on leaves the pages already written as they are.
int eeprom_write(int argc, char** argv) {
    Options o;
    const Stoppable stoppable;
    const std::vector<char*> operands = parse(kWrite, &o, argc, argv);
    const Eeprom e = parse_eeprom(kWrite, o, operands);
    const std::vector<unsigned char> image = read_image(o, e);
    tav_board* board = open_board();
    {
        Progress progress("writing", image.size());
        for (unsigned long offset = 0; offset < image.size();) {
            // The next page boundary after offset: with 16-byte pages, offset 16 gives (16 / 16 +
            // 1) * 16 = 32. A write running past it would wrap to the start of the page.
            const unsigned long page_end = (offset / e.page + 1) * e.page;
            // The block limit matters when the page given is larger than a block: with one address
            // byte and --page 512, chunks stop at 256, where the device address changes. The last
            // chunk may be shorter than a page.
            const unsigned long end = std::min({page_end, e.block_end(offset), image.size()});
            progress.begin_call(offset, end - offset, 0);
            const int result = call_i2c_write(board, e.port, e.device(offset), e.reg(offset), e.address_bytes,
                                              image.data() + offset, end - offset);
            if (result != 0) eeprom_failed(result, e, "writing", offset);
            // Needed after the last chunk as well, because the read-back follows at once and a
            // busy part would refuse it. Coming before the interrupt check, it also lets Ctrl-C
            // take effect only once the chunk's write cycle is over.
            wait_for_write_cycle(board, e, o, offset);
            offset = end;
            progress.update(offset);
            if (offset < image.size()) stop_if_interrupted("written", offset, image.size());
        }
    }
    // Covers just the image's length; what the EEPROM holds beyond it is neither written nor
    // compared.
    if (o.verify) compare(image, read_eeprom(board, e, image.size()), o.input);
    close_board();
    return 0;
}

// The same read and comparison as after a write, with no write to the part. The board is closed
// before comparing, since the bytes are in memory by then and a difference ends the command inside
// compare().
int eeprom_verify(int argc, char** argv) {
    Options o;
    const Stoppable stoppable;
    const std::vector<char*> operands = parse(kVerify, &o, argc, argv);
    const Eeprom e = parse_eeprom(kVerify, o, operands);
    const std::vector<unsigned char> image = read_image(o, e);
    const std::vector<unsigned char> found = read_eeprom(open_board(), e, image.size());
    close_board();
    compare(image, found, o.input);
    return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"read", eeprom_read, "read a whole EEPROM"},
    {"write", eeprom_write, "write an image page by page, then verify it"},
    {"verify", eeprom_verify, "compare an EEPROM with an image"},
};

}  // namespace

int cmd_eeprom(int argc, char** argv) { return run_group("eeprom", kSubcommands, std::size(kSubcommands), argc, argv); }

}  // namespace tav_cli
