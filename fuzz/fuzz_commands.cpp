// SPDX-License-Identifier: MIT
// Fuzzes every board command export against a board whose input reports come
// from the fuzzer: any length from 0 to 128, any report ID, newlines anywhere,
// replies of many reports, empty polls, stale reports of an earlier reply,
// failed writes and failed reads.
//
// Input: a sequence of steps (at most kMaxSteps), each
//   u8   export (modulo kExports, see call_export())
//   u8   flags (Flag below)
//   6 x u32 little endian: the export's arguments a[0..5]
//   u16  reply length T (modulo 4200), then T reply bytes, cut into 64-byte
//        reports of ID 1 as the board sends them
//   u8   K (modulo 8), then K tweaks of 3 bytes each: index, kind, value
//        (Tweak below) that bend those reports
// Bytes missing at the end read as 0.
//
// Every host buffer sits between poisoned guard zones, so ASan stops at the
// first access outside its stated size; after each call the harness checks
// that outputs were written only on the paths that write them, that the busy
// mark is clear, and the codes that follow from the arguments alone.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fakehid.h"
#include "flat/state.h"
#include "session/session.h"
#include "flat/flat.h"
#include "transport/transport.h"
#include "tav.h"

namespace {

constexpr int kExports = 17;
constexpr int kMaxSteps = 16;
constexpr int kMaxReplyText = 4200;
constexpr std::uint8_t kPattern = 0x55;
constexpr std::size_t kGuard = 64;
constexpr int kMessageSize = 4096;

enum Flag : std::uint8_t {
    kBusy = 1,  // another command holds the busy mark
    kFailWrite = 2,  // the next report write fails
    kFailRead = 4,  // every read fails during the call
    kStale = 8,  // the reply is queued before the call, not on its write
    kNoMessage = 16,  // message pointer is null
    kVerbose = 32,  // diagnostics on (standard output goes to /dev/null)
};

enum Tweak : std::uint8_t {
    kLength,  // report[index] gets length value % 129
    kReportId,  // report[index] gets report ID value
    kEmptyPolls,  // report[index] waits value % 5 empty polls
    kAppend,  // value more 64-byte reports, payload filled with byte index
    kNewline,  // a newline at payload byte value % 63 of report[index]
    kTweakKinds,
};

[[noreturn]] void fail(const char* export_name, const char* what, int result) {
    std::fprintf(stderr, "fuzz_commands: %s: %s (result 0x%X)\n", export_name, what, static_cast<unsigned>(result));
    std::abort();
}

// Reads the input front to back; missing bytes read as 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
        return v;
    }
    void bytes(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = u8();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The checks scan whole buffers; their coverage tells the fuzzer nothing.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// A host buffer of exactly size bytes between two poisoned guard zones.
class Guarded {
public:
    explicit Guarded(std::size_t size, std::uint8_t fill = kPattern) : size_(size), storage_(size + 2 * kGuard, fill) {
        ASAN_POISON_MEMORY_REGION(storage_.data(), kGuard);
        ASAN_POISON_MEMORY_REGION(storage_.data() + kGuard + size_, kGuard);
    }
    ~Guarded() { ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size()); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    unsigned char* bytes() { return storage_.data() + kGuard; }
    char* chars() { return reinterpret_cast<char*>(bytes()); }
    std::size_t size() const { return size_; }
    unsigned char operator[](std::size_t i) const { return storage_[kGuard + i]; }

    NO_COVERAGE bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < size_; ++i) {
            if (storage_[kGuard + i] != kPattern) return false;
        }
        return true;
    }
    bool untouched() const { return untouched_from(0); }
    bool has_zero() const { return std::memchr(storage_.data() + kGuard, 0, size_) != nullptr; }

private:
    std::size_t size_;
    std::vector<unsigned char> storage_;
};

struct Board {
    fakehid::Device* device = nullptr;
    hid_device* handle = nullptr;
    std::vector<fakehid::InputReport> pending;  // queued on the next write
};

Board& board() {
    static Board b;
    return b;
}

