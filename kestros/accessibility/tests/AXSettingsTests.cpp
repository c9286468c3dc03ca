#include "kestros/accessibility/AXSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

class AXSettingsTest : public testing::DeviceTest {
protected:
    AXSettings& settings() { return AXSettings::shared(); }
    // The wearer's file as another process would read it.
    std::optional<plist::Value> inFile(const char* key) {
        auto file = plist::readFile(accessibilityDomainPath());
        if (!file || !file->isDictionary()) return std::nullopt;
        const plist::Value* v = file->get(key);
        return v ? std::optional<plist::Value>(*v) : std::nullopt;
    }
    // A new process: nothing cached, nothing observed.
    void restart() {
        AXSettings::resetForTests();
        AXPreferences::resetForTests();
        prefs::resetForTests();
    }
};

TEST_F(AXSettingsTest, TheTableFollowsTheSettings) {
    auto all = AXAllSettings();
    ASSERT_EQ(all.size(), 39u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(all[i]), i);
        EXPECT_NE(std::string(AXSettingKey(all[i])), "");
    }
}

TEST_F(AXSettingsTest, EverySettingHasItsDefault) {
    auto& s = settings();
    EXPECT_FALSE(s.compactVoiceEnabled());
    EXPECT_TRUE(s.speakCorrectionsEnabled());
    EXPECT_TRUE(s.speakHintsEnabled());
    EXPECT_TRUE(s.pitchChangeEnabled());
    EXPECT_TRUE(s.speakNotificationsEnabled());
    EXPECT_TRUE(s.speakingRateInRotorEnabled());
    EXPECT_EQ(s.softwareTypingFeedback(), 2);
    EXPECT_EQ(s.hardwareTypingFeedback(), 2);
    EXPECT_EQ(s.brailleGesturesTypingFeedback(), 2);
    EXPECT_EQ(s.navigateImagesOption(), 1);
    EXPECT_FALSE(AXSettings::rateIsSet(s.speakingRate()));
    EXPECT_FALSE(AXSettings::rateIsSet(s.speakingRateForLanguage("en-US")));
    EXPECT_EQ(s.brailleTableIdentifier(), "");
    EXPECT_FALSE(s.alwaysUseNemethForMath());
    EXPECT_FLOAT_EQ(s.screenReaderVolume(), 0.8f);
    EXPECT_TRUE(s.soundEffectsEnabled());
    EXPECT_FALSE(s.audioDuckingEnabled());
    EXPECT_FALSE(s.hearingAidOutputEnabled());
    EXPECT_FALSE(s.captionPanelEnabled());
    EXPECT_DOUBLE_EQ(s.doubleTapInterval(), kAXDoubleTapIntervalDefault);
    EXPECT_LT(kAXDoubleTapIntervalMinimum, kAXDoubleTapIntervalMaximum);
    EXPECT_EQ(s.helpStyle(), 0);
    EXPECT_EQ(s.navigationDirectionMode(), 0);
    EXPECT_EQ(s.phoneticsFeedback(), 1);
    EXPECT_FALSE(s.speakTimeOnWake());
    EXPECT_EQ(s.brailleDisplayInputMode(), 0);
    EXPECT_FALSE(s.bluetoothBrailleDisplay().has_value());
    EXPECT_EQ(s.brailleStatusCellIndex(), 0);
    EXPECT_TRUE(s.singleLetterQuickNav());
    EXPECT_FALSE(s.keyboardChangedByHandwriting());
    EXPECT_EQ(s.rotorItems().size(), kAXDefaultRotorItemCount);
    EXPECT_TRUE(s.rotorItemEnabled("header"));
    EXPECT_FALSE(s.rotorItemEnabled("no such item"));
    EXPECT_FALSE(s.defaultDialect().has_value());
    EXPECT_FALSE(s.crownNavigationEnabled());
    EXPECT_EQ(s.guidedAccessAvailability(), 0);
    EXPECT_FALSE(AXPreferences::screenReaderEnabled());
    EXPECT_FALSE(AXPreferences::screenReaderUsageConfirmed());
    EXPECT_FALSE(AXPreferences::applicationAccessibilityEnabled());
    EXPECT_FALSE(AXPreferences::screenCurtainEnabled());
    EXPECT_EQ(AXPreferences::typingMode(), 0);
    EXPECT_EQ(AXPreferences::languageRotorItems().size(), 0u);
    EXPECT_FALSE(AXPreferences::inspectorModeEnabled());
    EXPECT_FALSE(AXPreferences::enabledThroughAccessory());
    EXPECT_FALSE(AXPreferences::mediaSyncEnabled().has_value());
    EXPECT_FALSE(AXPreferences::accessibilityEnabled());
    // Nothing was written by reading.
    EXPECT_FALSE(std::filesystem::exists(accessibilityDomainPath()));
}

