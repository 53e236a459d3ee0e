// SPDX-License-Identifier: MIT
// The bridge's adapter over the test double and a virtual board: which board
// command each i2c-dev request becomes (so the bus sees the client's bytes),
// that refused requests send nothing, and the errno of each failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter.h"
#include "fake_attach.h"
#include "fakehid.h"
#include "virtual_board.h"

namespace {

using fakehid::Bytes;

// The command lines the board received since `from`, presence checks left out.
std::vector<std::string> commands_since(const fakehid::Device& d, std::size_t from) {
    // A command is recognised by the report that carries it: each written report from index `from`
    // on yields one string, so a command spread over several reports would yield several.
    std::vector<std::string> out;
    for (std::size_t i = from; i < d.written.size(); ++i) {
        // hidapi puts the report number in the first byte of a write, so the text starts at the
        // second.
        std::string line(d.written[i].begin() + 1, d.written[i].end());
        // Cuts the rest of the report after the newline. Without a newline, find gives npos, npos
        // + 1 wraps to 0, and the report counts as an empty string instead of being skipped, so an
        // unexpected report still shows up in a comparison.
        line = line.substr(0, line.find('\n') + 1);
        if (line != ">P\n") out.push_back(line);
    }
    return out;
}

// Wires a client request to a simulated bus: adapter to owner, owner's handle to the fake HID
// device, that device to the virtual board. Tests call the adapter at the top and look at
// device->written at the bottom.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakehid::reset();
        device = &fakehid::add_device();
        // The parts without their write cycle: each test asks what a request
        // becomes, not how the part times it.
        board.eeprom(0, 0x50, 256, tavsim::Clock::duration{0}).eeprom(0, 0x51, 4096, tavsim::Clock::duration{0});
        tavsim::attach(*device, board);
        // The device and its board must be in place before this open. If it fails, the assertion
        // ends SetUp, and googletest skips the test body but still runs TearDown.
        ASSERT_EQ(tav_board_open(nullptr, &owner.handle), 0);
        owner.ports = 2;
        adapter.board = &owner;
        adapter.port = 0;
        // However slow the machine, one scan lasts the test, and a write's
        // cycle too.
        adapter.scan_lifetime = std::chrono::hours(1);
        adapter.write_cycle = std::chrono::hours(1);
    }
    void TearDown() override {
        // The handle is closed while the fake device still exists; the reset comes after.
        tav_board_close(owner.handle);
        fakehid::reset();
    }

    // The board commands the call sent.
    template <typename F>
    std::vector<std::string> sent_by(F&& call) {
        // Counting first leaves out what opening the board and earlier calls wrote.
        const std::size_t before = device->written.size();
        call();
        return commands_since(*device, before);
    }

    // Takes the messages by value because transfer needs a mutable array. The result is the number
    // of messages carried out, or a negative errno.
    int rdwr(std::vector<i2cdev::Message> messages) {
        return i2cdev::transfer(adapter, messages.data(), messages.size());
    }

    tavsim::VirtualBoard board;
    fakehid::Device* device = nullptr;
    i2cdev::Board owner;
    i2cdev::Adapter adapter;
    i2cdev::Client client{0x50};
};

using Lines = std::vector<std::string>;

