// SPDX-License-Identifier: MIT
// Device models served by another process (a test written in Python) over a
// control connection: the channel that carries their bus segments, and the
// I2C device that stands for one model on a virtual board.
//
// On the channel tav-sim asks and the model's process answers, one line
// each, the answer carrying the number of its question:
//   SEQ write KEY HEX      ->  SEQ ack | SEQ nack | SEQ nack K | SEQ error TEXT
//   SEQ read KEY N         ->  SEQ data HEX | SEQ nack | SEQ error TEXT
// KEY names the model (the process chose it when attaching it); HEX is the
// bytes as hexadecimal digits; "nack K" refuses the data byte K (0 is the
// first after the address), "nack" the address. An answer that does not
// come within the timeout fails the segment; a late one is dropped.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "i2c_device.h"

namespace tavsim {

class ModelChannel {
public:
    ModelChannel(int fd, std::chrono::milliseconds timeout);
    ~ModelChannel();
    ModelChannel(const ModelChannel&) = delete;
    ModelChannel& operator=(const ModelChannel&) = delete;

    // Sends one question and waits for its answer (without the number).
    // False with `error` set when the channel failed or the time ran out.
    bool call(const std::string& question, std::string& answer, std::string& error);
    // Wakes a call in progress and fails later ones (at exit).
    void shut();
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::mutex lock_;  // one question at a time
    int fd_;
    std::chrono::milliseconds timeout_;
    unsigned long sequence_ = 0;
    std::string buffer_;
    bool broken_ = false;
};

class RemoteDevice : public I2cDevice {
public:
    RemoteDevice(std::shared_ptr<ModelChannel> channel, std::string key, std::string name);
    BusResult write(int select, const std::uint8_t* data, std::size_t length, Clock::time_point now) override;
    BusResult read(int select, std::uint8_t* out, std::size_t length, Clock::time_point now) override;
    std::string name() const override { return name_; }

private:
    std::shared_ptr<ModelChannel> channel_;
    std::string key_;
    std::string name_;
};

}  // namespace tavsim
