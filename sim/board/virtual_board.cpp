// SPDX-License-Identifier: MIT
// The board object: configuration and report reassembly. Reply framing,
// timing and faults live in replies.cpp, the command handlers in
// *_commands.cpp.
#include "virtual_board.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavsim {

namespace {

// A report is the ID byte plus 63 bytes of text, or the ID byte, 62 bytes of block data and a
// sequence byte in position 63.
constexpr std::size_t kReportSize = 64;
constexpr std::size_t kTextPerReport = 63;
constexpr std::size_t kBlockPerReport = 62;
constexpr std::size_t kMaxCommand = 4096;
// 66 reports carry 4092 bytes, just short of 4096, so a 67th is allowed.
constexpr int kMaxBlockReports = 67;  // 4096 bytes at 62 a report
// This is also the number 10, which is why the tenth report of a longer block carries 0 instead of
// its own number.
constexpr std::uint8_t kLastSequence = 0x0A;
// '>' and 'B', type, port, two address bytes, four register bytes, register length, width and two
// count bytes: 14 in all.
constexpr std::size_t kBlockHeader = 14;

// Whether the text of a report goes on in the next one: it has no newline
// and fills the report (text reports are zero-filled after their end).
bool line_continues(const std::uint8_t* r) { return std::memchr(r + 1, '\n', kTextPerReport) == nullptr && r[63] != 0; }

}  // namespace

std::string_view board_error_message(int code) {
    switch (code) {
    case board_error::kUnknownCommand: return "unknown command";
    case board_error::kMalformed: return "malformed command";
    case board_error::kBadPort: return "no such port";
    case board_error::kBadPin: return "no such pin";
    case board_error::kNack: return "no device at address";
    case board_error::kRegisterRange: return "register out of range";
    case board_error::kBadLength: return "bad transfer length";
    case board_error::kBadMode: return "bad pin mode";
    case board_error::kBadValue: return "bad value";
    case board_error::kBadSequence: return "bad block sequence";
    case board_error::kDataNack: return "data not acknowledged";
    case board_error::kDeviceFailed: return "device failed";
    default: return "error";
    }
}

std::string_view pin_mode_token(PinMode mode) {
    static constexpr std::string_view kTokens[] = {"-", "O1", "O2", "O3", "O4", "O5", "I1", "I2", "I3", "I4", "A1"};
    // The table is indexed by the enum's value, so its order must match PinMode; a mode added to
    // one has to be added to the other at the same place.
    return kTokens[static_cast<std::size_t>(mode)];
}

Clock::duration frame_model_exchange_time(int output_reports, int reply_reports) {
    // Negative counts are taken as zero. Two command reports and three reply reports give five
    // frames, 5 ms.
    return (std::max(0, output_reports) + std::max(0, reply_reports)) * kFrame;
}

VirtualBoard::VirtualBoard() {
    reply_.reserve(kMaxReply + 1);
    line_.reserve(kMaxCommand);
    // At most 67 reports of 62 bytes, 4154 in all, are stored, so with this reserve of 4158 a
    // block never reallocates while it is put together.
    block_.reserve(kMaxCommand + kBlockPerReport);
    i2c_ports(2);
    eeprom(0, 0x50, 256);
    eeprom(0, 0x51, 4096);
    sensor(0, 0x68);
    eeprom(1, 0x50, 256);
    // Needed even though pins_per_port_ already starts at 16: pins_ is empty until this call, and
    // pin_ref checks against the count, not the vector.
    gpio_pins(16);
}

VirtualBoard& VirtualBoard::serial(std::wstring s) {
    serial_ = std::move(s);
    return *this;
}
VirtualBoard& VirtualBoard::firmware_version(std::string v) {
    firmware_ = std::move(v);
    return *this;
}
VirtualBoard& VirtualBoard::hardware_version(std::string v) {
    hardware_ = std::move(v);
    return *this;
}

VirtualBoard& VirtualBoard::i2c_ports(int count) {
    ports_.resize(static_cast<std::size_t>(std::max(0, count)));
    return *this;
}

