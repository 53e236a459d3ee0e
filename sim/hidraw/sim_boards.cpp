// SPDX-License-Identifier: MIT
// The boards of a tav-sim run: making, plugging in, state folder.
#include "sim_boards.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "i2c_device.h"

namespace tavsim {

namespace {

// The loop goes through unsigned char so that bytes from 0x80 up are not sign-extended into huge
// wide characters. Nothing is decoded: a multi-byte UTF-8 character becomes several wide ones.
std::wstring widen(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s) w += static_cast<wchar_t>(c);
    return w;
}

// A serial as a folder name: nothing that climbs out of the state folder.
std::string file_name(const std::string& serial) {
    std::string out;
    for (char c : serial) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Dots and slashes are replaced too, so "../x" becomes "___x" and stays one folder below
        // the state folder.
        out.push_back(plain ? c : '_');
    }
    return out.empty() ? "_" : out;
}

// Port 0 and address 80 give "i2c-0-0x50.bin". Checking, loading and saving build their paths with
// this function, so a change of format leaves the images of earlier runs unfound.
std::string image_name(int port, int address) {
    char name[40];
    std::snprintf(name, sizeof name, "i2c-%d-0x%02x.bin", port, address);
    return name;
}

// A symbolic link shows up only in a mode taken with lstat(), or when the caller passes S_IFLNK
// itself as load_state() does; stat() and fstat() describe what a path or descriptor leads to.
const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISREG(mode)) return "a regular file";
    return "of no kind an image can be";
}

[[noreturn]] void refuse_image(const std::string& path, mode_t mode) {
    throw std::runtime_error("--state-dir: " + path + " is " + kind_of(mode) +
                             ", not a memory image (images are regular files); remove it or give another folder");
}

// The error number comes in as an argument because building the message may change errno. `what`
// is "in " for a folder and empty for a single image file.
[[noreturn]] void refuse_unwritable(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("--state-dir: cannot write " + what + path + " (" + std::strerror(error) +
                             "); make it writable or give another folder");
}

// Whether files can be made in `folder`: what saving does at exit, tried at
// start (permissions alone do not tell: root, read-only mounts).
void check_writable_folder(const std::string& folder) {
    // mkstemp() writes the name it picked over the X characters in place, so the string must be
    // modifiable, and it holds the real name when the probe is removed.
    std::string probe = folder + "/.tav-sim-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) refuse_unwritable("in ", folder, errno);
    ::close(fd);
    ::unlink(probe.c_str());
}

// Writes `size` bytes to `path` whole or not at all: beside it, then renamed
// over it. False with errno set.
bool write_image(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // The partial file lies in the same folder as the image, because rename() cannot move a file
    // across file systems. A leftover from an interrupted save is removed first, as O_EXCL would
    // refuse to open it.
    const std::string part = path + ".part";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so EIO stands in. Without the break the
            // loop would not end.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close() can be the first call to report a failed write, so its result counts, but it does
    // not replace an earlier error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(part.c_str());
        // The unlink before this may have changed errno, and the caller reports errno as the
        // reason.
        errno = error;
        return false;
    }
    // The rename replaces the old image in one step, so a reader sees the old contents or the new
    // ones and no mixture.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(part.c_str());
        errno = rename_error;
        return false;
    }
    return true;
}

}  // namespace

SimBoards::SimBoards(BoardSetup setup, std::vector<std::string> serials, std::string state_dir)
    : setup_(std::move(setup)), serials_(std::move(serials)), state_dir_(std::move(state_dir)) {}

// stop() does nothing when it has already run or start() was not reached. The destructor drops its
// result, so a caller that needs to know whether saving worked calls stop() itself.
SimBoards::~SimBoards() { stop(); }