// A lone write is split: its first byte becomes the register address and the rest the data, so 10
// AB CD goes out as register 0010, length 01, and 2 data bytes.
TEST_F(AdapterTest, TransfersBecomeRegisterCommandsWithTheClientsBytes) {
    std::uint8_t write3[3] = {0x10, 0xAB, 0xCD}, one[1] = {0x7E}, reg[2] = {0x00, 0x10}, out[4] = {};
    int result = 0;
    EXPECT_EQ(sent_by([&] { result = rdwr({{0x50, 0, 3, write3}}); }), (Lines{">I|0|W|50|0010|01|2|AB|CD|\n"}));
    EXPECT_EQ(result, 1);
    // A single byte leaves no data after a register address, so it is sent as data with register
    // length 00.
    EXPECT_EQ(sent_by([&] { result = rdwr({{0x50, 0, 1, one}}); }), (Lines{">I|0|W|50|0000|00|1|7E|\n"}));
    EXPECT_EQ(result, 1);
    // Write and read merge into one read command, the written byte 0x10 being the register. The
    // result is still 2, as both messages count, and AB CD is what the first write stored there.
    EXPECT_EQ(sent_by([&] {
                  result = rdwr({{0x50, 0, 1, write3}, {0x50, I2C_M_RD, 2, out}});
              }),
              (Lines{">I|0|R|50|0010|01|2\n"}));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    // Two register address bytes: the register length follows the write.
    EXPECT_EQ(sent_by([&] {
                  // The high byte comes first: 00 10 is register 0010 with length 02.
                  result = rdwr({{0x51, 0, 2, reg}, {0x51, I2C_M_RD, 4, out}});
              }),
              (Lines{">I|0|R|51|0010|02|4\n"}));
    EXPECT_EQ(result, 2);
    // With no write before it, a read names no register and carries length 00.
    EXPECT_EQ(sent_by([&] { result = rdwr({{0x50, I2C_M_RD, 4, out}}); }), (Lines{">I|0|R|50|0000|00|4\n"}));
    EXPECT_EQ(result, 1);
}

TEST_F(AdapterTest, SmbusTransactionsBecomeRegisterCommands) {
    i2c_smbus_data data{};
    struct Case {
        const char* name;
        std::uint8_t read_write;
        std::uint8_t command;
        std::uint32_t size;
        // The data is a union, so these bytes also set its byte and word members: 34 12 is the
        // word 0x1234 on a little-endian machine. In block requests, block[0] is the count. An
        // SMBus block write sends it too (2, AA, BB become the 3 data bytes 02 AA BB), while the
        // I2C block forms use it only as a length.
        std::vector<std::uint8_t> block;  // data->block as the client fills it
        std::string line;
    } cases[] = {
        {"write byte data", I2C_SMBUS_WRITE, 0x20, I2C_SMBUS_BYTE_DATA, {0x5A}, ">I|0|W|50|0020|01|1|5A|\n"},
        {"read byte data", I2C_SMBUS_READ, 0x20, I2C_SMBUS_BYTE_DATA, {}, ">I|0|R|50|0020|01|1\n"},
        {"write word data, low byte first",
         I2C_SMBUS_WRITE,
         0x22,
         I2C_SMBUS_WORD_DATA,
         {0x34, 0x12},
         ">I|0|W|50|0022|01|2|34|12|\n"},
        {"send byte", I2C_SMBUS_WRITE, 0x30, I2C_SMBUS_BYTE, {}, ">I|0|W|50|0000|00|1|30|\n"},
        {"receive byte", I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, {}, ">I|0|R|50|0000|00|1\n"},
        {"block write: the count first",
         I2C_SMBUS_WRITE,
         0x40,
         I2C_SMBUS_BLOCK_DATA,
         {2, 0xAA, 0xBB},
         ">I|0|W|50|0040|01|3|02|AA|BB|\n"},
        {"I2C block write",
         I2C_SMBUS_WRITE,
         0x44,
         I2C_SMBUS_I2C_BLOCK_DATA,
         {3, 1, 2, 3},
         ">I|0|W|50|0044|01|3|01|02|03|\n"},
        {"I2C block read", I2C_SMBUS_READ, 0x44, I2C_SMBUS_I2C_BLOCK_DATA, {3}, ">I|0|R|50|0044|01|3\n"},
        {"I2C block read, the broken form reads 32", I2C_SMBUS_READ, 0x00, I2C_SMBUS_I2C_BLOCK_BROKEN, {}, ">B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or a read's result would remain as the next case's input.
        data = i2c_smbus_data{};
        for (std::size_t i = 0; i < c.block.size(); ++i) data.block[i] = c.block[i];
        const Lines lines =
            sent_by([&] { (void)i2cdev::smbus(adapter, client, c.read_write, c.command, c.size, &data); });
        // Must be fatal, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        // A 32-byte read goes as a binary transfer block.
        EXPECT_EQ(c.line == ">B\n" ? lines[0].substr(0, 2) + "\n" : lines[0], c.line);
    }
    // What the writes left, read back.
    data = i2c_smbus_data{};
    ASSERT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0x22, I2C_SMBUS_WORD_DATA, &data), 0);
    EXPECT_EQ(data.word, 0x1234);
    // The count has to be set again: the word just read shares its storage and left 0x34, or 52,
    // in block[0].
    data.block[0] = 3;
    ASSERT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0x44, I2C_SMBUS_I2C_BLOCK_DATA, &data), 0);
    EXPECT_EQ(data.block[1], 1);
    EXPECT_EQ(data.block[3], 3);
}

