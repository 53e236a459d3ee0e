/* SPDX-License-Identifier: MIT */
/*
 * libtav: host library for the TAV USB HID board (vendor 0x0483, product 0xDADA).
 *
 * The board offers I2C master ports, GPIO pins (write, read, PWM, pin modes),
 * a status LED, identification, reset and a raw command channel. Every board
 * command is one exchange: the library sends one command line (or one binary
 * I2C transfer block) in 64-byte HID output reports and waits for one reply
 * line in 64-byte HID input reports.
 *
 * Two interfaces share one core. New programs should use the handle API of
 * tav_board.h (included at the end): one tav_board per opened board, several
 * boards and threads at once, a reply timeout by default, negative error
 * codes. The flat TAV_ interface below works on one current board per
 * process and is kept for the programs written for it.
 *
 * Replies are kept in step with their commands in both: input waiting before
 * a command is dropped, and after an exchange that did not end cleanly
 * (timeout, read failure, malformed or rejected report) the next exchange
 * first sends a presence check and drops everything up to and including its
 * PONG, so a late reply is never taken for a later command's. A signal that
 * interrupts a wait does not fail it.
 *
 * Opening a board takes an exclusive advisory lock (flock) on its hidraw
 * node; a second opener, in this process or another, through either API, is
 * refused until the first closes it or its process ends.
 *
 * Conventions shared by every export:
 *  - The result is a signed 32-bit code; 0 is success. The codes are listed
 *    below with their names; TAV_GetResultText() turns any of them into text.
 *  - Outputs are written through the caller's pointers, only on the paths
 *    each export names. Pointers are not tested for null unless said so.
 *  - Board commands run one at a time. A board command called while another
 *    one is in progress (for example on a second thread) returns TAV_BUSY and
 *    does nothing. The connection exports (scan, serial look-up, open, close)
 *    are serialised with each other and with the board commands by one
 *    process-wide lock: a close waits for a running command to finish, and
 *    no command runs on a device that another thread is closing. The
 *    version, verbosity, timeout and clock-query exports take no lock.
 *  - No export throws.
 *
 * The library starts no threads and allocates nothing on the command path.
 * Diagnostics go to standard output while Set_HID_GlobalVerbose(1) is in force.
 */
#ifndef TAV_H
#define TAV_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The device handle of hidapi, declared exactly as hidapi declares it, so that
 * a host needs no hidapi header and may include both. */
struct hid_device_;
typedef struct hid_device_ hid_device;

/* ------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------ */

#define TAV_OK                  0
/* Another board command is in progress; nothing was done. */
#define TAV_BUSY                0xC0C0
/* Writing an output report failed; the current device has been closed. */
#define TAV_WRITE_FAILED        0xDEAD
/* Flag OR-ed into the code of a command writer that failed otherwise. */
#define TAV_WRITER_FLAG         ((int)0xEE000000)
/* The command text was longer than 4096 bytes (12 | TAV_WRITER_FLAG). */
#define TAV_TEXT_TOO_LONG       ((int)0xEE00000C)
/* No current device for a command of at most 63 bytes (-2, flag included). */
#define TAV_NO_DEVICE           (-2)
/* A GPIO export whose report write failed (0xDEAD | TAV_WRITER_FLAG). */
#define TAV_GPIO_WRITE_FAILED   ((int)0xEE00DEAD)
/* An argument outside its set, or a number that failed to format; nothing
 * was sent. */
#define TAV_BAD_ARGUMENT        1
/* No reply within the poll budget or the reply timeout (TAV_SetReplyTimeout). */
#define TAV_REPLY_TIMEOUT       11
/* A reply report was not 64 bytes long; also an I2C scan that reports more
 * devices than the host's capacity. */