TEST_F(AXSettingsTest, SettersWriteThroughToTheWearersFileAndSurviveARestart) {
    auto& s = settings();
    s.setCompactVoiceEnabled(true);
    s.setHardwareTypingFeedback(3);
    s.setSpeakingRate(0.6f);
    s.setSpeakingRateForLanguage(0.4f, "fr-FR");
    s.setBrailleTableIdentifier("com.quillon.braille.en");
    s.setScreenReaderVolume(0.3f);
    AXPreferences::setScreenCurtainEnabled(true);
    AXPreferences::setTypingMode(2);
    // Under the device root, in the user's preferences: the file `defaults` edits.
    auto expected = prefs::domainPath(kAccessibilityDomain, "mobile", prefs::kAnyHost);
    ASSERT_TRUE(expected);
    EXPECT_EQ(accessibilityDomainPath(), *expected);
    EXPECT_EQ(accessibilityDomainPath().string().rfind(root().string(), 0), 0u);
    EXPECT_EQ(inFile(AXSettingKey(AXSetting::CompactVoiceEnabled)), plist::Value(true));
    EXPECT_EQ(inFile(kAXTypingModeKey), plist::Value(int64_t{2}));

    restart();
    auto& again = AXSettings::shared();
    EXPECT_TRUE(again.compactVoiceEnabled());
    EXPECT_EQ(again.hardwareTypingFeedback(), 3);
    EXPECT_FLOAT_EQ(again.speakingRate(), 0.6f);
    EXPECT_FLOAT_EQ(again.speakingRateForLanguage("fr-FR"), 0.4f);
    EXPECT_FALSE(AXSettings::rateIsSet(again.speakingRateForLanguage("de-DE")));
    EXPECT_EQ(again.brailleTableIdentifier(), "com.quillon.braille.en");
    EXPECT_FLOAT_EQ(again.screenReaderVolume(), 0.3f);
    EXPECT_TRUE(AXPreferences::screenCurtainEnabled());
    EXPECT_EQ(AXPreferences::typingMode(), 2);
}

TEST_F(AXSettingsTest, TheScreenReaderSwitchIsTheDevicesOwn) {
    EXPECT_TRUE(AXPreferences::setScreenReaderEnabled(true));
    EXPECT_TRUE(device::screenReaderEnabled());
    auto file = plist::readFile(root::path(device::kAccessibilityPreferencesPath));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getBool(device::kScreenReaderEnabledKey), true);
    EXPECT_EQ(accessibilityDeviceDomainPath(), root::path(device::kAccessibilityPreferencesPath));
    // Not copied into the wearer's file: one store for the switch.
    EXPECT_FALSE(inFile(kAXScreenReaderEnabledKey).has_value());
    ASSERT_TRUE(device::setScreenReaderEnabled(false));
    EXPECT_FALSE(AXPreferences::screenReaderEnabled());
    EXPECT_EQ(settings().value(AXSetting::ScreenReaderEnabled), plist::Value(false));
    // A stray key of that name in the wearer's file is not the switch.
    ASSERT_TRUE(prefs::setValue(kAXScreenReaderEnabledKey, plist::Value(true), kAccessibilityDomain, "mobile",
                                prefs::kAnyHost));
    EXPECT_EQ(copyAccessibilityValue(kAXScreenReaderEnabledKey), plist::Value(false));
    EXPECT_EQ(settings().value(AXSetting::ScreenReaderEnabled), plist::Value(false));
    // The generic write of the key goes to the same switch.
    ASSERT_TRUE(setAccessibilityValue(kAXScreenReaderEnabledKey, plist::Value(true)));
    EXPECT_TRUE(device::screenReaderEnabled());
}

TEST_F(AXSettingsTest, TextWrittenWithDefaultsReadsAsMeant) {
    // `kestrosctl defaults write com.quillon.Accessibility AccessibilityEnabled true` stores text.
    ASSERT_TRUE(prefs::setValue(kAccessibilityEnabledKey, plist::Value("true"), kAccessibilityDomain, "mobile",
                                prefs::kAnyHost));
    ASSERT_TRUE(prefs::setValue(AXSettingKey(AXSetting::PhoneticsFeedback), plist::Value("2"), kAccessibilityDomain,
                                "mobile", prefs::kAnyHost));
    EXPECT_TRUE(AXPreferences::accessibilityEnabled());
    EXPECT_EQ(settings().phoneticsFeedback(), 2);
    // Something that is no number reads as the default, with a line in the log.
    ASSERT_TRUE(prefs::setValue(AXSettingKey(AXSetting::HelpStyle), plist::Value("lots"), kAccessibilityDomain,
                                "mobile", prefs::kAnyHost));
    EXPECT_EQ(settings().helpStyle(), 0);
}

