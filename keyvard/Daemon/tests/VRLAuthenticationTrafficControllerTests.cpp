// The traffic controller: who is cleared at once, who waits, the order of release, the password
// hand-down and the clean-up of what a request entered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "keyvard/Daemon/KeyvardContextAccess.h"
#include "keyvard/Daemon/VRLAuthenticationTrafficController.h"
#include "keyvard/Daemon/VRLClient.h"

namespace keyvard {
namespace {

using kestros::account::VRLQuillonIDAuthenticationContext;
using kestros::account::VRLQuillonIDAuthenticationUICapability;

class TrafficControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        tc = VRLAuthenticationTrafficController::sharedInstance();
        tc->setAppStateQueryForTesting([this](const std::string& bundle) {
            auto it = appStates.find(bundle);
            return it == appStates.end() ? 0 : it->second;
        });
    }
    void TearDown() override {
        tc.reset();
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // The message of the log holding text, or empty; messages begin with the method that logs.
    std::string messageWith(std::string_view text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return m;
        return {};
    }

    static ContextPtr context(int64_t capability, std::string user = "ann@example.org") {
        auto c = VRLQuillonIDAuthenticationContext::create();
        c->_setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapability(capability));
        c->setUsername(user);
        return c;
    }
    static ClientPtr client(std::string bundle, int pid = 100, std::string signer = "com.example.signed") {
        return VRLClient::makeForTesting(
            {pid, "client" + std::to_string(pid), std::move(bundle), std::move(signer), {}});
    }
    // Begins a request whose clearance appends name to the cleared list.
    void begin(const std::string& name, const ContextPtr& ctx, const ClientPtr& cl) {
        tc->beginAuthenticationWithContext(ctx, cl, [this, name] { cleared.push_back(name); });
        drain();
    }
    void end(const ContextPtr& ctx, const ClientPtr& cl, std::optional<std::string> user = std::nullopt,
             std::optional<std::string> password = std::nullopt, ErrorOpt error = std::nullopt) {
        tc->endAuthenticationForQuillonID(user, password, error, ctx, cl, [this] { ended++; });
        drain();
    }

    std::shared_ptr<VRLAuthenticationTrafficController> tc;
    std::map<std::string, int> appStates;
    std::vector<std::string> cleared;
    int ended = 0;
    int previousMask_ = 0;
};

TEST_F(TrafficControllerTest, SecondDaemonRequestWaitsForTheFirstToEnd) {
    auto a = context(1), b = context(1);
    auto ca = client("com.example.a", 1), cb = client("com.example.b", 2);
    begin("a", a, ca);
    begin("b", b, cb);
    EXPECT_EQ(cleared, std::vector<std::string>({"a"}));
    EXPECT_EQ(tc->pendingCountForTesting(), 1u);
    end(a, ca);
    EXPECT_EQ(cleared, std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(tc->pendingCountForTesting(), 0u);
}

TEST_F(TrafficControllerTest, EachEndReleasesExactlyOneWaitingRequestInArrivalOrder) {
    auto first = context(1);
    auto cf = client("com.example.first", 1);
    begin("first", first, cf);
    std::vector<std::pair<ContextPtr, ClientPtr>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back({context(1), client("com.example.w" + std::to_string(i), 10 + i)});
        begin("w" + std::to_string(i), waiting.back().first, waiting.back().second);
    }
    EXPECT_EQ(cleared, std::vector<std::string>({"first"}));
    end(first, cf);
    EXPECT_EQ(cleared, std::vector<std::string>({"first", "w0"}));
    end(waiting[0].first, waiting[0].second);
    EXPECT_EQ(cleared, std::vector<std::string>({"first", "w0", "w1"}));
    end(waiting[1].first, waiting[1].second);
    EXPECT_EQ(cleared, std::vector<std::string>({"first", "w0", "w1", "w2"}));
    end(waiting[2].first, waiting[2].second);
    EXPECT_TRUE(tc->authenticatingDaemonsForTesting().empty());
}

