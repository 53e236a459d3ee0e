// SPDX-License-Identifier: MIT
// The virtual board: the board's firmware modelled in software. It takes the
// 64-byte output reports a host writes and answers with the input reports of
// the reply, with simulated I2C devices, GPIO ports, an LED, versions, reset
// and identify, optional reply timing and faults.
//
// Wire behaviour (docs/protocol.md describes the wire for both sides)
// --------------
// Output reports: byte 0 is the report ID (1; reports with another ID are
// dropped). A report that starts a command and whose bytes 1..2 are ">B"
// begins a transfer block: bytes 1..62 carry block bytes and byte 63 the
// sequence byte (1..9, 0 for the 10th, 11.., 0x0A on the last). Any other
// report carries 63 bytes of text; a text command ends at its first newline
// and the bytes after it in that report are ignored. A report that starts a
// command but does not begin with ">" is refused at once (kMalformed), so junk
// never leaves the board waiting for a newline; so is a line that reaches 4096
// bytes without one. The rest of a refused line, up to its newline, is
// swallowed without an answer.
//
// Replies: "<1" [ "|" fields ] "\n" or "<0|" code "|" message "\n", cut into
// input reports of 64 bytes (ID 1, 63 payload bytes, zero-filled after the
// newline). A reply is at most 4095 bytes; longer answers are refused with
// kBadLength.
//
//   >P\n                         <1|PONG\n
//   >D|V\n                       <1|<firmware version>\n      (default 1.0.0)
//   >D|HWVER\0\n                 <1|<hardware version>\n      (default 1.0)
//   >D|IDENTIFY\0\n              <1\n     counts identify requests
//   >D|RESET\0\n                 <1\n     pins, PWM, LED and I2C clocks return
//                                         to power-on state; I2C memory and
//                                         input levels are kept
//   >D|LED\0|d\n                 <1\n     d is "0".."9"
//   (the zero byte after a board-control keyword may also be left out)
//   >I|p|S\n                     <1| N | a1 a2 .. \n   N and the addresses are
//                                         raw bytes, addresses ascending
//   >I|p|F|hz\n                  <1\n     hz hex, 1..1000000
//   >I|p|R|dd|rrrr|ll|n\n        <1|AB|CD|..\n  one hex field per byte; "<1\n"
//                                         for n = 0
//   >I|p|W|dd|rrrr|ll|n|b1|..|\n <1\n     exactly n data bytes
//   >B type port dev16 reg32 rlen width len16 [data] \n  (big-endian)
//        type 1 read             <1| Lhi Llo data \n   (raw)
//        type 2 write            <1\n
//   >G|W|X|pp|v|\n               <1\n     drives the pin (an unconfigured or
//                                         input pin becomes O1)
//   >G|R|X|pp|\n                 <1|v|\n  level in hex
//   >G|P|X|pp|0|\n               <1\n     PWM off
//   >G|P|X|pp|1|v1|v2|\n         <1\n     PWM on with the two values (hex)
//   >G|v2|M|W|X:pp|v|\n          <1\n     sets output mode M ("-": as >G|W)
//                                         and the level; input modes and "A1"
//                                         (analog pins are inputs) refused
//   >G|v2|M|R|X:pp|\n            <1|v|\n  sets mode M ("-" keeps the mode)
//                                         and reads
//   >G|v2|-|G|X:pp|\n            <1|MM|v|\n  two-character mode token, "--"
//                                         for an unconfigured pin
//
// I2C at the wire level: every transfer becomes the bytes the bus carries
// (see i2c_device.h). The register-address length (ll, rlen) is 0 to 2; the
// register address goes out as that many bytes, most significant first, and
// a register address that does not fit in them is refused (kRegisterRange).
// A write is START, address+W, register bytes, data, STOP; a read with
// register bytes is START, address+W, register bytes, repeated START,
// address+R, the data, STOP; with rlen 0 only the read part. What the bytes
// mean is the device's business: a 24-series EEPROM takes them as its
// address pointer, a register device as its register pointer. A NACK of the
// address (nobody there, an EEPROM in its write cycle) is kNack; a NACK of a
// later byte is kDataNack; a device model that broke is kDeviceFailed, with
// the model's own words as the message.
//
// GPIO reads: an output pin reads back the level it drives; an input or
// unconfigured pin reads the level set by set_input_level (default 0); an
// analog ("A1") pin reads its input level as an 8-bit value.

#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <memory>
#include <vector>

#include "i2c_device.h"
#include "tav_board.h"

