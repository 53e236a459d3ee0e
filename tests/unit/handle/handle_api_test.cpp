// The handle API over the hidapi test double: opening and listing, null and
// closed handles, argument and buffer checks, failure replies, timeouts,
// unplugging, the clock cache, the node lock and the error texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakehid.h"
#include "flat/state.h"
#include "tav.h"

namespace {

using fakehid::Bytes;
using fakehid::Device;

// Fill byte for output buffers that a call must leave alone. It is compared as plain char on both
// sides, so the result doesn't depend on whether char is signed here. The texts expected in these
// tests don't contain it.
constexpr char kUntouched = '\xEE';

// Counts raw reports without any filtering, so a stray presence check would raise it too, while
// commands_of drops those lines.
std::size_t sent(const Device& d) { return d.written.size(); }

// The command lines a device received, presence checks left out.
std::vector<std::string> commands_of(const Device& d) {
    // Yields one entry per report rather than per command, so a command spread over several
    // reports gives several entries.
    std::vector<std::string> out;
    for (const Bytes& report : d.written) {
        // The first byte of a HID output report is its report ID, so the text begins at index 1.
        // The report must not be empty, as begin() + 1 would then pass the end.
        std::string line(report.begin() + 1, report.end());
        // Keeps the newline and drops the padding after it. Without a newline, find gives npos and
        // npos + 1 wraps to 0, so the report becomes an empty string, which is still pushed.
        line = line.substr(0, line.find('\n') + 1);
        if (line != ">P\n") out.push_back(line);
    }
    return out;
}

// Fixture with one default board attached and a handle already open on it. A test may close the
// handle itself, but must then put another handle or null into board, because TearDown closes
// whatever is there.
class Handle : public ::testing::Test {
protected:
    void SetUp() override {
        // The double's state is global, so boards and counters of an earlier test have to go
        // before a new board is added.
        fakehid::reset();
        device = &fakehid::add_device();
        // Presence checks get their PONG from the double itself, so a test queues replies for the
        // commands it makes and nothing else. Tests that need to see the checks switch this off
        // and install a responder.
        device->pong_presence_checks = true;
        // A fatal failure here skips the test body but still runs TearDown, where board is then
        // null and closing it does nothing.
        ASSERT_EQ(tav_board_open(nullptr, &board), 0);
        ASSERT_NE(board, nullptr);
    }
    // The handle goes first, while the double still has the board that it refers to.
    void TearDown() override {
        tav_board_close(board);
        fakehid::reset();
    }

    Device* device = nullptr;
    tav_board* board = nullptr;
};

// ---------------------------------------------------------------------------
// Opening and listing

TEST(HandleOpen, BySerialFirstAndPath) {
    fakehid::reset();
    fakehid::add_device({.path = "/dev/hidraw4", .serial = L"SIM0001"});
    fakehid::add_device({.path = "/dev/hidraw7", .serial = L"SIM0002"});
    // One way of opening and what should come of it. A path, when given, decides the call and the
    // serial is then not used; with both null the board attached first is expected.
    struct Case {
        const char* serial;  // nullptr: the first board
        const char* path;    // when set, opened by path instead
        int result;
        const char* opened_serial;
        const char* opened_path;
    };
    // The two near misses sit on either side of a real serial: "SIM000" is one character short of
    // both, "SIM00021" one character longer than "SIM0002". The empty string is a serial that no
    // board has, and does not stand for "any board" as null does.
    const Case cases[] = {
        {nullptr, nullptr, 0, "SIM0001", "/dev/hidraw4"},
        {"SIM0002", nullptr, 0, "SIM0002", "/dev/hidraw7"},
        {"SIM000", nullptr, TAV_ENOBOARD, nullptr, nullptr},   // a prefix is no match
        {"SIM00021", nullptr, TAV_ENOBOARD, nullptr, nullptr},
        {"", nullptr, TAV_ENOBOARD, nullptr, nullptr},
        {nullptr, "/dev/hidraw7", 0, "SIM0002", "/dev/hidraw7"},
        {nullptr, "/dev/hidraw5", TAV_ENOBOARD, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial ? c.serial : "(null)") + " / " + (c.path ? c.path : "(null)"));
        // A junk, non-null start value makes the later null check meaningful: had the failed open
        // left the pointer alone, it would still hold this address.
        tav_board* b = reinterpret_cast<tav_board*>(&b);  // must be overwritten
        const int r = c.path != nullptr ? tav_board_open_path(c.path, &b) : tav_board_open(c.serial, &b);
        ASSERT_EQ(r, c.result);
        if (r != 0) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        char text[TAV_INFO_TEXT];
        ASSERT_EQ(tav_board_serial(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.opened_serial);
        ASSERT_EQ(tav_board_path(b, text, sizeof text), 0);
        EXPECT_STREQ(text, c.opened_path);
        tav_board_close(b);
    }
    // The refused cases must not leave a device open either, so opens and closes balance over the
    // whole table.
    EXPECT_EQ(fakehid::counters().open, fakehid::counters().close);
}

TEST(HandleOpen, RefusalsAndFailures) {
    fakehid::reset();
    tav_board* b = nullptr;
    EXPECT_EQ(tav_board_open(nullptr, nullptr), TAV_EINVAL);
    EXPECT_EQ(tav_board_open_path("/dev/hidraw0", nullptr), TAV_EINVAL);
    // Junk again, so that the null seen after the refusal must have been stored by the call. The
    // output is cleared even when the path argument is what was wrong.
    b = reinterpret_cast<tav_board*>(&b);
    EXPECT_EQ(tav_board_open_path(nullptr, &b), TAV_EINVAL);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_ENOBOARD) << "no board attached";