// Grows the port list on demand. The reference lasts only until ports_ is next resized, so don't
// hold it across i2c_ports or another port_at.
VirtualBoard::I2cPort& VirtualBoard::port_at(int port) {
    if (port < 0 || port > 255) throw std::out_of_range("I2C port out of range");
    if (static_cast<std::size_t>(port) >= ports_.size()) ports_.resize(static_cast<std::size_t>(port) + 1);
    return ports_[static_cast<std::size_t>(port)];
}

VirtualBoard& VirtualBoard::attach_i2c(int port, int address, std::shared_ptr<I2cDevice> device) {
    if (!device) throw std::invalid_argument("no I2C device");
    const int span = device->span();
    // All checks come before the first change, so a refused call leaves the devices in place. A
    // span of 2 at 0x7F fails, since its last address would be 0x80.
    if (address < 0 || span < 1 || address + span - 1 > 0x7F) throw std::out_of_range("I2C address out of range");
    I2cPort& p = port_at(port);
    // An overlapped device goes as a whole, not just the shared addresses: a new part at 0x52
    // removes one that spans 0x50 to 0x57 from all eight. Clearing the range first also keeps the
    // second loop from mixing old and new slots.
    for (int a = address; a < address + span; ++a) {
        const auto it = p.addresses.find(a);
        if (it != p.addresses.end()) detach_i2c(port, a);
    }
    for (int a = address; a < address + span; ++a) p.addresses[a] = I2cSlot{device, address};
    return *this;
}

bool VirtualBoard::detach_i2c(int port, int address) {
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) return false;
    auto& addresses = ports_[static_cast<std::size_t>(port)].addresses;
    const auto it = addresses.find(address);
    if (it == addresses.end()) return false;
    // The pointer is copied out because the erase below invalidates the iterator. It serves only
    // for comparison, so it doesn't matter that the device may be destroyed on the way.
    const I2cDevice* gone = it->second.device.get();
    std::erase_if(addresses, [gone](const auto& entry) { return entry.second.device.get() == gone; });
    return true;
}

I2cDevice* VirtualBoard::i2c_device(int port, int address) const {
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) return nullptr;
    const auto& addresses = ports_[static_cast<std::size_t>(port)].addresses;
    const auto it = addresses.find(address);
    return it == addresses.end() ? nullptr : it->second.device.get();
}

std::vector<int> VirtualBoard::i2c_addresses(int port) const {
    std::vector<int> out;
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) return out;
    for (const auto& [address, slot] : ports_[static_cast<std::size_t>(port)].addresses) {
        // A device fills one slot per address, all with the same base, so this lists it once; the
        // map's order makes the result ascending.
        if (slot.base == address) out.push_back(address);
    }
    return out;
}

VirtualBoard& VirtualBoard::eeprom(int port, int address, std::size_t size, Clock::duration write_time) {
    return attach_i2c(port, address, std::make_shared<Eeprom24>(size, write_time));
}

std::shared_ptr<RegisterDevice> VirtualBoard::make_sensor() {
    auto device = std::make_shared<RegisterDevice>(256, kSensorIdRegister);
    device->named("sensor");
    (*device->memory())[kSensorIdRegister] = kSensorIdValue;
    return device;
}

VirtualBoard& VirtualBoard::sensor(int port, int address) { return attach_i2c(port, address, make_sensor()); }

VirtualBoard& VirtualBoard::clear_i2c() {
    // The ports themselves and their clocks stay.
    for (I2cPort& p : ports_) p.addresses.clear();
    return *this;
}

VirtualBoard& VirtualBoard::gpio_pins(int per_port) {
    pins_per_port_ = std::clamp(per_port, 1, 256);
    // Every pin is replaced, so modes, levels and input levels set earlier are lost, and
    // references obtained from pin() no longer hold.
    pins_.assign(static_cast<std::size_t>(kGpioPorts * pins_per_port_), PinState{});
    return *this;
}

