/*
 * Feeds numeric notifications to an SPTAXNotificationRouter on a thread of its own and checks
 * which delegate handler runs, with which data and at which time of a manual clock. A post runs
 * the router synchronously on that thread; a wait moves the clock and lets the thread go idle, so
 * due timers have run before the recorded calls are read. The cases pin down the coalescing: a
 * pending timer gives way to a new one of the same or a higher priority, a lower one is dropped,
 * and some kinds bypass the timers. The last case checks the same decisions through the log lines.
 */
#include "SpokelTouch/ElementManager/SPTAXNotificationRouter.h"

#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/log/Sink.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;
using namespace std::chrono_literals;

namespace {

// The thread is looked up by this key for creating the router, for posting and for the check in
// note(), so all three have to use the same one.
constexpr const char* kRouterThreadKey = "SPTAXNotificationRouterTests";

struct Call {
    std::string handler;
    Value data;
    double at;  // seconds of the manual clock since the test began
};

// Turns each handler into a short name plus its data, so a test can compare whole sequences of
// calls. Times count from the construction of the delegate, which SetUp does before anything is
// posted.
class RecordingRouterDelegate : public SPTAXNotificationRouterDelegate {
public:
    explicit RecordingRouterDelegate(kestros::time::ManualClock& clock) : clock_(clock), start_(clock.monotonicNanoseconds()) {}

    void handleNativeFocusItemChangeWithData(SPTAXNotificationRouter&, const Value& d) override { note("NativeFocus", d); }
    void handleApplicationWasActivated(SPTAXNotificationRouter&, const Value& d) override { note("AppActivated", d); }
    void handleValueChangeWithData(SPTAXNotificationRouter&, const Value& d) override { note("ValueChange", d); }
    void handleScreenChangeWithData(SPTAXNotificationRouter&, const Value& d) override { note("ScreenChange", d); }
    void handleLayoutChangeWithData(SPTAXNotificationRouter&, const Value& d) override { note("LayoutChange", d); }
    void handleFirstResponderChangeWithData(SPTAXNotificationRouter&, const Value& d) override { note("FirstResponder", d); }
    void handleAnnouncementWithData(SPTAXNotificationRouter&, const Value& d) override { note("Announcement", d); }
    void handleKeyboardKeySelectedWithData(SPTAXNotificationRouter&, const Value& d) override { note("KeySelected", d); }
    void handleStopSpeakingImmediatelyWithData(SPTAXNotificationRouter&, const Value& d) override { note("StopSpeaking", d); }
    void handleUpdateElementVisualsWithData(SPTAXNotificationRouter&, const Value& d) override { note("UpdateVisuals", d); }

    // Hands out a copy made under the lock, because note() appends on the router's thread while
    // the test reads on its own.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.handler);
        return out;
    }

private:
    // The nanoseconds are subtracted as integers before the division, so 400,000,000 ns after the
    // start is recorded as 0.4.
    void note(const char* name, const Value& data) {
        // Every call comes on the router's thread: the test posts there and the timers fire there.
        EXPECT_TRUE(ax::SRThreadKeys::isOnThreadForKey(kRouterThreadKey)) << name;
        std::lock_guard lock(mutex_);
        calls_.push_back({name, data, double(clock_.monotonicNanoseconds() - start_) / 1e9});
    }
    kestros::time::ManualClock& clock_;
    int64_t start_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

class SPTAXNotificationRouterTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The base class comes first because the delegate needs its clock. The router is created and
    // given its delegate on the thread that later calls it.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        delegate = std::make_shared<RecordingRouterDelegate>(clock());
        onThread([&] {
            router = SPTAXNotificationRouter::create(kRouterThreadKey);
            router->setDelegate(delegate);
        });
    }
    // The router is released on its own thread and the threads settle before the base class tears
    // down, so no timer callback is left running against a fixture that is going away.
    void TearDown() override {
        onThread([&] { router.reset(); });
        ax::SRThreadKeys::settleForTests();
        ThreadedDeviceTest::TearDown();
    }
    // Blocks until the call has run, which is why callers can capture locals by reference. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void onThread(const std::function<void()>& call) {
        ASSERT_TRUE(ax::SRThreadKeys::threadForKey(kRouterThreadKey)->runAndWait(call));
    }
    void post(int32_t notification, Value data = Value()) {
        onThread([&] { router->handleNotification(notification, data); });
    }
    // Moves the manual clock and lets the router's thread run what came due.
    void wait(kestros::time::Duration d) {
        // Both steps are needed: advancing makes timers due, and waiting for idle ensures their
        // callbacks have finished before the test looks at the delegate.
        advance(d);
        ASSERT_TRUE(ax::SRThreadKeys::waitUntilAllIdle());
    }

    // The test holds its own reference, so the recorded calls can still be read after the router
    // is gone.
    std::shared_ptr<RecordingRouterDelegate> delegate;
    std::shared_ptr<SPTAXNotificationRouter> router;
};

}  // namespace

