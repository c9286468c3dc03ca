#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PeltoMaps/UI/LoadingIndicatorController.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;

class LoadingIndicatorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The fixture keeps just a weak pointer to the hold, so the controller is the sole owner
        // and backlightHeld turns false as soon as it lets go.
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([this] {
            ++backlightsTaken;
            auto hold = std::make_shared<int>(0);
            liveBacklight = hold;
            return hold;
        });
    }
    bool backlightHeld() const { return !liveBacklight.expired(); }

    int backlightsTaken = 0;
    std::weak_ptr<void> liveBacklight;
};

TEST_F(LoadingIndicatorTest, ShowsAtOnceAndHidesTwoSecondsAfterTheTokenGoes) {
    auto controller = LoadingIndicatorController::sharedController();
    auto token = controller->beginShowingLoadingIndicator();
    EXPECT_TRUE(controller->isShowing());
    EXPECT_TRUE(isNetworkActivityIndicatorVisible());
    token.reset();
    EXPECT_TRUE(controller->isShowing());
    // 1999 ms is one short of kHideDelaySeconds, so this pins the delay to the millisecond.
    advance(1999ms);
    EXPECT_TRUE(controller->isShowing());
    advance(1ms);
    EXPECT_FALSE(controller->isShowing());
    EXPECT_FALSE(isNetworkActivityIndicatorVisible());
    EXPECT_FALSE(controller->isUpdateScheduled());
}

// The first release, at 0 s, schedules a re-evaluation for 2 s. If the second token goes at 0.5 s,
// that one finds none left and hides 1.5 s later. If it goes at 3 s, the re-evaluation at 2 s
// still found it, and a new one hides at 5 s.
TEST_F(LoadingIndicatorTest, TheLastOfSeveralTokensDecidesAtTheNextReevaluation) {
    struct Case {
        const char* name;
        kestros::time::Duration secondReleasedAfter;  // after the first release
        kestros::time::Duration offAfterSecond;       // from the second release to off
    } cases[] = {
        // The re-evaluation the first release scheduled comes first.
        {"within the pending re-evaluation", 500ms, 1500ms},
        // That one found a token and ended; the second release schedules its own.
        {"after the pending re-evaluation", 3s, 2s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = LoadingIndicatorController::sharedController();
        auto first = controller->beginShowingLoadingIndicator();
        auto second = controller->beginShowingLoadingIndicator();
        EXPECT_EQ(controller->allLoadingTokens().size(), 2u);
        first.reset();
        advance(c.secondReleasedAfter);
        EXPECT_TRUE(controller->isShowing());
        second.reset();
        advance(c.offAfterSecond - 1ms);
        EXPECT_TRUE(controller->isShowing());
        advance(1ms);
        EXPECT_FALSE(controller->isShowing());
        // Lets time run on, so that nothing scheduled in this case can reach into the next, which
        // asks for the shared controller again.
        advance(5s);
    }
}

// The clock is never advanced here, so suppression does not wait for the hide delay. A token begun
// under suppression still counts: lifting it shows the indicator without a new token.
TEST_F(LoadingIndicatorTest, SuppressionActsAtOnceInBothDirections) {
    auto controller = LoadingIndicatorController::sharedController();
    controller->setSuppressed(true);
    auto token = controller->beginShowingLoadingIndicator();
    EXPECT_FALSE(controller->isShowing());
    controller->setSuppressed(false);
    EXPECT_TRUE(controller->isShowing());
    controller->setSuppressed(true);
    EXPECT_FALSE(controller->isShowing());
    EXPECT_TRUE(controller->isSuppressed());
    EXPECT_FALSE(isNetworkActivityIndicatorVisible());
}

TEST_F(LoadingIndicatorTest, AnEndedTokenStillHeldKeepsTheIndicatorOn) {
    auto controller = LoadingIndicatorController::sharedController();
    auto token = controller->beginShowingLoadingIndicator();
    // Ending schedules a re-evaluation, but loading is judged by whether the token exists, so the
    // one held here keeps the indicator on past it.
    token->end();
    token->end();
    advance(5s);
    EXPECT_TRUE(controller->isShowing());
    EXPECT_TRUE(controller->isLoading());
    token.reset();
    // Its end ran already: dropping it schedules nothing, the next end of another token does.
    advance(5s);
    EXPECT_TRUE(controller->isShowing());
    // The temporary token is ended and then destroyed within this statement, so the re-evaluation
    // two seconds later finds no token at all.
    controller->beginShowingLoadingIndicator()->end();
    advance(2s);
    EXPECT_FALSE(controller->isShowing());
}

TEST_F(LoadingIndicatorTest, ATokenEndedOnAnotherThreadIsHandledOnTheMainQueue) {
    auto controller = LoadingIndicatorController::sharedController();
    auto token = controller->beginShowingLoadingIndicator();
    // The thread owns the last reference, so the token's destructor, and with it end(), runs
    // there. The lambda is mutable because reset changes the captured pointer.
    std::thread replyQueue([moved = std::move(token)]() mutable { moved.reset(); });
    replyQueue.join();
    // After the join the end has run, yet nothing is scheduled until the main queue is drained;
    // the two seconds count from then.
    EXPECT_FALSE(controller->isUpdateScheduled());
    drain();
    EXPECT_TRUE(controller->isUpdateScheduled());
    advance(2s);
    EXPECT_FALSE(controller->isShowing());
}

TEST_F(LoadingIndicatorTest, TheFirstCallerDecidesTheSharedClass) {
    // The base class is asked first, so the later request through the subclass gets this same
    // plain controller.
    auto plain = LoadingIndicatorController::sharedController();
    EXPECT_EQ(dynamic_cast<PeltoLoadingIndicatorController*>(plain.get()), nullptr);
    EXPECT_EQ(PeltoLoadingIndicatorController::sharedController(), plain);
}

TEST_F(LoadingIndicatorTest, StartUpMakesTheAppsIndicatorTheSharedOneWhoeverAsksFirst) {
    // The chrome may ask for the base class before the delegate's handlers run.
    auto early = LoadingIndicatorController::sharedController();
    auto earlyToken = early->beginShowingLoadingIndicator();
    auto installed = PeltoLoadingIndicatorController::installAsSharedInstance();
    ASSERT_NE(dynamic_cast<PeltoLoadingIndicatorController*>(installed.get()), nullptr);
    EXPECT_NE(installed, early);
    EXPECT_EQ(LoadingIndicatorController::sharedController(), installed);
    EXPECT_EQ(PeltoLoadingIndicatorController::installAsSharedInstance(), installed);
    // Tokens of the replaced instance no longer count.
    EXPECT_FALSE(installed->isShowing());
    // The replaced controller switched on the process-wide network indicator; waiting out its
    // delay lets it switch that off, so the check further down sees the installed controller's
    // doing.
    earlyToken.reset();
    advance(2s);

    auto token = LoadingIndicatorController::sharedController()->beginShowingLoadingIndicator();
    EXPECT_TRUE(installed->isShowing());
    EXPECT_TRUE(backlightHeld());
    EXPECT_TRUE(isNetworkActivityIndicatorVisible());
    installed->setSuppressed(true);
    EXPECT_FALSE(backlightHeld());
    installed->setSuppressed(false);
    EXPECT_TRUE(backlightHeld());
    token.reset();
    advance(2s);
    EXPECT_FALSE(backlightHeld());
    // One hold for the token and one when suppression was lifted; the early, plain controller took
    // none.
    EXPECT_EQ(backlightsTaken, 2);
}

}  // namespace
}  // namespace peltomaps
