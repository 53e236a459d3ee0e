// SPDX-License-Identifier: MIT
// The flat API's internals: its sessions, its connection and its transport
// on the current device.
#pragma once

#include <cwchar>

#include "session/status.h"
#include "transport/transport.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace tav {

struct FlatRules;
struct Session;

// How the core treats every flat session.
extern const FlatRules kFlatRules;

// The session of g_current_device, or null.
Session* current_session();
// The session a flat command runs on: the current one, or, without a current
// device, a session without a device, on which the writers and the reader
// fail as the flat API's transport does.
Session* flat_session();

// The flat API's result codes for the core's statuses (flat/result_codes.cpp).
// The transport's own codes, as the usbhid_ functions return them: the
// writer's unflagged (12, -2, 0xDEAD).
int flat_transport_code(Status s);
// A command's result. The writer's codes carry TAV_WRITER_FLAG, a failed
// report write excepted (it passes as TAV_WRITE_FAILED); a board failure
// is the board's code as the command read it.
int flat_code(Status s, const Session* session);
// A GPIO command's result: every writer code flagged, the failed write
// included (TAV_GPIO_WRITE_FAILED).
int flat_gpio_code(Status s, const Session* session);
// The two writer rules on the transport's writer codes.
int writer_failure(int writer_result);
int writer_failure_gpio(int writer_result);

// Set while a flat board command runs on this thread (which then holds the
// flat lock). A close on that thread, from a signal handler, is deferred.
extern thread_local bool t_in_flat_command;
// Closes the boards whose close was deferred. Takes both locks.
void finish_deferred_closes();

// Connection of the current device.
int usbhid_open(const wchar_t* serial);
int usbhid_close(hid_device* device);
int usbhid_close_current();

// The transport operations on the current device.
int usbhid_write_command(const char* text, int length);
int usbhid_write_block(const unsigned char* block, int length);
const wchar_t* usbhid_error_text();
int usbhid_read_response(char* reply, AnnouncedLength announced_length = nullptr);

}  // namespace tav