// 1041 has no name in the table, although the router does deliver it to a handler; the name lookup
// and the routing are separate. The descriptions are compared in list order, which is not strictly
// by priority: 4000 stands before 4001.
TEST_F(SPTAXNotificationRouterTest, NamesAndTimerDescriptions) {
    EXPECT_EQ(SPTAXNotificationName(1001), "LayoutChange");
    EXPECT_EQ(SPTAXNotificationName(5000), "AppActivated");
    EXPECT_EQ(SPTAXNotificationName(1041), "Unknown: (1041)");
    auto timers = router->coalesceTimers();
    ASSERT_EQ(timers.size(), 6u);
    std::vector<std::string> descriptions;
    for (const auto& t : timers) descriptions.push_back(t->description());
    EXPECT_EQ(descriptions, (std::vector<std::string>{
                                "1036 (NativeFocusItemChanged) Pri:7000 Delay:0.00",
                                "5000 (AppActivated) Pri:6000 Delay:0.00",
                                "1005 (ValueChanged) Pri:5500 Delay:0.50",
                                "1000 (ScreenChange) Pri:5000 Delay:1.00",
                                "1001 (LayoutChange) Pri:4000 Delay:0.30",
                                "1018 (FirstResponderChanged) Pri:4001 Delay:0.00",
                            }));
}

// The second post at 100 ms restarts the 300 ms delay, so the call is due at 400 ms. Nothing has
// come at 399 ms, although the first post alone would have fired at 300; at 401 ms there is one
// call. The 1.5 ms tolerance covers the step that crosses the deadline.
TEST_F(SPTAXNotificationRouterTest, TwoLayoutChangesGiveOneCallWithTheLatestData) {
    post(1001, Value("first"));
    wait(100ms);
    post(1001, Value("second"));
    wait(299ms);
    EXPECT_TRUE(delegate->calls().empty());
    wait(2ms);
    auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handler, "LayoutChange");
    EXPECT_EQ(calls[0].data, Value("second"));
    EXPECT_NEAR(calls[0].at, 0.4, 0.0015);
    wait(2s);
    EXPECT_EQ(delegate->calls().size(), 1u);
}

// The layout change at 200 ms would be due at 500 ms, but nothing has come by 999 ms. The screen
// change arrives by 1001 ms with its own data, and the further 2 s show that the layout change was
// dropped, not postponed.
TEST_F(SPTAXNotificationRouterTest, ALayoutChangeWhileAScreenChangeIsPendingIsDropped) {
    post(1000, Value("screen"));
    wait(200ms);
    post(1001, Value("layout"));
    wait(799ms);
    EXPECT_TRUE(delegate->calls().empty());
    wait(2ms);
    ASSERT_EQ(delegate->names(), std::vector<std::string>{"ScreenChange"});
    EXPECT_EQ(delegate->calls()[0].data, Value("screen"));
    wait(2s);
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"ScreenChange"});
}

// The screen change posted at 100 ms is due at 1100 ms. The wait to 1099 ms passes the cancelled
// layout change's deadline of 300 ms without a call.
TEST_F(SPTAXNotificationRouterTest, AScreenChangeCancelsAPendingLayoutChange) {
    post(1001, Value("layout"));
    wait(100ms);
    post(1000, Value("screen"));
    wait(999ms);
    EXPECT_TRUE(delegate->calls().empty());
    wait(2ms);
    auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handler, "ScreenChange");
    EXPECT_NEAR(calls[0].at, 1.1, 0.0015);
}

// Priority 4001 beats 4000 by one, which is enough to cancel. With a zero delay the call happens
// inside post(), before the clock moves, so the time can be compared with exactly 0.0.
TEST_F(SPTAXNotificationRouterTest, AFirstResponderChangeCancelsALayoutChangeAndFiresAtOnce) {
    post(1001);
    post(1018, Value("responder"));
    ASSERT_EQ(delegate->names(), std::vector<std::string>{"FirstResponder"});
    EXPECT_EQ(delegate->calls()[0].at, 0.0);
    wait(1s);
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"FirstResponder"});
}

// Its priority of 7000 is the highest in the list, so if its timer stayed pending it would block
// the layout change (4000) and the activation (6000) that follow.
TEST_F(SPTAXNotificationRouterTest, ANativeFocusChangeNeverStaysPending) {
    post(1036, Value("focus"));
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"NativeFocus"});
    EXPECT_FALSE(router->timerForAXNotification(1036)->isPending());
    // So it holds back nothing of a lower priority.
    post(1001, Value("layout"));
    wait(301ms);
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"NativeFocus", "LayoutChange"}));
    post(5000);
    EXPECT_EQ(delegate->names().back(), "AppActivated");
}

