// SPDX-License-Identifier: MIT
// tav-sim's control connections: a Unix stream socket (its path in the
// command's TAV_SIM_CONTROL) taking one request a line and answering each
// with one line, "ok" and the results, or "error" and what was wrong (then
// nothing was changed). Words are separated by spaces; numbers are in C
// notation (0x50, 80); BOARD is a board's number from 0 or its serial; PIN
// is a port letter and a number (A3, b12).
//
//   boards                           ok SERIAL...
//   reset                            ok     every board as at power-on with the
//                                           devices of the command line, no
//                                           faults, plugged in
//   input BOARD PIN LEVEL            ok     the level the outside world applies
//   output BOARD PIN                 ok mode=M level=L pwm=off|on [value1=V value2=V]
//   devices BOARD PORT               ok ADDRESS=NAME...
//   memory BOARD PORT ADDR [OFFSET LENGTH]   ok HEX
//   preset BOARD PORT ADDR OFFSET HEX        ok
//   attach BOARD PORT ADDR eeprom SIZE | fram SIZE | sensor | model CHANNEL KEY NAME
//   detach BOARD PORT ADDR
//   fail BOARD nack|noreply|unplug N | fail BOARD delay N MS | fail BOARD none
//   unplug BOARD | replug BOARD
//   serve                            ok CHANNEL: this connection carries the
//                                    bus segments of models from now on
//                                    (model_channel.h)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "sim_boards.h"

namespace tavsim {

namespace {

// Connections open at once; each has a thread.
constexpr std::size_t kMaxConnections = 256;

// Reads a whole word as a number from low to high, both included, and leaves out untouched on
// failure, so callers can preload a default. Base 0 lets the prefix choose: 0x50 is 80, 010 is 8.
// An empty word needs its own test, because strtol returns 0 for it with *end at the terminator.
// When high is -1, as for an empty list, every number is refused.
bool number(const std::string& text, long low, long high, long& out) {
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Folds the port letter to upper case and allows a colon before the number: b12, B12 and B:12 all
// give port B, pin 12. On failure error holds the text for the reply, and port may already have
// been overwritten.
bool parse_pin(const std::string& text, int pins, char& port, int& pin, std::string& error) {
    if (text.size() >= 2) {
        port = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
        std::string digits = text.substr(text[1] == ':' ? 2 : 1);
        long n = 0;
        if (port >= 'A' && port < 'A' + kGpioPorts && number(digits, 0, pins - 1, n)) {
            pin = static_cast<int>(n);
            return true;
        }
    }
    error = "no pin " + text + " (ports A to H, pins 0 to " + std::to_string(pins - 1) + ")";
    return false;
}

std::string hex(const std::uint8_t* data, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

// Replaces what out held with one byte per pair of digits. The odd-length test keeps text[i + 1]
// in range. A bad digit leaves the bytes before it in out, so out counts only when the result is
// true; empty text succeeds with no bytes.
bool unhex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        // strtoul alone would accept a sign or a space, so "+5" would pass as 5; testing both
        // characters as digits shuts that out. The casts are needed because isxdigit is undefined
        // for negative char values.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

std::string address_text(int address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(address));
    return text;
}

}  // namespace

// Works in a fixed order: the socket listens first, then the wake pipe is made, and the thread
// starts last, because accept_loop polls both descriptors from its first pass. Each failed step
// that is checked throws, and start-up in main ends there.
void SimBoards::serve_control(const std::string& path) {
    sockaddr_un addr{};
    // The copy below includes the terminator, so a path exactly as long as sun_path is already one
    // byte too long.
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("control socket path too long: " + path);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("control socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // bind refuses a name that exists, even a socket nobody listens on any more, which is why the
    // path is unlinked just before.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("control socket " + path + ": " + std::strerror(errno));
    // Only this user's processes may drive the boards.
    ::chmod(path.c_str(), 0600);
    control_path_ = path;
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Waits for a client or for anything on the wake pipe, which ends the loop and is tested first, so
// a waiting client cannot delay the stop. Each accepted client gets its own thread running
// connection_loop.
void SimBoards::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        // accept can fail although poll reported a client, which may have left again; the loop
        // then just polls once more. With no descriptors left, the waiting client keeps the socket
        // readable, so without the 10 ms pause below the loop would spin.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: let the connections that ended give theirs back.
            if (errno == EMFILE || errno == ENFILE) {
                reap_connections(false);
                ::poll(nullptr, 0, 10);
            }
            continue;
        }
        // Joining ended connections before the count keeps them from using up the limit. It must
        // come before the lock is taken, because reap_connections takes the same one.
        reap_connections(false);
        std::lock_guard<std::mutex> guard(connections_lock_);
        if (connections_.size() >= kMaxConnections) {
            static constexpr char kBusy[] = "error too many control connections open; close one and try again\n";
            (void)!::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        // The lock is still held while the thread starts. That thread needs it to set ended, so
        // reap_connections cannot find an ended entry whose thread member is not assigned yet. The
        // reference c stays good because a list does not move its nodes.
        try {
            c.thread = std::thread([this, &c] { connection_loop(c); });
        } catch (const std::system_error&) {
            ::close(fd);
            connections_.pop_back();
        }
    }
}

// Joins the threads of connections that have ended (every thread when `all`,
// after their sockets were shut down).
void SimBoards::reap_connections(bool all) {
    // Entries move to this local list under the lock and are joined after its release: a finishing
    // thread takes connections_lock_ itself, so joining under it would deadlock. splice moves the
    // nodes, not their contents, so the Connection a running thread refers to keeps its address.
    std::list<Connection> done;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which it belongs to done and its successor is no
            // longer the next connection.
            const auto next = std::next(it);
            if (all || it->ended) done.splice(done.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& c : done) {
        if (c.thread.joinable()) c.thread.join();
    }
}

// Collects bytes into lines, passes each line to handle and sends back one reply line. It ends
// when the client closes, on a receive error, on too much unanswered input, or when serve hands
// the descriptor over to a ModelChannel.
void SimBoards::connection_loop(Connection& connection) {
    const int fd = connection.fd;
    std::string buffer;
    bool keep_fd = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Tested before lines are taken out, so the limit covers all waiting input, a burst of
        // short requests included; the connection then closes without a reply.
        if (buffer.size() > (1u << 20)) break;  // no line is that long
        std::size_t nl;
        while (!keep_fd && (nl = buffer.find('\n')) != std::string::npos) {
            const std::string request = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::string reply;
            try {
                reply = handle(request, fd, keep_fd);
            } catch (const std::exception& e) {
                reply = std::string("error ") + e.what();
            }
            reply.push_back('\n');
            // send may take only part of a long reply, such as a memory dump, so the rest is sent
            // from where it stopped. MSG_NOSIGNAL turns a client that has gone into an error
            // instead of a SIGPIPE, which by default ends the process.
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                sent += static_cast<std::size_t>(w);
            }
        }
        if (keep_fd) break;
    }
    // The close and the -1 happen under one lock, so code holding it does not meet a descriptor
    // number that is closed and perhaps reused. After serve the descriptor stays open for the
    // channel. Setting ended lets reap_connections join this thread.
    std::lock_guard<std::mutex> guard(connections_lock_);
    if (!keep_fd) ::close(fd);
    connection.fd = -1;
    connection.ended = true;
}

