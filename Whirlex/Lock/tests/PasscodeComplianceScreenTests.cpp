// The compliance screen: its message and layout by policy, setting a passcode, and enabling
// unlock-only pairing by hand (waiting for the phone's unlock when it is locked).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceViewController.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/root/Root.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PairedUnlock.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/PasscodeStrings.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

namespace keybag = kestros::security::keybag;
namespace pu = kestros::security::pairedunlock;
namespace ui = kestros::ui;

// Takes the compliance screen through its two paths: setting a passcode, or enabling unlock-only
// pairing with the passcode the device already has. The policy and passcode are put in the key bag
// before the screen is created; tapping continue then leads to passcode entry, at once on the
// first path and after the phone's reply on the second. Replies arrive while draining, so checks
// made before and after a drain see different stages. Success is measured by the delegate's finish
// count and the number of lock-state notices.
struct Finished : WLXPasscodeComplianceViewControllerDelegate {
    int finishes = 0;
    void complianceViewControllerDidFinish(WLXPasscodeComplianceViewController&) override { ++finishes; }
};

class ComplianceScreenTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A low round count keeps the repeated passcode derivations quick.
        keybag::setKeyDerivationRounds(100);
        const auto p = kestros::root::path(kestros::security::registry::kPairedDevicesPath);
        std::filesystem::create_directories(p.parent_path());
        // The registry file that makes a phone count as paired; the last test removes it to get a
        // phone that does not answer.
        std::ofstream(p) << "<plist version=\"1.0\"><array><string>Example Phone</string></array></plist>";
        delegate = std::make_shared<Finished>();
        auto& c = kestros::notify::NotificationCenter::defaultCenter();
        token = c.addObserver(kWLXDeviceLockStateDidChangeNotification, nullptr,
                              [this](const kestros::notify::Notification&) { ++lockStatePosts; });
    }
    void TearDown() override {
        // The observer captures this fixture, so it must be gone before the fixture is.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
        DeviceTest::TearDown();
    }
    // Policy, passcode and phone state have to be set before this call. The manager is created and
    // drained first and the counter then zeroed, so notices caused by the setup don't count
    // towards the single one that tests expect.
    std::shared_ptr<WLXPasscodeComplianceViewController> shown() {
        (void)WLXDeviceLockManager::sharedInstance();
        drain();
        lockStatePosts = 0;
        auto vc = WLXPasscodeComplianceViewController::create(delegate);
        vc->view();
        vc->viewWillAppear(false);
        vc->viewDidAppear(false);
        return vc;
    }
    std::shared_ptr<Finished> delegate;
    kestros::notify::ObserverToken token{};
    int lockStatePosts = 0;
};

TEST_F(ComplianceScreenTest, TheMessageAndLayoutFollowThePolicyAndThePasscode) {
    struct Case {
        bool alphanumericRequired;
        bool passcode;
        const char* key;
        bool scrolls;
    } cases[] = {{false, true, "PASSCODE_REQUIREMENT_MESSAGE", false},
                 {true, true, "UNLOCK_REQUIREMENT_TEXT", true},
                 {true, false, "UNLOCK_REQUIREMENT_TEXT_NO_PASSCODE", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        keybag::setAlphanumericPasscodeRequired(c.alphanumericRequired);
        // Both branches state the passcode explicitly because the key bag carries over from one
        // row to the next.
        if (c.passcode) ASSERT_TRUE(keybag::setPasscode("5551").ok());
        else ASSERT_TRUE(keybag::clearPasscode().ok());
        auto vc = shown();
        EXPECT_EQ(vc->isUnlockOnly(), c.alphanumericRequired);
        EXPECT_EQ(vc->passcodeController()->mode(), c.alphanumericRequired ? 0 : 2);
        auto format = ui::passcodeLocalizedString(c.key);
        // Only the first placeholder is replaced. A string without one would make find return npos
        // and replace throw, so the row fails rather than passing unnoticed.
        EXPECT_EQ(vc->messageLabel()->text(), format.replace(format.find("%@"), 2, "Watch")) << "the model's name fills in";
        EXPECT_EQ(bool(vc->startContainer()), c.scrolls);
        const auto m = vc->messageLabel()->frame(), b = vc->continueButton()->frame();
        EXPECT_EQ(b.origin.x, 9);
        EXPECT_EQ(b.size.height, 35);
        if (!c.scrolls) {
            EXPECT_EQ(b.origin.y, 113);
        } else {
            EXPECT_EQ(m.origin.y, 9);
            // With a passcode the button follows the message: a label 100 high starting at 9 puts
            // it at 9 + 100 + 16 = 125, and the content is 125 + 35 + 9 = 169 high. Without one
            // the button is at 113, giving 157.
            EXPECT_DOUBLE_EQ(b.origin.y, c.passcode ? m.origin.y + m.size.height + 16 : 113);
            EXPECT_DOUBLE_EQ(vc->startContainer()->contentSize().height, b.origin.y + 35 + 9);
        }
        EXPECT_FALSE(vc->isPasscodeViewShown());
    }
}

TEST_F(ComplianceScreenTest, TheUnlockOnlyMessageTakesTheCrownOnceShown) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    (void)WLXDeviceLockManager::sharedInstance();
    drain();
    auto vc = WLXPasscodeComplianceViewController::create(delegate);
    // Built by hand instead of through shown(), because the view has to be in a visible window
    // before the appearance calls for it to become first responder and receive the crown.
    auto window = ui::Window::create(ui::Screen::main().bounds());
    window->addSubview(vc->view());
    window->setHidden(false);
    vc->viewWillAppear(false);
    vc->viewDidAppear(false);
    ASSERT_TRUE(vc->startContainer());
    EXPECT_TRUE(vc->startContainer()->isFirstResponder());
    EXPECT_FALSE(vc->startContainer()->showsVerticalScrollIndicator());
    EXPECT_EQ(vc->startContainer()->crownIndicatorMode(), 1);
    EXPECT_TRUE(window->sendCrownRotation(0.1)) << "the crown scrolls the message";
    window->setHidden(true);
}

