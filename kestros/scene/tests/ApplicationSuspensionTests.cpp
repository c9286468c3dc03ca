// An application's own suspend and terminate requests.

#include <gtest/gtest.h>

#include "kestros/scene/Application.h"
#include "kestros/scene/ApplicationSuspension.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

// Keeps the callbacks in arrival order, so comparing the whole vector also shows that nothing else
// was delivered: a final {"background"} means no "terminate" entry was added.
struct RecordingDelegate : ApplicationDelegate {
    std::vector<std::string> heard;
    bool applicationDidFinishLaunching(Application&, const plist::Value&) override { return true; }
    void applicationDidEnterBackground(Application&) override { heard.push_back("background"); }
    void applicationWillTerminate(Application&) override { heard.push_back("terminate"); }
};

class ApplicationSuspensionTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // The installed handler captures a local of the test by reference, so it is cleared before
        // the base teardown runs.
        setApplicationTerminationHandlerForTesting(nullptr);
        DeviceTest::TearDown();
    }
};

TEST_F(ApplicationSuspensionTest, SuspendMovesToTheBackgroundAfterTheCallerReturnsAndTerminateEndsTheRun) {
    auto app = std::make_shared<Application>();
    auto delegate = std::make_shared<RecordingDelegate>();
    app->setDelegate(delegate);
    app->setApplicationState(ApplicationLifecycleState::Active);
    int terminations = 0;
    setApplicationTerminationHandlerForTesting([&] { ++terminations; });

    suspendApplication(*app);
    // The request returns before the delegate hears anything; the move to the background happens
    // when drain() runs the queued work.
    EXPECT_TRUE(delegate->heard.empty()) << "not inside the caller";
    drain();
    EXPECT_EQ(app->applicationState(), ApplicationLifecycleState::Background);
    EXPECT_EQ(delegate->heard, std::vector<std::string>{"background"});

    terminateApplicationWithSuccess(*app);
    // No drain comes between the call and this check, so the handler has to run inside
    // terminateApplicationWithSuccess.
    EXPECT_EQ(terminations, 1);
    // A suspend for an application already gone does nothing.
    suspendApplication(*app);
    // The test's reference goes between the request and the drain, so the queued suspend runs with
    // the application released. The delegate stays readable through the test's own pointer.
    app.reset();
    drain();
    EXPECT_EQ(delegate->heard, std::vector<std::string>{"background"});
}

}  // namespace
}  // namespace kestros::scene
