/*
 * Tests the C-style notify calls and the broker underneath them. A registration gives a token;
 * posts either mark it as changed, to be polled with notify_check(), or run a handler on a queue,
 * while a 64-bit state is kept per name and not per token. The calls pass through whichever broker
 * is installed, which one test shows by putting in a scripted one. The last tests work on
 * InProcessBroker directly, without tokens or queues.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::notify {
namespace {

class NotifyTest : public testing::DeviceTest {
protected:
    int registerCheck(const char* name) {
        // Starts out invalid, so a failed registration gives the test a token that every later
        // call refuses.
        int token = NOTIFY_TOKEN_INVALID;
        EXPECT_EQ(notify_register_check(name, &token), NOTIFY_STATUS_OK);
        return token;
    }
    int check(int token) {
        // Neither of the expected answers, 0 and 1, so a call that leaves its output untouched
        // cannot pass.
        int changed = -1;
        EXPECT_EQ(notify_check(token, &changed), NOTIFY_STATUS_OK);
        return changed;
    }
    uint64_t state(int token) {
        // Starts out nonzero, so a reading of 0 must really have been written by the call.
        uint64_t s = 0xdead;
        EXPECT_EQ(notify_get_state(token, &s), NOTIFY_STATUS_OK);
        return s;
    }
};

TEST_F(NotifyTest, StateOutlivesThePoster) {
    int setter = registerCheck("com.example.level");
    ASSERT_EQ(notify_set_state(setter, 42), NOTIFY_STATUS_OK);
    // With its only token cancelled, the name has no registration left, and the broker must still
    // keep the value for the next reader.
    ASSERT_EQ(notify_cancel(setter), NOTIFY_STATUS_OK);
    int reader = registerCheck("com.example.level");
    EXPECT_EQ(state(reader), 42u);
}

TEST_F(NotifyTest, KeepsAllSixtyFourBits) {
    // The values lie on both sides of the 32-bit border and include the top bit. Cut to 32 bits,
    // 0x100000000 would read back as 0.
    const uint64_t values[] = {0, 1, 0xffffffffu, 0x100000000u, 0x8000000000000000u, UINT64_MAX};
    int a = registerCheck("com.example.wide");
    int b = registerCheck("com.example.wide");
    for (uint64_t v : values) {
        ASSERT_EQ(notify_set_state(a, v), NOTIFY_STATUS_OK);
        // Written through one token and read through the other, since both stand for the same
        // name.
        EXPECT_EQ(state(b), v);
    }
}

TEST_F(NotifyTest, UnsetNameReadsZeroAndNamesAreSeparate) {
    int a = registerCheck("com.example.a");
    int b = registerCheck("com.example.b");
    EXPECT_EQ(state(a), 0u);
    ASSERT_EQ(notify_set_state(a, 7), NOTIFY_STATUS_OK);
    EXPECT_EQ(state(b), 0u);
}

TEST_F(NotifyTest, CheckReportsFirstCallThenOnceAfterEachPost) {
    int token = registerCheck("com.example.tick");
    // A fresh token reports a change on its first check, although nothing has been posted yet.
    EXPECT_EQ(check(token), 1);
    EXPECT_EQ(check(token), 0);
    // Posting without touching the state still counts as a change.
    ASSERT_EQ(notify_post("com.example.tick"), NOTIFY_STATUS_OK);
    EXPECT_EQ(check(token), 1);
    EXPECT_EQ(check(token), 0);
    ASSERT_EQ(notify_post("com.example.tick"), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.tick"), NOTIFY_STATUS_OK);
    // Two posts between checks are reported as one change: the token holds a flag and not a count.
    EXPECT_EQ(check(token), 1);
    EXPECT_EQ(check(token), 0);
    ASSERT_EQ(notify_post("com.example.other"), NOTIFY_STATUS_OK);
    EXPECT_EQ(check(token), 0);
}

TEST_F(NotifyTest, PostersOwnRegistrationHearsItsPost) {
    int token = registerCheck("com.example.mine");
    // Uses up the change that a fresh token reports, so that the 0 expected after setting the
    // state means something.
    check(token);
    ASSERT_EQ(notify_set_state(token, 5), NOTIFY_STATUS_OK);
    // Setting alone is not a post.
    EXPECT_EQ(check(token), 0);
    ASSERT_EQ(notify_post("com.example.mine"), NOTIFY_STATUS_OK);
    EXPECT_EQ(check(token), 1);
    EXPECT_EQ(state(token), 5u);
}

TEST_F(NotifyTest, DispatchHandlerRunsOnItsQueueWithItsToken) {
    auto queue = dispatch::Queue::createSerial("test.notify");
    std::vector<int> calls;
    bool onQueue = false;
    int token = NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify_register_dispatch("com.example.d", &token, queue, [&](int t) {
                  onQueue = queue->isCurrent();
                  calls.push_back(t);
              }),
              NOTIFY_STATUS_OK);
    // The poster's own post, with the state it set, comes back to its handler.
    ASSERT_EQ(notify_set_state(token, 0x1234567890abcdefu), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.d"), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.d"), NOTIFY_STATUS_OK);
    // Handlers never run inside notify_post(), not even for the process's own posts.
    EXPECT_TRUE(calls.empty());
    drain();
    // Two posts give two handler calls, unlike notify_check(), which folds them into one. The
    // handler is passed its own token, so one function can serve several registrations.
    EXPECT_EQ(calls, (std::vector<int>{token, token}));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(state(token), 0x1234567890abcdefu);
}

TEST_F(NotifyTest, CancelStopsDeliveryEvenOfQueuedPosts) {
    auto queue = dispatch::Queue::createSerial("test.notify");
    int calls = 0;
    int token, other;
    ASSERT_EQ(notify_register_dispatch("com.example.d", &token, queue, [&](int) { ++calls; }), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_register_dispatch("com.example.d", &other, queue, [&](int) { calls += 100; }), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.d"), NOTIFY_STATUS_OK);
    // The first post is already queued for both handlers, and the cancelled one must drop it when
    // its block runs.
    ASSERT_EQ(notify_cancel(token), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.d"), NOTIFY_STATUS_OK);
    drain();
    // The surviving handler adds 100 for each of the two posts. A single call of the cancelled one
    // would make it 201.
    EXPECT_EQ(calls, 200);
    EXPECT_TRUE(notify_is_valid_token(other));
}

TEST_F(NotifyTest, SuspendedRegistrationHoldsPostsAndResumeDeliversThemOnce) {
    auto queue = dispatch::Queue::createSerial("com.example.suspended");
    int token = NOTIFY_TOKEN_INVALID;
    int calls = 0;
    ASSERT_EQ(notify_register_dispatch("com.example.s", &token, queue, [&](int) { ++calls; }), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_suspend(token), NOTIFY_STATUS_OK);
    // Suspending twice does not nest, because the first resume below already delivers.
    ASSERT_EQ(notify_suspend(token), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.s"), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_post("com.example.s"), NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(calls, 0);
    // Two posts were held, but the registration keeps only the fact that something was posted, so
    // one call follows.
    ASSERT_EQ(notify_resume(token), NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(calls, 1);  // the held posts, coalesced
    // Resuming a registration that is already running succeeds and delivers nothing.
    ASSERT_EQ(notify_resume(token), NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(calls, 1);  // nothing was held
    ASSERT_EQ(notify_post("com.example.s"), NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(calls, 2);
    // Resumed without a post in between: nothing to deliver.
    ASSERT_EQ(notify_suspend(token), NOTIFY_STATUS_OK);
    ASSERT_EQ(notify_resume(token), NOTIFY_STATUS_OK);
    drain();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(notify_cancel(token), NOTIFY_STATUS_OK);
    EXPECT_EQ(notify_suspend(token), NOTIFY_STATUS_INVALID_TOKEN);
    EXPECT_EQ(notify_resume(token), NOTIFY_STATUS_INVALID_TOKEN);
}

TEST_F(NotifyTest, RejectsInvalidTokens) {
    int cancelled = registerCheck("com.example.gone");
    ASSERT_EQ(notify_cancel(cancelled), NOTIFY_STATUS_OK);
    // Covers the invalid constant, two numbers this test was never given, and a token that was
    // valid until it was cancelled.
    const int tokens[] = {NOTIFY_TOKEN_INVALID, 0, 123456, cancelled};
    for (int t : tokens) {
        int changed;
        uint64_t s;
        EXPECT_FALSE(notify_is_valid_token(t)) << t;
        EXPECT_EQ(notify_check(t, &changed), NOTIFY_STATUS_INVALID_TOKEN) << t;
        EXPECT_EQ(notify_get_state(t, &s), NOTIFY_STATUS_INVALID_TOKEN) << t;
        EXPECT_EQ(notify_set_state(t, 1), NOTIFY_STATUS_INVALID_TOKEN) << t;
        EXPECT_EQ(notify_cancel(t), NOTIFY_STATUS_INVALID_TOKEN) << t;
    }
}

TEST_F(NotifyTest, RejectsInvalidNamesAndLeavesTheTokenInvalid) {
    const std::string tooLong(kMaxNameLength + 1, 'x');
    // Null must be refused before it is read as a string; the long name is just one character over
    // the limit.
    const char* names[] = {nullptr, "", tooLong.c_str()};
    for (const char* name : names) {
        // Starts with a number that is not the invalid token, which shows that the failing call
        // itself overwrites the output.
        int token = 99;
        EXPECT_EQ(notify_register_check(name, &token), NOTIFY_STATUS_INVALID_NAME);
        EXPECT_EQ(token, NOTIFY_TOKEN_INVALID);
        EXPECT_EQ(notify_post(name), NOTIFY_STATUS_INVALID_NAME);
    }
    int token;
    // The limit is inclusive: a name of exactly this length still registers.
    const std::string longest(kMaxNameLength, 'x');
    EXPECT_EQ(notify_register_check(longest.c_str(), &token), NOTIFY_STATUS_OK);
}

TEST_F(NotifyTest, InjectedFailuresHitTheirNameOnce) {
    // The injected failure is used up by the next registration of this name, which is why the
    // later registerCheck() of the same name succeeds.
    failNextRegistrationForTests("com.example.refused", NOTIFY_STATUS_NOT_AUTHORIZED);
    int token = 99;
    EXPECT_EQ(notify_register_dispatch("com.example.refused", &token, dispatch::Queue::main(), [](int) {}),
              NOTIFY_STATUS_NOT_AUTHORIZED);
    EXPECT_EQ(token, NOTIFY_TOKEN_INVALID);
    int other = registerCheck("com.example.other");
    token = registerCheck("com.example.refused");

    ASSERT_EQ(notify_set_state(token, 7), NOTIFY_STATUS_OK);
    failNextGetStateForTests("com.example.refused", NOTIFY_STATUS_FAILED);
    uint64_t s = 0;
    // Reading another name first must neither fail nor use up the failure that waits for the
    // refused one.
    EXPECT_EQ(notify_get_state(other, &s), NOTIFY_STATUS_OK);
    EXPECT_EQ(notify_get_state(token, &s), NOTIFY_STATUS_FAILED);
    // The injected failure touched only the call, so the state set earlier is still there.
    EXPECT_EQ(state(token), 7u);
}

TEST_F(NotifyTest, RejectsMissingOutputsAndHandlers) {
    int token = registerCheck("com.example.x");
    EXPECT_EQ(notify_register_check("com.example.x", nullptr), NOTIFY_STATUS_INVALID_REQUEST);
    EXPECT_EQ(notify_check(token, nullptr), NOTIFY_STATUS_INVALID_REQUEST);
    EXPECT_EQ(notify_get_state(token, nullptr), NOTIFY_STATUS_INVALID_REQUEST);
    int other = 99;
    // A null queue is an error here, whereas the distributed centre's addObserver() takes it to
    // mean the main queue.
    EXPECT_EQ(notify_register_dispatch("com.example.x", &other, nullptr, [](int) {}), NOTIFY_STATUS_INVALID_REQUEST);
    EXPECT_EQ(other, NOTIFY_TOKEN_INVALID);
}

TEST_F(NotifyTest, TestResetForgetsStatesAndTokens) {
    int token = registerCheck("com.example.reset");
    ASSERT_EQ(notify_set_state(token, 9), NOTIFY_STATUS_OK);
    resetSingletonsForTests();
    EXPECT_FALSE(notify_is_valid_token(token));
    // The name can be registered again after the reset, but its state is back to 0, the value of a
    // name never set.
    EXPECT_EQ(state(registerCheck("com.example.reset")), 0u);
}

// Code of an earlier test that still holds its token number (a block in flight, an object freed
// late) must not cancel or suspend a registration made after the reset.
TEST_F(NotifyTest, ATokenNumberFromBeforeAResetNamesNoLaterRegistration) {
    std::vector<int> before;
    // Four tokens on each side of the reset: if numbering began again, the stale numbers would
    // match the new ones and the calls below would hit live registrations.
    for (int i = 0; i < 4; ++i) before.push_back(registerCheck("com.example.stale"));
    resetSingletonsForTests();
    std::vector<int> after;
    for (int i = 0; i < 4; ++i) after.push_back(registerCheck("com.example.stale"));
    for (int stale : before) {
        EXPECT_EQ(notify_suspend(stale), NOTIFY_STATUS_INVALID_TOKEN) << stale;
        EXPECT_EQ(notify_cancel(stale), NOTIFY_STATUS_INVALID_TOKEN) << stale;
    }
    // Refusing the stale numbers is not enough; the new registrations must also come through all
    // those calls unharmed.
    for (int token : after) EXPECT_TRUE(notify_is_valid_token(token)) << token;
}

// A broker that records what it is asked and fails on request, standing in for a remote one.
class ScriptedBroker : public Broker {
public:
    // While set, registering, posting and both state calls fail; cancel() still works, so a client
    // can always let go of its registrations.
    bool unavailable = false;
    // Holds the names of accepted posts only, since a post made while unavailable returns before
    // it is recorded.
    std::vector<std::string> posts;
    // This broker never runs the callbacks itself. A test calls them by hand to act as a post
    // arriving from elsewhere.
    std::map<RegistrationId, PostCallback> callbacks;

    Error down() const { return Error(kBrokerErrorDomain, int64_t(BrokerError::Unavailable), "down"); }
    Result<RegistrationId> registerName(const std::string&, PostCallback cb) override {
        if (unavailable) return down();
        // Ids follow from the number of stored callbacks: the first registration gets 100 and the
        // second 101.
        RegistrationId id = callbacks.size() + 100;
        callbacks[id] = std::move(cb);
        return id;
    }
    // Erasing an unknown id does nothing and still reports success, unlike InProcessBroker, which
    // refuses a second cancel.
    Status cancel(RegistrationId id) override {
        callbacks.erase(id);
        return {};
    }
    Status post(const std::string& name) override {
        if (unavailable) return down();
        posts.push_back(name);
        return {};
    }
    // The answer is the same for each name, so a reading of 77 shows that it came from this
    // broker.
    Result<uint64_t> getState(const std::string&) override {
        if (unavailable) return down();
        return uint64_t(77);
    }
    // Both branches are written as Status because an Error and a Status give the conditional no
    // common type by themselves; a default Status means success.
    Status setState(const std::string&, uint64_t) override { return unavailable ? Status(down()) : Status(); }
};

TEST_F(NotifyTest, GoesThroughTheInstalledBroker) {
    auto remote = std::make_shared<ScriptedBroker>();
    // Installed before anything is registered, so the token below belongs to this broker from the
    // start.
    setBroker(remote);
    int token = registerCheck("com.example.remote");
    EXPECT_EQ(state(token), 77u);
    check(token);
    // A post reported by the broker (as a remote one would) marks the token changed.
    ASSERT_EQ(remote->callbacks.size(), 1u);
    // Calls the stored callback with its own id, which is the key of the only entry.
    remote->callbacks.begin()->second(remote->callbacks.begin()->first);
    EXPECT_EQ(check(token), 1);
    EXPECT_EQ(notify_post("com.example.remote"), NOTIFY_STATUS_OK);
    EXPECT_EQ(remote->posts, std::vector<std::string>{"com.example.remote"});

    remote->unavailable = true;
    uint64_t s;
    // The broker's own error is not passed through; its Unavailable comes out as the general
    // failed status.
    EXPECT_EQ(notify_get_state(token, &s), NOTIFY_STATUS_FAILED);
    EXPECT_EQ(notify_post("com.example.remote"), NOTIFY_STATUS_FAILED);
    int other = 99;
    EXPECT_EQ(notify_register_check("com.example.remote", &other), NOTIFY_STATUS_FAILED);
    EXPECT_EQ(other, NOTIFY_TOKEN_INVALID);
    EXPECT_EQ(notify_cancel(token), NOTIFY_STATUS_OK);
    // Empty for two reasons: the refused registration stored nothing, and notify_cancel() handed
    // the cancel on to the broker.
    EXPECT_TRUE(remote->callbacks.empty());
}

TEST(InProcessBrokerTest, CancelledRegistrationIsNotCalledEvenMidPost) {
    InProcessBroker b;
    std::vector<int> calls;
    // Set only after the first callback has been registered; that callback refers to the variable
    // and reads it during the post.
    Broker::RegistrationId second = 0;
    ASSERT_TRUE(b.registerName("n", [&](Broker::RegistrationId) {
        calls.push_back(1);
        (void)b.cancel(second);
    }));
    second = *b.registerName("n", [&](Broker::RegistrationId) { calls.push_back(2); });
    ASSERT_TRUE(b.post("n"));
    // Handlers run inside post() here, in the order of registration, so the second is cancelled
    // before its turn and must be skipped.
    EXPECT_EQ(calls, std::vector<int>{1});
    // The id was already cancelled by the callback, and cancelling it again is reported as an
    // error.
    EXPECT_FALSE(b.cancel(second));
}

TEST(InProcessBrokerTest, RefusesRegistrationsBeyondItsBound) {
    InProcessBroker b;
    // Fills the broker exactly to its bound. All registrations share one name, so the bound is on
    // registrations and not on distinct names.
    for (size_t i = 0; i < InProcessBroker::kMaxRegistrations; ++i)
        ASSERT_TRUE(b.registerName("n", [](Broker::RegistrationId) {}));
    auto over = b.registerName("n", [](Broker::RegistrationId) {});
    ASSERT_FALSE(over);
    // The error says which limit was hit, so a caller can tell a full broker from one that is
    // down.
    EXPECT_TRUE(over.error().is(kBrokerErrorDomain, int64_t(BrokerError::TooManyRegistrations)));
}

TEST(InProcessBrokerTest, ARestoredStateNeverOverwritesOneSetSinceTheBrokerStarted) {
    // A client reconnecting after the broker was replaced gives back what it had set; anything
    // set on this broker, even 0, is newer.
    struct Case { const char* name; std::optional<uint64_t> setFirst; uint64_t restored; bool taken; uint64_t read; };
    // The last row is the delicate one: a state set to 0 reads like one never set, so the broker
    // has to remember that it was set and cannot go by the value.
    const Case cases[] = {
        {"fresh", std::nullopt, 42, true, 42},
        {"set since", 9, 42, false, 9},
        {"set to zero since", 0, 42, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessBroker b;
        if (c.setFirst) {
            ASSERT_TRUE(b.setState("n", *c.setFirst));
        }
        auto r = b.restoreState("n", c.restored);
        // A restore that is turned down is not an error. The call succeeds, and the value inside
        // tells whether the state was taken.
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.taken);
        // The fallback 77 differs from all the expected values, so a failed read cannot pass as a
        // right one.
        EXPECT_EQ(b.getState("n").valueOr(77), c.read);
        // Only the first of several reconnecting clients sets it.
        EXPECT_FALSE(*b.restoreState("n", 5));
        // The second restore offered 5 and must change nothing; in the first row, the earlier
        // restore itself counts as having set the state.
        EXPECT_EQ(b.getState("n").valueOr(77), c.read);
    }
    InProcessBroker b;
    // Here the result itself is an error because of the empty name, whereas the refusals above
    // were successful results holding false.
    EXPECT_FALSE(b.restoreState("", 1));
}

}  // namespace
}  // namespace kestros::notify
