/*
 * Lets a test set plain fields, launch the delegate over them and read back what it did. The hooks
 * from platform() capture the fixture and read its fields when they are called, so a field changed
 * after launch still counts, while one that launching reads must be set before it. The delegate
 * receives the fixture's own root, so calls that reach the root show up there as text and as kept
 * arguments. SetUp has to run before launch(), which uses the application and root made there.
 */
#pragma once

// The application delegate's fixture: the session tests' device root (simulated health service,
// manual clock, the app's bundle), a root controller that writes down what the delegate asks of
// it, and platform hooks the test sets (fitness tracking, battery, set-up check, posters).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/App/SRLStrideloDelegate.h"
#include "Stridelo/App/SRLStrideloViewController.h"
#include "Stridelo/Session/tests/ActivityTestSupport.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/ScrollView.h"

namespace stridelo::apptest {

using namespace std::chrono_literals;

// Overrides record a call or hand back a field, so a test steers the delegate through the fields
// and checks it through calls. Getters and the dismissal leave no entry in calls.
class FakeRoot : public SRLStrideloViewController {
public:
    std::shared_ptr<SRLSessionActivity> sessionActivity() const override { return session; }
    bool isRunningInBackground() const override { return background; }
    void setRunningInBackground(bool b) override {
        background = b;
        calls.push_back(std::string("background ") + (b ? "YES" : "NO"));
    }
    bool isScreenLocked() const override { return locked; }
    std::shared_ptr<SRLSmartGoalStore> goalStore() override {
        // Made on first request and then kept, so history a test adds through goalStore() is the
        // same history the delegate reads later.
        if (!store) store = std::make_shared<SRLSmartGoalStore>();
        return store;
    }
    void presentActivityConfiguration() override { calls.push_back("configuration"); }
    void presentActivityConfigurationWithReducedActivityTypes(std::vector<ActivityTypePtr> types, GoalPtr goal) override {
        // The text holds only the number of types; the list itself stays in reduced for closer
        // checks.
        reduced = types;
        lastGoal = goal;
        calls.push_back("reduced " + std::to_string(types.size()));
    }
    void presentSummaryViewControllerWithWorkout(WorkoutPtr workout, bool saved) override {
        calls.push_back(std::string("summary ") + (saved ? "saved" : "unsaved"));
        summaryWorkout = workout;
    }
    void resumeWithRecoveredActivity(std::shared_ptr<SRLSessionActivity> activity, double fromDate, bool screenLocked) override {
        resumed = activity;
        resumedFrom = fromDate;
        calls.push_back(std::string("resume ") + (screenLocked ? "locked" : "unlocked"));
    }
    void resetForVeloraStartWorkout() override { calls.push_back("reset for voice"); }
    void startWorkoutFromVeloraWithActivityType(ActivityTypePtr type, GoalPtr goal) override {
        started = type;
        lastGoal = goal;
        // Type 52 outdoors gives "start 52 outdoor". The type is dereferenced here, so it must not
        // be null.
        calls.push_back("start " + std::to_string(type->identifier()) + (type->isIndoor() ? " indoor" : " outdoor"));
    }
    void presentViewController(const ViewControllerPtr& vc, bool animated, std::function<void()> completion) override {
        // Stored before the completion runs, so a completion that looks at the root already finds
        // the controller. The completion runs within this call, with no animation to wait for.
        presented = vc;
        calls.push_back("present");
        if (completion) completion();
    }
    void dismissViewController(bool, std::function<void()> completion) override {
        presented.reset();
        if (completion) completion();
    }
    void prepareGoalConfigScrollTest() override { calls.push_back("prepare goal test"); }
    void prepareInfoViewControllerTest() override { calls.push_back("prepare info test"); }
    void endSessionForSummaryTest() override { calls.push_back("end for summary test"); }
    // Null until the test assigns goal, as with scroll below; the named tests must cope with both
    // cases.
    std::shared_ptr<SRLSessionGoalConfigurationViewController> goalConfigurationViewController() override { return goal; }
    std::shared_ptr<kestros::ui::ScrollView> activityListScrollView() override { return scroll; }