void open_board() {
    if (TAV_CommunicationInit_withSerial(nullptr, &board().handle) != 0) {
        std::fprintf(stderr, "fuzz_commands: the test-double board does not open\n");
        std::abort();
    }
}

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    // The presence check prints failure replies; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    fakehid::reset();
    Board& b = board();
    b.device = &fakehid::add_device();
    b.device->responder = [](fakehid::Device& d, const fakehid::Bytes& report) {
        // The markers a re-synchronisation writes (presence checks, and the
        // version reads of its learning triple or of a run once the versions
        // are known) are answered as a board would, with constant texts; the
        // step's own reply waits for the step's command.
        const tav::Session* s = tav::current_session();
        if (s != nullptr && s->resync_needed && report.size() == static_cast<std::size_t>(tav::kReportSize)) {
            struct Marker {
                std::string_view command, answer;
            };
            using namespace std::string_view_literals;
            static constexpr Marker kMarkers[] = {
                {">P\n"sv, "<1|PONG\n"sv}, {">D|V\n"sv, "<1|FW 1.0\n"sv}, {">D|HWVER\0\n"sv, "<1|HW rev A\n"sv}};
            for (const Marker& m : kMarkers) {
                if (std::memcmp(&report[1], m.command.data(), m.command.size()) == 0) {
                    d.queue_reply(m.answer);
                    return;
                }
            }
        }
        for (auto& r : board().pending) d.queue_input(std::move(r.bytes), r.empty_polls);
        board().pending.clear();
    };
    open_board();
    TAV_SetReplyTimeout(0);
    // A reply that does not come ends after a few empty polls, not weeks.
    tav::g_poll_budget = 3;
}

// The board's reply to one step, as input reports.
std::vector<fakehid::InputReport> read_reply(Reader& in, std::vector<std::uint8_t>& text, bool& plain) {
    const int text_length = in.u16() % kMaxReplyText;
    text.assign(static_cast<std::size_t>(text_length), 0);
    in.bytes(text.data(), text.size());
    std::vector<fakehid::InputReport> reports;
    for (std::size_t offset = 0; offset < text.size(); offset += tav::kReplyPayload) {
        fakehid::Bytes report(tav::kReportSize, 0);
        report[0] = 1;
        const std::size_t n = std::min<std::size_t>(tav::kReplyPayload, text.size() - offset);
        std::memcpy(report.data() + 1, text.data() + offset, n);
        reports.push_back({std::move(report), 0, {}});
    }
    const int tweaks = in.u8() % 8;
    plain = tweaks == 0;
    for (int t = 0; t < tweaks; ++t) {
        const std::uint8_t index = in.u8();
        const std::uint8_t kind = in.u8() % kTweakKinds;
        const std::uint8_t value = in.u8();
        if (kind == kAppend) {
            for (int i = 0; i < value; ++i) {
                fakehid::Bytes report(tav::kReportSize, index);
                report[0] = 1;
                reports.push_back({std::move(report), 0, {}});
            }
            continue;
        }
        if (reports.empty()) continue;
        fakehid::InputReport& r = reports[index % reports.size()];
        switch (kind) {
        case kLength: r.bytes.resize(value % 129, 0); break;
        case kReportId:
            if (!r.bytes.empty()) r.bytes[0] = value;
            break;
        case kEmptyPolls: r.empty_polls = value % 5; break;
        case kNewline:
            if (r.bytes.size() > 1) r.bytes[1 + value % (r.bytes.size() - 1)] = 0x0A;
            break;
        default: break;
        }
    }
    return reports;
}

struct Call {
    const char* name = "";
    int result = 0;
};

bool in(int value, std::initializer_list<int> set) {
    for (int v : set) {
        if (v == value) return true;
    }
    return false;
}

bool valid_port(std::uint8_t port) { return port >= 'A' && port <= 'H'; }

bool write2_mode(std::uint8_t m) { return m <= 2 || (m >= 10 && m <= 14) || (m >= 20 && m <= 23) || m == 30; }
bool read2_mode(std::uint8_t m) { return m != 0 && write2_mode(m); }
bool config_mode(unsigned char m) { return m == 1 || (m >= 10 && m <= 14) || (m >= 20 && m <= 23) || m == 30; }

