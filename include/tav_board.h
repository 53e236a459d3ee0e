/* SPDX-License-Identifier: MIT */
/*
 * libtav handle API: one tav_board per opened board.
 *
 * Included by tav.h; a host includes tav.h and may use both APIs.
 *
 * Conventions:
 *  - Every function that can fail returns 0 or a negative TAV_E... code;
 *    tav_strerror() turns any code into text. When the board itself answers
 *    with a failure reply, the result is TAV_EBOARD and tav_board_error()
 *    gives the board's own code and message.
 *  - Every pointer and length is checked. A buffer that is too small returns
 *    TAV_ERANGE and nothing is written to it.
 *  - Calls on different boards run in parallel. Calls on one board from
 *    several threads are serialised: each waits its turn, none returns busy.
 *  - Each board has a reply timeout (default TAV_DEFAULT_TIMEOUT_MS); a reply
 *    that is not complete within it returns TAV_ETIMEDOUT.
 *  - Replies carry no sequence number, so the library keeps the reply stream
 *    in step with the commands (see "Reply alignment" below).
 *  - An opened board is locked against every other opener, in this process
 *    or another, through either API (an advisory lock on its hidraw node,
 *    released by tav_board_close() or when the holding process ends).
 *  - Once a board is unplugged or its I/O fails, every later call on it
 *    returns TAV_EUNPLUGGED or TAV_EIO at once; close it and open it anew.
 *  - Handles belong to the process that opened them: in a forked child the
 *    inherited handles return TAV_EFORKED and hold nothing (see
 *    tav_board_close). A wait can be ended from any thread or a signal
 *    handler with tav_board_cancel().
 *  - Nothing is printed.
 */
#ifndef TAV_BOARD_H
#define TAV_BOARD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tav_board tav_board;

/* ------------------------------------------------------------------------
 * Error codes of the handle API (a space of their own, all negative)
 * ------------------------------------------------------------------------ */

#define TAV_EINVAL      (-1)   /* an argument is invalid (null pointer, out of range); nothing was sent */
#define TAV_ENOBOARD    (-2)   /* no such board is attached (or the path is no board of this kind) */
#define TAV_EBUSY       (-3)   /* the board is in use by another opener (see tav_board_holder) */
#define TAV_ETIMEDOUT   (-4)   /* no complete reply within the board's timeout */
#define TAV_EIO         (-5)   /* reading from or writing to the board failed */
#define TAV_EUNPLUGGED  (-6)   /* the board is gone (unplugged) */
#define TAV_EPROTO      (-7)   /* the reply was malformed, or lacks what was asked */
#define TAV_EBOARD      (-8)   /* the board answered with a failure; see tav_board_error() */
#define TAV_ERANGE      (-9)   /* a caller's buffer is too small; nothing was written to it */
#define TAV_ENOMEM      (-10)  /* out of memory */
#define TAV_EACCES      (-11)  /* no permission to open the board's node (see the udev rule) */
#define TAV_EHID        (-12)  /* HID support cannot be loaded */
#define TAV_ENOTSUP     (-13)  /* the board cannot do this */
#define TAV_EFORKED     (-14)  /* the handle was opened by the parent of this forked process */
#define TAV_ECANCELED   (-15)  /* tav_board_cancel() or tav_board_close() ended the call */

/* Static English text for any code of the handle API (and 0); never null.
 * An unknown code gets a text that says so. */
const char *tav_strerror(int code);

/* The board's own failure codes, as tav_board_error() gives them after a
 * TAV_EBOARD result. Each comes with the message text the board sends. */