// The codes fall in two groups: -EOPNOTSUPP for well-formed requests that the board's commands
// cannot express, -EINVAL for arguments that are wrong in themselves, such as a bad direction,
// size, count or address.
TEST_F(AdapterTest, RefusedRequestsSendNothing) {
    std::uint8_t bytes[4100] = {0x10, 0x20, 0x30, 0x40, 0x50}, out[4100] = {};
    i2c_smbus_data data{};
    // One more than the 32 bytes an SMBus block may hold; the two block writes of 33 below rely on
    // it.
    data.block[0] = 33;
    struct Case {
        const char* name;
        int expected;
        std::function<int()> call;
    } cases[] = {
        {"two writes", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, 0, 2, bytes}, {0x50, 0, 2, bytes}});
         }},
        {"a read, then a write", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, I2C_M_RD, 1, out}, {0x50, 0, 1, bytes}});
         }},
        {"a register address longer than the board sends", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, 0, TAV_I2C_MAX_REGISTER_LENGTH + 1, bytes}, {0x50, I2C_M_RD, 1, out}});
         }},
        {"a process call, whose register address is 3 bytes", TAV_I2C_MAX_REGISTER_LENGTH >= 3 ? 0 : -EOPNOTSUPP,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0x50, I2C_SMBUS_PROC_CALL, &data); }},
        {"two addresses", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, 0, 1, bytes}, {0x51, I2C_M_RD, 1, out}});
         }},
        {"three messages", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, 0, 1, bytes}, {0x50, I2C_M_RD, 1, out}, {0x50, I2C_M_RD, 1, out}});
         }},
        {"a read after an empty write", -EOPNOTSUPP,
         [&] {
             // An empty write is accepted as a quick command when alone, but here it would have to
             // supply the read's register address and has none.
             return rdwr({{0x50, 0, 0, nullptr}, {0x50, I2C_M_RD, 1, out}});
         }},
        {"ten-bit address", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, I2C_M_TEN, 2, bytes}});
         }},
        {"no start", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, I2C_M_NOSTART, 2, bytes}});
         }},
        {"a write beyond the board's", -EOPNOTSUPP,
         [&] {
             // The first byte would be the register address, leaving 4081 data bytes.
             return rdwr({{0x50, 0, 4082, bytes}});
         }},
        {"a read beyond the board's", -EOPNOTSUPP,
         [&] {
             return rdwr({{0x50, I2C_M_RD, 4090, out}});
         }},
        {"an address above 0x7f", -EINVAL,
         [&] {
             return rdwr({{0x80, 0, 2, bytes}});
         }},
        {"SMBus block read", -EOPNOTSUPP,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0, I2C_SMBUS_BLOCK_DATA, &data); }},
        {"SMBus block process call", -EOPNOTSUPP,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BLOCK_PROC_CALL, &data); }},
        {"I2C block of 33", -EINVAL,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_I2C_BLOCK_DATA, &data); }},
        {"block write of 33", -EINVAL,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_BLOCK_DATA, &data); }},
        {"unknown size", -EINVAL, [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0, 9, &data); }},
        {"direction 2", -EINVAL, [&] { return i2cdev::smbus(adapter, client, 2, 0, I2C_SMBUS_BYTE_DATA, &data); }},
        {"no data", -EINVAL,
         [&] { return i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0, I2C_SMBUS_WORD_DATA, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts raw reports instead of using sent_by, so that even a presence check would fail
        // the case.
        const std::size_t before = device->written.size();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(device->written.size(), before) << "sent something";
    }
}

