// SPDX-License-Identifier: MIT
// Report writers and the reply reader against the hidapi test double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support.h"
#include "flat/flat.h"
#include "transport/transport.h"

namespace {

using tavtest::BoardTest;

// Letters repeat every 26 bytes while a payload takes 63, so the second report starts 11 letters
// further on, at 'l'. Neighbouring reports therefore differ, and a swapped or repeated one shows
// up when the joined payloads are compared with the text.
std::string text_of_length(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

// Builds a raw input report: the id in byte 0, the text from byte 1, zeros behind it. Id and size
// are free so that a test can break either one; the copy is cut to size - 1 bytes to stay inside a
// short report, so size must be at least 1.
fakehid::Bytes report_with(std::string_view payload, std::uint8_t id = 1, std::size_t size = 64) {
    fakehid::Bytes r(size, 0);
    r[0] = id;
    std::memcpy(r.data() + 1, payload.data(), std::min(payload.size(), size - 1));
    return r;
}

class Writers : public BoardTest {};

TEST_F(Writers, TextIsCutInto63BytePayloads) {
    struct Case {
        int length;
        int reports;
    };
    // An empty text still sends one report, all zeros after the id. 63 bytes fill one report
    // exactly, 64 need a second, and 4096 = 65 * 63 + 1 puts a single byte into the 66th.
    for (const Case c : {Case{0, 1}, Case{3, 1}, Case{63, 1}, Case{64, 2}, Case{4096, 66}}) {
        board->written.clear();
        const std::string text = text_of_length(c.length);
        EXPECT_EQ(tav::usbhid_write_command(text.data(), c.length), 0) << c.length;
        ASSERT_EQ(static_cast<int>(board->written.size()), c.reports) << c.length;
        std::string payload;
        for (const auto& r : board->written) {
            ASSERT_EQ(r.size(), 64u);
            EXPECT_EQ(r[0], 1);
            payload.append(r.begin() + 1, r.end());
        }
        EXPECT_EQ(payload.substr(0, c.length), text);
        // The search starts right behind the text, so it covers only the padding. At length 63
        // there is none: the start equals the payload's size and the search gives npos as well.
        EXPECT_EQ(payload.find_first_not_of('\0', static_cast<std::size_t>(c.length)), std::string::npos)
            << "zeros after the text";
    }
}

TEST_F(Writers, TextAbove4096IsRefused) {
    const std::string text = text_of_length(4097);
    // The length is refused before the first report goes out, so the board never sees part of a
    // command.
    EXPECT_EQ(tav::usbhid_write_command(text.data(), 4097), 12);
    EXPECT_TRUE(board->written.empty());
}

TEST_F(Writers, BlockSequenceBytes) {
    struct Case {
        int length;
        std::vector<int> sequence;  // empty: checked by rule below
    };
    // A block report holds 62 data bytes and, in byte 63, its number, or 0x0A on the last one. 620
    // bytes end with the tenth report, which carries 0x0A as the last. With 621 the tenth is not
    // the last, and its number 10 would equal 0x0A, so it carries 0 instead.
    const Case cases[] = {
        {62, {0x0A}},
        {63, {1, 0x0A}},
        {620, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A}},
        {621, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0x0A}},
    };
    for (const Case& c : cases) {
        board->written.clear();
        std::vector<unsigned char> block(static_cast<std::size_t>(c.length));
        // The cast keeps the low byte: at i = 38 the product 266 becomes 10. Every case thus has a
        // 0x0A among its data, which must travel unchanged and is no end mark there.
        for (int i = 0; i < c.length; ++i) block[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7);
        EXPECT_EQ(tav::usbhid_write_block(block.data(), c.length), 0);
        ASSERT_EQ(board->written.size(), c.sequence.size()) << c.length;
        std::vector<unsigned char> joined;
        for (std::size_t k = 0; k < board->written.size(); ++k) {
            const auto& r = board->written[k];
            EXPECT_EQ(r[0], 1);
            EXPECT_EQ(r[63], c.sequence[k]) << c.length << " report " << k + 1;
            // Bytes 1 to 62 are data; byte 63, the sequence byte checked above, stays out of the
            // joined block.
            joined.insert(joined.end(), r.begin() + 1, r.begin() + 63);
        }
        EXPECT_TRUE(std::equal(block.begin(), block.end(), joined.begin()));
        EXPECT_TRUE(std::all_of(joined.begin() + c.length, joined.end(), [](unsigned char b) { return b == 0; }));
    }
}

