// SPDX-License-Identifier: MIT
// The flat API's numbers for the core's statuses: the one place a Status
// becomes a TAV_ result code.
#include "flat/flat.h"
#include "session/session.h"
#include "tav.h"

namespace tav {
namespace {

// A cancelled read; flat sessions are never cancelled, but the number is kept.
constexpr int kReadCancelled = static_cast<int>(0x8000CA7C);

bool from_writer(Status s) { return s == Status::text_too_long || s == Status::no_device || s == Status::write_failed; }

// A command's result; the writer's codes under the given rule.
int command_code(Status s, const Session* session, int (*writer_rule)(int)) {
    if (from_writer(s)) return writer_rule(flat_transport_code(s));
    if (s == Status::board_failure) return session != nullptr ? session->failure_code : 0;
    return flat_transport_code(s);
}

}  // namespace

int flat_transport_code(Status s) {
    switch (s) {
    case Status::ok: return TAV_OK;
    case Status::text_too_long: return 12;
    case Status::no_device: return TAV_NO_DEVICE;
    case Status::write_failed: return TAV_WRITE_FAILED;
    case Status::reply_timeout: return TAV_REPLY_TIMEOUT;
    case Status::read_failed: return TAV_READ_FAILED;
    case Status::read_no_device: return TAV_READ_NO_DEVICE;
    case Status::read_cancelled: return kReadCancelled;
    case Status::bad_report_length: return TAV_BAD_REPORT_LENGTH;
    case Status::bad_report_id: return TAV_BAD_REPORT_ID;
    case Status::bad_reply_start: return TAV_BAD_REPLY_START;
    case Status::reply_too_long: return TAV_REPLY_TOO_LONG;
    case Status::reply_incomplete: return TAV_REPLY_INCOMPLETE;
    case Status::malformed_reply: return TAV_MALFORMED_REPLY;
    case Status::bad_status: return TAV_BAD_STATUS;
    case Status::failure_without_code: return TAV_FAILURE_WITHOUT_CODE;
    case Status::field_too_long: return TAV_FIELD_TOO_LONG;
    // Only commands read failure replies; command_code returns their code.
    case Status::board_failure: return TAV_FAILURE_WITHOUT_CODE;
    case Status::ping_failed: return TAV_PING_FAILED;
    case Status::ping_not_pong: return TAV_PING_NOT_PONG;
    case Status::version_failed: return TAV_VERSION_FAILED;
    case Status::version_too_long: return TAV_VERSION_TOO_LONG;
    case Status::identify_failed: return TAV_IDENTIFY_FAILED;
    case Status::reset_failed: return TAV_RESET_FAILED;
    case Status::custom_failed: return TAV_CUSTOM_FAILED;
    case Status::bad_argument: return TAV_BAD_ARGUMENT;
    case Status::i2c_bad_width: return TAV_I2C_BAD_WIDTH;
    case Status::i2c_empty_write: return TAV_I2C_EMPTY_WRITE;
    case Status::gpio_bad_mode: return TAV_GPIO_BAD_MODE;
    // The scan's own use of the report-length code.
    case Status::scan_overflow: return TAV_BAD_REPORT_LENGTH;
    }
    return TAV_MALFORMED_REPLY;
}

int writer_failure(int writer_result) {
    return writer_result == TAV_WRITE_FAILED ? writer_result : (writer_result | TAV_WRITER_FLAG);
}

int writer_failure_gpio(int writer_result) { return writer_result | TAV_WRITER_FLAG; }

int flat_code(Status s, const Session* session) { return command_code(s, session, writer_failure); }

int flat_gpio_code(Status s, const Session* session) { return command_code(s, session, writer_failure_gpio); }

}  // namespace tav
