// Launching a glance's app (the tap, the launcher's settings and observers) and the user
// activity of the glance on screen under its assertions.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Glances/WLXGlanceAppLauncher.h"
#include "Whirlex/Glances/WLXGlanceDedoZeduzedeController.h"
#include "Whirlex/Glances/WLXGlanceLaunchBehavior.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using kestros::activity::ActivityService;
using kestros::activity::UserActivity;
using Opt = std::optional<std::string>;

// ---- the tap ----

struct LaunchDelegate : WLXGlanceLaunchBehaviorDelegate {
    // Optionals keep a provider that answered nothing apart from one that answered an empty
    // string.
    std::vector<std::pair<Opt, Opt>> calls;
    void glanceLaunchBehaviorHandleLaunch(WLXGlanceLaunchBehavior&, const Opt& b, const Opt& u) override {
        calls.emplace_back(b, u);
    }
};

class GlanceLaunchBehaviorTest : public kestros::testing::DeviceTest {};

// Two separate rules are tested. A recognizer is put on the view when at least one provider
// exists, and the delegate is called when at least one provider returns a value. The row "both
// answer nil" splits them: it has a recognizer, but the tap launches nothing.
TEST_F(GlanceLaunchBehaviorTest, ATapLaunchesWhenAProviderAnswers) {
    struct Case {
        const char* name;
        bool bundleProvider;
        Opt bundle;
        bool urlProvider;
        Opt url;
        bool recognizer;
        bool called;
    };
    const Case cases[] = {
        {"no providers", false, {}, false, {}, false, false},
        {"both answer nil", true, {}, true, {}, true, false},
        {"bundle only", true, "com.example.lunch", false, {}, true, true},
        {"url only", false, {}, true, "lunch://today", true, true},
        {"both", true, "com.example.lunch", true, "lunch://today", true, true},
    };
    for (auto& c : cases) {
        auto view = ui::View::create(ui::Rect(0, 0, 100, 100));
        // A missing provider is a null function, which differs from one that answers nil. The
        // lambda refers to the table row, which outlives the behaviour made in this pass.
        auto bundle = c.bundleProvider ? WLXGlanceLaunchBehavior::Provider([&] { return c.bundle; }) : nullptr;
        auto url = c.urlProvider ? WLXGlanceLaunchBehavior::Provider([&] { return c.url; }) : nullptr;
        auto behaviour = WLXGlanceLaunchBehavior::create(bundle, url, view);
        auto delegate = std::make_shared<LaunchDelegate>();
        behaviour->setDelegate(delegate);
        EXPECT_EQ(behaviour->tapRecognizer() != nullptr, c.recognizer) << c.name;
        EXPECT_EQ(view->gestureRecognizers().size(), c.recognizer ? 1u : 0u) << c.name;
        // Calls the handler directly instead of through the recognizer, so the row without a
        // recognizer can be checked as well.
        behaviour->handleTap();
        ASSERT_EQ(delegate->calls.size(), c.called ? 1u : 0u) << c.name;
        if (c.called) {
            // Both answers must arrive together and unchanged, including the empty one when a
            // single provider had something to give.
            EXPECT_EQ(delegate->calls[0], std::make_pair(c.bundle, c.url)) << c.name;
        }
        // The view outlives the behaviour, so an empty list proves that the behaviour took its
        // recognizer off when it was released.
        behaviour.reset();
        EXPECT_TRUE(view->gestureRecognizers().empty()) << c.name << ": released with the behaviour";
    }
}

// ---- the launcher ----

struct LauncherObserver : WLXGlanceAppLauncherObserver {
    // Records announcements, which come before it is known whether the app can be opened; an entry
    // here does not prove a launch.
    std::vector<std::pair<std::string, Opt>> launches;
    void appLauncherWillLaunchApp(WLXGlanceAppLauncher&, const std::string& b, const Opt& u) override { launches.emplace_back(b, u); }
};

struct Metering : kestros::wlx::WLXPIUsageMeteringManager {
    std::vector<std::string> activations;
    void pushUILayer(const std::string&, const std::string&, int) override {}
    void popUILayer(int) override {}
    void logGlanceName(const std::string&) override {}
    // Joins bundle and reason with a space so one string compare covers both, as in
    // "com.example.lunch glance".
    void logAppActivation(const std::string& b, const std::string& r) override { activations.push_back(b + " " + r); }
};

