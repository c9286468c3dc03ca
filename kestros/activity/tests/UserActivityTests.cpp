/*
 * Exercises user activities against the process-wide service that holds the current activity, the
 * registered types and the listening managers. Activities make themselves current, resign or are
 * invalidated through that service. An incoming advertisement is matched against the registered
 * types and, if a manager listens, queued for its delegate, so the tests drain or wait before they
 * look at what arrived. Since the service is shared, each fixture resets it before and after a
 * test.
 */
#include "kestros/activity/UserActivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "kestros/testing/DeviceTest.h"

using namespace kestros::activity;

namespace {

// Keeps suggestions in order of arrival. It has no lock, because its tests read the list before
// and after drain(), not during a delivery.
struct Recorder : BestAppSuggestionManagerDelegate {
    std::vector<BestAppSuggestion> seen;
    void bestAppSuggestionChanged(const BestAppSuggestion& s) override { seen.push_back(s); }
};

class UserActivityTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The exact count of becomeCurrent calls checked below also depends on starting from a
        // fresh service.
        ActivityService::shared().resetForTests();
    }
    void TearDown() override {
        ActivityService::shared().resetForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(UserActivityTest, OneActivityIsCurrentAndInvalidationEndsIt) {
    auto a = UserActivity::initWithTypeIdentifier("t.a", 12, kestros::plist::Value::dictionary({}));
    auto b = UserActivity::initWithTrailmarkType("t.b", "dyn", kestros::plist::Value::dictionary({}));
    a->becomeCurrent();
    EXPECT_TRUE(a->isCurrent());
    b->becomeCurrent();
    // a was never told to resign: b becoming current is enough to displace it.
    EXPECT_FALSE(a->isCurrent());
    EXPECT_EQ(ActivityService::shared().currentActivity(), b);
    // Invalidating one that is not current leaves the current one alone.
    a->invalidate();
    EXPECT_EQ(ActivityService::shared().currentActivity(), b);
    b->invalidate();
    EXPECT_EQ(ActivityService::shared().currentActivity(), nullptr);
    // Invalidation is final. The call is ignored and not counted, so the total stays at 2, one for
    // a and one for b.
    b->becomeCurrent();
    EXPECT_EQ(ActivityService::shared().currentActivity(), nullptr);
    EXPECT_EQ(ActivityService::shared().becomeCurrentCount(), 2u);
}

TEST_F(UserActivityTest, TheRecordCarriesTheAppsReminderEligibility) {
    auto a = UserActivity::initWithTypeIdentifier("t.a", 1, kestros::plist::Value::dictionary({}));
    EXPECT_FALSE(a->eligibleForReminders());
    EXPECT_FALSE(a->record()->eligibleForReminders);
    a->setEligibleForReminders(true);
    EXPECT_TRUE(a->record()->eligibleForReminders);
}

TEST_F(UserActivityTest, ResigningLeavesTheActivityUsableAndAnotherCurrentOneAlone) {
    auto a = UserActivity::initWithTypeIdentifier("t.a", 2, kestros::plist::Value::dictionary({}));
    auto b = UserActivity::initWithTypeIdentifier("t.b", 2, kestros::plist::Value::dictionary({}));
    a->becomeCurrent();
    a->resignCurrent();
    EXPECT_EQ(ActivityService::shared().currentActivity(), nullptr);
    // This is what sets resigning apart from invalidating: the same activity can become current
    // again.
    EXPECT_FALSE(a->isInvalidated());
    a->becomeCurrent();
    EXPECT_TRUE(a->isCurrent());
    b->resignCurrent();
    EXPECT_TRUE(a->isCurrent()) << "resigning one that is not current changes nothing";
}

TEST_F(UserActivityTest, AdvertisementsReachListenersOnlyForRegisteredTypes) {
    auto rec = std::make_shared<Recorder>();
    auto m = BestAppSuggestionManager::create(rec);
    UserActivity::registerTrailmarkType("t.call", std::string("acct"));
    UserActivity::registerTrailmarkType("t.ring", std::nullopt);

    struct Case { const char* type; std::optional<std::string> dyn; bool listening; bool suggested; };
    const Case cases[] = {
        {"t.call", "acct", false, false},  // nobody listens
        {"t.call", "acct", true, true},
        {"t.call", "other", true, false},  // wrong dynamic type
        {"t.ring", "x.+1555", true, true},  // registered for every dynamic type
        {"t.none", "acct", true, false},
    };
    // The cases share one manager, so it is told to start again while already listening. By the
    // fourth case that is the third start in a row, and the suggestion must still arrive just
    // once.
    for (const auto& c : cases) {
        rec->seen.clear();
        if (c.listening) m->startListeningForBestAppSuggestions();
        else m->stopListeningForBestAppSuggestions();
        // The return value tells at once whether a suggestion was queued, before the delegate has
        // heard of it.
        EXPECT_EQ(ActivityService::shared().receiveAdvertisement(c.type, c.dyn), c.suggested) << c.type;
        EXPECT_TRUE(rec->seen.empty());  // delivered on the service's queue, not inline
        drain();
        ASSERT_EQ(rec->seen.size(), c.suggested ? 1u : 0u) << c.type;
        if (c.suggested) {
            EXPECT_EQ(rec->seen[0].activityType, c.type);
            EXPECT_EQ(rec->seen[0].dynamicIdentifier, c.dyn);
        }
    }
    // Unregistering without a dynamic identifier also removes the registration made for "acct".
    UserActivity::unregisterTrailmarkType("t.call", std::nullopt);
    EXPECT_FALSE(ActivityService::shared().isRegistered("t.call", std::string("acct")));
}

TEST_F(UserActivityTest, SuggestionQueuedBeforeTheListenerDiesIsDropped) {
    auto rec = std::make_shared<Recorder>();
    auto m = BestAppSuggestionManager::create(rec);
    UserActivity::registerTrailmarkType("t", std::nullopt);
    m->startListeningForBestAppSuggestions();
    EXPECT_TRUE(ActivityService::shared().receiveAdvertisement("t", std::nullopt));
    // Destroys the manager between queueing and delivery. The test still holds the recorder, so an
    // empty list shows that the delivery was dropped, not that its receiver was gone.
    m.reset();
    drain();
    EXPECT_TRUE(rec->seen.empty());
}

class UserActivityThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ActivityService::shared().resetForTests();
    }
    void TearDown() override {
        ActivityService::shared().resetForTests();
        ThreadedDeviceTest::TearDown();
    }
};

