// What the client services library shares: status names, the concurrent observer store, the
// button listener cache, the commit observer, the usage-prediction session and the button
// handler protocol's two forms.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Transaction.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSButtonListenerCache.h"
#include "kestros/wlx/WLXSCACommitObserver.h"
#include "kestros/wlx/WLXSConcurrentObserverStore.h"
#include "kestros/wlx/WLXSSuppressionServices.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace kestros::wlx {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionStatusNames, EveryStatusHasItsNameAndAStrangeNumberSaysSo) {
    struct Case {
        uint32_t status;
        const char* name;
    };
    // The value 4 lies between two named statuses and still has no name. The largest value is
    // printed unsigned, as 4294967295 and not as -1.
    for (const Case& c : {Case{0, "Unknown"}, Case{1, "Disconnected"}, Case{2, "Connected"}, Case{3, "ConnectedViaCloud"},
                          Case{5, "NetworkOnly"}, Case{4, "Invalid (4)"}, Case{0xFFFFFFFFu, "Invalid (4294967295)"}})
        EXPECT_EQ(WLXSConnectionStatusToString(c.status), c.name) << c.status;
}

// The status is noted before onCall runs, so a callback that changes the store cannot lose the
// record of the call that triggered it.
struct Recorder : WLXSConnectionStatusObserver {
    std::vector<uint32_t> seen;
    std::function<void()> onCall;
    void connectionStatusDidChange(uint32_t status, double) override {
        seen.push_back(status);
        if (onCall) onCall();
    }
};

// What the shell and its clients agree on for the two suppression services.
TEST(SuppressionServices, BothSidesShareOneDeclarationOfEachService) {
    auto alerts = WLXSAlertSuppressionInterface();
    // The comparison is between the returned handles, so a second call has to give back the same
    // object and not an equal copy.
    EXPECT_EQ(alerts, WLXSAlertSuppressionInterface()) << "one declaration";
    EXPECT_EQ(alerts->protocol(), "WLXSAlertSuppressionServiceInterface");
    // The lookup uses the full selector text, colons included. A selector that is not declared
    // gives null, as the launch interface shows below for one of the alert selectors.
    for (const char* selector : {"activateAssertion:forProcess:", "activateAssertion:forProcess:reasonIdentifier:",
                                 "activateModalAppAssertion:forProcess:allowingServices:", "deactivateAssertion:forProcess:"})
        EXPECT_NE(alerts->find(std::string(selector)), nullptr) << selector;
    auto launches = WLXSApplicationLaunchSuppressionInterface();
    EXPECT_EQ(launches->protocol(), "WLXSApplicationLaunchSuppressionServiceInterface");
    EXPECT_NE(launches->find(std::string("activateAssertionWithIdentifier:")), nullptr);
    EXPECT_EQ(launches->find(std::string("activateAssertion:forProcess:")), nullptr);
    // This compares the characters and not the pointers: the two services need different names to
    // be told apart.
    EXPECT_STRNE(kWLXSAlertSuppressionServiceName, WLXSApplicationLaunchSuppressionMachServiceName);
}

TEST(ConcurrentObserverStore, KeepsObserversWeaklyOnceEachAndInOrder) {
    WLXSConcurrentObserverStore<WLXSConnectionStatusObserver> store(WLXSConnectionStatusObserverStoreName);
    EXPECT_EQ(store.serviceName(), "com.quillon.whirlex.wlxconnectionstatus");
    auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>();
    store.addObserver(a);
    store.addObserver(b);
    // Adding a again neither counts twice nor moves it behind b, and the null after it is ignored:
    // four adds leave two observers, with a still in front.
    store.addObserver(a);
    store.addObserver(nullptr);
    ASSERT_EQ(store.count(), 2u) << "added twice, told once";
    EXPECT_EQ(store.observers().front().get(), a.get());
    store.enumerateObserversWithBlock([](WLXSConnectionStatusObserver& o) { o.connectionStatusDidChange(2, 0); });
    EXPECT_EQ(a->seen, std::vector<uint32_t>{2});
    // The test drops its only reference to b without calling removeObserver. The count falls
    // because the store does not keep its observers alive.
    b.reset();
    EXPECT_EQ(store.count(), 1u) << "an observer that went is not told";
    // Removal goes by raw address, so an observer can be taken out without a shared pointer at
    // hand.
    store.removeObserver(a.get());
    EXPECT_EQ(store.count(), 0u);
}

