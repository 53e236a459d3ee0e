// Cutting command text and transfer blocks into 64-byte output reports.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>

#include "frame/state.h"
#include "platform/platform.h"
#include "tav.h"
#include "transport/stale_input.h"
#include "transport/transport.h"

namespace tav {
namespace {

constexpr unsigned char kReportId = 1;

void start_timing() {
    // Read only while still zero; print_reply_time divides by it.
    if (g_perf_frequency == 0) g_perf_frequency = platform::counter_frequency();
    g_write_start_time = platform::counter_now();
}

int write_failed() {
    if (verbose()) {
        std::printf("Unable to write via hid\n");
        std::printf("Error: %ls\n", usbhid_error_text());
    }
    // Closing comes last because the error text above is asked of the device while it is still
    // current.
    usbhid_close_current();
    return TAV_WRITE_FAILED;
}

// Sequence byte of block report k of n (1-based): the last report carries the
// newline, and the tenth 0 so that 10 never marks any other report.
unsigned char sequence_byte(int k, int n) {
    // The last-report test must come first: with n = 10, report 10 gets 0x0A, but with n = 12 it
    // gets 0. At most 67 reports carry 4096 bytes, so k fits in a byte.
    if (k == n) return 0x0A;
    if (k == 10) return 0x00;
    return static_cast<unsigned char>(k);
}

}  // namespace

int usbhid_write_report(const unsigned char* report) {
    if (g_current_device == nullptr) return -1;
    return hid_write(g_current_device, report, kReportSize);
}

const wchar_t* usbhid_error_text() {
    if (g_current_device == nullptr) return L"ERR";
    const wchar_t* text = hid_error(g_current_device);
    // Callers print this with %ls, so a null from hid_error becomes an empty string.
    return text != nullptr ? text : L"";
}

int usbhid_write_command(const char* text, int length) {
    // Leftovers of an abandoned reply must go before the first write, or the reader could take
    // them for this command's reply.
    discard_stale_input();
    start_timing();
    unsigned char report[kReportSize];
    // Text of up to 63 bytes, even empty, takes exactly one zero-padded report.
    if (length <= kTextPayload) {
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        if (length > 0) std::memcpy(report + 1, text, static_cast<std::size_t>(length));
        // Only this branch returns -2; longer text without a device gets -1 from
        // usbhid_write_report and ends in write_failed.
        if (g_current_device == nullptr) return -2;
        if (usbhid_write_report(report) < 0) return write_failed();
        return 0;
    }
    if (length > kMaxTransfer) return 12;
    // 100 bytes go out as 63 and then 37, the second report zero-filled after its text. A failure
    // midway leaves the earlier reports sent.
    for (int offset = 0; offset < length; offset += kTextPayload) {
        const int chunk = length - offset < kTextPayload ? length - offset : kTextPayload;
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        std::memcpy(report + 1, text + offset, static_cast<std::size_t>(chunk));
        const int written = usbhid_write_report(report);
        if (written < 0) return write_failed();
        if (verbose()) std::printf("Sent %d bytes\n", written);
    }
    return 0;
}

int usbhid_write_block(const unsigned char* block, int length) {
    discard_stale_input();
    start_timing();
    if (length > kMaxTransfer) return 12;
    // Rounds up: 124 bytes need 2 reports, 125 need 3. A length of 0 gives none, so nothing is
    // written and the result is 0.
    const int n = (length + kBlockPayload - 1) / kBlockPayload;
    unsigned char report[kReportSize];
    for (int k = 1; k <= n; ++k) {
        const int offset = (k - 1) * kBlockPayload;
        const int chunk = length - offset < kBlockPayload ? length - offset : kBlockPayload;
        std::memset(report, 0, sizeof report);
        report[0] = kReportId;
        std::memcpy(report + 1, block + offset, static_cast<std::size_t>(chunk));
        // The id takes byte 0 and the data bytes 1 to 62, which leaves byte 63 for the sequence
        // mark.
        report[kReportSize - 1] = sequence_byte(k, n);
        const int written = usbhid_write_report(report);
        if (written < 0) return write_failed();
        if (verbose()) std::printf("Sent %d bytes\n", written);
    }
    return 0;
}

}  // namespace tav