TEST_F(ComplianceScreenTest, ContinueSetsAPasscodeWhenThePolicyOnlyWantsOne) {
    auto vc = shown();
    vc->continueButton()->sendActions();
    ASSERT_TRUE(vc->isPasscodeViewShown());
    // No policy or passcode was set beforehand, so the entry creates the passcode and the screen
    // finishes without asking the phone.
    vc->passcodeController()->enterPasscode("5551");
    EXPECT_TRUE(keybag::isPasscodeSet());
    EXPECT_EQ(delegate->finishes, 1);
    EXPECT_EQ(lockStatePosts, 1) << "the lock state is told again";
}

TEST_F(ComplianceScreenTest, UnlockOnlyPairingWithAnUnlockedPhoneTakesTheDevicePasscode) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    // The second flag is the phone's lock: false here goes straight to the entry, true in the next
    // test makes the screen wait.
    pu::setSimulatedPhoneState({true, false});
    auto vc = shown();
    vc->continueButton()->sendActions();
    // Checked before the drain: the start is hidden by the tap itself, while the entry appears
    // only once the phone's reply is delivered.
    EXPECT_TRUE(vc->startContainer()->isHidden());
    drain();
    ASSERT_TRUE(vc->isPasscodeViewShown());
    EXPECT_FALSE(vc->isSpinnerAnimating());
    vc->passcodeController()->enterPasscode("5551");
    EXPECT_FALSE(vc->isPasscodeViewShown());
    drain();
    EXPECT_TRUE(pu::onlyRemoteUnlockEnabled());
    EXPECT_EQ(delegate->finishes, 1);
    EXPECT_EQ(lockStatePosts, 1);
}

TEST_F(ComplianceScreenTest, ALockedPhoneIsWaitedForAndItsUnlockBringsThePasscodeEntry) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    pu::setSimulatedPhoneState({true, true});
    auto vc = shown();
    vc->continueButton()->sendActions();
    drain();
    EXPECT_TRUE(vc->isWaitingForRemoteDeviceUnlock());
    EXPECT_FALSE(vc->unlockToContinueLabel()->isHidden());
    EXPECT_FALSE(vc->isSpinnerAnimating());
    EXPECT_FALSE(vc->isPasscodeViewShown());
    // No second tap is made: the phone's unlock alone ends the wait and opens the entry.
    pu::simulatePhoneUnlock();
    drain();
    EXPECT_FALSE(vc->isWaitingForRemoteDeviceUnlock());
    EXPECT_TRUE(vc->unlockToContinueLabel()->isHidden());
    EXPECT_TRUE(vc->isPasscodeViewShown());
}

TEST_F(ComplianceScreenTest, AFailedEnableStopsTheSpinnerAndLeavesTheScreen) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    pu::setSimulatedPhoneState({true, false});
    // The failure strikes only at the enabling step, so the screen still reaches the passcode
    // entry as usual.
    pu::setEnableFailure(kestros::Error("example.phone", 9));
    auto vc = shown();
    vc->continueButton()->sendActions();
    drain();
    vc->passcodeController()->enterPasscode("5551");
    drain();
    EXPECT_FALSE(vc->isSpinnerAnimating());
    // After this failure the start stays hidden and the delegate isn't told, unlike an unanswered
    // request, which brings the start back.
    EXPECT_TRUE(vc->startContainer()->isHidden());
    EXPECT_TRUE(logs().contains("Error enabling unlock!"));
    EXPECT_EQ(delegate->finishes, 0);
}

TEST_F(ComplianceScreenTest, APhoneThatDoesNotAnswerBringsTheStartBack) {
    // Removed after SetUp wrote it and before the screen is created, so continue finds no paired
    // phone.
    std::filesystem::remove(kestros::root::path(kestros::security::registry::kPairedDevicesPath));
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    auto vc = shown();
    vc->continueButton()->sendActions();
    drain();
    EXPECT_FALSE(vc->startContainer()->isHidden());
    EXPECT_FALSE(vc->isSpinnerAnimating());
}

}  // namespace
}  // namespace whirlex