enum tav_board_code {
    TAV_BOARD_UNKNOWN_COMMAND = 0x01,  /* "unknown command" */
    TAV_BOARD_MALFORMED       = 0x02,  /* "malformed command" */
    TAV_BOARD_NO_PORT         = 0x03,  /* "no such port" */
    TAV_BOARD_NO_PIN          = 0x04,  /* "no such pin" */
    TAV_BOARD_NACK            = 0x05,  /* "no device at address": the address was not acknowledged */
    TAV_BOARD_REGISTER_RANGE  = 0x06,  /* "register out of range" */
    TAV_BOARD_BAD_LENGTH      = 0x07,  /* "bad transfer length" */
    TAV_BOARD_BAD_MODE        = 0x08,  /* "bad pin mode" (also a write to an input pin) */
    TAV_BOARD_BAD_VALUE       = 0x09,  /* "bad value" (level, flag, LED digit, clock, width) */
    TAV_BOARD_BAD_SEQUENCE    = 0x0A,  /* "bad block sequence" */
    TAV_BOARD_DATA_NACK       = 0x0B,  /* "data not acknowledged": a byte after the address */
    TAV_BOARD_DEVICE_FAILED   = 0x0C   /* a device model failed (the virtual board) */
};

/* The name of a board code without its prefix ("NACK", "NO_PORT"), or
 * "UNKNOWN" for a code outside the table; never null. */
const char *tav_board_code_name(int board_code);

/* The errno value (positive) that a program using the Linux I2C and GPIO
 * interfaces expects for a result of this API, as the kernel's I2C adapters
 * report faults: an address not acknowledged is ENXIO, a data byte not
 * acknowledged EREMOTEIO, a timeout ETIMEDOUT, a board gone ENODEV, what the
 * board cannot do EOPNOTSUPP. board_code is used only for TAV_EBOARD (the
 * code tav_board_error() gives). 0 for 0; EIO for an unknown result. */
int tav_errno(int result, int board_code);

/* The library's package version, "MAJOR.MINOR.PATCH" (the version of the
 * libtav1 package and of the Python package); static, never null. The flat
 * API's TAV_GetLibraryVersion() gives a fixed constant of its own. */
const char *tav_version(void);

/* ------------------------------------------------------------------------
 * Discovery and opening
 * ------------------------------------------------------------------------ */

#define TAV_INFO_TEXT 256

/* One attached board interface, as plain data. Texts are UTF-8, zero
 * terminated, cut to fit (a cut serial is marked by serial_cut). What the
 * device does not have (or lost while it was leaving) is empty, a release
 * of 0, an interface_number of -1. */
struct tav_board_info {
    char serial[TAV_INFO_TEXT];
    char path[TAV_INFO_TEXT];          /* the hidraw node, e.g. /dev/hidraw3 */
    char manufacturer[TAV_INFO_TEXT];
    char product[TAV_INFO_TEXT];
    unsigned short release;            /* bcdDevice, e.g. 0x0100 */
    int interface_number;
    int serial_cut;                    /* 1 when serial was longer than the field */
};

/* Lists the attached boards into out (capacity entries; out may be null when
 * capacity is 0), in the system's enumeration order. Boards may come and go
 * meanwhile: one that leaves is listed or not, never a fault. Returns the
 * number of boards attached, which may exceed capacity (only capacity
 * entries are written), or a negative code. */
int tav_board_list(struct tav_board_info *out, int capacity);

/* Opens the board with this serial number (exact comparison), or the first
 * board when serial is null, and locks it against every other opener.
 * *board receives the handle, or null on failure.
 * Returns 0; TAV_EINVAL (board null); TAV_ENOBOARD; TAV_EBUSY (held by
 * another opener: tav_board_holder() names it); TAV_EACCES; TAV_EHID;
 * TAV_EIO; TAV_ENOMEM. */
int tav_board_open(const char *serial, tav_board **board);

/* As tav_board_open(), for the board at a hidraw path as tav_board_list()
 * gives it (/dev/hidraw3), or any path that leads to that node as
 * hid_open_path() would open it: a udev symlink (/dev/tav0), another
 * spelling (/dev/./hidraw3). The node is found by its device number, and the
 * handle's path (tav_board_path()) is the node's own, /dev/hidraw3; one node
 * is one board, so a second open by another name is TAV_EBUSY. Only that
 * node is looked at, no other board: a path that leads to no node of a board
 * of this kind (or to nothing) gives TAV_ENOBOARD. */