// A complete new model is built on each call, with fresh memories. The generation matters only for
// the unplug count at the end; check_state() also uses this to learn which devices a board will
// have.
std::shared_ptr<VirtualBoard> SimBoards::make_board(const std::string& serial, long generation) const {
    auto board = std::make_shared<VirtualBoard>();
    board->serial(widen(serial));
    board->frame_model(setup_.frame_model).reply_delay(std::chrono::milliseconds(setup_.reply_delay_ms));
    board->late_every(static_cast<int>(setup_.late_every), std::chrono::milliseconds(setup_.late_ms));
    board->stray_every(static_cast<int>(setup_.stray_every), static_cast<std::uint32_t>(setup_.stray_seed));
    board->duplicate_every(static_cast<int>(setup_.duplicate_every));
    // This must come before the loop below, or it would take away the devices the setup asks for
    // as well.
    if (setup_.no_i2c_devices) board->clear_i2c();
    for (const DeviceOption& d : setup_.devices) {
        if (d.fram) {
            auto fram = std::make_shared<RegisterDevice>(d.size, -1, d.size <= 256 ? 1 : 2, 0xFF);
            fram->named("FRAM");
            board->attach_i2c(d.port, d.address, std::move(fram));
        } else {
            board->eeprom(d.port, d.address, d.size);
        }
    }
    // This runs after the devices are attached, so it reaches EEPROMs the board came with as well
    // as those added above. The cast gives null for other kinds of device, which are passed over.
    if (setup_.eeprom_write_ms >= 0) {
        for (int port = 0; port < board->i2c_port_count(); ++port) {
            for (int address : board->i2c_addresses(port)) {
                if (auto* e = dynamic_cast<Eeprom24*>(board->i2c_device(port, address)))
                    e->write_time(std::chrono::milliseconds(setup_.eeprom_write_ms));
            }
        }
    }
    if (setup_.unplug_after >= 0) {
        // With unplug_after 100 and unplug_step 50, the first board (generation 0) goes after 100
        // reports and the third after 200. The sum is made in long long and capped at 2^30, so
        // large settings still fit the int below.
        const long long n = setup_.unplug_after + static_cast<long long>(setup_.unplug_step) * generation;
        board->unplug_after_reports(static_cast<int>(std::min<long long>(n, 1L << 30)));
    }
    return board;
}

void SimBoards::start(bool replug_after_unplug, std::chrono::milliseconds replug_delay) {
    // The check comes before the testbed is made, so a bad state folder ends the run with no board
    // plugged in.
    check_state();
    hidraw_ = std::make_unique<EmulatedHidraw>();
    // A delay of -1 means no replugging, which the hook tests first. It is set before the hook is
    // installed, since the hook reads it from other threads without a lock.
    replug_delay_ = replug_after_unplug ? replug_delay : std::chrono::milliseconds(-1);
    // The hook runs on one of the emulation's own threads, so it only queues the board's number
    // and due time. run() does the slow work of plugging in again.
    hidraw_->on_unplug([this](std::size_t emulated) {
        if (replug_delay_.count() < 0) return;
        {
            std::lock_guard<std::mutex> guard(events_lock_);
            due_.push_back(Due{emulated, std::chrono::steady_clock::now() + replug_delay_});
        }
        events_.notify_all();
    });
    {
        std::lock_guard<std::mutex> guard(slots_lock_);
        // The slots exist before the first plug_in(), which looks its slot up by index. They are
        // in the order of serials_, so one index serves both; run() relies on this when it reports
        // a failure.
        for (const std::string& serial : serials_) slots_.push_back(Slot{serial, nullptr, 0, 0});
    }
    for (std::size_t i = 0; i < serials_.size(); ++i) plug_in(i, 0, true);
}

