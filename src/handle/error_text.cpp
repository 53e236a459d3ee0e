// SPDX-License-Identifier: MIT
// Every error code of the handle API, named once and turned into text here,
// with the one table that turns results and board codes into errno values.
#include <cerrno>

#include "export.h"
#include "tav.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
    int error_number;
};

// errno as the kernel's I2C adapters report the same event. A failed read or
// write is EIO (the handle is dead, but the board may still be there); only
// an unplug is ENODEV.
constexpr ErrorText kErrorTexts[] = {
    {0, "success", 0},
    {TAV_EINVAL, "invalid argument (nothing was sent)", EINVAL},
    {TAV_ENOBOARD, "no such board is attached", ENOENT},
    {TAV_EBUSY, "the board is in use by another program", EBUSY},
    {TAV_ETIMEDOUT, "the board did not reply in time", ETIMEDOUT},
    {TAV_EIO, "input/output error on the board", EIO},
    {TAV_EUNPLUGGED, "the board has been unplugged", ENODEV},
    {TAV_EPROTO, "the board's reply was malformed or incomplete", EPROTO},
    {TAV_EBOARD, "the board reported an error", EIO},
    {TAV_ERANGE, "the buffer is too small (nothing was written)", ERANGE},
    {TAV_ENOMEM, "out of memory", ENOMEM},
    {TAV_EACCES, "permission denied opening the board (is the udev rule installed?)", EACCES},
    {TAV_EHID, "HID support cannot be loaded", ELIBACC},
    {TAV_ENOTSUP, "the board cannot do this", EOPNOTSUPP},
    {TAV_EFORKED, "opened by another process: open the board again", EBADF},
    {TAV_ECANCELED, "the call was cancelled", ECANCELED},
};

struct BoardCode {
    int code;
    const char* name;
    int error_number;
};

// What the board refuses before any bus traffic is EINVAL (a port, pin or
// value it does not have) or EOPNOTSUPP (a command or length it cannot
// carry); what the bus refused is ENXIO for the address and EREMOTEIO for a
// later byte.
constexpr BoardCode kBoardCodes[] = {
    {TAV_BOARD_UNKNOWN_COMMAND, "UNKNOWN_COMMAND", EOPNOTSUPP},
    {TAV_BOARD_MALFORMED, "MALFORMED", EPROTO},
    {TAV_BOARD_NO_PORT, "NO_PORT", EINVAL},
    {TAV_BOARD_NO_PIN, "NO_PIN", EINVAL},
    {TAV_BOARD_NACK, "NACK", ENXIO},
    {TAV_BOARD_REGISTER_RANGE, "REGISTER_RANGE", EREMOTEIO},
    {TAV_BOARD_BAD_LENGTH, "BAD_LENGTH", EOPNOTSUPP},
    {TAV_BOARD_BAD_MODE, "BAD_MODE", EPERM},
    {TAV_BOARD_BAD_VALUE, "BAD_VALUE", EINVAL},
    {TAV_BOARD_BAD_SEQUENCE, "BAD_SEQUENCE", EPROTO},
    {TAV_BOARD_DATA_NACK, "DATA_NACK", EREMOTEIO},
    {TAV_BOARD_DEVICE_FAILED, "DEVICE_FAILED", EIO},
};

const ErrorText* error_entry(int code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

const BoardCode* board_entry(int code) {
    for (const BoardCode& entry : kBoardCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

TAV_EXPORT const char* tav_strerror(int code) {
    const ErrorText* entry = error_entry(code);
    return entry != nullptr ? entry->text : "unknown error code";
}

TAV_EXPORT const char* tav_board_code_name(int board_code) {
    const BoardCode* entry = board_entry(board_code);
    return entry != nullptr ? entry->name : "UNKNOWN";
}

TAV_EXPORT int tav_errno(int result, int board_code) {
    if (result == TAV_EBOARD) {
        const BoardCode* entry = board_entry(board_code);
        return entry != nullptr ? entry->error_number : EIO;
    }
    const ErrorText* entry = error_entry(result);
    return entry != nullptr ? entry->error_number : EIO;
}
