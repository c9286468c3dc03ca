// The analytics service on the manual clock: staging as a set, the 16 s and 4 s quiet periods,
// grouping that holds events back, and the transaction held exactly while events are staged.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/base/Singleton.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAnalyticsService.h"

namespace {

using namespace std::chrono_literals;
using kestros::af::AFAnalyticsEvent;

// Keeps one inner vector for each call, so a test can check both how many hand-overs took place
// and how many events each one held.
class RecordingHandler : public VLDAnalyticsServiceEventsHandler {
public:
    void analyticsServiceHandleFlushedEvents(VLDAnalyticsService&, const std::vector<AFAnalyticsEvent>& events) override {
        handedOver.push_back(events);
    }
    std::vector<std::vector<AFAnalyticsEvent>> handedOver;
};

class AnalyticsServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        service = std::make_shared<VLDAnalyticsService>();
        service->setEventsHandler(handler);
    }
    // The initialiser is positional and relies on the field order of AFAnalyticsEvent; the time is
    // the third field.
    static AFAnalyticsEvent event(int64_t type, uint64_t time) { return {type, 0, time, std::nullopt, 0}; }
    template <class F>
    auto onQueue(F f) {
        // Reads the service's state on its own queue and waits for the result, so the test never
        // looks at it while queued work is changing it. The result type must be
        // default-constructible.
        decltype(f()) out{};
        service->queue()->sync([&] { out = f(); });
        return out;
    }
    int32_t mode() { return onQueue([&] { return service->mode(); }); }
    size_t staged() { return onQueue([&] { return service->stagedEventCount(); }); }
    bool timer() { return onQueue([&] { return service->hasHouseKeepingTimer(); }); }
    size_t handOvers() const { return handler->handedOver.size(); }

    // The fixture owns the handler; the service does not keep it alive, so a test that drops the
    // last reference also ends delivery.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<VLDAnalyticsService> service;
};

TEST_F(AnalyticsServiceTest, TheSameEventStagedTwiceIsKeptOnce) {
    const auto e = event(61, 10);
    service->stageEvent(e);
    // The second staging finds the event already there, so the count is 1 before and 1 after; the
    // empty batch that follows adds nothing.
    service->stageEvents({e});
    service->stageEvents({});
    drain();
    EXPECT_EQ(staged(), 1u);
    EXPECT_TRUE(logs().contains("numberOfStagedEventsBefore = 1, numberOfStagedEventsAfter = 1"));
}

TEST_F(AnalyticsServiceTest, IdleEventsAreHandedOverTogetherSixteenSecondsAfterTheLast) {
    const size_t before = kestros::launch::transactionCount();
    // Events are staged at 0, 10 and 20 s, and each restarts the 16 s wait. The clock stands at 30
    // s after the loop, so 6 s more reaches 36 = 20 + 16.
    for (uint64_t t : {1, 2, 3}) {
        service->stageEvent(event(61, t));
        advance(10s);
        EXPECT_EQ(handOvers(), 0u);
    }
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1) << "one transaction however many events";
    advance(6s);
    ASSERT_EQ(handOvers(), 1u);
    EXPECT_EQ(handler->handedOver[0].size(), 3u);
    // The transaction ends with the hand-over, bringing the count back to where it was before the
    // first event.
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_EQ(staged(), 0u);
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeIdle);
}

TEST_F(AnalyticsServiceTest, OpenGroupingHoldsEventsUntilTheOutermostLevelClosesThenFourSeconds) {
    service->beginEventsGrouping();
    service->beginEventsGrouping();
    service->stageEvent(event(61, 1));
    advance(300s);
    EXPECT_EQ(handOvers(), 0u);
    // While grouping is open no timer runs at all, so even 300 s cannot release the event.
    EXPECT_FALSE(timer());
    service->flushStagedEvents();  // nothing while grouping is open
    // Two levels were opened; this takes the depth from 2 to 1, and the service stays in grouping
    // mode.
    service->endEventsGrouping();
    advance(300s);
    EXPECT_EQ(handOvers(), 0u);
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeGrouping);

    // Closing the last level switches to flushing, whose wait is 4 s: nothing after 3 s, one
    // hand-over after 1 s more.
    service->endEventsGrouping();
    drain();
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeFlushing);
    advance(3s);
    EXPECT_EQ(handOvers(), 0u);
    advance(1s);
    ASSERT_EQ(handOvers(), 1u);
    EXPECT_TRUE(logs().contains("_endEventsGrouping (depth: 1 -> 0)"));
    // An unbalanced end is refused rather than driving the depth below zero.
    service->endEventsGrouping();
    // The extra end is processed on the queue, so it must be drained before the depth is read.
    drain();
    EXPECT_EQ(onQueue([&] { return service->groupingDepth(); }), 0);
}