// The model is built and loaded before the slot is touched, so an exception leaves the slot as it
// was. The lambdas below share ownership of the guarded board, so it lives as long as the
// emulation may call them, even after the slot has moved on to a newer board.
void SimBoards::plug_in(std::size_t slot, long generation, bool load) {
    auto guarded = std::make_shared<GuardedBoard>();
    std::string serial;
    {
        std::lock_guard<std::mutex> guard(slots_lock_);
        serial = slots_.at(slot).serial;
    }
    guarded->board = make_board(serial, generation);
    if (load) {
        // Loading goes through a temporary slot, which spares holding slots_lock_ while files are
        // read. No other thread can reach this board yet, so its own lock is not needed either.
        Slot loading{serial, guarded, 0, 0};
        load_state(loading);
    }
    Responder r;
    r.receive = [guarded](const std::uint8_t* report, std::size_t length, HidrawClock::time_point now,
                          std::vector<ReplyReport>& out) {
        // The model fills a local list under the board's lock, and the conversion to the
        // emulation's report type is done after the lock is released.
        std::vector<InputReport> replies;
        {
            std::lock_guard<std::mutex> guard(guarded->lock);
            guarded->board->receive(report, length, now, replies);
        }
        for (const InputReport& in : replies) out.push_back(ReplyReport{in.bytes, in.ready_at});
    };
    r.unplugged = [guarded] {
        std::lock_guard<std::mutex> guard(guarded->lock);
        return guarded->board->unplugged();
    };
    BoardOptions o;
    o.serial = serial;
    o.interfaces = static_cast<int>(setup_.interfaces);
    // plug_lock_ is held until the slot carries the new number. A board may unplug as soon as it
    // is added, and run() takes the same lock before its search, so it cannot look for a number
    // that is not recorded yet. The order is plug_lock_ first, then slots_lock_; taking them the
    // other way round risks a deadlock.
    std::lock_guard<std::mutex> plugging(plug_lock_);
    const std::size_t emulated = hidraw_->add_board(o, std::move(r));
    std::lock_guard<std::mutex> guard(slots_lock_);
    Slot& s = slots_.at(slot);
    s.guarded = guarded;
    s.emulated = emulated;
    s.generation = generation;
}

// This blocks the calling thread until finish(). events_lock_ is held except while waiting and
// while a board is being plugged in.
void SimBoards::run() {
    std::unique_lock<std::mutex> guard(events_lock_);
    while (!finished_) {
        if (due_.empty()) {
            // The wait has no condition of its own: a spurious wake-up just goes round the loop,
            // which tests finished_ and due_ again.
            events_.wait(guard);
            continue;
        }
        auto next = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
        if (next->at > std::chrono::steady_clock::now()) {
            // A new entry also ends this wait, and the earliest one is then chosen afresh.
            events_.wait_until(guard, next->at);
            continue;
        }
        // The number is copied and the entry erased while the lock is still held, because a
        // push_back from the unplug hook could invalidate the iterator once it is released.
        const std::size_t gone = next->emulated;
        due_.erase(next);
        // Not under the lock: the emulation's threads report unplugs while
        // the board is added, and umockdev's must never wait.
        guard.unlock();
        // The largest size_t stands for "no slot found"; the board is then dropped without being
        // replaced.
        std::size_t slot = static_cast<std::size_t>(-1);
        long generation = 0;
        {
            std::lock_guard<std::mutex> plugging(plug_lock_);
            std::lock_guard<std::mutex> slots(slots_lock_);
            // Only the board that is in a slot now comes back (a reset may
            // have plugged a fresh one in already).
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].guarded && slots_[i].emulated == gone) {
                    slot = i;
                    generation = slots_[i].generation + 1;
                }
            }
        }
        if (slot != static_cast<std::size_t>(-1)) {
            try {
                // Memory images are not loaded here, so a board that comes back starts with the
                // contents make_board() gives it.
                plug_in(slot, generation, false);
            } catch (const std::exception& e) {
                // A failed replug does not end the run. Its entry has already left due_, so it is
                // not tried again, while other boards are still served.
                std::fprintf(stderr, "tav-sim: cannot plug %s in again: %s\n", serials_[slot].c_str(), e.what());
            }
        }
        guard.lock();
    }
}

void SimBoards::finish() {
    {
        std::lock_guard<std::mutex> guard(events_lock_);
        // Setting the flag under the lock keeps run() from testing it, missing the notification
        // and then going to sleep.
        finished_ = true;
    }
    events_.notify_all();
}