    // With a board attached that can't be opened, the result changes from "no board" to an I/O
    // error, which lets a caller tell the two apart.
    Device& d = fakehid::add_device();
    d.fail_open = true;
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EIO);
    EXPECT_EQ(b, nullptr);
    d.fail_open = false;
    // The open fault is lifted first, so the failure of hidapi's own start is the one reason left.
    // Listing reports it as an error too and does not return a count of zero.
    fakehid::set_init_result(-1);
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EHID);
    EXPECT_EQ(tav_board_list(nullptr, 0), TAV_EHID);
    // The setting would stay in force for the opens below.
    fakehid::set_init_result(0);

    // A board without a serial is opened as the first board.
    fakehid::reset();
    // This board can't be named by a serial, so a null serial or its path is the way to reach it.
    fakehid::add_device({.serial = std::nullopt});
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    // Starts non-empty, so the empty string checked below must have been written by the call.
    char text[8] = "x";
    EXPECT_EQ(tav_board_serial(b, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    tav_board_close(b);
    fakehid::reset();
}

// Checks the contract of the listing: the return value counts the boards attached, capacity limits
// what is written, and text arrives as UTF-8. The three boards cover plain text, characters of one
// to four bytes, and a missing serial.
TEST(HandleList, CountBeyondCapacityAndFields) {
    fakehid::reset();
    fakehid::add_device({.path = "/dev/hidraw2",
                         .serial = L"SIM0001",
                         .manufacturer = L"TAV",
                         .product = L"TAV board",
                         .release = 0x0203,
                         .interface_number = 1});
    fakehid::add_device({.path = "/dev/hidraw3", .serial = L"Gr\u00FC\u00DF-\u20AC-\U0001F600"});
    fakehid::add_device({.path = "/dev/hidraw9", .serial = std::nullopt});

    // Null is accepted together with capacity 0, which lets a caller ask for the count first and
    // then allocate. Null with any room claimed, or a negative capacity, is refused.
    EXPECT_EQ(tav_board_list(nullptr, 0), 3);
    EXPECT_EQ(tav_board_list(nullptr, 1), TAV_EINVAL);
    tav_board_info one{};
    EXPECT_EQ(tav_board_list(&one, -1), TAV_EINVAL);

    std::vector<tav_board_info> out(3);
    // A non-zero pattern shows two things: strings must be ended by the call itself, and an entry
    // past the capacity can be checked byte by byte for writes.
    std::memset(out.data(), 0x5A, out.size() * sizeof(tav_board_info));
    // Room for two out of three boards: the first two entries are filled and the return value is
    // still 3, so a result above the capacity tells the caller that the list is incomplete.
    ASSERT_EQ(tav_board_list(out.data(), 2), 3) << "the count is of boards attached, not written";
    EXPECT_STREQ(out[0].serial, "SIM0001");
    EXPECT_STREQ(out[0].path, "/dev/hidraw2");
    EXPECT_STREQ(out[0].manufacturer, "TAV");
    EXPECT_STREQ(out[0].product, "TAV board");
    EXPECT_EQ(out[0].release, 0x0203);
    EXPECT_EQ(out[0].interface_number, 1);
    EXPECT_EQ(out[0].serial_cut, 0);
    EXPECT_STREQ(out[1].serial, "Gr\xC3\xBC\xC3\x9F-\xE2\x82\xAC-\xF0\x9F\x98\x80") << "UTF-8, 1 to 4 bytes";
    EXPECT_STREQ(out[1].path, "/dev/hidraw3");
    // Compared as raw bytes so that padding and fields without a check of their own are covered as
    // well.
    const auto* third = reinterpret_cast<const unsigned char*>(&out[2]);
    for (std::size_t i = 0; i < sizeof(tav_board_info); ++i) ASSERT_EQ(third[i], 0x5A) << "entry 3 written at " << i;

    // The same buffer with enough room now. The missing serial becomes an empty string and is not
    // marked as cut, since nothing was lost.
    ASSERT_EQ(tav_board_list(out.data(), 3), 3);
    EXPECT_STREQ(out[2].serial, "") << "no serial";
    EXPECT_EQ(out[2].serial_cut, 0);
    fakehid::reset();
}

TEST(HandleList, LongSerialsAreCutOnCharacterBoundariesAndMarked) {
    // kept_bytes counts UTF-8 bytes without the closing zero, whereas the serial is given in wide
    // characters. The two differ for the last case, where 128 characters turn into 257 bytes.
    struct Case {
        std::wstring serial;
        std::size_t kept_bytes;
        int cut;
    };
    // The field takes 255 bytes and a zero. In the last case 127 * 2 = 254 bytes fit and the next
    // character needs 3, giving 257; a cut at 255 would leave a broken sequence, so the whole
    // character is dropped and 254 bytes stay.
    const Case cases[] = {
        {std::wstring(255, L'A'), 255, 0},  // exactly fills the field with its zero byte
        {std::wstring(256, L'A'), 255, 1},
        {std::wstring(400, L'B'), 255, 1},
        // 127 two-byte characters (254 bytes), then a 3-byte one that does not fit.
        {std::wstring(127, L'\u00E9') + L"\u20AC", 254, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.size());
        fakehid::reset();
        fakehid::add_device({.path = "/dev/hidraw1", .serial = c.serial});
        tav_board_info info{};
        ASSERT_EQ(tav_board_list(&info, 1), 1);
        EXPECT_EQ(std::strlen(info.serial), c.kept_bytes);
        EXPECT_EQ(info.serial_cut, c.cut);
        tav_board* b = nullptr;
        // A cut serial never matches: the board is reached by its path.
        EXPECT_EQ(tav_board_open(info.serial, &b), c.cut ? TAV_ENOBOARD : 0);
        // For a cut serial the open has failed and b is null, which closing accepts, so both
        // outcomes share this line. The handle has to go before the board is opened again by path.
        tav_board_close(b);
        ASSERT_EQ(tav_board_open_path(info.path, &b), 0);
        tav_board_close(b);
    }
    fakehid::reset();
}

// ---------------------------------------------------------------------------
// Null and closed handles

// Every function of the handle API that takes a board, called with it.
const std::vector<std::pair<const char*, std::function<int(tav_board*)>>>& every_call() {
    // The lambdas below capture nothing, so their outputs need static storage, which also outlives
    // this function. The values written are not looked at, and the sharing means that the calls
    // must not run on several threads at once.
    static unsigned char data[4] = {1, 2, 3, 4};
    static char text[64];
    static unsigned u;
    static unsigned long ul;
    static int i;
    static std::size_t n;
    static unsigned char byte;
    // Arguments other than the board are within range, so a TAV_EINVAL can be blamed on the handle
    // alone. The table is kept by hand: a new function that takes a board is not covered until it
    // is added here.
    static const std::vector<std::pair<const char*, std::function<int(tav_board*)>>> calls = {
        {"set_timeout", [](tav_board* b) { return tav_board_set_timeout(b, 10); }},
        {"get_timeout", [](tav_board* b) { return tav_board_get_timeout(b, &u); }},
        {"serial", [](tav_board* b) { return tav_board_serial(b, text, sizeof text); }},
        {"path", [](tav_board* b) { return tav_board_path(b, text, sizeof text); }},
        {"error", [](tav_board* b) { return tav_board_error(b, &i, text, sizeof text); }},
        {"set_trace", [](tav_board* b) { return tav_board_set_trace(b, nullptr, nullptr); }},
        {"ping", [](tav_board* b) { return tav_ping(b); }},
        {"firmware", [](tav_board* b) { return tav_firmware_version(b, text, sizeof text); }},
        {"hardware", [](tav_board* b) { return tav_hardware_version(b, text, sizeof text); }},
        {"identify", [](tav_board* b) { return tav_identify(b); }},
        {"reset", [](tav_board* b) { return tav_reset(b); }},
        {"led", [](tav_board* b) { return tav_set_led(b, 1); }},
        {"raw", [](tav_board* b) { return tav_raw(b, ">P\n", 3, text, sizeof text, &n); }},
        {"scan", [](tav_board* b) { return tav_i2c_scan(b, 0, data, sizeof data, &n); }},
        {"set_clock", [](tav_board* b) { return tav_i2c_set_clock(b, 0, 100000); }},
        {"get_clock", [](tav_board* b) { return tav_i2c_get_clock(b, 0, &ul); }},
        {"i2c_read", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, 1); }},
        {"i2c_write", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, 1); }},
        {"gpio_write", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, 1); }},
        {"gpio_read", [](tav_board* b) { return tav_gpio_read(b, 'A', 1, &byte); }},
        {"gpio_pwm", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 1, 0, 0, 0); }},
        {"gpio_set_mode", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, TAV_PIN_INPUT1, 0, &byte); }},
        {"gpio_get_config", [](tav_board* b) { return tav_gpio_get_config(b, 'A', 1, &i, &byte); }},
    };
    return calls;
}

// No board is attached at all, which shows that the null check comes before any attempt to reach a
// device.
TEST(HandleNull, EveryCallRefusesANullBoard) {
    fakehid::reset();
    for (const auto& [name, call] : every_call()) EXPECT_EQ(call(nullptr), TAV_EINVAL) << name;
    tav_board_close(nullptr);
}

TEST(HandleNull, EveryCallRefusesAClosedBoardAndCloseTwiceIsHarmless) {
    fakehid::reset();
    Device& d = fakehid::add_device();
    d.pong_presence_checks = true;
    tav_board* b = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    tav_board_close(b);
    EXPECT_EQ(d.closes, 1);
    // The pointer is only compared with the open boards, never followed.
    for (const auto& [name, call] : every_call()) EXPECT_EQ(call(b), TAV_EINVAL) << name;
    tav_board_close(b);
    tav_board_close(nullptr);
    EXPECT_EQ(d.closes, 1) << "the second close touched the device";
    // Neither opening, closing nor the refused calls sent a report, presence checks included.
    EXPECT_TRUE(d.written.empty());
    // A pointer that never was a board.
    int not_a_board = 0;
    // The address belongs to a lone int, so reading it as a board would run past the object. The
    // library must find that it is not among its open boards, and closing it must do nothing.
    EXPECT_EQ(tav_ping(reinterpret_cast<tav_board*>(&not_a_board)), TAV_EINVAL);
    tav_board_close(reinterpret_cast<tav_board*>(&not_a_board));
    fakehid::reset();
}