int tav_board_open_path(const char *path, tav_board **board);

/* The process id that held the board when the calling thread's last
 * tav_board_open*() returned TAV_EBUSY, or 0 when it is not known. */
long tav_board_holder(void);

/* Closes the board and releases its lock. A null, closed or unknown handle
 * is ignored: a handle is never an address, and a closed handle never names
 * a later board (every call on it returns TAV_EINVAL), however often boards
 * are opened and closed. A call running on the board in another thread is
 * cancelled (it returns TAV_ECANCELED within about 100 ms) and the close
 * waits for it to return; calls waiting their turn return TAV_EINVAL.
 *
 * From a signal handler (or a trace callback) on a thread that is inside a
 * call on this board, the close is deferred: it returns at once, the handle
 * is invalid from then on, the interrupted call returns TAV_ECANCELED (or
 * its result, when it had already finished its exchange), and the board is
 * released as that call returns. That is the one close that is
 * async-signal-safe; a close of any other board from a signal handler is
 * not.
 *
 * After fork(), a child's inherited handles hold neither the lock nor the
 * board's descriptor (both are replaced by placeholders in the child at the
 * fork), and every call on them returns TAV_EFORKED; the child's close
 * frees them without touching the parent's board, whose lock stays the
 * parent's. */
void tav_board_close(tav_board *board);

/* Ends the call in flight on the board, and every call waiting its turn on
 * it, with TAV_ECANCELED within about 100 ms (a call that has finished its
 * exchange returns its result). Calls made after it are not affected. The
 * reply of a cancelled command may still come: the next call
 * re-synchronises the stream first. Async-signal-safe and callable from any
 * thread (atomics alone, no lock, no allocation). Returns 0; TAV_EINVAL
 * (null, closed or closing board); TAV_EFORKED (a board of the parent
 * process). */
int tav_board_cancel(tav_board *board);

/* Sets the reply timeout of this board in milliseconds; 0 waits without
 * bound. The default, TAV_DEFAULT_TIMEOUT_MS, is longer than any correct
 * exchange takes (a 4089-byte read at a 10 kHz clock takes about 4 s).
 * Returns 0; TAV_EINVAL. */
#define TAV_DEFAULT_TIMEOUT_MS 5000u
int tav_board_set_timeout(tav_board *board, unsigned milliseconds);
int tav_board_get_timeout(const tav_board *board, unsigned *milliseconds);

/* The serial number and hidraw path of an open board, UTF-8 with a zero
 * byte, into a buffer of size bytes. Returns 0; TAV_EINVAL; TAV_ERANGE. */
int tav_board_serial(const tav_board *board, char *buffer, size_t size);
int tav_board_path(const tav_board *board, char *buffer, size_t size);

/* The board's own failure of the last call on this board, when that call
 * returned TAV_EBOARD: its error code into *board_code and its message
 * (without the trailing newline, zero terminated) into message (size
 * bytes). Either may be null. Returns 0; 1 when the last call did not end
 * with a failure reply (nothing written); TAV_EINVAL; TAV_ERANGE (message
 * too small: nothing written to it, *board_code still written). */
int tav_board_error(const tav_board *board, int *board_code, char *message, size_t size);

/* Reports as they cross the wire, for diagnostics: direction 0 for a report
 * sent to the board, 1 for one received (each 64 bytes with its report ID).
 * Called on the thread of the call, with the board's call in progress; it
 * must not call into this board. fn null switches tracing off. Returns 0;
 * TAV_EINVAL. */
typedef void (*tav_trace_fn)(void *context, int direction, const unsigned char *report,
                             size_t length);
int tav_board_set_trace(tav_board *board, tav_trace_fn fn, void *context);

