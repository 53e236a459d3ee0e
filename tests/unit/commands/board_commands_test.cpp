// SPDX-License-Identifier: MIT
// Board control commands: presence check, versions, identify, reset, LED and
// the raw command channel, as scripted conversations with the test double.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <string_view>

#include "flat/call_frame.h"
#include "flat/flat.h"
#include "session/session.h"
#include "support.h"

namespace {

using namespace std::literals;
using tavtest::BoardTest;

constexpr char kUntouched = '\xEE';

// The one output report a short command must produce: ID 1, the bytes, zeros.
fakehid::Bytes report_of(std::string_view payload) {
    fakehid::Bytes report(64, 0);
    report[0] = 1;
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

struct Export {
    const char* name;
    std::function<int()> call;
};

// A reply every export succeeds on: PONG for the presence check, which
// answers nothing else.
std::string fitting_reply(std::string_view name) {
    return name == "CheckTargetReady" || name == "presence" ? "<1|PONG\n" : "<1|1.0\n";
}

// Every export once, with arguments that would succeed on fitting_reply().
std::vector<Export> every_export(char* version, char* reply) {
    return {
        {"CheckTargetReady", [] { return TAV_CheckTargetReady(); }},
        {"GetFirmwareVersion", [=] { return TAV_GetFirmwareVersion(version, 31); }},
        {"GetHardwareVersion", [=] { return TAV_GetHardwareVersion(version, 31); }},
        {"IdentifyTarget", [] { return TAV_IdentifyTarget(); }},
        {"TargetReset", [] { return TAV_TargetReset(); }},
        {"SetLedBlink", [] { return TAV_SetLedBlink(1); }},
        {"CustomCommand", [=] { return TAV_CustomCommand(">P\n", 3, reply); }},
    };
}

class BoardCommands : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        // These tests script the presence check's replies themselves.
        board->pong_presence_checks = false;
        // A reply the test forgot to queue fails fast instead of polling for weeks.
        tav::g_poll_budget = 1000;
        untouch();
    }
    void TearDown() override {
        tav::g_poll_budget = tav::kPollBudget;
        BoardTest::TearDown();
    }
    // A reply that did not fit its command leaves the stream marked: the next
    // command is preceded by a re-synchronisation, answered here.
    void answer_resync() {
        const tav::Session* s = tav::current_session();
        if (s == nullptr || !s->resync_needed) return;
        // A run: the presence check twice, answered twice.
        board->queue_reply("<1|PONG\n");
        board->queue_reply("<1|PONG\n");
    }
    void untouch() {
        std::fill(std::begin(version), std::end(version), kUntouched);
        std::fill(std::begin(reply), std::end(reply), kUntouched);
    }
    bool version_untouched() const {
        return std::all_of(std::begin(version), std::end(version), [](char c) { return c == kUntouched; });
    }
    char version[48];
    char reply[80];
};

TEST_F(BoardCommands, SendExactReports) {
    struct Case {
        const char* name;
        std::function<int()> call;
        std::string payload;  // zero bytes included
    };
    const Case cases[] = {
        {"presence", [] { return TAV_CheckTargetReady(); }, ">P\n"},
        {"firmware", [this] { return TAV_GetFirmwareVersion(version, 31); }, ">D|V\n"},
        {"hardware", [this] { return TAV_GetHardwareVersion(version, 31); }, ">D|HWVER\0\n"s},
        {"identify", [] { return TAV_IdentifyTarget(); }, ">D|IDENTIFY\0\n"s},
        {"reset", [] { return TAV_TargetReset(); }, ">D|RESET\0\n"s},
        {"led 3", [] { return TAV_SetLedBlink(3); }, ">D|LED\0|3\n"s},
        {"led 0x103 keeps the low byte", [] { return TAV_SetLedBlink(0x103); }, ">D|LED\0|3\n"s},
        {"led 10 is unchecked", [] { return TAV_SetLedBlink(10); }, ">D|LED\0|:\n"s},
        {"led 0xD0 wraps", [] { return TAV_SetLedBlink(0xD0); }, ">D|LED\0|\0\n"s},
        {"custom adds nothing", [this] { return TAV_CustomCommand("ab\0c", 4, reply); }, "ab\0c"s},
    };
    for (const Case& c : cases) {
        board->written.clear();
        board->queue_reply(fitting_reply(c.name));
        EXPECT_EQ(c.call(), 0) << c.name;
        ASSERT_EQ(board->written.size(), 1u) << c.name;
        EXPECT_EQ(board->written[0], report_of(c.payload)) << c.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << c.name;
    }
}