// Advertisers, suggestion delivery and local advertising on several threads at once.
TEST_F(UserActivityThreadedTest, ConcurrentUseDeliversEverySuggestion) {
    // Deliveries may come on another thread than the one waiting, so n is touched only under m,
    // and each delivery wakes the waiter to check the total again.
    struct Counter : BestAppSuggestionManagerDelegate {
        std::mutex m;
        std::condition_variable cv;
        int n = 0;
        void bestAppSuggestionChanged(const BestAppSuggestion&) override {
            std::lock_guard lock(m);
            ++n;
            cv.notify_all();
        }
    };
    auto counter = std::make_shared<Counter>();
    auto manager = BestAppSuggestionManager::create(counter);
    UserActivity::registerTrailmarkType("t", std::nullopt);
    manager->startListeningForBestAppSuggestions();
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // The result is not checked here; the final count shows any loss. "t" is
                // registered for every dynamic identifier, so each thread's own number matches.
                ActivityService::shared().receiveAdvertisement("t", std::to_string(t));
                auto a = UserActivity::initWithTrailmarkType("local", std::nullopt, kestros::plist::Value());
                a->becomeCurrent();
                // Another thread's activity may have become current in between, and this call must
                // then leave it in place. As each thread invalidates whatever it made current,
                // none is left at the end.
                a->invalidate();
                // Changes the registrations while other threads match advertisements against them.
                // After the first round it registers a type that is already there.
                UserActivity::registerTrailmarkType("other" + std::to_string(t), std::nullopt);
            }
        });
    for (auto& th : threads) th.join();
    std::unique_lock lock(counter->m);
    // Expects 4 * 50 = 200 deliveries. The predicate is checked under the lock before waiting, so
    // deliveries that finished earlier count too, and a lost one ends in a failure after 30
    // seconds instead of a hang.
    EXPECT_TRUE(counter->cv.wait_for(lock, std::chrono::seconds(30), [&] { return counter->n == kThreads * kEach; }));
    // Released before calling the service again, so that a delegate call needing m cannot be held
    // up by this thread.
    lock.unlock();
    EXPECT_EQ(ActivityService::shared().currentActivity(), nullptr);
    manager->stopListeningForBestAppSuggestions();
}

}  // namespace