VirtualBoard& VirtualBoard::reply_delay(std::chrono::microseconds d) {
    reply_delay_ = d;
    return *this;
}
VirtualBoard& VirtualBoard::frame_model(bool on) {
    frame_model_ = on;
    return *this;
}
VirtualBoard& VirtualBoard::no_reply(bool on) {
    no_reply_ = on;
    return *this;
}
VirtualBoard& VirtualBoard::malformed_reply(bool on) {
    malformed_reply_ = on;
    return *this;
}
VirtualBoard& VirtualBoard::fail_next(Fault fault, int n, std::chrono::microseconds delay) {
    // A count of zero or less and Fault::None both end up as "no fault, none left", so the two
    // fields never disagree.
    fault_ = n > 0 ? fault : Fault::None;
    fault_count_ = fault_ == Fault::None ? 0 : n;
    fault_delay_ = delay;
    return *this;
}

// Uses up one count of the pending fault if it is of this kind; a fault of another kind is left
// untouched. With n = 2, the first call leaves 1 and the second clears the fault.
bool VirtualBoard::take_fault(Fault kind) {
    if (fault_ != kind || fault_count_ <= 0) return false;
    if (--fault_count_ == 0) fault_ = Fault::None;
    return true;
}

VirtualBoard& VirtualBoard::unplug_after_reports(int n) {
    const auto carried = static_cast<long long>(reports_received_ + reports_sent_);
    // The limit is stored as an absolute total. With 5 reports received and 3 sent, n = 4 sets it
    // to 12.
    unplug_after_ = n < 0 ? -1 : carried + n;
    // With nothing left to carry, the board goes at once instead of at the next report. No value
    // of n plugs it back in.
    if (n == 0) unplugged_ = true;
    return *this;
}

std::vector<std::uint8_t>& VirtualBoard::i2c_memory(int port, int address) {
    I2cDevice* device = i2c_device(port, address);
    std::vector<std::uint8_t>* memory = device != nullptr ? device->memory() : nullptr;
    if (memory == nullptr) throw std::out_of_range("no I2C device memory there");
    return *memory;
}

const std::vector<std::uint8_t>& VirtualBoard::i2c_memory(int port, int address) const {
    // The lookup changes nothing in the board, so the const overload can share it.
    return const_cast<VirtualBoard*>(this)->i2c_memory(port, address);
}

std::uint32_t VirtualBoard::i2c_clock(int port) const {
    if (port < 0 || static_cast<std::size_t>(port) >= ports_.size()) throw std::out_of_range("no such I2C port");
    return ports_[static_cast<std::size_t>(port)].clock;
}

PinState& VirtualBoard::pin_ref(char port, int pin) {
    if (port < 'A' || port >= 'A' + kGpioPorts || pin < 0 || pin >= pins_per_port_) {
        throw std::out_of_range("no such GPIO pin");
    }
    // Pins are stored port by port: with 16 pins per port, B3 is at 1 * 16 + 3 = 19.
    return pins_[static_cast<std::size_t>((port - 'A') * pins_per_port_ + pin)];
}

const PinState& VirtualBoard::pin(char port, int pin) const {
    return const_cast<VirtualBoard*>(this)->pin_ref(port, pin);
}

VirtualBoard& VirtualBoard::set_input_level(char port, int pin, std::uint8_t level) {
    pin_ref(port, pin).input_level = level;
    return *this;
}

void VirtualBoard::power_on_state() {
    for (PinState& p : pins_) {
        // The input level is applied from outside the board, so it has to survive the reset of
        // everything else, PWM included.
        const std::uint8_t outside = p.input_level;
        p = PinState{};
        p.input_level = outside;
    }
    // The parts on the bus are not the board's: their memory and pointers
    // stay as they are.
    for (I2cPort& port : ports_) port.clock = kDefaultI2cClock;
    led_mode_ = 0;
}

void VirtualBoard::ok() {
    // Only builds the reply; receive decides afterwards whether and when it is sent.
    reply_.assign("<1\n");
    has_reply_ = true;
}

void VirtualBoard::fail(int code) { fail(code, board_error_message(code)); }

