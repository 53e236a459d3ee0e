// SPDX-License-Identifier: MIT
#include "fakehid.h"

#include <hidapi/hidapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "transport/enumeration.h"

// A handle is just a borrowed pointer to its device. Handles opened on the same device therefore
// share one input queue and one set of fault switches, and none of them may be used after reset(),
// which destroys both handles and devices.
struct hid_device_ {
    fakehid::Device* device;
};

namespace fakehid {
namespace {

struct World {
    // Recursive because hooks, responders and the time source run while a hidapi call holds it and
    // may call back into functions that lock again, for example hid_write, then a responder, then
    // queue_reply. A plain mutex would deadlock there. The condition variable has to be the _any
    // kind to wait on this mutex type.
    std::recursive_mutex mutex;
    std::condition_variable_any input_arrived;
    std::deque<std::unique_ptr<Device>> devices;  // deque: references stay valid
    // Unplugged devices stay in the table above, so the pointers in open handles remain valid and
    // reads or writes on them can fail in an orderly way.
    std::vector<Device*> unplugged;
    // Handles the host has not closed; reset() frees them, as the end of a
    // process would.
    std::vector<hid_device_*> open_handles;
    Counters counters;
    int init_result = 0;
    bool enumerate_throws = false;
    TimeSource time;
};

World& world() {
    static World w;
    return w;
}

// Ready times are compared with this value, so they must be taken from the same clock that is in
// force when the report is read.
Clock::time_point now() { return world().time.now ? world().time.now() : Clock::now(); }

bool is_unplugged(const Device* d) {
    for (const Device* u : world().unplugged) {
        if (u == d) return true;
    }
    return false;
}

// Uses malloc because hid_free_enumeration releases the strings with free. The extra element
// carries the terminator, so an empty string still gets its own allocation.
wchar_t* copy_wide(const std::wstring& s) {
    auto* out = static_cast<wchar_t*>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Each handle is recorded so that reset() can delete it; hid_close takes it off the list before
// deleting it. Callers hold the world mutex.
hid_device_* new_handle(Device* device) {
    world().open_handles.push_back(new hid_device_{device});
    return world().open_handles.back();
}

char* copy_narrow(const std::string& s) {
    auto* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

// Turns "answers the next command" into a number that hid_read_timeout compares with
// commands_received. With two commands received and no gated input, a new reply gets gate 3 and
// the one queued after it gets 4. A report that continues the last reply shares that reply's gate.
// Stray reports have gate 0, so they neither lend their gate nor raise the maximum.
std::uint64_t Device::reply_gate(bool continues_last) const {
    if (!replies_wait_for_commands || responding) return 0;
    if (continues_last && !input.empty() && input.back().after_command != 0) return input.back().after_command;
    // After the reply queued last (when it is still waiting), or after the
    // next command.
    std::uint64_t previous = commands_received;
    for (const InputReport& r : input) previous = std::max(previous, r.after_command);
    return previous + 1;
}

void Device::queue_input(Bytes bytes, int empty_polls) {
    std::lock_guard lock(world().mutex);
    // The gate has to be worked out before the next line changes reply_open, which at this point
    // still describes the report queued previously.
    const std::uint64_t gate = reply_gate(reply_open);
    // The search starts after the report ID, so an ID equal to a newline would not end a reply.
    // The size test comes first because size() - 1 would wrap for an empty report. This must also
    // precede the move of bytes below.
    reply_open = bytes.size() < 2 || std::memchr(bytes.data() + 1, '\n', bytes.size() - 1) == nullptr;
    input.push_back(InputReport{std::move(bytes), empty_polls, {}, gate});
    world().input_arrived.notify_all();
}

void Device::queue_stray(Bytes bytes) {
    std::lock_guard lock(world().mutex);
    input.push_back(InputReport{std::move(bytes), 0, {}, 0});
    world().input_arrived.notify_all();
}

void Device::queue_reply(std::string_view text, int empty_polls) {
    std::lock_guard lock(world().mutex);
    // One reply: all its reports answer the same command, newlines in
    // binary data or not.
    const std::uint64_t gate = reply_gate(false);
    // Whatever queue_input adds next starts a new reply, even when this text held no newline.
    reply_open = false;
    std::size_t offset = 0;
    // A text of 100 bytes becomes two reports, with 63 and 37 text bytes. The loop body runs
    // before its test, so an empty text still queues one report holding just the ID and zeros.
    do {
        Bytes report(64, 0);
        report[0] = 1;
        const std::size_t n = std::min<std::size_t>(63, text.size() - offset);
        std::memcpy(report.data() + 1, text.data() + offset, n);
        offset += n;
        input.push_back(InputReport{std::move(report), empty_polls, {}, gate});
        empty_polls = 0;
    } while (offset < text.size());
    world().input_arrived.notify_all();
}

// Cuts the text as queue_reply does, but into fixed arrays that are replayed without allocation.
// Nothing is readable until hid_write sees a newline and sets canned_pending. An empty text still
// stores one report, so it leaves the device in canned mode.
void Device::set_canned_reply(std::string_view text) {
    std::lock_guard lock(world().mutex);
    canned.clear();
    std::size_t offset = 0;
    do {
        std::array<std::uint8_t, 64> report{};
        report[0] = 1;
        const std::size_t n = std::min<std::size_t>(63, text.size() - offset);
        std::memcpy(report.data() + 1, text.data() + offset, n);
        offset += n;
        canned.push_back(report);
    } while (offset < text.size());
    canned_next = 0;
    canned_pending = 0;
}

// Zero padding that the host wrote is part of the result, and so are presence checks. Writes made
// in canned mode are missing, since they are not logged. No lock is taken, so call it while no
// host is writing.
std::string Device::written_payload() const {
    std::string out;
    for (const Bytes& report : written) {
        if (report.size() > 1) out.append(report.begin() + 1, report.end());
    }
    return out;
}

void reset() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    // Handles are deleted without running on_close or counting a close. A host must not pass one
    // of them to hid_close afterwards.
    for (hid_device_* handle : w.open_handles) delete handle;
    w.open_handles.clear();
    w.devices.clear();
    w.unplugged.clear();
    w.counters = Counters{};
    w.init_result = 0;
    w.enumerate_throws = false;
    w.time = TimeSource{};
}

Device& add_device(DeviceEntry entry) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    // Each node path names one device, as on a real system.
    const auto taken = [&w](const std::string& path) {
        return std::any_of(w.devices.begin(), w.devices.end(), [&](const auto& d) { return d->entry.path == path; });
    };
    // Numbering starts at the current device count. Adding two default entries gives /dev/hidraw0,
    // then a clash with n = 1 and so /dev/hidraw1. Unplugged devices still occupy their paths.
    for (std::size_t n = w.devices.size(); taken(entry.path); ++n) entry.path = "/dev/hidraw" + std::to_string(n);
    w.devices.push_back(std::make_unique<Device>());
    w.devices.back()->entry = std::move(entry);
    return *w.devices.back();
}

void unplug(Device& device) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.unplugged.push_back(&device);
    // Wakes a read that is blocked on a ready time, so that it notices the removal instead of
    // sleeping until its deadline.
    w.input_arrived.notify_all();
}

void set_init_result(int result) {
    std::lock_guard lock(world().mutex);
    world().init_result = result;
}

void set_enumerate_throws(bool throws) {
    std::lock_guard lock(world().mutex);
    world().enumerate_throws = throws;
}

void set_time_source(TimeSource source) {
    std::lock_guard lock(world().mutex);
    world().time = std::move(source);
}

Counters& counters() { return world().counters; }

// The pointer is dereferenced as a handle, so it must come from hid_open or hid_open_path and
// still be open.
Device* device_of(const void* handle) {
    return handle != nullptr ? static_cast<const hid_device_*>(handle)->device : nullptr;
}

// Lists devices in the order they were attached, unplugged ones included. The pointers end with
// reset().
std::vector<Device*> devices() {
    std::lock_guard lock(world().mutex);
    std::vector<Device*> out;
    for (auto& d : world().devices) out.push_back(d.get());
    return out;
}

}  // namespace fakehid

