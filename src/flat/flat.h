// SPDX-License-Identifier: MIT
// The flat API's internals: its sessions, its connection and its transport
// on the current device.
#pragma once

#include <cwchar>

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
