// SPDX-License-Identifier: MIT
#include "model_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavsim {

namespace {

// Two lowercase digits go out per byte, high nibble first, so 0x3A becomes "3a" and the result is
// twice `length` long. RemoteDevice::read() undoes the same layout.
std::string to_hex(const std::uint8_t* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

// The -1 for a character that is no hexadecimal digit lets the caller tell bad data from the value
// 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses "nack", "nack K", "error TEXT"; anything else is the model's
// process breaking the protocol.
BusResult refusal(const std::string& answer, const std::string& name) {
    if (answer == "nack") return BusResult::address_nack();
    // The prefix is five characters long, so for "nack 3" strtoul starts at the "3". The end
    // pointer must reach the terminator: "nack 3x" is not taken as a refusal of byte 3 and falls
    // through to the unexpected answer below.
    if (answer.rfind("nack ", 0) == 0) {
        char* end = nullptr;
        const unsigned long k = std::strtoul(answer.c_str() + 5, &end, 10);
        if (end != nullptr && *end == '\0') return BusResult::data_nack(k);
    }
    if (answer.rfind("error ", 0) == 0) return BusResult::failed(name + " " + answer.substr(6));
    // The answer is cut to 80 characters, so a long stray line cannot flood the error message.
    return BusResult::failed(name + ": unexpected answer from its process: " + answer.substr(0, 80));
}

}  // namespace

ModelChannel::ModelChannel(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

ModelChannel::~ModelChannel() {
    if (fd_ >= 0) ::close(fd_);
}

// This does not take lock_, because call() holds it for the whole exchange and shut() would wait
// for the very call it has to wake. The shutdown makes the pending recv() return 0, which call()
// turns into broken_.
void ModelChannel::shut() { ::shutdown(fd_, SHUT_RDWR); }

// The lock is held from sending to answer, so two threads' questions cannot interleave. A timeout
// leaves the channel usable, while a socket error, an end of stream or an overlong line sets
// broken_ and fails later calls at once.
bool ModelChannel::call(const std::string& question, std::string& answer, std::string& error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (broken_) {
        error = "its process has gone";
        return false;
    }
    const unsigned long number = ++sequence_;
    const std::string line = std::to_string(number) + " " + question + "\n";
    std::size_t sent = 0;
    // send() may take part of the line, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the process.
    while (sent < line.size()) {
        const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_ = true;
            error = "its process has gone";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // The trailing space is part of the match: question 1 looks for "1 " and so does not accept
    // "12 ack".
    const std::string prefix = std::to_string(number) + " ";
    for (;;) {
        // Answers already read: the one to this question, or late ones to
        // questions that timed out, which are dropped.
        for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
            std::string got = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (got.rfind(prefix, 0) == 0) {
                answer = got.substr(prefix.size());
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "did not answer within " + std::to_string(timeout_.count()) + " ms";
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        // The cast to milliseconds rounds down, so one is added to keep poll() from waking just
        // short of the deadline: 12.7 ms left gives 12, and poll() waits up to 13.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        // Nothing is decided here; going round again leaves the verdict to the deadline test
        // above.
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_ = true;
            error = "its process has gone";
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        // Complete lines were taken out before this read, so the buffer holds at most one
        // unfinished line plus the new chunk. The 1 MiB limit keeps a peer that sends no newline
        // from growing it without end.
        if (buffer_.size() > (1u << 20)) {
            broken_ = true;
            error = "its process sent a line too long";
            return false;
        }
    }
}

RemoteDevice::RemoteDevice(std::shared_ptr<ModelChannel> channel, std::string key, std::string name)
    : channel_(std::move(channel)), key_(std::move(key)), name_(std::move(name)) {}

BusResult RemoteDevice::write(int, const std::uint8_t* data, std::size_t length, Clock::time_point) {
    std::string answer, error;
    // An empty write sends "-" in place of the digits, so the question keeps its three words.
    if (!channel_->call("write " + key_ + " " + (length ? to_hex(data, length) : "-"), answer, error))
        return BusResult::failed(name_ + " " + error);
    if (answer == "ack") return BusResult::ack();
    BusResult r = refusal(answer, name_);
    // Byte numbers start at 0, so a write of 2 bytes can be refused at 0 or 1. "nack 2" names a
    // byte that was not sent and becomes a failure.
    if (r.kind == BusResult::Kind::DataNack && r.acked >= length)
        return BusResult::failed(name_ + " refused byte " + std::to_string(r.acked) + " of a write of " +
                                 std::to_string(length));
    return r;
}

BusResult RemoteDevice::read(int, std::uint8_t* out, std::size_t length, Clock::time_point) {
    std::string answer, error;
    if (!channel_->call("read " + key_ + " " + std::to_string(length), answer, error))
        return BusResult::failed(name_ + " " + error);
    if (answer.rfind("data ", 0) != 0 && answer != "data") {
        const BusResult r = refusal(answer, name_);
        // A read has no data byte for the device to refuse.
        return r.kind == BusResult::Kind::DataNack ? BusResult::address_nack() : r;
    }
    // Five is the length of "data " with its space, so "data 0a1b" leaves "0a1b" and got is 2.
    // "data", "data " and "data -" stand for no bytes and pass only for a read of length 0.
    const std::string hex = answer.size() > 5 ? answer.substr(5) : "";
    const std::size_t got = hex == "-" ? 0 : hex.size() / 2;
    if ((hex != "-" && hex.size() % 2 != 0) || got != length)
        return BusResult::failed(name_ + " read returned " + std::to_string(got) + " bytes for a read of " +
                                 std::to_string(length));
    for (std::size_t i = 0; i < got; ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return BusResult::failed(name_ + ": bad data from its process");
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return BusResult::ack();
}

}  // namespace tavsim