// ---------------------------------------------------------------------------
// Argument checks: each refused with nothing sent

struct Refusal {
    // A named call on a board, with the expected result left to the test. The argument checks
    // expect a refusal, while the failure reply test uses the same type for calls that do reach
    // the board.
    const char* name;
    std::function<int(tav_board*)> call;
};

TEST_F(Handle, ArgumentsOutOfRangeAreRefusedWithNothingSent) {
    // Larger than the longest read allowed, so the entry that asks for TAV_I2C_MAX_READ + 1 bytes
    // still points at enough memory and is refused for its length, not for its buffer. Static,
    // because the lambdas capture nothing.
    static unsigned char data[TAV_I2C_MAX_READ + 8];
    static char reply[64];
    static std::size_t n;
    static unsigned long ul;
    static unsigned char byte;
    const bool wide_long = sizeof(unsigned long) > 4;
    // Several values are picked because cutting them to one byte would make them look valid: port
    // and pin 256 become 0, address 0x150 becomes 0x50, register length 257 becomes 1. LED 0xDA
    // added to the digit '0' gives 0x10A, whose low byte is a newline and would end the command
    // early. So the checks must run on the full value, before any narrowing.
    const std::vector<Refusal> refusals = {
        // I2C: port, address, register length and value, length, data.
        {"read port 256", [](tav_board* b) { return tav_i2c_read(b, 256, 0x50, 0, 1, data, 1); }},
        {"read address 0x80", [](tav_board* b) { return tav_i2c_read(b, 0, 0x80, 0, 1, data, 1); }},
        {"read address 0x100", [](tav_board* b) { return tav_i2c_read(b, 0, 0x150, 0, 1, data, 1); }},
        {"read register length 3", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 3, data, 1); }},
        {"write register length 4", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 4, data, 1); }},
        {"read register 1 in 0 bytes", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 1, 0, data, 1); }},
        {"read register 0x100 in 1 byte", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0x100, 1, data, 1); }},
        {"read register 0x10000 in 2", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0x10000, 2, data, 1); }},
        {"read length 0", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, 0); }},
        {"read length 4090", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, data, TAV_I2C_MAX_READ + 1); }},
        {"read into null", [](tav_board* b) { return tav_i2c_read(b, 0, 0x50, 0, 1, nullptr, 1); }},
        {"write port 256", [](tav_board* b) { return tav_i2c_write(b, 256, 0x50, 0, 1, data, 16); }},
        {"write address 0x80", [](tav_board* b) { return tav_i2c_write(b, 0, 0x80, 0, 1, data, 1); }},
        {"write register 0x100 in 1", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0x100, 1, data, 1); }},
        {"write register length 257", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 257, data, 1); }},
        {"write length 0", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, 0); }},
        {"write length 4081",
         [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, data, TAV_I2C_MAX_WRITE + 1); }},
        {"write from null", [](tav_board* b) { return tav_i2c_write(b, 0, 0x50, 0, 1, nullptr, 1); }},
        {"scan port 256", [](tav_board* b) { return tav_i2c_scan(b, 256, data, 8, &n); }},
        {"scan count null", [](tav_board* b) { return tav_i2c_scan(b, 0, data, 8, nullptr); }},
        {"scan null with capacity", [](tav_board* b) { return tav_i2c_scan(b, 0, nullptr, 8, &n); }},
        {"set clock port 256", [](tav_board* b) { return tav_i2c_set_clock(b, 256, 100000); }},
        {"set clock 0 Hz", [](tav_board* b) { return tav_i2c_set_clock(b, 0, 0); }},
        {"get clock port 256", [](tav_board* b) { return tav_i2c_get_clock(b, 256, &ul); }},
        {"get clock into null", [](tav_board* b) { return tav_i2c_get_clock(b, 0, nullptr); }},
        // GPIO: port letters, pins, levels, modes.
        {"gpio write port I", [](tav_board* b) { return tav_gpio_write(b, 'I', 1, 1); }},
        {"gpio write port @", [](tav_board* b) { return tav_gpio_write(b, '@', 1, 1); }},
        {"gpio write port 0", [](tav_board* b) { return tav_gpio_write(b, '\0', 1, 1); }},
        {"gpio write pin 256", [](tav_board* b) { return tav_gpio_write(b, 'A', 256, 1); }},
        {"gpio write level 2", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, 2); }},
        {"gpio write level -1", [](tav_board* b) { return tav_gpio_write(b, 'A', 1, -1); }},
        {"gpio read into null", [](tav_board* b) { return tav_gpio_read(b, 'B', 3, nullptr); }},
        {"gpio read port i", [](tav_board* b) { return tav_gpio_read(b, 'i', 3, &byte); }},
        {"gpio pwm enable 2", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 1, 2, 1, 1); }},
        {"gpio pwm pin 256", [](tav_board* b) { return tav_gpio_pwm(b, 'A', 256, 1, 1, 1); }},
        {"mode 0", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 0, 0, nullptr); }},
        {"mode 2", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 2, 0, nullptr); }},
        {"mode 15", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 15, 0, nullptr); }},
        {"mode 24", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 24, 0, nullptr); }},
        {"mode 31", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, 31, 0, nullptr); }},
        {"mode -1", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, -1, 0, nullptr); }},
        {"output mode level 2", [](tav_board* b) { return tav_gpio_set_mode(b, 'A', 1, TAV_PIN_OUTPUT1, 2, nullptr); }},
        {"mode port J", [](tav_board* b) { return tav_gpio_set_mode(b, 'J', 1, TAV_PIN_INPUT1, 0, nullptr); }},
        {"config port Z", [](tav_board* b) { return tav_gpio_get_config(b, 'Z', 1, nullptr, nullptr); }},
        {"config pin 256", [](tav_board* b) { return tav_gpio_get_config(b, 'A', 256, nullptr, nullptr); }},
        // Board control.
        {"led 10", [](tav_board* b) { return tav_set_led(b, 10); }},
        {"led 0xDA", [](tav_board* b) { return tav_set_led(b, 0xDA); }},
        {"led UINT_MAX", [](tav_board* b) { return tav_set_led(b, UINT_MAX); }},
        {"firmware into null", [](tav_board* b) { return tav_firmware_version(b, nullptr, 32); }},
        {"hardware size 0", [](tav_board* b) { return tav_hardware_version(b, reply, 0); }},
        // Raw: exactly one line, ending in its newline.
        {"raw without newline", [](tav_board* b) { return tav_raw(b, ">P", 2, reply, sizeof reply, &n); }},
        {"raw newline inside", [](tav_board* b) { return tav_raw(b, ">P\nX", 4, reply, sizeof reply, &n); }},
        {"raw two lines", [](tav_board* b) { return tav_raw(b, ">P\n>P\n", 6, reply, sizeof reply, &n); }},
        {"raw newline only after length", [](tav_board* b) { return tav_raw(b, ">P\n", 2, reply, sizeof reply, &n); }},
        {"raw length 0", [](tav_board* b) { return tav_raw(b, "\n", 0, reply, sizeof reply, &n); }},
        {"raw null command", [](tav_board* b) { return tav_raw(b, nullptr, 3, reply, sizeof reply, &n); }},
        {"raw null reply", [](tav_board* b) { return tav_raw(b, ">P\n", 3, nullptr, 64, &n); }},
        {"raw reply size 0", [](tav_board* b) { return tav_raw(b, ">P\n", 3, reply, 0, &n); }},
        {"raw 4097 bytes",
         [](tav_board* b) {
             // 4096 characters and a newline make 4097 bytes. The line is well formed, with its
             // one newline at the end, so its length is the sole reason to refuse it.
             static std::string big = std::string(4096, 'x') + "\n";
             return tav_raw(b, big.data(), big.size(), reply, sizeof reply, &n);
         }},
    };
    for (const Refusal& r : refusals) {
        // Taken anew for each entry, so a report that slips out is blamed on the call that sent
        // it.
        const std::size_t before = sent(*device);
        EXPECT_EQ(r.call(board), TAV_EINVAL) << r.name;
        EXPECT_EQ(sent(*device), before) << r.name << ": something was sent";
    }
    // Where unsigned long has 64 bits, these values lose everything when cut to 32 bits:
    // 0x100000000 becomes 0, which is a valid register. Where it has 32 bits the values can't be
    // passed at all, so the checks are skipped.
    if (wide_long) {
        EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0x100000000ul, 2, data, 1), TAV_EINVAL);
        EXPECT_EQ(tav_i2c_write(board, 0, 0x50, 0x100000000ul, 2, data, 1), TAV_EINVAL);
        EXPECT_EQ(tav_gpio_pwm(board, 'A', 1, 1, 0x100000000ul, 1), TAV_EINVAL);
        EXPECT_EQ(tav_i2c_set_clock(board, 0, 0x100000000ul), TAV_EINVAL);
    }
    // Covers the wide values above as well, which had no count of their own.
    EXPECT_TRUE(device->written.empty());
}

