/*
 * Checks how device-management settings are read: as yes, no or unset, from the managed layer of
 * the effective-settings domain alone. One test goes through the setter and watches the change
 * notification. The other writes files directly, to control which layer holds a value and in what
 * form.
 */
#include <gtest/gtest.h>

#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::prefs::mdm {
namespace {

class ManagedConfigurationTest : public testing::DeviceTest {};

TEST_F(ManagedConfigurationTest, SettingsReadUnsetUntilDeviceManagementDecidesAndEveryChangeIsAnnounced) {
    EXPECT_EQ(effectiveBoolValue(kAllowVoiceDialing), kBoolUnset);
    int token = 0, posted = 0;
    ASSERT_EQ(notify::notify_register_check(kEffectiveSettingsChangedNotification, &token), notify::NOTIFY_STATUS_OK);
    // This check uses up whatever the fresh token already reports, so that the check after the two
    // writes speaks for those writes.
    notify::notify_check(token, &posted);

    ASSERT_TRUE(setEffectiveBoolValue(kAllowVoiceDialing, kBoolNo).ok());
    ASSERT_TRUE(setEffectiveBoolValue(kForceAssistantProfanityFilter, kBoolYes).ok());
    EXPECT_EQ(effectiveBoolValue(kAllowVoiceDialing), kBoolNo);
    EXPECT_EQ(effectiveBoolValue(kForceAssistantProfanityFilter), kBoolYes);
    notify::notify_check(token, &posted);
    EXPECT_TRUE(posted);

    ASSERT_TRUE(setEffectiveBoolValue(kAllowVoiceDialing, kBoolUnset).ok());
    EXPECT_EQ(effectiveBoolValue(kAllowVoiceDialing), kBoolUnset);
    // Clearing one setting must leave the others in the same domain as they were.
    EXPECT_EQ(effectiveBoolValue(kForceAssistantProfanityFilter), kBoolYes);
    notify::notify_cancel(token);
}

TEST_F(ManagedConfigurationTest, OnlyTheManagedLayerCountsAndOddValuesReadUnset) {
    // This goes into the ordinary user layer of the same domain. If that layer counted, the false
    // would read as kBoolNo.
    ASSERT_TRUE(setAppValue(kAllowActivityContinuation, plist::Value(false), kEffectiveSettingsDomain).ok());
    EXPECT_EQ(effectiveBoolValue(kAllowActivityContinuation), kBoolUnset);
    auto path = managedPath(kEffectiveSettingsDomain);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    auto xml = plist::encodeXml(plist::Value::dictionary(
        {{kAllowVoiceDialing, plist::Value(int64_t(2))}, {kAllowActivityContinuation, plist::Value("no")},
         {kForceAssistantProfanityFilter, plist::Value(int64_t(7))}}));
    ASSERT_TRUE(xml);
    ASSERT_TRUE(root::writeFileAtomically(*path, *xml).ok());
    // The integer 2 reads as kBoolNo, while the string "no" and the integer 7 fall back to unset.
    // The domain was already read above and no synchronize call follows the file write, so the
    // getter has to notice the new file by itself.
    EXPECT_EQ(effectiveBoolValue(kAllowVoiceDialing), kBoolNo);
    EXPECT_EQ(effectiveBoolValue(kAllowActivityContinuation), kBoolUnset);
    EXPECT_EQ(effectiveBoolValue(kForceAssistantProfanityFilter), kBoolUnset);
}

}  // namespace
}  // namespace kestros::prefs::mdm
