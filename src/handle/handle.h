// The handle API's frame: every call on a tav_board goes through one
// HandleCall, which keeps the board alive and takes its turn on it.
#pragma once

#include <mutex>

#include "session/session.h"
#include "tav.h"

struct tav_board {
    tav::Session session;
};

namespace tav {

// Checks that board is open, counts the call in flight and waits for the
// board's previous call to finish. error() is then 0, or the code that ends
// the call at once (TAV_EINVAL for a null or closed board; for a board
// command, the board's dead code once its I/O failed). A board command also
// forgets the previous call's failure reply.
class HandleCall {
public:
    explicit HandleCall(const tav_board* board, bool command = false);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    int error() const noexcept { return error_; }
    Session& session() const noexcept { return *session_; }
    // Turns a command's flat result into the handle API's code; an I/O
    // failure leaves the board dead (unplugged when its node is gone).
    int result(int flat_code);

private:
    Session* session_ = nullptr;
    std::unique_lock<std::mutex> turn_;
    int error_ = 0;
};

// Board text (wide, as hidapi reports it) as UTF-8, cut to fit size bytes
// with its zero byte. Returns whether it fitted whole.
bool to_utf8(const wchar_t* text, char* out, std::size_t size);

}  // namespace tav
