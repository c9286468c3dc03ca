#include "Telvane/Source/Capabilities/QRMError.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(QRMErrorTest, NamesSpotChecksAcrossTheTable) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0, "kNoError"}, {12, "kMessageTypeNonExistant"}, {33, "kSimNotInserted"}, {38, "kBadPinFormatError"},
        {59, "kGprsMissingorUnknownAPN"}, {67, "kGprsPDPAuthenticationInfoRejectedByBaseband"},
        {76, "kSecondaryDeviceAlreadyInUse"}, {84, "kGprsOptionTempOOO"}, {89, "kDADMissing"},
        {90, "???"}, {0xFFFFFFFF, "???"},
    };
    for (const Case& c : cases) EXPECT_STREQ(QRMErrorString(c.code), c.name) << c.code;
    for (uint32_t code = 0; code < kQRMErrorCount; ++code) EXPECT_EQ(QRMErrorString(code)[0], 'k') << code;
}

TEST(QRMErrorTest, ClientNamesReplaceTheLeadingK) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0, "kFNKNoError"}, {1, "kFNKUnknownError"}, {38, "kFNKBadPinFormatError"},
        {2, "kFNKErrorRadioFailure"}, {39, "kFNKErrorNumberNotAllowed"}, {89, "kFNKErrorDADMissing"},
        {90, "kFNKError??"},  // only the first "?" of "???" is replaced
    };
    for (const Case& c : cases) EXPECT_EQ(getQRMErrorName(c.code), c.name) << c.code;
}

TEST(QRMErrorTest, TranslatesStandardCodes) {
    struct Case {
        int errorClass;
        int code;
        uint32_t expected;
    };
    const Case cases[] = {
        // mobile-equipment codes
        {2, 10, 33}, {2, 11, 34}, {2, 12, 35}, {2, 13, 36}, {2, 15, 36}, {2, 16, 40}, {2, 23, 37}, {2, 29, 63},
        {2, 30, 23}, {2, 103, 53}, {2, 106, 54}, {2, 107, 55}, {2, 111, 56}, {2, 112, 57}, {2, 113, 58},
        {2, 127, 59}, {2, 132, 60}, {2, 133, 61}, {2, 134, 62}, {2, 148, 65}, {2, 149, 63}, {2, 150, 64},
        {2, 1279, 39}, {2, 14, 1}, {2, 17, 1}, {2, -1, 1},
        // message-service codes
        {3, 1, 24}, {3, 8, 25}, {3, 10, 26}, {3, 17, 3}, {3, 21, 41}, {3, 22, 4}, {3, 27, 42}, {3, 28, 5},
        {3, 29, 6}, {3, 30, 7}, {3, 38, 8}, {3, 41, 16}, {3, 42, 4}, {3, 47, 17}, {3, 50, 18}, {3, 69, 19},
        {3, 81, 9}, {3, 95, 10}, {3, 96, 11}, {3, 97, 12}, {3, 98, 13}, {3, 99, 14}, {3, 111, 15}, {3, 127, 20},
        {3, 128, 21}, {3, 129, 43}, {3, 130, 44}, {3, 143, 45}, {3, 144, 46}, {3, 159, 47}, {3, 160, 22},
        {3, 161, 48}, {3, 175, 49}, {3, 176, 50}, {3, 192, 51}, {3, 310, 33}, {3, 311, 34}, {3, 312, 34},
        {3, 313, 36}, {3, 315, 36}, {3, 543, 52}, {3, 2, 1}, {3, 1279, 1},
        // other classes
        {1, 10, 1}, {0, 17, 1}, {4, 10, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(toQRMError(c.errorClass, c.code)), c.expected)
            << "class " << c.errorClass << " code " << c.code;
}

}  // namespace
