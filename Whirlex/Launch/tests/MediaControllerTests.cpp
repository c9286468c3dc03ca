// Silent mode: the saved state published at launch, changes from another process saved and
// backed up, and repeated sets announced once.

#include <gtest/gtest.h>

#include "Whirlex/Launch/HDRSHLMediaController.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;

// Checks that the media controller keeps four things in step: its own muted flag, the system-wide
// notify state, the saved preference and the backup request for the paired device. The fixture
// listens for the ringer change and for backup requests, and the tests compare what it gathered
// after drain(). Changes come in by a direct set, by the notify state from outside, or by the
// paired phone's notice. The notify state is inverted against the flag: 1 means ringer on, 0 means
// muted.
class MediaControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        token_ = notify::NotificationCenter::defaultCenter().addObserver(HDRSHLRingerChangedNotification, nullptr,
                                                                          [this](const notify::Notification&) { ++changes_; });
        // The paired-device sync service hears the backup request as another process would.
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
            prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
            [this](const notify::DistributedNotification& n) {
                // Recorded as "domain:key" with the first key only; a missing part becomes "?", so
                // a malformed request fails the comparison instead of passing unseen.
                backups_.push_back(n.userInfo.getString("domain").value_or("?") + ":" +
                                   n.userInfo["keys"].getString(size_t(0)).value_or("?"));
            }));
    }
    void TearDown() override {
        // The callback captures this and counts into changes_, so it is removed before the fixture
        // goes away.
        notify::NotificationCenter::defaultCenter().removeObserver(token_);
        DeviceTest::TearDown();
    }
    static uint64_t systemState() {
        int t;
        notify::notify_register_check(kHDRSHLRingerStateNotification, &t);
        // 99 is neither valid state, so a read that stores nothing cannot pass for muted or ringer
        // on.
        uint64_t s = 99;
        notify::notify_get_state(t, &s);
        notify::notify_cancel(t);
        return s;
    }
    notify::ObserverToken token_;
    int changes_ = 0;
    std::vector<std::string> backups_;
};

TEST_F(MediaControllerTest, FirstLaunchPublishesRingerOnOnce) {
    auto c = HDRSHLMediaController::sharedInstance();
    // With nothing saved the state reads as false, yet this first set must still publish and
    // announce, although the value looks unchanged.
    c->setRingerMuted(c->lastSavedRingerMutedState());
    drain();
    EXPECT_EQ(systemState(), 1u);
    EXPECT_EQ(changes_, 1);
    EXPECT_FALSE(c->isRingerMuted());
    c->setRingerMuted(false);
    drain();
    EXPECT_EQ(changes_, 1);  // the same value again: nothing
}

TEST_F(MediaControllerTest, ChangeFromAnotherProcessIsSavedAndBackedUp) {
    auto c = HDRSHLMediaController::sharedInstance();
    c->setRingerMuted(false);
    drain();
    // Drops whatever the setup above caused, so the final check sees only the request from the
    // outside change.
    backups_.clear();
    int t;
    notify::notify_register_check(kHDRSHLRingerStateNotification, &t);
    // The state is stored before the post, because the post carries only a name and the listener
    // has to read the value itself.
    notify::notify_set_state(t, 0);
    notify::notify_post(kHDRSHLRingerStateNotification);
    notify::notify_cancel(t);
    drain();
    EXPECT_TRUE(c->isRingerMuted());
    // Read through a separate UserDefaults object, so this checks the stored preference and not
    // the controller's own flag.
    EXPECT_TRUE(prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey(kHDRSHLRingerMutedKey));
    EXPECT_EQ(backups_, std::vector<std::string>{"com.quillon.Whirlex:LDRingerMuted"});
}

}  // namespace
}  // namespace whirlex

// Declared at global scope with C linkage, as a plug-in would do it, so a missing unmangled symbol
// stops the test from linking.
extern "C" const char* const HDRSHLRingerChangedNotification;

namespace whirlex {
namespace {

using namespace kestros;

// Needs no device fixture because it only reads a constant. The symbol's name and the text it
// points to differ, and both are pinned here.
TEST(MediaControllerExportTest, PlugInsFindTheRingerChangeUnderItsExportedName) {
    EXPECT_STREQ(::HDRSHLRingerChangedNotification, "LDRingerChangedNotification");
}

TEST_F(MediaControllerTest, ThePairedPhonesChangeReappliesTheSavedState) {
    auto c = HDRSHLMediaController::sharedInstance();
    c->setRingerMuted(false);
    drain();
    // The set above may itself have been announced, so the test counts from here and expects
    // exactly one more.
    const int before = changes_;
    // The phone's sync wrote the saved value; the system-wide notice makes the shell apply it.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, kHDRSHLRingerMutedKey);
    // The notice names no value, so the controller has to read the saved one again to end up
    // muted.
    notify::SystemCenter::shared().post("PeltoRingerMutedChangedNotification");
    drain();
    EXPECT_TRUE(c->isRingerMuted());
    EXPECT_EQ(systemState(), 0u);
    EXPECT_EQ(changes_, before + 1);
}

TEST_F(MediaControllerTest, AFirstLaunchWithoutASavedValueBacksNothingUp) {
    auto c = HDRSHLMediaController::sharedInstance();
    c->setRingerMuted(c->lastSavedRingerMutedState());
    drain();
    // Absent reads as not muted, which is what was published: nothing to save or copy.
    EXPECT_TRUE(backups_.empty());
    // True differs from the absent value, which reads as false, so this set must save and ask for
    // exactly one backup.
    c->setRingerMuted(true);
    drain();
    EXPECT_EQ(backups_, std::vector<std::string>{"com.quillon.Whirlex:LDRingerMuted"});
}

}  // namespace
}  // namespace whirlex
