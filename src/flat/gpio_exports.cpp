// SPDX-License-Identifier: MIT
// The flat GPIO exports: pin write, read and PWM, and the pin-mode ("v2")
// write, read and configuration query.
#include "commands/commands.h"
#include "export.h"
#include "flat/call_frame.h"
#include "tav.h"

using namespace tav;

// Runs single-pin GPIO commands for the flat API, each inside a FlatCall built on the stack. A
// busy frame returns TAV_BUSY before a command function is reached; otherwise the command runs on
// the frame's session with the arguments passed through unchanged. The outcome goes through
// gpio_result, not the result() of the I2C exports, because GPIO commands report writer failures
// by a rule of their own (flat_gpio_code). TAV_GpioSetConfig stands outside this path: it builds
// no frame and returns -1.
TAV_EXPORT int TAV_GpioWrite1(char port, int pin, unsigned char value, char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_write(call.session(), port, pin, value, message));
}

TAV_EXPORT int TAV_GpioRead1(char port, int pin, unsigned char* value_out, char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_read(call.session(), port, pin, value_out, message));
}

TAV_EXPORT int TAV_GpioPWM(unsigned char enable, char port, int pin, unsigned int pwm_value1, unsigned int pwm_value2,
                           char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_pwm(call.session(), enable, port, pin, pwm_value1, pwm_value2, message));
}

// The pin-mode calls take no message buffer, so the caller learns the outcome from the returned
// code and the out parameters alone.
TAV_EXPORT int TAV_GpioWrite2(unsigned char mode, char port, int pin, unsigned char value) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_write_mode(call.session(), mode, port, pin, value));
}

TAV_EXPORT int TAV_GpioRead2(unsigned char mode, char port, int pin, unsigned char* value_out) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_read_mode(call.session(), mode, port, pin, value_out));
}

TAV_EXPORT int TAV_GpioGetConfig(char port, int pin, unsigned char* mode_out, unsigned char* value_out) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.gpio_result(command::gpio_get_config(call.session(), port, pin, mode_out, value_out));
}

// Kept for hosts that call it; it takes no part in the busy mark.
TAV_EXPORT int TAV_GpioSetConfig(void) { return -1; }