TEST_F(AdapterTest, QuickCommandsComeFromOneScanUntilAWrite) {
    std::size_t scans = 0;
    const auto count_scans = [&](const Lines& lines) {
        // Adds 1 for each line that is a scan of port 0. The total runs on through the whole test.
        for (const std::string& l : lines) scans += l == ">I|0|S\n";
    };
    i2cdev::Client absent{0x33};
    count_scans(sent_by([&] {
        EXPECT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
        EXPECT_EQ(i2cdev::smbus(adapter, absent, I2C_SMBUS_READ, 0, I2C_SMBUS_QUICK, nullptr), -ENXIO);
        // A message of length 0 is a quick command as well, so it is answered from the same scan.
        // SetUp puts no part at 0x68; the virtual board brings its own.
        EXPECT_EQ(rdwr({{0x68, 0, 0, nullptr}}), 1);
        EXPECT_EQ(rdwr({{0x33, I2C_M_RD, 0, nullptr}}), -ENXIO);
    }));
    EXPECT_EQ(scans, 1u);
    // A receive byte at an address the scan saw unanswered is not sent.
    i2c_smbus_data data{};
    EXPECT_TRUE(sent_by([&] {
                    EXPECT_EQ(i2cdev::smbus(adapter, absent, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data), -ENXIO);
                }).empty());
    // A write makes the scan stale: the next quick command scans again, and
    // a scan so soon after a write holds only for its own short lifetime
    // (none here), so that acknowledge polling sees a write cycle end.
    adapter.scan_lifetime_after_write = std::chrono::milliseconds(0);
    std::uint8_t bytes[2] = {0x10, 0x99};
    count_scans(sent_by([&] {
        EXPECT_EQ(rdwr({{0x50, 0, 2, bytes}}), 1);
        EXPECT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
        EXPECT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
    }));
    // One scan from before, one for the first quick command after the write, and one more for the
    // second, because a lifetime of 0 had already ended the previous scan.
    EXPECT_EQ(scans, 3u);
}

TEST_F(AdapterTest, BoardFailuresBecomeTheKernelsCodes) {
    std::uint8_t reg = 0xFF, out[4] = {}, bytes[3] = {0xFE, 1, 2};
    // Nobody at the address.
    EXPECT_EQ(rdwr({{0x33, 0, 1, &reg}, {0x33, I2C_M_RD, 1, out}}), -ENXIO);
    // A part that takes its address and refuses the data.
    struct Refusing : tavsim::I2cDevice {
        tavsim::BusResult write(int, const std::uint8_t*, std::size_t, tavsim::Clock::time_point) override {
            return tavsim::BusResult::data_nack(0);
        }
        tavsim::BusResult read(int, std::uint8_t*, std::size_t, tavsim::Clock::time_point) override {
            return tavsim::BusResult::data_nack(0);
        }
        std::string name() const override { return "refusing"; }
    };
    board.attach_i2c(0, 0x3C, std::make_shared<Refusing>());
    EXPECT_EQ(rdwr({{0x3C, 0, 3, bytes}}), -EREMOTEIO);
    // The same bytes succeed at 0x50, so the refusal before did not spoil the session. They fill
    // registers FE and FF, the last two of the 256-byte part.
    EXPECT_EQ(rdwr({{0x50, 0, 3, bytes}}), 1);
    // A port the board does not have.
    adapter.port = 7;
    // The owner has 2 ports, so 7 is out of range.
    EXPECT_EQ(rdwr({{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 1, out}}), -EINVAL);
    adapter.port = 0;
    // Only the loss of the board may set gone; a bus error or a bad port must not, or later
    // requests would be turned away.
    EXPECT_FALSE(owner.gone);
    EXPECT_EQ(rdwr({{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 1, out}}), 2) << "still served";
}

