// SPDX-License-Identifier: MIT
// Every result code of the flat API, named once and turned into text here.
#include "export.h"
#include "tav.h"

namespace {

// Turns a result code into English by searching a constant table from the top, with a fixed text
// for numbers the table lacks. It uses no lock, session or board, so a host may call it at any
// time, even while a command is running.
struct ResultText {
    int code;
    const char* text;
};

// The first row with a matching code wins, so a second row for the same number would never be
// reached. A number with several meanings therefore has one row that names them all:
// TAV_BAD_REPORT_LENGTH also stands for Status::scan_overflow, and the row for TAV_NO_DEVICE
// covers the -2 that scan() returns for an interface without a serial number. A new Status needs a
// case in flat_transport_code and, if its number is new, a row here.
constexpr ResultText kResultTexts[] = {
    {TAV_OK, "success"},
    {TAV_BAD_ARGUMENT,
     "an argument is outside its set, nothing was sent (connection exports: no board was opened, "
     "no board found, or a null handle)"},
    {2, "no board at that position, or the last board scan failed"},
    {3, "no serial number is stored at that position"},
    {4, "the serial number is longer than the buffer size given"},
    {-1,
     "HID support cannot be loaded, or an exception was caught during the board scan "
     "(TAV_GpioSetConfig always returns this)"},
    {TAV_NO_DEVICE, "no board is open (or the board scan met an interface without serial number)"},
    {-3, "there is no current device to close, or the handle is not a board this library has open"},
    {-5, "an exception was caught during the board scan"},
    {TAV_GPIO_BAD_MODE, "the pin-mode number is not accepted by this command; nothing was sent"},
    {TAV_REPLY_TIMEOUT, "the board did not reply in time (or board error code 0x0B)"},
    {TAV_I2C_BAD_WIDTH, "the I2C data width must be 8"},
    {TAV_BAD_REPORT_LENGTH,
     "a reply report was not 64 bytes long, or the I2C scan found more devices than the "
     "capacity given"},
    {TAV_I2C_EMPTY_WRITE, "an I2C write needs at least one byte"},
    {TAV_BAD_STATUS, "the reply's status is neither success nor failure"},
    {TAV_BAD_REPORT_ID, "a reply report carried a report ID other than 1"},
    {TAV_BAD_REPLY_START, "the reply did not begin with '<'"},
    {TAV_REPLY_TOO_LONG, "the reply was longer than the 4096-byte reply buffer and was dropped"},
    {TAV_MALFORMED_REPLY, "the reply is malformed"},
    {TAV_REPLY_INCOMPLETE, "the reply lacks what the command asked for; nothing was stored (or board error code 0xB3)"},
    {TAV_FAILURE_WITHOUT_CODE, "the board reported a failure without an error code (or board error code 0xB4)"},
    {TAV_BUSY, "another board command is in progress; nothing was done"},
    {TAV_WRITE_FAILED, "writing to the board failed; the board has been closed"},
    {TAV_GPIO_WRITE_FAILED, "writing to the board failed; the board has been closed"},
    {TAV_TEXT_TOO_LONG, "the command is longer than 4096 bytes; nothing was sent"},
    {TAV_READ_NO_DEVICE, "no board is open while waiting for the reply"},
    {TAV_READ_FAILED, "reading from the board failed"},
    {TAV_PING_FAILED, "the board answered the presence check with a failure"},
    {TAV_PING_NOT_PONG, "the board did not answer the presence check with PONG"},
    {TAV_VERSION_FAILED, "the board refused to report its version"},
    {TAV_IDENTIFY_FAILED, "the board refused to identify itself"},
    {TAV_RESET_FAILED, "the board refused the reset or LED command"},
    {TAV_CUSTOM_FAILED, "the board answered the custom command with a failure"},
    {TAV_VERSION_TOO_LONG, "the version text is longer than the buffer size given"},
    {TAV_FIELD_TOO_LONG, "the reply holds more data than requested, or a field too long for the library"},
    {TAV_I2C_READ_RUNTIME_ERROR, "a runtime error was caught during the I2C read"},
    {TAV_I2C_READ_EXCEPTION, "an exception was caught during the I2C read"},
    {TAV_I2C_READ_UNKNOWN_FAILURE, "an unknown failure was caught during the I2C read"},
    {TAV_I2C_WRITE_RUNTIME_ERROR, "a runtime error was caught during the I2C write"},
    {TAV_I2C_WRITE_EXCEPTION, "an exception was caught during the I2C write"},
    {TAV_I2C_WRITE_UNKNOWN_FAILURE, "an unknown failure was caught during the I2C write"},
};

// Board failures reach the host as the board's own number (command_code returns failure_code
// unchanged), so codes missing from the table are normal. A board code that equals a listed number
// gets that row's text instead, which is why some rows mention a board error code as well.
constexpr const char* kUnknownCode = "not a code of this library (a board error code, perhaps)";

}  // namespace

// The result is never null and points to a string literal: the caller must not free or change it,
// and a later call does not overwrite it.
TAV_EXPORT const char* TAV_GetResultText(int code) {
    for (const ResultText& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    return kUnknownCode;
}