    // Matches a whole entry, regardless of position or count. Nothing here clears calls, so an
    // entry from an earlier step of the same test still matches.
    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    std::vector<std::string> calls;
    std::shared_ptr<SRLSessionActivity> session;
    bool background = false;
    bool locked = false;
    std::shared_ptr<SRLSmartGoalStore> store;
    std::vector<ActivityTypePtr> reduced;
    ActivityTypePtr started;
    GoalPtr lastGoal;
    WorkoutPtr summaryWorkout;
    std::shared_ptr<SRLSessionActivity> resumed;
    double resumedFrom = 0;
    ViewControllerPtr presented;
    std::shared_ptr<kestros::ui::ScrollView> scroll;
    std::shared_ptr<SRLSessionGoalConfigurationViewController> goal;
};

class AppDelegateTest : public activitytest::ActivityTest {
protected:
    void SetUp() override {
        ActivityTest::SetUp();
        application = std::make_shared<kestros::scene::Application>();
        application->setBundleIdentifier("com.quillon.Stridelo");
        kestros::scene::Application::setShared(application);
        root = std::make_shared<FakeRoot>();
    }
    void TearDown() override {
        // The delegate goes first, while the root and the shared application it was launched with
        // still exist. The shared pointer is cleared before the fixture gives up its application,
        // and the base is torn down last, in reverse of SetUp.
        delegate.reset();
        root.reset();
        kestros::scene::Application::setShared(nullptr);
        application.reset();
        ActivityTest::TearDown();
    }

    // The hooks as the test set them.
    SRLStrideloPlatform platform() {
        // The lambdas hold a bare this, so a delegate built from these hooks must not outlive the
        // fixture.
        SRLStrideloPlatform p;
        p.isFitnessTrackingEnabled = [this] { return trackingEnabled; };
        p.isStoreDemoMode = [this] { return storeDemo; };
        // Only notes the status and returns, so code after the exit call in the delegate goes on
        // running under test.
        p.exitProcess = [this](int status) { exits.push_back(status); };
        // True just for the one name held in entitledPoster; with none set, every name is refused.
        p.currentPosterHasEntitlement = [this](const std::string& e) { return entitledPoster && e == *entitledPoster; };
        // With no name set the hook gives an error, not an empty name.
        p.storeDemoNotificationName = [this]() -> kestros::Result<std::string> {
            if (storeDemoName) return *storeDemoName;
            return kestros::Error("test", 1, "no such library");
        };
        p.setBatteryMonitoringEnabled = [this](bool on) { monitoring.push_back(on); };
        p.batteryState = [this] { return battery; };
        p.hasAllProfileCharacteristics = [this] { return profileComplete; };
        p.queryActivityCache = [this](std::function<void(std::optional<double>)> done) {
            // Counted before the answer is decided, so unanswered queries count too. With
            // cacheAnswers false the callback is dropped and never runs; an empty energyGoal is
            // different, an answer that carries no goal.
            ++cacheQueries;
            if (cacheAnswers) done(energyGoal);
        };
        p.canOpenURL = [](const std::string&) { return true; };
        p.openURL = [this](const std::string& url) { opened.push_back(url); };
        p.applicationState = [this](const std::string&) { return initialAppState; };
        p.makeRootController = [this] { return std::static_pointer_cast<SRLStrideloViewController>(root); };
        p.servesAssistantTasks = false;
        return p;
    }

    void launch(const kestros::plist::Value& options = kestros::plist::Value::dictionary({})) {
        // A test that needs other hooks than platform() gives has to build the delegate itself.
        // The assertion below ends only this helper on failure, not the calling test.
        delegate = std::make_shared<SRLStrideloDelegate>(platform());
        ASSERT_TRUE(delegate->applicationDidFinishLaunching(*application, options));
        drain();
    }

    // A recovery point of a running session taken `age` seconds ago.
    void storeRunningPoint(double age) {
        // Saving needs a live session, so one is started first. The point is stamped with the
        // current time less age, so a larger age makes an older point.
        startRunning();
        SRLSessionActivityRecoveryStore store;
        store.saveRecoveryPoint(
            SRLSessionRecoveryPoint::initWithSessionActivity(session, false, kestros::time::absoluteTime() - age));
        ASSERT_TRUE(store.hasActiveRecoveryPoint());
    }

    static kestros::plist::Value voiceLaunchOptions(const kestros::af::AFStartWorkoutRequest& request) {
        // The request travels as its dictionary, next to a fixed request id, under the two keys of
        // a voice launch.
        return kestros::plist::Value::dictionary({{kestros::af::kAFVeloraTaskLaunchOptionKey, request.dictionary()},
                                                  {kestros::af::kAFVeloraTaskRequestIdLaunchOptionKey, kestros::plist::Value("r1")}});
    }

    // The defaults describe a launch with nothing in the way: tracking is on and the profile is
    // complete, so no set-up alert appears unless a test changes them.
    bool trackingEnabled = true;
    bool storeDemo = false;
    std::vector<int> exits;
    std::optional<std::string> entitledPoster;
    std::optional<std::string> storeDemoName;
    std::vector<bool> monitoring;
    int32_t battery = 1;
    bool profileComplete = true;
    bool cacheAnswers = true;
    std::optional<double> energyGoal;
    int cacheQueries = 0;
    std::vector<std::string> opened;
    int32_t initialAppState = 8;

    std::shared_ptr<kestros::scene::Application> application;
    std::shared_ptr<FakeRoot> root;
    std::shared_ptr<SRLStrideloDelegate> delegate;
};

}  // namespace stridelo::apptest