#define TAV_BAD_REPORT_LENGTH   15
/* A reply report's ID was not 1. */
#define TAV_BAD_REPORT_ID       0xB0
/* The first reply report did not begin with '<'. */
#define TAV_BAD_REPLY_START     0xB1
/* The reply did not end within the 4096-byte reply buffer (65 reports); the
 * rest of it was read and dropped. */
#define TAV_REPLY_TOO_LONG      0xB2
/* A success reply lacks what the command asked for: an I2C read with fewer
 * data bytes than requested, a scan reply without its count or addresses, a
 * GPIO value or mode field without a hexadecimal digit, a binary reply that
 * ends before the length it announced. Nothing was stored. (A board error
 * code 0xB3 of a failure reply reads the same.) */
#define TAV_REPLY_INCOMPLETE    0xB3
/* The board answered with a failure reply that carries no error code (none,
 * an empty one, or 0); the message, if any, is still copied. (A board error
 * code 0xB4 of a failure reply reads the same.) */
#define TAV_FAILURE_WITHOUT_CODE 0xB4
/* No current device while reading the reply. */
#define TAV_READ_NO_DEVICE      ((int)0x80000001)
/* Reading from the device failed. */
#define TAV_READ_FAILED         ((int)0x80000002)
/* The reply does not begin with '<', or a success reply lacks the field that
 * the command expects. */
#define TAV_MALFORMED_REPLY     0xBB
/* The reply's status character is neither '1' nor '0'. */
#define TAV_BAD_STATUS          0x3F
/* Failure replies to the board control commands. */
#define TAV_PING_FAILED         ((int)0x80000003)
#define TAV_PING_NOT_PONG       ((int)0x80000004)
#define TAV_VERSION_FAILED      ((int)0x80000005)
#define TAV_IDENTIFY_FAILED     ((int)0x80000006)
#define TAV_RESET_FAILED        ((int)0x80000007)
#define TAV_CUSTOM_FAILED       ((int)0x80000008)
/* A version text longer than the host's size; nothing was written. */
#define TAV_VERSION_TOO_LONG    0xBAFF1
/* More data than requested in an I2C block read reply, or a reply field too
 * long for the library's field buffer; nothing was written to the host. */
#define TAV_FIELD_TOO_LONG      0xBAFFE
/* I2C data width other than 8. */
#define TAV_I2C_BAD_WIDTH       14
/* I2C write of 0 bytes. */
#define TAV_I2C_EMPTY_WRITE     16
/* Exceptions contained in TAV_I2cRead (1x) and TAV_I2cWrite (2x): a runtime
 * error, another standard exception, anything else. */
#define TAV_I2C_READ_RUNTIME_ERROR    0xEEE11
#define TAV_I2C_READ_EXCEPTION        0xEEE12
#define TAV_I2C_READ_UNKNOWN_FAILURE  0xEEE13
#define TAV_I2C_WRITE_RUNTIME_ERROR   0xEEE21
#define TAV_I2C_WRITE_EXCEPTION       0xEEE22
#define TAV_I2C_WRITE_UNKNOWN_FAILURE 0xEEE23
/* A pin-mode number that the GPIO export does not accept. */
#define TAV_GPIO_BAD_MODE       (-10)

/* A failure reply of an I2C or GPIO command returns the board's own error
 * code, read from the reply as hexadecimal, without any flag; one without a
 * code (none, empty, or 0) returns TAV_FAILURE_WITHOUT_CODE, never 0. */

/* ------------------------------------------------------------------------
 * Library frame
 * ------------------------------------------------------------------------ */

typedef struct TAV_LibraryVersion {
    int major;       /* 1 */
    int minor;       /* 1 */
    int build_date;  /* yymmdd as a decimal number: 181023 */
    int build_time;  /* hhmmss as a decimal number: 175459 */
} TAV_LibraryVersion;

/* Writes the library version into *version. Returns 0. */
int TAV_GetLibraryVersion(TAV_LibraryVersion* version);

/* Writes the four version numbers of TAV_GetLibraryVersion through the four
 * pointers, in that order. All four must be writable. Returns 0. */