// What the application's launch settings held when its process was started.
struct LaunchWatch : kestros::scene::ProcessManagerObserver {
    // Must be set before the watch is registered, because the callback dereferences it without a
    // check.
    HDRSHLApplicationPtr app;
    std::optional<int64_t> suspended, reason;
    Opt url;
    int launches = 0;
    // Copies the settings while the launch is under way. An absent reason or URL leaves its field
    // untouched, so the fields can be trusted to describe a launch when a test has just one, as
    // the tests here do.
    void processManagerWillLaunchProcess(const kestros::scene::ApplicationProcessPtr&) override {
        ++launches;
        suspended = app->flagForActivationSetting(kHDRSHLActivationSettingSuspended);
        if (auto r = app->objectForActivationSetting(kHDRSHLActivationSettingReason)) reason = r->asInt64();
        if (auto u = app->objectForActivationSetting(kHDRSHLActivationSettingURL)) url = u->stringValue();
    }
};

class GlanceAppLauncherTest : public WorkspaceTest {
protected:
    // The app is installed before the shell starts and looked up afterwards. The launcher's
    // observer is registered on the main queue, and the closing drain makes sure it is in place
    // before the test body runs.
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.example.lunch", false, "", "Lunch");
        startShell(true);
        kestros::wlx::WLXPIUsageMetering::setManager(metering);
        watch->app = app("com.example.lunch");
        kestros::scene::ProcessManager::sharedInstance().addObserver(watch);
        onMain([this] { WLXGlanceAppLauncher::sharedAppLauncher()->addAppLauncherObserver(observer); });
        drain();
    }
    // The launcher belongs to the main queue.
    template <class F>
    void onMain(F f) {
        // Queues the work and returns at once. Nothing it does can be checked before a drain().
        kestros::dispatch::Queue::main()->async(std::move(f));
    }
    // The process manager and the metering are shared by the whole process, so they must let go of
    // this test's objects before the base class takes the shell down.
    void TearDown() override {
        kestros::scene::ProcessManager::sharedInstance().removeObserver(watch.get());
        kestros::wlx::WLXPIUsageMetering::setManager({});
        WorkspaceTest::TearDown();
    }
    std::shared_ptr<Metering> metering = std::make_shared<Metering>();
    std::shared_ptr<LaunchWatch> watch = std::make_shared<LaunchWatch>();
    std::shared_ptr<LauncherObserver> observer = std::make_shared<LauncherObserver>();
};

TEST_F(GlanceAppLauncherTest, AGlanceLaunchOpensTheAppInFrontAtItsURL) {
    // Every launch request of a glance comes through the glance manager.
    WLXGlanceManager::sharedGlanceManager()->launchAppWithBundleID("com.example.lunch", std::string("lunch://today"));
    drain();
    ASSERT_EQ(observer->launches.size(), 1u);
    // The announcement carries the bundle and the URL exactly as they were given to the glance
    // manager.
    EXPECT_EQ(observer->launches[0], std::make_pair(std::string("com.example.lunch"), Opt("lunch://today")));
    EXPECT_EQ(watch->launches, 1);
    EXPECT_EQ(watch->suspended, kHDRSHLFlagNo) << "in front";
    // The launch reason goes into the application's settings, while the metering check below sees
    // a reason word of its own; the two are passed on separately.
    EXPECT_EQ(watch->reason, kWLXGlanceAppLaunchReason);
    EXPECT_EQ(watch->url, "lunch://today");
    EXPECT_EQ(metering->activations, std::vector<std::string>{"com.example.lunch glance"});
}

