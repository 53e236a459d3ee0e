// Shared declarations of the tav tool's files.
#ifndef TAV_CLI_H
#define TAV_CLI_H

#include <getopt.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tav_cli {

// Exit statuses: a failure met at run time, and a command line that is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The library's hard limits on one transfer.
constexpr unsigned kMaxI2cRead = 4089;
constexpr unsigned kMaxI2cWrite = 4080;
constexpr unsigned kMaxRawCommand = 4096;
// Message buffers handed to the I2C and GPIO exports; always large enough.
constexpr std::size_t kMessageSize = 4096;

// Options that every board command accepts, before or after its name.
struct GlobalOptions {
    bool verbose = false;
    std::string serial;  // -s: empty when not given
    int position = 0;    // -i: 0 when not given
};
extern GlobalOptions g_options;
extern const char* g_program;
// The command being run ("i2c read"), for messages; null before one is known.
extern const char* g_command;

// --- output.cpp ---------------------------------------------------------
[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A wrong command line: the message, then a pointer to the command's help
// (of g_command when command is null).
[[noreturn]] void die_usage(const char* command, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A failed export: its name, the code in hex and in words, the board's message.
[[noreturn]] void die_result(const char* export_name, int code, const char* message = nullptr);
std::string trim(const std::string& text);
std::string trim_right(const std::string& text);
void print_scan_grid(const unsigned char* addresses, std::size_t count);
void print_dump(unsigned first_offset, const unsigned char* data, std::size_t length);
void print_bytes_line(const unsigned char* data, std::size_t length);
std::string printable(const char* text, std::size_t length);

// Progress of a long transfer; draws only while standard error is a terminal.
class Progress {
public:
    Progress(const char* verb, std::size_t total);
    ~Progress();
    void update(std::size_t done);
    bool shown() const { return shown_; }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

private:
    const char* verb_;
    std::size_t total_;
    bool shown_;
};

// --- parse.cpp ----------------------------------------------------------
// Numbers: decimal, or hexadecimal with a 0x prefix.
unsigned long parse_number(const char* what, const char* text, unsigned long max);
// Hexadecimal with or without 0x: addresses, registers and data bytes.
unsigned long parse_hex(const char* what, const char* text, unsigned long max);
bool try_parse_hex_byte(const char* text, unsigned char* out);
unsigned parse_i2c_address(const char* text);
unsigned parse_i2c_port(const char* text);
char parse_gpio_port(const char* text);
unsigned parse_gpio_pin(const char* text);
unsigned char parse_level(const char* text);
unsigned parse_frequency(const char* text);
// Pin modes by name, token or number; reading rejects the write-only 0.
unsigned char parse_pin_mode(const char* text, bool for_write);
const char* pin_mode_name(unsigned mode);

// --- command_line.cpp ---------------------------------------------------
// Command-line parsing shared by every command. extra_short and extra_long
// are the command's own options, given to handler, which returns false for
// one it does not know.
struct CommandInfo {
    const char* name;   // "i2c read"
    const char* usage;  // operands and options, after the name
    const char* help;   // the rest of the help text
    bool selects_board;
};
using ExtraHandler = bool (*)(int option, const char* argument, void* context);
// Returns the operands (argv without the options), or exits on -h or an error.
std::vector<char*> parse_command_line(const CommandInfo& info, int argc, char** argv,
                                      const char* extra_short = "",
                                      const struct option* extra_long = nullptr,
                                      ExtraHandler handler = nullptr, void* context = nullptr);
void print_command_help(const CommandInfo& info);
// Reports the option getopt_long has just refused (option is '?' or ':').
[[noreturn]] void bad_option(const char* command, int option, char** argv);
void expect_operands(const CommandInfo& info, const std::vector<char*>& operands,
                     std::size_t min, std::size_t max);

// Commands of a group ("i2c scan"): runs the one argv[1] names, or prints
// the group's help.
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};
int run_group(const char* group, const Subcommand* subcommands, std::size_t count, int argc,
              char** argv);

// --- capture.cpp --------------------------------------------------------
// Runs fn with standard output redirected and returns what it printed.
std::string capture_stdout(void (*fn)(void*), void* context);

// --- board_session.cpp --------------------------------------------------
// Opens the board chosen by -s / -i (the first one by default), or exits.
void open_board();
// Closes it; also called by every way out through die().
void close_board();

// --- commands -----------------------------------------------------------
int cmd_list(int argc, char** argv);
int cmd_ping(int argc, char** argv);
int cmd_version(int argc, char** argv);
int cmd_identify(int argc, char** argv);
int cmd_reset(int argc, char** argv);
int cmd_led(int argc, char** argv);
int cmd_raw(int argc, char** argv);
int cmd_i2c(int argc, char** argv);
int cmd_gpio(int argc, char** argv);

}  // namespace tav_cli

#endif  // TAV_CLI_H
