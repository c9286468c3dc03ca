// The delegate's voice-assistant start, set-up alert, app-state notices and named tests.

#include "Stridelo/App/tests/AppDelegateTestSupport.h"

#include "Stridelo/App/SRLSessionActivitySupportRequests.h"
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "kestros/fitness/FitnessBundle.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/LDSApplicationStateNotifications.h"

namespace stridelo::apptest {
namespace {

using kestros::af::AFStartWorkoutRequest;
using kestros::af::AFVeloraTask;
using kestros::prefs::UserDefaults;

// Takes the request's own numbers, which differ from the app's. The defaults, goal type 0 with no
// quantity, ask for a workout without a goal.
AFStartWorkoutRequest request(int64_t activity, int64_t location, int64_t goalType = 0,
                              std::optional<kestros::af::AFWorkoutGoalQuantity> quantity = std::nullopt) {
    AFStartWorkoutRequest r;
    r.setWorkoutActivityType(activity);
    r.setWorkoutLocationType(location);
    r.setWorkoutGoalType(goalType);
    r.setWorkoutGoalQuantity(std::move(quantity));
    return r;
}

TEST(AppSupportRequests, TranslatesTheRequestsVocabulary) {
    // Pairs of request number and the app's identifier: 7 becomes 52. Numbers outside 1 to 7, such
    // as 0, 8 and -1, become 0, which later widens the search to all types.
    const std::pair<int64_t, uint32_t> activities[] = {{1, 3000}, {2, 13}, {3, 16}, {4, 35}, {5, 37},
                                                       {6, 44},   {7, 52}, {0, 0},  {8, 0},  {-1, 0}};
    for (auto [in, out] : activities) EXPECT_EQ(srl_activityTypeIdentifier(request(in, 0)), out) << in;
    // Request location 1 becomes 2, indoor, and 2 becomes 3, outdoor. Anything else becomes 1,
    // which leaves the location open.
    const std::pair<int64_t, int32_t> locations[] = {{1, 2}, {2, 3}, {0, 1}, {3, 1}};
    for (auto [in, out] : locations) EXPECT_EQ(srl_locationType(request(1, in)), out) << in;
    // The two numberings use the same digits in another order, so a goal type passed on
    // untranslated would still look valid but mean another kind of goal. Request type 2, a
    // distance, must come out as 1.
    const std::pair<int64_t, uint32_t> goals[] = {{1, 3}, {2, 1}, {3, 2}, {0, 0}, {4, 0}};
    for (auto [in, out] : goals) EXPECT_EQ(srl_goalType(request(1, 0, in)), out) << in;
}

TEST(AppSupportRequests, GoalQuantityMustBeFiniteOfTheGoalsUnitAndWithinLimits) {
    struct Case {
        int64_t goalType;
        std::optional<kestros::af::AFWorkoutGoalQuantity> quantity;
        bool valid;
        // The expected value in the goal's base unit: metres, seconds or kilocalories. A value of
        // -1 marks a request that is valid but has no goal value; the 0 in the invalid rows is not
        // compared.
        double base;
    };
    const Case cases[] = {
        {2, kestros::af::AFWorkoutGoalQuantity{"m", 5000}, true, 5000},
        {2, kestros::af::AFWorkoutGoalQuantity{"mi", 1}, true, 1609.344},
        {3, kestros::af::AFWorkoutGoalQuantity{"min", 30}, true, 1800},
        {1, kestros::af::AFWorkoutGoalQuantity{"kcal", 300}, true, 300},
        {2, kestros::af::AFWorkoutGoalQuantity{"kcal", 300}, false, 0},
        {2, kestros::af::AFWorkoutGoalQuantity{"m", -5}, false, 0},
        {2, kestros::af::AFWorkoutGoalQuantity{"m", 0}, false, 0},
        {2, kestros::af::AFWorkoutGoalQuantity{"m", std::numeric_limits<double>::infinity()}, false, 0},
        {2, kestros::af::AFWorkoutGoalQuantity{"m", 1e12}, false, 0},
        {3, kestros::af::AFWorkoutGoalQuantity{"hr", 100}, false, 0},
        {2, kestros::af::AFWorkoutGoalQuantity{"furlong", 3}, false, 0},
        {2, std::nullopt, false, 0},
        {0, kestros::af::AFWorkoutGoalQuantity{"m", 5000}, true, -1},
    };
    for (const auto& c : cases) {
        // Activity and location stay fixed so that only the goal varies; 37 is the app's
        // identifier for request activity 5.
        const auto value = srl_goalValue(request(5, 2, c.goalType, c.quantity), 37);
        EXPECT_EQ(value.valid, c.valid) << c.goalType << " " << (c.quantity ? c.quantity->unit : "none");
        // One mile must come out as 1609.344 and 30 minutes as 1800. The small tolerance absorbs
        // rounding in the unit conversion.
        if (c.valid && c.base >= 0) {
            ASSERT_TRUE(value.value);
            EXPECT_NEAR(value.value->value(), c.base, 1e-6);
        }
        // Goal type 0 carrying 5000 m lands here: the stray quantity does not make the request
        // invalid, but no value may come out of it.
        if (c.base < 0) {
            EXPECT_FALSE(value.value);
        }
    }
}

class AppVoiceTest : public AppDelegateTest {
protected:
    // Handles a task and returns its error code (-1: completed).
    int64_t handle(const AFStartWorkoutRequest& r) {
        // Goes through the dictionary form, so the delegate has to read the request back from it.
        // The task must be answered by the time the handler returns. The -1 for success cannot
        // clash with the error codes from 100 to 104 expected in these tests.
        auto task = AFVeloraTask::create(r.dictionary(), "r");
        delegate->_applicationHandleVeloraTask(*application, task);
        EXPECT_TRUE(task->isAnswered());
        return task->error() ? task->error()->code() : -1;
    }
};

TEST_F(AppVoiceTest, FitnessTrackingOffFailsWith103) {
    // Everything else stays at its default, so the 103 can only come from the tracking switch.
    trackingEnabled = false;
    launch();
    EXPECT_EQ(handle(request(7, 2)), 103);
    EXPECT_TRUE(logs().contains("[WRKT] Handled VeloraTask with error: Error("));
}

TEST_F(AppVoiceTest, OneMatchStartsItSeveralReduceTheList) {
    launch();
    // Activity 7 at location 2 translates to type 52 outdoors, a single match, so the workout
    // starts without asking the user.
    EXPECT_EQ(handle(request(7, 2)), -1);
    EXPECT_TRUE(root->has("reset for voice"));
    EXPECT_TRUE(root->has("start 52 outdoor"));
    EXPECT_TRUE(logs().contains("[WRKT] Handled VeloraTask with error: (null)"));
    // An activity type outside 1 to 7: every supported type the location admits.
    EXPECT_EQ(handle(request(9, 1)), -1);
    // The expected list comes from the app's own lookup with the translated numbers, 9 to 0 and 1
    // to 2, so the test keeps up when supported types change.
    const auto indoor = SRLSessionActivityType::possibleActivityTypesForIdentifier(0, 2);
    EXPECT_EQ(root->reduced.size(), indoor.size());
    // Guards the case itself: with a single match the delegate would start it, and no reduced list
    // would be shown.
    EXPECT_GT(root->reduced.size(), 1u);
}

TEST_F(AppVoiceTest, WalkingWithNoLocationInfersItFromTheHistory) {
    launch();
    auto store = root->goalStore();
    // Three indoor workouts of type 52 go into the store the delegate also reads, which makes
    // indoor the habitual location for that type.
    for (int i = 0; i < 3; ++i) store->_incrementOccurencesOfActivityType(SRLSessionActivityType(52, true));
    // Location 0 leaves the choice open, so the delegate has to infer one. The logged 2 is the
    // app's number for indoor, not the request's 2, which means outdoor.
    EXPECT_EQ(handle(request(7, 0)), -1);
    EXPECT_TRUE(logs().contains("[WRKT] Velora request, inferred locationType=2"));
    EXPECT_TRUE(root->has("start 52 indoor"));
}

TEST_F(AppVoiceTest, AGoalQuantityOutsideTheModelFailsAsAnInvalidWorkout) {
    launch();
    // The unit fits the goal and the number is finite, so only the size of 1e9 m can fail it.
    EXPECT_EQ(handle(request(5, 2, 2, kestros::af::AFWorkoutGoalQuantity{"m", 1e9})), 102);
    // Checked before the second request, which would set started and hide a start by the refused
    // one.
    EXPECT_FALSE(root->started);
    EXPECT_EQ(handle(request(5, 2, 2, kestros::af::AFWorkoutGoalQuantity{"m", 5000})), -1);
    ASSERT_TRUE(root->lastGoal);
    // The request's goal type 2 arrives as the app's type 1, and 5000 m arrives unchanged.
    EXPECT_EQ(root->lastGoal->goalTypeIdentifier(), 1u);
    EXPECT_DOUBLE_EQ(root->lastGoal->doubleValue(), 5000);
}

TEST_F(AppVoiceTest, ARequestOtherThanStartWorkoutFails) {
    launch();
    // Another kind of request in the same kind of task, so the delegate must tell them apart by
    // the dictionary's content. The handle helper takes only start requests, so the task is built
    // by hand.
    kestros::af::AFSetWorkoutStateRequest pause;
    pause.setWorkoutState(kestros::af::kAFWorkoutStatePaused);
    auto task = AFVeloraTask::create(pause.dictionary(), "r");
    delegate->_applicationHandleVeloraTask(*application, task);
    ASSERT_TRUE(task->isAnswered());
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), 100);
}

