// SPDX-License-Identifier: MIT
// The board commands, written once for both APIs. Each takes the session of
// the board (the flat API's has no device when none is current) and returns
// a Status, which each API turns into its own codes. None of them takes the
// busy mark or a lock: the caller's frame does.
#pragma once

#include <cstdint>

#include "session/status.h"

namespace tav {

struct Session;

namespace command {

// Board control. ping copies a failure reply into failed_reply (4096 bytes)
// when it is not null.
Status ping(Session* s, char* failed_reply);
Status version(Session* s, bool hardware, char* version, unsigned size);
Status identify(Session* s);
Status reset(Session* s);
Status set_led(Session* s, int mode);
// The host's bytes unchanged; the whole reply (4096 bytes, zero after its
// newline) into reply. ok; malformed_reply (reply untouched); custom_failed;
// bad_status.
Status raw(Session* s, const char* command, int length, char* reply);

// I2C. set_clock sets *answered when the board took the command (status '1'
// or '0'), which is when a clock cache follows it.
Status i2c_scan(Session* s, int port, unsigned char* count, unsigned char* addresses, int capacity, char* message);
Status i2c_set_clock(Session* s, int port, int frequency, bool* answered);
Status i2c_read(Session* s, int port, int device_address, int register_address, int register_address_length,
                unsigned length, unsigned char* data, int data_width, char* message);
Status i2c_write(Session* s, int port, int device_address, int register_address, int register_address_length,
                 unsigned length, const unsigned char* data, int data_width, char* message);
// The longest transfers the buffers carry.
inline constexpr unsigned kMaxI2cRead = 4089;
inline constexpr unsigned kMaxI2cWrite = 4080;

// GPIO.
Status gpio_write(Session* s, char port, int pin, unsigned char value, char* message);
Status gpio_read(Session* s, char port, int pin, unsigned char* value_out, char* message);
Status gpio_pwm(Session* s, unsigned char enable, char port, int pin, unsigned pwm_value1, unsigned pwm_value2,
                char* message);
Status gpio_write_mode(Session* s, unsigned char mode, char port, int pin, unsigned char value);
Status gpio_read_mode(Session* s, unsigned char mode, char port, int pin, unsigned char* value_out);
Status gpio_get_config(Session* s, char port, int pin, unsigned char* mode_out, unsigned char* value_out);

}  // namespace command
}  // namespace tav