int TAV_GetLibraryVersionInt(int* major, int* minor, int* build_date, int* build_time);

/* Switches the transport diagnostics on standard output. Only the low 8 bits
 * of verbose are kept; the diagnostics print while the kept value is exactly
 * 1 (so 257 switches them on and 2 off). Returns the kept value. */
int Set_HID_GlobalVerbose(int verbose);

/* Returns a static English text for a result code of this library; never
 * null. Codes that the library does not produce, such as a board's own error
 * codes, get a text that says so. Some small codes mean different things in
 * the connection exports and in the board commands; the text names both. */
const char* TAV_GetResultText(int code);

/* Bounds the wait for a reply of the flat API's boards. 0 (the default)
 * waits as long as the poll budget allows (weeks: in practice until a report
 * arrives or the device fails). With a nonzero timeout, a board command whose
 * whole reply has not arrived within that many milliseconds returns
 * TAV_REPLY_TIMEOUT. The next board command first re-synchronises (see
 * above), waiting up to one more timeout (5 s when none is set) for the
 * presence check's PONG; if that fails too, it returns TAV_REPLY_TIMEOUT
 * and sends nothing else. Values above INT_MAX are taken as INT_MAX.
 * Returns 0. */
int TAV_SetReplyTimeout(unsigned int milliseconds);

/* ------------------------------------------------------------------------
 * Discovery and connection
 * ------------------------------------------------------------------------ */

/* Lists the HID interfaces with vendor 0x0483 and product 0xDADA and rebuilds
 * the serial table from them (at most 30 serials of at most 24 characters;
 * a longer serial is stored cut to 24 characters).
 *   list: only its low 8 bits count; 1 prints a listing of the boards found
 *         on standard output.
 * Returns the number of interfaces found (not capped at 30); -2 when an
 * interface without a serial number ends the scan (the serials before it
 * stay stored); -1 (list 1, "Exception occurred" printed) or -5 (otherwise)
 * when an exception was caught. A board with two HID interfaces counts twice. */
int TAV_ScanAvailableUsbConnection(int list);

/* Copies the serial number stored at a board position into buffer.
 *   index:  1-based position in the serial table; 0 means 1. Scans first
 *           when no serial is known.
 *   buffer: receives the serial and its terminator; must hold size + 1
 *           wide characters. Written only when the result is 0.
 *   size:   the longest serial, in wide characters, that the caller accepts.
 * Returns 0 written; 1 no board found; 2 position out of range, or the last
 * scan failed; 3 no serial stored at that position; 4 the serial is longer
 * than size (nothing written). */
int TAV_GetSerialNumber(int index, wchar_t* buffer, unsigned int size);

/* Opens a board and makes it the current device.
 *   index:  1 opens the first board in enumeration order; any other value
 *           opens the board whose serial is stored at that position (0 means
 *           position 1, reached by way of its serial).
 *   handle: receives the device of the last successful open that is still
 *           open (null when there is none), also when this open failed.
 * Returns 0 opened; 1 no board was opened (none matches, the open failed, or
 * no serial is known at that position); -1 HID support cannot be loaded.
 * Prints "unable to open device" when no board could be opened. */
int TAV_CommunicationInit(int index, hid_device** handle);

/* Opens the board with the given serial (exact comparison), or the first
 * board when serial is null, and makes it the current device.
 *   handle: receives the device; untouched when the open fails.
 * Returns 0 opened; 1 not opened. */
int TAV_CommunicationInit_withSerial(const wchar_t* serial, hid_device** handle);

