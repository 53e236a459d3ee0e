// SPDX-License-Identifier: MIT
// One command exchange as the command code sees it: prepare the stream,
// write, read, and note a failure reply in the session.
#pragma once

#include "protocol/protocol.h"
#include "tav.h"
#include "transport/transport.h"

namespace tav {

struct Session;

// The GPIO commands flag every writer failure, the failed write included.
enum class WriterRule { general, gpio };

// General rule: a failed report write (the device is already closed) passes
// unchanged; any other writer code is flagged.
inline int writer_failure(int writer_result) {
    return writer_result == TAV_WRITE_FAILED ? writer_result : (writer_result | TAV_WRITER_FLAG);
}

// The GPIO commands flag every writer code, the failed write included.
inline int writer_failure_gpio(int writer_result) { return writer_result | TAV_WRITER_FLAG; }

// A call begins: the previous call's failure reply is forgotten.
void begin_call(Session* s);

// A reply that does not fit its command (wrong shape, wrong length, a field
// that does not parse) may be another command's, with this command's still
// to come: the stream is re-synchronised before the next command. settle
// passes a command's result through and notes the misfits among them.
int settle(Session* s, int result);
void note_misfit(Session* s);

// Sends the text (or block) and collects its reply into reply (4096 bytes).
// Returns 0 with a complete reply, or the code that ends the call: the
// re-synchronisation's or the reader's code unchanged, the writer's under
// the rule. A failure reply ("<0") is noted in the session for the handle API.
int exchange_text(Session* s, const char* text, int length, char* reply, WriterRule rule = WriterRule::general,
                  AnnouncedLength announced = nullptr);
int exchange_line(Session* s, const CommandLine& line, char* reply, WriterRule rule = WriterRule::general,
                  AnnouncedLength announced = nullptr);
int exchange_block(Session* s, const unsigned char* block, int length, char* reply,
                   AnnouncedLength announced = nullptr);

}  // namespace tav