TEST_F(AXSettingsTest, AKeyMissingFromTheWearersFileIsReadFromTheDeviceFile) {
    plist::Dictionary d;
    d.set(kAXInspectorModeKey, plist::Value(true));
    auto path = root::path(device::kAccessibilityPreferencesPath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, std::move(d).freeze(), plist::Format::Xml));
    EXPECT_TRUE(AXPreferences::inspectorModeEnabled());
    AXPreferences::setInspectorModeEnabled(false);
    EXPECT_FALSE(AXPreferences::inspectorModeEnabled());
}

TEST_F(AXSettingsTest, OutOfRangeValuesAreClampedOrRefused) {
    auto& s = settings();
    s.setScreenReaderVolume(1.7f);
    EXPECT_FLOAT_EQ(s.screenReaderVolume(), 1.0f);
    EXPECT_TRUE(logs().contains("clamped"));
    s.setScreenReaderVolume(-2.0f);
    EXPECT_FLOAT_EQ(s.screenReaderVolume(), 0.0f);
    s.setSpeakingRateForLanguage(0.5f, "en US; rm");
    EXPECT_FALSE(AXSettings::rateIsSet(s.speakingRateForLanguage("en US; rm")));
    EXPECT_TRUE(logs().contains("not a language code"));
    EXPECT_FALSE(AXSettings::isValidLanguageCode(std::string(36, 'a')));
    EXPECT_TRUE(AXSettings::isValidLanguageCode(std::string(35, 'a')));
    s.setSpeakingRate(1.4f);
    EXPECT_FLOAT_EQ(s.speakingRate(), 1.0f);
    s.setSpeakingRateForLanguage(-0.5f, "en-GB");
    EXPECT_FLOAT_EQ(s.speakingRateForLanguage("en-GB"), 0.0f);
    s.setSpeakingRate(kAXRateNotSet);
    EXPECT_FALSE(AXSettings::rateIsSet(s.speakingRate()));
    s.setDoubleTapInterval(0.0);
    EXPECT_DOUBLE_EQ(s.doubleTapInterval(), kAXDoubleTapIntervalMinimum);
    s.setRotorItems(plist::Value("not a list"));
    EXPECT_EQ(s.rotorItems().size(), kAXDefaultRotorItemCount);
    EXPECT_FALSE(AXPreferences::setLanguageRotorItems(plist::Value(int64_t{3})));
    // A rate of FLT_MAX removes it again.
    s.setSpeakingRateForLanguage(0.5f, "it-IT");
    EXPECT_TRUE(AXSettings::rateIsSet(s.speakingRateForLanguage("it-IT")));
    s.setSpeakingRateForLanguage(kAXRateNotSet, "it-IT");
    EXPECT_FALSE(AXSettings::rateIsSet(s.speakingRateForLanguage("it-IT")));
}

TEST_F(AXSettingsTest, RotorItemsSayWhichAreEnabled) {
    auto items = plist::Value::array({plist::Value::dictionary({{"RotorItem", "link"}, {"Enabled", true}}),
                                      plist::Value::dictionary({{"RotorItem", "header"}, {"Enabled", false}})});
    settings().setRotorItems(items);
    EXPECT_TRUE(settings().rotorItemEnabled("link"));
    EXPECT_FALSE(settings().rotorItemEnabled("header"));
    EXPECT_FALSE(settings().rotorItemEnabled("image"));
}

TEST_F(AXSettingsTest, AListenerIsCalledOnTheMainQueueWhenItsSettingChanges) {
    int compact = 0, hints = 0;
    std::thread::id where;
    int owner = 0;
    settings().registerListener(AXSetting::CompactVoiceEnabled, &owner, [&] {
        ++compact;
        where = std::this_thread::get_id();
    });
    settings().registerListener(AXSetting::SpeakHintsEnabled, &owner, [&] { ++hints; });
    settings().setCompactVoiceEnabled(true);
    EXPECT_EQ(compact, 0);  // not on the setter's call: on the main queue
    drain();
    EXPECT_EQ(compact, 1);
    EXPECT_EQ(hints, 0);
    EXPECT_EQ(where, std::this_thread::get_id());
    // The same value again is no change.
    settings().setCompactVoiceEnabled(true);
    drain();
    EXPECT_EQ(compact, 1);
    settings().setSpeakHintsEnabled(false);
    drain();
    EXPECT_EQ(hints, 1);
    settings().removeListeners(&owner);
    settings().setCompactVoiceEnabled(false);
    drain();
    EXPECT_EQ(compact, 1);
}

