// SPDX-License-Identifier: MIT
#include "commands/exchange.h"

#include <cstring>

#include "session/session.h"
#include "tav.h"

namespace tav {
namespace {

int writer_result(int r, WriterRule rule) {
    return rule == WriterRule::gpio ? writer_failure_gpio(r) : writer_failure(r);
}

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

int settle(Session* s, int result) {
    switch (result) {
    case TAV_MALFORMED_REPLY:
    case TAV_REPLY_INCOMPLETE:
    case TAV_FIELD_TOO_LONG:
    case TAV_BAD_STATUS:
    case TAV_PING_NOT_PONG:
    case TAV_FAILURE_WITHOUT_CODE: note_misfit(s); break;
    default: break;
    }
    return result;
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
    s->board_code = 0;
    s->board_message[0] = '\0';
}

namespace {

// The shape of every exchange. An over-long command is refused before the
// stream is touched, so nothing at all is sent for it.
template <class Write>
int exchange(Session* s, int length, char* reply, WriterRule rule, AnnouncedLength announced, Write&& write) {
    if (length > kMaxTransfer) return writer_result(12, rule);
    const bool checked = s != nullptr && s->checked;
    int r = session_prepare(s);
    // Checked mode needs the board's version replies for its checks.
    // A learning just done leaves the stream to be re-synchronised.
    if (r == 0 && checked) {
        r = session_learn_markers(s);
        if (r == 0 && s->resync_needed) r = session_prepare(s);
    }
    if (r != 0) {
        std::memset(reply, 0, kReplyBufferSize);
        return r == TAV_WRITE_FAILED ? writer_result(r, rule) : r;
    }
    if (r = write(); r != 0) return writer_result(r, rule);
    if (checked) {
        if (r = session_write_check(s); r != 0) return writer_result(r, rule);
    }
    if (r = session_read_reply(s, reply, announced); r != 0) return r;
    // A marker answer that this command cannot have is a copy, the answer of
    // an earlier check, or a re-synchronisation's second answer: never this
    // command's reply (a PONG would read as a version text "PONG").
    if (session_reply_is_foreign_marker(s, reply)) {
        note_misfit(s);
        std::memset(reply, 0, kReplyBufferSize);
        return TAV_MALFORMED_REPLY;
    }
    // In checked mode the check decides first: a failure reply that is not
    // provably this command's is no board error of it.
    if (checked) {
        if (r = session_read_check(s); r != 0) return r;
    }
    if (s != nullptr) note_failure(*s, reply);
    return 0;
}

}  // namespace

int exchange_text(Session* s, const char* text, int length, char* reply, WriterRule rule, AnnouncedLength announced) {
    return exchange(s, length, reply, rule, announced, [&] { return session_write_text(s, text, length); });
}

int exchange_line(Session* s, const CommandLine& line, char* reply, WriterRule rule, AnnouncedLength announced) {
    return exchange_text(s, line.text, line.length, reply, rule, announced);
}

int exchange_block(Session* s, const unsigned char* block, int length, char* reply, AnnouncedLength announced) {
    return exchange(s, length, reply, WriterRule::general, announced,
                    [&] { return session_write_block(s, block, length); });
}

}  // namespace tav