TEST(ConcurrentObserverStore, AnObserverMayChangeTheStoreWhileItIsTold) {
    WLXSConcurrentObserverStore<WLXSConnectionStatusObserver> store("test");
    auto a = std::make_shared<Recorder>(), late = std::make_shared<Recorder>();
    // The callback calls back into the store in the middle of an enumeration, so the store must
    // not hold a lock these calls need while it tells its observers. Capturing a by reference, not
    // by value, also keeps a from owning itself through onCall.
    a->onCall = [&] {
        store.removeObserver(a.get());
        store.addObserver(late);
    };
    store.addObserver(a);
    // This walk uses the observers as they stood at its start. During it a leaves and late joins,
    // so status 1 reaches a alone and status 3 reaches late alone.
    store.enumerateObserversWithBlock([](WLXSConnectionStatusObserver& o) { o.connectionStatusDidChange(1, 0); });
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_TRUE(late->seen.empty()) << "one added meanwhile hears the next change";
    store.enumerateObserversWithBlock([](WLXSConnectionStatusObserver& o) { o.connectionStatusDidChange(3, 0); });
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_EQ(late->seen, std::vector<uint32_t>{3});
}

TEST(ConcurrentObserverStore, AddsRemovesAndTellsFromManyThreadsAtOnce) {
    WLXSConcurrentObserverStore<WLXSConnectionStatusObserver> store("test");
    struct Counter : WLXSConnectionStatusObserver {
        // Four threads may tell the same observer at the same moment, so a plain int would lose
        // counts.
        std::atomic<int> calls{0};
        void connectionStatusDidChange(uint32_t, double) override { ++calls; }
    };
    auto steady = std::make_shared<Counter>();
    store.addObserver(steady);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Other threads' walks may reach this observer too, so its own count is not
                // predictable and is not checked.
                auto passing = std::make_shared<Counter>();
                store.addObserver(passing);
                store.enumerateObserversWithBlock([](WLXSConnectionStatusObserver& o) { o.connectionStatusDidChange(1, 0); });
                // Odd rounds remove the observer explicitly, while even rounds let it expire at
                // the end of the loop body. Both ways out must leave nothing in the count.
                if (i % 2) store.removeObserver(passing.get());
            }
        });
    // All threads are joined before the checks, so no walk can still be running or holding a
    // passing observer.
    for (auto& t : threads) t.join();
    // Four threads with 200 rounds each make 800 walks, and each walk must tell the steady
    // observer exactly once whatever the others add or remove.
    EXPECT_EQ(steady->calls.load(), 800);
    EXPECT_EQ(store.count(), 1u) << "the passing observers are gone, removed or dropped";
}

TEST(ButtonListenerCache, KeepsOneEntryPerMaskAndEventAndEnumeratesASnapshot) {
    WLXSButtonListenerCache<std::vector<int>> cache;
    EXPECT_EQ(cache.entryForButtons(2, 2), std::nullopt);
    cache.setEntryForButtons(2, 2, {7});
    cache.setEntryForButtons(2, 3, {8});
    cache.setEntryForButtons(1, 2, {9});
    // Setting an existing key replaces the whole value: the entry becomes 7 and 10, not 7, 7 and
    // 10, and the count stays at three.
    cache.setEntryForButtons(2, 2, {7, 10});
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_EQ(cache.entryForButtons(2, 2), (std::vector<int>{7, 10})) << "a second set replaces";
    // Mask 3 combines bits 1 and 2, and both of those have an entry for event 2, yet the lookup
    // matches the exact mask and finds neither.
    EXPECT_EQ(cache.entryForButtons(3, 2), std::nullopt) << "a chord is its own mask";
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Each call removes the entry it was just given. Walking a snapshot keeps that from skipping
    // or invalidating the entries still to come.
    cache.enumerateEntries([&](uint32_t buttons, uint32_t event, const std::vector<int>&) {
        seen.emplace_back(buttons, event);
        cache.removeEntryForButtons(buttons, event);
    });
    // The order is by mask and then by event, not by insertion: (1, 2) was set after both entries
    // of mask 2 and still comes first.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 2}, {2, 3}}));
    EXPECT_EQ(cache.count(), 0u) << "removing inside the walk is allowed";
    // Removing an entry that is already gone does nothing.
    cache.removeEntryForButtons(2, 2);
}

