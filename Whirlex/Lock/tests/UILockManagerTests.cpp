// The UI lock and the lock screen: when the UI locks and unlocks, how long the screen stays on
// after an unlock, the lock screen's contents, buttons, long look and passcode entry.
#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"
#include "Whirlex/Lock/WLXUILockManager.h"
#include "kestros/notify/Notify.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace keybag = kestros::security::keybag;
namespace notify = kestros::notify;

constexpr const char* kPasscode = "5551";

Value reason(int64_t r) { return Value::dictionary({{"WLXUIBacklightReason", Value(r)}}); }

class UILockManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~0ull);
        keybag::setKeyDerivationRounds(100);
        backlight = HDRSHLBacklight::sharedInstance();
        backlight->onForReason(1);
    }
    void TearDown() override {
        kestros::wlx::WLXPIDock::resetForTests();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WLXUILockManager> lockedPasscodeDevice() {
        EXPECT_TRUE(keybag::setPasscode(kPasscode).ok());
        keybag::simulateBoot();
        auto m = WLXUILockManager::sharedInstance();
        drain();
        return m;
    }
    std::shared_ptr<HDRSHLBacklight> backlight;
};

TEST_F(UILockManagerTest, AnUnlockKeepsTheScreenOnLongerForButtonsThanForAWristRaise) {
    auto m = WLXUILockManager::sharedInstance();
    struct Case {
        int64_t reason;
        bool locked;
        const char* delay;
    } cases[] = {{7, true, "for 10 s"}, {13, true, "for 10 s"}, {6, true, "for 5 s"}, {14, true, "for 5 s"},
                 {5, false, "for 10 s"}};
    for (auto& c : cases) {
        if (c.locked) m->lockUIWithOptions(Value::dictionary({}));
        drain();
        EXPECT_EQ(m->isUILocked(), c.locked);
        if (c.locked) {
            EXPECT_FALSE(backlight->screenOn()) << "locking turns the screen off";
        }
        logs().clear();
        m->unlockUIWithOptions(reason(c.reason));
        drain();
        EXPECT_FALSE(m->isUILocked()) << c.reason;
        EXPECT_TRUE(backlight->screenOn()) << c.reason;
        EXPECT_TRUE(logs().contains(std::string("Backlight: off when idle ") + c.delay + " (WLXUIBacklightOffReason)"))
            << c.reason;
    }
    logs().clear();
    m->unlockUIWithOptions(reason(6));
    EXPECT_FALSE(logs().contains("off when idle")) << "an unlocked UI is not unlocked again";
}

TEST_F(UILockManagerTest, EveryChangeIsToldInProcessAndToOtherProgramsByTheLockStateKey) {
    auto m = WLXUILockManager::sharedInstance();
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(kWLXSLockStateNotifyKey, &token), notify::NOTIFY_STATUS_OK);
    int posts = 0;
    auto t = notify::NotificationCenter::defaultCenter().addObserver(kWLXUILockStateDidChange, nullptr,
                                                                     [&](const notify::Notification&) { ++posts; });
    uint64_t state = 7;
    m->lockUIWithOptions(Value::dictionary({{"WLXUILockOptionTurnOffScreen", Value(false)}}));
    drain();
    notify::notify_get_state(token, &state);
    EXPECT_EQ(state, 1u);
    EXPECT_TRUE(backlight->screenOn()) << "asked to leave the screen on";
    EXPECT_TRUE(m->hasUIEverBeenLocked());
    m->unlockUIWithOptions(reason(6));
    drain();
    notify::notify_get_state(token, &state);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(posts, 2);
    notify::NotificationCenter::defaultCenter().removeObserver(t);
    notify::notify_cancel(token);
}

TEST_F(UILockManagerTest, TheScreenGoingDarkLocksTheUI) {
    auto m = WLXUILockManager::sharedInstance();
    drain();
    ASSERT_FALSE(m->isUILocked());
    advance(6s);  // past the backlight's start-up hold
    backlight->offForReason(2);
    advance(1s);  // the fade out
    EXPECT_TRUE(m->isUILocked());
}