TEST_F(AppVoiceTest, WhileTheSetUpAlertShowsARequestFailsWith104AndSkipStartsIt) {
    // The alert needs both conditions: an incomplete profile and no energy goal above zero. They
    // are set before launch because the check that shows the alert runs there.
    profileComplete = false;
    energyGoal = 0;
    launch();
    ASSERT_TRUE(delegate->presentedActivityAlertController());
    EXPECT_TRUE(root->presented);
    // The task is answered with 104 at once, yet the request is kept. The answer therefore does
    // not mean that the workout will never start.
    EXPECT_EQ(handle(request(7, 2)), 104);
    EXPECT_TRUE(delegate->pendingStartWorkoutRequest());
    EXPECT_FALSE(root->started);
    // Skipping starts the held request and clears it, so it cannot be started a second time.
    delegate->_activitySetupAlertSecondaryAction();
    EXPECT_TRUE(delegate->didSkipActivitySetup());
    EXPECT_FALSE(delegate->pendingStartWorkoutRequest());
    EXPECT_TRUE(root->has("start 52 outdoor"));
    // Skipped in this run: no alert again.
    EXPECT_EQ(handle(request(5, 2)), -1);
}

TEST_F(AppVoiceTest, SetUpPrimaryOpensTheActivityAppsSetUp) {
    // The energy goal stays unset, so the cache answers without one; that also counts as needing
    // set-up.
    profileComplete = false;
    launch();
    ASSERT_TRUE(delegate->presentedActivityAlertController());
    delegate->_activitySetupAlertPrimaryAction();
    EXPECT_FALSE(delegate->presentedActivityAlertController());
    // Comparing the whole list proves that the address was opened exactly once.
    EXPECT_EQ(opened, std::vector<std::string>{kSRLActivitySetupURL});
}

