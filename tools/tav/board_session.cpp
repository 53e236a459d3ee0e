// Opening the board that -s or -i chose, and closing it on every way out.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "cli.h"
#include "tav.h"

namespace tav_cli {

namespace {

hid_device* g_handle = nullptr;

struct OpenCall {
    const wchar_t* serial;  // null: by position
    int position;
    hid_device* handle;
    int result;
};

void run_open(void* context) {
    auto* call = static_cast<OpenCall*>(context);
    if (call->serial != nullptr) {
        call->result = TAV_CommunicationInit_withSerial(call->serial, &call->handle);
    } else {
        call->result = TAV_CommunicationInit(call->position, &call->handle);
    }
}

std::vector<wchar_t> widen(const std::string& text) {
    const std::size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (length == static_cast<std::size_t>(-1)) {
        die_usage(nullptr, "invalid serial number '%s': not text of this locale", text.c_str());
    }
    std::vector<wchar_t> wide(length + 1, L'\0');
    std::mbstowcs(wide.data(), text.c_str(), length + 1);
    return wide;
}

}  // namespace

void open_board() {
    OpenCall call{nullptr, 1, nullptr, -1};
    std::vector<wchar_t> serial;
    if (!g_options.serial.empty()) {
        serial = widen(g_options.serial);
        call.serial = serial.data();
    } else if (g_options.position > 1) {
        const int count = TAV_ScanAvailableUsbConnection(0);
        if (count >= 0 && g_options.position > count) {
            die("no board at position %d (%d attached)", g_options.position, count);
        }
        call.position = g_options.position;
    }
    // The library prints its own "unable to open device"; ours says which.
    const std::string printed = capture_stdout(run_open, &call);
    if (g_options.verbose) std::fputs(printed.c_str(), stdout);
    if (call.result != 0 || call.handle == nullptr) {
        const char* what = call.serial != nullptr ? "TAV_CommunicationInit_withSerial"
                                                  : "TAV_CommunicationInit";
        if (call.serial != nullptr) {
            die("no board with serial number '%s' could be opened (%s returned %d)",
                g_options.serial.c_str(), what, call.result);
        }
        if (call.position > 1) {
            die("the board at position %d could not be opened (%s returned %d)", call.position,
                what, call.result);
        }
        die("no board could be opened; is one attached? (%s returned %d)", what, call.result);
    }
    g_handle = call.handle;
}

void close_board() {
    if (g_handle == nullptr) return;
    hid_device* handle = g_handle;
    g_handle = nullptr;
    TAV_CommunicationClose(handle);
}

}  // namespace tav_cli