TEST_F(UILockManagerTest, ADockedDeviceLocksItsPasscodeAndLeavesTheScreenOn) {
    struct Docked : kestros::wlx::WLXPIDockProvider {
        bool allowNightstandOffAC() const override { return true; }
        bool isDocked() const override { return true; }
    };
    kestros::wlx::WLXPIDock::setProvider(std::make_shared<Docked>());
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto m = WLXUILockManager::sharedInstance();
    m->lockUIWithOptions(Value::dictionary({}));
    drain();
    EXPECT_TRUE(m->isUILocked());
    EXPECT_TRUE(backlight->screenOn());
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->isPasscodeLocked());
}

TEST_F(UILockManagerTest, APasscodeLockedStartIsUILockedWithTheLockScreenUp) {
    auto m = lockedPasscodeDevice();
    EXPECT_TRUE(m->isUILocked());
    ASSERT_TRUE(m->lockScreen());
    EXPECT_TRUE(backlight->screenOn()) << "the screen is left as it is";
    EXPECT_EQ(WLXAlertManager::sharedInstance()->providerNames().back(), "WLXUILockManager");
    // A wake with the lock screen needed keeps the UI locked behind it.
    m->unlockUIWithOptions(reason(6));
    drain();
    EXPECT_TRUE(m->isUILocked());
}

TEST_F(UILockManagerTest, TheLockScreenTakesTheButtonsItShould) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    struct Case {
        uint32_t buttons;
        int type;
        bool consumed;
        bool toggles;
    } cases[] = {{1, 2, true, true},   {2, 3, true, true},   {1, 0, true, true},  {1, 1, true, false},
                 {1, 4, false, false}, {2, 5, false, false}, {1, 6, true, false}, {2, 6, false, false},
                 {4, 2, false, false}, {1, 7, false, false}};
    for (auto& c : cases) {
        bool before = lock->isContentVisible();
        EXPECT_EQ(lock->handleButton(c.buttons, c.type, 0, 0), c.consumed) << c.buttons << "/" << c.type;
        drain();
        advance(400ms);
        EXPECT_EQ(lock->isContentVisible() != before, c.toggles) << c.buttons << "/" << c.type;
    }
    EXPECT_TRUE(logs().contains("WLXLockScreenViewController toggled lock screen content (Crown - SinglePress)"));
}

TEST_F(UILockManagerTest, TheLongLookShowsTheKeypadOffTheChargerOnly) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    lock->view();
    lock->viewWillAppear(false);
    EXPECT_TRUE(lock->hasLongLookTimer());
    advance(8100ms);
    EXPECT_TRUE(lock->isContentVisible()) << "a long look fades the content in";
    EXPECT_EQ(lock->state(), WLXLockScreenViewController::kStatePasscodeEntry);
    EXPECT_EQ(lock->activeViewController(), lock->passcodeController());

    lock->noteBacklightDidTurnOff();
    drain();
    EXPECT_FALSE(lock->isContentVisible());
    HDRSHLBatteryStatus::sharedInstance()->updateBatteryState(Value::dictionary({{"ExternalConnected", Value(true)}}));
    lock->noteBacklightDidTurnOn();
    EXPECT_FALSE(lock->hasLongLookTimer()) << "on the charger nothing fades in by itself";
    advance(10s);
    EXPECT_FALSE(lock->isContentVisible());
    auto window = kestros::ui::Window::create(kestros::ui::Rect{0, 0, 156, 195});
    window->addSubview(lock->view());
    window->makeKeyAndVisible();
    window->sendTouch(1, kestros::ui::TouchPhase::Began, {40, 40});
    EXPECT_TRUE(lock->isContentVisible()) << "a touch shows it";
}

TEST_F(UILockManagerTest, TheRightPasscodeFadesTheLockScreenOutAndUnlocksTheUI) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    // On screen, as the alert window shows it: its fades take their time.
    auto window = kestros::ui::Window::create(kestros::ui::Rect{0, 0, 156, 195});
    window->addSubview(lock->view());
    window->makeKeyAndVisible();
    lock->setContentVisible(true);
    advance(400ms);
    auto keypad = kestros::ui::WUISPasscodeViewController::frontmost();
    ASSERT_EQ(keypad, lock->passcodeController()) << "the keypad takes typing once shown";
    keypad->enterPasscode("0000");
    drain();
    EXPECT_EQ(WLXAlertPlayerLogger::sharedInstance()->playedSounds(), std::vector<uint32_t>{1453});
    EXPECT_EQ(WLXDeviceLockManager::sharedInstance()->journal().failedAttempts(), 1);
    EXPECT_TRUE(m->isUILocked());

    keypad->enterPasscode(kPasscode);
    drain();
    EXPECT_FALSE(lock->isContentVisible());
    lock->setContentVisible(true);
    EXPECT_FALSE(lock->isContentVisible()) << "ignored during the fade-out";
    EXPECT_TRUE(m->lockScreen()) << "taken down only after the fade";
    advance(340ms);
    EXPECT_FALSE(m->lockScreen());
    EXPECT_FALSE(m->isUILocked());
}

