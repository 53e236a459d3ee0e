// SPDX-License-Identifier: MIT
// Calls: each step plans a call, injects its faults, makes it through the
// flat or the handle API, and holds what came back against the model; and
// the fuzz target's entry points.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exchanges.h"
#include "flat/flat.h"
#include "handle/handle.h"
#include "session/session.h"

namespace exchanges {
namespace {

enum Op : std::uint8_t {
    kPing,
    kFirmware,
    kHardware,
    kIdentify,
    kReset,
    kLed,
    kCustom,
    kScan,
    kFrequency,
    kReadText,
    kReadBlock,
    kWriteText,
    kWriteBlock,
    kGpioWrite1,
    kGpioRead1,
    kGpioPwm,
    kGpioWrite2,
    kGpioRead2,
    kGpioConfig,
    kOps,
};

const char* const kFlatNames[] = {
    "TAV_CheckTargetReady", "TAV_GetFirmwareVersion", "TAV_GetHardwareVersion", "TAV_IdentifyTarget",
    "TAV_TargetReset",      "TAV_SetLedBlink",        "TAV_CustomCommand",      "TAV_I2cScanBus",
    "TAV_I2cSetFrequency",  "TAV_I2cRead(text)",      "TAV_I2cRead(block)",     "TAV_I2cWrite(text)",
    "TAV_I2cWrite(block)",  "TAV_GpioWrite1",         "TAV_GpioRead1",          "TAV_GpioPWM",
    "TAV_GpioWrite2",       "TAV_GpioRead2",          "TAV_GpioGetConfig"};
const char* const kHandleNames[] = {"tav_ping",
                                    "tav_firmware_version",
                                    "tav_hardware_version",
                                    "tav_identify",
                                    "tav_reset",
                                    "tav_set_led",
                                    "tav_raw",
                                    "tav_i2c_scan",
                                    "tav_i2c_set_clock",
                                    "tav_i2c_read(short)",
                                    "tav_i2c_read(long)",
                                    "tav_i2c_write(short)",
                                    "tav_i2c_write(long)",
                                    "tav_gpio_write",
                                    "tav_gpio_read",
                                    "tav_gpio_pwm",
                                    "tav_gpio_set_mode(output)",
                                    "tav_gpio_set_mode(input)",
                                    "tav_gpio_get_config"};

enum StepFlag : std::uint8_t {
    kStrays = 1,  // u8 count (1..3), then 2 bytes each (kind, value)
    kInterrupt = 2,  // u8: that many reads (modulo 8) fail with EINTR
    kTimeout = 4,  // u8: new reply timeout, 1..32 ms
    kIdle = 8,  // u8: that many quarter milliseconds pass first
    kUnplugNow = 16,  // the board is unplugged before the call
    kReplug = 32,  // u8: a new board, answering kBoardTexts[u8 % 6], is plugged in and opened before the call
    kChecked = 64,  // u8: the handle's checked mode on (bit 0 set) or off; kept across a replug
};

// A stray report, readable at once.
fakehid::Bytes stray(std::uint8_t kind, std::uint8_t value, const Model& model) {
    switch (kind % 9) {
    case 0:
        if (!model.last_consumed().empty()) return model.last_consumed();
        return report_of("<1\n", 0);
    case 1: return report_of("<1|STRAY" + hex(value) + "\n", 0);
    case 2: return report_of("<1|PONG\n", 0);
    case 3: return report_of("<1\n", 0);
    case 4: return report_of(failure_reply(value), 0);
    case 5: return malformed(report_of("<1|" + hex(value) + "|\n", 0), value, true);
    case 6: return report_of("<1|AB", 0);
    case 7: {
        fakehid::Bytes r(kReport, value);
        r[0] = 1;
        r[1 + value % 63] = '\n';
        return r;
    }
    default: return report_of("<1|" + std::string(1, static_cast<char>(value)) + "|\n", 0);
    }
}

struct Call {
    Api api = Api::flat;
    Op op = kPing;
    Plan plan;
    // Arguments.
    int port = 0, address = 0, reg = 0, reg_length = 0;
    unsigned length = 0;
    int capacity = 255;
    char gpio_port = 'A';
    int pin = 0;
    unsigned char mode = 1, flag = 0;
    std::string custom;
    std::vector<std::uint8_t> data;  // expected read data or write data
    std::string text;  // expected version text
    unsigned char value = 0;  // expected pin value
    unsigned char config_mode = 1;
    unsigned size = 31;
};

// Plans the call's arguments and the board's replies from the input.
void plan_call(Call& c, Reader& in, const Model& model) {
    Plan& p = c.plan;
    const bool handle = c.api == Api::handle;
    p.name = handle ? kHandleNames[c.op] : kFlatNames[c.op];
    Form& f = p.form();
    const bool lacking = p.faults[0].shape == kLacking || p.faults[1].shape == kLacking;
    const std::vector<std::string> no_field{"<1\n"};
    switch (c.op) {
    case kPing:
        f.prefix = ">P\n";
        f.reply = "<1|PONG\n";
        break;
    case kFirmware:
    case kHardware:
        f.prefix = c.op == kFirmware ? ">D|V" : ">D|HWVER";
        // Constant per board: what varies from call to call comes from
        // the other commands.
        f.reply = "<1|" + (c.op == kFirmware ? model.firmware() : model.hardware()) + "\n";
        // The version is the reply's first field (a text with a '|' in
        // it, shaped like another reply, returns what comes before it).
        c.text = f.reply.substr(3, f.reply.find_first_of("|\n", 3) - 3);
        c.size = 31 - in.u8() % 4 * (in.u8() % 8);
        f.lacking = no_field;
        break;
    case kIdentify:
        f.prefix = ">D|IDENTIFY";
        f.reply = "<1\n";
        break;
    case kReset:
        f.prefix = ">D|RESET";
        f.reply = "<1\n";
        break;
    case kLed:
        f.prefix = ">D|LED";
        c.mode = in.u8() % 10;
        f.reply = "<1\n";
        break;
    case kCustom: {
        c.custom = ">Z|" + hex(static_cast<unsigned>(g_serial)) + "|";
        const int n = in.u8() % 80;
        for (int i = 0; i < n; ++i) c.custom += static_cast<char>('a' + in.u8() % 26);
        c.custom += '\n';
        f.prefix = c.custom;
        std::string body = "<1|R" + hex(static_cast<unsigned>(g_serial));
        const int m = in.u8() % 140;
        for (int i = 0; i < m; ++i) body += static_cast<char>(0x20 + in.u8() % 0x5F);
        f.reply = body + "\n";
        break;
    }
    case kScan: {
        c.port = in.u8() % 4;
        f.prefix = ">I|";
        const int n = in.u8() % 12 == 11 ? in.u8() : in.u8() % 9;
        const std::uint8_t seed = data_byte(in);
        for (int i = 0; i < n; ++i) c.data.push_back(static_cast<std::uint8_t>(seed + i * 7));
        std::sort(c.data.begin(), c.data.end());
        c.data.erase(std::unique(c.data.begin(), c.data.end()), c.data.end());
        c.capacity = in.u8() % 16 == 0 ? static_cast<int>(c.data.size()) - 1 : 255;
        std::string s = "<1|";
        s += static_cast<char>(c.data.size());
        s += '|';
        s.append(c.data.begin(), c.data.end());
        f.reply = s + "\n";
        f.lacking = no_field;
        if (lacking && !c.data.empty()) {
            // Counts every address but carries one less before its newline.
            s.erase(s.size() - 1);
            f.lacking.push_back(s + "\n");
        }
        break;
    }
    case kFrequency:
        c.port = in.u8() % 4;
        c.length = 1000 + in.u16() * 15u;
        f.prefix = ">I|";
        f.reply = "<1\n";
        break;
    case kReadText:
    case kReadBlock: {
        c.port = in.u8() % 4;
        c.address = in.u8() & 0x7F;
        c.reg_length = in.u8() % 3;
        c.reg = c.reg_length == 0 ? 0 : in.u16() & (c.reg_length == 1 ? 0xFF : 0xFFFF);
        if (c.op == kReadText) {
            c.length = 1 + in.u8() % 10;
        } else {
            const std::uint8_t k = in.u8();
            c.length = k == 0xFF ? 4089 : 11 + (k & 0x7F) * (k & 0x80 ? 31 : 1);
        }
        for (unsigned i = 0; i < c.length; ++i) c.data.push_back(data_byte(in));
        // The handle API chooses the form itself; the board answers either.
        p.forms.clear();
        if (handle || c.op == kReadText) p.forms.push_back(text_read_form(c.data, lacking));
        if (handle || c.op == kReadBlock) p.forms.push_back(block_read_form(c.data, lacking));
        break;
    }
    case kWriteText:
    case kWriteBlock: {
        c.port = in.u8() % 4;
        c.address = in.u8() & 0x7F;
        c.reg_length = in.u8() % 3;
        c.reg = c.reg_length == 0 ? 0 : in.u16() & (c.reg_length == 1 ? 0xFF : 0xFFFF);
        if (c.op == kWriteText) {
            c.length = 1 + in.u8() % 10;
        } else {
            const std::uint8_t k = in.u8();
            c.length = k == 0xFF ? 4080 : 11 + (k & 0x7F) * (k & 0x80 ? 31 : 1);
        }
        for (unsigned i = 0; i < c.length; ++i) c.data.push_back(in.u8());
        p.forms.clear();
        if (handle || c.op == kWriteText) p.forms.push_back(Form{">I|", "<1\n", {}});
        if (handle || c.op == kWriteBlock) p.forms.push_back(Form{">B", "<1\n", {}});
        break;
    }
    case kGpioWrite1:
    case kGpioRead1:
    case kGpioPwm:
    case kGpioWrite2:
    case kGpioRead2:
    case kGpioConfig: {
        c.gpio_port = static_cast<char>('A' + in.u8() % 8);
        c.pin = in.u8() % 16;
        c.flag = in.u8() & 1;
        static const unsigned char kWriteModes[] = {0, 1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
        static const unsigned char kReadModes[] = {1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
        // The handle API writes output modes and reads input modes.
        static const unsigned char kHandleWriteModes[] = {1, 10, 11, 12, 13, 14};
        static const unsigned char kHandleReadModes[] = {20, 21, 22, 23, 30};
        const std::uint8_t m = in.u8();
        if (c.op == kGpioWrite2) c.mode = handle ? kHandleWriteModes[m % 6] : kWriteModes[m % 13];
        if (c.op == kGpioRead2) c.mode = handle ? kHandleReadModes[m % 5] : kReadModes[m % 12];
        c.value = data_byte(in);
        f.prefix = ">G|";
        if (c.op == kGpioRead1 || c.op == kGpioRead2) {
            const int digits = in.u8() % 4;
            std::string field = hex(c.value);
            if (digits == 1) field = hex2(c.value);
            if (digits == 2) field = "1" + hex2(c.value);  // a third digit: the low 8 bits count
            f.reply = "<1|" + field + "|\n";
            f.lacking = {"<1\n", "<1||\n", "<1|zz|\n", "<1|\n"};
        } else if (c.op == kGpioConfig) {
            static const char* const kTokens[] = {"--", "O1", "O2", "O3", "O4", "O5", "I1", "I2", "I3", "I4", "A1"};
            static const unsigned char kNumbers[] = {1, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30};
            const int t = in.u8() % 11;
            c.config_mode = kNumbers[t];
            f.reply = std::string("<1|") + kTokens[t] + "|" + hex(c.value) + "|\n";
            f.lacking = {"<1\n", std::string("<1|") + kTokens[t] + "|\n", "<1|X9|" + hex(c.value) + "|\n",
                         std::string("<1|") + kTokens[t] + "||\n"};
        } else {
            f.reply = "<1\n";
        }
        break;
    }
    case kOps: break;
    }
}

struct Outputs {
    unsigned char buffer[4200];
    unsigned char count = kFill;
    std::size_t count_size = 0xDEADBEEF;
    std::size_t reply_length = 0xDEADBEEF;
    unsigned char value = kFill;
    unsigned char mode = kFill;
    int mode_int = -12345;
    char message[4100];
    Outputs() {
        std::memset(buffer, kFill, sizeof buffer);
        std::memset(message, kFill, sizeof message);
    }
    bool buffer_untouched(std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i) {
            if (buffer[i] != kFill) return false;
        }
        return true;
    }
};

int run_flat(const Call& c, Outputs& out) {
    char* message = out.message;
    auto* text = reinterpret_cast<char*>(out.buffer);
    switch (c.op) {
    case kPing: return TAV_CheckTargetReady();
    case kFirmware: return TAV_GetFirmwareVersion(text, c.size);
    case kHardware: return TAV_GetHardwareVersion(text, c.size);
    case kIdentify: return TAV_IdentifyTarget();
    case kReset: return TAV_TargetReset();
    case kLed: return TAV_SetLedBlink(c.mode);
    case kCustom: return TAV_CustomCommand(c.custom.data(), static_cast<int>(c.custom.size()), text);
    case kScan: return TAV_I2cScanBus(c.port, &out.count, out.buffer, c.capacity, message);
    case kFrequency: return TAV_I2cSetFrequency(c.port, static_cast<int>(c.length));
    case kReadText:
    case kReadBlock: return TAV_I2cRead(c.port, c.address, c.reg, c.reg_length, c.length, out.buffer, 8, message);
    case kWriteText:
    case kWriteBlock: return TAV_I2cWrite(c.port, c.address, c.reg, c.reg_length, c.length, c.data.data(), 8, message);
    case kGpioWrite1: return TAV_GpioWrite1(c.gpio_port, c.pin, c.flag, message);
    case kGpioRead1: return TAV_GpioRead1(c.gpio_port, c.pin, &out.value, message);
    case kGpioPwm: return TAV_GpioPWM(c.flag, c.gpio_port, c.pin, 0x100, 0x80, message);
    case kGpioWrite2: return TAV_GpioWrite2(c.mode, c.gpio_port, c.pin, c.flag);
    case kGpioRead2: return TAV_GpioRead2(c.mode, c.gpio_port, c.pin, &out.value);
    case kGpioConfig: return TAV_GpioGetConfig(c.gpio_port, c.pin, &out.mode, &out.value);
    case kOps: break;
    }
    return -1;
}

int run_handle(tav_board* b, const Call& c, Outputs& out) {
    auto* text = reinterpret_cast<char*>(out.buffer);
    const unsigned port = static_cast<unsigned>(c.port);
    const auto address = static_cast<unsigned>(c.address);
    const auto reg_length = static_cast<unsigned>(c.reg_length);
    switch (c.op) {
    case kPing: return tav_ping(b);
    case kFirmware: return tav_firmware_version(b, text, c.size + 1);
    case kHardware: return tav_hardware_version(b, text, c.size + 1);
    case kIdentify: return tav_identify(b);
    case kReset: return tav_reset(b);
    case kLed: return tav_set_led(b, c.mode);
    case kCustom: return tav_raw(b, c.custom.data(), c.custom.size(), text, 4097, &out.reply_length);
    case kScan:
        return tav_i2c_scan(b, port, out.buffer, static_cast<std::size_t>(std::max(c.capacity, 0)), &out.count_size);
    case kFrequency: return tav_i2c_set_clock(b, port, c.length);
    case kReadText:
    case kReadBlock:
        return tav_i2c_read(b, port, address, static_cast<unsigned long>(c.reg), reg_length, out.buffer, c.length);
    case kWriteText:
    case kWriteBlock:
        return tav_i2c_write(b, port, address, static_cast<unsigned long>(c.reg), reg_length, c.data.data(), c.length);
    case kGpioWrite1: return tav_gpio_write(b, c.gpio_port, static_cast<unsigned>(c.pin), c.flag);
    case kGpioRead1: return tav_gpio_read(b, c.gpio_port, static_cast<unsigned>(c.pin), &out.value);
    case kGpioPwm: return tav_gpio_pwm(b, c.gpio_port, static_cast<unsigned>(c.pin), c.flag, 0x100, 0x80);
    case kGpioWrite2: return tav_gpio_set_mode(b, c.gpio_port, static_cast<unsigned>(c.pin), c.mode, c.flag, nullptr);
    case kGpioRead2: return tav_gpio_set_mode(b, c.gpio_port, static_cast<unsigned>(c.pin), c.mode, 0, &out.value);
    case kGpioConfig:
        return tav_gpio_get_config(b, c.gpio_port, static_cast<unsigned>(c.pin), &out.mode_int, &out.value);
    case kOps: break;
    }
    return -1;
}

// The outputs of a call that returned 0, against the reply its command got.
void check_success(const Call& c, const Outputs& out) {
    const bool handle = c.api == Api::handle;
    const std::string& reply = c.plan.used != nullptr ? c.plan.used->reply : c.plan.forms.front().reply;
    switch (c.op) {
    case kFirmware:
    case kHardware:
        if (std::strncmp(reinterpret_cast<const char*>(out.buffer), c.text.c_str(), c.text.size() + 1) != 0) {
            fail("%s returned 0 with \"%s\", its reply said \"%s\"", c.plan.name,
                 printable(std::string(reinterpret_cast<const char*>(out.buffer),
                                       strnlen(reinterpret_cast<const char*>(out.buffer), 40)))
                     .c_str(),
                 c.text.c_str());
        }
        break;
    case kCustom: {
        // The flat API copies the reply's first 64 bytes, the handle API
        // the whole line and a zero byte.
        std::string expected = reply;
        if (handle) {
            expected += '\0';
            if (out.reply_length != reply.size()) {
                fail("%s returned 0 with a reply length of %zu, its reply has %zu bytes", c.plan.name, out.reply_length,
                     reply.size());
            }
        } else {
            expected.resize(64, '\0');
        }
        if (std::memcmp(out.buffer, expected.data(), expected.size()) != 0) {
            fail("%s returned 0 with reply \"%s\", expected \"%s\"", c.plan.name,
                 printable(std::string(reinterpret_cast<const char*>(out.buffer), expected.size()), 64).c_str(),
                 printable(reply, 64).c_str());
        }
        break;
    }
    case kScan: {
        const std::size_t count = handle ? out.count_size : out.count;
        if (count != c.data.size() || (!c.data.empty() && std::memcmp(out.buffer, c.data.data(), c.data.size()) != 0)) {
            fail("%s returned 0 with %zu addresses, its reply had %zu (or other addresses)", c.plan.name, count,
                 c.data.size());
        }
        break;
    }
    case kReadText:
    case kReadBlock:
        if (std::memcmp(out.buffer, c.data.data(), c.length) != 0) {
            fail("%s of %u bytes returned 0 with data that its reply did not carry", c.plan.name, c.length);
        }
        break;
    case kGpioRead1:
    case kGpioRead2:
        if (out.value != c.value) {
            fail("%s returned 0 with value 0x%02X, its reply said 0x%02X", c.plan.name, out.value, c.value);
        }
        break;
    case kGpioConfig: {
        const int mode = handle ? out.mode_int : out.mode;
        if (out.value != c.value || mode != c.config_mode) {
            fail("%s returned 0 with mode %d value 0x%02X, its reply said mode %u value 0x%02X", c.plan.name, mode,
                 out.value, c.config_mode, c.value);
        }
        break;
    }
    default: break;
    }
}

// Outputs that the headers say are written only on success.
void check_untouched(const Call& c, const Outputs& out, int result) {
    bool touched = false;
    switch (c.op) {
    case kFirmware:
    case kHardware: touched = c.api == Api::flat && !out.buffer_untouched(32); break;
    case kReadText:
    case kReadBlock: touched = !out.buffer_untouched(c.length); break;
    case kGpioRead1:
    case kGpioRead2: touched = c.api == Api::flat && out.value != kFill; break;
    default: break;
    }
    if (touched) fail("%s returned 0x%X and wrote its output", c.plan.name, static_cast<unsigned>(result));
}

// Whether the call, as planned, fails for its arguments alone.
bool refused_by_arguments(const Call& c) {
    if ((c.op == kFirmware || c.op == kHardware) && c.text.size() > c.size) return true;
    if (c.op == kScan && static_cast<int>(c.data.size()) > c.capacity) return true;
    return false;
}

enum class Proof {
    exact,  // its command's whole reply, and then its check's answer: judged in full
    data_only,  // a report identical to its reply stood in for it: its data judged
    undecidable,  // one of the cases of the head comment
};

// What the library knows of the board's markers, read from its board state
// between calls: the rules of checked mode are stated in terms of it.
struct Known {
    bool learned = false;
    bool distinct = false;
    std::string firmware, hardware;  // the lines learned, newline included
    Marker last_check = kNoMarker;
    Marker last_run = kNoMarker;  // the kind of the run that ended the last re-synchronisation
    bool usable(Marker m) const {
        return m == kPongMarker || (learned && (m == kFirmwareMarker || (distinct && m == kHardwareMarker)));
    }
    // A usable kind other than a, b and c.
    bool free_besides(Marker a, Marker b, Marker c = kNoMarker) const {
        for (const Marker m : {kPongMarker, kFirmwareMarker, kHardwareMarker}) {
            if (usable(m) && m != a && m != b && m != c) return true;
        }
        return false;
    }
};

Marker marker_of_answer(tav::Answer a) {
    switch (a) {
    case tav::Answer::pong: return kPongMarker;
    case tav::Answer::firmware: return kFirmwareMarker;
    case tav::Answer::hardware: return kHardwareMarker;
    default: return kNoMarker;
    }
}

Known known_of(const tav::Session& s) {
    Known k;
    k.learned = s.markers.learned;
    k.distinct = s.markers.hardware_distinct;
    k.firmware = s.markers.firmware;
    k.hardware = s.markers.hardware;
    k.last_check = marker_of_answer(s.markers.last_check);
    k.last_run = marker_of_answer(s.markers.last_run);
    return k;
}

Known known_markers(const Board& b) {
    if (!board_open(b)) return {};
    if (b.api == Api::flat) {
        const tav::Session* s = tav::current_session();
        return s != nullptr ? known_of(*s) : Known{};
    }
    const tav::HandleCall call(b.handle);
    return call.error() == 0 ? known_of(call.session()) : Known{};
}

// Junk: a reply start with no status, ending its line; no command's reply.
bool is_junk(const fakehid::Bytes& r) {
    return r.size() == kReport && r[0] == 1 && r[1] == '<' && r[2] != '0' && r[2] != '1' &&
           std::memchr(r.data() + 1, '\n', kPayload) != nullptr;
}

std::string window_text(const std::vector<const Consumed*>& window) {
    std::string read;
    for (const Consumed* r : window) {
        read += r->queued.command == 0 ? " stray" : " " + std::to_string(r->queued.command);
    }
    return read;
}

// A call in checked mode returned 0. Behind its command it must have written
// a check: a marker the library knows, of another kind than the command's
// own and, where there is a third kind, than the last call's check. Of what
// it read after them, junk and marker answers of kinds other than those two
// may be passed over anywhere, and behind the reply also reports that start
// no reply and identical copies of a one-report reply; what is left must be
// exactly its command's whole reply, then the check's answer. Anything else
// fails the run, but for the cases that no host can tell from a sound
// exchange (see the head comment).
// Whether the call read two copies in a row, junk aside: late extras
// (copies of earlier reports that became readable only after one of its
// writes) or duplicates (a report again, right behind itself). The library
// holds that copies come singly behind a real report; two in a row (a
// duplicate and a late copy behind it, two late copies) can stand for a
// run's two answers or a learning pair, and no host can tell them from the
// board's.
bool copies_in_a_row(const std::vector<Consumed>& consumed) {
    const Consumed* previous = nullptr;
    bool previous_copy = false;
    for (const Consumed& r : consumed) {
        if (is_junk(r.bytes)) continue;
        const bool duplicate = previous != nullptr && r.queued.command != 0 &&
                               r.queued.command == previous->queued.command && r.bytes == previous->bytes;
        const bool copy = r.queued.late_extra || duplicate;
        if (copy && previous_copy) return true;
        previous = &r;
        previous_copy = copy;
    }
    return false;
}

Proof proven(const Call& c, const std::vector<Consumed>& consumed, std::size_t commands, const Known& before,
             const Known& known, Marker last_run) {
    const Received& own = board_of(c.api).model->log()[commands - 2];
    const Received& check = board_of(c.api).model->log()[commands - 1];
    const std::uint64_t own_index = commands - 1;
    const std::uint64_t check_index = commands;
    const Marker own_kind = known.usable(own.marker) ? own.marker : kNoMarker;
    if (!known.usable(check.marker)) {
        fail("%s returned 0 in checked mode behind \"%s\", which is no marker the library knows", c.plan.name,
             printable(check.text).c_str());
    }
    // A presence check may be checked by another where the other kinds are
    // all owed (their owed answers could pass for a check's): a PONG
    // carries no data, and the window still proves its place.
    if (own_kind != kNoMarker && own_kind != kPongMarker && check.marker == own_kind &&
        known.free_besides(own_kind, kNoMarker)) {
        fail("%s returned 0 in checked mode with a check of its command's own kind", c.plan.name);
    }
    // Behind a run, the check avoids the run's kind (answers of it may still
    // come) before the last call's check's, and both where a third kind is
    // free.
    if (last_run != kNoMarker && last_run != own_kind && check.marker == last_run &&
        known.free_besides(own_kind, last_run)) {
        fail("%s returned 0 in checked mode with a check of the kind of the run just written, another being free",
             c.plan.name);
    }
    if (before.last_check != kNoMarker && check.marker == before.last_check &&
        known.free_besides(own_kind, before.last_check, last_run)) {
        fail("%s returned 0 in checked mode with a check of the last call's kind, another being free", c.plan.name);
    }
    std::vector<const Consumed*> window;
    for (const Consumed& r : consumed) {
        if (r.commands == commands) window.push_back(&r);
    }
    if (window.empty()) fail("%s returned 0 in checked mode without reading a reply", c.plan.name);
    const Consumed& taken = *window.back();
    window.pop_back();
    if (taken.queued.marker != check.marker) {
        fail("%s returned 0 in checked mode, ending on a report that is not its check's answer", c.plan.name);
    }
    const std::size_t n = window.size();
    const auto passable = [&](const Consumed& r) {
        const Marker m = r.queued.marker;
        return is_junk(r.bytes) || (m != kNoMarker && known.usable(m) && m != own_kind && m != check.marker);
    };
    // Only a report that could not be seen before the command was written
    // can be mistaken for its reply: one released by a write, or not
    // readable yet when the command went out.
    const auto unseen = [&](const Consumed& r) { return r.queued.late_extra || r.queued.ready > own.written; };
    std::size_t begin = 0;
    while (begin < n && passable(*window[begin])) ++begin;
    if (begin == n) fail("%s returned 0 in checked mode without a reply in front of its check", c.plan.name);
    const fakehid::Bytes& head = window[begin]->bytes;
    const auto behind_passed_over = [&](std::size_t from, bool one_report) {
        for (std::size_t j = from; j < n; ++j) {
            const Consumed& r = *window[j];
            if (passable(r) || (r.bytes.size() == kReport && r.bytes[0] == 1 && r.bytes[1] != '<')) continue;
            if (one_report && r.bytes == head) continue;
            return false;
        }
        return true;
    };
    std::size_t own_reports = 0;
    for (const Consumed* r : window) own_reports += r->queued.command == own_index ? 1 : 0;
    std::size_t k = 0;
    // Its reply's reports; an identical copy behind a one-report reply is
    // passed over below.
    while (begin + k < n && k < own.reports && window[begin + k]->queued.command == own_index) ++k;
    if (k > 0 && k == own.reports && behind_passed_over(begin + k, own.reports == 1)) return Proof::exact;

    // A report of the very bytes its reply would have (a late answer of the
    // same marker kind, the status-only reply of another command): whichever
    // came, the data are the same; with its own reply behind, it is exact.
    const std::string& planned = c.plan.used != nullptr ? c.plan.used->reply : c.plan.forms.front().reply;
    const std::vector<fakehid::Bytes> planned_reports = reports_of(planned);
    if (k == 0 && planned_reports.size() == 1 && head == planned_reports[0] && behind_passed_over(begin + 1, true)) {
        // Its own reply passed over behind it: exact if that reply was
        // sound (a copy), else what the host read stood in for it.
        if (own_reports == 1 && own.reports == 1 && own.sound) return Proof::exact;
        trace("    (a report identical to its reply stood in for it)\n");
        return Proof::data_only;
    }
    bool foreign_unseen = true;
    std::size_t checks = 0;
    for (std::size_t j = begin; j < n; ++j) {
        const Consumed& r = *window[j];
        if (r.queued.command == check_index) ++checks;
        if (r.queued.command != own_index && r.queued.command != check_index && !passable(r)) {
            foreign_unseen = foreign_unseen && unseen(r);
        }
    }
    const bool block = c.plan.used != nullptr && c.plan.used->prefix == ">B";
    // A command the board never answered, with a report of no command of
    // this call where its reply would have been (which, a block reply's
    // start, the check's answer may even complete, a copy of it then
    // passing as the check's).
    if (!own.answered && own.fault.shape == kNoReply && own_reports == 0 && foreign_unseen) {
        trace("    (never answered; a late report stood in for its reply)\n");
        return Proof::undecidable;
    }
    // A late report that does not end its line and announces a length (the
    // first report of an earlier block reply, a partial report) came before
    // a block reply, which continued it: the continuation of a block reply
    // is data, whatever it starts with.
    if (block && k == 0 && own_reports == own.reports && foreign_unseen && unseen(*window[begin]) &&
        std::memchr(head.data() + 1, '\n', kPayload) == nullptr) {
        trace("    (a late report without its line's end, continued by the block reply)\n");
        return Proof::undecidable;
    }
    // A block reply that lost its end, completed by the check's answer (its
    // line end where the reply's must be), a copy of which passed as the
    // check's.
    if (block && k > 0 && k < own.reports && k == own_reports && checks > 0 && taken.queued.command == check_index) {
        trace(
            "    (its block reply lost its end, completed by the check's answer, a copy of which passed as the "
            "check's)\n");
        return Proof::undecidable;
    }
    // A pair that came after the command was written, a line that fits it
    // and then an answer of the check's kind (a late reply that an earlier
    // call in default mode left on its way, and a late answer or a stray
    // copy of that marker): what a sound exchange delivers.
    if (own_reports == 0 && checks == 0 && foreign_unseen && taken.queued.command != check_index &&
        (unseen(taken) || taken.queued.command == 0)) {
        trace(
            "    (a late line and a late answer of its check's kind behind it, both readable only after the "
            "command)\n");
        return Proof::undecidable;
    }
    // Its reply has the very bytes of another kind's marker answer (a raw
    // reply shaped like the firmware text) and was passed over as one, a
    // late report of a shape that fits standing in for it: what the host
    // read is a reply, a marker answer of another kind, and the check's.
    bool own_passed_over = own_reports > 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (window[j]->queued.command == own_index) own_passed_over = own_passed_over && passable(*window[j]);
    }
    if (own_passed_over && k == 0 && unseen(*window[begin])) {
        trace("    (its reply reads as another kind's marker answer and was passed over; a late report stood in)\n");
        return Proof::undecidable;
    }
    if (copies_in_a_row(consumed)) {
        trace("    (two copies in a row in this call, as a run's answers or a learning pair)\n");
        return Proof::undecidable;
    }
    fail(
        "%s returned 0 in checked mode, but its reply was not its command's own: it read the reports of%s, then "
        "%s as its check's answer (its command is %llu, the check %llu)",
        c.plan.name, window_text(window).c_str(),
        taken.queued.command == 0 ? "a stray" : std::to_string(taken.queued.command).c_str(),
        static_cast<unsigned long long>(own_index), static_cast<unsigned long long>(check_index));
}

// Codes that say the reply did not fit its command, after which the stream
// is re-synchronised.
bool misfit_code(Api api, int result) {
    if (api == Api::handle) return result == TAV_EPROTO;
    switch (result) {
    case TAV_MALFORMED_REPLY:
    case TAV_REPLY_INCOMPLETE:
    case TAV_FIELD_TOO_LONG:
    case TAV_BAD_STATUS:
    case TAV_PING_NOT_PONG:
    case TAV_FAILURE_WITHOUT_CODE: return true;
    default: return false;
    }
}

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void step(Reader& in, int index) {
    Call c;
    const std::uint8_t op = in.u8() % (2 * kOps);
    c.api = op < kOps ? Api::flat : Api::handle;
    c.op = static_cast<Op>(op % kOps);
    const std::uint8_t flags = in.u8();
    c.plan.faults[0] = FaultSpec::read(in);
    c.plan.faults[1] = FaultSpec::read(in);
    ++g_serial;
    Board& b = board_of(c.api);

    trace("%2d: ", index);
    if (flags & kReplug) {
        b.texts = in.u8() % kBoardTextKinds;
        close_board(b);
        plug(b);
        trace("replug (texts %d); ", b.texts);
    }
    Model& model = *b.model;
    fakehid::Device& device = *b.device;
    if (flags & kTimeout) {
        set_timeout(b, 1 + in.u8() % 32);
        trace("timeout %u ms; ", b.timeout_ms);
    }
    if (flags & kIdle) {
        const int quarters = in.u8();
        advance_to(g_now_ns + quarters * 250'000LL);
        trace("idle %.2f ms; ", quarters / 4.0);
    }
    if (flags & kStrays) {
        const int n = 1 + in.u8() % 3;
        // Only onto a quiet queue: behind a report still on its way, a stray
        // would become readable only after the next write.
        const bool readable = model.all_readable();
        for (int i = 0; i < n; ++i) {
            const std::uint8_t kind = in.u8();
            const std::uint8_t value = in.u8();
            if (!readable) continue;
            model.push(stray(kind, value, model), virtual_now(), 0);
            trace("stray %u; ", kind % 9);
        }
    }
    if (flags & kInterrupt) {
        device.interrupted_reads = in.u8() % 8;
        trace("%d EINTR; ", device.interrupted_reads);
    }
    if (flags & kUnplugNow) {
        unplug_board(b);
        trace("unplug; ");
    }
    if (flags & kChecked) {
        const bool on = (in.u8() & 1) != 0;
        if (c.api == Api::handle && b.handle != nullptr) {
            if (tav_board_set_checked(b.handle, on ? 1 : 0) != 0) fail("tav_board_set_checked refuses");
            if (tav_board_get_checked(b.handle) != (on ? 1 : 0)) fail("tav_board_get_checked disagrees");
            b.checked = on;
            trace("checked %s; ", on ? "on" : "off");
        }
    }
    plan_call(c, in, model);

    // A call that starts with nothing queued cannot be misled by anything
    // earlier.
    if (model.take_ambiguous()) g_ambiguous = true;
    if (model.queue_empty()) {
        g_ambiguous = false;
        b.late = false;
    }
    const bool quiet_start = model.all_readable();
    const bool checked = c.api == Api::handle && b.checked;
    // The faults have stopped once a call injects none and starts with every
    // reply of the earlier ones readable (late extras still pending count as
    // delivered with its first write).
    const bool fault_free =
        (flags & (kStrays | kInterrupt | kUnplugNow)) == 0 && c.plan.faults[0].clean() && c.plan.faults[1].clean();
    if (!fault_free || b.unplugged) {
        b.quiet_calls = 0;
        b.faulted = true;
    } else if (b.quiet_calls > 0 || quiet_start) {
        ++b.quiet_calls;
    }
    const Known before = known_markers(b);
    const std::string must_resync = b.must_resync;
    model.take_consumed();
    model.take_released();
    const bool was_open = board_open(b) && !b.unplugged;

    Outputs out;
    const std::size_t first = model.log().size();
    model.set_plan(&c.plan);
    const int reads_before = device.reads;
    const std::size_t written_before = device.written.size();
    const int attempts_before = device.write_attempts;
    const std::size_t received_before = model.reports_received();
    const std::size_t traced_before = b.traced_writes;
    const Clock::time_point v0 = virtual_now();
    const auto r0 = std::chrono::steady_clock::now();
    g_virtual = true;
    const int result = c.api == Api::flat ? run_flat(c, out) : run_handle(b.handle, c, out);
    g_virtual = false;
    const auto real = std::chrono::steady_clock::now() - r0;
    const Clock::time_point v1 = virtual_now();
    model.set_plan(nullptr);
    device.interrupted_reads = 0;

    const auto& log = model.log();
    std::string sent;
    for (std::size_t i = first; i < log.size(); ++i) {
        const FaultSpec& f = log[i].fault;
        if (f.shape == kUnplug) b.unplugged = true;
        sent += log[i].ping ? "P" : log[i].marker != kNoMarker ? "V" : "C";
        sent += "[" + std::string(shape_name(f.shape)) + "," + delay_name(f.delay) + "/" + std::to_string(f.amount) +
                (f.duplicate ? ",dup" : "") + (f.interrupt ? ",eintr" : "") +
                (f.late != 0 ? std::string(",late ") + late_name(f.late) : "") + "] ";
        if (!log[i].reply.empty()) sent += "\"" + printable(log[i].reply, 24) + "\" ";
    }
    // The model must see every report the library wrote: each write the
    // library made reached the device, each one the device took reached the
    // model, and a call that kept its board ends between commands.
    const std::size_t written = device.written.size() - written_before;
    if (c.api == Api::handle &&
        b.traced_writes - traced_before != static_cast<std::size_t>(device.write_attempts - attempts_before)) {
        fail("%s wrote %zu reports by its trace, the device saw %d", c.plan.name, b.traced_writes - traced_before,
             device.write_attempts - attempts_before);
    }
    if (model.reports_received() - received_before != written) {
        fail("%s wrote %zu reports, the board model received %zu", c.plan.name, written,
             model.reports_received() - received_before);
    }
    bool unplugged_now = b.unplugged;
    for (std::size_t i = first; i < model.log().size(); ++i) unplugged_now |= model.log()[i].fault.shape == kUnplug;
    if (model.in_command() && !unplugged_now) {
        fail("%s ended inside a command it was writing", c.plan.name);
    }
    const int released = model.take_released();
    trace("%s%s -> %d (0x%X); sent %s(%.2f ms)%s\n", c.plan.name, checked ? " (checked)" : "", result,
          static_cast<unsigned>(result), sent.c_str(), ms_of(v1 - v0), released > 0 ? " [late extra readable]" : "");

    // A reply that did not fit its command leaves the stream marked: the
    // next call that writes starts with a re-synchronisation, which writes a
    // marker first (a run, a learning triple, or one marker that settles
    // part of the stream), and has written it when the call succeeds.
    const std::vector<Consumed> consumed = model.take_consumed();
    // A re-synchronisation that waits for the run an earlier one wrote
    // writes nothing: it reads that run's answers before the command.
    int waited = 0;
    for (const Consumed& e : consumed) waited += e.commands == first && e.queued.marker != kNoMarker ? 1 : 0;
    if (!must_resync.empty() && waited < 2 && log.size() > first && log[first].marker == kNoMarker) {
        fail("%s wrote its command first, but the call before it %s", c.plan.name, must_resync.c_str());
    }
    if (!must_resync.empty() && waited < 2 && result == 0 && log.size() - first < (checked ? 3u : 2u)) {
        fail("%s returned 0 without re-synchronising first, but the call before it %s", c.plan.name,
             must_resync.c_str());
    }
    if (log.size() > first) b.must_resync.clear();

    if (real > kRealCeiling) {
        fail("%s took %lld ms of real time", c.plan.name,
             static_cast<long long>(std::chrono::duration_cast<milliseconds>(real).count()));
    }
    if (device.reads - reads_before > kMaxReadsPerCall) {
        fail("%s read %d times", c.plan.name, device.reads - reads_before);
    }

    // Bound: at most two waits (a re-synchronisation and the reply), each
    // within the timeout, and the flat API's poll slack; in checked mode
    // also the learning of the version replies and the check's answer.
    const int slack_ms = c.api == Api::flat ? kFlatSlackMs : 1;
    const auto bound = milliseconds((checked ? 4 : 2) * (b.timeout_ms + slack_ms));
    if (v1 - v0 > bound) {
        fail("%s waited %.3f ms with a %u ms reply timeout", c.plan.name, ms_of(v1 - v0), b.timeout_ms);
    }

    // The call's own command: the last one it wrote, or in checked mode the
    // one before the presence check written behind it.
    const Received* own = nullptr;
    const Received* check = nullptr;
    bool harmless = released == 0;
    for (std::size_t i = first; i < log.size(); ++i) {
        own = &log[i];
        harmless = harmless && log[i].fault.harmless(b.timeout_ms);
    }
    if (checked && log.size() >= first + 2 && log.back().marker != kNoMarker) {
        check = &log.back();
        own = &log[log.size() - 2];
        // A copy of a multi-report reply comes before the check's answer,
        // and checked mode rightly fails the call for it.
        if (own->fault.duplicate) harmless = false;
        // Without a sound reply in front of it, the check's answer may be
        // taken for the reply or inside it: the library then rightly owes
        // it to the stream.
        if (!own->sound) model.note_marker_lost();
    }
    if (model.take_ambiguous()) {
        g_ambiguous = true;
        trace(
            "    (a report that reads as a marker answer but answers no marker was read while that marker's "
            "answer was due)\n");
    }
    // A report read after a later write cannot be told from that write's
    // reply: default mode's data are not judged until the stream is clear.
    // And a PONG that the shift hands to a command as its reply stays owed
    // to the stream, as an unanswered presence check does.
    if (released > 0) {
        b.late = true;
        model.note_marker_lost();
        // An earlier call's late extra came in this one: a fault of this
        // call, so the faults have not stopped yet.
        b.quiet_calls = 0;
        b.faulted = true;
    }

    // Default mode: a marker answer that the command cannot have, read
    // where its reply belongs, is passed over, and leaves the stream to be
    // checked again unless it is of the kind of the last run (whose second
    // answer may still come); a reply the library refuses as not fitting
    // does so too.
    const Known known = known_markers(b);
    if (std::getenv("FUZZ_EXCHANGES_DEBUG") != nullptr) {
        for (const Consumed& r : consumed) {
            trace("    read: command %llu marker %d window %zu\n", static_cast<unsigned long long>(r.queued.command),
                  r.queued.marker, r.commands);
        }
    }
    // The last run's kind while the reply was read (taking the reply
    // forgets it): the run this call's re-synchronisation wrote (one marker
    // command written twice in a row), none when it ended otherwise, or the one
    // before the call.
    Marker last_run = before.last_run;
    if (own != nullptr) {
        const std::size_t own_at = static_cast<std::size_t>(own - log.data());
        if (own_at > first) last_run = kNoMarker;
        for (std::size_t i = first; i + 1 < own_at; ++i) {
            if (log[i].marker != kNoMarker && log[i].text == log[i + 1].text) last_run = log[i].marker;
        }
        // A re-synchronisation that waited for an earlier call's run writes
        // nothing and ends on two of its answers in a row.
        if (own_at == first) {
            Marker previous = kNoMarker;
            for (const Consumed& e : consumed) {
                if (e.commands > own_at) break;
                if (e.queued.marker != kNoMarker && e.queued.marker == previous) last_run = previous;
                previous = e.queued.marker;
            }
        }
    }
    if (!checked && own != nullptr && result == 0) {
        const Marker own_kind = known.usable(own->marker) ? own->marker : kNoMarker;
        for (const Consumed& r : consumed) {
            if (r.commands != log.size() || is_junk(r.bytes)) continue;
            const Marker m = r.queued.marker;
            if (m == kNoMarker || !known.usable(m) || m == own_kind) break;
            // A re-synchronisation that waited for an earlier run ends on
            // two of its answers without writing anything: any marker
            // answer read before the command may have ended it.
            bool maybe_run = m == last_run;
            for (const Consumed& e : consumed) {
                maybe_run =
                    maybe_run || (e.commands <= static_cast<std::size_t>(own - log.data()) && e.queued.marker == m);
            }
            if (!maybe_run) {
                b.must_resync = "read a marker answer of kind " + std::to_string(m) + " ahead of the reply of " +
                                std::string(c.plan.name);
            }
        }
    }
    if (own != nullptr && misfit_code(c.api, result)) {
        b.must_resync = "ended with 0x" + hex(static_cast<unsigned>(result)) + ", a reply that does not fit";
    }

    // Liveness: kLiveAfter calls after the faults stopped, every call
    // succeeds with its own data, but for a handle that learned a version
    // text that is not the board's, and a command whose reply reads as a
    // marker answer of another kind.
    const bool mislearned = known.learned && (known.firmware != model.line(kFirmwareMarker) ||
                                              known.hardware != model.line(kHardwareMarker));
    if (mislearned && b.quiet_calls >= kLiveAfter) {
        trace("    (the library learned a version text that is not the board's)\n");
    }
    const Marker op_kind = c.op == kPing       ? kPongMarker
                           : c.op == kFirmware ? kFirmwareMarker
                           : c.op == kHardware ? model.hardware_kind()
                                               : kNoMarker;
    bool reads_as_marker = false;
    for (const Form& f : c.plan.forms) {
        const Marker m = model.marker_of(report_of(f.reply, 0));
        reads_as_marker = reads_as_marker || (m != kNoMarker && m != op_kind);
    }
    const bool live = b.quiet_calls >= kLiveAfter && was_open && !b.unplugged && !mislearned && !reads_as_marker &&
                      !refused_by_arguments(c);
    if (live && result != 0) {
        fail("%s failed with %d (0x%X), %d calls after the faults stopped", c.plan.name, result,
             static_cast<unsigned>(result), b.quiet_calls);
    }

    if (result == 0) {
        if (own == nullptr) fail("%s returned 0 without sending its command", c.plan.name);
        if (checked && check == nullptr) {
            fail("%s returned 0 in checked mode without a check behind its command", c.plan.name);
        }
        // Checked mode proves each reply: its data are judged always, but
        // for the cases of the head comment.
        if (!checked && (g_ambiguous || b.late) && !live) return;
        // Default mode's blind spot (docs/reply-alignment.md): a report of
        // another command that first became readable after this one was
        // written (a late reply of the call's own re-synchronisation, say)
        // and has the shape of its reply is taken for it.
        if (!checked) {
            const std::size_t own_index = static_cast<std::size_t>(own - log.data()) + 1;
            for (const Consumed& e : consumed) {
                if (e.commands != log.size() || is_junk(e.bytes)) continue;
                if (e.queued.marker != kNoMarker && e.queued.marker != own->marker && known.usable(e.queued.marker)) {
                    continue;
                }
                if (e.queued.command != own_index && e.queued.ready > own->written) {
                    trace(
                        "    (default mode: a report of another command, readable only after this one was "
                        "written, was taken for its reply)\n");
                    return;
                }
                break;
            }
        }
        // Version texts learned from a pair that a copy and a lost reply
        // broke (the firmware reply, its copy, then a PONG where the
        // hardware reply belonged: equal texts to the library) are not the
        // board's, and checks against them prove nothing. Named in the
        // trace; the handle relearns after four failed exchanges.
        if (checked && mislearned) {
            trace("    (it learned a version text that is not the board's; not judged)\n");
            return;
        }
        const Proof proof = checked ? proven(c, consumed, log.size(), before, known, last_run) : Proof::exact;
        if (live && proof != Proof::exact) {
            fail("%s returned 0 %d calls after the faults stopped, with a reply not proven its own", c.plan.name,
                 b.quiet_calls);
        }
        if (proof == Proof::undecidable) return;
        if (proof == Proof::data_only) {
            check_success(c, out);
            return;
        }
        if (!own->sound) {
            fail("%s returned 0, but its command's reply was %s (%s)", c.plan.name,
                 own->answered ? "not sound" : "never sent", shape_name(own->fault.shape));
        }
        if (own->reply_end - own->written > milliseconds(b.timeout_ms + slack_ms)) {
            fail("%s returned 0 with a reply that ended %.3f ms after its command, timeout %u ms", c.plan.name,
                 ms_of(own->reply_end - own->written), b.timeout_ms);
        }
        check_success(c, out);
        return;
    }
    check_untouched(c, out, result);
    if (g_ambiguous || b.late || refused_by_arguments(c)) return;
    // Nothing went wrong in this call, and whatever earlier calls left behind
    // was readable before it wrote: it must succeed.
    // Held to boards without an earlier fault: an answer lost on the way is
    // proven lost only by a wait that ends in the timeout, so the first call
    // after one may fail (liveness judges the calls behind it).
    if (was_open && quiet_start && harmless && !b.unplugged && own != nullptr && !model.marker_lost() && !b.faulted &&
        !reads_as_marker) {
        fail("%s failed with %d (0x%X) although nothing went wrong in its exchanges", c.plan.name, result,
             static_cast<unsigned>(result));
    }
}

}  // namespace
}  // namespace exchanges

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    exchanges::t_fuzz_thread = true;
    // The presence check prints failure replies; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exchanges::t_fuzz_thread = true;
    exchanges::start_run();
    exchanges::Reader in(data, size);
    for (int i = 0; i < exchanges::kMaxSteps && !in.empty(); ++i) {
        exchanges::Reader part = in.part();
        exchanges::step(part, i);
    }
    // FUZZ_EXCHANGES_TRACE=1 prints the steps of every input, to read a
    // reproducer or a seed.
    static const bool print_trace = std::getenv("FUZZ_EXCHANGES_TRACE") != nullptr;
    if (print_trace) std::fprintf(stderr, "%s", exchanges::g_trace.c_str());
    return 0;
}
