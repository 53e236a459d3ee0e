// SPDX-License-Identifier: MIT
#include "commands/exchange.h"

#include <cstring>

#include "session/session.h"
#include "tav.h"

namespace tav {
namespace {

// The board's code and message of a failure reply, for tav_board_error: the
// code field up to its '|' or newline, the message up to its newline.
void note_failure(Session& s, const char* reply) {
    if (reply[0] != '<' || reply[1] != '0') return;
    s.failure_reply = true;
    s.board_code = 0;
    s.board_message[0] = '\0';
    if (reply[2] != '|') return;
    char field[kReplyBufferSize];
    const int end = reply_read_field(reply, 3, field, kReplyBufferSize);
    if (end < 0) return;
    s.board_code = static_cast<int>(reply_field_hex(field));
    if (end >= kReplyBufferSize || reply[end] != '|') return;
    int n = 0;
    for (int p = end + 1; p < kReplyBufferSize && reply[p] != '\n' && reply[p] != '\0' && n < kBoardMessageSize - 1;
         ++p) {
        s.board_message[n++] = reply[p];
    }
    s.board_message[n] = '\0';
}

}  // namespace

namespace {

// A board's failure code that equals one of the misfit results has always
// been taken for it: the stream is re-synchronised after it as well.
bool code_reads_as_misfit(int code) {
    return code == TAV_MALFORMED_REPLY || code == TAV_REPLY_INCOMPLETE || code == TAV_BAD_STATUS ||
           code == TAV_PING_NOT_PONG;
}

}  // namespace

Status settle(Session* s, Status result) {
    switch (result) {
    case Status::malformed_reply:
    case Status::reply_incomplete:
    case Status::field_too_long:
    case Status::bad_status:
    case Status::ping_not_pong:
    case Status::failure_without_code: note_misfit(s); break;
    case Status::board_failure:
        if (s != nullptr && code_reads_as_misfit(s->failure_code)) note_misfit(s);
        break;
    default: break;
    }
    return result;
}

Status reply_head(const char* reply, bool* success) {
    switch (reply_status(reply, success)) {
    case 0: return Status::ok;
    case TAV_MALFORMED_REPLY: return Status::malformed_reply;
    default: return Status::bad_status;
    }
}

Status read_failure(Session* s, const char* reply, int code_capacity, char* message) {
    const int code = reply_read_failure(reply, code_capacity, message);
    // The protocol's own results; a board code equal to one of them has
    // always been taken for it.
    if (code == TAV_FAILURE_WITHOUT_CODE) return Status::failure_without_code;
    if (code == TAV_FIELD_TOO_LONG) return Status::field_too_long;
    if (s != nullptr) s->failure_code = code;
    return Status::board_failure;
}

void note_misfit(Session* s) {
    if (s == nullptr) return;
    session_reply_misfit(s);
    s->reply_misfit = true;
}

void begin_call(Session* s) {
    if (s == nullptr) return;
    s->failure_reply = false;
    s->reply_misfit = false;
    s->failure_code = 0;
    s->board_code = 0;
    s->board_message[0] = '\0';
}

namespace {

// The shape of every exchange. An over-long command is refused before the
// stream is touched, so nothing at all is sent for it.
template <class Write>
Status exchange(Session* s, int length, char* reply, AnnouncedLength announced, Write&& write) {
    if (length > kMaxTransfer) return Status::text_too_long;
    const bool checked = s != nullptr && s->checked;
    Status r = session_prepare(s);
    // Checked mode needs the board's version replies for its checks.
    // A learning just done leaves the stream to be re-synchronised.
    if (r == Status::ok && checked) {
        r = session_learn_markers(s);
        if (r == Status::ok && s->resync_needed) r = session_prepare(s);
    }
    if (r != Status::ok) {
        std::memset(reply, 0, kReplyBufferSize);
        return r;
    }
    if (r = write(); r != Status::ok) return r;
    if (checked) {
        if (r = session_write_check(s); r != Status::ok) return r;
    }
    if (r = session_read_reply(s, reply, announced); r != Status::ok) return r;
    // A marker answer that this command cannot have is a copy, the answer of
    // an earlier check, or a re-synchronisation's second answer: never this
    // command's reply (a PONG would read as a version text "PONG").
    if (session_reply_is_foreign_marker(s, reply)) {
        note_misfit(s);
        std::memset(reply, 0, kReplyBufferSize);
        return Status::malformed_reply;
    }
    // In checked mode the check decides first: a failure reply that is not
    // provably this command's is no board error of it.
    if (checked) {
        if (r = session_read_check(s); r != Status::ok) return r;
    }
    if (s != nullptr) note_failure(*s, reply);
    return Status::ok;
}

}  // namespace

Status exchange_text(Session* s, const char* text, int length, char* reply, AnnouncedLength announced) {
    return exchange(s, length, reply, announced, [&] { return session_write_text(s, text, length); });
}

Status exchange_line(Session* s, const CommandLine& line, char* reply, AnnouncedLength announced) {
    return exchange_text(s, line.text, line.length, reply, announced);
}

Status exchange_block(Session* s, const unsigned char* block, int length, char* reply, AnnouncedLength announced) {
    return exchange(s, length, reply, announced, [&] { return session_write_block(s, block, length); });
}

}  // namespace tav
