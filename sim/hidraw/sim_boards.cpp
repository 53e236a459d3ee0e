// The boards of a tav-sim run: making, plugging in, state folder.
#include "sim_boards.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "i2c_device.h"

namespace tavsim {

namespace {

// Widens byte by byte without decoding, so a multi-byte UTF-8 character becomes several wide ones.
// Going through unsigned char keeps bytes above 0x7F from turning negative.
std::wstring widen(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s) w += static_cast<wchar_t>(c);
    return w;
}

// A serial as a folder name: nothing that climbs out of the state folder.
std::string file_name(const std::string& serial) {
    std::string out;
    for (char c : serial) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        // Dots and slashes are replaced too: "A/B.1" becomes "A_B_1" and ".." becomes "__".
        out.push_back(plain ? c : '_');
    }
    // An empty name would make the path the state folder itself.
    return out.empty() ? "_" : out;
}

// Port 1 with address 0x50 gives "i2c-1-0x50.bin". Loading and saving both take the name from
// here, so changing the format leaves existing images unread.
std::string image_name(int port, int address) {
    char name[40];
    std::snprintf(name, sizeof name, "i2c-%d-0x%02x.bin", port, address);
    return name;
}

}  // namespace

SimBoards::SimBoards(BoardSetup setup, std::vector<std::string> serials, std::string state_dir)
    : setup_(std::move(setup)), serials_(std::move(serials)), state_dir_(std::move(state_dir)) {}

SimBoards::~SimBoards() { stop(); }

// Builds a board from the setup without plugging it in. The generation counts replugs of a slot
// and affects just the unplug threshold at the end.
std::shared_ptr<VirtualBoard> SimBoards::make_board(const std::string& serial, long generation) const {
    auto board = std::make_shared<VirtualBoard>();
    board->serial(widen(serial));
    board->frame_model(setup_.frame_model).reply_delay(std::chrono::milliseconds(setup_.reply_delay_ms));
    board->late_every(static_cast<int>(setup_.late_every), std::chrono::milliseconds(setup_.late_ms));
    board->stray_every(static_cast<int>(setup_.stray_every), static_cast<std::uint32_t>(setup_.stray_seed));
    board->duplicate_every(static_cast<int>(setup_.duplicate_every));
    // Comes before the configured devices are attached, so that it concerns only what a new board
    // brings by itself.
    if (setup_.no_i2c_devices) board->clear_i2c();
    for (const DeviceOption& d : setup_.devices) {
        if (d.fram) {
            // The third argument follows what one byte can index: a size of 256 gives 1, 512 gives
            // 2.
            auto fram = std::make_shared<RegisterDevice>(d.size, -1, d.size <= 256 ? 1 : 2, 0xFF);
            fram->named("FRAM");
            board->attach_i2c(d.port, d.address, std::move(fram));
        } else {
            board->eeprom(d.port, d.address, d.size);
        }
    }
    // Runs after all devices are attached, so it reaches every Eeprom24 on the board; the cast
    // passes over other kinds. A negative setting leaves the models' own write time.
    if (setup_.eeprom_write_ms >= 0) {
        for (int port = 0; port < board->i2c_port_count(); ++port) {
            for (int address : board->i2c_addresses(port)) {
                if (auto* e = dynamic_cast<Eeprom24*>(board->i2c_device(port, address)))
                    e->write_time(std::chrono::milliseconds(setup_.eeprom_write_ms));
            }
        }
    }
    if (setup_.unplug_after >= 0) {
        // Each replug moves the threshold by one step: 10 with a step of 5 gives 10, 15, 20 for
        // generations 0, 1, 2. The sum is made in long long and capped at 2^30, so a large one
        // still fits the int.
        const long long n = setup_.unplug_after + static_cast<long long>(setup_.unplug_step) * generation;
        board->unplug_after_reports(static_cast<int>(std::min<long long>(n, 1L << 30)));
    }
    return board;
}

