// SPDX-License-Identifier: MIT
// Shared declarations of the tav tool's files.
#ifndef TAV_CLI_H
#define TAV_CLI_H

#include <getopt.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tav.h"

namespace tav_cli {

// Exit statuses: a failure met at run time, and a command line that is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What one board transfer can carry.
constexpr unsigned kMaxI2cRead = TAV_I2C_MAX_READ;
constexpr unsigned kMaxI2cWrite = TAV_I2C_MAX_WRITE;
// As many register-address bytes as the board carries.
constexpr unsigned kMaxRegisterBytes = TAV_I2C_MAX_REGISTER_LENGTH;
constexpr unsigned kMaxRawCommand = 4096;

// Options that every board command accepts, before or after its name.
struct GlobalOptions {
    int verbose = 0;  // -v: 1, -vv: 2
    std::string serial;  // -s: empty when not given
    int position = 0;  // -i: 0 when not given
    std::string path;  // -p: empty when not given
    unsigned timeout_ms = TAV_DEFAULT_TIMEOUT_MS;
    bool checked = false;  // a presence check behind every command
    bool json = false;  // --json, on the commands that have it
};
extern GlobalOptions g_options;
extern const char* g_program;
// The command being run ("i2c read"), for messages; null before one is known.
extern const char* g_command;

// --- output.cpp ---------------------------------------------------------
[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A wrong command line: the message, then a pointer to the command's help
// (of g_command when command is null).
[[noreturn]] void die_usage(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failed handle-API call: the board's code and message for a failure
// reply, "no reply within N ms" for a timeout, the library's text otherwise.
// context says what was being done (null: the command's name).
[[noreturn]] void die_call(int code, const char* context = nullptr);
// What an I2C failure names: "i2c read 0 0x50 0x10" (no register for 0
// register bytes).
std::string i2c_context(const char* command, unsigned port, unsigned address, unsigned long reg, unsigned reg_len);
// The words die_call prints, for callers that go on.
std::string call_failure_text(int code);
// Flushes and closes standard output: status, or 1 after "cannot write
// standard output: ..." when any of it could not be written.
int finish_output(int status);
// A line of diagnostics on standard error ("tav: ..."), after any progress.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printable(const char* text, std::size_t length);
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- format.cpp ---------------------------------------------------------
// The i2cdetect grid of addresses first..last; others stay blank.
void print_scan_grid(const bool found[128], unsigned first, unsigned last);
// The i2cdump layout, rows labelled with register offsets.
void print_dump(unsigned long first_offset, const unsigned char* data, std::size_t length);
// One line of 0x.. bytes, as i2ctransfer prints a read.
void print_bytes_line(const unsigned char* data, std::size_t length);
std::string json_string(const std::string& text);
std::string json_bytes(const unsigned char* data, std::size_t length);

// --- progress.cpp -------------------------------------------------------
// Progress of a long transfer: drawn on standard error only while it is a
// terminal, only for transfers over 1000 bytes or once half a second has
// passed, and erased before anything else is printed. It never changes what
// is sent: the board calls are the same with and without it.
class Progress {
public:
    Progress(const char* verb, std::size_t total);
    ~Progress();
    // The next board call carries bytes [base, base + bytes) in reports of
    // the given direction (0 sent, 1 received); each such report advances
    // the line.
    void begin_call(std::size_t base, std::size_t bytes, int direction);
    void update(std::size_t done);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
};
// Erases a progress line that is on screen (before other output).
void progress_erase();
// Called for every report that crosses the wire.
void progress_report(int direction);

// The same from a signal handler.
void progress_erase_from_signal();

// --- interrupt.cpp ------------------------------------------------------
// SIGINT, SIGTERM, SIGHUP: while a Stoppable lives, the first signal is
// noted for interrupted(); otherwise (or at a second) the tool ends at once,
// as by the signal.
void install_signal_handlers();
struct Stoppable {
    Stoppable();
    ~Stoppable();
    Stoppable(const Stoppable&) = delete;
    Stoppable& operator=(const Stoppable&) = delete;
};
bool interrupted();
// Exits with 128 + the signal's number, after abandon_output().
[[noreturn]] void exit_interrupted();

// --- parse.cpp ----------------------------------------------------------
// Numbers as i2c-tools reads them (strtol, base 0): 0x... hexadecimal, a
// leading 0 octal, other digits decimal; the whole word, not negative.
bool try_parse_number(const char* text, unsigned long* out);
unsigned long parse_number(const char* what, const char* text, unsigned long max, unsigned long min = 0);
// An I2C address 0x00..0x7f; the reserved 0x00-0x07 and 0x78-0x7f only
// with allow_reserved (-a).
unsigned parse_i2c_address(const char* text, bool allow_reserved);
bool i2c_address_reserved(unsigned address);
unsigned parse_i2c_port(const char* text);
unsigned char parse_data_byte(const char* text);
char parse_gpio_port(const char* text);
unsigned parse_gpio_pin(const char* text);
unsigned char parse_level(const char* text);
unsigned long parse_frequency(const char* text);
// Pin modes by name, token or number.
int parse_pin_mode(const char* text);
bool pin_mode_is_output(int mode);
const char* pin_mode_name(int mode);
// A GPIO line as libgpiod's tools name it here: port letter and pin, "B3".
struct Line {
    char port;
    unsigned pin;
};
bool try_parse_line(const char* text, Line* out);
Line parse_line(const char* text);
std::string line_name(const Line& line);

// --- files.cpp ----------------------------------------------------------
// The file's bytes, at most max + 1 of them (more than max: too long for
// the command), or exit 1 with a sentence. "-" is stdin.
std::vector<unsigned char> read_file(const char* path, std::size_t max);
// A file the tool writes. Prepared before the board is touched (a path that
// cannot be written is reported before anything is sent) as a temporary
// file beside it, which replaces it only once all of it is written. A
// device or a pipe is written as it is; "-" is stdout.
struct Output {
    const char* path;
    bool to_stdout;
};
Output open_output(const char* path);
void write_output(const Output& output, const unsigned char* data, std::size_t length);
// On a way out before write_output: the temporary file is removed, and the
// user told that the file is as it was. Called by die().
void abandon_output();
// The same from a signal handler: only the removal.
void abandon_output_from_signal();

// --- command_line.cpp ---------------------------------------------------
// Command-line parsing shared by every command. extra_short and extra_long
// are the command's own options, given to handler, which returns false for
// one it does not know.
struct CommandInfo {
    const char* name;  // "i2c read"
    const char* usage;  // operands and options, after the name
    const char* help;  // the rest of the help text
    bool selects_board;
    bool json = false;  // prints data that --json turns into a document
};
using ExtraHandler = bool (*)(int option, const char* argument, void* context);
// Returns the operands (argv without the options), or exits on -h or an error.
std::vector<char*> parse_command_line(const CommandInfo& info, int argc, char** argv, const char* extra_short = "",
                                      const struct option* extra_long = nullptr, ExtraHandler handler = nullptr,
                                      void* context = nullptr);
void print_command_help(const CommandInfo& info);
// Reports the option getopt_long has just refused (option is '?' or ':').
[[noreturn]] void bad_option(const char* command, int option, char** argv);
void expect_operands(const CommandInfo& info, const std::vector<char*>& operands, std::size_t min, std::size_t max);
// The global options' parsing, shared by main, the groups and every command.
bool global_option(const char* command, int option, const char* argument);
enum { kTimeoutOption = 0x100, kPositionOption, kVersionOption, kJsonOption, kCheckedOption };
extern const struct option kGlobalOptions[];  // ends with a zero entry
extern const char* const kGlobalShort;
// The global options before a command's name (argv[0] is the program or the
// group); command is null at the top, where --version is one of them (then
// -1 is returned). Sets *help for -h. Returns the index of the name.
int leading_options(const char* command, int argc, char** argv, bool* help);

// Commands of a group ("i2c scan"): runs the one argv[1] names, or prints
// the group's help ("tav i2c", "tav i2c help", "tav i2c --help").
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};
int run_group(const char* group, const Subcommand* subcommands, std::size_t count, int argc, char** argv);

// --- board_session.cpp --------------------------------------------------
// Opens the board chosen by -s / -i (the first one by default), with the
// reply timeout and, for -v and progress, the report trace; or exits.
tav_board* open_board();
// One attached board: its HID interfaces, by interface number.
struct AttachedBoard {
    std::vector<tav_board_info> interfaces;
};
// The attached boards, in the order -i counts them (found in one
// enumeration); exits when listing fails.
std::vector<AttachedBoard> attached_boards();
// The board open_board() opened (null before).
tav_board* current_board();
// Closes it; also called by every way out through die().
void close_board();

// --- board_calls.cpp ----------------------------------------------------
// The library's board calls, each told on stderr with -v (one line per
// exchange); same arguments and results.
int call_ping(tav_board* board);
int call_identify(tav_board* board);
int call_reset(tav_board* board);
int call_set_led(tav_board* board, unsigned mode);
int call_firmware_version(tav_board* board, char* version, std::size_t size);
int call_hardware_version(tav_board* board, char* version, std::size_t size);
int call_raw(tav_board* board, const char* command, std::size_t length, char* reply, std::size_t size,
             std::size_t* reply_length);
int call_i2c_scan(tav_board* board, unsigned port, unsigned char* addresses, std::size_t capacity, std::size_t* count);
int call_i2c_set_clock(tav_board* board, unsigned port, unsigned long hertz);
int call_i2c_read(tav_board* board, unsigned port, unsigned address, unsigned long reg, unsigned register_length,
                  unsigned char* data, std::size_t length);
int call_i2c_write(tav_board* board, unsigned port, unsigned address, unsigned long reg, unsigned register_length,
                   const unsigned char* data, std::size_t length);
int call_gpio_write(tav_board* board, char port, unsigned pin, int value);
int call_gpio_read(tav_board* board, char port, unsigned pin, unsigned char* value);
int call_gpio_pwm(tav_board* board, char port, unsigned pin, int enable, unsigned long value1, unsigned long value2);
int call_gpio_set_mode(tav_board* board, char port, unsigned pin, int mode, int value, unsigned char* value_read);
int call_gpio_get_config(tav_board* board, char port, unsigned pin, int* mode, unsigned char* value);

// --- i2c_commands.cpp ---------------------------------------------------
// The failure a device's NACK of its address makes.
bool refused_with_nack(tav_board* board, int result);
// call_i2c_read until the device acknowledges: a part in its write cycle
// (an EEPROM for a few milliseconds after a write) refuses its address with
// a NACK. The part is given up on only when a read that began limit_ms
// after the first is refused, so a slow exchange (a loaded host) never cuts
// the wait short. Returns the last read's result.
int read_when_acknowledged(tav_board* board, unsigned port, unsigned address, unsigned long reg,
                           unsigned register_length, unsigned char* data, std::size_t length, unsigned long limit_ms);

// --- commands -----------------------------------------------------------
int cmd_list(int argc, char** argv);
int cmd_ping(int argc, char** argv);
int cmd_version(int argc, char** argv);
int cmd_identify(int argc, char** argv);
int cmd_reset(int argc, char** argv);
int cmd_led(int argc, char** argv);
int cmd_raw(int argc, char** argv);
int cmd_i2c(int argc, char** argv);
int cmd_eeprom(int argc, char** argv);
int cmd_gpio(int argc, char** argv);
// i2c_transfer.cpp
int i2c_transfer(int argc, char** argv);

}  // namespace tav_cli

#endif  // TAV_CLI_H