// Runs three cases in a row on the same observers, so the counts add up: announcements go 0, 1, 1
// and started processes 0, 0, 1.
TEST_F(GlanceAppLauncherTest, NothingHappensWithoutAnAppToOpen) {
    auto launcher = WLXGlanceAppLauncher::sharedAppLauncher();
    // A tap that gives only a URL reaches the launcher through the glance manager, which logs it.
    kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    WLXGlanceManager::sharedGlanceManager()->launchAppWithBundleID(std::nullopt, std::string("lunch://today"));
    drain();
    EXPECT_TRUE(logs().contains("GlanceAppLauncher launchAppWithBundleID:(null) launchURL:lunch://today"));
    // Turns the logging off again once its one line has been checked.
    kestros::wlx::WLXLoggingSetMaskForTests(0);
    // Without a bundle identifier there is not even an announcement, unlike the next case, where
    // the identifier is given but unknown.
    EXPECT_TRUE(observer->launches.empty());
    EXPECT_EQ(watch->launches, 0);
    // An app that is not installed: observers hear of the attempt, nothing is opened.
    onMain([&] { launcher->launchAppWithBundleID(std::string("com.example.nowhere"), std::nullopt); });
    drain();
    EXPECT_EQ(observer->launches.size(), 1u);
    EXPECT_EQ(watch->launches, 0);
    // Metering records apps that were really activated, so a failed attempt must not appear there.
    EXPECT_TRUE(metering->activations.empty());
    // A removed observer hears nothing more.
    onMain([&] {
        // Removal and launch share one block on the main queue, so the launch surely runs after
        // the removal. The block refers to locals, and the drain below runs it while they still
        // exist.
        launcher->removeAppLauncherObserver(observer);
        launcher->launchAppWithBundleID(std::string("com.example.lunch"), std::nullopt);
    });
    drain();
    // Still 1 from the failed attempt before. The started process on the next line shows that the
    // launch did happen and merely went unheard.
    EXPECT_EQ(observer->launches.size(), 1u);
    EXPECT_EQ(watch->launches, 1);
    EXPECT_FALSE(watch->url) << "no URL clears the setting";
}

// ---- the user activity ----

class GlanceUserActivityTest : public kestros::testing::DeviceTest {
protected:
    // The activity service is shared, so both its current activity and its count are cleared
    // before a controller is made.
    void SetUp() override {
        DeviceTest::SetUp();
        ActivityService::shared().resetForTests();
        controller = std::make_shared<WLXGlanceDedoZeduzedeController>();
    }
    void TearDown() override {
        ActivityService::shared().resetForTests();
        DeviceTest::TearDown();
    }
    static WUISGlanceTrailmark activity(const std::string& type) { return UserActivity::initWithTypeIdentifier(type, 0, {}); }
    // Builds an assertion and adds it to the controller. It counts as active from then on, with no
    // setActive call needed. The caller keeps the pointer to change it later.
    WLXGlanceDedoZeduzedeAssertionPtr assertion(unsigned type, const char* name) {
        auto a = std::make_shared<WLXGlanceDedoZeduzedeAssertion>(type, std::string(name));
        controller->addAssertion(a);
        return a;
    }
    // Counts how often an activity was made current, not whether one is. Tests compare it before
    // and after a step, because setup steps may already have raised it.
    static size_t madeCurrent() { return ActivityService::shared().becomeCurrentCount(); }
    std::shared_ptr<WLXGlanceDedoZeduzedeController> controller;
};

// Releases the assertions from strongest to weakest. With both active, force resign decides; with
// prevent alone, the activity stays as it was; with none, it becomes current.
TEST_F(GlanceUserActivityTest, TheStrongestActiveAssertionDecides) {
    auto prevent = assertion(kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent, "Dwell timer");
    auto resign = assertion(kWLXGlanceDedoZeduzedeAssertionForceResign, "Alert window");
    auto weather = activity("com.example.weather.today");
    // Made current by hand first, so that force resign has something to take away.
    weather->becomeCurrent();
    // No batch is open, so the assertions are evaluated within this call.
    controller->setTrailmark(weather);
    EXPECT_FALSE(weather->isCurrent()) << "force resign wins over prevent";
    resign->setActive(false);
    // Prevent stops the controller from making the activity current but does not resign it either.
    // The activity stays out here because force resign had already removed it.
    EXPECT_FALSE(weather->isCurrent()) << "prevent leaves the activity as it is";
    size_t before = madeCurrent();
    prevent->setActive(false);
    EXPECT_TRUE(weather->isCurrent());
    // Exactly one more call: lifting the last assertion leads to one evaluation.
    EXPECT_EQ(madeCurrent(), before + 1);
    EXPECT_EQ(controller->resolvedAssertionType(), kWLXGlanceDedoZeduzedeAssertionNone);
    // An inactive assertion is still listed in the description, which helps to tell who held the
    // activity back before.
    EXPECT_NE(controller->description().find("Alert window"), std::string::npos);
    EXPECT_NE(controller->description().find("activityType = com.example.weather.today"), std::string::npos);
}