/* Closes handle, any board that this library opened and has not closed,
 * current or not, and empties the serial table. When it was the current
 * device there is no current device afterwards; otherwise the current device
 * stays. The handle must not be used afterwards. Returns 0 closed; -3 there
 * is no current device, or handle is not a board this library has open
 * (nothing touched); 1 handle is null while a board is current.
 *
 * The handle is hidapi's own device pointer, and the rule is the strongest
 * such a pointer allows: only a pointer that is a board open now is closed.
 * A second close of a handle is harmless until the next open; after it, the
 * memory allocator may have given the closed device's address to the new
 * board, and a close (or use) of the old value then acts on the new board:
 * nothing can tell the two apart. Set a closed handle to NULL, or use the
 * handle API (tav_board.h), whose handles are never reused. */
int TAV_CommunicationClose(hid_device* handle);

/* ------------------------------------------------------------------------
 * Board commands: codes common to all of them
 *
 * Every board command can return TAV_BUSY; a writer failure (TAV_NO_DEVICE
 * when no board is open, TAV_WRITE_FAILED, TAV_TEXT_TOO_LONG; the GPIO
 * exports flag the failed write as TAV_GPIO_WRITE_FAILED); a reader failure
 * (TAV_REPLY_TIMEOUT, TAV_BAD_REPORT_LENGTH, TAV_BAD_REPORT_ID,
 * TAV_BAD_REPLY_START, TAV_REPLY_TOO_LONG, TAV_READ_NO_DEVICE,
 * TAV_READ_FAILED); and TAV_MALFORMED_REPLY or TAV_BAD_STATUS for a reply
 * whose head is malformed. The lists below add each export's own codes.
 * ------------------------------------------------------------------------ */

/* Presence check: sends ">P". Returns 0 when the board answers "PONG";
 * TAV_PING_NOT_PONG for any other first field; TAV_PING_FAILED for a failure
 * reply, which is also printed on standard output (control bytes other than
 * the newline as \xNN escapes); TAV_MALFORMED_REPLY for a
 * success reply without a field; TAV_FIELD_TOO_LONG for a field of 32
 * characters or more. */
int TAV_CheckTargetReady(void);

/* Firmware / hardware version text.
 *   version: receives the text and its zero byte; must hold size + 1 bytes.
 *            Written only when the result is 0.
 *   size:    the longest text the caller accepts (at most 31 can arrive).
 * Returns 0; TAV_VERSION_TOO_LONG when the text is longer than size;
 * TAV_VERSION_FAILED for a failure reply; TAV_MALFORMED_REPLY for a success
 * reply without a field; TAV_FIELD_TOO_LONG for a field of 32 characters or
 * more. */
int TAV_GetFirmwareVersion(char* version, unsigned int size);
int TAV_GetHardwareVersion(char* version, unsigned int size);

/* Makes the board identify itself. Returns 0; TAV_IDENTIFY_FAILED for a
 * failure reply. */
int TAV_IdentifyTarget(void);

/* Resets the board. Returns 0; TAV_RESET_FAILED for a failure reply. */
int TAV_TargetReset(void);

/* Sets the LED blink mode: the digit '0' + (mode & 0xFF) is sent, unchecked
 * (so 0 to 9 are the digits), except that a mode whose digit would be the
 * newline ((mode & 0xFF) == 0xDA) is refused with TAV_BAD_ARGUMENT, nothing
 * sent: it would end the line early and leave a second command on the
 * board. Returns 0; TAV_RESET_FAILED for a failure reply (the board answers
 * LED and reset alike). */
int TAV_SetLedBlink(int mode);

/* Sends the host's bytes unchanged (no '>' or newline is added) and copies
 * the first 64 bytes of the reply into reply.
 *   command: length bytes; at most 4096. It should hold exactly one command
 *            line: a second one's reply would be left for the next command
 *            (which then re-synchronises).
 *   reply:   must hold 64 bytes. Written whenever the reply begins with '<'.
 *            No zero byte is added; the bytes after the reply's newline are
 *            0, whatever the board's last report held there.
 * Returns 0; TAV_CUSTOM_FAILED for a failure reply; TAV_BAD_STATUS;
 * TAV_TEXT_TOO_LONG for more than 4096 bytes (nothing sent); without a board,
 * TAV_NO_DEVICE for up to 63 bytes and TAV_WRITE_FAILED for more. */