using fakehid::Device;
using fakehid::world;

extern "C" {

int hid_init(void) {
    std::lock_guard lock(world().mutex);
    ++world().counters.init;
    return world().init_result;
}

int hid_exit(void) {
    std::lock_guard lock(world().mutex);
    ++world().counters.exit;
    return 0;
}

}  // extern "C"

namespace fakehid {
namespace {

// hid_enumerate's list; HID support that did not load lists nothing only
// when with_init says the list needs it.
hid_device_info* list_devices(unsigned short vendor_id, unsigned short product_id, bool with_init) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    ++w.counters.enumerate;
    // Thrown after the call has been counted but before any node is allocated, so there is no
    // partial list to release.
    if (w.enumerate_throws) throw std::runtime_error("enumeration failed");
    if (with_init && w.init_result < 0) return nullptr;
    hid_device_info* head = nullptr;
    // tail is the address of the link to fill next, which keeps the list in attachment order
    // without a special case for the first node. calloc zeroes each node's next, so the list is
    // terminated at every step.
    hid_device_info** tail = &head;
    for (auto& d : w.devices) {
        const auto& s = d->entry;
        if (fakehid::is_unplugged(d.get())) continue;
        // Zero acts as a wildcard for either ID, so passing 0 and 0 lists every device that is
        // still plugged in.
        if ((vendor_id != 0 && s.vendor_id != vendor_id) || (product_id != 0 && s.product_id != product_id)) {
            continue;
        }
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = fakehid::copy_narrow(s.path);
        info->vendor_id = s.vendor_id;
        info->product_id = s.product_id;
        // A missing serial stays null, distinct from an empty one; fill_record derives has_serial
        // from that difference.
        info->serial_number = s.serial ? fakehid::copy_wide(*s.serial) : nullptr;
        info->release_number = s.release;
        info->manufacturer_string = fakehid::copy_wide(s.manufacturer);
        info->product_string = fakehid::copy_wide(s.product);
        info->interface_number = s.interface_number;
        *tail = info;
        tail = &info->next;
    }
    // Counts whole lists, not nodes. An empty result is left out because freeing null does not
    // lower the count, so zero means every non-empty list was freed.
    if (head != nullptr) ++w.counters.enumerations_outstanding;
    return head;
}

}  // namespace
}  // namespace fakehid