TEST_F(Writers, FullBlockTakes67ReportsAndNewlineMarksOnlyTheLast) {
    // 4096 = 66 * 62 + 4, so the 67th report carries four data bytes and zeros.
    std::vector<unsigned char> block(4096, 0x55);
    EXPECT_EQ(tav::usbhid_write_block(block.data(), 4096), 0);
    ASSERT_EQ(board->written.size(), 67u);
    for (std::size_t k = 0; k < 66; ++k) {
        const int expected = k + 1 == 10 ? 0 : static_cast<int>(k + 1);
        EXPECT_EQ(board->written[k][63], expected);
        EXPECT_NE(board->written[k][63], 0x0A);
    }
    EXPECT_EQ(board->written[66][63], 0x0A);
    EXPECT_EQ(tav::usbhid_write_block(block.data(), 4097), 12);
    // An empty block succeeds without a report, unlike an empty text, which sends one.
    EXPECT_EQ(tav::usbhid_write_block(block.data(), 0), 0);
    EXPECT_EQ(board->written.size(), 67u) << "nothing more sent";
}

TEST_F(Writers, WithoutCurrentDevice) {
    TAV_CommunicationClose(handle);
    const std::string text = text_of_length(64);
    // The code depends on the length: a text that fits one report gives -2, while 64 bytes, which
    // need two, give TAV_WRITE_FAILED. A block gives TAV_WRITE_FAILED even when one report would
    // hold it.
    EXPECT_EQ(tav::usbhid_write_command(text.data(), 63), -2);
    EXPECT_EQ(tav::usbhid_write_command(text.data(), 64), TAV_WRITE_FAILED);
    const unsigned char block[15] = {};
    EXPECT_EQ(tav::usbhid_write_block(block, 15), TAV_WRITE_FAILED);
    EXPECT_STREQ(tav::usbhid_error_text(), L"ERR");
}

TEST_F(Writers, FailureMidTextClosesTheDevice) {
    // 130 bytes make three reports of 63, 63 and 4 bytes. The first is sent, the second fails, and
    // the third must not be tried: two attempts, one report written.
    board->fail_write_at = 2;
    Set_HID_GlobalVerbose(1);
    const std::string text = text_of_length(130);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tav::usbhid_write_command(text.data(), 130), TAV_WRITE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sent 64 bytes\nUnable to write via hid\nError: fake device error\n");
    EXPECT_EQ(board->written.size(), 1u) << "the third report is not sent";
    EXPECT_EQ(board->write_attempts, 2);
    // The failed write closes the handle and clears both globals. TearDown looks at the current
    // device first, so it does not close the handle again.
    EXPECT_EQ(tav::g_current_device, nullptr);
    EXPECT_EQ(tav::g_opened_device, nullptr);
    EXPECT_EQ(board->open_handles, 0);
    const std::string one = "x";
    EXPECT_EQ(tav::usbhid_write_command(one.data(), 1), -2) << "later commands fail in the transport";
}

TEST_F(Writers, VerboseOnlyAtExactlyOne) {
    const std::string text = text_of_length(64);
    // 257 prints as 1 does, since its low byte is 1; 2 stays silent although it is not zero.
    for (const int flag : {1, 2, 257}) {
        Set_HID_GlobalVerbose(flag);
        testing::internal::CaptureStdout();
        tav::usbhid_write_command(text.data(), 64);
        const bool printed = !testing::internal::GetCapturedStdout().empty();
        EXPECT_EQ(printed, flag != 2) << flag;
    }
}

class Reader : public BoardTest {
protected:
    char reply[tav::kReplyBufferSize];
    void SetUp() override {
        // The base set-up comes first: it attaches the board, and the pointer is null until then.
        BoardTest::SetUp();
        // These reads have no command before them.
        board->replies_wait_for_commands = false;
        std::memset(reply, 'S', sizeof reply);  // stale bytes that must not survive
    }
};

TEST_F(Reader, OneReportReply) {
    board->queue_reply("<1|PONG\n");
    EXPECT_EQ(tav::usbhid_read_response(reply), 0);
    EXPECT_EQ(std::string(reply), "<1|PONG\n");
    // The reply is 8 bytes long, so everything from index 8 on must have lost its 'S'.
    EXPECT_TRUE(std::all_of(reply + 8, reply + sizeof reply, [](char c) { return c == 0; }))
        << "the buffer was cleared before reading";
}