// The edges of each range go out, with the value the caller gave.
TEST_F(Handle, ArgumentsAtTheEdgesAreSent) {
    // The two-byte write takes its data from here, and the reads store their one byte in the first
    // element.
    unsigned char data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    struct Edge {
        const char* name;
        std::function<int(tav_board*, unsigned char*)> call;
        const char* reply;
        // A std::string because the LED command holds a zero byte: its 10 bytes are ">D|LED", the
        // zero, "|9" and the newline. A C string would end after six of them, and the digit would
        // never be compared.
        std::string line_start;  // the command line begins so
    };
    // Numbers go out in hex, with port 255 as FF and a register in 2 bytes as "FFFF|02". A lower
    // case port letter is accepted and sent in upper case, so 'h' appears as H, the last port
    // letter allowed.
    const Edge edges[] = {
        {"address 0x00", [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 0, 0x00, 0, 1, d, 1); },
         "<1|01\n", ">I|0|R|00|"},
        {"address 0x7F, port 255",
         [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 255, 0x7F, 0, 1, d, 1); }, "<1|01\n",
         ">I|FF|R|7F|"},
        {"register 0xFFFF in 2, read",
         [](tav_board* b, unsigned char* d) { return tav_i2c_read(b, 0, 0x50, 0xFFFF, 2, d, 1); }, "<1|01\n",
         ">I|0|R|50|FFFF|02|"},
        {"register 0xFFFF in 2",
         [](tav_board* b, unsigned char* d) { return tav_i2c_write(b, 0, 0x50, 0xFFFF, 2, d, 2); }, "<1\n",
         ">I|0|W|50|FFFF|02|"},
        {"register 0 in 0", [](tav_board* b, unsigned char* d) { return tav_i2c_write(b, 0, 0x50, 0, 0, d, 1); },
         "<1\n", ">I|0|W|50|"},
        {"pin 255, port h", [](tav_board* b, unsigned char*) { return tav_gpio_write(b, 'h', 255, 0); }, "<1\n",
         ">G|W|H|FF|0|"},
        {"led 9", [](tav_board* b, unsigned char*) { return tav_set_led(b, 9); }, "<1\n",
         std::string(">D|LED\0|9\n", 10)},
    };
    for (const Edge& e : edges) {
        // The reply must be waiting before the call, as the call returns only when it has an
        // answer or has failed.
        device->queue_reply(e.reply);
        const std::size_t before = commands_of(*device).size();
        EXPECT_EQ(e.call(board, data), 0) << e.name;
        const auto lines = commands_of(*device);
        // Exactly one new command line: a call that split its work or tried twice would show here.
        ASSERT_EQ(lines.size(), before + 1) << e.name;
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(lines.back().rfind(e.line_start, 0), 0u) << e.name << ": sent " << lines.back();
    }
}

// ---------------------------------------------------------------------------
// Buffers too small: TAV_ERANGE, nothing written

TEST_F(Handle, BuffersTooSmallAreLeftUntouched) {
    char text[32];
    // Reports the first changed byte and stops, so one overrun gives one failure message and not a
    // row of them.
    auto untouched = [&](const char* what, std::size_t from = 0) {
        for (std::size_t i = from; i < sizeof text; ++i) {
            if (text[i] != kUntouched) {
                ADD_FAILURE() << what << ": byte " << i << " written";
                return;
            }
        }
    };
    std::memset(text, kUntouched, sizeof text);
    EXPECT_EQ(tav_board_serial(board, text, 7), TAV_ERANGE);  // "SIM0001" needs 8
    untouched("serial");
    EXPECT_EQ(tav_board_path(board, text, 12), TAV_ERANGE);   // "/dev/hidraw0" needs 13
    untouched("path");
    // One byte more is an exact fit, which pins the limit from both sides: 7 characters and the
    // zero byte need 8.
    EXPECT_EQ(tav_board_serial(board, text, 8), 0);
    EXPECT_STREQ(text, "SIM0001");

    std::memset(text, kUntouched, sizeof text);
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_firmware_version(board, text, 5), TAV_ERANGE);
    untouched("firmware");
    // The refused call has already used up its reply. The retry is a whole new exchange and needs
    // a reply of its own.
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_firmware_version(board, text, 6), 0);
    EXPECT_STREQ(text, "1.0.0");

    std::memset(text, kUntouched, sizeof text);
    // An odd start value, since a refused raw call must leave the length alone too. This differs
    // from the scan below, which does report its count when the buffer is too small.
    std::size_t length = 77;
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_raw(board, ">D|V\n", 5, text, 9, &length), TAV_ERANGE);  // 9 bytes and a zero
    untouched("raw");
    EXPECT_EQ(length, 77u);
    device->queue_reply("<1|1.0.0\n");
    EXPECT_EQ(tav_raw(board, ">D|V\n", 5, text, 10, &length), 0);
    // The raw call hands over the reply line as it came, with status and newline, where the
    // version calls return just the field.
    EXPECT_STREQ(text, "<1|1.0.0\n");
    EXPECT_EQ(length, 9u);

    unsigned char addresses[2] = {0xEE, 0xEE};
    std::size_t count = 0;
    // A scan reply carries raw bytes and not hex text: a count of 3, a separator, then the three
    // addresses. Together with "<1|" and the newline that makes 9 bytes.
    device->queue_reply(std::string("<1|\x03|\x10\x50\x68\n", 9));
    EXPECT_EQ(tav_i2c_scan(board, 0, addresses, 2, &count), TAV_ERANGE);
    // The count is stored although no address is, so the caller learns how much room a second scan
    // needs. Two addresses would have fitted, but a partial list is not written.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(addresses[0], 0xEE);
    EXPECT_EQ(addresses[1], 0xEE);
    unsigned char three[3] = {};
    device->queue_reply(std::string("<1|\x03|\x10\x50\x68\n", 9));
    EXPECT_EQ(tav_i2c_scan(board, 0, three, 3, &count), 0);
    EXPECT_EQ(three[2], 0x68);
    // The refused calls took their replies off the queue too; a leftover would be read by the next
    // command.
    EXPECT_TRUE(device->input.empty());

    std::memset(text, kUntouched, sizeof text);
    int code = 0;
    device->queue_reply("<0|5|no device at address\n");
    EXPECT_EQ(tav_identify(board), TAV_EBOARD);
    EXPECT_EQ(tav_board_error(board, &code, text, 20), TAV_ERANGE);  // 20 characters need 21
    EXPECT_EQ(code, 5) << "the code is written even when the message does not fit";
    untouched("board message");
    // Asking does not clear the failure: the same message is fetched again, now with room for its
    // 20 characters and the zero byte.
    EXPECT_EQ(tav_board_error(board, nullptr, text, 21), 0);
    EXPECT_STREQ(text, "no device at address");
}

