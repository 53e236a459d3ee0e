// SPDX-License-Identifier: MIT
// One command exchange as the command code sees it: prepare the stream,
// write, read, and note a failure reply in the session.
#pragma once

#include "protocol/protocol.h"
#include "session/status.h"
#include "transport/transport.h"

namespace tav {

struct Session;

// A call begins: the previous call's failure reply is forgotten.
void begin_call(Session* s);

// A reply that does not fit its command (wrong shape, wrong length, a field
// that does not parse) may be another command's, with this command's still
// to come: the stream is re-synchronised before the next command. settle
// passes a command's result through and notes the misfits among them.
Status settle(Session* s, Status result);
void note_misfit(Session* s);

// Sends the text (or block) and collects its reply into reply (4096 bytes).
// Returns ok with a complete reply, or the status that ends the call: the
// re-synchronisation's, the writer's or the reader's. A failure reply ("<0")
// is noted in the session for the handle API.
Status exchange_text(Session* s, const char* text, int length, char* reply, AnnouncedLength announced = nullptr);
Status exchange_line(Session* s, const CommandLine& line, char* reply, AnnouncedLength announced = nullptr);
Status exchange_block(Session* s, const unsigned char* block, int length, char* reply,
                      AnnouncedLength announced = nullptr);

// The protocol's readers in the core's terms: a reply's head (ok with
// *success set, malformed_reply, bad_status), and a failure reply read with
// the command's code field size (board_failure with the code noted in the
// session, failure_without_code, field_too_long).
Status reply_head(const char* reply, bool* success);
Status read_failure(Session* s, const char* reply, int code_capacity, char* message);

}  // namespace tav