// Runs one step; checks what the arguments alone decide.
void run_step(Reader& in_) {
    Board& b = board();
    fakehid::Device& d = *b.device;
    const int which = in_.u8() % kExports;
    const std::uint8_t flags = in_.u8();
    std::uint32_t a[6];
    for (auto& v : a) v = in_.u32();
    std::vector<std::uint8_t> text;
    bool plain = false;
    std::vector<fakehid::InputReport> reply = read_reply(in_, text, plain);
    // A plain reply to a quiet board: the reply buffer then holds the text
    // (up to 4095 bytes) followed by zeros, and the outputs can be checked
    // against it byte for byte.
    const tav::Session* session = tav::current_session();
    const bool clean = plain && !(flags & (kBusy | kFailWrite | kFailRead | kStale)) && d.input.empty() &&
                       (session == nullptr || (!session->resync_needed && session->owed.count == 0));
    const auto sent = [&text](std::size_t i) -> unsigned char {
        return i < text.size() && i < static_cast<std::size_t>(tav::kReplyBufferSize - 1) ? text[i] : 0;
    };
    const bool binary_head = sent(0) == '<' && sent(1) == '1' && sent(2) == '|';

    b.pending.clear();
    if (flags & kStale) {
        for (auto& r : reply) d.input.push_back(std::move(r));
    } else {
        b.pending = std::move(reply);
    }

    const bool busy = (flags & kBusy) != 0;
    const bool fail_write = (flags & kFailWrite) != 0;
    const bool fail_read = (flags & kFailRead) != 0;
    char* const no_message = nullptr;
    Guarded message(kMessageSize);
    char* msg = (flags & kNoMessage) ? no_message : message.chars();

    if (busy) tav::g_busy.store(1);
    if (fail_write) d.fail_write_at = d.write_attempts + 1;
    d.fail_read = fail_read;
    if (flags & kVerbose) Set_HID_GlobalVerbose(1);
    d.written.clear();
    const int attempts_before = d.write_attempts;

    Call c;
    // Set when the arguments alone decide the result before anything is sent.
    bool rejected = false;
    int rejected_code = 0;
    // GPIO exports flag a failed write.
    bool gpio = false;

    const auto port8 = static_cast<std::uint8_t>(a[0]);
    const auto pin = static_cast<int>(a[1]);

    switch (which) {
    case 0: {
        c.name = "TAV_CheckTargetReady";
        c.result = TAV_CheckTargetReady();
        break;
    }
    case 1:
    case 2: {
        const unsigned size = (a[0] & 0x80000000u) ? a[0] : a[0] % 40;
        const std::size_t room = size < 40 ? size + 1 : 40;
        Guarded version(room);
        c.name = which == 1 ? "TAV_GetFirmwareVersion" : "TAV_GetHardwareVersion";
        c.result =
            which == 1 ? TAV_GetFirmwareVersion(version.chars(), size) : TAV_GetHardwareVersion(version.chars(), size);
        if (c.result != 0) {
            if (!version.untouched()) fail(c.name, "version written on a failure", c.result);
        } else if (!busy) {
            const std::size_t n = strnlen(version.chars(), room);
            if (n == room) fail(c.name, "version not terminated within size + 1", c.result);
            if (n > size || n > 31) fail(c.name, "version longer than size or 31", c.result);
            if (!version.untouched_from(n + 1)) fail(c.name, "bytes written after the version's zero", c.result);
        }
        break;
    }
    case 3: {
        c.name = "TAV_IdentifyTarget";
        c.result = TAV_IdentifyTarget();
        break;
    }
    case 4: {
        c.name = "TAV_TargetReset";
        c.result = TAV_TargetReset();
        break;
    }
    case 5: {
        c.name = "TAV_SetLedBlink";
        c.result = TAV_SetLedBlink(static_cast<int>(a[0]));
        if ((a[0] & 0xFF) == 0xDA) {
            // Its digit would be the newline.
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 6: {
        c.name = "TAV_CustomCommand";
        int length = static_cast<int>(a[0] % 4200);
        if (a[0] & 0x80000000u) length = -static_cast<int>(a[0] & 0xFF);
        const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        Guarded command(n, 0);
        for (std::size_t i = 0; i < n; ++i) command.bytes()[i] = static_cast<unsigned char>(a[1] + i * 7);
        Guarded reply_out(64);
        c.result = TAV_CustomCommand(command.chars(), length, reply_out.chars());
        const bool copied = in(c.result, {0, TAV_CUSTOM_FAILED, TAV_BAD_STATUS});
        if (copied && !busy && reply_out[0] != '<') fail(c.name, "reply not copied", c.result);
        if (!copied && !reply_out.untouched()) fail(c.name, "reply written on a failure", c.result);
        if (length > tav::kMaxTransfer) {
            rejected = true;
            rejected_code = TAV_TEXT_TOO_LONG;
        }
        break;
    }
    case 7: {
        c.name = "TAV_I2cScanBus";
        const int capacity = static_cast<int>(a[1] % 300) - 10;
        Guarded count(1);
        Guarded addresses(capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
        c.result = TAV_I2cScanBus(static_cast<int>(a[0]), count.bytes(), addresses.bytes(), capacity, msg);
        const bool stored = in(c.result, {0, TAV_BAD_REPORT_LENGTH});
        if (!stored && !count.untouched()) fail(c.name, "count written on a failure", c.result);
        if (!stored && !addresses.untouched()) fail(c.name, "addresses written on a failure", c.result);
        // An unwritten count still holds the fill byte: then at most that many.
        if (stored && !addresses.untouched_from(count[0]))
            fail(c.name, "address entries written past the reported count", c.result);
        if (clean && c.result == 0 && binary_head && sent(4) == '|') {
            if (count[0] != sent(3)) fail(c.name, "count is not the reply's", c.result);
            for (std::size_t i = 0; i < sent(3) && i < addresses.size(); ++i) {
                if (addresses[i] != sent(5 + i)) fail(c.name, "address is not the reply's", c.result);
            }
        }
        break;
    }
    case 8: {
        c.name = "TAV_I2cSetFrequency";
        int before = 0;
        TAV_I2cGetFrequency(0, &before);
        c.result = TAV_I2cSetFrequency(static_cast<int>(a[0]), static_cast<int>(a[1]));
        int after = 0;
        TAV_I2cGetFrequency(0, &after);
        if (after != before && after != static_cast<int>(a[1]))
            fail(c.name, "clock cache took another value", c.result);
        if (c.result == TAV_BUSY && after != before) fail(c.name, "clock cache changed while busy", c.result);
        break;
    }
    case 9:
    case 10: {
        const bool read = which == 9;
        c.name = read ? "TAV_I2cRead" : "TAV_I2cWrite";
        const unsigned length = (a[4] & 0x80000000u) ? a[4] : a[4] % 4200;
        const int width = (a[5] & 1) ? static_cast<int>(a[5] >> 1) : 8;
        const std::size_t room = length <= 4200 ? length : 0;
        Guarded data(room, read ? kPattern : 0);
        for (std::size_t i = 0; !read && i < room; ++i) data.bytes()[i] = static_cast<unsigned char>(a[3] ^ i);
        const int port = static_cast<int>(a[0]);
        const int device = static_cast<int>(a[1]);
        const int reg = static_cast<int>(a[2]);
        const int reg_length = static_cast<int>(a[3]);
        if (read) {
            c.result = TAV_I2cRead(port, device, reg, reg_length, length, data.bytes(), width, msg);
            if (c.result != 0 && !data.untouched()) fail(c.name, "data written on a failure", c.result);
            if (clean && c.result == 0 && length >= 11 && binary_head) {
                const std::size_t n = static_cast<std::size_t>(sent(3) << 8 | sent(4));
                if (n > room) fail(c.name, "block reply longer than length accepted", c.result);
                for (std::size_t i = 0; i < n; ++i) {
                    if (data[i] != sent(5 + i)) fail(c.name, "block data are not the reply's", c.result);
                }
                if (!data.untouched_from(n)) fail(c.name, "data written past the reply's length", c.result);
            }
        } else {
            c.result = TAV_I2cWrite(port, device, reg, reg_length, length, data.bytes(), width, msg);
            for (std::size_t i = 0; i < room; ++i) {
                if (data[i] != static_cast<unsigned char>(a[3] ^ i)) fail(c.name, "host data changed", c.result);
            }
        }
        if (width != 8) {
            rejected = true;
            rejected_code = TAV_I2C_BAD_WIDTH;
        } else if (!read && length == 0) {
            rejected = true;
            rejected_code = TAV_I2C_EMPTY_WRITE;
        } else if (length > (read ? 4089u : 4080u)) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        } else if (length >= 11 &&
                   (port < 0 || port > 0xFF || device < 0 || device > 0xFFFF || reg_length < 0 || reg_length > 0xFF)) {
            // The block's fields are 8, 16 and 8 bits wide: nothing is cut.
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 11: {
        c.name = "TAV_GpioWrite1";
        gpio = true;
        const auto value = static_cast<unsigned char>(a[2]);
        c.result = TAV_GpioWrite1(static_cast<char>(port8), pin, value, msg);
        if (!valid_port(port8) || value > 1) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 12:
    case 15: {
        gpio = true;
        Guarded value(1);
        const auto mode = static_cast<std::uint8_t>(a[3]);
        if (which == 12) {
            c.name = "TAV_GpioRead1";
            c.result = TAV_GpioRead1(static_cast<char>(port8), pin, value.bytes(), msg);
        } else {
            c.name = "TAV_GpioRead2";
            c.result = TAV_GpioRead2(mode, static_cast<char>(port8), pin, value.bytes());
        }
        if (c.result != 0 && !value.untouched()) fail(c.name, "value written on a failure", c.result);
        if (which == 15 && !read2_mode(mode)) {
            rejected = true;
            rejected_code = TAV_GPIO_BAD_MODE;
        } else if (!valid_port(port8)) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 13: {
        c.name = "TAV_GpioPWM";
        gpio = true;
        const auto enable = static_cast<unsigned char>(a[2]);
        c.result = TAV_GpioPWM(enable, static_cast<char>(port8), pin, a[3], a[4], msg);
        if (!valid_port(port8) || enable > 1) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 14: {
        c.name = "TAV_GpioWrite2";
        gpio = true;
        const auto mode = static_cast<std::uint8_t>(a[3]);
        const auto value = static_cast<unsigned char>(a[2]);
        c.result = TAV_GpioWrite2(mode, static_cast<char>(port8), pin, value);
        if (!write2_mode(mode)) {
            rejected = true;
            rejected_code = TAV_GPIO_BAD_MODE;
        } else if (!valid_port(port8) || value > 1) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    case 16: {
        c.name = "TAV_GpioGetConfig";
        gpio = true;
        Guarded mode(1);
        Guarded value(1);
        c.result = TAV_GpioGetConfig(static_cast<char>(port8), pin, mode.bytes(), value.bytes());
        // A failure reply may carry any code, 0 and 0xBAFFE included, and
        // writes nothing; the fill byte is no pin-mode number.
        if (!mode.untouched()) {
            if (c.result != 0 && c.result != TAV_FIELD_TOO_LONG)
                fail(c.name, "mode_out written on a failure", c.result);
            if (!config_mode(mode[0])) fail(c.name, "mode_out not a pin-mode number", c.result);
        } else if (!value.untouched()) {
            fail(c.name, "value_out written without mode_out", c.result);
        }
        if (c.result != 0 && !value.untouched()) fail(c.name, "value_out written on a failure", c.result);
        if (!valid_port(port8)) {
            rejected = true;
            rejected_code = TAV_BAD_ARGUMENT;
        }
        break;
    }
    default: break;
    }

    Set_HID_GlobalVerbose(0);
    // FUZZ_TRACE=1 lists each call and its result, for reading a reproducer.
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%s flags 0x%02X -> 0x%X\n", c.name, flags, static_cast<unsigned>(c.result));
    d.fail_read = false;
    d.fail_write_at = 0;
    const int attempts = d.write_attempts - attempts_before;

    if (busy) {
        if (c.result != TAV_BUSY) fail(c.name, "ran while another command held the busy mark", c.result);
        if (attempts != 0) fail(c.name, "sent while busy", c.result);
        if (tav::g_busy.load() != 1) fail(c.name, "cleared a busy mark it did not own", c.result);
        tav::g_busy.store(0);
    } else {
        if (tav::g_busy.load() != 0) fail(c.name, "busy mark left set", c.result);
        if (rejected) {
            if (c.result != rejected_code) fail(c.name, "argument not rejected with its code", c.result);
            if (attempts != 0) fail(c.name, "sent a command that its arguments rule out", c.result);
        } else if (fail_write && attempts > 0) {
            // (A call that only waits for the answers of a re-synchronisation
            // that timed out before writes nothing.)
            const int want = gpio ? TAV_GPIO_WRITE_FAILED : TAV_WRITE_FAILED;
            if (c.result != want) fail(c.name, "failed write not reported", c.result);
            if (tav::g_current_device != nullptr) fail(c.name, "device still current after a failed write", c.result);
        } else if (fail_read) {
            if (c.result != TAV_READ_FAILED) fail(c.name, "failed read not reported", c.result);
        }
    }
    // The message is a tail of the reply: written only after a reply, and
    // always terminated inside 4096 bytes.
    if (msg != nullptr && !message.untouched()) {
        if (d.written.empty()) fail(c.name, "message written without an exchange", c.result);
        if (!message.has_zero()) fail(c.name, "message not terminated within 4096 bytes", c.result);
    }
    for (const auto& report : d.written) {
        if (report.size() != static_cast<std::size_t>(tav::kReportSize) || report[0] != 1)
            fail(c.name, "an output report is not 64 bytes of ID 1", c.result);
    }
    d.written.clear();
    if (tav::g_current_device == nullptr) open_board();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up_once();
    Board& b = board();
    // Each input starts from a quiet board and a library with nothing pending.
    b.device->input.clear();
    b.pending.clear();
    if (tav::Session* s = tav::current_session(); s != nullptr) {
        // Nothing owed, and versions not learned yet: every input meets the
        // same library, whatever the inputs before it left.
        s->resync_needed = false;
        s->owed = tav::OwedAnswers{};
        s->markers = tav::Markers{};
    }
    tav::g_busy.store(0);
    if (tav::g_current_device == nullptr) open_board();

    Reader in(data, size);
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) run_step(in);
    return 0;
}