// ---------------------------------------------------------------------------
// Failure replies

TEST_F(Handle, FailureRepliesGiveTheBoardsCodeAndMessage) {
    unsigned char data[4] = {};
    unsigned char byte = 0;
    std::size_t count = 0;
    char reply[64];
    std::size_t reply_length = 0;
    int mode = 0;
    // Arguments are all valid here, so the calls get as far as the board and fail through its
    // reply. The entry for raw stays last, because the checks after the loop read the reply and
    // length that it leaves behind.
    const std::vector<Refusal> calls = {
        {"firmware", [&](tav_board* b) { return tav_firmware_version(b, reply, sizeof reply); }},
        {"hardware", [&](tav_board* b) { return tav_hardware_version(b, reply, sizeof reply); }},
        {"identify", [](tav_board* b) { return tav_identify(b); }},
        {"reset", [](tav_board* b) { return tav_reset(b); }},
        {"led", [](tav_board* b) { return tav_set_led(b, 3); }},
        {"scan", [&](tav_board* b) { return tav_i2c_scan(b, 7, data, sizeof data, &count); }},
        {"set clock", [](tav_board* b) { return tav_i2c_set_clock(b, 7, 400000); }},
        {"i2c read", [&](tav_board* b) { return tav_i2c_read(b, 7, 0x50, 0, 1, data, 4); }},
        {"i2c write", [&](tav_board* b) { return tav_i2c_write(b, 7, 0x50, 0, 1, data, 4); }},
        {"i2c block write", [&](tav_board* b) {
             // 100 bytes are more than a 64-byte report holds, so this write can't go out in one.
             // A single failure reply is queued, and it must be enough to end the whole write.
             static unsigned char block[100];
             return tav_i2c_write(b, 7, 0x50, 0, 1, block, sizeof block);
         }},
        {"gpio write", [](tav_board* b) { return tav_gpio_write(b, 'C', 2, 1); }},
        {"gpio read", [&](tav_board* b) { return tav_gpio_read(b, 'C', 2, &byte); }},
        {"gpio pwm", [](tav_board* b) { return tav_gpio_pwm(b, 'C', 2, 1, 10, 20); }},
        {"mode write", [](tav_board* b) { return tav_gpio_set_mode(b, 'C', 2, TAV_PIN_OUTPUT2, 1, nullptr); }},
        {"mode read", [&](tav_board* b) { return tav_gpio_set_mode(b, 'C', 2, TAV_PIN_INPUT2, 0, &byte); }},
        {"get config", [&](tav_board* b) { return tav_gpio_get_config(b, 'C', 2, &mode, &byte); }},
        {"raw", [&](tav_board* b) { return tav_raw(b, ">X|Y\n", 5, reply, sizeof reply, &reply_length); }},
    };
    for (const Refusal& c : calls) {
        device->queue_reply("<0|03|no such port\n");
        EXPECT_EQ(c.call(board), TAV_EBOARD) << c.name;
        // The code and message start with values that the reply can't produce, so both must come
        // from this failure and not from the entry before.
        int code = -1;
        char message[64];
        std::memset(message, kUntouched, sizeof message);
        ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0) << c.name;
        EXPECT_EQ(code, 3) << c.name;
        EXPECT_STREQ(message, "no such port") << c.name << ": no newline, nothing else";
        // Also shows that the failure is still remembered after it has been read once.
        EXPECT_EQ(tav_board_error(board, nullptr, nullptr, 0), 0) << "both outputs may be null";
    }
    // The presence check, answered by the board itself: presence checks
    // are no longer answered on the side from here on.
    device->pong_presence_checks = false;
    device->responder = [](Device& d, const Bytes&) { d.queue_reply("<0|04|no such pin\n"); };
    EXPECT_EQ(tav_ping(board), TAV_EBOARD);
    int code = -1;
    char message[64];
    ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0);
    EXPECT_EQ(code, 4);
    EXPECT_STREQ(message, "no such pin");
    // The raw channel still copies a failure reply.
    EXPECT_STREQ(reply, "<0|03|no such port\n");
    // "<0|03|" is 6 characters, "no such port" 12 and the newline 1, which makes 19. The raw call
    // returned TAV_EBOARD and still filled its outputs, unlike the calls that decode their reply.
    EXPECT_EQ(reply_length, 19u);
    // A refused clock is not remembered.
    unsigned long hz = 0;
    // Port 7 is the one whose clock setting was refused in the table, so a value here would mean
    // that the cache was filled before the board had agreed.
    EXPECT_EQ(tav_i2c_get_clock(board, 7, &hz), TAV_ENOTSUP);
    EXPECT_TRUE(device->input.empty());
}

// Shows how loosely a failure reply is read: the code is hex in either case with one or two
// digits, an empty or absent code counts as 0, and an absent message becomes an empty string.
// Since 0 is a possible code, callers must go by the result, not by the code, to see that a call
// failed.
TEST_F(Handle, FailureReplyFormsAndTheirReset) {
    struct Form {
        const char* reply;
        int code;
        const char* message;
    };
    const Form forms[] = {
        {"<0|0A|bad block sequence\n", 0x0A, "bad block sequence"},
        {"<0|ff|x\n", 0xFF, "x"},
        {"<0|0|NAK\n", 0, "NAK"},  // a zero code is still a failure
        {"<0||NAK\n", 0, "NAK"},
        {"<0|7\n", 7, ""},
        {"<0\n", 0, ""},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.reply);
        device->queue_reply(f.reply);
        EXPECT_EQ(tav_identify(board), TAV_EBOARD);
        int code = -1;
        char message[64] = "unchanged";
        ASSERT_EQ(tav_board_error(board, &code, message, sizeof message), 0);
        EXPECT_EQ(code, f.code);
        EXPECT_STREQ(message, f.message);
    }
    // A later call that succeeds forgets the failure: 1, nothing written.
    device->queue_reply("<1\n");
    ASSERT_EQ(tav_reset(board), 0);
    // Start values that must survive, as the next query has nothing to report and may not touch
    // its outputs.
    int code = -1;
    char message[16] = "unchanged";
    EXPECT_EQ(tav_board_error(board, &code, message, sizeof message), 1);
    EXPECT_EQ(code, -1);
    EXPECT_STREQ(message, "unchanged");
    // So does a call that fails without a failure reply.
    device->queue_reply("<0|1|x\n");
    // Sets up a remembered failure again, so the query at the end can show that the version call
    // cleared it.
    ASSERT_EQ(tav_reset(board), TAV_EBOARD);
    device->queue_reply("<1\n");  // a version reply without its field
    char version[32];
    EXPECT_NE(tav_firmware_version(board, version, sizeof version), 0);
    EXPECT_EQ(tav_board_error(board, &code, message, sizeof message), 1);
}

