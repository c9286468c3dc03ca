/*
 * Checks the typed preference readers against values written to the telephony domain. The
 * fixture's store helper uses the same domain, user and host as the readers, so each expectation
 * sees what was stored just before it, and the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "kestros/prefs/Preferences.h"

using kestros::plist::Value;
namespace prefs = kestros::prefs;

namespace {

class TelephonyPreferencesTest : public glue::testing::GlueTest {
protected:
    void store(const char* key, std::optional<Value> value) {
        ASSERT_TRUE(prefs::setValue(key, std::move(value), kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost));
    }
};

TEST_F(TelephonyPreferencesTest, ReadersGiveTheDefaultForMissingAndMistypedValues) {
    // Relies on nothing being stored under this key yet: the missing case has to precede the first
    // store.
    EXPECT_FALSE(getTelephonyPrefBool(kEnableATCommandModeKey, false));
    store(kEnableATCommandModeKey, Value(1));
    EXPECT_FALSE(getTelephonyPrefBool(kEnableATCommandModeKey, false)) << "a number is no boolean";
    store(kEnableATCommandModeKey, Value(true));
    EXPECT_TRUE(getTelephonyPrefBool(kEnableATCommandModeKey, false));

    // Text is not parsed as a number: "50" gives the default 100, while the number 50 below is
    // taken.
    store(kDomainSelectionRegFailureThresholdKey, Value("50"));
    EXPECT_EQ(getTelephonyPrefInt(kDomainSelectionRegFailureThresholdKey, kDefaultRegFailureThresholdSeconds), 100);
    store(kDomainSelectionRegFailureThresholdKey, Value(50));
    EXPECT_EQ(getTelephonyPrefInt(kDomainSelectionRegFailureThresholdKey, kDefaultRegFailureThresholdSeconds), 50);

    EXPECT_EQ(getTelephonyPrefString(kPcscfKey, "bundle"), "bundle");
    EXPECT_TRUE(logged("getTelephonyPref, did not find value for key in pref file : pcscf"));
    store(kPcscfKey, Value("10.0.0.1"));
    EXPECT_EQ(getTelephonyPrefString(kPcscfKey, "bundle"), "10.0.0.1");
    // The reverse case: a number is not turned into text either.
    store(kPcscfKey, Value(7));
    EXPECT_EQ(getTelephonyPrefString(kPcscfKey, "bundle"), "bundle");
}

TEST_F(TelephonyPreferencesTest, AnEmptyKeyReadsNothing) {
    EXPECT_EQ(getTelephonyPrefString("", "default"), "default");
    EXPECT_TRUE(logged("getTelephonyPref with no key"));
    EXPECT_FALSE(getTelephonyPref(""));
}

}  // namespace
