// Connection and report transport of the current board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace tav {

inline constexpr unsigned short kVendorId = 0x0483;
inline constexpr unsigned short kProductId = 0xDADA;
inline constexpr int kReportSize = 64;
inline constexpr int kTextPayload = 63;   // text bytes per output report
inline constexpr int kBlockPayload = 62;  // block bytes per output report
inline constexpr int kMaxTransfer = 4096; // longest text or block
inline constexpr int kReplyBufferSize = 4096;
inline constexpr int kReplyPayload = 63;  // reply bytes per input report
// 65 reports fill the reply buffer (4095 bytes).
inline constexpr int kReplyReports = kReplyBufferSize / kReplyPayload;

// Connection (discovery and connection exports live beside these).
int usbhid_open(const wchar_t* serial);
int usbhid_close(hid_device* device);
int usbhid_close_current();

// Report writers.
int usbhid_write_command(const char* text, int length);
int usbhid_write_block(const unsigned char* block, int length);
int usbhid_write_report(const unsigned char* report);
const wchar_t* usbhid_error_text();

// For a binary reply: given the reply's first report (63 bytes at reply),
// the whole length the reply announces, newline included, or 0 when the
// reply is plain text that ends at its newline.
using AnnouncedLength = int (*)(const char* reply);

// Collects one reply into the caller's 4096-byte buffer, which is cleared
// first. A text reply ends with the first report that holds a newline; a
// binary reply (announced_length given and nonzero for this reply) ends with
// the first report holding a newline once its announced length has arrived.
// Reports beyond the buffer are read and dropped up to the reply's end.
int usbhid_read_response(char* reply, AnnouncedLength announced_length = nullptr);

}  // namespace tav
