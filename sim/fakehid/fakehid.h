// SPDX-License-Identifier: MIT
// An in-process test double of the hidapi C API. The library under test is
// linked against it instead of hidapi-hidraw; tests describe the attached
// devices, script their replies and inspect what was written.
//
// Deterministic: nothing waits in real time unless a queued report carries a
// ready time (the virtual board's timing models do that). A read that finds
// no readable report counts as one empty poll and returns at once. With a
// time source set (set_time_source), nothing waits in real time at all.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakehid {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// One enumeration entry, as hid_enumerate reports it and the library's own
// enumeration (transport/enumeration.h) finds it.
struct DeviceEntry {
    std::string path = "/dev/hidraw0";
    std::optional<std::wstring> serial = std::wstring(L"SIM0001");
    std::wstring manufacturer = L"TAV";
    std::wstring product = L"TAV board";
    unsigned short release = 0x0100;
    int interface_number = 0;
    unsigned short vendor_id = 0x0483;
    unsigned short product_id = 0xDADA;
};

struct InputReport {
    Bytes bytes;  // exactly as hid_read delivers them: report ID first
    // Polls that find nothing before this one is readable: one-millisecond
    // polls, so a read that waits 2 to 9 ms takes that many at once (and the
    // report, when it is due within the wait).
    int empty_polls = 0;
    Clock::time_point ready_at{};  // not readable before this time
    // Not readable before the device has received this many commands (see
    // Device::replies_wait_for_commands); 0: at once.
    std::uint64_t after_command = 0;
};

struct Device;
// Called after each successful output report write, with the report.
using Responder = std::function<void(Device&, const Bytes& report)>;

struct Device {
    DeviceEntry entry;

    // Faults.
    bool fail_open = false;
    int fail_write_at = 0;  // the Nth write (1-based, counted over the device's life) fails
    bool fail_read = false;
    // The next this many reads fail with EINTR, as a wait that a signal
    // interrupts does.
    int interrupted_reads = 0;
    bool throw_on_close = false;
    std::function<void()> on_write;  // runs first in hid_write; may throw
    std::function<void()> on_read;  // runs first in every read; may throw
    std::function<void()> on_close;  // runs first in hid_close
    std::wstring error_text = L"fake device error";

    Responder responder;

    // Observations.
    std::vector<Bytes> written;  // every output report that was written
    int write_attempts = 0;
    int reads = 0;
    int empty_reads = 0;
    // Empty polls in the one-millisecond sense: a wait of 2 to 9 ms counts
    // as that many (see empty_polls).
    int empty_polls_waited = 0;
    // The longest wait a read was given, in milliseconds; -1 once a read was
    // told to wait without bound.
    int longest_wait_ms = 0;
    int opens = 0;  // by hid_open or hid_open_path
    int closes = 0;
    int open_handles = 0;
    bool nonblocking = false;

    std::deque<InputReport> input;

    // A scripted reply answers a command: queue_input and queue_reply hold
    // each reply back until one more command has started (a command starts
    // with the first write after a read) than the reply before it needed, as
    // a board would send it. Reports queued as stray input are readable at
    // once. Tests of the reader alone, which write nothing, switch this off.
    bool replies_wait_for_commands = true;
    std::uint64_t commands_received = 0;
    bool reply_open = false;  // the last queued report did not end its reply
    bool read_since_write = true;
    bool command_open = false;  // the last report written did not end its command
    bool in_block = false;  // it belongs to a transfer block
    bool responding = false;  // inside the responder: its replies need no gate
    // Presence checks (">P\n") are answered with PONG at once, ahead of any
    // scripted reply, and do not count as commands: scripted replies then
    // answer the commands a test makes, whatever re-synchronisation the
    // library does around them. Tests of the presence check leave it off.
    bool pong_presence_checks = false;

    // For measurements: when set, every command (the report whose payload
    // holds a newline) is answered at once with these reports, and nothing is
    // logged or allocated on the way.
    void set_canned_reply(std::string_view text);
    std::vector<std::array<std::uint8_t, 64>> canned;
    std::size_t canned_next = 0;
    std::size_t canned_pending = 0;

    // Queues one raw input report of a reply (a report without a newline
    // continues the reply that the next one ends).
    void queue_input(Bytes bytes, int empty_polls = 0);
    // Queues one raw input report that is readable at once: input left
    // over from earlier traffic, or a stray report.
    void queue_stray(Bytes bytes);
    // Queues a reply text cut into 64-byte reports (ID 1, 63 bytes each,
    // zero-filled); the first report waits empty_polls polls.
    void queue_reply(std::string_view text, int empty_polls = 0);

    // The command count a newly queued report waits for.
    std::uint64_t reply_gate(bool continues_last) const;

    // All text bytes written (bytes 1..63 of every report, in order).
    std::string written_payload() const;
};

struct Counters {
    int init = 0;
    int exit = 0;
    int enumerate = 0;
    int free_enumeration = 0;
    int open = 0;
    int close = 0;
    int enumerations_outstanding = 0;
    int node_lookups = 0;  // the library asked about one node by its path
};

// Forgets every device and counter, and makes hid_init succeed again.
void reset();
// Attaches a device; returned reference stays valid until reset().
Device& add_device(DeviceEntry entry = {});
// Removes the device from enumeration and fails every later read and write
// on its open handles (as an unplugged board does).
void unplug(Device& device);
// hid_init returns result from now on; while it is negative, hid_enumerate
// lists nothing, but the library's enumeration finds the boards as libudev
// does, HID support or not.
void set_init_result(int result);

// Virtual time, for callers that must not wait (fuzzing): when now is set,
// ready times are compared with now() instead of the steady clock, and a read
// that would wait calls wait_until(t) to let the time pass up to t instead of
// blocking. Such a read then waits out its timeout even when no report is
// queued, as hidapi does, so a host's deadline is reached without spinning; t
// is Clock::time_point::max() for a read that would wait forever. Empty
// functions bring the steady clock back; reset() does too.
struct TimeSource {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::time_point)> wait_until;
};
void set_time_source(TimeSource source);
// hid_enumerate throws this from now on (null: no throw).
void set_enumerate_throws(bool throws);
Counters& counters();
// The device behind an open handle, or null.
Device* device_of(const void* handle);
std::vector<Device*> devices();

}  // namespace fakehid
