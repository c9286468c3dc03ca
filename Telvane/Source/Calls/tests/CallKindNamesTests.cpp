/*
 * Checks the three number-to-name functions against one table, including their different
 * fallbacks.
 */
#include "Telvane/Source/Calls/CallKindNames.h"

#include <gtest/gtest.h>

namespace {

TEST(CallKindNamesTest, NamesKindsAndFallsBack) {
    struct Case {
        int value;
        const char* type;
        const char* subType;
        const char* provider;  // nullptr: none
    };
    // Each number goes to all three functions although their scales are unrelated: 2 is voicemail,
    // Wi-Fi and the second provider at once. The value 1 names a provider but falls back for type
    // and subtype.
    const Case cases[] = {
        {0, "kFNKCallTypeNormal", "kFNKCallSubTypeTelephony", nullptr},
        {1, "kFNKCallTypeNormal", "kFNKCallSubTypeTelephony", "kFNKCallServiceProviderVisoral"},
        {2, "kFNKCallTypeVoicemail", "kFNKCallSubTypeWifi", "kFNKCallServiceProviderQuillonCalling"},
        {4, "kFNKCallTypeVideoConference", "kFNKCallSubTypeLTE", nullptr},
        {8, "kFNKCallTypeVOIP", "kFNKCallSubTypeTelephony", nullptr},
        {16, "kFNKCallTypeAudioConference", "kFNKCallSubTypeTelephony", nullptr},
        {6, "kFNKCallTypeNormal", "kFNKCallSubTypeTelephony", nullptr},  // values, not bits
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(getCallTypeName(c.value), c.type) << c.value;
        EXPECT_STREQ(getCallSubTypeName(c.value), c.subType) << c.value;
        // The provider is compared as text only when one is expected; otherwise the pointer itself
        // must be null.
        if (c.provider) EXPECT_STREQ(getCallServiceProviderName(c.value), c.provider) << c.value;
        else EXPECT_EQ(getCallServiceProviderName(c.value), nullptr) << c.value;
    }
}

}  // namespace