int TAV_CustomCommand(const char* command, int length, char* reply);

/* ------------------------------------------------------------------------
 * I2C
 *
 * message (where present) may be null; otherwise it receives the board's
 * message text with its newline and a zero byte on a failure reply, and is
 * untouched otherwise. 4096 bytes always suffice. A failure reply returns the
 * board's error code (0 when the reply carries none).
 * ------------------------------------------------------------------------ */

/* Lists the device addresses that answer on an I2C port.
 *   count:     receives the number of devices the board reports.
 *   addresses: receives one address byte per device; holds capacity entries.
 *   capacity:  entries in addresses.
 * Returns 0; TAV_BAD_REPORT_LENGTH (15) when more devices are reported than
 * capacity (count holds the reported number, addresses the first capacity
 * of them); the board's code for a failure reply; TAV_FIELD_TOO_LONG for a
 * failure reply whose code field has 64 characters or more;
 * TAV_REPLY_INCOMPLETE for a success reply without its count, or with a
 * count above 0 but no addresses, or that ends before the addresses it
 * announced (nothing stored). The reply is read by its announced length, so
 * an address byte 0x0A does not end it early. */
int TAV_I2cScanBus(int port, unsigned char* count, unsigned char* addresses, int capacity,
                   char* message);

/* Reports the last bus clock sent with TAV_I2cSetFrequency (one value for all
 * ports; 100000 until the first setting). Does not talk to the board and may
 * be called at any time. Returns 0. */
int TAV_I2cGetFrequency(int port, int* frequency);

/* Sets a port's bus clock in hertz. The value kept for TAV_I2cGetFrequency
 * takes frequency whenever the board answered with status '1' or '0'.
 * Returns 0; the board's code for a failure reply; TAV_FIELD_TOO_LONG for a
 * failure reply whose code field has 64 characters or more. */
int TAV_I2cSetFrequency(int port, int frequency);

/* Reads length bytes from a device register. Up to 10 bytes travel as text,
 * from 11 bytes on as a binary transfer block, whose reply is read by the
 * length it announces (a data byte 0x0A does not end it early).
 *   data:       receives length bytes; written only on success, which needs
 *               all length bytes to have arrived (TAV_REPLY_INCOMPLETE
 *               otherwise, nothing stored).
 *   data_width: must be 8.
 * In the block form port must fit 8 bits, device_address 16 bits and
 * register_address_length 8 bits (TAV_BAD_ARGUMENT, nothing sent); text
 * lines carry the full numbers and the board answers for them.
 * Returns 0; TAV_I2C_BAD_WIDTH; TAV_BAD_ARGUMENT for a length above 4089
 * (the longest block reply the reply buffer holds, which also keeps every
 * length within the block's 16-bit field; nothing sent);
 * TAV_FIELD_TOO_LONG when a block reply announces more than length bytes or
 * any text field is 32 characters or longer, or a failure reply's code field
 * is 64 or longer (nothing stored); the board's code for a failure reply; TAV_I2C_READ_RUNTIME_ERROR, TAV_I2C_READ_EXCEPTION,
 * TAV_I2C_READ_UNKNOWN_FAILURE for a contained exception (a line is written
 * to standard error). */
int TAV_I2cRead(int port, int device_address, int register_address, int register_address_length,
                unsigned int length, unsigned char* data, int data_width, char* message);

/* Writes length bytes to a device register (1 to 10 as text, 11 to 4080 as a
 * transfer block; the block form's fields are checked as for TAV_I2cRead).
 * Returns 0; TAV_I2C_BAD_WIDTH; TAV_I2C_EMPTY_WRITE for length 0;
 * TAV_BAD_ARGUMENT for more than 4080 bytes (nothing sent); the board's code
 * for a failure reply; TAV_I2C_WRITE_RUNTIME_ERROR, TAV_I2C_WRITE_EXCEPTION,
 * TAV_I2C_WRITE_UNKNOWN_FAILURE for a contained exception. */