TEST_F(AppVoiceTest, SetUpCheckCompletesOnProfileOrEnergyGoalAndWaitsAtMost2Seconds) {
    struct Case {
        const char* name;
        bool profile;
        // False drops the cache's callback, unlike an empty goal, where the callback runs but
        // brings no number.
        bool answers;
        std::optional<double> goal;
        bool needsSetup;
        // Whether the check stores the completed flag, which is separate from its result: the
        // silent cache gives no need for set-up and still leaves the flag unset.
        bool marksCompleted;
    };
    const Case cases[] = {
        {"profile complete", true, true, std::nullopt, false, true},
        {"energy goal", false, true, 400.0, false, true},
        {"zero goal", false, true, 0.0, true, false},
        {"no cache", false, true, std::nullopt, true, false},
        {"cache never answers", false, false, std::nullopt, false, false},
    };
    // Launched with a complete profile so that no alert is up; the cases then call the check
    // directly.
    launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case stores the flag, and with it in place each later case would return false
        // without looking at its own inputs.
        UserDefaults::standard().removeObject(kSRLActivitySetupCompletedKey);
        profileComplete = c.profile;
        cacheAnswers = c.answers;
        energyGoal = c.goal;
        const double before = kestros::time::absoluteTime();
        EXPECT_EQ(delegate->_needsActivitySetup(), c.needsSetup);
        // Matters for the silent cache, where the check must give up by itself. The difference is
        // measured on the clock the fixture controls, and the margin covers rounding in the
        // subtraction.
        EXPECT_LE(kestros::time::absoluteTime() - before, 2.0 + 1e-6);
        EXPECT_EQ(UserDefaults::standard().boolForKey(kSRLActivitySetupCompletedKey), c.marksCompleted);
    }
    // Completed once, never asked again.
    UserDefaults::standard().setBool(true, kSRLActivitySetupCompletedKey);
    // With the flag set and the profile incomplete, an unchanged query count shows that the flag
    // alone decides, before the cache is asked.
    const int queries = cacheQueries;
    profileComplete = false;
    EXPECT_FALSE(delegate->_needsActivitySetup());
    EXPECT_EQ(cacheQueries, queries);
}