// A reply that is not a reply at all is a protocol error, not a board error.
TEST_F(Handle, MalformedRepliesAreProtocolErrors) {
    // In order: a wrong first character, a status that is neither 0 nor 1, a success without the
    // field that a version needs, and a line with no status at all.
    const char* replies[] = {"!1|1.0\n", "<2|1.0\n", "<1\n", "<\n"};
    char version[32];
    for (const char* reply : replies) {
        device->queue_reply(reply);
        // Refilled in every round, because the good exchange at the end of the round before has
        // put a version there.
        std::strcpy(version, "unchanged");
        EXPECT_EQ(tav_hardware_version(board, version, sizeof version), TAV_EPROTO) << reply;
        EXPECT_STREQ(version, "unchanged") << reply;
        // 1 means that no failure reply is on record: the board did not refuse anything, its
        // answer just could not be understood.
        EXPECT_EQ(tav_board_error(board, nullptr, nullptr, 0), 1) << reply;
        // Recovery: the next good exchange gets its own reply.
        device->queue_reply("<1|1.0.0\n");
        EXPECT_EQ(tav_firmware_version(board, version, sizeof version), 0) << reply;
        EXPECT_STREQ(version, "1.0.0") << reply;
    }
    // A presence check answered with anything but PONG.
    device->pong_presence_checks = false;
    // A well formed success reply with the wrong word. Its status alone must not satisfy the
    // check.
    device->responder = [](Device& d, const Bytes&) { d.queue_reply("<1|PING\n"); };
    EXPECT_EQ(tav_ping(board), TAV_EPROTO);
}

// ---------------------------------------------------------------------------
// Timeouts

TEST_F(Handle, TimeoutAndTheLateReplyIsNeverTakenForTheNextCall) {
    // First the timeout itself is tested, then what happens to a reply that arrives after its call
    // has given up. The second part works because both replies would be valid versions with
    // different texts.
    unsigned ms = 0;
    ASSERT_EQ(tav_board_get_timeout(board, &ms), 0);
    EXPECT_EQ(ms, TAV_DEFAULT_TIMEOUT_MS);
    EXPECT_EQ(tav_board_get_timeout(board, nullptr), TAV_EINVAL);
    ASSERT_EQ(tav_board_set_timeout(board, 30), 0);
    ASSERT_EQ(tav_board_get_timeout(board, &ms), 0);
    EXPECT_EQ(ms, 30u);

    char version[32] = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    // No reply is queued, so the call can end only by running out of its 30 ms.
    EXPECT_EQ(tav_firmware_version(board, version, sizeof version), TAV_ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // Allows 5 ms below the timeout that was set, so small differences in timing don't fail the
    // test, while a call that gave up at once would.
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::seconds(2)) << "the timeout bounds the wait";
    EXPECT_STREQ(version, "unchanged");

    // The board answers in order: the late firmware reply, then the PONGs of
    // the library's presence checks, then the hardware version.
    device->pong_presence_checks = false;
    // The overdue reply goes out once, in front of the first PONG. The hardware call must drop it
    // and the PONGs before taking its own answer; were it to take the first success reply it sees,
    // it would return "1.0.0" with result 0.
    bool late_sent = false;
    device->responder = [&late_sent](Device& d, const Bytes& report) {
        const std::string line(report.begin() + 1, report.end());
        if (line.rfind(">P\n", 0) == 0) {
            if (!late_sent) d.queue_reply("<1|1.0.0\n");
            late_sent = true;
            d.queue_reply("<1|PONG\n");
        } else if (line.rfind(">D|HWVER", 0) == 0) {
            d.queue_reply("<1|1.0\n");
        } else {
            d.queue_reply("<0|01|unknown command\n");
        }
    };
    EXPECT_EQ(tav_hardware_version(board, version, sizeof version), 0);
    EXPECT_STREQ(version, "1.0");
    // Nothing may be left unread, or the following call would be one reply behind.
    EXPECT_TRUE(device->input.empty());
}

TEST_F(Handle, TimeoutInsideAReply) {
    ASSERT_EQ(tav_board_set_timeout(board, 20), 0);
    // The first report of a 4-byte read (binary-free text reply) without its end.
    device->queue_input(Bytes{1, '<', '1', '|', 'A', 'A', '|'});
    // Pads the report to its full 64 bytes. The zeros are not a newline, so the reply stays open
    // with one of its four data bytes received, and the call waits for a report that never comes.
    device->input.back().bytes.resize(64, 0);
    unsigned char data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0, 1, data, 4), TAV_ETIMEDOUT);
    EXPECT_EQ(data[0], 0xEE) << "a read stores data only when all of it arrived";
    // Still usable: the board is not dead after a timeout.
    device->queue_reply("<1|AA|BB|CC|DD\n");
    // The call has to get rid of the unfinished reply first, otherwise the new text would be
    // appended to the old beginning.
    EXPECT_EQ(tav_i2c_read(board, 0, 0x50, 0, 1, data, 4), 0);
    EXPECT_EQ(data[3], 0xDD);
}

// ---------------------------------------------------------------------------
// Unplugging and I/O failure

TEST(HandleUnplug, TheBoardStaysFailedAndClosesCleanly) {
    // Runs one fault at a time through the same steps: a working ping, a command that hits the
    // fault, then further calls. A handle that has lost its device once must keep giving the same
    // code, even after the fault has gone.
    struct Case {
        const char* name;
        std::function<void(Device&)> fault;  // applied when the command is written
        int code;
    };
    // The write fault names the next attempt by number: after 3 attempts it is set to 4. The other
    // two take effect once a command has been written, while the call waits for its reply.
    const Case cases[] = {
        {"unplugged while waiting", [](Device& d) { fakehid::unplug(d); }, TAV_EUNPLUGGED},
        {"read fails, still attached", [](Device& d) { d.fail_read = true; }, TAV_EIO},
        {"write fails, still attached", [](Device& d) { d.fail_write_at = d.write_attempts + 1; }, TAV_EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakehid::reset();
        Device& d = fakehid::add_device();
        d.pong_presence_checks = true;
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open(nullptr, &b), 0);
        ASSERT_EQ(tav_ping(b), 0);
        // The case's name decides when the fault is applied: a name containing "write" gets it
        // before the call, since a responder runs only after a write has succeeded. Keep that word
        // in mind when renaming or adding cases.
        const bool on_write = std::string(c.name).find("write") != std::string::npos;
        if (on_write) {
            c.fault(d);
        } else {
            d.responder = [&c](Device& dev, const Bytes&) { c.fault(dev); };
        }
        char version[32];
        EXPECT_EQ(tav_firmware_version(b, version, sizeof version), c.code);
        // The responder and the read and write faults are removed, so for those cases the errors
        // that follow come from the state kept in the handle and not from the device failing
        // again.
        d.responder = nullptr;
        d.fail_read = false;
        d.fail_write_at = 0;
        // Every later board call fails at once, with nothing sent.
        d.queue_stray(Bytes(64, 0));
        // Both numbers are needed: one counts reports that went through, the other also moves when
        // a write is tried and fails.
        const std::size_t written = d.written.size();
        const int attempts = d.write_attempts;
        unsigned char byte = 0;
        EXPECT_EQ(tav_ping(b), c.code);
        EXPECT_EQ(tav_gpio_read(b, 'A', 1, &byte), c.code);
        EXPECT_EQ(tav_hardware_version(b, version, sizeof version), c.code);
        EXPECT_EQ(d.written.size(), written);
        EXPECT_EQ(d.write_attempts, attempts);
        // The stray report queued above is the bait: any read on the failed handle would have
        // taken it.
        EXPECT_EQ(d.input.size(), 1u) << "nothing was read either";
        // What does not talk to the board still works.
        char text[64];
        // The serial and the timeout are answered from the handle itself, so they don't depend on
        // the device.
        EXPECT_EQ(tav_board_serial(b, text, sizeof text), 0);
        EXPECT_EQ(tav_board_set_timeout(b, 10), 0);
        tav_board_close(b);
        EXPECT_EQ(d.closes, 1);
        EXPECT_EQ(d.open_handles, 0);
    }
    fakehid::reset();
}

// ---------------------------------------------------------------------------
// The clock cache