extern "C" {

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    return fakehid::list_devices(vendor_id, product_id, true);
}

// Accepts null, which counts as a call but changes no balance. Each next pointer is read before
// its node is freed.
void hid_free_enumeration(struct hid_device_info* devs) {
    std::lock_guard lock(world().mutex);
    ++world().counters.free_enumeration;
    if (devs != nullptr) --world().counters.enumerations_outstanding;
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

}  // extern "C"

// The library's enumeration seam, from the same device table: what
// hid_enumerate lists, the library's own enumeration finds.
namespace {

// size is the capacity in characters including the terminator and must be at least 1, or size - 1
// would wrap. With size 8, a text of 10 characters is copied as 7 and sets *cut. A null text gives
// an empty string that is not marked as cut.
void copy_text(const wchar_t* text, wchar_t* out, std::size_t size, bool* cut = nullptr) {
    const std::size_t length = text != nullptr ? std::wcslen(text) : 0;
    const std::size_t n = std::min(length, size - 1);
    if (n != 0) std::wmemcpy(out, text, n);
    out[n] = L'\0';
    if (cut != nullptr) *cut = n < length;
}

// These are the same two IDs that enumerate_boards filters by. Keep them in step, or a board could
// be listed and yet not be described by its path.
bool is_board(const fakehid::DeviceEntry& s) { return s.vendor_id == 0x0483 && s.product_id == 0xDADA; }

void fill_record(const hid_device_info& d, tav::BoardRecord* r) {
    std::memset(r, 0, sizeof *r);
    std::snprintf(r->path, sizeof r->path, "%s", d.path != nullptr ? d.path : "");
    r->has_serial = d.serial_number != nullptr;
    copy_text(d.serial_number, r->serial, tav::kBoardSerialSize, &r->serial_cut);
    copy_text(d.manufacturer_string, r->manufacturer, tav::kBoardTextSize);
    copy_text(d.product_string, r->product, tav::kBoardTextSize);
    r->release = d.release_number;
    r->interface_number = d.interface_number;
}

// Goes through a temporary hid_device_info so that a lookup by path and an enumeration build
// identical records. The local string copies supply the mutable pointers that struct wants and
// need to live only until the inner call has copied them.
void fill_record(const fakehid::DeviceEntry& s, tav::BoardRecord* r) {
    hid_device_info d{};
    std::string path = s.path;
    std::wstring serial = s.serial.value_or(L"");
    std::wstring manufacturer = s.manufacturer;
    std::wstring product = s.product;
    d.path = path.data();
    d.serial_number = s.serial ? serial.data() : nullptr;
    d.manufacturer_string = manufacturer.data();
    d.product_string = product.data();
    d.release_number = s.release;
    d.interface_number = s.interface_number;
    fill_record(d, r);
}

// Whether path names the node of a device, as opening it would reach it: the
// same file when both are files (a link to it, another spelling of it), else
// the same path once "." and ".." and doubled slashes are resolved.
bool names_node(const char* path, const std::string& node) {
    struct stat a {};
    struct stat b {};
    // Device and inode numbers together identify a file, so a symbolic link matches its target. If
    // either path does not exist, as with purely simulated nodes, the textual comparison below
    // decides: /dev/./hidraw0 equals /dev/hidraw0.
    if (stat(path, &a) == 0 && stat(node.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return std::filesystem::path(path).lexically_normal() == std::filesystem::path(node).lexically_normal();
}

// The attached device whose node path names, or null.
Device* attached_at(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    for (auto& d : world().devices) {
        if (!fakehid::is_unplugged(d.get()) && names_node(path, d->entry.path)) return d.get();
    }
    return nullptr;
}

}  // namespace

namespace tav {

// Records are copied out first, and found is then called without the mutex held here, stopping at
// the first false. The list is freed on every way out, including a throw from found. When there
// are no boards the smart pointer holds null and skips its deleter, so free_enumeration does not
// rise.
void enumerate_boards(BoardFound found, void* context) {
    // Through hid_enumerate's list, so that its counters, its failures and
    // the allocations a test may rely on stay those of hidapi's list; but as
    // libudev does, whether or not hid_init succeeded.
    const std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> list(
        fakehid::list_devices(0x0483, 0xDADA, false), hid_free_enumeration);
    std::vector<BoardRecord> records;
    for (const hid_device_info* d = list.get(); d != nullptr; d = d->next) {
        records.emplace_back();
        fill_record(*d, &records.back());
    }
    for (const BoardRecord& r : records) {
        if (!found(r, context)) return;
    }
}

// Leaves record untouched when it returns false. A node that belongs to some other kind of device
// is refused here, although board_node_present reports it as present.
bool describe_board_node(const char* path, BoardRecord* record) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    ++w.counters.node_lookups;
    const Device* d = attached_at(path);
    if (d == nullptr || !is_board(d->entry)) return false;
    fill_record(d->entry, record);
    return true;
}

bool board_node_present(const char* path) {
    std::lock_guard lock(world().mutex);
    ++world().counters.node_lookups;
    return attached_at(path) != nullptr;
}

}  // namespace tav

extern "C" {

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    for (auto& d : w.devices) {
        const auto& s = d->entry;
        if (fakehid::is_unplugged(d.get()) || s.vendor_id != vendor_id || s.product_id != product_id) continue;
        // A null serial accepts the first device with matching IDs. When a serial is asked for, a
        // device without one never matches.
        if (serial_number != nullptr && (!s.serial || *s.serial != serial_number)) continue;
        // A failing device ends the search; later matches are not tried, and the open counters do
        // not move.
        if (d->fail_open) return nullptr;
        ++w.counters.open;
        ++d->opens;
        ++d->open_handles;
        return fakehid::new_handle(d.get());
    }
    return nullptr;
}

hid_device* hid_open_path(const char* path) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (path == nullptr) return nullptr;
    for (auto& d : w.devices) {
        // The path is compared as written, whereas attached_at also accepts links and other
        // spellings of the same node.
        if (fakehid::is_unplugged(d.get()) || d->entry.path != path) continue;
        if (d->fail_open) return nullptr;
        ++w.counters.open;
        ++d->opens;
        ++d->open_handles;
        return fakehid::new_handle(d.get());
    }
    return nullptr;
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
    std::lock_guard lock(world().mutex);
    // Merely recorded for tests to inspect; how long a read waits depends on its milliseconds
    // argument.
    dev->device->nonblocking = nonblock != 0;
    return 0;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    auto& w = world();
    std::unique_lock lock(w.mutex);
    Device& d = *dev->device;
    // Runs before anything is counted, so a hook that throws leaves the attempt number unchanged.
    if (d.on_write) d.on_write();
    ++d.write_attempts;
    // Attempts count from 1, so the default fail_write_at of 0 never matches. A value of 3 fails
    // the third attempt alone, and later writes succeed again. Failed writes are neither logged
    // nor counted as commands.
    if (fakehid::is_unplugged(&d) || d.write_attempts == d.fail_write_at) return -1;
    if (!d.canned.empty()) {
        if (length > 1 && std::memchr(data + 1, '\n', length - 1) != nullptr) {
            // Rewinds to the first canned report, so a new command drops whatever the host left
            // unread of the previous answer.
            d.canned_pending = d.canned.size();
            d.canned_next = 0;
        }
        return static_cast<int>(length);
    }
    if (d.pong_presence_checks && length >= 4 && std::memcmp(data + 1, ">P\n", 3) == 0) {
        d.written.emplace_back(data, data + length);
        // Goes to the front with gate 0, so the answer overtakes scripted replies that are still
        // waiting. Returning before the bookkeeping below keeps commands_received unchanged and
        // those replies still held back.
        d.input.push_front(fakehid::InputReport{fakehid::Bytes(64, 0), 0, {}, 0});
        std::memcpy(d.input.front().bytes.data(), "\x01<1|PONG\n", 9);
        w.input_arrived.notify_all();
        return static_cast<int>(length);
    }
    // A command starts with the first write after a read, or after a report
    // that ended a command (a line's newline, a block's last report); its
    // reply may come from then on.
    if (d.read_since_write || !d.command_open) ++d.commands_received;
    // Cleared after the test above has used it. Without a read in between, writing "A" and then
    // "B\n" counts one command, and a following "C\n" counts a second because the newline closed
    // the first.
    d.read_since_write = false;
    // Decided only on the report that starts a command. Later reports of a block carry data, which
    // could begin with the same two characters by chance.
    if (length >= 3 && !d.command_open) d.in_block = data[1] == '>' && data[2] == 'B';
    if (d.in_block) {
        // Inside a block a newline may be plain data, so only one in the last byte of a full
        // 64-byte report ends it. Text commands end at a newline anywhere after the ID.
        d.command_open = !(length >= 64 && data[63] == 0x0A);
    } else {
        d.command_open = length < 2 || std::memchr(data + 1, '\n', length - 1) == nullptr;
    }
    d.written.emplace_back(data, data + length);
    if (d.responder) {
        // A responder answers the command being written: readable at once.
        d.responding = true;
        d.responder(d, d.written.back());
        d.responding = false;
    }
    w.input_arrived.notify_all();
    return static_cast<int>(length);
}