TEST_F(UILockManagerTest, TakingTheLockScreenDownGivesTheClockFaceBackAtOnce) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    lock->view();
    lock->viewWillAppear(false);
    auto face = PKCClockViewController::sharedInstance();
    ASSERT_TRUE(face->isLockScreenBorrowed());
    auto container = kestros::ui::View::create(kestros::ui::Screen::main().bounds());
    container->addSubview(lock->view());

    auto animator = lock->animationControllerForDismissal();
    ASSERT_TRUE(animator) << "the lock screen dismisses itself rather than fading";
    auto context = std::make_shared<kestros::ui::WUISAlertAnimatedTransitionContext>();
    context->setAction(kestros::ui::WUISAlertTransitionActionDismiss);
    context->setAlertViewController(lock);
    context->setContainerView(container);
    bool completed = false;
    context->setDidCompleteHandler([&](bool ok) { completed = ok; });
    EXPECT_EQ(animator->alertTransitionDuration(context), 0);
    animator->animateAlertTransition(context);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(face->isLockScreenBorrowed()) << "the face is back on the home screen";
    EXPECT_EQ(lock->view()->superview(), nullptr);
}

// Showing the content lays a blurred, dimmed still of the borrowed clock face over the live face:
// the screen shows a soft glow where the face has a sharp bright square.
TEST_F(UILockManagerTest, TheContentShowsOverABlurredStillOfTheClockFace) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    lock->view();
    lock->viewWillAppear(false);
    auto face = PKCClockViewController::sharedInstance();
    ASSERT_TRUE(face->isViewLoaded());
    auto square = kestros::ui::View::create(kestros::ui::Rect{50, 50, 40, 40});
    square->setBackgroundColor(kestros::ui::Color::whiteColor());
    face->view()->addSubview(square);
    EXPECT_EQ(lock->blurView()->image(), nullptr) << "no still before the content shows";

    lock->setContentVisible(true);
    auto still = lock->blurView()->image();
    ASSERT_NE(still, nullptr);
    const auto screen = kestros::ui::Screen::main().bounds();
    EXPECT_EQ(still->size().width, screen.size.width);
    EXPECT_EQ(still->size().height, screen.size.height);
    auto green = [](const kestros::ui::Surface& s, double x, double y) { return (s.at(int(x * 2), int(y * 2)) >> 8) & 0xFF; };
    EXPECT_GT(green(still->surface(), 70, 70), 0x60u) << "bright where the square is";
    EXPECT_LE(green(still->surface(), 70, 70), 0x80u) << "dimmed";
    EXPECT_GT(green(still->surface(), 46, 70), 0x10u) << "the square's edge is spread";
    EXPECT_EQ(green(still->surface(), 140, 180), 0u) << "dark far from it";

    // On screen once the fade has run (the keypad left out): the glow covers the sharp square.
    advance(400ms);
    EXPECT_EQ(lock->blurView()->alpha(), 1);
    lock->contentView()->setAlpha(0);
    auto shot = kestros::ui::renderView(*lock->view(), {.scale = 2, .presentation = true, .background = kestros::ui::Color::black()});
    ASSERT_TRUE(shot);
    EXPECT_LE(green(*shot, 70, 70), 0x80u) << "not the sharp white square";
    EXPECT_GT(green(*shot, 46, 70), 0x10u) << "but its soft glow";
}

TEST_F(UILockManagerTest, TheShownLockScreenTakesItsWindowsButtonEvents) {
    auto m = lockedPasscodeDevice();
    auto lock = m->lockScreen();
    ASSERT_TRUE(lock);
    // Shown in the alert window by the alert manager.
    drain();
    EXPECT_TRUE(lock->isFirstResponder());
}

}  // namespace
}  // namespace whirlex