TEST_F(AdapterTest, AnUnpluggedBoardIsGoneForEveryLaterRequest) {
    std::uint8_t reg = 0x10, out[1] = {};
    fakehid::unplug(*device);
    const int first = rdwr({{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 1, out}});
    // Either code is accepted for the request that discovers the loss; from then on the answer is
    // exactly -ENODEV.
    EXPECT_TRUE(first == -ENODEV || first == -EIO) << first;
    EXPECT_TRUE(owner.gone);
    // Taken after the discovering request, which may itself have written something.
    const std::size_t before = device->written.size();
    i2c_smbus_data data{};
    EXPECT_EQ(rdwr({{0x50, 0, 1, &reg}, {0x50, I2C_M_RD, 1, out}}), -ENODEV);
    EXPECT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), -ENODEV);
    EXPECT_EQ(i2cdev::smbus(adapter, client, I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &data), -ENODEV);
    EXPECT_EQ(i2cdev::plain_read(adapter, client, out, 1), -ENODEV);
    // Refused too, although setting a timeout is not a bus request.
    EXPECT_EQ(i2cdev::set_timeout(adapter, 10), -ENODEV);
    EXPECT_EQ(device->written.size(), before);
}

TEST_F(AdapterTest, TimeoutIsInTensOfMilliseconds) {
    unsigned ms = 0;
    ASSERT_EQ(i2cdev::set_timeout(adapter, 25), 0);
    ASSERT_EQ(tav_board_get_timeout(owner.handle, &ms), 0);
    EXPECT_EQ(ms, 250u);
    ASSERT_EQ(i2cdev::set_timeout(adapter, 0), 0);
    ASSERT_EQ(tav_board_get_timeout(owner.handle, &ms), 0);
    // Zero is raised to one unit of 10 ms.
    EXPECT_EQ(ms, 10u) << "0 must not wait without bound";
    // Ten times 2^40 does not fit the 32-bit millisecond count, and its low 32 bits are all zero,
    // so a plain truncation would give 0, the very value avoided above.
    EXPECT_EQ(i2cdev::set_timeout(adapter, 1UL << 40), -EINVAL);
}

TEST_F(AdapterTest, PlainReadAndWriteAtTheClaimedAddress) {
    std::uint8_t bytes[3] = {0x60, 0x11, 0x22}, out[2] = {};
    // Uses the same register split as a lone write message, but returns the client's byte count, 3
    // with the register byte included, where a transfer returns the number of messages.
    EXPECT_EQ(sent_by([&] { EXPECT_EQ(i2cdev::plain_write(adapter, client, bytes, 3), 3); }),
              (Lines{">I|0|W|50|0060|01|2|11|22|\n"}));
    EXPECT_EQ(sent_by([&] { EXPECT_EQ(i2cdev::plain_read(adapter, client, out, 2), 2); }),
              (Lines{">I|0|R|50|0000|00|2\n"}));
    i2cdev::Client absent{0x33};
    EXPECT_EQ(i2cdev::plain_write(adapter, absent, bytes, 3), -ENXIO);
    // Length 0 makes this a probe of the address, so the absent part is reported even though no
    // data is asked for.
    EXPECT_EQ(i2cdev::plain_read(adapter, absent, out, 0), -ENXIO) << "a quick read";
}

}  // namespace
