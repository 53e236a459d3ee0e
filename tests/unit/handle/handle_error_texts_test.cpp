// SPDX-License-Identifier: MIT
// The texts and errno values of the handle API's result and board codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "tav.h"

namespace {

TEST(HandleErrors, EveryCodeHasItsOwnText) {
    const int codes[] = {0,           TAV_EINVAL,   TAV_ENOBOARD, TAV_EBUSY,  TAV_ETIMEDOUT, TAV_EIO,  TAV_EUNPLUGGED,
                         TAV_EPROTO,  TAV_EBOARD,   TAV_ERANGE,   TAV_ENOMEM, TAV_EACCES,    TAV_EHID, TAV_ENOTSUP,
                         TAV_EFORKED, TAV_ECANCELED};
    std::set<std::string> texts;
    for (int code : codes) {
        const char* text = tav_strerror(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 3u) << code;
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
    }
    EXPECT_NE(std::string(tav_strerror(TAV_EBUSY)).find("in use"), std::string::npos);
    for (int unknown : {-16, 1, 12345, INT_MIN, INT_MAX, TAV_BUSY}) {
        const char* text = tav_strerror(unknown);
        ASSERT_NE(text, nullptr) << unknown;
        EXPECT_EQ(texts.count(text), 0u) << unknown << " reads as a known code";
        EXPECT_NE(std::string(text).find("unknown"), std::string::npos) << unknown << ": " << text;
    }
}

// The one table from results and board codes to errno: what a program on the
// Linux I2C interfaces expects for the same event. tav-i2cdev and the Python
// package take their errno values from it.
TEST(HandleErrors, EveryResultAndBoardCodeHasTheKernelsErrno) {
    const struct {
        int result;
        int board_code;
        int error_number;
        const char* name;  // the board code's name; null where no board code counts
    } cases[] = {
        {0, 0, 0, nullptr},
        {TAV_EINVAL, 0, EINVAL, nullptr},
        {TAV_ENOBOARD, 0, ENOENT, nullptr},
        {TAV_EBUSY, 0, EBUSY, nullptr},
        {TAV_ETIMEDOUT, 0, ETIMEDOUT, nullptr},
        {TAV_EIO, 0, EIO, nullptr},
        {TAV_EUNPLUGGED, 0, ENODEV, nullptr},
        {TAV_EPROTO, 0, EPROTO, nullptr},
        {TAV_ERANGE, 0, ERANGE, nullptr},
        {TAV_ENOMEM, 0, ENOMEM, nullptr},
        {TAV_EACCES, 0, EACCES, nullptr},
        {TAV_EHID, 0, ELIBACC, nullptr},
        {TAV_ENOTSUP, 0, EOPNOTSUPP, nullptr},
        {TAV_EFORKED, 0, EBADF, nullptr},
        {TAV_ECANCELED, 0, ECANCELED, nullptr},
        {-16, 0, EIO, nullptr},
        {TAV_EBOARD, TAV_BOARD_UNKNOWN_COMMAND, EOPNOTSUPP, "UNKNOWN_COMMAND"},
        {TAV_EBOARD, TAV_BOARD_MALFORMED, EPROTO, "MALFORMED"},
        {TAV_EBOARD, TAV_BOARD_NO_PORT, EINVAL, "NO_PORT"},
        {TAV_EBOARD, TAV_BOARD_NO_PIN, EINVAL, "NO_PIN"},
        {TAV_EBOARD, TAV_BOARD_NACK, ENXIO, "NACK"},
        {TAV_EBOARD, TAV_BOARD_REGISTER_RANGE, EREMOTEIO, "REGISTER_RANGE"},
        {TAV_EBOARD, TAV_BOARD_BAD_LENGTH, EOPNOTSUPP, "BAD_LENGTH"},
        {TAV_EBOARD, TAV_BOARD_BAD_MODE, EPERM, "BAD_MODE"},
        {TAV_EBOARD, TAV_BOARD_BAD_VALUE, EINVAL, "BAD_VALUE"},
        {TAV_EBOARD, TAV_BOARD_BAD_SEQUENCE, EPROTO, "BAD_SEQUENCE"},
        {TAV_EBOARD, TAV_BOARD_DATA_NACK, EREMOTEIO, "DATA_NACK"},
        {TAV_EBOARD, TAV_BOARD_DEVICE_FAILED, EIO, "DEVICE_FAILED"},
        {TAV_EBOARD, 0x0D, EIO, "UNKNOWN"},
        {TAV_EBOARD, 0, EIO, "UNKNOWN"},
        {TAV_EBOARD, -1, EIO, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tav_errno(c.result, c.board_code), c.error_number) << c.result << " " << c.board_code;
        if (c.name != nullptr) {
            EXPECT_STREQ(tav_board_code_name(c.board_code), c.name) << c.board_code;
        }
    }
    // A board code means nothing beside another result.
    EXPECT_EQ(tav_errno(TAV_ETIMEDOUT, TAV_BOARD_NACK), ETIMEDOUT);
}

}  // namespace
