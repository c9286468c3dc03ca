#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/HDRSHLBackgroundMultitaskingManager.h"
#include "WorkspaceTestSupport.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/scene/ProcessAssertion.h"

namespace {

using namespace std::chrono_literals;
namespace scene = kestros::scene;

constexpr const char* kApp = "com.example.fetch";

class BackgroundFetchTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp(kApp);
        startShell(true);
        mgr = HDRSHLBackgroundMultitaskingManager::sharedInstance();
    }
    void TearDown() override {
        scene::ProcessAssertion::setRefuseAcquisitionForTests(false);
        mgr.reset();
        WorkspaceTest::TearDown();
    }
    size_t tasks() { return mgr->taskCountForApplication(kApp); }
    std::shared_ptr<HDRSHLBackgroundMultitaskingManager> mgr;
};

TEST_F(BackgroundFetchTest, TasksLiveOnTheNamedQueueAndStartingWaitsForTheAssertion) {
    EXPECT_EQ(mgr->queue()->label(), "HDRSHLBackgoundMultitaskingManagerQueue");
    HDRSHLBackgroundFetchExternalRequest request(kApp);
    request.execute();
    // No drain: the task and its assertion exist once the start has returned.
    auto held = scene::ProcessAssertion::assertionsForBundleIdentifier(kApp);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->flags(), 33u);
    EXPECT_EQ(held[0]->reason(), 10006);
    EXPECT_EQ(held[0]->name(), "Background Content Fetching (" + std::to_string(request.sequenceNumber()) + ")");
    // The application's answer through the action finishes the task and ends the assertion.
    ASSERT_TRUE(request.action() && request.action()->response);
    request.action()->response(1);
    drain();
    EXPECT_EQ(tasks(), 0u);
    EXPECT_TRUE(scene::ProcessAssertion::assertionsForBundleIdentifier(kApp).empty());
}

TEST_F(BackgroundFetchTest, AnswersFinishOnlyTheTaskOfTheirSequenceNumber) {
    HDRSHLBackgroundFetchExternalRequest first(kApp), second(kApp);
    EXPECT_EQ(second.sequenceNumber(), first.sequenceNumber() + 1);
    first.execute();
    second.execute();
    drain();
    ASSERT_EQ(tasks(), 2u);
    struct Case {
        int32_t sequence;
        int64_t result;
        size_t left;
    };
    Case cases[] = {
        {0, 0, 2},                          // no number: nothing
        {-1, 0, 2},
        {second.sequenceNumber() + 5, 0, 2},  // matches no task
        {second.sequenceNumber(), 2, 1},      // another result still finishes it
        {second.sequenceNumber(), 0, 1},      // already gone
        {first.sequenceNumber(), 0, 0},
    };
    for (auto& c : cases) {
        mgr->_appFinishedBackgroundUpdating(kApp, c.sequence, c.result);
        drain();
        EXPECT_EQ(tasks(), c.left) << "sequence " << c.sequence;
    }
}

TEST_F(BackgroundFetchTest, AnAppInFrontEndsAllItsTasks) {
    for (int i = 0; i < 3; ++i) HDRSHLBackgroundFetchExternalRequest(kApp).execute();
    HDRSHLBackgroundFetchExternalRequest("com.example.other").execute();
    drain();
    ASSERT_EQ(tasks(), 3u);
    HDRSHLApplicationsManager::sharedInstance().applicationStateChanged(kApp, 4);  // not in front
    drain();
    EXPECT_EQ(tasks(), 3u);
    HDRSHLApplicationsManager::sharedInstance().applicationStateChanged(kApp, 8);
    drain();
    EXPECT_EQ(tasks(), 0u);
    EXPECT_EQ(mgr->taskCountForApplication("com.example.other"), 1u);
}

TEST_F(BackgroundFetchTest, AnAppBroughtToTheFrontEndsItsTasksAsTheApplicationStateServiceReportsIt) {
    HDRSHLBackgroundFetchExternalRequest(kApp).execute();
    drain();
    ASSERT_EQ(tasks(), 1u);
    auto record = app(kApp);
    ASSERT_TRUE(record);
    ASSERT_EQ(activate(record), 0);
    drain();
    EXPECT_EQ(record->applicationState(), scene::kApplicationStateForegroundRunning);
    EXPECT_EQ(tasks(), 0u) << "in front, the fetch has no reason to go on";
}

TEST_F(BackgroundFetchTest, ATaskEndsWhenItsAssertionEndsOrCannotBeTakenTwice) {
    HDRSHLBackgroundFetchExternalRequest(kApp).execute();
    drain();
    auto held = scene::ProcessAssertion::assertionsForBundleIdentifier(kApp);
    ASSERT_EQ(held.size(), 1u);
    held[0]->invalidate();  // the platform ends it
    drain();
    EXPECT_EQ(tasks(), 0u);

    scene::ProcessAssertion::setRefuseAcquisitionForTests(true);
    HDRSHLBackgroundFetchExternalRequest(kApp).execute();
    EXPECT_EQ(tasks(), 1u);
    drain();  // the first and the second attempt both fail
    EXPECT_EQ(tasks(), 0u);
}

TEST_F(BackgroundFetchTest, TheSecondCompletionTimesOutAfterTheShellsPreference) {
    kestros::prefs::UserDefaults prefs("com.quillon.Whirlex");
    ASSERT_TRUE(prefs.setObject(kestros::plist::Value(3.0), "LDBackgroundMultitaskingManagerWatchdogTimeout"));
    prefs.synchronize();
    mgr->setWatchdogTimeout(100);  // lasts only until the next read
    EXPECT_DOUBLE_EQ(mgr->watchdogTimeout(), 3.0);
    int fired = 0;
    int32_t seq = HDRSHLBackgroundMultitaskingManager::nextSequenceNumber();
    mgr->_startBackgroundFetchTaskForApplication(kApp, seq, [&] { ++fired; });
    advance(2s);
    EXPECT_EQ(fired, 0);
    advance(2s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(tasks(), 1u) << "the task itself keeps running";

    // Finishing first fires it at once, and the time-out later fires nothing more.
    int32_t seq2 = HDRSHLBackgroundMultitaskingManager::nextSequenceNumber();
    mgr->_startBackgroundFetchTaskForApplication(kApp, seq2, [&] { ++fired; });
    mgr->_appFinishedBackgroundUpdating(kApp, seq2, 0);
    drain();
    EXPECT_EQ(fired, 2);
    advance(5s);
    EXPECT_EQ(fired, 2);
}

}  // namespace
