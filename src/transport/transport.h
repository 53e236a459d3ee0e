// SPDX-License-Identifier: MIT
// Carrying commands and replies between a session and its board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "protocol/wire.h"
#include "session/status.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace tav {

struct Session;

// How long, once a report holding a newline has come, a binary reply that
// announced more waits for each further report: a board sends the reports
// of one reply back to back, a frame or a few apart.
inline constexpr int kDrainWindowMs = 200;
// How long a re-synchronisation may take when no reply timeout is set.
inline constexpr int kResyncWindowMs = 5000;

// A handle's wait for a report is cut into slices this long, so that a
// cancel ends it soon (the reader then reports Status::read_cancelled; flat
// sessions are never cancelled).
inline constexpr int kCancelSliceMs = 50;

// For a binary reply: given the reply's first report (63 bytes at reply),
// the whole length the reply announces, newline included, or 0 when the
// reply is plain text that ends at its newline.
using AnnouncedLength = int (*)(const char* reply);

// Session transport, for both APIs. A session without a device (the flat API's when none is current)
// fails in the writer or the reader.
//
// Before a command is written: drops every report already waiting, and
// after an exchange that did not end cleanly (or when stray input was
// waiting) re-synchronises with a presence check, dropping everything up to
// and including its PONG. Returns ok, or the status that ends the call.
Status session_prepare(Session* s);
// ok sent; text_too_long, nothing sent; no_device (one-report texts only);
// write_failed, a report write failed (a flat session is closed then).
Status session_write_text(Session* s, const char* text, int length);
Status session_write_block(Session* s, const unsigned char* block, int length);
// Collects one reply into the caller's 4096-byte buffer, which is cleared
// first. A text reply ends with the first report that holds a newline; a
// binary reply (announced_length given and nonzero for this reply) ends with
// the first report holding a newline once its announced length has arrived.
// Reports beyond the buffer are read and dropped up to the reply's end. The
// reply timeout bounds the whole reply. A marker answer that the command
// cannot have (a copy, an earlier check's answer, a run's answer) is passed
// over before the reply.
Status session_read_reply(Session* s, char* reply, AnnouncedLength announced_length = nullptr);

// Checked mode: the check written right after a command, owed until its
// answer is seen; and the report after the command's reply, which must be
// that answer. The check is one of the board's marker answers other than
// the command's own and, where there is a choice, other than the last
// call's check, so that an earlier call's reply and check can never pass for
// this call's. ok; the writer's or the reader's status; malformed_reply for
// any other report (the stream is then re-synchronised before the next
// command).
Status session_write_check(Session* s);
Status session_read_check(Session* s);
// Before a session's first checked command: learns the board's version
// replies from a version-read pair followed by a presence check, answered in
// step (exactly two version replies, then the PONG). ok (learned, or known
// to be unavailable: the stream is then marked, as a copy may have stood in
// for an answer, and is re-synchronised before the command); the reader's status, or malformed_reply when the
// answers were not in step (the stream is re-synchronised before the next
// try).
Status session_learn_markers(Session* s);

// A new stream: whatever a program that had the board before left on its
// way must not be taken for a reply, so the first exchange re-synchronises.
void session_start_stream(Session* s);
// A reply that does not fit its command may be another command's, with this
// command's still to come: it stays owed, and the next exchange
// re-synchronises.
void session_reply_misfit(Session* s);
// Whether reply (a whole reply) is a marker answer that its command cannot
// have: a PONG to anything but a presence check, or a learned version reply
// to any other command. Such a reply is a copy, or an earlier check's answer.
bool session_reply_is_foreign_marker(const Session* s, const char* reply);

// The HID layer's text for the session's last error; "ERR" without a device.
const wchar_t* session_error_text(const Session* s);

}  // namespace tav