/* ------------------------------------------------------------------------
 * Reply alignment
 *
 * The board's replies carry no sequence number, so the library keeps count
 * of the answers the stream still owes and marks points in it with
 * commands whose answers are constant and can be told apart: the presence
 * check, and the firmware and hardware version reads, whose replies a board
 * is asked for once per handle. Nothing is decided by time: once the faults
 * stop, a board returns its own replies again within a call or two (also
 * on the next handle opened on its node), whatever its timeout.
 *
 * Default mode. Before each command every report already waiting is dropped.
 * After a call that did not end cleanly (timeout, read failure, a report of
 * the wrong length or ID, a reply that does not fit its command: wrong
 * shape, more or fewer values than asked, a field that does not parse, a
 * marker answer to a command that cannot have it) and before a new
 * handle's first command, the next call re-synchronises first: it writes a
 * marker of a kind nothing owed shares, twice, and drops everything until
 * that answer comes twice in a row. So a late reply, a stray or a duplicate
 * is never taken for a later call's reply when it is already waiting at the
 * next write, and a shift never outlives the first reply that shows it.
 * What default mode cannot see is a report that first becomes readable
 * after the next command was written (a copy or stray one USB frame behind
 * its reply) and that has the shape of that command's reply: that call then
 * returns the other reply's data as its own (docs/reply-alignment.md has
 * the figures).
 *
 * Checked mode. Each command is followed by a check, written with it: a
 * marker of another kind than the command's own and, where there is a
 * choice, another than the last call's, so that neither a copy of the
 * reply nor an earlier call's late reply and check pass for this call's.
 * Between the command and the check's answer exactly one reply is taken:
 * junk, identical copies of it and marker answers of other kinds are passed
 * over; a second, different reply, or the check's answer where the reply
 * belongs, fails the call with TAV_EPROTO (and the stream is
 * re-synchronised by the next call). A failure reply counts as the board's
 * only once the check shows that it was this command's. It costs one more
 * report each way, written right behind the command, and the version reads
 * once per handle (docs/reply-alignment.md has the measured cost). Where
 * copies come singly behind real reports, it returns no other command's
 * data. Its limit: what the host reads can only be proven against the
 * faults a board makes; two copies in a row can stand for a reply and its
 * check's answer, and a reply the board never sends, with a report of the
 * right shape standing in for it, cannot be told from the reply itself
 * (docs/reply-alignment.md names the cases). Use it where a wrong value is
 * worse than a failed call: production test, calibration, anything that
 * must not be wrong. Off by default.
 * ------------------------------------------------------------------------ */

/* Switches checked mode on (on nonzero) or off for this board; a new board
 * starts in default mode. Returns 0;
 * TAV_EINVAL. */
int tav_board_set_checked(tav_board *board, int on);
/* 1 when checked mode is on, 0 when off; TAV_EINVAL. */
int tav_board_get_checked(const tav_board *board);

/* ------------------------------------------------------------------------
 * Board control
 * ------------------------------------------------------------------------ */

/* Presence check. 0 when the board answers PONG; TAV_EPROTO otherwise. */
int tav_ping(tav_board *board);

/* Firmware / hardware version text with its zero byte into version (size
 * bytes; 32 always suffice). */
int tav_firmware_version(tav_board *board, char *version, size_t size);
int tav_hardware_version(tav_board *board, char *version, size_t size);

int tav_identify(tav_board *board);
int tav_reset(tav_board *board);

/* LED blink mode 0 to 9. */
int tav_set_led(tav_board *board, unsigned mode);

/* Raw channel: sends command (length bytes, 1 to 4096) unchanged and copies
 * the reply line (up to and including its newline) and a zero byte into
 * reply (size bytes; 4097 always suffice). *reply_length (may be null)
 * receives the reply's length without the zero byte. A reply with status
 * '0' returns TAV_EBOARD with the reply still copied. The command must end
 * with a newline: one without it would leave the board waiting (TAV_EINVAL,
 * nothing sent). */
int tav_raw(tav_board *board, const char *command, size_t length, char *reply, size_t size,
            size_t *reply_length);

/* ------------------------------------------------------------------------
 * I2C (port 0 to 255, address 0x00 to 0x7F)
 * ------------------------------------------------------------------------ */

