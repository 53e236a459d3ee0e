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
    for (int p = end + 1; p < kReplyBufferSize && reply[p] != '\n' && reply[p] != '\0' &&
                          n < kBoardMessageSize - 1;
         ++p) {
        s.board_message[n++] = reply[p];
    }
    s.board_message[n] = '\0';
}

int finish(Session* s, char* reply, AnnouncedLength announced) {
    const int r = session_read_reply(s, reply, announced);
    if (r == 0 && s != nullptr) note_failure(*s, reply);
    return r;
}

}  // namespace

int settle(Session* s, int result) {
    switch (result) {
        case TAV_MALFORMED_REPLY:
        case TAV_REPLY_INCOMPLETE:
        case TAV_FIELD_TOO_LONG:
        case TAV_BAD_STATUS:
        case TAV_PING_NOT_PONG:
        case TAV_FAILURE_WITHOUT_CODE:
            note_misfit(s);
            break;
        default:
            break;
    }
    return result;
}

void note_misfit(Session* s) {
    if (s == nullptr) return;
    s->resync_needed = true;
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
    if (const int r = session_prepare(s); r != 0) {
        std::memset(reply, 0, kReplyBufferSize);
        return r == TAV_WRITE_FAILED ? writer_result(r, rule) : r;
    }
    if (const int r = write(); r != 0) return writer_result(r, rule);
    const bool asked_pong = s != nullptr && s->expect_pong;
    const bool checked = s != nullptr && s->checked;
    if (checked) {
        if (const int r = session_write_check(s); r != 0) return writer_result(r, rule);
    }
    if (const int r = finish(s, reply, announced); r != 0) return r;
    // A PONG answers only a presence check: to anything else it is a copy,
    // or a reply that belongs to an earlier check.
    if (!asked_pong && reply_is_pong(reply)) {
        note_misfit(s);
        if (checked) return TAV_MALFORMED_REPLY;
    }
    return checked ? session_read_check(s) : 0;
}

}  // namespace

int exchange_text(Session* s, const char* text, int length, char* reply, WriterRule rule,
                  AnnouncedLength announced) {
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