// Returns the byte count, 0 when nothing is readable, or -1 on failure. The order of checks
// matters: faults win over queued data, canned reports win over scripted input, and the front
// report must then pass its command gate, its empty polls and its ready time. Only the front is
// examined, so reports are never reordered by a read.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    auto& w = world();
    std::unique_lock lock(w.mutex);
    Device& d = *dev->device;
    if (d.on_read) d.on_read();
    ++d.reads;
    // Once the value is -1 the outer test freezes it, so waits of 5, -1 and 20 leave -1 rather
    // than 20.
    if (d.longest_wait_ms >= 0) d.longest_wait_ms = milliseconds < 0 ? -1 : std::max(d.longest_wait_ms, milliseconds);
    // Set before the failure exits, so even a failed or empty read makes the next write start a
    // new command.
    d.read_since_write = true;
    if (d.interrupted_reads > 0) {
        --d.interrupted_reads;
        errno = EINTR;
        return -1;
    }
    if (d.fail_read || fakehid::is_unplugged(&d)) {
        errno = EIO;
        return -1;
    }
    if (d.canned_pending > 0) {
        // canned_next plus canned_pending always equals the number of canned reports while any are
        // pending, which keeps this index in range.
        const auto& report = d.canned[d.canned_next++];
        --d.canned_pending;
        const std::size_t n = std::min(length, report.size());
        std::memcpy(data, report.data(), n);
        return static_cast<int>(n);
    }
    if (!d.input.empty() && d.input.front().after_command > d.commands_received) {
        ++d.empty_reads;
        return 0;
    }
    if (!d.input.empty() && d.input.front().empty_polls > 0) {
        // A wait of a few milliseconds stands for as many one-millisecond
        // polls, and a report due within it arrives during it.
        const int polls = milliseconds > 1 && milliseconds < 10 ? milliseconds : 1;
        int& left = d.input.front().empty_polls;
        // With 7 empty polls left, a 5 ms read takes 5 and returns 0. The next 5 ms read finds 2,
        // fewer than it covers, so it takes those and goes on to deliver the report in the same
        // call. The total waited is 7.
        if (left >= polls) {
            left -= polls;
            d.empty_polls_waited += polls;
            ++d.empty_reads;
            return 0;
        }
        d.empty_polls_waited += left;
        left = 0;
    }
    const bool readable = !d.input.empty() && d.input.front().ready_at <= fakehid::now();
    if (w.time.now) {
        // Virtual time: a read waits for the front report or its timeout,
        // whichever comes first, and the time source lets that time pass.
        if (!readable && milliseconds != 0) {
            auto until = milliseconds < 0 ? fakehid::Clock::time_point::max()
                                          : fakehid::now() + std::chrono::milliseconds(milliseconds);
            if (!d.input.empty()) until = std::min(until, d.input.front().ready_at);
            if (w.time.wait_until) w.time.wait_until(until);
            // wait_until runs on this thread with the mutex held and may call unplug(), so the
            // state has to be checked again before the queue is used.
            if (fakehid::is_unplugged(&d)) {
                errno = EIO;
                return -1;
            }
        }
    } else if (!d.input.empty() && !readable && milliseconds != 0) {
        // Only reports with a ready time make a read wait, and then no
        // longer than the caller allows.
        const auto until = milliseconds < 0 ? d.input.front().ready_at
                                            : std::min(d.input.front().ready_at,
                                                       fakehid::Clock::now() + std::chrono::milliseconds(milliseconds));
        // Releases the mutex while it sleeps, which lets another thread queue input or unplug the
        // device. The checks after it therefore look at the device afresh instead of relying on
        // readable.
        w.input_arrived.wait_until(lock, until);
        if (fakehid::is_unplugged(&d)) return -1;
    }
    if (d.input.empty() || d.input.front().ready_at > fakehid::now()) {
        ++d.empty_reads;
        return 0;
    }
    fakehid::InputReport report = std::move(d.input.front());
    d.input.pop_front();
    // A buffer shorter than the report receives its beginning; the rest is lost, because the
    // report has already left the queue.
    const std::size_t n = std::min(length, report.bytes.size());
    std::memcpy(data, report.bytes.data(), n);
    return static_cast<int>(n);
}

void hid_close(hid_device* dev) {
    auto& w = world();
    std::unique_lock lock(w.mutex);
    Device& d = *dev->device;
    if (d.on_close) d.on_close();
    ++w.counters.close;
    ++d.closes;
    --d.open_handles;
    std::erase(w.open_handles, dev);
    // The handle is gone before the possible throw below, so a close that throws has still closed
    // it and must not be repeated. The throw test reads the device, which outlives the handle.
    delete dev;
    if (d.throw_on_close) throw std::runtime_error("close failed");
}

const wchar_t* hid_error(hid_device* dev) {
    if (dev == nullptr) return L"fake: no device";
    std::lock_guard lock(world().mutex);
    // The pointer refers to the device's own string, so it is valid until error_text changes or
    // reset() runs.
    return dev->device->error_text.c_str();
}

}  // extern "C"