// The hook and the slots must be in place before the first plug_in(): a board can go as soon as it
// is attached, and plug_in() looks its slot up.
void SimBoards::start(bool replug_after_unplug, std::chrono::milliseconds replug_delay) {
    hidraw_ = std::make_unique<EmulatedHidraw>();
    // A delay of -1 stands for no replug; the hook tests for it.
    replug_delay_ = replug_after_unplug ? replug_delay : std::chrono::milliseconds(-1);
    hidraw_->on_unplug([this](std::size_t emulated) {
        if (replug_delay_.count() < 0) return;
        {
            std::lock_guard<std::mutex> guard(events_lock_);
            // Only queued here, since the hook runs on the emulation's threads, which must not
            // wait or add boards; run() does the plugging in.
            due_.push_back(Due{emulated, std::chrono::steady_clock::now() + replug_delay_});
        }
        events_.notify_all();
    });
    {
        std::lock_guard<std::mutex> guard(slots_lock_);
        for (const std::string& serial : serials_) slots_.push_back(Slot{serial, nullptr, 0, 0});
    }
    for (std::size_t i = 0; i < serials_.size(); ++i) plug_in(i, 0, true);
}

// Makes a new board for a slot and publishes it once attached. The responder shares ownership of
// the board, so callbacks still under way keep the old one alive after the slot has moved on to
// its successor.
void SimBoards::plug_in(std::size_t slot, long generation, bool load) {
    auto guarded = std::make_shared<GuardedBoard>();
    std::string serial;
    {
        std::lock_guard<std::mutex> guard(slots_lock_);
        serial = slots_.at(slot).serial;
    }
    guarded->board = make_board(serial, generation);
    if (load) {
        // A temporary slot lets the images be loaded before any other thread can reach the board,
        // so no board lock is needed.
        Slot loading{serial, guarded, 0, 0};
        load_state(loading);
    }
    Responder r;
    r.receive = [guarded](const std::uint8_t* report, std::size_t length, HidrawClock::time_point now,
                          std::vector<ReplyReport>& out) {
        std::vector<InputReport> replies;
        {
            // The same lock is held by save_state(), so an image is never taken in the middle of a
            // report.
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
    // Held from attaching the board until its number is recorded. If the board unplugs at once,
    // run() waits here for the record instead of finding no slot and dropping the replug.
    // slots_lock_ is taken inside this lock, in run() as well.
    std::lock_guard<std::mutex> plugging(plug_lock_);
    const std::size_t emulated = hidraw_->add_board(o, std::move(r));
    std::lock_guard<std::mutex> guard(slots_lock_);
    Slot& s = slots_.at(slot);
    s.guarded = guarded;
    s.emulated = emulated;
    s.generation = generation;
    // Numbers without a slot hold the largest size_t: if the first board recorded were number 2,
    // entries 0 and 1 would be filled with it.
    if (slot_of_.size() <= emulated) slot_of_.resize(emulated + 1, static_cast<std::size_t>(-1));
    slot_of_[emulated] = slot;
}

// Blocks the calling thread until finish(), sleeping until the earliest replug is due. Every wait
// is followed by a fresh look at the flag and the queue, as it may end early.
void SimBoards::run() {
    std::unique_lock<std::mutex> guard(events_lock_);
    while (!finished_) {
        if (due_.empty()) {
            events_.wait(guard);
            continue;
        }
        auto next = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
        if (next->at > std::chrono::steady_clock::now()) {
            events_.wait_until(guard, next->at);
            continue;
        }
        // Copied and erased before unlocking: a hook adding to due_ meanwhile could invalidate the
        // iterator.
        const std::size_t gone = next->emulated;
        due_.erase(next);
        // Not under the lock: the emulation's threads report unplugs while
        // the board is added, and umockdev's must never wait.
        guard.unlock();
        std::size_t slot = static_cast<std::size_t>(-1);
        long generation = 0;
        {
            std::lock_guard<std::mutex> plugging(plug_lock_);
            std::lock_guard<std::mutex> slots(slots_lock_);
            // Only the board that is in the slot now comes back (a reset may
            // have plugged a fresh one in already).
            if (gone < slot_of_.size() && slot_of_[gone] < slots_.size() && slots_[slot_of_[gone]].emulated == gone) {
                // If slot 0 went from board 0 to board 2, a late entry for board 0 fails the test
                // above and is dropped.
                slot = slot_of_[gone];
                generation = slots_[slot].generation + 1;
            }
        }
        // Both locks are released by now, as plug_in() takes them itself. A failure is reported
        // and the loop goes on serving the other boards.
        if (slot != static_cast<std::size_t>(-1)) {
            try {
                plug_in(slot, generation, false);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tav-sim: cannot plug %s in again: %s\n", serials_[slot].c_str(), e.what());
            }
        }
        guard.lock();
    }
}

void SimBoards::finish() {
    {
        std::lock_guard<std::mutex> guard(events_lock_);
        // Set under the lock, so it cannot slip in between run()'s test and its wait, where the
        // wake-up would be lost.
        finished_ = true;
    }
    events_.notify_all();
}

// Takes no lock: the caller passes a board that is not plugged in yet. An empty state_dir_ means
// no state is kept.
void SimBoards::load_state(Slot& slot) {
    if (state_dir_.empty()) return;
    const std::string folder = state_dir_ + "/" + file_name(slot.serial);
    VirtualBoard& board = *slot.guarded->board;
    for (int port = 0; port < board.i2c_port_count(); ++port) {
        for (int address : board.i2c_addresses(port)) {
            std::vector<std::uint8_t>* memory = board.i2c_device(port, address)->memory();
            if (memory == nullptr) continue;
            const std::string path = folder + "/" + image_name(port, address);
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;  // a device with no image starts fresh
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Sizes must match exactly: a 256-byte image for a 512-byte device is reported and the
            // device keeps its fresh contents.
            if (image.size() != memory->size()) {
                std::fprintf(stderr, "tav-sim: %s holds %zu bytes, the device %zu; left out\n", path.c_str(),
                             image.size(), memory->size());
                continue;
            }
            *memory = std::move(image);
        }
    }
}

// Having nothing to save counts as success. A failure with one folder or image is reported and
// remembered, and the others are still tried.
bool SimBoards::save_state() {
    if (state_dir_.empty() || !hidraw_) return true;
    bool ok = true;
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
        // A slot that start() listed but no board was plugged into yet.
        if (!slot.guarded) continue;
        const std::string folder = state_dir_ + "/" + file_name(slot.serial);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            fail(folder);
            continue;
        }
        // Taken inside slots_lock_; boards may still be receiving reports while they are saved.
        std::lock_guard<std::mutex> guard(slot.guarded->lock);
        const VirtualBoard& board = *slot.guarded->board;
        for (int port = 0; port < board.i2c_port_count(); ++port) {
            for (int address : board.i2c_addresses(port)) {
                const std::vector<std::uint8_t>* memory = board.i2c_device(port, address)->memory();
                if (memory == nullptr) continue;
                // Written beside the image and renamed over it: an image is
                // whole or not there.
                const std::string path = folder + "/" + image_name(port, address);
                const std::string part = path + ".part";
                {
                    std::ofstream out(part, std::ios::binary | std::ios::trunc);
                    out.write(reinterpret_cast<const char*>(memory->data()), static_cast<std::streamsize>(memory->size()));
                    if (!out) {
                        fail(part);
                        continue;
                    }
                }
                if (std::rename(part.c_str(), path.c_str()) != 0) fail(path);
            }
        }
    }
    return ok;
}

// A second call returns at once because hidraw_ is reset at the end, so the destructor may follow
// an explicit stop().
bool SimBoards::stop() {
    if (!hidraw_) return true;
    // Control first: nothing may use a board while it is saved and removed.
    if (wake_pipe_[1] >= 0) {
        (void)!::write(wake_pipe_[1], "x", 1);
        // Joined first, so that no further connection can be accepted once the list below has been
        // taken.
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(connections_lock_);
            for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
            // Wakes a thread waiting for a model's answer, which would otherwise hold up the join
            // until its timeout.
            for (auto& channel : channels_) channel->shut();
            threads.swap(connections_);
        }
        // Joined from a swapped-out list, without the lock, so a thread that needs
        // connections_lock_ on its way out can still finish.
        for (std::thread& t : threads) t.join();
        ::close(wake_pipe_[0]);
        ::close(wake_pipe_[1]);
        wake_pipe_[0] = wake_pipe_[1] = -1;
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        if (!control_path_.empty()) ::unlink(control_path_.c_str());
    }
    // Must come before the reset: save_state() does nothing once hidraw_ is empty.
    const bool saved = save_state();
    hidraw_.reset();
    return saved;
}

}  // namespace tavsim
