// SPDX-License-Identifier: MIT
// The boards of one tav-sim run: how each is made, plugged in and in again,
// made fresh, saved to and loaded from a state folder, and driven by the
// control connections (sim_control.cpp) while the command runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated_hidraw.h"
#include "model_channel.h"
#include "virtual_board.h"

namespace tavsim {

// A device added on the command line: a 24-series EEPROM or a FRAM.
struct DeviceOption {
    bool fram;
    int port;
    int address;
    std::size_t size;
};

// What every board of the run is made of; a replugged or reset board is made anew.
struct BoardSetup {
    bool frame_model = false;
    long reply_delay_ms = 0;
    bool no_i2c_devices = false;
    std::vector<DeviceOption> devices;
    long unplug_after = -1;
    long unplug_step = 0;
    long interfaces = 1;
    long late_every = 0;
    long late_ms = 0;
    long stray_every = 0;
    unsigned long stray_seed = 1;
    long duplicate_every = 0;
    std::chrono::milliseconds model_timeout{1000};
    long eeprom_write_ms = -1;  // -1: the parts' own 5 ms
};

// A board model and the lock under which the emulation and the control
// connections use it.
struct GuardedBoard {
    std::mutex lock;
    std::shared_ptr<VirtualBoard> board;
};

class SimBoards {
public:
    SimBoards(BoardSetup setup, std::vector<std::string> serials, std::string state_dir);
    ~SimBoards();
    SimBoards(const SimBoards&) = delete;
    SimBoards& operator=(const SimBoards&) = delete;

    // Creates the testbed and plugs every board in, loading memory images
    // from the state folder. Throws std::runtime_error, before anything is
    // made, when the state folder holds what is not an image or cannot be
    // written.
    void start(bool replug_after_unplug, std::chrono::milliseconds replug_delay);
    std::string testbed_dir() const { return hidraw_->root_dir(); }

    // Serves control connections on a Unix socket at `path`.
    void serve_control(const std::string& path);
    // Plugs back in the boards that are due until finish() is called.
    void run();
    void finish();
    // Stops the control connections, saves the state folder, removes the
    // testbed. False when saving failed (said on stderr).
    bool stop();

    // One control request (a line without its newline); the reply line.
    std::string handle(const std::string& request, int fd, bool& keep_fd);

private:
    struct Slot {
        std::string serial;
        std::shared_ptr<GuardedBoard> guarded;
        std::size_t emulated = 0;
        long generation = 0;
    };
    struct Due {
        std::size_t emulated;
        std::chrono::steady_clock::time_point at;
    };

    std::shared_ptr<VirtualBoard> make_board(const std::string& serial, long generation) const;
    void plug_in(std::size_t slot, long generation, bool load_state);
    void check_state() const;
    void load_state(Slot& slot);
    bool save_state();
    Slot* find_slot(const std::string& name, std::string& error);
    std::string reset_all();

    BoardSetup setup_;
    std::vector<std::string> serials_;
    std::string state_dir_;
    std::unique_ptr<EmulatedHidraw> hidraw_;

    std::mutex plug_lock_;  // one plugging-in at a time
    std::mutex slots_lock_;  // slots_
    std::vector<Slot> slots_;

    // Boards that left and are due back (after --replug-after-ms).
    std::mutex events_lock_;
    std::condition_variable events_;
    std::vector<Due> due_;
    bool finished_ = false;
    std::chrono::milliseconds replug_delay_{-1};

    // Control connections and model channels. A connection's thread is
    // joined by the acceptor once it has ended, so a run that takes a
    // connection per request keeps its thread count and memory.
    struct Connection {
        int fd = -1;
        bool ended = false;  // its thread has nothing left to do but return
        std::thread thread;
    };
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex connections_lock_;
    std::list<Connection> connections_;
    std::vector<std::shared_ptr<ModelChannel>> channels_;
    std::string control_path_;
    void accept_loop();
    void connection_loop(Connection& connection);
    void reap_connections(bool all);
};

}  // namespace tavsim