namespace tavsim {

namespace detail {
class Fields;
}

struct InputReport {
    std::array<std::uint8_t, 64> bytes;
    Clock::time_point ready_at;
};

// Error codes of failure replies ("<0|" code in hex "|" message "\n"), the
// codes of the public header; the message text sent with each is given next
// to it.
namespace board_error {
inline constexpr int kUnknownCommand = TAV_BOARD_UNKNOWN_COMMAND;  // "unknown command"
inline constexpr int kMalformed = TAV_BOARD_MALFORMED;  // "malformed command"
inline constexpr int kBadPort = TAV_BOARD_NO_PORT;  // "no such port"
inline constexpr int kBadPin = TAV_BOARD_NO_PIN;  // "no such pin"
inline constexpr int kNack = TAV_BOARD_NACK;  // "no device at address" (I2C NACK)
inline constexpr int kRegisterRange = TAV_BOARD_REGISTER_RANGE;  // "register out of range"
inline constexpr int kBadLength =
    TAV_BOARD_BAD_LENGTH;  // "bad transfer length" (reply would exceed 4095 bytes, or a count mismatch)
inline constexpr int kBadMode = TAV_BOARD_BAD_MODE;  // "bad pin mode" (unknown token, or an input mode for a write)
inline constexpr int kBadValue = TAV_BOARD_BAD_VALUE;  // "bad value" (level, flag, LED digit, clock, data width)
inline constexpr int kBadSequence =
    TAV_BOARD_BAD_SEQUENCE;  // "bad block sequence" (a block report out of order, or too many)
inline constexpr int kDataNack = TAV_BOARD_DATA_NACK;  // "data not acknowledged" (a byte after the address NACKed)
inline constexpr int kDeviceFailed =
    TAV_BOARD_DEVICE_FAILED;  // the device model failed; the message says which and how
}  // namespace board_error

// The message sent with a code, as above; "error" for an unknown code.
std::string_view board_error_message(int code);

enum class PinMode : std::uint8_t { None, O1, O2, O3, O4, O5, I1, I2, I3, I4, A1 };

// The token of a mode as commands carry it: "-", "O1".."O5", "I1".."I4", "A1".
std::string_view pin_mode_token(PinMode mode);

struct PinState {
    PinMode mode = PinMode::None;
    std::uint8_t level = 0;  // driven level (output modes)
    std::uint8_t input_level = 0;  // what the outside world applies (inputs, analog)
    bool pwm_enabled = false;
    std::uint32_t pwm_value1 = 0;
    std::uint32_t pwm_value2 = 0;
};

inline constexpr int kGpioPorts = 8;  // "A".."H"
inline constexpr std::uint32_t kDefaultI2cClock = 100000;
inline constexpr std::uint32_t kMaxI2cClock = 1000000;
inline constexpr std::size_t kMaxReply = 4095;
inline constexpr int kMaxRegisterAddressBytes = 2;  // the firmware takes at most two
inline constexpr auto kFrame = std::chrono::milliseconds(1);

// The frame model's limit for one exchange of `output_reports` command
// reports and `reply_reports` reply reports, in steady state: (n + m) frames.
// Each report crosses the bus in a frame of its own, and a command cannot be
// taken before the frame after the one in which its reply's last report
// became readable, so back-to-back exchanges repeat every n + m frames (a 1+1
// exchange: 2 ms, 500 a second). This is also the time from writing a command
// just after a frame boundary to its last reply report being readable, less
// that instant.
Clock::duration frame_model_exchange_time(int output_reports, int reply_reports);

class VirtualBoard {
public:
    // Serial "SIM0001", firmware "1.0.0", hardware "1.0", two I2C ports at
    // 100000 Hz: port 0 has a 256-byte EEPROM at 0x50, a 4 KiB EEPROM at 0x51
    // and a sensor at 0x68; port 1 has a 256-byte EEPROM at 0x50. EEPROMs
    // start erased (0xFF). GPIO ports A..H with 16 pins each, unconfigured.
    VirtualBoard();