TEST_F(AppVoiceTest, EnteringTheForegroundDropsAnAlertNoLongerNeeded) {
    profileComplete = false;
    launch();
    ASSERT_TRUE(delegate->presentedActivityAlertController());
    EXPECT_EQ(handle(request(7, 2)), 104);
    // Stands for a set-up finished while the app was away. On return the delegate checks again,
    // takes the alert down and clears the held request with it.
    profileComplete = true;
    delegate->applicationWillEnterForeground(*application);
    EXPECT_FALSE(delegate->presentedActivityAlertController());
    EXPECT_FALSE(delegate->pendingStartWorkoutRequest());
}

TEST_F(AppVoiceTest, AppStatesPostSuspendAndResumeAnimationsOnce) {
    // Read through a hook during launch, so it must be set first. It becomes the state that the
    // first notice below is compared with.
    initialAppState = 8;
    launch();
    std::vector<std::string> posted;
    // Both observers write to a local list and are registered under this, so one removeObservers
    // call below takes them off before the list goes away.
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {kestros::fitness::kSuspendAnimationsNotification, kestros::fitness::kResumeAnimationsNotification})
        center.addObserver(name, nullptr, [&posted](const kestros::notify::Notification& n) { posted.push_back(n.name); }, this);
    // Posts a notice as the system would, carrying the bundle identifier and the new state, the
    // two values the delegate filters on.
    auto state = [&](const char* bundle, int64_t s) {
        center.post(kestros::wlx::kLDSApplicationStateChangedNotification, nullptr,
                    kestros::plist::Value::dictionary({{kestros::wlx::kLDSApplicationStateBundleIdentifierKey, kestros::plist::Value(bundle)},
                                                       {kestros::wlx::kLDSApplicationStateValueKey, kestros::plist::Value(s)}}));
    };
    const std::string suspend = kestros::fitness::kSuspendAnimationsNotification;
    const std::string resume = kestros::fitness::kResumeAnimationsNotification;
    state("com.quillon.Stridelo", 8);  // the state already held
    EXPECT_TRUE(posted.empty());
    // No 8 comes between these states, so the step from 2 to 4 also counts as a change and
    // suspends again. Repeating a state posts nothing: each state gives one suspend for its two
    // notices.
    for (int64_t s : {2, 4, 32}) {
        posted.clear();
        state("com.quillon.Stridelo", s);
        EXPECT_EQ(posted, std::vector<std::string>{suspend}) << s;
        state("com.quillon.Stridelo", s);
        EXPECT_EQ(posted, std::vector<std::string>{suspend}) << "repeat " << s;
    }
    posted.clear();
    state("com.quillon.Stridelo", 8);
    EXPECT_EQ(posted, std::vector<std::string>{resume});
    posted.clear();
    // The other app's 2 must be ignored. The own app's 16 is taken up as the current state but
    // posts neither notice, which the check of appState below tells apart from being ignored.
    state("com.quillon.other", 2);
    state("com.quillon.Stridelo", 16);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(delegate->appState(), 16u);
    center.removeObservers(this);
    // The delegate keeps these notices switched on for as long as it lives. The reset destroys it
    // only because the fixture holds the last reference.
    EXPECT_TRUE(kestros::wlx::LDSIsGeneratingApplicationStateNotifications());
    delegate.reset();
    EXPECT_FALSE(kestros::wlx::LDSIsGeneratingApplicationStateNotifications());
}