TEST_F(TrafficControllerTest, AppShowingItsOwnUIAndPreventInteractiveAreClearedWhateverIsUnderWay) {
    begin("daemon", context(1), client("com.example.d", 1));
    begin("app", context(2), client("com.example.app", 2));
    auto quiet = context(1);
    quiet->setShouldPreventInteractiveAuth(true);
    begin("quiet", quiet, client("com.example.q", 3));
    EXPECT_EQ(cleared, std::vector<std::string>({"daemon", "app", "quiet"}));
    EXPECT_EQ(tc->authenticatingAppsForTesting(), std::set<std::string>({"com.example.app"}));
}

TEST_F(TrafficControllerTest, DaemonRequestWaitsOnlyBehindAForegroundApp) {
    struct Case {
        int state;
        bool waits;
    };
    for (const Case& c : {Case{0, false}, Case{4, false}, Case{8, true}, Case{32, true}}) {
        SCOPED_TRACE(c.state);
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        tc = VRLAuthenticationTrafficController::sharedInstance();
        appStates = {{"com.example.app", c.state}};
        tc->setAppStateQueryForTesting([this](const std::string& b) { return appStates.count(b) ? appStates[b] : 0; });
        cleared.clear();
        logs().clear();
        begin("app", context(2), client("com.example.app", 1));
        begin("daemon", context(1), client("com.example.d", 2));
        EXPECT_EQ(cleared.size(), c.waits ? 1u : 2u);
        const std::string state = messageWith("State of app com.example.app: " + std::to_string(c.state) + ".");
        EXPECT_EQ(state.rfind("_isAppWithBundleIDForeground:", 0), 0u) << state;
        EXPECT_NE(state.find("[7] "), std::string::npos) << state;
    }
}

TEST_F(TrafficControllerTest, ForegroundComesFromTheShellsApplicationState) {
    tc->setAppStateQueryForTesting(nullptr);
    kestros::scene::ProcessTable::setProcess({4242, "com.example.app", kestros::scene::kApplicationStateForegroundRunning, {}});
    begin("app", context(2), client("com.example.app", 1));
    begin("daemon", context(1), client("com.example.d", 2));
    EXPECT_EQ(cleared, std::vector<std::string>({"app"}));
    kestros::scene::ProcessTable::reset();
}

