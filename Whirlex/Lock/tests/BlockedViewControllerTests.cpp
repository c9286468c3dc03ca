// The lockout screen: the minutes it counts down and when it refreshes, the placement the
// translation asks for, and the indefinite lockout.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXBlockedViewController.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/PasscodeStrings.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace keybag = kestros::security::keybag;
namespace ui = kestros::ui;

class BlockedViewControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keybag::setKeyDerivationRounds(100);
    }
    void TearDown() override {
        ui::setPasscodeLocalizedStrings({});
        WLXDeviceLockManager::setPlatformForTests(std::nullopt);
        DeviceTest::TearDown();
    }
    // The shell starts again on a device whose failures are forgotten.
    void restartWithoutFailures() {
        kestros::resetSingletonsForTests();
        keybag::setKeyDerivationRounds(100);
        std::filesystem::remove(kestros::root::path("/var/mobile/Library/Whirlex/LockoutStateJournal.plist"));
    }
    // A locked device whose first wrong passcode blocks it for the given minutes.
    std::shared_ptr<WLXDeviceLockManager> blockedFor(int64_t minutes) {
        restartWithoutFailures();
        auto p = WLXDeviceLockPlatform::standard();
        p.minutesToBlockForFailedPasscodeAttempts = [minutes](int64_t) { return minutes; };
        WLXDeviceLockManager::setPlatformForTests(p);
        EXPECT_TRUE(keybag::setPasscode("5551").ok());
        keybag::simulateBoot();
        auto m = WLXDeviceLockManager::sharedInstance();
        drain();
        EXPECT_FALSE(m->attemptUnlockWithPasscode("0000"));
        EXPECT_TRUE(m->isBlocked());
        return m;
    }
    std::shared_ptr<WLXBlockedViewController> shown() {
        auto vc = ui::makeViewController<WLXBlockedViewController>();
        vc->view();
        vc->viewWillAppear(false);
        return vc;
    }
};

TEST_F(BlockedViewControllerTest, TheCountDownShowsWholeMinutesAndRefreshesWhenTheCountDrops) {
    struct Case {
        int64_t blockMinutes;
        std::chrono::seconds elapsed;  // so many seconds of the block have run
        const char* text;
        double refresh;
    } cases[] = {
        {2, 59s, "2 min", 1},     // 61 s left
        {2, 60s, "1 minute", 60},     // 60 s left
        {1, 30s, "1 minute", 30},     // 30 s left
        {180, 0s, "60 min", 60},  // three hours left, shown as the longest block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = blockedFor(c.blockMinutes);
        advance(c.elapsed);
        auto vc = shown();
        EXPECT_EQ(vc->timeLabel()->text(), c.text);
        EXPECT_DOUBLE_EQ(vc->secondsUntilRefresh(), c.refresh);
        EXPECT_TRUE(vc->lockoutLabel()->isHidden());
        EXPECT_FALSE(vc->timeLabel()->isHidden());
        // The number is drawn large and thin, the words small.
        const auto& runs = vc->timeLabel()->attributedText()->runs();
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(runs[0].attributes.font->size, 65);
        EXPECT_EQ(runs[0].attributes.font->weight, ui::FontWeight::UltraLight);
        EXPECT_EQ(runs[1].attributes.font->size, 22);
        vc->viewDidDisappear(false);
        EXPECT_LT(vc->secondsUntilRefresh(), 0) << "no refresh once it is gone";
    }
}

TEST_F(BlockedViewControllerTest, TheRefreshFollowsTheBlockToItsEnd) {
    blockedFor(2);
    advance(59s);
    auto vc = shown();
    EXPECT_EQ(vc->timeLabel()->text(), "2 min");
    advance(1s);
    EXPECT_EQ(vc->timeLabel()->text(), "1 minute") << "refreshed the moment the count drops";
    EXPECT_DOUBLE_EQ(vc->secondsUntilRefresh(), 60);
    advance(60s);
    EXPECT_LT(vc->secondsUntilRefresh(), 0) << "not blocked any more: nothing further is scheduled";
    EXPECT_EQ(vc->timeLabel()->text(), "1 minute") << "the labels stay as they were";
}

TEST_F(BlockedViewControllerTest, ATranslationWithoutTheWordsBeforeTheNumberPutsThemBelowIt) {
    struct Case {
        const char* before;
        bool onTop;
        const char* shown;
    } cases[] = {{"Try again in", true, "Try again in"}, {" ", false, "to try again"}, {"", false, "to try again"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ui::setPasscodeLocalizedStrings({{"PASSCODE_LOCKOUT_TRY_AGAIN_BEFORE", c.before},
                                         {"PASSCODE_LOCKOUT_TRY_AGAIN_AFTER", "to try again"},
                                         {"PASSCODE_LOCKOUT_TIME_MINUTES", "%@ min"}});
        blockedFor(5);
        auto vc = shown();
        EXPECT_EQ(vc->tryAgainTextOnTop(), c.onTop);
        EXPECT_EQ(vc->tryAgainInLabel()->text(), c.shown);
        const auto& t = *vc->timeLabel();
        const auto& a = *vc->tryAgainInLabel();
        if (c.onTop) {
            EXPECT_NEAR(a.frame().origin.y + a.lastBaseline(), 74.5, 1e-9);
            EXPECT_NEAR(t.frame().origin.y + t.frame().size.height, 152, 1e-9);
        } else {
            EXPECT_NEAR(a.frame().origin.y + a.firstBaseline(), 130, 1e-9);
            EXPECT_NEAR(t.frame().origin.y + t.frame().size.height, 120, 1e-9);
        }
        // Centred on whole pixels.
        const double x2 = t.frame().origin.x * 2;
        EXPECT_DOUBLE_EQ(x2, std::round(x2));
        EXPECT_EQ(t.text(), "5 min");
    }
}

TEST_F(BlockedViewControllerTest, ALockoutShowsOnlyTheIndefiniteTextAndSchedulesNothing) {
    auto p = WLXDeviceLockPlatform::standard();
    WLXDeviceLockManager::setPlatformForTests(p);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    keybag::simulateBoot();
    auto m = WLXDeviceLockManager::sharedInstance();
    for (int i = 0; i < 10; ++i) {
        m->attemptUnlockWithPasscode("10" + std::to_string(i));
        advance(61min);  // past each block
    }
    double r = -1;
    ASSERT_TRUE(m->isPermanentlyBlocked(&r));
    auto vc = shown();
    EXPECT_FALSE(vc->lockoutLabel()->isHidden());
    for (auto* l : {&vc->titleLabel(), &vc->tryAgainInLabel(), &vc->timeLabel()}) EXPECT_TRUE((*l)->isHidden());
    EXPECT_EQ(vc->lockoutLabel()->text(), ui::passcodeLocalizedString("PASSCODE_LOCKOUT_TITLE") + "\n" +
                                              ui::passcodeLocalizedString("PASSCODE_LOCKOUT_INDEFINITE"));
    EXPECT_LT(vc->secondsUntilRefresh(), 0);
    const auto f = vc->lockoutLabel()->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, 1);
    EXPECT_DOUBLE_EQ(f.origin.y, 4.5);
}

TEST_F(BlockedViewControllerTest, AnUnblockedDeviceLeavesTheScreenAlone) {
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    auto vc = shown();
    EXPECT_LT(vc->secondsUntilRefresh(), 0);
    EXPECT_TRUE(vc->lockoutLabel()->isHidden());
    EXPECT_EQ(vc->timeLabel()->text(), "");
}

}  // namespace
}  // namespace whirlex