TEST_F(GlanceUserActivityTest, ABatchEvaluatesOnceWhenItCloses) {
    auto resign = assertion(kWLXGlanceDedoZeduzedeAssertionForceResign, "WLXGlanceSwitcherViewController appearance");
    auto weather = activity("com.example.weather.today");
    controller->setTrailmark(weather);
    size_t before = madeCurrent();
    // Batches nest, so two begins need two ends. An evaluation at the inner end would act on
    // changes that the outer caller has not finished.
    controller->beginUpdates();
    controller->beginUpdates();
    // The three changes in this batch all allow the activity to become current. Evaluated one by
    // one, they could make it current several times; together they must add exactly 1.
    resign->setTrailmarkAssertionType(kWLXGlanceDedoZeduzedeAssertionNone);
    controller->setTrailmarkForceRefresh(weather, true);
    resign->setActive(false);
    controller->endUpdates();
    EXPECT_EQ(madeCurrent(), before) << "the outer batch is still open";
    // The pending mark has to survive the inner end, or the outer end would have nothing to act
    // on.
    EXPECT_TRUE(controller->needsEvaluation());
    controller->endUpdates();
    EXPECT_EQ(madeCurrent(), before + 1);
    EXPECT_TRUE(weather->isCurrent());
    EXPECT_FALSE(controller->needsEvaluation());
}

TEST_F(GlanceUserActivityTest, OnlyANewOrForcedActivityIsEvaluated) {
    auto weather = activity("com.example.weather.today");
    controller->setTrailmark(weather);
    size_t once = madeCurrent();
    controller->setTrailmark(weather);
    EXPECT_EQ(madeCurrent(), once) << "the same activity again";
    // Forcing makes the activity current again although it is the same object and already current.
    controller->setTrailmarkForceRefresh(weather, true);
    EXPECT_EQ(madeCurrent(), once + 1);
    // A new activity takes over; the old one resigns.
    auto timer = activity("com.example.timer.running");
    controller->setTrailmark(timer);
    EXPECT_FALSE(weather->isCurrent());
    EXPECT_TRUE(timer->isCurrent());
    // Clearing the activity also resigns the one that was current, so nothing stays advertised for
    // a glance that is gone.
    controller->setTrailmark(nullptr);
    EXPECT_FALSE(timer->isCurrent());
    EXPECT_EQ(controller->trailmark(), nullptr);
}

TEST_F(GlanceUserActivityTest, AnAssertionReportsOnlyRealChanges) {
    // Works without a controller. By default it is active with the type None, so it has no effect
    // on which activity is current.
    WLXGlanceDedoZeduzedeAssertion plain;
    EXPECT_TRUE(plain.isActive());
    EXPECT_EQ(plain.trailmarkAssertionType(), kWLXGlanceDedoZeduzedeAssertionNone);
    EXPECT_EQ(plain.description().find("reason"), std::string::npos) << "no name, no reason shown";
    auto a = assertion(kWLXGlanceDedoZeduzedeAssertionForceResign, "Alert window");
    controller->setTrailmark(activity("com.example.weather.today"));
    EXPECT_FALSE(controller->needsEvaluation());
    controller->beginUpdates();
    // Sets the values the assertion already has. The open batch matters: outside one, a change
    // would be evaluated at once and the mark would be gone before it could be read.
    a->setActive(true);
    a->setTrailmarkAssertionType(kWLXGlanceDedoZeduzedeAssertionForceResign);
    EXPECT_FALSE(controller->needsEvaluation()) << "nothing changed";
    a->setActive(false);
    EXPECT_TRUE(controller->needsEvaluation());
    // The resolved type takes the active state into account: the assertion keeps its force resign
    // type but counts as None while inactive.
    EXPECT_EQ(a->resolvedTrailmarkAssertionType(), kWLXGlanceDedoZeduzedeAssertionNone);
    controller->endUpdates();
    EXPECT_EQ(WLXGlanceDedoZeduzedeAssertionTypeName(1), "Prevent Become Current");
    EXPECT_NE(a->description().find("reason = Alert window"), std::string::npos);
}

}  // namespace
}  // namespace whirlex
