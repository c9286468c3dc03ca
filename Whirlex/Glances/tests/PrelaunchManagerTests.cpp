// The prelaunch manager: one timer for the earliest provider, at most one provider per firing,
// never while the screen will be on, during setup, before the first unlock or when switched off.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Glances/WLXPrelaunchManager.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Answers the date it is given, relative to the time it is asked.
struct FakeProvider : WLXPrelaunchScheduleProvider {
    explicit FakeProvider(const char* name) : name(name) {}
    const char* providerName() const override { return name; }
    std::optional<double> nextScheduledDate() override {
        ++asked;
        if (!offset) return std::nullopt;
        return *offset == kWLXDistantFuture ? kWLXDistantFuture : time::absoluteTime() + *offset;
    }
    void execute() override {
        ++executions;
        if (afterExecute) offset = afterExecute;
    }
    void resume() override { ++resumes; }
    void changed() { tellScheduleChanged(); }
    const char* name;
    std::optional<double> offset = kWLXDistantFuture;
    std::optional<double> afterExecute;
    int asked = 0, executions = 0, resumes = 0;
};

class PrelaunchManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        keychain::keybag::setLocked(false);
    }
    void TearDown() override {
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    std::shared_ptr<FakeProvider> add(const char* name, std::optional<double> offset) {
        auto p = std::make_shared<FakeProvider>(name);
        p->offset = offset;
        manager()->addScheduleProvider(p);
        drain();
        return p;
    }
    // The backlight after its start-up screen-on time: dark, and nothing of its own pending.
    std::shared_ptr<HDRSHLBacklight> settledBacklight() {
        auto b = HDRSHLBacklight::sharedInstance();
        advance(300s);
        EXPECT_FALSE(b->willBeOn());
        return b;
    }
    std::shared_ptr<WLXPrelaunchManager> manager() { return WLXPrelaunchManager::sharedInstance(); }
    bool timerSet() { return manager()->timer()->isScheduled(); }
    double timerIn() { return manager()->timer()->fireDate() - time::absoluteTime(); }
};

TEST_F(PrelaunchManagerTest, AProviderWhoseDateHasPassedRunsFiveSecondsLater) {
    auto p = add("past", -100);
    EXPECT_EQ(p->resumes, 1);
    ASSERT_TRUE(timerSet());
    EXPECT_NEAR(timerIn(), 5, 0.01);
    EXPECT_TRUE(logs().contains("Starting prelaunch timer to fire at"));
    advance(4900ms);
    EXPECT_EQ(p->executions, 0);
    p->afterExecute = kWLXDistantFuture;
    advance(200ms);
    EXPECT_EQ(p->executions, 1);
    EXPECT_TRUE(timerSet()) << "re-planned after the firing, even with nothing to do";
}

TEST_F(PrelaunchManagerTest, OnEqualDatesTheEarlierRegisteredRunsFirstAndTheOtherAtTheNextFiring) {
    auto first = add("first", 0);
    auto second = add("second", 0);
    first->afterExecute = kWLXDistantFuture;
    advance(5s);
    EXPECT_EQ(first->executions, 1);
    EXPECT_EQ(second->executions, 0) << "one provider per firing";
    advance(5s);
    EXPECT_EQ(second->executions, 1);
    EXPECT_EQ(first->executions, 1);
}

TEST_F(PrelaunchManagerTest, ADateTwentyMinutesAwaySetsTheTimerForThatDateAndRunsOnlyThen) {
    auto p = add("later", 1200);
    EXPECT_NEAR(timerIn(), 1200, 0.01);
    // The provider's date moves on as time passes, so a firing is always 1200 s early and runs
    // nothing: the date stays beyond the execution window and the timer is planned again.
    advance(1200s);
    EXPECT_EQ(p->executions, 0);
    EXPECT_TRUE(timerSet());
    p->offset = 599;
    p->changed();
    drain();
    advance(599s);
    EXPECT_EQ(p->executions, 1) << "within 600 s of its date it runs";
}

