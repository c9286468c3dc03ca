/*
 * Exercises three small alert providers on a simulated device whose clock the tests move by hand.
 * The fixture lights the screen and takes the shared alert manager, and the tests then read
 * provider names and shown service names back from that manager. For the active-device notice the
 * path runs from a posted notification through a listening provider to an alert view controller,
 * which a timer later removes. That path needs an internal install, a listening provider and an
 * enabled preference, so tests set these up before they post. The language notice is tested
 * directly on its alert item, without being presented.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXChangingLanguageAlertItem.h"
#include "Whirlex/Alerts/WLXUIPasscodePromptAlertProvider.h"
#include "Whirlex/Alerts/WLXVantleActivatedAlertProvider.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;
namespace prefs = kestros::prefs;

class SmallAlertProviderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
    }
    // The faked device answers are dropped before the base class tears down, so an internal
    // install set by one test does not carry over to the next.
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    // Pending work runs first and then 100 ms pass on the test clock. Tests that measure time have
    // to count these 100 ms for each activation.
    void settle() {
        drain();
        advance(100ms);
    }
    bool names(const std::vector<std::string>& list, const std::string& name) const {
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> v;
        for (auto& vc : manager->alertViewController()->alertViewControllers()) v.push_back(vc->alertServiceName());
        return v;
    }
    bool noticeShown() const { return names(shown(), kWLXVantleActivatedAlertServiceName); }
    void internalInstall(bool on) {
        kestros::device::setAnswerForTests("quillon-internal-install", kestros::plist::Value(on));
    }
    // An empty optional stores no value at all, which lets a test tell a preference that was never
    // set from one set to false.
    void enableNotice(std::optional<bool> on) {
        prefs::setAppValue(kWLXVantleActivatedAlertEnabledKey,
                           on ? std::optional<kestros::plist::Value>(kestros::plist::Value(*on)) : std::nullopt,
                           kWLXWhirlexPreferencesDomain);
    }
    void becomeActive() {
        kestros::notify::notify_post(kWLXVantleDidBecomeActiveNotification);
        settle();
    }

    std::shared_ptr<WLXAlertManager> manager;
};

// Asking for the shared instance is what registers the provider, so its name is missing before the
// first call. The cast to the delegate base makes both sides of the last comparison the same
// pointer type.
TEST_F(SmallAlertProviderTest, ThePasscodePromptProviderRegistersOnFirstUse) {
    EXPECT_FALSE(names(manager->providerNames(), "WLXUIPasscodePromptAlertProvider"));
    auto p = WLXUIPasscodePromptAlertProvider::sharedInstance();
    EXPECT_EQ(p, WLXUIPasscodePromptAlertProvider::sharedInstance());
    EXPECT_TRUE(names(manager->providerNames(), "WLXUIPasscodePromptAlertProvider"));
    EXPECT_EQ(p->alertProviderDelegate().get(), static_cast<WUISAlertProviderDelegate*>(manager.get()));
}

// Builds a small app bundle under the test root with the same string key in English and French.
// With French listed first, the item carries an attributed message tagged "fr" and leaves the
// plain one empty; with no list or an empty one, it carries plain text and an empty language.
TEST_F(SmallAlertProviderTest, TheLanguageNoticeIsInTheFirstListedLanguageOrElseTheCurrentOne) {
    auto b = std::filesystem::path(kestros::root::path("/System/Library/CoreServices/Whirlex.app"));
    for (auto [lang, text] : {std::pair{"en", "Changing language"}, std::pair{"fr", "Changement de langue"}}) {
        std::filesystem::create_directories(b / (std::string(lang) + ".lproj"));
        std::ofstream(b / (std::string(lang) + ".lproj") / "General.strings")
            << "\"SETTING_LANGUAGE\" = \"" << text << "\";\n";
    }
    std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>com.quillon.whirlex</string></dict></plist>";
    // The variable has to point at the bundle before an item looks up its text, and it is unset at
    // the end because the environment outlives the test.
    setenv("KESTROS_BUNDLE_PATH", b.c_str(), 1);
    struct Case {
        const char* name;
        std::optional<kestros::plist::Value> languages;
        bool attributed;
        std::string language, text;
    } cases[] = {
        {"no list", std::nullopt, false, "", "Changing language"},
        {"empty list", kestros::plist::Value::array({}), false, "", "Changing language"},
        {"new language first", kestros::plist::Value::array({kestros::plist::Value("fr"), kestros::plist::Value("en")}), true,
         "fr", "Changement de langue"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs::setValue(kWLXPreferredLanguagesKey, c.languages, prefs::kAnyApplication, prefs::kCurrentUser,
                        prefs::kAnyHost);
        WLXChangingLanguageAlertItem item(nullptr);
        item.configureAlert();
        EXPECT_EQ(bool(item.alert()->attributedMessage()), c.attributed);
        EXPECT_EQ(item.messageLanguage(), c.language);
        EXPECT_TRUE(item.alert()->title().empty());
        EXPECT_TRUE(item.alert()->actions().empty()) << "nothing in the notice takes it down";
        if (c.attributed) {
            EXPECT_TRUE(item.alert()->message().empty());
        }
        // The item's own message gives the text in each case, whether the alert holds it as plain
        // or attributed text.
        EXPECT_EQ(item.message(), c.text);
    }
    unsetenv("KESTROS_BUNDLE_PATH");
}

// The hold on the screen is taken in willAppear, before the notice is up, while the completion
// waits for didAppear. A second didAppear must not run it again, hence one completion after two
// calls.
TEST_F(SmallAlertProviderTest, TheLanguageNoticeKeepsTheScreenOnAndTellsTheFlowOnceItIsUp) {
    int completions = 0;
    WLXChangingLanguageAlertItem item([&] { ++completions; });
    EXPECT_FALSE(WLXShellBacklight::heldAssertions().count(kWLXLanguageChangeScreenOnReason));
    item.willAppear();
    EXPECT_TRUE(WLXShellBacklight::heldAssertions().count(kWLXLanguageChangeScreenOnReason));
    EXPECT_EQ(completions, 0);
    item.didAppear();
    item.didAppear();
    EXPECT_EQ(completions, 1);
}

// A null shared instance is not remembered: once the device answers that it is an internal
// install, the next call creates and registers the provider. Until then even an enabled preference
// and a posted activation show nothing.
TEST_F(SmallAlertProviderTest, TheActiveDeviceNoticeExistsOnlyOnInternalInstalls) {
    EXPECT_FALSE(WLXVantleActivatedAlertProvider::sharedInstance());
    enableNotice(true);
    becomeActive();
    EXPECT_FALSE(noticeShown());
    EXPECT_FALSE(names(manager->providerNames(), "WLXVantleActivatedAlertProvider"));
    internalInstall(true);
    auto p = WLXVantleActivatedAlertProvider::sharedInstance();
    ASSERT_TRUE(p);
    EXPECT_EQ(p, WLXVantleActivatedAlertProvider::sharedInstance());
    EXPECT_TRUE(names(manager->providerNames(), "WLXVantleActivatedAlertProvider"));
}

TEST_F(SmallAlertProviderTest, TheActiveDeviceNoticeNeedsItsPreference) {
    internalInstall(true);
    auto p = WLXVantleActivatedAlertProvider::sharedInstance();
    p->startListeningForActiveVantleChanges();
    EXPECT_TRUE(p->isListeningForActiveVantleChanges());
    // Listening started before the preference was set and is not restarted, so the provider has to
    // consult the preference at each activation. A missing value counts as off, just like false.
    for (std::optional<bool> pref : {std::optional<bool>(), std::optional<bool>(false)}) {
        enableNotice(pref);
        becomeActive();
        EXPECT_FALSE(noticeShown());
    }
    enableNotice(true);
    becomeActive();
    EXPECT_TRUE(noticeShown());
    p->stopListeningForActiveVantleChanges();
    EXPECT_FALSE(p->isListeningForActiveVantleChanges());
}

TEST_F(SmallAlertProviderTest, TheActiveDeviceNoticeLeavesTwoAndAHalfSecondsAfterTheLastActivation) {
    internalInstall(true);
    enableNotice(true);
    auto p = WLXVantleActivatedAlertProvider::sharedInstance();
    p->startListeningForActiveVantleChanges();
    kestros::audio::clearRecordedSounds();
    becomeActive();
    advance(1s);  // the presentation ends
    ASSERT_TRUE(noticeShown());
    ASSERT_TRUE(p->hasAppeared());
    // The controller is kept to compare after the second activation: the same pointer means that
    // the notice was prolonged and not replaced.
    auto vc = p->alertController();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->priority(), 200u);
    EXPECT_DOUBLE_EQ(vc->activeAlertView()->alpha(), 1);
    vc->activeAlertView()->layoutIfNeeded();
    ASSERT_TRUE(vc->activeAlertView()->textLabel());
    EXPECT_EQ(vc->activeAlertView()->textLabel()->text(), kWLXVantleActivatedAlertText);
    auto sounds = kestros::audio::recordedSounds();
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.front().id, kWLXVantleActivatedAlertSound);

    becomeActive();  // 1.1 s after the first, while it is up
    EXPECT_EQ(p->alertController(), vc) << "one notice at a time";
    advance(2s);  // 2.4 s after the second: still up
    // About 3.2 s have passed since the first activation, more than the 2.5 s a notice stays. It
    // is still up only because the second activation started the wait anew.
    EXPECT_TRUE(noticeShown());
    // The first step takes the clock to 3.1 s after the second activation, past the 2.5 s; the
    // second leaves time for the notice to go away.
    advance(1s);
    advance(1s);
    EXPECT_FALSE(noticeShown());
    EXPECT_FALSE(p->hasAppeared());
}

// The policy that suppresses every alert is in place before the activation, so the provider must
// end up without a controller. Removing the policy and settling then shows that the notice was
// dropped and not queued for later.
TEST_F(SmallAlertProviderTest, AnActivationWhileAlertsAreSuppressedLeavesNoNoticeBehind) {
    internalInstall(true);
    enableNotice(true);
    auto p = WLXVantleActivatedAlertProvider::sharedInstance();
    p->startListeningForActiveVantleChanges();
    auto server = WLXAlertSuppressionServer::sharedInstance();
    auto all = std::make_shared<WLXAlertSuppressionRegisteredPolicy>("workout", ::getpid(), nullptr,
                                                                     std::make_shared<WUISAlertSuppressionAllPolicy>());
    server->addSuppressionPolicy(all);
    becomeActive();
    EXPECT_FALSE(p->alertController());
    server->removeSuppressionPolicy(all);
    settle();
    EXPECT_FALSE(noticeShown()) << "the withdrawn notice does not come up later";
}

}  // namespace
}  // namespace whirlex
