/*
 * Checks the activation, deactivation and state settings and the presentation context that puts
 * them behind one object. The first two tests cover the tables that turn a setting's number into
 * its name, reached through one helper. The others cover values: what an unset key reads as, how
 * copies and applying behave, and when the context creates a holder. Each test builds its own
 * objects, so none depends on another's order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLPresentationContext.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"

namespace {

using kestros::plist::Value;

struct NameCase {
    int kind;  // 0 activation, 1 deactivation, 2 state
    uint32_t number;
    const char* name;  // nullptr: no name
};

// Puts the three static lookups behind one number so that a single loop can walk them all; a kind
// other than 0 or 1 reads the state table.
const char* nameOf(int kind, uint32_t n) {
    switch (kind) {
        case 0: return HDRSHLActivationSettings::keyDescriptionForSetting(n);
        case 1: return HDRSHLDeactivationSettings::keyDescriptionForSetting(n);
        default: return HDRSHLStateSettings::keyDescriptionForSetting(n);
    }
}

TEST(SettingsNames, TablesKeepTheirTrailingBlanksAndGaps) {
    const NameCase cases[] = {
        {0, 0, "notASetting"}, {0, 2, "suspended "},  {0, 3, nullptr},      {0, 5, nullptr},
        {0, 33, nullptr},      {0, 41, nullptr},      {0, 45, nullptr},     {0, 46, "reason "},
        {0, 47, nullptr},      {0, 4, "URL "},        {0, 28, "noAnimate "}, {1, 22, nullptr},
        {1, 24, "alertDismissalRequested"},           {1, 11, "underLock "}, {1, 25, nullptr},
        {2, 7, nullptr},       {2, 10, nullptr},      {2, 18, "relaunchAfterExiting "}, {2, 19, nullptr},
    };
    for (auto& c : cases) {
        const char* got = nameOf(c.kind, c.number);
        if (!c.name) EXPECT_EQ(got, nullptr) << c.kind << "/" << c.number;
        else {
            // The null check must stop the test before the text is compared. That comparison is
            // exact, so "suspended" without its trailing blank would fail.
            ASSERT_NE(got, nullptr) << c.kind << "/" << c.number;
            EXPECT_STREQ(got, c.name);
        }
    }
}

// Every numbered name of the three tables: all but the two exceptions end in one blank, and the
// gaps are exactly the unnamed numbers.
TEST(SettingsNames, EveryTableHasItsNamedNumbersAndNoOthers) {
    // last is the highest named number and unnamed lists the gaps below it.
    struct Table {
        int kind;
        uint32_t last;
        std::vector<uint32_t> unnamed;
    } tables[] = {
        {0, 46, {3, 5, 33, 41, 42, 43, 44, 45}},
        {1, 24, {22}},
        {2, 18, {7, 8, 9, 10}},
    };
    for (auto& t : tables) {
        // Runs two numbers past the end: for the state table 19 and 20 are asked for as well and
        // must give no name.
        for (uint32_t n = 0; n <= t.last + 2; ++n) {
            const char* name = nameOf(t.kind, n);
            bool unnamed = n > t.last || std::find(t.unnamed.begin(), t.unnamed.end(), n) != t.unnamed.end();
            ASSERT_EQ(name == nullptr, unnamed) << t.kind << "/" << n;
            if (!name) continue;
            std::string s(name);
            // Number 0 of each table and deactivation 24 are the names without a blank.
            bool plain = n == 0 || (t.kind == 1 && n == 24);
            EXPECT_EQ(s.back() == ' ', !plain) << t.kind << "/" << n << " '" << s << "'";
            // The first blank must also be the last character, as in "URL " with size 4 and blank
            // at 3; this rules out inner blanks and a doubled one at the end.
            EXPECT_EQ(s.find(' '), plain ? std::string::npos : s.size() - 1) << t.kind << "/" << n;
        }
    }
}

TEST(Settings, UnsetReadsNotSetFalseAndNone) {
    HDRSHLStateSettings s;
    EXPECT_EQ(s.flagForStateSetting(kHDRSHLStateSettingAnimate), 0x7FFFFFFF);
    // The bool reading cannot tell an unset key from one set to No; only the flag reading can.
    EXPECT_FALSE(s.boolForStateSetting(kHDRSHLStateSettingAnimate));
    EXPECT_FALSE(s.objectForStateSetting(kHDRSHLStateSettingArguments));
    s.setFlagForStateSetting(kHDRSHLFlagNo, kHDRSHLStateSettingAnimate);
    EXPECT_EQ(s.flagForStateSetting(kHDRSHLStateSettingAnimate), 0);
    s.setObjectForStateSetting(Value("x"), kHDRSHLStateSettingAnimate);  // a key holds a flag or an object
    EXPECT_EQ(s.flagForStateSetting(kHDRSHLStateSettingAnimate), kHDRSHLFlagNotSet);
}

TEST(Settings, CopiesAreIndependentAndApplyOverwrites) {
    HDRSHLActivationSettings a;
    a.setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    a.setObjectForActivationSetting(Value("app://x"), kHDRSHLActivationSettingURL);
    // The copy carries the URL object along, but a flag written to it must not show in the
    // original.
    auto copy = a.copy();
    copy->setFlagForActivationSetting(kHDRSHLFlagNo, kHDRSHLActivationSettingSuspended);
    EXPECT_TRUE(a.boolForActivationSetting(kHDRSHLActivationSettingSuspended));
    EXPECT_EQ(copy->objectForActivationSetting(kHDRSHLActivationSettingURL)->stringValue(), "app://x");
    // Applying null is allowed and changes nothing, whereas applying real settings replaces a Yes
    // already there with No.
    a.applyActivationSettings(nullptr);
    EXPECT_TRUE(a.boolForActivationSetting(kHDRSHLActivationSettingSuspended));
    a.applyActivationSettings(copy.get());
    EXPECT_FALSE(a.boolForActivationSetting(kHDRSHLActivationSettingSuspended));
    EXPECT_NE(a.description().find("suspended = No"), std::string::npos) << a.description();
}

TEST(PresentationContext, HoldersAreMadeOnlyByWritesThatStoreSomething) {
    HDRSHLPresentationContext c("com.example.a", "A");
    // These reads come before the holders are checked for null, so they also show that reading
    // creates none.
    EXPECT_EQ(c.flagForActivationSetting(2), kHDRSHLFlagNotSet);
    EXPECT_FALSE(c.boolForDeactivationSetting(2));
    EXPECT_FALSE(c.objectForStateSetting(11));
    // Writing "not set" or no object to an empty context stores nothing, so the holders must still
    // be null afterwards.
    c.setFlagForActivationSetting(kHDRSHLFlagNotSet, 2);
    c.setObjectForStateSetting(std::nullopt, 11);
    EXPECT_EQ(c.activationSettings(), nullptr);
    EXPECT_EQ(c.stateSettings(), nullptr);
    c.setFlagForActivationSetting(kHDRSHLFlagYes, 2);
    ASSERT_NE(c.activationSettings(), nullptr);
    auto copy = c.copy();
    copy->setFlagForActivationSetting(kHDRSHLFlagNo, 2);
    EXPECT_TRUE(c.boolForActivationSetting(2)) << "a copy shares no holder";
    // After clearing, the key reads as it did before the first write.
    c.clearActivationSettings();
    EXPECT_EQ(c.flagForActivationSetting(2), kHDRSHLFlagNotSet);
}

}  // namespace