// Everything saving at exit will need, checked before the run: the folders
// are folders that take files, every image there is a regular file that can
// be written. A FIFO would hang the load, a link to a device be read without
// end, and a refusal found at exit lose the run's memories.
void SimBoards::check_state() const {
    if (state_dir_.empty()) return;
    struct stat st {};
    if (::stat(state_dir_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw std::runtime_error("--state-dir: " + state_dir_ + " is not a folder");
    } else if (errno != ENOENT || ::mkdir(state_dir_.c_str(), 0755) != 0) {
        throw std::runtime_error("--state-dir: cannot create " + state_dir_ + " (" + std::strerror(errno) +
                                 "); give a folder that exists or can be made");
    }
    check_writable_folder(state_dir_);
    for (const std::string& serial : serials_) {
        const std::string folder = state_dir_ + "/" + file_name(serial);
        if (::stat(folder.c_str(), &st) != 0) continue;  // made at exit, in a folder that takes files
        if (!S_ISDIR(st.st_mode))
            throw std::runtime_error("--state-dir: " + folder + " is " + kind_of(st.st_mode) +
                                     ", not a folder of images; remove it or give another folder");
        check_writable_folder(folder);
        // This board is not plugged in. It serves to list the ports and addresses that will have a
        // memory, and so the image names to look for.
        const std::shared_ptr<VirtualBoard> board = make_board(serial, 0);
        for (int port = 0; port < board->i2c_port_count(); ++port) {
            for (int address : board->i2c_addresses(port)) {
                if (board->i2c_device(port, address)->memory() == nullptr) continue;
                const std::string path = folder + "/" + image_name(port, address);
                // lstat() describes a link itself, so a link to a regular file is still refused.
                if (::lstat(path.c_str(), &st) != 0) continue;  // no image: the device starts fresh
                if (!S_ISREG(st.st_mode)) refuse_image(path, st.st_mode);
                // Opened, not truncated: what the owner may write (a file
                // made read-only keeps the run from replacing it).
                const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                // Opening without O_TRUNC leaves the image's contents as they are; the descriptor
                // is closed again unused.
                if (fd < 0) refuse_unwritable("", path, errno);
                ::close(fd);
            }
        }
    }
}

// Images are matched to the devices of the board just built, so files for other addresses are
// ignored. A missing image or one of the wrong size leaves that device fresh, while one that
// cannot be opened or is not a regular file throws.
void SimBoards::load_state(Slot& slot) {
    if (state_dir_.empty()) return;
    const std::string folder = state_dir_ + "/" + file_name(slot.serial);
    VirtualBoard& board = *slot.guarded->board;
    for (int port = 0; port < board.i2c_port_count(); ++port) {
        for (int address : board.i2c_addresses(port)) {
            std::vector<std::uint8_t>* memory = board.i2c_device(port, address)->memory();
            if (memory == nullptr) continue;
            const std::string path = folder + "/" + image_name(port, address);
            // No link followed, no wait for a writer: what was checked at
            // start may have been swapped since.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;  // a device with no image starts fresh
                // With O_NOFOLLOW, open() reports a symbolic link at the end of the path as ELOOP,
                // so the link mode is passed on by hand.
                if (errno == ELOOP) refuse_image(path, S_IFLNK);
                throw std::runtime_error("--state-dir: cannot read " + path + " (" + std::strerror(errno) + ")");
            }
            struct stat st {};
            // The test is made on the open descriptor, so it concerns the same file that is read
            // below even if the path is replaced meanwhile.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                refuse_image(path, st.st_mode);
            }
            const std::size_t size = memory->size();
            // The size must match exactly: a 256-byte file is not loaded into a 512-byte device,
            // not even in part.
            if (static_cast<unsigned long long>(st.st_size) != size) {
                ::close(fd);
                std::fprintf(stderr, "tav-sim: %s holds %lld bytes, the device %zu; left out\n", path.c_str(),
                             static_cast<long long>(st.st_size), size);
                continue;
            }
            // Never more than the device holds, whatever the file grows to.
            std::vector<std::uint8_t> image(size);
            std::size_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(fd, image.data() + got, size - got);
                if (n < 0 && errno == EINTR) continue;
                // A file that shrank after the size test ends the loop early, as does a read
                // error. The count below catches both, and the device's memory is replaced only by
                // a complete image.
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            if (got != size) {
                std::fprintf(stderr, "tav-sim: %s gave %zu bytes of %zu; left out\n", path.c_str(), got, size);
                continue;
            }
            *memory = std::move(image);
        }
    }
}