/* Lists the addresses that answer on a port, ascending as the board reports
 * them. *count receives their number (0 to 255), which may exceed capacity:
 * then TAV_ERANGE and nothing is written to addresses. */
int tav_i2c_scan(tav_board *board, unsigned port, unsigned char *addresses, size_t capacity,
                 size_t *count);

/* Sets a port's bus clock in hertz (1 to 1000000 on the common boards; the
 * board refuses what it cannot do with TAV_EBOARD). */
int tav_i2c_set_clock(tav_board *board, unsigned port, unsigned long hertz);

/* The clock this handle last set on the port: 0 with *hertz, or TAV_ENOTSUP
 * when it has not set one (the board cannot report its clock). */
int tav_i2c_get_clock(tav_board *board, unsigned port, unsigned long *hertz);

/* Register read and write. register_length is the number of register
 * address bytes, most significant first (0 to TAV_I2C_MAX_REGISTER_LENGTH;
 * 0 continues at the device's address pointer); reg must fit in them. The
 * board refuses longer register addresses, so they are TAV_EINVAL here and
 * nothing is sent. Reads carry 1 to 4089 bytes, writes 1 to 4080. A read
 * stores data only when all length bytes arrived. */
#define TAV_I2C_MAX_REGISTER_LENGTH 2u
#define TAV_I2C_MAX_READ  4089u
#define TAV_I2C_MAX_WRITE 4080u
int tav_i2c_read(tav_board *board, unsigned port, unsigned address, unsigned long reg,
                 unsigned register_length, unsigned char *data, size_t length);
int tav_i2c_write(tav_board *board, unsigned port, unsigned address, unsigned long reg,
                  unsigned register_length, const unsigned char *data, size_t length);

/* ------------------------------------------------------------------------
 * GPIO (port 'A' to 'H', pin 0 to 255)
 * ------------------------------------------------------------------------ */

int tav_gpio_write(tav_board *board, char port, unsigned pin, int value);
/* *value receives the pin's level (or an analog pin's 8-bit value). */
int tav_gpio_read(tav_board *board, char port, unsigned pin, unsigned char *value);
/* PWM on with the two board values (enable 1), or off (enable 0; the values
 * are ignored). The values (0 to 0xFFFFFFFF) are sent as given; their
 * meaning and units are the board firmware's, which documents none. */
int tav_gpio_pwm(tav_board *board, char port, unsigned pin, int enable, unsigned long value1,
                 unsigned long value2);

/* Pin modes: the numbers of the flat API's GPIO v2 exports. The board names
 * its modes by token only ("O1".."O5", "I1".."I4", "A1") and documents
 * nothing electrical (drive type, pull resistors, analog range): which
 * circuit each selects is the board's. What it does with them: an output
 * mode drives the level it is set with and reads it back; an input mode
 * reads the level on the pin; the analog mode reads an 8-bit value. */
enum tav_pin_mode {
    TAV_PIN_DEFAULT = 1,   /* "-": as configured */
    TAV_PIN_OUTPUT1 = 10, TAV_PIN_OUTPUT2, TAV_PIN_OUTPUT3, TAV_PIN_OUTPUT4, TAV_PIN_OUTPUT5,
    TAV_PIN_INPUT1 = 20, TAV_PIN_INPUT2, TAV_PIN_INPUT3, TAV_PIN_INPUT4,
    TAV_PIN_ANALOG = 30
};

/* Sets a pin's mode. Output modes (and TAV_PIN_DEFAULT) are set with a write
 * of value (0 or 1); input and analog modes with a read, whose value is
 * stored through value when it is not null. */
int tav_gpio_set_mode(tav_board *board, char port, unsigned pin, int mode, int value,
                      unsigned char *value_read);

/* A pin's mode (a tav_pin_mode) and value as the board reports them; either
 * pointer may be null. */
int tav_gpio_get_config(tav_board *board, char port, unsigned pin, int *mode, unsigned char *value);

#ifdef __cplusplus
}
#endif

#endif /* TAV_BOARD_H */