    VirtualBoard& serial(std::wstring s);
    const std::wstring& serial() const { return serial_; }
    VirtualBoard& firmware_version(std::string v);
    VirtualBoard& hardware_version(std::string v);
    // Number of I2C ports (default 2); devices on removed ports are dropped.
    VirtualBoard& i2c_ports(int count);
    // A device at `address` and the span() - 1 addresses after it; devices
    // it overlaps are removed. Adds ports as needed. Throws
    // std::out_of_range for a port above 255 or addresses past 0x7F.
    VirtualBoard& attach_i2c(int port, int address, std::shared_ptr<I2cDevice> device);
    // Removes the device answering at `address`; false when there is none.
    bool detach_i2c(int port, int address);
    // The device answering at `address`, or null.
    I2cDevice* i2c_device(int port, int address) const;
    // The base addresses of a port's devices, ascending; empty for no port.
    std::vector<int> i2c_addresses(int port) const;
    // A 24-series EEPROM (erased, 0xFF) of `size` bytes (Eeprom24).
    VirtualBoard& eeprom(int port, int address, std::size_t size,
                         Clock::duration write_time = Eeprom24::kDefaultWriteTime);
    // A register device of 256 registers with a one-byte pointer; register
    // kSensorIdRegister holds kSensorIdValue and ignores writes, the others
    // start at 0.
    VirtualBoard& sensor(int port, int address);
    static std::shared_ptr<RegisterDevice> make_sensor();
    static constexpr int kSensorIdRegister = 0x0F;
    static constexpr std::uint8_t kSensorIdValue = 0x5A;
    VirtualBoard& clear_i2c();
    VirtualBoard& gpio_pins(int per_port);  // 1..256
    VirtualBoard& reply_delay(std::chrono::microseconds d);
    // USB full speed, 1 ms frames on a grid anchored at the first report the
    // board sees: an output report is taken at the first boundary after its
    // write (and at least a frame after the previous one); the reply's first
    // report is readable a frame after the command's last report was taken,
    // each further one a frame later. reply_delay adds to these times.
    VirtualBoard& frame_model(bool on);
    VirtualBoard& no_reply(bool on);
    // The first reply report starts with "!" instead of "<".
    VirtualBoard& malformed_reply(bool on);
    // The board carries n more reports (output and input counted together)
    // and is unplugged after the last of them; reply reports past it are
    // never sent. Negative: never.
    VirtualBoard& unplug_after_reports(int n);

    // Faults at a moment a test chooses: the next `n` commands fail in one
    // way (a new call replaces what is left of the last; n = 0 clears it).
    //   Nack     the next n I2C commands meet a bus where nobody
    //            acknowledges: transfers answer kNack, a scan finds nothing;
    //   Delay    the next n replies become readable `delay` late;
    //   NoReply  the next n commands are carried out but not answered;
    //   Unplug   the nth command is not answered and the board is unplugged.
    enum class Fault : std::uint8_t { None, Nack, Delay, NoReply, Unplug };
    VirtualBoard& fail_next(Fault fault, int n, std::chrono::microseconds delay = {});
    // What is left of it.
    int faults_left() const { return fault_count_; }

    // Reply faults, each counted in replies from the call that sets it (the
    // nth reply after it, the 2nth, ...); n = 0 turns the fault off. They
    // combine: a reply is sent, then its duplicate, then the stray, each
    // counting as a report sent (unplug_after_reports cuts them too).
    //
    // After every nth reply, one stray input report that answers nothing,
    // sent after the reply's last report and readable with it (under the
    // frame model, a frame after it). Following rather than preceding the
    // reply, it is waiting input when the host writes its next command, and
    // never stands in for the reply itself. It is either a copy of the first
    // report of one of the last 8 earlier replies, or junk: "<", 1 to 61 printable
    // bytes of which the first is never '0' or '1' (so it never reads as a
    // reply), and a newline, zero-filled. Which kind and which bytes follow
    // from `seed` alone: the same seed and the same commands give the same
    // reports. With no earlier reply, the stray is junk.
    VirtualBoard& stray_every(int n, std::uint32_t seed = 1);
    // Every nth reply's last report is sent twice, the copy readable with it
    // (under the frame model, a frame after it).
    VirtualBoard& duplicate_every(int n);
    // Every nth reply becomes readable `delay` later than it would have; the
    // replies after it keep their own timing but never come before it, as
    // the board answers in order.
    VirtualBoard& late_every(int n, std::chrono::microseconds delay);

    // The board's side of one output report (report ID first), received at
    // `now`. Appends the input reports of any reply that this report
    // completes to `out`.
    void receive(const std::uint8_t* report, std::size_t length, Clock::time_point now, std::vector<InputReport>& out);
    bool unplugged() const { return unplugged_; }

    // Inspection and stimulus for tests.
    int i2c_port_count() const { return static_cast<int>(ports_.size()); }
    bool has_i2c_device(int port, int address) const { return i2c_device(port, address) != nullptr; }
    // The memory of the device at the address; throws std::out_of_range
    // when there is no device or it shows none.
    std::vector<std::uint8_t>& i2c_memory(int port, int address);
    const std::vector<std::uint8_t>& i2c_memory(int port, int address) const;
    std::uint32_t i2c_clock(int port) const;
    // Port letter 'A'..'H'; throws std::out_of_range for a pin that is not there.
    const PinState& pin(char port, int pin) const;
    VirtualBoard& set_input_level(char port, int pin, std::uint8_t level);
    int gpio_pin_count() const { return pins_per_port_; }
    int led_mode() const { return led_mode_; }
    int reset_count() const { return reset_count_; }
    int identify_count() const { return identify_count_; }
    std::uint64_t command_count() const { return command_count_; }
    // The last complete command (text line with its newline, or the whole block).
    const std::string& last_command() const { return last_command_; }
    std::uint64_t reports_received() const { return reports_received_; }
    std::uint64_t reports_sent() const { return reports_sent_; }
    // Replies the board has started to send (faults count these).
    std::uint64_t replies_sent() const { return replies_sent_; }

private:
    struct I2cSlot {
        std::shared_ptr<I2cDevice> device;
        int base = 0;
    };
    struct I2cPort {
        std::map<int, I2cSlot> addresses;  // every address a device answers at
        std::uint32_t clock = kDefaultI2cClock;
    };

