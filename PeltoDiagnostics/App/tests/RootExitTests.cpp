// The server's exit request reaches the display (and so ends the app); the Exit the coordinator
// makes up after an unenrolment only ends the loop.
#include "PeltoDiagnostics/Session/tests/SessionTestSupport.h"

#include <algorithm>

namespace diagnostics::testing {
namespace {

size_t exits(const RecordingDisplay& display) {
    const auto calls = display.calls();
    return size_t(std::count(calls.begin(), calls.end(), std::string("exit")));
}

class RootExitTest : public SessionTest {
protected:
    // The wearer's unenrolment asked for while a poll is held at the server; the session then
    // ends, and the unenrolment's completion runs once.
    void unenrolWhileAPollIsUnderWay() {
        makeDevice();
        requests_->holdPolls = true;
        startDriver();
        device_->startClientStatusLoop();
        ASSERT_TRUE(runUntil([&] { return requests_->pollHeld.load(); }, 60));
        std::atomic<int> ended{0};
        device_->endClientStatusLoopWithCompletion([&] { ++ended; });
        requests_->holdPolls = false;
        ASSERT_TRUE(runUntil([&] { return !device_->coordinator()->isRunning(); }, 60));
        stopDriver();
        EXPECT_EQ(ended.load(), 1);
    }
};

TEST_F(SessionTest, TheServersExitAsksTheDisplayToExitOnce) {
    startServer({"Exit", "Continue"});
    makeDevice();
    runSession();
    EXPECT_FALSE(device_->coordinator()->isRunning());
    EXPECT_EQ(postedStates(), std::vector<std::string>{"Idle"});
    EXPECT_EQ(exits(*display_), 1u) << ::testing::PrintToString(display_->calls());
}

TEST_F(RootExitTest, TheExitMadeUpAfterAnUnenrolmentDoesNotAskTheDisplay) {
    startServer({"Continue", "Continue", "Continue"});
    ASSERT_NO_FATAL_FAILURE(unenrolWhileAPollIsUnderWay());
    EXPECT_EQ(postedStates().back(), "Unenroll");
    EXPECT_EQ(exits(*display_), 0u) << ::testing::PrintToString(display_->calls());
}

TEST_F(RootExitTest, AServerExitWhileAnUnenrolmentIsPendingLeavesTheExitToTheUnenrolment) {
    // The poll under way when the unenrolment is asked for brings the server's own Exit: the
    // unenrolment's completion ends the app, the display is not asked a second time.
    startServer({"Exit", "Continue"});
    ASSERT_NO_FATAL_FAILURE(unenrolWhileAPollIsUnderWay());
    EXPECT_EQ(exits(*display_), 0u) << ::testing::PrintToString(display_->calls());
}

}  // namespace
}  // namespace diagnostics::testing