TEST_F(PrelaunchManagerTest, AProviderWithNoDateOrTheDistantFutureIsNeverRun) {
    auto none = add("none", std::nullopt);
    auto never = add("never", kWLXDistantFuture);
    advance(3600s);
    EXPECT_EQ(none->executions + never->executions, 0);
    EXPECT_TRUE(timerSet());
}

TEST_F(PrelaunchManagerTest, TheScreenTurningOnCancelsTheTimerAndTurningItOffPlansItAgain) {
    auto backlight = settledBacklight();
    auto p = add("soon", 0);
    backlight->setWillBeOn(true);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightWillTurnOn);
    drain();
    EXPECT_FALSE(timerSet());
    EXPECT_TRUE(logs().contains("Prelaunch timer canceled because screen turning on"));
    advance(60s);
    EXPECT_EQ(p->executions, 0);
    p->changed();
    drain();
    EXPECT_FALSE(timerSet()) << "no planning while the screen will be on";
    EXPECT_TRUE(logs().contains("Not starting initial preheat timer as screen will be on"));
    backlight->setWillBeOn(false);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    drain();
    ASSERT_TRUE(timerSet());
    p->afterExecute = kWLXDistantFuture;
    advance(5s);
    EXPECT_EQ(p->executions, 1);
}

TEST_F(PrelaunchManagerTest, AFiringWhileTheScreenWillBeOnRunsNothingAndPlansNothing) {
    auto backlight = settledBacklight();
    auto p = add("soon", 0);
    backlight->setWillBeOn(true);
    advance(5s);
    EXPECT_EQ(p->executions, 0);
    EXPECT_TRUE(logs().contains("Aborting prelaunching because screen will be on"));
    EXPECT_FALSE(timerSet());
}

TEST_F(PrelaunchManagerTest, RefusingConditionsSetNoTimerButProvidersAreStillAccepted) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"disabled", [] { ASSERT_TRUE(prefs::setAppValue(kWLXPrelauncherDisabledKey, prefs::Value(true), "com.quillon.Whirlex").ok()); },
         "Not scheduling timer because DisablePrelauncher default is set"},
        {"setup", [] { WLXNavigationHandler::setSetupRunningQuery([] { return true; }); },
         "Not scheduling timer because setup running"},
        {"first unlock", [] { keychain::keybag::simulateBoot(); },
         "Not scheduling timer because we are waiting for first unlock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::resetSingletonsForTests();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        keychain::keybag::setLocked(false);
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        auto sink = log::CaptureSink::install();
        c.arrange();
        auto p = add("soon", 0);
        EXPECT_FALSE(timerSet());
        EXPECT_TRUE(sink->contains(c.logged));
        sink->uninstall();
        EXPECT_EQ(manager()->scheduleProviders().size(), 1u);
        advance(60s);
        EXPECT_EQ(p->executions, 0);
        prefs::setAppValue(kWLXPrelauncherDisabledKey, std::nullopt, "com.quillon.Whirlex");
    }
}

TEST_F(PrelaunchManagerTest, TheFirstBacklightOffAfterTheFirstUnlockPlansTheTimer) {
    keychain::keybag::simulateBoot();
    auto p = add("soon", 0);
    EXPECT_FALSE(timerSet());
    keychain::keybag::setLocked(false);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    drain();
    EXPECT_TRUE(timerSet());
}

TEST_F(PrelaunchManagerTest, ARemovedProviderIsNoLongerAskedOrRun) {
    auto p = add("gone", 0);
    manager()->removeScheduleProvider(p);
    drain();
    EXPECT_TRUE(manager()->scheduleProviders().empty());
    EXPECT_EQ(p->delegate(), nullptr);
    const int asked = p->asked;
    advance(60s);
    EXPECT_EQ(p->asked, asked);
    EXPECT_EQ(p->executions, 0);
}

}  // namespace
}  // namespace whirlex
