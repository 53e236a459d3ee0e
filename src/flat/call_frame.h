// SPDX-License-Identifier: MIT
// The shape every flat board command export follows: the busy guard, the
// flat lock, and the exception containment of the exports that have it.
#pragma once

#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "commands/exchange.h"
#include "flat/flat.h"
#include "flat/state.h"
#include "tav.h"

namespace tav {

// Holds the busy mark for one board command and releases it on every way
// out. A frame that finds the mark taken owns nothing and leaves it set.
class CommandFrame {
public:
    CommandFrame() noexcept : owner_(g_busy.exchange(1, std::memory_order_acquire) == 0) {}
    ~CommandFrame() {
        if (owner_) g_busy.store(0, std::memory_order_release);
    }
    CommandFrame(const CommandFrame&) = delete;
    CommandFrame& operator=(const CommandFrame&) = delete;

    bool busy() const noexcept { return !owner_; }

private:
    bool owner_;
};

// A flat API board command: the busy mark, then the flat lock for the whole
// command, so that no other thread closes the device under it, on the
// current device's session (or the session without a device).
class FlatCall {
public:
    FlatCall() noexcept : owner_(g_busy.exchange(1, std::memory_order_acquire) == 0) {
        if (!owner_) return;
        g_flat_mutex.lock();
        t_in_flat_command = true;
        session_ = flat_session();
        begin_call(session_);
    }
    ~FlatCall() {
        if (!owner_) return;
        t_in_flat_command = false;
        // A close from a signal handler during the command takes effect now.
        finish_deferred_closes();
        g_flat_mutex.unlock();
        g_busy.store(0, std::memory_order_release);
    }
    FlatCall(const FlatCall&) = delete;
    FlatCall& operator=(const FlatCall&) = delete;

    bool busy() const noexcept { return !owner_; }
    // May be closed by the command itself (a failed write): not to be used
    // after a command returned Status::write_failed.
    Session* session() const noexcept { return session_; }
    // A command's status as this export returns it (the session is read
    // only for a board failure, when it is still open).
    int result(Status s) const noexcept { return flat_code(s, session_); }
    int gpio_result(Status s) const noexcept { return flat_gpio_code(s, session_); }

private:
    bool owner_;
    Session* session_ = nullptr;
};

struct ExceptionCodes {
    int runtime_error;
    int other_standard;
    int unknown;
};

// Runs body and turns any exception into the export's code, with its line on
// standard error. std::endl flushes, so the line is out before we return.
template <class Body>
int contain_exceptions(const ExceptionCodes& codes, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::runtime_error& e) {
        std::cerr << "Runtime error: " << e.what() << std::endl;
        return codes.runtime_error;
    } catch (const std::exception& e) {
        std::cerr << "Error occurred: " << e.what() << std::endl;
        return codes.other_standard;
    } catch (...) {
        std::cerr << "Unknown failure occured. Possible memory corruption" << std::endl;
        return codes.unknown;
    }
}

}  // namespace tav
