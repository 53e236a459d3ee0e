// SPDX-License-Identifier: MIT
// What a command or the transport reports, by meaning. The core knows no
// API's numbers: each face turns a Status into its own codes in one place
// (flat/result_codes.cpp, HandleCall::result).
#pragma once

namespace tav {

enum class Status {
    ok,

    // The writer.
    text_too_long,  // more than one command may carry; nothing sent
    no_device,  // a one-report text, and no device to write it to
    write_failed,  // a report write failed (a flat session is closed then)

    // The reader.
    reply_timeout,
    read_failed,
    read_no_device,
    read_cancelled,  // a handle's call, cancelled (or its board closed)
    bad_report_length,
    bad_report_id,
    bad_reply_start,  // the reply's first report does not begin with '<'
    reply_too_long,  // more reports than a reply has
    reply_incomplete,  // the reply ends before what it announced or must carry
    malformed_reply,  // not this command's reply, or one without its shape

    // The reply's content.
    bad_status,  // a status byte neither '1' nor '0'
    failure_without_code,  // a failure reply whose code is missing or 0
    field_too_long,  // a field longer than its buffer
    board_failure,  // a failure reply with the board's code (Session::failure_code)

    // Failure replies of the board-control commands.
    ping_failed,
    ping_not_pong,
    version_failed,
    version_too_long,  // the version text does not fit the caller's size
    identify_failed,
    reset_failed,  // the reset's, and the LED command's, which the board answers alike
    custom_failed,

    // The caller's arguments.
    bad_argument,
    i2c_bad_width,
    i2c_empty_write,
    gpio_bad_mode,
    scan_overflow,  // a scan found more addresses than the caller has room for
};

}  // namespace tav