TEST_F(BoardCommands, PresenceCheckReplies) {
    struct Case {
        std::string reply;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"<1|PONG\n", 0, ""},
        {"<1|PONG|1\n", 0, ""},
        {"<1|pong\n", TAV_PING_NOT_PONG, ""},
        {"<1|PONG \n", TAV_PING_NOT_PONG, ""},
        {"<1||\n", TAV_PING_NOT_PONG, ""},
        {"<1|PONGPONG\n", TAV_PING_NOT_PONG, ""},
        {"<1|" + std::string(31, 'P') + "\n", TAV_PING_NOT_PONG, ""},
        {"<1|" + std::string(32, 'P') + "\n", TAV_FIELD_TOO_LONG, ""},
        {"<1\n", TAV_MALFORMED_REPLY, ""},
        {"<1PONG\n", TAV_MALFORMED_REPLY, ""},
        {"<2|PONG\n", TAV_BAD_STATUS, ""},
        // The echo is printed whatever the verbose flag says.
        {"<0|7|not ready\n", TAV_PING_FAILED, "<0|7|not ready\n \n"},
        {"<0\n", TAV_PING_FAILED, "<0\n \n"},
        {"<0|7|" + std::string(100, 'm') + "\n", TAV_PING_FAILED, "<0|7|" + std::string(100, 'm') + "\n \n"},
    };
    for (const Case& c : cases) {
        board->queue_reply(c.reply);
        testing::internal::CaptureStdout();
        const int result = TAV_CheckTargetReady();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.reply;
        EXPECT_EQ(result, c.result) << c.reply;
        EXPECT_EQ(tav::g_busy.load(), 0) << c.reply;
        answer_resync();
    }
}

TEST_F(BoardCommands, VersionReplies) {
    struct Case {
        std::string reply;
        unsigned size;
        int result;
        std::string written;  // with its zero byte; empty: nothing written
    };
    const std::string v31(31, 'v');
    const Case cases[] = {
        {"<1|1.2.3\n", 5, 0, "1.2.3\0"s},
        {"<1|1.2.3\n", 4, TAV_VERSION_TOO_LONG, ""},
        {"<1|1.2.3|rev B\n", 5, 0, "1.2.3\0"s},
        {"<1|\n", 0, 0, "\0"s},
        {"<1|" + v31 + "\n", 31, 0, v31 + "\0"s},
        {"<1|" + v31 + "\n", 40, 0, v31 + "\0"s},
        {"<1|" + v31 + "\n", 30, TAV_VERSION_TOO_LONG, ""},
        {"<1|" + std::string(32, 'v') + "\n", 40, TAV_FIELD_TOO_LONG, ""},
        // The version is the field's text up to its first zero byte.
        {"<1|AB\0CD\n"s, 2, 0, "AB\0"s},
        {"<1\n", 40, TAV_MALFORMED_REPLY, ""},
        {"<1-1.2.3\n", 40, TAV_MALFORMED_REPLY, ""},
        {"<0|3|no version\n", 40, TAV_VERSION_FAILED, ""},
        {"<?|1.2.3\n", 40, TAV_BAD_STATUS, ""},
    };
    const struct {
        const char* name;
        int (*call)(char*, unsigned);
    } exports[] = {{"firmware", TAV_GetFirmwareVersion}, {"hardware", TAV_GetHardwareVersion}};
    for (const auto& e : exports) {
        for (const Case& c : cases) {
            untouch();
            board->queue_reply(c.reply);
            const std::string label = std::string(e.name) + " " + c.reply + " size " + std::to_string(c.size);
            EXPECT_EQ(e.call(version, c.size), c.result) << label;
            EXPECT_EQ(std::string(version, c.written.size()), c.written) << label;
            EXPECT_TRUE(std::all_of(version + c.written.size(), std::end(version), [](char ch) {
                return ch == kUntouched;
            })) << label;
            EXPECT_EQ(tav::g_busy.load(), 0) << label;
            answer_resync();
        }
    }
}

TEST_F(BoardCommands, StatusOnlyReplies) {
    struct Case {
        std::string reply;
        bool success;
    };
    const Case cases[] = {
        {"<1\n", true}, {"<1X\n", true}, {"<1|anything|\n", true}, {"<0\n", false}, {"<0|5|refused\n", false}};
    const struct {
        const char* name;
        std::function<int()> call;
        int failure;
    } exports[] = {
        {"identify", [] { return TAV_IdentifyTarget(); }, TAV_IDENTIFY_FAILED},
        {"reset", [] { return TAV_TargetReset(); }, TAV_RESET_FAILED},
        {"led", [] { return TAV_SetLedBlink(2); }, TAV_RESET_FAILED},
    };
    for (const auto& e : exports) {
        for (const Case& c : cases) {
            board->queue_reply(c.reply);
            EXPECT_EQ(e.call(), c.success ? 0 : e.failure) << e.name << " " << c.reply;
        }
        board->queue_reply("<x\n");
        EXPECT_EQ(e.call(), TAV_BAD_STATUS) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
        answer_resync();
    }
}

