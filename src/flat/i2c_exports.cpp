// SPDX-License-Identifier: MIT
// The flat I2C exports: bus scan, bus clock, and register reads and writes.
#include "commands/commands.h"
#include "export.h"
#include "flat/call_frame.h"
#include "flat/state.h"
#include "tav.h"

namespace tav {
namespace {

// Runs the I2C commands in a FlatCall, like the GPIO exports, and keeps the last bus clock the
// board answered for. Register reads and writes also run inside contain_exceptions, which is given
// one set of codes for reads and another for writes, so the host can tell which transfer failed.
// The clock is cached in g_i2c_frequency, which the setter updates and the getter returns.
constexpr ExceptionCodes kReadExceptions{TAV_I2C_READ_RUNTIME_ERROR, TAV_I2C_READ_EXCEPTION,
                                         TAV_I2C_READ_UNKNOWN_FAILURE};
constexpr ExceptionCodes kWriteExceptions{TAV_I2C_WRITE_RUNTIME_ERROR, TAV_I2C_WRITE_EXCEPTION,
                                          TAV_I2C_WRITE_UNKNOWN_FAILURE};

}  // namespace
}  // namespace tav

using namespace tav;

TAV_EXPORT int TAV_I2cScanBus(int port, unsigned char* count, unsigned char* addresses, int capacity, char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return call.result(command::i2c_scan(call.session(), port, count, addresses, capacity, message));
}

// Asks the board nothing, so it works while another command is busy. The value is one for all
// ports: 100000 until a set is answered.
TAV_EXPORT int TAV_I2cGetFrequency(int /*port*/, int* frequency) {
    *frequency = g_i2c_frequency.load(std::memory_order_relaxed);
    return 0;
}

TAV_EXPORT int TAV_I2cSetFrequency(int port, int frequency) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    bool answered = false;
    const int r = call.result(command::i2c_set_clock(call.session(), port, frequency, &answered));
    // The cache follows answered, not r: without an answer the old value stays, so a set that
    // never got through does not change what TAV_I2cGetFrequency reports.
    if (answered) g_i2c_frequency.store(frequency, std::memory_order_relaxed);
    return r;
}

TAV_EXPORT int TAV_I2cRead(int port, int device_address, int register_address, int register_address_length,
                           unsigned int length, unsigned char* data, int data_width, char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    // The frame is declared outside the lambda, so it outlives the contained call and ends only
    // after the result has been chosen.
    return contain_exceptions(kReadExceptions, [&] {
        return call.result(command::i2c_read(call.session(), port, device_address, register_address,
                                             register_address_length, length, data, data_width, message));
    });
}

TAV_EXPORT int TAV_I2cWrite(int port, int device_address, int register_address, int register_address_length,
                            unsigned int length, const unsigned char* data, int data_width, char* message) {
    FlatCall call;
    if (call.busy()) return TAV_BUSY;
    return contain_exceptions(kWriteExceptions, [&] {
        return call.result(command::i2c_write(call.session(), port, device_address, register_address,
                                              register_address_length, length, data, data_width, message));
    });
}