// The clock never moves here, so the screen change stays pending throughout and the five recorded
// calls can't have come from a delay. The value change has a higher priority (5500 against 5000)
// and still does not cancel the screen change.
TEST_F(SPTAXNotificationRouterTest, ImmediateKindsReachTheDelegateWhateverIsPending) {
    post(1000);
    post(1005, Value("value"));
    post(1008, Value("announcement"));
    post(1012);
    post(1041);
    post(1044);
    EXPECT_EQ(delegate->names(),
              (std::vector<std::string>{"ValueChange", "Announcement", "KeySelected", "StopSpeaking", "UpdateVisuals"}));
    // The value-change timer is listed but never armed.
    EXPECT_FALSE(router->timerForAXNotification(1005)->isPending());
    EXPECT_TRUE(router->timerForAXNotification(1000)->isPending());
}

TEST_F(SPTAXNotificationRouterTest, AnAlertIsLoggedAsNotHandled) {
    auto capture = kestros::log::CaptureSink::install();
    post(1006, Value("alert"));
    // Longer than the longest delay in the timer list (1 s), so a delayed delivery would have
    // shown up.
    wait(2s);
    capture->uninstall();
    EXPECT_TRUE(delegate->calls().empty());
    EXPECT_TRUE(capture->contains("AX Notification was not handled: Alert"));
    EXPECT_TRUE(capture->contains("1006 - Alert"));
}

TEST_F(SPTAXNotificationRouterTest, ReleasingTheRouterStopsPendingTimers) {
    post(1000);
    // The reset runs on the router's thread, where the timers fire, so it can't overlap with a
    // callback.
    onThread([&] { router.reset(); });
    wait(2s);
    EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(SPTAXNotificationRouterTest, TimerLogLines) {
    // The coalescing log (level 3, notifications area) names both timers by their descriptions.
    const std::string screen = "1000 (ScreenChange) Pri:5000 Delay:1.00";
    const std::string layout = "1001 (LayoutChange) Pri:4000 Delay:0.30";
    const std::string responder = "1018 (FirstResponderChanged) Pri:4001 Delay:0.00";
    struct Step {
        int32_t notification;
        kestros::time::Duration after;
    };
    // Each line in logged has to appear exactly once and each in notLogged not at all, over all
    // the steps of the row.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    // Equal priority counts as more important in these messages: a second layout change logs that
    // it cancels a timer with the same description. In that row the first timer is cancelled at
    // 100 ms, and the second fires at 400 ms, within the wait that ends at 401 ms.
    const std::vector<Row> rows = {
        {"a pending timer fires", {{1001, 301ms}}, {"FIRED: " + layout}, {}},
        {"a zero delay fires at once", {{1036, 0ms}}, {"FIRED: 1036 (NativeFocusItemChanged) Pri:7000 Delay:0.00"}, {}},
        {"a less important kind is ignored",
         {{1000, 100ms}, {1001, 1s}},
         {"Ignoring timer:(" + layout + ") for more important timer:(" + screen + ")", "FIRED: " + screen},
         {"FIRED: " + layout, "Canceling timer:"}},
        {"a more important kind cancels the pending one",
         {{1001, 100ms}, {1000, 1s}},
         {"Canceling timer:(" + layout + ") for new more important timer:(" + screen + ")", "FIRED: " + screen},
         {"FIRED: " + layout, "Ignoring timer:"}},
        {"the same kind cancels its own pending timer",
         {{1001, 100ms}, {1001, 301ms}},
         {"Canceling timer:(" + layout + ") for new more important timer:(" + layout + ")", "FIRED: " + layout},
         {}},
        {"a zero-delay kind cancels and fires",
         {{1001, 0ms}, {1018, 0ms}},
         {"Canceling timer:(" + layout + ") for new more important timer:(" + responder + ")", "FIRED: " + responder},
         {"FIRED: " + layout}},
    };
    // The notifications area is added to the current mask, and the saved mask is put back at the
    // end so that later tests log as before.
    const uint32_t savedMask = ax::SRLogCurrentMask();
    ax::SRLogSetMask(savedMask | ax::kSRLogNotifications);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new router for each row keeps a timer left pending by one row from cancelling or
        // blocking those of the next. It gets no delegate, since only the log is checked.
        onThread([&] { router = SPTAXNotificationRouter::create(kRouterThreadKey); });
        auto capture = kestros::log::CaptureSink::install();
        for (const auto& step : row.steps) {
            post(step.notification);
            wait(step.after);
        }
        capture->uninstall();
        for (const auto& line : row.logged) EXPECT_EQ(capture->count(line), 1u) << line;
        for (const auto& line : row.notLogged) EXPECT_FALSE(capture->contains(line)) << line;
    }
    ax::SRLogSetMask(savedMask);
}