void VirtualBoard::fail(int code, std::string_view message) {
    reply_.assign("<0|");
    // Two upper-case hex digits, so 0x0B goes out as "0B"; bits above the low eight are dropped. A
    // line break inside the message would end the reply early, which is why it becomes a space
    // below.
    reply_.push_back("0123456789ABCDEF"[(code >> 4) & 0xF]);
    reply_.push_back("0123456789ABCDEF"[code & 0xF]);
    reply_.push_back('|');
    // One line, and room for it in a reply.
    for (char c : message.substr(0, 200)) reply_.push_back(c == '\n' || c == '\r' ? ' ' : c);
    reply_.push_back('\n');
    has_reply_ = true;
}

void VirtualBoard::receive(const std::uint8_t* report, std::size_t length, Clock::time_point now,
                           std::vector<InputReport>& out) {
    if (unplugged_) return;
    ++reports_received_;

    // A short report reads as zero-filled; bytes past 64 are not part of it.
    std::uint8_t r[kReportSize] = {};
    // A null or empty report keeps ID 0: it counts as received and may use a frame, but reaches
    // neither the text nor the block path.
    if (report != nullptr) std::memcpy(r, report, std::min(length, kReportSize));

    if (frame_model_) {
        if (!frame_origin_set_) {
            frame_origin_set_ = true;
            frame_origin_ = now;
            // Set one frame back so that the one-per-frame limit doesn't hold up the very first
            // report.
            last_taken_ = now - kFrame;
            last_ready_ = now - kFrame;
        }
        // The host's report waits for the next frame's OUT token, and the
        // board takes at most one a frame.
        now = std::max(next_frame_after(now), last_taken_ + kFrame);
        // The next report is measured from here: two written within the same frame are taken one
        // frame apart.
        last_taken_ = now;
    }

    now_ = now;
    has_reply_ = false;
    if (r[0] == 1 && discarding_) {
        // The rest of a refused line: swallowed up to its newline.
        discarding_ = line_continues(r);
    } else if (r[0] == 1) {
        // True only between commands. A later report of a long line may therefore begin with any
        // byte, even ">B", and still be read as text.
        const bool starts_command = line_.empty() && !in_block_;
        if (starts_command && r[1] == '>' && r[2] == 'B') {
            in_block_ = true;
            block_.clear();
            block_reports_ = 0;
        }
        if (in_block_) {
            ++block_reports_;
            // Reports 1 to 9 carry their number, the 10th carries 0 and the 11th carries 11. The
            // last carries 0x0A wherever it falls, so a block of one report has just that.
            const std::uint8_t seq = r[63];
            const bool last = seq == kLastSequence;
            // Once a block has gone wrong, its remaining reports are swallowed
            // so that they are not taken for new commands.
            if (block_reports_ > kMaxBlockReports) {
                block_error_ = board_error::kBadLength;
            } else if (!last && seq != (block_reports_ == 10 ? 0 : block_reports_)) {
                block_error_ = board_error::kBadSequence;
            }
            // Storing stops at the first error, which keeps block_ bounded however many reports
            // follow; only the last-report mark ends the block.
            if (block_error_ == 0) block_.insert(block_.end(), r + 1, r + 1 + kBlockPerReport);
            if (last) {
                in_block_ = false;
                ++command_count_;
                last_command_.assign(block_.begin(), block_.end());
                if (block_error_ != 0) {
                    fail(block_error_);
                } else {
                    execute_block(block_.data(), block_.size());
                }
                // Starting a block doesn't clear the error, so it must be cleared here or the next
                // block would be refused too.
                block_error_ = 0;
            }
        } else if (starts_command && r[1] != '>') {
            ++command_count_;
            last_command_.assign(reinterpret_cast<const char*>(r + 1), kTextPerReport);
            discarding_ = line_continues(r);
            fail(board_error::kMalformed);
        } else {
            const std::uint8_t* text = r + 1;
            const auto* nl = static_cast<const std::uint8_t*>(std::memchr(text, '\n', kTextPerReport));
            // The newline is counted in: ">P\n" gives 3. Zero bytes before it are kept, as
            // board-control commands may contain them.
            const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - text) + 1 : kTextPerReport;
            line_.append(reinterpret_cast<const char*>(text), n);
            if (nl != nullptr) {
                ++command_count_;
                last_command_ = line_;
                // The view points into line_, so the line may be cleared only after execute
                // returns. The newline is cut off here but stays in last_command_.
                execute(std::string_view(line_).substr(0, line_.size() - 1));
                line_.clear();
            } else if (line_.size() >= kMaxCommand) {
                // 65 full reports hold 4095 bytes, so the 66th without a newline gets here. The
                // newline is tested first, so a line that ends in that report is still executed.
                ++command_count_;
                last_command_ = line_;
                line_.clear();
                discarding_ = true;
                fail(board_error::kMalformed);
            }
        }
    }

    // Counted down here and not through take_fault, because only the nth command unplugs the
    // board: with n = 3, two are answered normally and the third is carried out in silence.
    if (has_reply_ && fault_ == Fault::Unplug && fault_count_ > 0 && --fault_count_ == 0) {
        fault_ = Fault::None;
        unplugged_ = true;
        return;
    }
    // The command has already run by now, so its effects stay; only the answer is dropped.
    if (has_reply_ && take_fault(Fault::NoReply)) has_reply_ = false;
    // While no_reply_ is set, take_fault isn't reached, so pending delays are not used up.
    if (has_reply_ && !no_reply_) emit(take_fault(Fault::Delay) ? now + fault_delay_ : now, out);
    // Checked even without a reply, since the received report counts towards the limit as well.
    if (out_of_reports()) unplugged_ = true;
}