TEST_F(Reader, NewlineInSecondReportFills126Bytes) {
    // 104 bytes: 63 in the first report and 41, with the newline, in the second. Both payloads are
    // copied whole, 126 bytes, so the comparison is limited to the text's own length.
    const std::string text = "<1|" + std::string(100, 'x') + "\n";
    board->queue_reply(text);
    EXPECT_EQ(tav::usbhid_read_response(reply), 0);
    EXPECT_EQ(std::string(reply, text.size()), text);
}

TEST_F(Reader, ResultCodes) {
    struct Case {
        const char* name;
        fakehid::Bytes report;
        int result;
    };
    // Each report breaks one rule and is otherwise well formed, newline included, so the code can
    // only come from that rule.
    const Case cases[] = {
        {"65 bytes", report_with("<1\n", 1, 65), TAV_BAD_REPORT_LENGTH},
        {"63 bytes", report_with("<1\n", 1, 63), TAV_BAD_REPORT_LENGTH},
        {"report id 2", report_with("<1\n", 2), TAV_BAD_REPORT_ID},
        {"starts with >", report_with(">1\n"), TAV_BAD_REPLY_START},
    };
    for (const Case& c : cases) {
        board->input.clear();
        board->queue_input(c.report);
        EXPECT_EQ(tav::usbhid_read_response(reply), c.result) << c.name;
    }
}