TEST_F(AppVoiceTest, NamedTests) {
    launch();
    // An unknown name is refused by the return value and must not be left behind as the current
    // test.
    EXPECT_FALSE(delegate->applicationRunTest(*application, "noSuchTest", kestros::plist::Value::dictionary({})));
    EXPECT_FALSE(delegate->currentTestName());

    ASSERT_TRUE(delegate->applicationRunTest(*application, "timerPerformanceTest", kestros::plist::Value::dictionary({})));
    EXPECT_EQ(delegate->currentTestName(), "timerPerformanceTest");
    EXPECT_TRUE(root->has("prepare info test"));
    // Steps of 4 s and 1 s bracket the start: nothing is reported at 4 s, and the start is at 5 s.
    // The finish follows within the next 5 s.
    advance(4s);
    EXPECT_TRUE(application->testReports().empty());
    advance(1s);
    ASSERT_EQ(application->testReports().size(), 1u);
    EXPECT_EQ(application->testReports()[0], "started timerPerformanceTest");
    advance(5s);
    ASSERT_EQ(application->testReports().size(), 2u);
    // A result of 0 from rfind with start position 0 means the text begins with this prefix; what
    // the report adds after the name is left open.
    EXPECT_EQ(application->testReports()[1].rfind("finished timerPerformanceTest", 0), 0u);

    ASSERT_TRUE(delegate->applicationRunTest(*application, "presentSummaryTest", kestros::plist::Value::dictionary({})));
    advance(4s);
    EXPECT_FALSE(root->has("end for summary test"));
    advance(1s);
    EXPECT_TRUE(root->has("end for summary test"));
    // Reports pile up across the tests, so this one's are at positions 2 and 3, after the two of
    // the timer test. Start and finish both arrive at the 5 s mark.
    ASSERT_GE(application->testReports().size(), 4u);
    EXPECT_EQ(application->testReports()[2], "started presentSummaryTest");
    EXPECT_EQ(application->testReports()[3], "finished presentSummaryTest {}");

    // The root has no goal controller here, yet both tests must still report finished within 6 s,
    // so a runner is not left waiting.
    for (const char* name : {"goalConfigurationScrollTest", "goalConfigurationResponsivenessTest"}) {
        EXPECT_TRUE(delegate->applicationRunTest(*application, name, kestros::plist::Value::dictionary({})));
        advance(6s);
        EXPECT_EQ(application->testReports().back().rfind(std::string("finished ") + name, 0), 0u) << name;
    }
    EXPECT_TRUE(root->has("prepare goal test"));
}

