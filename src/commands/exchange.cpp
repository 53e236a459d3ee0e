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

void begin_call(Session* s) {
    if (s == nullptr) return;
    s->failure_reply = false;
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
    return finish(s, reply, announced);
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