int TAV_I2cWrite(int port, int device_address, int register_address, int register_address_length,
                 unsigned int length, const unsigned char* data, int data_width, char* message);

/* ------------------------------------------------------------------------
 * GPIO
 *
 * port is a letter 'A' to 'H' (upper case); pin is sent as hexadecimal of at
 * least two digits and not checked. A failure reply returns the board's error
 * code (0 when the reply carries none). The GPIO exports flag every writer
 * failure, so a failed report write returns TAV_GPIO_WRITE_FAILED.
 * ------------------------------------------------------------------------ */

/* Drives a pin to value (0 or 1). message as for I2C.
 * Returns 0; TAV_BAD_ARGUMENT for a bad port letter or value. */
int TAV_GpioWrite1(char port, int pin, unsigned char value, char* message);

/* Reads a pin. value_out receives the low 8 bits of the value; written only
 * on success. Returns 0; TAV_BAD_ARGUMENT for a bad port letter;
 * TAV_MALFORMED_REPLY for a success reply without a value field;
 * TAV_REPLY_INCOMPLETE for a value field without a hexadecimal digit;
 * TAV_FIELD_TOO_LONG for a value field of 32 characters or more. */
int TAV_GpioRead1(char port, int pin, unsigned char* value_out, char* message);

/* Sends a pin's PWM setting. Note that enable comes first: 1 sends the two
 * values, 0 switches PWM off and ignores them.
 * Returns 0; TAV_BAD_ARGUMENT for a bad port letter or enable. */
int TAV_GpioPWM(unsigned char enable, char port, int pin, unsigned int pwm_value1,
                unsigned int pwm_value2, char* message);

/* Pin-mode numbers of the "v2" exports, and the token each sends:
 *   0, 1, 2 "-"           (0: TAV_GpioWrite2 only)
 *   10..14  "O1".."O5"
 *   20..23  "I1".."I4"    (TAV_GpioWrite2 sends "O1".."O4" for them)
 *   30      "A1"
 * Any other number returns TAV_GPIO_BAD_MODE, tested before the port. */

/* Writes value (0 or 1) to a pin under a pin mode.
 * Returns 0; TAV_GPIO_BAD_MODE; TAV_BAD_ARGUMENT for a bad port or value. */
int TAV_GpioWrite2(unsigned char mode, char port, int pin, unsigned char value);

/* Reads a pin under a pin mode; value_out as for TAV_GpioRead1.
 * Returns 0; TAV_GPIO_BAD_MODE; TAV_BAD_ARGUMENT; TAV_MALFORMED_REPLY;
 * TAV_FIELD_TOO_LONG. */
int TAV_GpioRead2(unsigned char mode, char port, int pin, unsigned char* value_out);

/* Asks the board for a pin's mode and value. mode_out receives the pin-mode
 * number (1 for "-", 10..14, 20..23, 30), value_out the low 8 bits of the
 * value. Returns 0; TAV_BAD_ARGUMENT; TAV_MALFORMED_REPLY when the reply's
 * mode field is not two characters between separators or is not a known
 * token (nothing written); TAV_REPLY_INCOMPLETE for a value field without a
 * hexadecimal digit (nothing written); TAV_FIELD_TOO_LONG for a value field
 * of 32 characters or more (mode_out already written, value_out not). */
int TAV_GpioGetConfig(char port, int pin, unsigned char* mode_out, unsigned char* value_out);

/* Does nothing and returns -1; kept for hosts that call it. */
int TAV_GpioSetConfig(void);

#ifdef __cplusplus
}
#endif

/* The handle API: one tav_board per opened board. */
#include "tav_board.h"

#endif /* TAV_H */