TEST_F(Handle, ClockIsKnownOnlyOnceSetPerPort) {
    // An odd start value, to show that a query for an unknown clock leaves its output alone. The
    // board is never asked, so the library can report only what this handle has set.
    unsigned long hz = 12345;
    EXPECT_EQ(tav_i2c_get_clock(board, 0, &hz), TAV_ENOTSUP);
    EXPECT_EQ(hz, 12345u);
    device->queue_reply("<1\n");
    ASSERT_EQ(tav_i2c_set_clock(board, 1, 400000), 0);
    // 400000 is 0x61A80, sent as hex without padding.
    EXPECT_EQ(commands_of(*device).back(), ">I|1|F|61A80\n");
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(hz, 400000u);
    EXPECT_EQ(tav_i2c_get_clock(board, 0, &hz), TAV_ENOTSUP) << "per port";
    EXPECT_EQ(tav_i2c_get_clock(board, 255, &hz), TAV_ENOTSUP);
    // Asking sends nothing.
    const std::size_t before = sent(*device);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(sent(*device), before);
    // A board failure leaves the last accepted clock.
    device->queue_reply("<0|09|bad value\n");
    // Port 1 already has a value here, so this checks that a refused change neither overwrites nor
    // clears it.
    EXPECT_EQ(tav_i2c_set_clock(board, 1, 2000000), TAV_EBOARD);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), 0);
    EXPECT_EQ(hz, 400000u);
    // Another handle on the board knows nothing of it.
    tav_board_close(board);
    // Stored in the fixture's member, so TearDown closes the new handle and not the one already
    // closed.
    ASSERT_EQ(tav_board_open(nullptr, &board), 0);
    EXPECT_EQ(tav_i2c_get_clock(board, 1, &hz), TAV_ENOTSUP);
}

// ---------------------------------------------------------------------------
// Error texts

TEST(HandleErrors, EveryCodeHasItsOwnText) {
    // Success is part of the list and has a text too. A new result code must be added here by hand
    // to be covered.
    const int codes[] = {0,          TAV_EINVAL, TAV_ENOBOARD, TAV_EBUSY,  TAV_ETIMEDOUT,
                         TAV_EIO,    TAV_EUNPLUGGED, TAV_EPROTO, TAV_EBOARD, TAV_ERANGE,
                         TAV_ENOMEM, TAV_EACCES, TAV_EHID,     TAV_ENOTSUP, TAV_EFORKED,
                         TAV_ECANCELED};
    std::set<std::string> texts;
    for (int code : codes) {
        const char* text = tav_strerror(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 3u) << code;
        // The insertion fails when the text is already in the set, which is how two codes with the
        // same wording are found.
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
    }
    EXPECT_NE(std::string(tav_strerror(TAV_EBUSY)).find("in use"), std::string::npos);
    // The set now holds all known texts, so an unknown code that borrowed one would be noticed.
    // INT_MIN is worth its place because it can't be negated: a lookup by -code would overflow on
    // it.
    for (int unknown : {-16, 1, 12345, INT_MIN, INT_MAX, TAV_BUSY}) {
        const char* text = tav_strerror(unknown);
        ASSERT_NE(text, nullptr) << unknown;
        EXPECT_EQ(texts.count(text), 0u) << unknown << " reads as a known code";
        EXPECT_NE(std::string(text).find("unknown"), std::string::npos) << unknown << ": " << text;
    }
}

// The one table from results and board codes to errno: what a program on the
// Linux I2C interfaces expects for the same event. tav-i2cdev and the Python
// package take their errno values from it.
TEST(HandleErrors, EveryResultAndBoardCodeHasTheKernelsErrno) {
    // The board code takes part only in the rows with TAV_EBOARD. Codes without a name of their
    // own, here 0x0D, 0 and -1, fall back to EIO and "UNKNOWN", and so does the unlisted result
    // -16 to EIO.
    const struct {
        int result;
        int board_code;
        int error_number;
        const char* name;  // the board code's name; null where no board code counts
    } cases[] = {
        {0, 0, 0, nullptr},
        {TAV_EINVAL, 0, EINVAL, nullptr},
        {TAV_ENOBOARD, 0, ENOENT, nullptr},
        {TAV_EBUSY, 0, EBUSY, nullptr},
        {TAV_ETIMEDOUT, 0, ETIMEDOUT, nullptr},
        {TAV_EIO, 0, EIO, nullptr},
        {TAV_EUNPLUGGED, 0, ENODEV, nullptr},
        {TAV_EPROTO, 0, EPROTO, nullptr},
        {TAV_ERANGE, 0, ERANGE, nullptr},
        {TAV_ENOMEM, 0, ENOMEM, nullptr},
        {TAV_EACCES, 0, EACCES, nullptr},
        {TAV_EHID, 0, ELIBACC, nullptr},
        {TAV_ENOTSUP, 0, EOPNOTSUPP, nullptr},
        {TAV_EFORKED, 0, EBADF, nullptr},
        {TAV_ECANCELED, 0, ECANCELED, nullptr},
        {-16, 0, EIO, nullptr},
        {TAV_EBOARD, TAV_BOARD_UNKNOWN_COMMAND, EOPNOTSUPP, "UNKNOWN_COMMAND"},
        {TAV_EBOARD, TAV_BOARD_MALFORMED, EPROTO, "MALFORMED"},
        {TAV_EBOARD, TAV_BOARD_NO_PORT, EINVAL, "NO_PORT"},
        {TAV_EBOARD, TAV_BOARD_NO_PIN, EINVAL, "NO_PIN"},
        {TAV_EBOARD, TAV_BOARD_NACK, ENXIO, "NACK"},
        {TAV_EBOARD, TAV_BOARD_REGISTER_RANGE, EREMOTEIO, "REGISTER_RANGE"},
        {TAV_EBOARD, TAV_BOARD_BAD_LENGTH, EOPNOTSUPP, "BAD_LENGTH"},
        {TAV_EBOARD, TAV_BOARD_BAD_MODE, EPERM, "BAD_MODE"},
        {TAV_EBOARD, TAV_BOARD_BAD_VALUE, EINVAL, "BAD_VALUE"},
        {TAV_EBOARD, TAV_BOARD_BAD_SEQUENCE, EPROTO, "BAD_SEQUENCE"},
        {TAV_EBOARD, TAV_BOARD_DATA_NACK, EREMOTEIO, "DATA_NACK"},
        {TAV_EBOARD, TAV_BOARD_DEVICE_FAILED, EIO, "DEVICE_FAILED"},
        {TAV_EBOARD, 0x0D, EIO, "UNKNOWN"},
        {TAV_EBOARD, 0, EIO, "UNKNOWN"},
        {TAV_EBOARD, -1, EIO, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tav_errno(c.result, c.board_code), c.error_number) << c.result << " " << c.board_code;
        // Rows for other results carry 0 as a filler board code, so no name is expected there.
        if (c.name != nullptr) {
            EXPECT_STREQ(tav_board_code_name(c.board_code), c.name) << c.board_code;
        }
    }
    // A board code means nothing beside another result.
    EXPECT_EQ(tav_errno(TAV_ETIMEDOUT, TAV_BOARD_NACK), ETIMEDOUT);
}

// ---------------------------------------------------------------------------
// The node lock: one opener per board, through either API

class NodeLock : public ::testing::Test {
protected:
    // The board's path is a real temporary file, since these tests link to it and spell its path
    // in several ways, which needs something that exists on the file system. mkstemp also makes
    // the name unique, so test runs side by side don't contend for the same node.
    void SetUp() override {
        char name[] = "/tmp/tav-node-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the file's existence matters, and the library opens the path for itself.
        close(fd);
        node = name;
        fakehid::reset();
        device = &fakehid::add_device({.path = node});
        device->pong_presence_checks = true;
    }
    void TearDown() override {
        // A test may end with the flat API still holding the board. That is closed before the
        // double is reset and the file removed, so its lock does not reach into the next test.
        if (tav::g_current_device != nullptr) TAV_CommunicationClose(tav::g_current_device);
        fakehid::reset();
        unlink(node.c_str());
    }
    std::string node;
    Device* device = nullptr;
};