    I2cPort& port_at(int port);
    PinState& pin_ref(char port, int pin);
    void power_on_state();
    void execute(std::string_view line);
    void execute_block(const std::uint8_t* block, std::size_t length);
    void command_board(std::string_view rest);
    void command_i2c(std::string_view rest);
    void command_gpio(std::string_view rest);
    void command_gpio_v2(detail::Fields& fields);
    bool find_pin(std::string_view port, std::string_view pin_digits, PinState*& out);
    void reply_value(std::uint8_t value);
    void i2c_transfer(bool read, int port, long address, std::uint32_t reg, int rlen, std::size_t count,
                      const std::uint8_t* data, bool raw_reply);
    void i2c_scan(I2cPort& port);
    bool bus_failed(const BusResult& result, int address);
    void ok();
    void fail(int code);
    void fail(int code, std::string_view message);
    void emit(Clock::time_point now, std::vector<InputReport>& out);
    bool send_report(const InputReport& report, std::vector<InputReport>& out);
    bool out_of_reports() const;
    std::uint64_t next_random();
    void make_stray(std::array<std::uint8_t, 64>& bytes);

    std::wstring serial_ = L"SIM0001";
    std::string firmware_ = "1.0.0";
    std::string hardware_ = "1.0";
    std::vector<I2cPort> ports_;
    int pins_per_port_ = 16;
    std::vector<PinState> pins_;  // kGpioPorts * pins_per_port_
    int led_mode_ = 0;
    int reset_count_ = 0;
    int identify_count_ = 0;

    std::chrono::microseconds reply_delay_{0};
    bool frame_model_ = false;
    bool no_reply_ = false;
    bool malformed_reply_ = false;
    long long unplug_after_ = -1;
    bool unplugged_ = false;

    // Reply faults: a fault hits reply k when (k - its base) is a positive
    // multiple of its period.
    struct EveryNth {
        std::uint64_t period = 0;
        std::uint64_t base = 0;
        bool hits(std::uint64_t reply) const { return period != 0 && reply > base && (reply - base) % period == 0; }
    };
    Fault fault_ = Fault::None;
    int fault_count_ = 0;
    std::chrono::microseconds fault_delay_{0};
    bool take_fault(Fault kind);

    EveryNth stray_;
    EveryNth duplicate_;
    EveryNth late_;
    std::chrono::microseconds late_delay_{0};
    std::uint64_t random_state_ = 0;
    // First reports of the last replies, for stray copies: a ring, so that
    // no reply allocates.
    static constexpr std::size_t kStrayHistory = 8;
    std::array<std::array<std::uint8_t, 64>, kStrayHistory> history_{};
    std::size_t history_size_ = 0;
    std::size_t history_next_ = 0;
    std::array<std::uint8_t, 64> stray_bytes_{};
    // No report is readable before this: the last report of a late reply.
    Clock::time_point in_order_after_{};

    // Reassembly of the command in progress.
    std::string line_;
    std::vector<std::uint8_t> block_;
    int block_reports_ = 0;
    bool in_block_ = false;
    int block_error_ = 0;
    bool discarding_ = false;  // swallowing the rest of a refused line

    // When the command being carried out was taken (under the frame model,
    // the frame boundary); what devices see as the time.
    Clock::time_point now_{};

    // Reply being built for the command just completed.
    std::string reply_;
    bool has_reply_ = false;

    // Frame model clock: a 1 ms grid anchored at the first report the board
    // saw. Each direction carries at most one report per frame.
    bool frame_origin_set_ = false;
    Clock::time_point frame_origin_{};
    Clock::time_point last_taken_{};
    Clock::time_point last_ready_{};
    Clock::time_point next_frame_after(Clock::time_point t) const;

    std::uint64_t command_count_ = 0;
    std::string last_command_;
    std::uint64_t reports_received_ = 0;
    std::uint64_t reports_sent_ = 0;
    std::uint64_t replies_sent_ = 0;
};

}  // namespace tavsim