TEST_F(BoardCommands, CustomReplyCopiesSixtyFourBytes) {
    struct Case {
        std::string reply;
        int result;
    };
    const std::string long_reply = "<1|" + std::string(100, 'x') + "\n";
    const Case cases[] = {
        {"<1|OK\n", 0},
        {"<0|5|refused\n", TAV_CUSTOM_FAILED},
        {"<Z|what\n", TAV_BAD_STATUS},
        {long_reply, 0},
    };
    for (const Case& c : cases) {
        untouch();
        board->queue_reply(c.reply);
        EXPECT_EQ(TAV_CustomCommand(">X\n", 3, reply), c.result) << c.reply;
        // The reply, then zeros up to 64 bytes: nothing stale reaches the host.
        std::string expected = c.reply.substr(0, 64);
        expected.resize(64, '\0');
        EXPECT_EQ(std::string(reply, 64), expected) << c.reply;
        EXPECT_TRUE(std::all_of(reply + 64, std::end(reply), [](char ch) { return ch == kUntouched; })) << c.reply;
        answer_resync();
    }
}

// The host gets the reply as the board sent it: a report's bytes after the
// newline are the board's own padding, not the library's to clear.
TEST_F(BoardCommands, CustomReplyKeepsTheBoardsPadding) {
    fakehid::Bytes report(64, 0);
    report[0] = 1;
    const std::string head = "<1|OK\n";
    std::copy(head.begin(), head.end(), report.begin() + 1);
    for (std::size_t i = 1 + head.size(); i < report.size(); ++i) report[i] = static_cast<unsigned char>(0xA0 + i);
    board->queue_input(report);
    EXPECT_EQ(TAV_CustomCommand(">X\n", 3, reply), 0);
    EXPECT_EQ(std::string(reply, 63), std::string(report.begin() + 1, report.end()));
    EXPECT_EQ(reply[63], '\0') << "no second report: the rest of the buffer is clear";
}

// A reply that does not fit its command may be an earlier command's, with
// this command's still on its way: the next command first re-synchronises.
// One that fits, a failure reply included, leaves the stream as it is.
TEST_F(BoardCommands, MisfitRepliesMarkTheStream) {
    struct Case {
        const char* what;
        std::function<int()> call;
        std::string reply;
        bool marks;
    };
    unsigned char data[4];
    unsigned char count = 0;
    unsigned char addresses[8];
    const Case cases[] = {
        {"ping, not PONG", [] { return TAV_CheckTargetReady(); }, "<1|PONGX\n", true},
        {"ping, no field", [] { return TAV_CheckTargetReady(); }, "<1\n", true},
        {"version, bad status", [this] { return TAV_GetFirmwareVersion(version, 31); }, "<?|1\n", true},
        {"version, field too long", [this] { return TAV_GetFirmwareVersion(version, 40); },
         "<1|" + std::string(40, 'v') + "\n", true},
        {"read of 2, four values", [&] { return TAV_I2cRead(0, 0x50, 0, 1, 2, data, 8, nullptr); }, "<1|01|02|03|04\n",
         true},
        {"read of 4, two values", [&] { return TAV_I2cRead(0, 0x50, 0, 1, 4, data, 8, nullptr); }, "<1|01|02\n", true},
        {"scan, count without addresses", [&] { return TAV_I2cScanBus(0, &count, addresses, 8, nullptr); }, "<1|\x02\n",
         true},
        {"gpio read, no value", [&] { return TAV_GpioRead1('A', 1, data, nullptr); }, "<1|\n", true},
        {"failure without code", [] { return TAV_IdentifyTarget(); }, "<0|\n", false},
        {"ping, PONG", [] { return TAV_CheckTargetReady(); }, "<1|PONG\n", false},
        {"read of 2, trailing bar", [&] { return TAV_I2cRead(0, 0x50, 0, 1, 2, data, 8, nullptr); }, "<1|01|02|\n",
         false},
        {"board failure", [&] { return TAV_I2cRead(0, 0x50, 0, 1, 2, data, 8, nullptr); }, "<0|05|no device\n", false},
    };
    for (const Case& c : cases) {
        board->queue_reply(c.reply);
        testing::internal::CaptureStdout();
        c.call();
        testing::internal::GetCapturedStdout();
        board->written.clear();
        answer_resync();
        board->queue_reply("<1|PONG\n");
        EXPECT_EQ(TAV_CheckTargetReady(), 0) << c.what;
        ASSERT_EQ(board->written.size(), c.marks ? 3u : 1u) << c.what;
        if (c.marks) {
            EXPECT_EQ(board->written[0], report_of(">P\n")) << c.what;
            EXPECT_EQ(board->written[1], report_of(">P\n")) << c.what;
        }
    }
}