// Tries each way of opening, through both APIs, while one handle holds the board. Besides the
// refusal it checks what must stay unchanged: the device, the flat API's current board and the
// first handle's exchange.
TEST_F(NodeLock, ASecondOpenerInThisProcessIsRefused) {
    tav_board* first = nullptr;
    ASSERT_EQ(tav_board_open(nullptr, &first), 0);
    struct Second {
        const char* name;
        std::function<int(tav_board**)> open;
    };
    const Second seconds[] = {
        {"first board", [](tav_board** b) { return tav_board_open(nullptr, b); }},
        {"by serial", [](tav_board** b) { return tav_board_open("SIM0001", b); }},
        {"by path", [this](tav_board** b) { return tav_board_open_path(node.c_str(), b); }},
    };
    for (const Second& s : seconds) {
        // Set to junk in each round, so a null afterwards proves that the refused open cleared it.
        tav_board* second = reinterpret_cast<tav_board*>(&second);
        EXPECT_EQ(s.open(&second), TAV_EBUSY) << s.name;
        EXPECT_EQ(second, nullptr) << s.name;
        // The lock is held by the test's own process, so the holder reported is its own process
        // ID.
        EXPECT_EQ(tav_board_holder(), static_cast<long>(getpid())) << s.name;
    }
    hid_device* flat = nullptr;
    // The flat API has no separate busy code here: both of its openers answer 1, and neither may
    // leave a current device behind.
    EXPECT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 1);
    EXPECT_EQ(TAV_CommunicationInit(1, &flat), 1);
    EXPECT_EQ(tav::g_current_device, nullptr);
    EXPECT_EQ(device->opens, 1) << "a refused opener never opened the device";
    // The holder is per thread and per open: a later success forgets it.
    std::thread([] { EXPECT_EQ(tav_board_holder(), 0); }).join();

    // The first opener's traffic is untouched.
    device->queue_reply("<1|1.0\n");
    char version[32];
    EXPECT_EQ(tav_hardware_version(first, version, sizeof version), 0);
    EXPECT_STREQ(version, "1.0");

    tav_board_close(first);
    tav_board* again = nullptr;
    ASSERT_EQ(tav_board_open_path(node.c_str(), &again), 0) << "closing released the lock";
    // The refusals above left this thread with a holder, and the successful open has to clear it.
    EXPECT_EQ(tav_board_holder(), 0);
    tav_board_close(again);
}

// A node is one board whatever names it: a link to it and other spellings
// of its path open it (as the node's own path), and while one name has it,
// every other is refused.
TEST_F(NodeLock, EveryNameOfTheNodeIsOneBoard) {
    const std::string link = node + ".link";
    ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
    // Removes the link even when an ASSERT leaves the test early. It keeps a reference, so link
    // must be declared before it and so outlive it.
    struct Unlink {
        const std::string& path;
        ~Unlink() { unlink(path.c_str()); }
    } unlink_link{link};
    const std::size_t slash = node.rfind('/');
    const std::string dir = node.substr(0, slash);
    const std::string base = node.substr(slash + 1);
    // For /tmp/x these are the node, its link, /tmp/./x, /tmp//x and /tmp/../tmp/x. The last form
    // works because the directory sits directly below the root, so ".." leads to "/" and the
    // directory's path can follow.
    const std::string names[] = {node, link, dir + "/./" + base, dir + "//" + base, dir + "/.." + dir + "/" + base};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        tav_board* b = nullptr;
        ASSERT_EQ(tav_board_open_path(name.c_str(), &b), 0);
        char path[TAV_INFO_TEXT];
        ASSERT_EQ(tav_board_path(b, path, sizeof path), 0);
        // Whatever name was used, the handle reports the node's own path, so callers can compare
        // paths of two handles.
        EXPECT_EQ(path, node);
        // Includes the name that is open at the moment, so all 25 pairs are tried.
        for (const std::string& other : names) {
            tav_board* second = nullptr;
            EXPECT_EQ(tav_board_open_path(other.c_str(), &second), TAV_EBUSY) << other;
        }
        tav_board_close(b);
    }
    // One open for each name in the outer loop. The number has to change along with the list of
    // names.
    EXPECT_EQ(device->opens, 5) << "a refused opener never opened the device";
}

TEST_F(NodeLock, TheFlatApiHoldsTheLockToo) {
    hid_device* flat = nullptr;
    ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 0);
    tav_board* b = nullptr;
    EXPECT_EQ(tav_board_open(nullptr, &b), TAV_EBUSY);
    EXPECT_EQ(tav_board_holder(), static_cast<long>(getpid()));
    // The refused call is given the same variable, so the close on the next line also shows that a
    // refusal leaves the caller's handle as it was.
    EXPECT_EQ(TAV_CommunicationInit_withSerial(L"SIM0001", &flat), 1) << "nor twice through the flat API";
    ASSERT_EQ(TAV_CommunicationClose(flat), 0);
    ASSERT_EQ(tav_board_open(nullptr, &b), 0);
    tav_board_close(b);
    // Left open on purpose: TearDown finds it as the current device and closes it.
    ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &flat), 0) << "the handle's close released it";
}

// The lock is taken before the device is opened: an open that then fails
// lets it go again, so the next open, through either API, fails for its own
// reason or succeeds, and is never refused as busy.
TEST_F(NodeLock, AnOpenThatFailsReleasesTheLock) {
    // A way of opening the board that also closes it on success, so one call leaves nothing behind
    // and the openers can be run in any order. failure is what this opener returns when the device
    // can't be opened.
    struct Opener {
        const char* name;
        std::function<int()> open_and_close;
        int failure;
    };
    // Wraps an open function of the handle API into such a step. The inner lambda copies open,
    // because the parameter is gone by the time the step runs.
    const auto by_handle = [](std::function<int(tav_board**)> open) {
        return [open] {
            tav_board* b = nullptr;
            const int r = open(&b);
            if (r == 0) tav_board_close(b);
            return r;
        };
    };
    const Opener openers[] = {
        {"first board", by_handle([](tav_board** b) { return tav_board_open(nullptr, b); }), TAV_EIO},
        {"by path", by_handle([this](tav_board** b) { return tav_board_open_path(node.c_str(), b); }), TAV_EIO},
        {"flat API",
         [] {
             hid_device* flat = nullptr;
             // Keeps whatever the flat API prints during the open out of the test's own output;
             // the text is dropped.
             testing::internal::CaptureStdout();
             const int r = TAV_CommunicationInit_withSerial(L"SIM0001", &flat);
             testing::internal::GetCapturedStdout();
             if (r == 0) TAV_CommunicationClose(flat);
             return r;
         },
         1},
    };
    // Every opener goes first once and is followed by all of them, itself included, so a lock left
    // behind by one API would be met by the other.
    for (const Opener& first : openers) {
        SCOPED_TRACE(first.name);
        device->fail_open = true;
        ASSERT_EQ(first.open_and_close(), first.failure);
        for (const Opener& next : openers) {
            EXPECT_EQ(next.open_and_close(), next.failure) << next.name;
            // Needed beside the result, because the flat API returns 1 for a busy board as well as
            // for a failed open. A holder of 0 shows that the board was not refused as busy.
            EXPECT_EQ(tav_board_holder(), 0) << next.name;
        }
        device->fail_open = false;
        // With the fault lifted, success through all three shows that none of the failed opens
        // above still has the lock.
        for (const Opener& next : openers) EXPECT_EQ(next.open_and_close(), 0) << next.name;
    }
    EXPECT_EQ(device->open_handles, 0);
}

}  // namespace