class CommitObserverTest : public testing::DeviceTest {};

TEST_F(CommitObserverTest, WaitsThenRunsAtTheNextCommitAndRightAfterIt) {
    std::vector<std::string> events;
    uint64_t commitAtBefore = 0;
    auto observer = WLXSCACommitObserver::observeNextCommitAfterDelay(
        0.5,
        [&] {
            events.push_back("before");
            commitAtBefore = ui::Transaction::commitCount();
        },
        [&] { events.push_back("after"); });
    // The caller need not keep the observer: the pending wait goes on without this reference, and
    // both blocks are still expected to run.
    observer.reset();
    advance(400ms);
    EXPECT_TRUE(events.empty()) << "nothing during the wait";
    // The count is taken at 400 ms, inside the 500 ms delay. The next step reaches 600 ms, and the
    // before block must see this count plus one, so no other commit may slip in between.
    const uint64_t commits = ui::Transaction::commitCount();
    advance(200ms);
    ASSERT_EQ(events, (std::vector<std::string>{"before", "after"})) << "a commit comes even when nothing changed";
    EXPECT_EQ(commitAtBefore, commits + 1) << "the first commit after the wait";
    // This gives the commit machinery more work after the observer is done, so blocks that stayed
    // registered would show up as extra events.
    ui::Transaction::addAfterCommitBlock([] {});
    drain();
    EXPECT_EQ(events.size(), 2u) << "only the next commit";
}

TEST_F(CommitObserverTest, ACancelledObserverRunsNothing) {
    int calls = 0;
    auto observer = WLXSCACommitObserver::observeNextCommitAfterDelay(0, [&] { ++calls; }, [&] { ++calls; });
    // Even with a delay of 0 nothing runs inside the creating call, which leaves room to cancel
    // before the queue is drained.
    observer->cancel();
    ui::Transaction::addAfterCommitBlock([] {});
    drain();
    EXPECT_EQ(calls, 0);
    // A cancelled observer does not count as finished. Only one whose commit has passed does, as
    // done shows below.
    EXPECT_FALSE(observer->isFinished());
    auto done = WLXSCACommitObserver::observeNextCommitAfterDelay(0, nullptr, [&] { ++calls; });
    drain();
    EXPECT_EQ(calls, 1) << "either callback may be left out";
    EXPECT_TRUE(done->isFinished());
}


TEST(ButtonHandlerProtocol, AHandlerOfEitherFormAnswersAPressWithTimes) {
    // This handler overrides only the form without times, and Timed below only the form with them,
    // so each test call shows which default the base class supplies.
    struct Untimed : WLXPIButtonHandlerProtocol {
        bool handleButton(uint32_t buttons, int eventType) override { return buttons == 1 && eventType == 2; }
    };
    struct Timed : WLXPIButtonHandlerProtocol {
        uint64_t down = 0, up = 0;
        bool handleButton(uint32_t, int, uint64_t firstDownTime, uint64_t lastUpTime) override {
            down = firstDownTime;
            up = lastUpTime;
            return true;
        }
    };
    struct Neither : WLXPIButtonHandlerProtocol {};
    Untimed untimed;
    Timed timed;
    Neither neither;
    // The calls go through base references because overriding one overload hides the other in the
    // derived class: untimed.handleButton(1, 2, 5, 6) would not compile.
    WLXPIButtonHandlerProtocol& u = untimed;
    // The times 5 and 6 are dropped on the way, and the untimed form sees only button 1 and event
    // 2.
    EXPECT_TRUE(u.handleButton(1, 2, 5, 6)) << "the timed form falls back to the untimed one";
    EXPECT_FALSE(u.handleButton(1, 3, 5, 6));
    WLXPIButtonHandlerProtocol& t = timed;
    EXPECT_TRUE(t.handleButton(2, 2, 11, 22));
    EXPECT_EQ(timed.down, 11u);
    EXPECT_EQ(timed.up, 22u);
    WLXPIButtonHandlerProtocol& n = neither;
    EXPECT_FALSE(n.handleButton(1, 2, 0, 0)) << "a handler of neither form handles nothing";
    // Both forms end in false here, so the two defaults must not call each other in a circle.
    EXPECT_FALSE(n.handleButton(1, 2));
}

}  // namespace
}  // namespace kestros::wlx