TEST_F(Reader, ReadFailureAndMissingDevice) {
    board->fail_read = true;
    Set_HID_GlobalVerbose(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tav::usbhid_read_response(reply), TAV_READ_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to read() HID target\n");
    // The read failure is still switched on, so the different code shows that the missing device
    // is noticed before any read. The handle itself stays open and is put back below for TearDown
    // to close.
    tav::g_current_device = nullptr;
    EXPECT_EQ(tav::usbhid_read_response(reply), TAV_READ_NO_DEVICE);
    tav::g_current_device = handle;
}

TEST_F(Reader, PollBudgetSpent) {
    tav::g_poll_budget = 5;
    // Five empty polls come before the reply and use up the whole budget of 5. The count is taken
    // as a difference because opening the board may have polled already.
    board->queue_reply("<1\n", 5);
    const int empty_before = board->empty_polls_waited;
    EXPECT_EQ(tav::usbhid_read_response(reply), TAV_REPLY_TIMEOUT);
    EXPECT_EQ(board->empty_polls_waited - empty_before, 5);
    tav::g_poll_budget = 5;
    // The reply that came too late is still queued and would be read in place of the next one.
    board->input.clear();
    board->queue_reply("<1|A|" + std::string(70, 'b') + "\n", 4);
    EXPECT_EQ(tav::usbhid_read_response(reply), 0) << "the budget counts afresh for every report";
}

TEST_F(Reader, WaitingDiagnostics) {
    Set_HID_GlobalVerbose(1);
    const std::string text = "<1|x\n";
    // Sent before the capture starts, so the writer's own verbose line stays out of the text that
    // the pattern must match as a whole.
    tav::usbhid_write_command(text.data(), static_cast<int>(text.size()));
    board->queue_reply("<1\n", 12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tav::usbhid_read_response(reply), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::regex shape(R"(read waiting\.\.\. \.\.\tUSB Wait time \(ms\): \d+\.\d{6}\n)");
    EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

TEST_F(Reader, NoDiagnosticsBelowTenEmptyPolls) {
    Set_HID_GlobalVerbose(1);
    board->queue_reply("<1\n", 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tav::usbhid_read_response(reply), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("read waiting"), std::string::npos);
}

// A reply longer than the buffer is drained to its end so that it can't be
// taken for the next command's reply.
TEST_F(Reader, OverlongReplyIsDrainedNeverWrittenPast) {
    // The guard lies directly behind the buffer, so a write past its end changes a 'G' instead of
    // unrelated memory.
    struct Guarded {
        char reply[tav::kReplyBufferSize];
        char guard[64];
    } g;
    std::memset(g.guard, 'G', sizeof g.guard);
    // 5004 bytes take 80 reports. 65 of them fit the buffer; the other 15 must be read and
    // dropped, or the second read below would return them instead of NEXT.
    board->queue_reply("<1|" + std::string(5000, 'z') + "\n");
    board->queue_reply("<1|NEXT\n");
    EXPECT_EQ(tav::usbhid_read_response(g.reply), TAV_REPLY_TOO_LONG);
    EXPECT_TRUE(std::all_of(g.guard, g.guard + 64, [](char c) { return c == 'G'; }));
    EXPECT_EQ(g.reply[4095], 0) << "65 reports fill 4095 bytes";
    EXPECT_EQ(tav::usbhid_read_response(g.reply), 0);
    EXPECT_EQ(std::string(g.reply), "<1|NEXT\n");
}

TEST_F(Reader, AFloodWithoutNewlineEnds) {
    // 1100 full payloads, 69300 bytes, with a valid start and no newline: the reader has to stop
    // by itself, as no end of the reply ever comes.
    for (int i = 0; i < 1100; ++i) board->queue_reply(i == 0 ? "<1|" + std::string(60, 'f') : std::string(63, 'f'));
    EXPECT_EQ(tav::usbhid_read_response(reply), TAV_REPLY_TOO_LONG);
}

// Binary replies may hold 0x0A anywhere: they end by their announced length.
int announced(const char* r) {
    // Six bytes surround the data: "<1|", the length byte, '|' and the final newline. The cast
    // matters where char is signed: 150 would count as -106. 0 means no announced length, as for
    // "<1|NEXT\n", where r[4] is 'E'; that reply ends at its newline.
    return std::strncmp(r, "<1|", 3) == 0 && r[4] == '|' ? 6 + static_cast<unsigned char>(r[3]) : 0;
}

TEST_F(Reader, BinaryReplyReadByAnnouncedLength) {
    std::string text = "<1|";
    text.push_back(static_cast<char>(150));
    text.push_back('|');
    // Every odd data byte is 0x0A, the first of them in the first report. The reply is 156 bytes
    // long and spans three reports, so stopping at a newline would cut it short. Data byte 0 is a
    // NUL, which is why the comparison goes by length.
    for (int i = 0; i < 150; ++i) text.push_back(static_cast<char>(i % 2 ? 0x0A : i));
    text.push_back('\n');
    board->queue_reply(text);
    board->queue_reply("<1|NEXT\n");
    EXPECT_EQ(tav::usbhid_read_response(reply, announced), 0);
    EXPECT_EQ(std::string(reply, text.size()), text);
    EXPECT_EQ(tav::usbhid_read_response(reply, announced), 0);
    EXPECT_EQ(std::string(reply, 8), "<1|NEXT\n");
}

// A reply given up at a malformed report leaves its later reports on their
// way, even when the rejected report held a newline: the next command
// re-synchronises (a presence check, everything up to its PONG dropped)
// instead of taking them as its reply.
TEST_F(Reader, RestOfAMalformedReplyIsDroppedBeforeTheNextCommand) {
    for (const bool newline_in_bad_report : {false, true}) {
        board->input.clear();
        board->queue_input(report_with(newline_in_bad_report ? "<1|x\n" : "<1|" + std::string(60, 'a'), 2));
        board->queue_reply("rest of the bad reply\n");
        EXPECT_EQ(tav::usbhid_read_response(reply), TAV_BAD_REPORT_ID);
        // Installed only after the failed read, so the leftover report is already queued ahead of
        // the PONG and of the command's own reply.
        board->responder = [](fakehid::Device& d, const fakehid::Bytes& r) {
            d.queue_reply(tavtest::sent_line(r) == ">P\n" ? "<1|PONG\n" : "<1|OWN\n");
        };
        char version[32] = {};
        EXPECT_EQ(TAV_GetFirmwareVersion(version, 31), 0) << newline_in_bad_report;
        EXPECT_STREQ(version, "OWN");
        ASSERT_GE(board->written.size(), 2u);
        // The number of presence checks is left open; what counts is that one goes out directly
        // before the command, the last report written.
        EXPECT_EQ(tavtest::sent_line(board->written[board->written.size() - 2]), ">P\n");
        board->responder = nullptr;
        board->written.clear();
    }
}

// After a time-out the late reply is dropped before the next command goes out.
TEST_F(Reader, TimedOutReplyIsDiscardedBeforeTheNextCommand) {
    TAV_SetReplyTimeout(5);
    EXPECT_EQ(tav::usbhid_read_response(reply), TAV_REPLY_TIMEOUT);
    // 79 bytes in two reports, only the second with a newline: dropping just one of them would
    // leave the other to be taken for the version.
    board->queue_reply("<1|LATE|" + std::string(70, 'l') + "\n");
    board->responder = [](fakehid::Device& d, const fakehid::Bytes& r) {
        d.queue_reply(tavtest::sent_line(r) == ">P\n" ? "<1|PONG\n" : "<1|OWN\n");
    };
    char version[32] = {};
    EXPECT_EQ(TAV_GetHardwareVersion(version, 31), 0);
    EXPECT_STREQ(version, "OWN");
    // The fixture does not set the timeout, so the test puts it back to 0 itself.
    TAV_SetReplyTimeout(0);
}

}  // namespace