TEST_F(AnalyticsServiceTest, AFlushWithNothingStagedWaitsInFlushingForTheNextStaging) {
    service->flushStagedEvents();
    drain();
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeFlushing);
    // The 4 s timer fires on nothing: no hand-over takes place, the mode stays flushing and no new
    // timer is set.
    advance(4s);
    EXPECT_EQ(handOvers(), 0u);
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeFlushing);
    EXPECT_FALSE(timer());

    advance(100s);
    service->stageEvent(event(61, 1));
    advance(3s);
    // A later staging restarts the 4 s wait instead of adding 16 s.
    service->stageEvent(event(62, 2));
    // Six seconds have passed since the first event but only three since the second, so nothing is
    // due yet; one more second completes the 4 s.
    advance(3s);
    EXPECT_EQ(handOvers(), 0u);
    advance(1s);
    ASSERT_EQ(handOvers(), 1u);
    EXPECT_EQ(handler->handedOver[0].size(), 2u);
    // Back to idle with a fresh 16 s timer that, firing on nothing, changes nothing.
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeIdle);
    EXPECT_TRUE(timer());
    advance(16s);
    EXPECT_EQ(handOvers(), 1u);
    EXPECT_EQ(mode(), VLDAnalyticsService::kModeIdle);
}

TEST_F(AnalyticsServiceTest, TheDaemonsOwnEventsAreStagedAndAHandlerThatWentGetsNothing) {
    // Starts from fresh shared objects, so that events or settings from earlier tests cannot
    // affect the counts.
    kestros::resetSingletonsForTests();
    VLDAnalyticsService::configureAnalyticsForDaemon();
    auto shared = VLDAnalyticsService::sharedService();
    auto own = std::make_shared<RecordingHandler>();
    shared->setEventsHandler(own);
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kestros::af::kAFAnalyticsEventTypeDaemonLaunching);
    drain();
    size_t n = 0;
    shared->queue()->sync([&] { n = shared->stagedEventCount(); });
    EXPECT_EQ(n, 1u);
    // The event went on to the service and was not also kept in AFAnalytics, where it could be
    // taken a second time.
    EXPECT_TRUE(kestros::af::AFAnalytics::sharedAnalytics().takeStagedEvents().empty());
    advance(16s);
    ASSERT_EQ(own->handedOver.size(), 1u);
    EXPECT_EQ(own->handedOver[0][0].type, kestros::af::kAFAnalyticsEventTypeDaemonLaunching);

    // Drops the only strong reference to the handler. The next flush still empties the staged set,
    // so events do not pile up with nobody to receive them.
    own.reset();
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(61);
    advance(16s);
    shared->queue()->sync([&] { n = shared->stagedEventCount(); });
    EXPECT_EQ(n, 0u) << "taken away and dropped";
    // Detaches the service from the shared analytics object, so that events logged by later tests
    // are not sent to it.
    kestros::af::AFAnalytics::sharedAnalytics().setService(nullptr);
}

TEST_F(AnalyticsServiceTest, WhatAClientCanMakeTheDaemonHoldIsBounded) {
    // Open grouping rules out a flush, so the count below reflects the limit alone.
    service->beginEventsGrouping();
    std::vector<AFAnalyticsEvent> many;
    // Each event needs its own time, since equal events are kept once; ten more than the limit are
    // offered and exactly the limit remains.
    for (uint64_t t = 0; t < VLDAnalyticsService::kMaxStagedEvents + 10; ++t) many.push_back(event(61, t));
    service->stageEvents(many);
    drain();
    EXPECT_EQ(staged(), VLDAnalyticsService::kMaxStagedEvents);
}

}  // namespace