void VirtualBoard::execute(std::string_view line) {
    if (line.size() < 2) {
        fail(board_error::kMalformed);
        return;
    }
    // receive has made sure that line[0] is '>', so the letter at index 1 picks the command. For a
    // two-character line the rest is empty, which is what a ping needs.
    const std::string_view rest = line.substr(2);
    switch (line[1]) {
    case 'P':
        if (rest.empty()) {
            reply_.assign("<1|PONG\n");
            has_reply_ = true;
        } else {
            fail(board_error::kMalformed);
        }
        return;
    case 'D': command_board(rest); return;
    case 'I': command_i2c(rest); return;
    case 'G': command_gpio(rest); return;
    default: fail(board_error::kUnknownCommand); return;
    }
}

// Decodes a whole block whose length is a multiple of 62, padding included. The end is therefore
// found from the count field, not from the length.
void VirtualBoard::execute_block(const std::uint8_t* b, std::size_t length) {
    if (length < kBlockHeader + 1) {
        fail(board_error::kMalformed);
        return;
    }
    const int type = b[2];
    const int port = b[3];
    const long address = (static_cast<long>(b[4]) << 8) | b[5];
    const std::uint32_t reg = (static_cast<std::uint32_t>(b[6]) << 24) | (static_cast<std::uint32_t>(b[7]) << 16) |
                              (static_cast<std::uint32_t>(b[8]) << 8) | b[9];
    const int rlen = b[10];
    const int width = b[11];
    // Big-endian, like the other wide fields: bytes 0x01 0x00 mean 256.
    const std::size_t count = (static_cast<std::size_t>(b[12]) << 8) | b[13];
    if (type != 1 && type != 2) {
        fail(board_error::kUnknownCommand);
        return;
    }
    const std::size_t data_bytes = type == 2 ? count : 0;
    // The newline must stand right after the data: at b[14] for a read, at b[17] for a write of 3
    // bytes. The length test comes first so that a large count can't index past the block; a
    // single report has room for 47 data bytes.
    if (kBlockHeader + data_bytes + 1 > length || b[kBlockHeader + data_bytes] != '\n') {
        fail(board_error::kMalformed);
        return;
    }
    if (width != 8) {
        fail(board_error::kBadValue);
        return;
    }
    // For a read the data pointer has no payload behind it, just the newline. The last argument
    // asks for the raw reply form instead of hex fields.
    i2c_transfer(type == 1, port, address, reg, rlen, count, b + kBlockHeader, true);
}

}  // namespace tavsim