TEST_F(AXSettingsTest, AListenerHearsAWriteThatDidNotGoThroughTheSettings) {
    int calls = 0;
    uint64_t token = settings().registerListener(AXSetting::PhoneticsFeedback, nullptr, [&] { ++calls; });
    // As `defaults write` does: the file through the preference layer, which posts the domain's
    // change notification.
    ASSERT_TRUE(prefs::setValue(AXSettingKey(AXSetting::PhoneticsFeedback), plist::Value(int64_t{2}),
                                kAccessibilityDomain, "mobile", prefs::kAnyHost));
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(settings().phoneticsFeedback(), 2);
    settings().removeListener(token);
    ASSERT_TRUE(prefs::setValue(AXSettingKey(AXSetting::PhoneticsFeedback), plist::Value(int64_t{0}),
                                kAccessibilityDomain, "mobile", prefs::kAnyHost));
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(AXSettingsTest, TheSwitchListenerHearsTheDevicesOwnWrite) {
    int calls = 0;
    settings().registerListener(AXSetting::ScreenReaderEnabled, nullptr, [&] { ++calls; });
    ASSERT_TRUE(device::setScreenReaderEnabled(true));
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(AXSettingsTest, EachPreferenceCallPostsItsNotificationWhenItChanges) {
    struct Case {
        const char* notification;
        std::function<void()> change;
    };
    std::vector<Case> cases = {
        {kAXScreenReaderEnabledNotification, [] { AXPreferences::setScreenReaderEnabled(true); }},
        {kAXScreenReaderUsageConfirmedNotification, [] { AXPreferences::setScreenReaderUsageConfirmed(true); }},
        {kAXApplicationAccessibilityNotification, [] { AXPreferences::setApplicationAccessibilityEnabled(true); }},
        {kAXScreenCurtainNotification, [] { AXPreferences::setScreenCurtainEnabled(true); }},
        {kAXTypingModeNotification, [] { AXPreferences::setTypingMode(1); }},
        {kAXLanguageRotorNotification,
         [] { AXPreferences::setLanguageRotorItems(plist::Value::array({plist::Value::dictionary({{"Default", true}})})); }},
        {kAXInspectorModeNotification, [] { AXPreferences::setInspectorModeEnabled(true); }},
        {kAXEnabledThroughAccessoryNotification, [] { AXPreferences::setEnabledThroughAccessory(true); }},
        {kAXMediaSyncEnabledNotification, [] { AXPreferences::setMediaSyncEnabled(true); }},
        {kAXAccessibilityEnabledNotification, [] { AXPreferences::setAccessibilityEnabled(true); }},
        {kAXSpeakingRateNotification, [] { AXSettings::shared().setSpeakingRate(0.7f); }},
    };
    for (auto& c : cases) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        ASSERT_EQ(notify::notify_register_check(c.notification, &token), notify::NOTIFY_STATUS_OK);
        int check = 0;
        notify::notify_check(token, &check);  // the first check after registration
        c.change();
        notify::notify_check(token, &check);
        EXPECT_EQ(check, 1) << c.notification;
        c.change();  // the same value: nothing posted (the rate setter posts on every write)
        notify::notify_check(token, &check);
        if (std::string(c.notification) != kAXSpeakingRateNotification) {
            EXPECT_EQ(check, 0) << c.notification;
        }
        notify::notify_cancel(token);
    }
    EXPECT_TRUE(AXPreferences::screenReaderEnabled());
    EXPECT_TRUE(AXPreferences::screenReaderUsageConfirmed());
    EXPECT_TRUE(AXPreferences::applicationAccessibilityEnabled());
    EXPECT_EQ(AXPreferences::languageRotorItems().size(), 1u);
    EXPECT_EQ(AXPreferences::mediaSyncEnabled(), std::optional<bool>(true));
    EXPECT_TRUE(AXPreferences::enabledThroughAccessory());
    EXPECT_TRUE(AXPreferences::accessibilityEnabled());
    EXPECT_FALSE(AXPreferences::canDisableApplicationAccessibility());
}

TEST_F(AXSettingsTest, SwitchInspectorAndTypingModeAreRelayedInProcess) {
    AXSettings::shared();  // starts the relay
    std::vector<std::string> heard;
    auto& center = notify::NotificationCenter::defaultCenter();
    for (const char* name : {kAXScreenReaderEnabledNotification, kAXInspectorModeNotification, kAXTypingModeNotification})
        center.addObserver(name, nullptr, [&heard](const notify::Notification& n) { heard.push_back(n.name); });
    AXPreferences::setTypingMode(1);
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{kAXTypingModeNotification}));
    heard.clear();
    ASSERT_TRUE(device::setScreenReaderEnabled(true));
    AXPreferences::setInspectorModeEnabled(true);
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{kAXScreenReaderEnabledNotification, kAXInspectorModeNotification}));
    heard.clear();
    // Only changes are relayed.
    notify::notify_post(kAXInspectorModeNotification);
    drain();
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace kestros::accessibility