TEST_F(TrafficControllerTest, PasswordGoesDownOnlyToAWaitingRequestOfTheSameClientForTheSameUser) {
    struct Case {
        const char* name;
        std::string waitingBundle;
        std::string waitingSigner;
        std::string waitingUser;
        bool force;
        bool ownPassword;
        bool endWithError;
        bool passed;
    };
    const Case cases[] = {
        {"same client, same user", "com.example.a", "com.example.signed", "ann@example.org", false, false, false, true},
        {"another client", "com.example.b", "com.example.signed", "ann@example.org", false, false, false, false},
        // The bundle comes from files the client picks; the signer does not.
        {"same bundle, another signer", "com.example.a", "com.example.other", "ann@example.org", false, false, false,
         false},
        {"same bundle, unsigned", "com.example.a", "", "ann@example.org", false, false, false, false},
        {"another user", "com.example.a", "com.example.signed", "bob@example.org", false, false, false, false},
        {"forced interactive", "com.example.a", "com.example.signed", "ann@example.org", true, false, false, false},
        {"own password", "com.example.a", "com.example.signed", "ann@example.org", false, true, false, false},
        {"after an error", "com.example.a", "com.example.signed", "ann@example.org", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = context(1);
        auto cf = client("com.example.a", 1);
        begin("first", first, cf);
        auto next = context(1, c.waitingUser);
        next->setShouldForceInteractiveAuth(c.force);
        if (c.ownPassword) next->_setPassword(std::string("mine"));
        auto cn = client(c.waitingBundle, 2, c.waitingSigner);
        begin("next", next, cn);
        ErrorOpt error;
        if (c.endWithError) error = Error("VRLQuillonIDAuthenticationErrorDomain", -7006);
        end(first, cf, std::string("ann@example.org"), std::string("hunter-42"), error);
        EXPECT_EQ(contextPassword(next), c.passed ? "hunter-42" : (c.ownPassword ? "mine" : ""));
        end(next, cn);
    }
    // The error's end alone skipped the hand-down.
    EXPECT_EQ(logs().count("Auth has ended with an error. Skipping queued context update."), 1u);
    const std::string skipped = messageWith("Auth has ended with an error. Skipping queued context update.");
    EXPECT_EQ(skipped.rfind("endAuthenticationForQuillonID:", 0), 0u) << skipped;
    EXPECT_NE(skipped.find("[7] "), std::string::npos) << skipped;
    // The password itself is never written to the log.
    EXPECT_FALSE(logs().contains("hunter-42"));
    EXPECT_TRUE(logs().contains("Passing password down to next queued client."));
}

TEST_F(TrafficControllerTest, TheEndOfEveryKindOfRequestReleasesOneWaitingRequest) {
    // The ending request is either the one the others wait behind, or one that was cleared at
    // once beside a daemon request under way; either way its end lets exactly one waiting
    // request go, the oldest.
    struct Case {
        const char* name;
        int64_t capability;
        bool preventsInteractive;
        bool besideADaemonRequest;
    };
    const Case cases[] = {
        {"daemon", 1, false, false},
        {"app in the foreground", 2, false, false},
        {"prevent-interactive", 1, true, false},
        {"surrogate", 3, false, false},
        {"app beside a daemon request", 2, false, true},
        {"prevent-interactive beside a daemon request", 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        tc = VRLAuthenticationTrafficController::sharedInstance();
        // An app in the foreground holds daemon requests back.
        tc->setAppStateQueryForTesting([](const std::string&) { return 8; });
        cleared.clear();
        ended = 0;
        if (c.besideADaemonRequest) begin("under way", context(1), client("com.example.d", 1));
        auto ending = context(c.capability);
        ending->setShouldPreventInteractiveAuth(c.preventsInteractive);
        auto endingClient = client("com.example.ending", 2);
        begin("ending", ending, endingClient);
        begin("w1", context(1), client("com.example.w1", 3));
        begin("w2", context(1), client("com.example.w2", 4));
        ASSERT_EQ(tc->pendingCountForTesting(), 2u);
        end(ending, endingClient);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(cleared.back(), "w1");
        EXPECT_EQ(tc->pendingCountForTesting(), 1u);
        EXPECT_EQ(tc->authenticatingAppsForTesting().count("com.example.ending"), 0u);
        EXPECT_EQ(tc->authenticatingDaemonsForTesting().count("com.example.ending"), 0u);
    }
}

TEST_F(TrafficControllerTest, ClientWithoutBundleNeverStallsTheQueue) {
    // A bundle-less daemon request that had to wait is entered under the placeholder when it is
    // released; its end must take that out again, or every later daemon request would wait.
    auto first = context(1);
    auto cf = client("com.example.first", 1);
    begin("first", first, cf);
    auto anonymous = context(1);
    auto ca = client("", 2);
    begin("anonymous", anonymous, ca);
    end(first, cf);
    EXPECT_EQ(cleared, std::vector<std::string>({"first", "anonymous"}));
    EXPECT_EQ(tc->authenticatingDaemonsForTesting(), std::set<std::string>({kVRLUnknownBundleID}));
    end(anonymous, ca);
    EXPECT_TRUE(tc->authenticatingDaemonsForTesting().empty());
    begin("later", context(1), client("com.example.later", 3));
    EXPECT_EQ(cleared.back(), "later");
    EXPECT_TRUE(logs().contains("lacks a bundle ID!"));
}

TEST_F(TrafficControllerTest, BundleLessClientClearedAtOnceHoldsLaterRequestsBackUntilItEnds) {
    // Left uncounted, the settings app's own request would be cleared at once and check out as
    // the surrogate right after the first prompt of the bundle-less client's sign-in.
    auto anonymous = context(1);
    auto ca = client("", 2);
    begin("anonymous", anonymous, ca);
    EXPECT_EQ(cleared.size(), 1u);
    EXPECT_EQ(tc->authenticatingDaemonsForTesting(), std::set<std::string>({kVRLUnknownBundleID}));
    EXPECT_TRUE(logs().contains("No bundle ID was provided!"));
    begin("settings", context(1), client("com.example.settings", 3));
    EXPECT_EQ(cleared.size(), 1u) << "waits behind the bundle-less request";
    end(anonymous, ca);
    EXPECT_EQ(cleared.back(), "settings");
    EXPECT_EQ(tc->authenticatingDaemonsForTesting(), std::set<std::string>({"com.example.settings"}));
}

TEST_F(TrafficControllerTest, EveryAuthenticatingAppIsAskedAndAnyOneInTheForegroundHoldsDaemonsBack) {
    struct Case {
        int firstState;
        int secondState;
        bool waits;
    };
    for (const Case& c : {Case{4, 8, true}, Case{32, 4, true}, Case{4, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.firstState) + "/" + std::to_string(c.secondState));
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        tc = VRLAuthenticationTrafficController::sharedInstance();
        appStates = {{"com.example.app1", c.firstState}, {"com.example.app2", c.secondState}};
        tc->setAppStateQueryForTesting([this](const std::string& b) { return appStates.count(b) ? appStates[b] : 0; });
        cleared.clear();
        logs().clear();
        begin("app1", context(2), client("com.example.app1", 1));
        begin("app2", context(2), client("com.example.app2", 2));
        begin("daemon", context(1), client("com.example.d", 3));
        EXPECT_EQ(cleared.size(), c.waits ? 2u : 3u);
        EXPECT_EQ(tc->pendingCountForTesting(), c.waits ? 1u : 0u);
        // Both apps were asked, also after one was found in the foreground.
        EXPECT_TRUE(logs().contains("State of app com.example.app1: " + std::to_string(c.firstState) + "."));
        EXPECT_TRUE(logs().contains("State of app com.example.app2: " + std::to_string(c.secondState) + "."));
    }
}

// Notes the queue that writes a line.
class LineQueueProbe : public kestros::log::Sink {
public:
    explicit LineQueueProbe(std::string line) : line_(std::move(line)) {}
    void write(const kestros::log::Record& record) override {
        if (queue || record.message.find(line_) == std::string_view::npos) return;
        queue = kestros::dispatch::Queue::current();
    }
    kestros::dispatch::QueuePtr queue;  // writes are serialised by the log

private:
    std::string line_;
};

TEST_F(TrafficControllerTest, DecisionsRunOnTheTrafficQueueAndHandlersOnTheClearanceQueue) {
    namespace dispatch = kestros::dispatch;
    EXPECT_EQ(tc->trafficQueue()->label(), "VRLAuthTrafficQueue");
    EXPECT_EQ(tc->trafficQueue()->kind(), dispatch::QueueKind::Serial);
    EXPECT_EQ(tc->clearanceQueue()->label(), "VRLATCClearanceQueue");
    EXPECT_EQ(tc->clearanceQueue()->kind(), dispatch::QueueKind::Concurrent);

    appStates = {{"com.example.app", 8}};
    auto app = context(2);
    auto ca = client("com.example.app", 1);
    begin("app", app, ca);
    auto probe = std::make_shared<LineQueueProbe>("State of app com.example.app");
    kestros::log::addSink(probe);
    auto waiting = context(1);
    auto cw = client("com.example.d", 2);
    dispatch::QueuePtr clearedOn, endedOn;
    tc->beginAuthenticationWithContext(waiting, cw, [&] { clearedOn = dispatch::Queue::current(); });
    drain();
    kestros::log::removeSink(probe);
    // The foreground question was asked while deciding, on the traffic queue.
    ASSERT_TRUE(probe->queue);
    EXPECT_EQ(probe->queue, tc->trafficQueue()) << probe->queue->label();
    EXPECT_FALSE(clearedOn);

    // The app's end releases the waiting request; both return before anything is decided.
    tc->endAuthenticationForQuillonID(std::nullopt, std::nullopt, std::nullopt, app, ca,
                                      [&] { endedOn = dispatch::Queue::current(); });
    EXPECT_FALSE(endedOn);
    EXPECT_FALSE(clearedOn);
    drain();
    ASSERT_TRUE(endedOn);
    EXPECT_EQ(endedOn, tc->clearanceQueue()) << endedOn->label();
    ASSERT_TRUE(clearedOn);
    EXPECT_EQ(clearedOn, tc->clearanceQueue()) << clearedOn->label();
}

TEST_F(TrafficControllerTest, AClientWithoutBundleIsLoggedAtItsBeginAndItsEnd) {
    auto ctx = context(1);
    auto anonymous = client("", 7);
    begin("anonymous", ctx, anonymous);
    end(ctx, anonymous);
    std::vector<std::string> lacking;
    for (const auto& m : logs().messages())
        if (m.find("Client client7 (7) lacks a bundle ID!") != std::string::npos) lacking.push_back(m);
    ASSERT_EQ(lacking.size(), 2u);
    EXPECT_EQ(lacking[0].rfind("beginAuthenticationWithContext:", 0), 0u) << lacking[0];
    EXPECT_EQ(lacking[1].rfind("endAuthenticationForQuillonID:", 0), 0u) << lacking[1];
    for (const auto& m : lacking) EXPECT_NE(m.find("[3] "), std::string::npos) << m;
    const std::string none = messageWith("No bundle ID was provided!");
    EXPECT_EQ(none.rfind("_tq_invokeClearanceHandler:", 0), 0u) << none;
    EXPECT_NE(none.find("[3] "), std::string::npos) << none;
}

}  // namespace
}  // namespace keyvard