TEST_F(BoardCommands, CustomReplyUntouchedWhenNoReplyArrives) {
    board->queue_reply(">1|backwards\n");
    EXPECT_EQ(TAV_CustomCommand(">X\n", 3, reply), TAV_BAD_REPLY_START);
    EXPECT_TRUE(std::all_of(std::begin(reply), std::end(reply), [](char ch) { return ch == kUntouched; }));
    EXPECT_EQ(tav::g_busy.load(), 0);
}

TEST_F(BoardCommands, CustomCommandLengths) {
    const std::string text(4096, 'c');
    // Across several reports the host's bytes travel unchanged.
    for (int length : {64, 127, 4096}) {
        board->written.clear();
        board->queue_reply("<1\n");
        EXPECT_EQ(TAV_CustomCommand(text.data(), length, reply), 0) << length;
        EXPECT_EQ(board->written.size(), static_cast<std::size_t>((length + 62) / 63)) << length;
        std::string expected = text.substr(0, static_cast<std::size_t>(length));
        expected.resize(board->written.size() * 63, '\0');
        EXPECT_EQ(board->written_payload(), expected) << length;
    }
    board->written.clear();
    for (int length : {4097, INT_MAX}) {
        EXPECT_EQ(TAV_CustomCommand(text.data(), length, reply), TAV_TEXT_TOO_LONG) << length;
        EXPECT_TRUE(board->written.empty()) << length;
        EXPECT_EQ(tav::g_busy.load(), 0) << length;
    }
}

TEST_F(BoardCommands, WithoutABoard) {
    TAV_CommunicationClose(tav::g_current_device);
    for (const Export& e : every_export(version, reply)) {
        EXPECT_EQ(e.call(), TAV_NO_DEVICE) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
    }
    const std::string text(4097, 'c');
    struct Case {
        int length;
        int result;
    };
    for (const Case c : {Case{0, TAV_NO_DEVICE}, Case{63, TAV_NO_DEVICE}, Case{64, TAV_WRITE_FAILED},
                         Case{4096, TAV_WRITE_FAILED}, Case{4097, TAV_TEXT_TOO_LONG}}) {
        EXPECT_EQ(TAV_CustomCommand(text.data(), c.length, reply), c.result) << c.length;
    }
    EXPECT_TRUE(board->written.empty());
    EXPECT_TRUE(std::all_of(std::begin(reply), std::end(reply), [](char ch) { return ch == kUntouched; }));
}

TEST_F(BoardCommands, TransportFailuresPassThroughAndReleaseTheMark) {
    for (const Export& e : every_export(version, reply)) {
        EXPECT_EQ(e.call(), TAV_REPLY_TIMEOUT) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;

        // A failed write closes the board; open it again for the next export.
        // (The stream is taken as in step, so that the command's own write is
        // the one that fails.)
        tavtest::start_in_step();
        board->fail_write_at = board->write_attempts + 1;
        EXPECT_EQ(e.call(), TAV_WRITE_FAILED) << e.name;
        EXPECT_EQ(tav::g_current_device, nullptr) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
        ASSERT_EQ(TAV_CommunicationInit_withSerial(nullptr, &handle), 0);
        tavtest::start_in_step();
    }
    EXPECT_TRUE(version_untouched());
    EXPECT_TRUE(std::all_of(std::begin(reply), std::end(reply), [](char ch) { return ch == kUntouched; }));
}

TEST_F(BoardCommands, BusyWhileAnotherCommandRuns) {
    {
        tav::CommandFrame running;
        for (const Export& e : every_export(version, reply)) {
            board->queue_reply(fitting_reply(e.name));
            EXPECT_EQ(e.call(), TAV_BUSY) << e.name;
            EXPECT_EQ(tav::g_busy.load(), 1) << e.name;
            board->input.clear();
        }
        EXPECT_EQ(TAV_CustomCommand("x", 5000, reply), TAV_BUSY) << "busy is checked before the length";
    }
    EXPECT_TRUE(board->written.empty());
    EXPECT_TRUE(version_untouched());
    for (const Export& e : every_export(version, reply)) {
        board->queue_reply(fitting_reply(e.name));
        EXPECT_EQ(e.call(), 0) << e.name;
        EXPECT_EQ(tav::g_busy.load(), 0) << e.name;
    }
}

}  // namespace