// The boards are still plugged in while this runs, so stop() must call it before it drops hidraw_.
// A failure is printed and remembered, and the remaining images are still tried.
bool SimBoards::save_state() {
    if (state_dir_.empty() || !hidraw_) return true;
    bool ok = true;
    // The message takes its reason from errno, so this must be called straight after the step that
    // failed.
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "tav-sim: cannot save the state in %s: %s: %s\n", state_dir_.c_str(), what.c_str(),
                     std::strerror(errno));
        ok = false;
    };
    if (::mkdir(state_dir_.c_str(), 0755) != 0 && errno != EEXIST) {
        fail(state_dir_);
        return false;
    }
    std::lock_guard<std::mutex> slots(slots_lock_);
    for (const Slot& slot : slots_) {
        // A slot stays empty when its plug_in() threw, for example on an unreadable image. Passing
        // over it keeps fresh contents from being written over images that were not loaded.
        if (!slot.guarded) continue;
        const std::string folder = state_dir_ + "/" + file_name(slot.serial);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            fail(folder);
            continue;
        }
        // The emulation may still be handing reports to this board, and its lock keeps the
        // memories from changing while they are written. It is taken inside slots_lock_, so code
        // holding a board's lock must not ask for slots_lock_.
        std::lock_guard<std::mutex> guard(slot.guarded->lock);
        const VirtualBoard& board = *slot.guarded->board;
        for (int port = 0; port < board.i2c_port_count(); ++port) {
            for (int address : board.i2c_addresses(port)) {
                const std::vector<std::uint8_t>* memory = board.i2c_device(port, address)->memory();
                if (memory == nullptr) continue;
                const std::string path = folder + "/" + image_name(port, address);
                // write_image() leaves the earlier image in place when it fails, so a full disk
                // costs the new contents but not the old ones.
                if (!write_image(path, memory->data(), memory->size())) fail(path);
            }
        }
    }
    return ok;
}

// The order is control connections, then saving, then the testbed. A second call finds hidraw_
// empty and returns true, whatever the first one reported.
bool SimBoards::stop() {
    if (!hidraw_) return true;
    // Control first: nothing may use a board while it is saved and removed.
    if (wake_pipe_[1] >= 0) {
        (void)!::write(wake_pipe_[1], "x", 1);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard<std::mutex> guard(connections_lock_);
            for (const Connection& c : connections_) {
                // The sockets are shut down rather than closed: a thread blocked on one wakes up,
                // and the descriptor number cannot be reused while that thread still holds it.
                if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
            }
            // This wakes threads waiting for a model's answer, which could otherwise hold up the
            // joining for as long as the model timeout.
            for (auto& channel : channels_) channel->shut();
        }
        reap_connections(true);
        ::close(wake_pipe_[0]);
        ::close(wake_pipe_[1]);
        // The -1 values mark the control side as taken down, which is what the test at the top of
        // this block looks at.
        wake_pipe_[0] = wake_pipe_[1] = -1;
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        if (!control_path_.empty()) ::unlink(control_path_.c_str());
    }
    const bool saved = save_state();
    // Saving comes first because save_state() does nothing once this pointer is empty.
    hidraw_.reset();
    return saved;
}

}  // namespace tavsim