// Tries the word as an index first, then as a serial: with two boards, "1" is the second board
// even if some serial is "1", while "1234" is out of range and is looked up as a serial. Call it
// with slots_lock_ held; the pointer refers into slots_.
SimBoards::Slot* SimBoards::find_slot(const std::string& name, std::string& error) {
    long index = -1;
    if (number(name, 0, static_cast<long>(slots_.size()) - 1, index)) return &slots_[static_cast<std::size_t>(index)];
    for (Slot& s : slots_) {
        if (s.serial == name) return &s;
    }
    error = "no board " + name + " (" + std::to_string(slots_.size()) + " board" + (slots_.size() == 1 ? "" : "s") +
            ": 0 to " + std::to_string(static_cast<long>(slots_.size()) - 1) + " or a serial)";
    return nullptr;
}

// Boards still plugged in get a new VirtualBoard in place, so their device nodes stay. Unplugged
// ones are only noted and go through plug_in at the end, once slots_lock_ is free, just as handle
// does for replug.
std::string SimBoards::reset_all() {
    std::vector<std::size_t> gone;
    {
        std::lock_guard<std::mutex> slots(slots_lock_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& s = slots_[i];
            if (hidraw_->unplugged(s.emulated)) {
                gone.push_back(i);
                continue;
            }
            auto fresh = make_board(s.serial, 0);
            std::lock_guard<std::mutex> guard(s.guarded->lock);
            s.guarded->board = std::move(fresh);
            s.generation = 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(events_lock_);
        // Drops the events still pending for the old boards before the absent ones are plugged in.
        due_.clear();
    }
    for (std::size_t i : gone) plug_in(i, 0, false);
    return "ok";
}

// Answers one request line. Requests for all boards come first; the rest hold slots_lock_, then
// the board's own lock, and attach takes connections_lock_ last. Keep that order in new requests,
// or two connections can deadlock. Arguments are checked before anything is changed.
std::string SimBoards::handle(const std::string& request, int fd, bool& keep_fd) {
    std::istringstream in(request);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return "error empty request";
    const std::string& op = w[0];
    auto wrong = [&](const char* usage) { return std::string("error usage: ") + usage; };

    if (op == "boards") {
        std::lock_guard<std::mutex> slots(slots_lock_);
        std::string out = "ok";
        for (const Slot& s : slots_) out += " " + s.serial;
        return out;
    }
    if (op == "reset") return reset_all();
    if (op == "serve") {
        // The channel's number is its position in channels_, which attach looks up. Setting
        // keep_fd makes connection_loop send this reply, then leave the descriptor open.
        auto channel = std::make_shared<ModelChannel>(fd, setup_.model_timeout);
        std::lock_guard<std::mutex> guard(connections_lock_);
        channels_.push_back(channel);
        keep_fd = true;
        return "ok " + std::to_string(channels_.size() - 1);
    }
    if (w.size() < 2) return "error unknown request or missing board: " + request.substr(0, 80);

    std::string error;
    std::unique_lock<std::mutex> slots(slots_lock_);
    Slot* slot = find_slot(w[1], error);
    if (slot == nullptr) return "error " + error;

    if (op == "unplug" || op == "replug") {
        if (w.size() != 2) return wrong("unplug|replug BOARD");
        // Copied out while the lock is held, because slot must not be used after the unlock below.
        // Unplugging an absent board or replugging a present one changes nothing and still answers
        // ok.
        const std::size_t emulated = slot->emulated;
        const std::size_t index = static_cast<std::size_t>(slot - slots_.data());
        const long generation = slot->generation + 1;
        const bool gone = hidraw_->unplugged(emulated);
        slots.unlock();
        if (op == "unplug") {
            if (!gone) hidraw_->unplug(emulated);
        } else if (gone) {
            plug_in(index, generation, false);
        }
        return "ok";
    }

    std::lock_guard<std::mutex> board_guard(slot->guarded->lock);
    // Valid only while the board lock is held, since reset_all replaces the object under that
    // lock.
    VirtualBoard& board = *slot->guarded->board;
    long port = 0, address = 0;
    // Reads the port and address words at i and i + 1 into the variables above, which the callers
    // go on to use, and finds the device there. On nullptr, error holds the reason.
    auto device_at = [&](std::size_t i) -> I2cDevice* {
        if (w.size() <= i + 1 || !number(w[i], 0, 255, port) || !number(w[i + 1], 0, 0x7F, address)) {
            error = "bad port or address";
            return nullptr;
        }
        I2cDevice* d = board.i2c_device(static_cast<int>(port), static_cast<int>(address));
        if (d == nullptr)
            error = "no device at " + address_text(static_cast<int>(address)) + " on port " + std::to_string(port);
        return d;
    };

    if (op == "input" || op == "output") {
        char letter = 0;
        int pin = 0;
        if (w.size() != (op == "input" ? 4u : 3u)) return wrong("input BOARD PIN LEVEL | output BOARD PIN");
        if (!parse_pin(w[2], board.gpio_pin_count(), letter, pin, error)) return "error " + error;
        if (op == "input") {
            long level = 0;
            if (!number(w[3], 0, 255, level)) return "error bad level " + w[3] + " (0 to 255)";
            board.set_input_level(letter, pin, static_cast<std::uint8_t>(level));
            return "ok";
        }
        const PinState& p = board.pin(letter, pin);
        std::string out = "ok mode=" + std::string(pin_mode_token(p.mode)) + " level=" + std::to_string(p.level) +
                          " pwm=" + (p.pwm_enabled ? "on" : "off");
        if (p.pwm_enabled) out += " value1=" + std::to_string(p.pwm_value1) + " value2=" + std::to_string(p.pwm_value2);
        return out;
    }
    if (op == "devices") {
        if (w.size() != 3 || !number(w[2], 0, 255, port)) return wrong("devices BOARD PORT");
        if (port >= board.i2c_port_count()) return "error no port " + w[2];
        std::string out = "ok";
        for (int a : board.i2c_addresses(static_cast<int>(port))) {
            // The reply is split at spaces and at the equals sign, so both become dashes in a
            // name: "a b=c" is shown as a-b-c.
            std::string name = board.i2c_device(static_cast<int>(port), a)->name();
            for (char& c : name)
                if (c == ' ' || c == '=') c = '-';
            out += " " + address_text(a) + "=" + name;
        }
        return out;
    }
    if (op == "memory" || op == "preset") {
        I2cDevice* d = device_at(2);
        if (d == nullptr) return "error " + error;
        std::vector<std::uint8_t>* memory = d->memory();
        if (memory == nullptr)
            return "error the " + d->name() + " at " + address_text(static_cast<int>(address)) + " shows no memory";
        const long size = static_cast<long>(memory->size());
        long offset = 0, length = size;
        std::vector<std::uint8_t> data;
        if (op == "memory") {
            if (w.size() != 4 && w.size() != 6) return wrong("memory BOARD PORT ADDR [OFFSET LENGTH]");
            // The offset is read first because it limits the length: in 256 bytes, offset 250
            // allows at most 6. Offset 256 with length 0 is accepted, and an empty result is
            // answered as "-" so the reply still has a word for it.
            if (w.size() == 6 && (!number(w[4], 0, size, offset) || !number(w[5], 0, size - offset, length)))
                return "error offset and length must lie inside the " + std::to_string(size) + "-byte memory";
            return "ok " + (length ? hex(memory->data() + offset, static_cast<std::size_t>(length)) : "-");
        }
        if (w.size() != 6) return wrong("preset BOARD PORT ADDR OFFSET HEX");
        if (!unhex(w[5], data)) return "error bad hex data";
        // With 256 bytes, three bytes at offset 254 are refused, as only two fit. The copy comes
        // after every check, so a refused preset leaves the memory as it was.
        if (!number(w[4], 0, size, offset) || static_cast<long>(data.size()) > size - offset)
            return "error " + std::to_string(data.size()) + " bytes at " + w[4] + " do not fit the " +
                   std::to_string(size) + "-byte memory of the " + d->name();
        std::copy(data.begin(), data.end(), memory->begin() + offset);
        return "ok";
    }
    if (op == "detach") {
        if (device_at(2) == nullptr) return "error " + error;
        board.detach_i2c(static_cast<int>(port), static_cast<int>(address));
        return "ok";
    }
    if (op == "attach") {
        if (w.size() < 5 || !number(w[2], 0, 15, port) || !number(w[3], 0, 0x7F, address))
            return wrong("attach BOARD PORT ADDR eeprom SIZE|fram SIZE|sensor|model CHANNEL KEY NAME");
        const std::string& kind = w[4];
        std::shared_ptr<I2cDevice> device;
        long size = 0;
        if ((kind == "eeprom" || kind == "fram") && w.size() == 6 &&
            number(w[5], 1, kind == "fram" ? 1 << 16 : 1 << 19, size)) {
            if (kind == "fram") {
                // Up to 256 bytes one pointer byte reaches every cell; beyond that two are used,
                // which reach 65536, the largest size accepted above.
                auto fram =
                    std::make_shared<RegisterDevice>(static_cast<std::size_t>(size), -1, size <= 256 ? 1 : 2, 0xFF);
                fram->named("FRAM");
                device = fram;
            } else {
                device = std::make_shared<Eeprom24>(static_cast<std::size_t>(size));
            }
        } else if (kind == "sensor" && w.size() == 5) {
            device = VirtualBoard::make_sensor();
        } else if (kind == "model" && w.size() == 8) {
            long channel = 0;
            std::lock_guard<std::mutex> guard(connections_lock_);
            if (!number(w[5], 0, static_cast<long>(channels_.size()) - 1, channel)) return "error no channel " + w[5];
            device = std::make_shared<RemoteDevice>(channels_[static_cast<std::size_t>(channel)], w[6], w[7]);
        } else {
            return wrong("attach BOARD PORT ADDR eeprom SIZE|fram SIZE|sensor|model CHANNEL KEY NAME");
        }
        // A device may answer at several addresses in a row: one spanning 8 at 0x78 ends at 0x7f
        // and fits, at 0x79 it would end at 0x80 and is refused.
        if (address + device->span() - 1 > 0x7F) return "error the device does not fit below 0x7f";
        board.attach_i2c(static_cast<int>(port), static_cast<int>(address), device);
        return "ok";
    }
    if (op == "fail") {
        using Fault = VirtualBoard::Fault;
        long n = 0, ms = 0;
        if (w.size() == 3 && w[2] == "none") {
            board.fail_next(Fault::None, 0);
            return "ok";
        }
        // Only delay takes a fifth word, the milliseconds; for the other faults ms stays 0. The
        // limit of 1L << 30 on N keeps the cast to int below exact.
        const bool delay = w.size() == 5 && w[2] == "delay";
        if (w.size() < 4 || !number(w[3], 1, 1L << 30, n) || (delay && !number(w[4], 0, 600000, ms)) ||
            (!delay && w.size() != 4))
            return wrong("fail BOARD nack|noreply|unplug N | fail BOARD delay N MS | fail BOARD none");
        Fault f = Fault::None;
        if (w[2] == "nack") f = Fault::Nack;
        else if (w[2] == "noreply") f = Fault::NoReply;
        else if (w[2] == "unplug") f = Fault::Unplug;
        else if (delay) f = Fault::Delay;
        else return "error unknown fault " + w[2] + " (nack, delay, noreply, unplug)";
        board.fail_next(f, static_cast<int>(n), std::chrono::milliseconds(ms));
        return "ok";
    }
    return "error unknown request " + op;
}

}  // namespace tavsim