// The goal scroll test walks the pages 1, 0, 1, 0, 1, 0, each begun once the one before settled,
// and reports finished once, after the last.
TEST_F(AppVoiceTest, GoalConfigurationScrollTestWalksThePagesOneAfterAnother) {
    launch();
    // Nothing presents this controller, so the test itself loads the view, gives it the start
    // button's frame, lays it out and sends the appearance calls before paging.
    root->goal = SRLSessionGoalConfigurationViewController::create(outdoorRun(), nullptr);
    root->goal->view();
    root->goal->setStartButtonStartFrame({10, 40, 136, 44}, nullptr);
    root->goal->view()->setNeedsLayout();
    root->goal->view()->layoutIfNeeded();
    root->goal->viewWillAppear(false);
    root->goal->viewDidAppear(false);
    // Puts the pager on page 0 and lets it settle, so that the first move of the test, to page 1,
    // is seen as a change.
    root->goal->animateToPageIndex(0, [] {});
    runFor(1s, 10ms);
    ASSERT_EQ(root->goal->dominantPage(), 0);
    // Marks where this test's reports begin, since the list may already hold others.
    const size_t before = application->testReports().size();
    ASSERT_TRUE(delegate->applicationRunTest(*application, "goalConfigurationScrollTest", kestros::plist::Value::dictionary({})));
    std::vector<int64_t> pages;
    std::optional<size_t> finishedAfterPages;
    // The bound of 1000 steps of 10 ms allows 10 s of clock time, so a test that never finishes
    // fails instead of hanging.
    for (int i = 0; i < 1000 && !finishedAfterPages; ++i) {
        runFor(10ms, 10ms);
        // Sampled every 10 ms but recorded only on a change, and the starting page 0 is not
        // recorded: samples 0, 0, 1, 1, 0 give 1, 0.
        const int64_t page = root->goal->dominantPage();
        // Page by page from the first: neighbours, so no page passes between.
        if (pages.empty() ? page != 0 : pages.back() != page) pages.push_back(page);
        // Notes how many pages had been seen when the finish appeared. Six means it came no
        // earlier than the last page; a smaller number would mean it was reported while pages were
        // still to come.
        const auto& reports = application->testReports();
        if (reports.size() > before && reports.back().rfind("finished goalConfigurationScrollTest", 0) == 0)
            finishedAfterPages = pages.size();
    }
    EXPECT_TRUE(logs().contains("[WRKT] Starting goal config scroll test"));
    EXPECT_EQ(pages, (std::vector<int64_t>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(finishedAfterPages, 6u);
    // Runs on for 2 s so that a second finish, or a late one from an earlier page, would show up
    // in the exact comparison below.
    runFor(2s, 10ms);
    const std::vector<std::string> reports(application->testReports().begin() + long(before), application->testReports().end());
    EXPECT_EQ(reports, (std::vector<std::string>{"started goalConfigurationScrollTest", "finished goalConfigurationScrollTest {}"}));

    // The responsiveness test: 5 s later, page 1 and its finished report.
    ASSERT_TRUE(delegate->applicationRunTest(*application, "goalConfigurationResponsivenessTest", kestros::plist::Value::dictionary({})));
    // Stops just short of the 5 s delay: the page has not moved and the last report is still the
    // scroll test's. The next second crosses the delay and leaves time for the move to settle.
    runFor(4900ms, 100ms);
    EXPECT_EQ(root->goal->dominantPage(), 0);
    EXPECT_EQ(application->testReports().back().rfind("finished goalConfigurationScrollTest", 0), 0u);
    runFor(1s, 10ms);
    EXPECT_EQ(root->goal->dominantPage(), 1);
    const auto& all = application->testReports();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "started goalConfigurationResponsivenessTest");
    EXPECT_EQ(all.back(), "finished goalConfigurationResponsivenessTest {}");
}

// The list scroll test is the platform scroll view's: frame by frame to the end of the list and
// back, its finished report after the last frame with what it did.
TEST_F(AppVoiceTest, ActivityListScrollTestRunsThePlatformScrollTestWithTheOptions) {
    launch();
    using kestros::plist::Value;
    struct Case {
        const char* name;
        Value options;
        int64_t iterations;
        // Content 1000 high in a view of 100 leaves 900 to travel. At 10 a frame that is 90 frames
        // one way, so 5 rounds there and back make 900; at 20 it is 45, and 2 rounds make 180.
        int64_t frames;  // 900 points each way at the delta
    };
    // A zero counts as not given and takes the default, as the last row shows with the same
    // numbers as the first.
    const Case cases[] = {
        {"no options: 5 and 10", Value::dictionary({}), 5, 5 * 2 * 90},
        {"2 at 20", Value::dictionary({{"iterations", Value(int64_t(2))}, {"delta", Value(int64_t(20))}}), 2, 2 * 2 * 45},
        {"zeros: 5 and 10", Value::dictionary({{"iterations", Value(int64_t(0))}, {"delta", Value(int64_t(0))}}), 5, 5 * 2 * 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case starts at offset 0, so no case inherits a position from the
        // one before.
        root->scroll = kestros::ui::ScrollView::create(kestros::ui::Rect(0, 0, 100, 100));
        root->scroll->setContentSize({100, 1000});
        const size_t before = application->testReports().size();
        ASSERT_TRUE(delegate->applicationRunTest(*application, "activityListScrollTest", c.options));
        // Unlike the timed tests above, this one reports its start without a 5 s delay, so no
        // clock step is needed before the checks.
        drain();
        EXPECT_TRUE(logs().contains("[WRKT] Starting activity list scroll test with options"));
        ASSERT_EQ(application->testReports().size(), before + 1);
        EXPECT_EQ(application->testReports().back(), "started activityListScrollTest");
        // Not finished within the turn: the list moves one step per frame.
        advance(std::chrono::milliseconds(100));
        EXPECT_EQ(application->testReports().size(), before + 1);
        EXPECT_GT(root->scroll->contentOffset().y, 0);
        double furthest = 0;
        // Ends as soon as one more report arrives. The 2000 steps are more than twice the 900
        // frames of the longest case, so the bound only matters if the finish never comes.
        for (int i = 0; i < 2000 && application->testReports().size() == before + 1; ++i) {
            advance(std::chrono::milliseconds(17));
            furthest = std::max(furthest, root->scroll->contentOffset().y);
        }
        // Proves the list really reached its end, 900, and did not turn back early; the offset of
        // 0 below proves the way back.
        EXPECT_DOUBLE_EQ(furthest, root->scroll->maximumContentOffset().y);
        ASSERT_EQ(application->testReports().size(), before + 2);
        EXPECT_EQ(application->testReports().back(),
                  fmt::format("finished activityListScrollTest {{\"iterations\":{},\"frames\":{}}}", c.iterations, c.frames));
        EXPECT_EQ(root->scroll->contentOffset().y, 0);
    }
    // Without the list there is nothing to scroll: the runner hears a failure.
    root->scroll.reset();
    ASSERT_TRUE(delegate->applicationRunTest(*application, "activityListScrollTest", kestros::plist::Value::dictionary({})));
    drain();
    EXPECT_EQ(application->testReports().back(), "failed activityListScrollTest");
}

// The set-up alert's primary button asks the platform: an installed app declaring the activity
// app's scheme is opened with the set-up address; with none, nothing is opened.
TEST_F(AppVoiceTest, SetUpPrimaryOpensTheAddressThroughThePlatformWhenAnAppTakesIt) {
    // The order matters: the app bundle written in the second round stays on disk, so the round
    // without an app has to come first.
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "an app declares the scheme" : "no app declares it");
        if (installed) {
            // Placed below the test's device root, where the application library looks for
            // installed apps; the declared activityapp scheme is what makes the address openable.
            const auto app = kestros::root::path("/var/containers/Bundle/Application/0A12/Rings.app");
            std::filesystem::create_directories(app);
            std::ofstream(app / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.example.rings</string>"
                   "<key>CFBundleExecutable</key><string>Rings</string><key>CFBundleVersion</key><string>1</string>"
                   "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>activityapp</string>"
                   "</array></dict></array></dict></plist>";
        }
        // Run in both rounds and after the files are written, since the library would otherwise
        // answer from what it had found before.
        kestros::scene::ApplicationLibrary::sharedInstance().rescan();
        std::vector<std::string> openedByPlatform;
        // Records the address where the platform would open it and reports success through done,
        // so no real app is launched.
        application->setURLOpenerForTesting([&](const std::string& url, std::function<void(std::optional<kestros::Error>)> done) {
            openedByPlatform.push_back(url);
            if (done) done(std::nullopt);
        });
        profileComplete = false;
        // Empty hooks make the delegate fall back on the platform's own check and opener. launch()
        // always uses the unchanged hooks, so the delegate is built and launched by hand here.
        auto p = platform();
        p.canOpenURL = nullptr;  // the platform's
        p.openURL = nullptr;
        delegate = std::make_shared<SRLStrideloDelegate>(p);
        ASSERT_TRUE(delegate->applicationDidFinishLaunching(*application, kestros::plist::Value::dictionary({})));
        drain();
        ASSERT_TRUE(delegate->presentedActivityAlertController());
        delegate->_activitySetupAlertPrimaryAction();
        drain();
        EXPECT_FALSE(delegate->presentedActivityAlertController());
        // Without an app the list must stay empty although the button was pressed, and the alert
        // is gone in both rounds.
        EXPECT_EQ(openedByPlatform, installed ? std::vector<std::string>{"activityapp://setup?callback-app=stridelo"}
                                              : std::vector<std::string>{});
        // Released before the next round builds its own, since assigning over it would keep both
        // delegates alive for a moment.
        delegate.reset();
        drain();
    }
}

}  // namespace
}  // namespace stridelo::apptest