namespace keyvard {
namespace {

// The same bookkeeping with real threads: requests begun from several threads, each ending from
// its own clearance, all get through and leave nothing entered.
class TrafficControllerThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(TrafficControllerThreadedTest, ConcurrentRequestsAllGetThroughAndLeaveNothingBehind) {
    VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
    auto tc = VRLAuthenticationTrafficController::sharedInstance();
    tc->setAppStateQueryForTesting([](const std::string&) { return 0; });
    constexpr int kThreads = 4, kPerThread = 6;
    std::mutex m;
    std::condition_variable cv;
    int ended = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto ctx = VRLQuillonIDAuthenticationContext::create();
                ctx->_setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapability(i % 3 == 0 ? 2 : 1));
                ctx->setUsername(std::string("user") + std::to_string(t));
                // Every third client has no bundle.
                auto cl = VRLClient::makeForTesting(
                    {t * 100 + i, "c", i % 3 == 1 ? std::string() : "com.example.t" + std::to_string(t), "", {}});
                tc->beginAuthenticationWithContext(ctx, cl, [&, tc, ctx, cl] {
                    tc->endAuthenticationForQuillonID(ctx->username(), std::string("pw"), std::nullopt, ctx, cl, [&] {
                        std::lock_guard l(m);
                        ++ended;
                        cv.notify_all();
                    });
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return ended == kThreads * kPerThread; })) << ended;
    l.unlock();
    EXPECT_EQ(tc->pendingCountForTesting(), 0u);
    EXPECT_TRUE(tc->authenticatingDaemonsForTesting().empty());
    EXPECT_TRUE(tc->authenticatingAppsForTesting().empty());
    VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
}

}  // namespace
}  // namespace keyvard
