#include "PushTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/qpc/Activity.h"

namespace keyvard::testing {
namespace {

namespace net = kestros::net;
constexpr const char* kAltDSID = "001877.brennhalde";

std::string hex(const net::PushToken& token) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : token) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class PushHelperTest : public PushTest {
protected:
    std::shared_ptr<VRLQuillonIDPushHelperService> push() { return VRLQuillonIDPushHelperService::sharedService(); }
    // Runs the main queue (push callbacks arrive there) until pred holds.
    bool pumpUntil(const std::function<bool()>& pred) {
        return eventually([&] {
            drain();
            return pred();
        });
    }
};

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~EnvironmentVariable() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST_F(PushHelperTest, StartInTheInstallerOrSyncBubbleMakesNoConnectionAndNoActivity) {
    for (const char* variable : {"__OSINSTALL_ENVIRONMENT", "__VRLSYNCBUBBLE"}) {
        SCOPED_TRACE(variable);
        EnvironmentVariable set(variable, "1");
        VRLQuillonIDPushHelperService::resetSharedServiceForTests();
        push()->start();
        EXPECT_FALSE(push()->connection());
        EXPECT_FALSE(kestros::qpc::testing::checkIn(kVRLHeartbeatActivity));
    }
    EXPECT_EQ(logs().count("We are running in recovery. Leaving QPN alone."), 2u);
}

TEST_F(PushHelperTest, StartTakesTheServersEnvironmentWhenValidElseProduction) {
    struct Case {
        const char* name;
        std::optional<std::string> bag;
        const char* environment;
        bool fallbackLogged;
    };
    const Case cases[] = {
        {"none in the bag", std::nullopt, net::kPushEnvironmentProduction, true},
        {"a valid one", std::string(net::kPushEnvironmentDevelopment), net::kPushEnvironmentDevelopment, false},
        {"an invalid one", std::string("staging"), net::kPushEnvironmentProduction, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        VRLQuillonIDPushHelperService::resetSharedServiceForTests();
        setBagEntry(acct::VRLURLBagKeyQPNEnvironment, c.bag);
        push()->start();
        auto connection = push()->connection();
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->environment(), c.environment);
        EXPECT_EQ(push()->activeEnvironment(), c.environment);
        EXPECT_EQ(connection->namedDelegatePort(), "com.quillon.vrl.qpn");
        EXPECT_EQ(connection->enabledTopics(), std::vector<std::string>{"com.quillon.tessaryauth"});
        EXPECT_EQ(logged("Server did not provide a valid QPN environment. Falling back to prod."), c.fallbackLogged);
        EXPECT_TRUE(logged("Registering for QPC activity: com.quillon.vrl.hb..."));
    }
    push()->start();
    EXPECT_TRUE(logged("VRLQuillonIDPushHelperService has already established a connection to QPN!"));
}

TEST_F(PushHelperTest, TheWantedEnvironmentReplacesTheConnectionOnlyWhenValidAndDifferent) {
    setBagEntry(acct::VRLURLBagKeyQPNEnvironment, std::string("staging"));
    startPush();
    auto first = push()->connection();
    push()->_ensureDesiredQPNEnvironmentIsInUse();
    EXPECT_EQ(push()->connection(), first) << "the same invalid name later leaves the connection alone";
    EXPECT_TRUE(logged("The server requested env (staging) is not valid!"));

    setBagEntry(acct::VRLURLBagKeyQPNEnvironment, std::string(net::kPushEnvironmentDevelopment));
    push()->_ensureDesiredQPNEnvironmentIsInUse();
    auto second = push()->connection();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->environment(), net::kPushEnvironmentDevelopment);
    EXPECT_TRUE(first->enabledTopics().empty()) << "the old connection is shut down";
    EXPECT_EQ(second->enabledTopics(), std::vector<std::string>{"com.quillon.tessaryauth"});
    EXPECT_TRUE(logged("Shutting down QPN connection with env production..."));
    EXPECT_TRUE(logged("Starting new QPN connection with env development..."));

    push()->_ensureDesiredQPNEnvironmentIsInUse();
    EXPECT_EQ(push()->connection(), second);
    EXPECT_TRUE(loggedAt(logs(), "_ensureDesiredQPNEnvironmentIsInUse", 7,
                         "Current QPN env matches server preference. development"));

    // No wish in the bag: the connection stays as it is.
    setBagEntry(acct::VRLURLBagKeyQPNEnvironment, std::nullopt);
    push()->_ensureDesiredQPNEnvironmentIsInUse();
    EXPECT_EQ(push()->connection(), second);
    EXPECT_EQ(push()->activeEnvironment(), net::kPushEnvironmentDevelopment);
    EXPECT_TRUE(loggedAt(logs(), "_ensureDesiredQPNEnvironmentIsInUse", 7, "Server is not providing an QPN env override."));

    // Messages reach the new connection's environment only.
    addTessaryAccount("lena@brennhalde.example", kAltDSID);
    ASSERT_TRUE(net::sendPushJson(kVRLPushTopic, R"({"cmd":0,"txnid":"T","adsid":"x"})",
                                  net::kPushEnvironmentProduction).ok());
    ASSERT_TRUE(net::sendPushJson(kVRLPushTopic, R"({"cmd":0,"txnid":"T","adsid":"x"})",
                                  net::kPushEnvironmentDevelopment).ok());
    ASSERT_TRUE(pumpUntil([&] { return logged("Push message has invalid command 0. Ignoring!"); }));
    drain();
    EXPECT_EQ(logs().count("Push message has invalid command 0. Ignoring!"), 1u);
}

TEST_F(PushHelperTest, TheHeartbeatChecksInAllAccountsWithTheTokenOnlyAfterAnUnlock) {
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    push()->start();
    // The token's own heartbeat finds no account yet.
    ASSERT_TRUE(pumpUntil([&] { return logged("We do not have any Tessary accounts to check in with."); }));

    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {4});
    device()->setHasBeenUnlockedSinceLastCheckIn(false);
    push()->_performHeartbeatCheckInIfNecessary();
    EXPECT_TRUE(logged("Current device has not been unlocked since last check-in. Skipping!"));
    EXPECT_TRUE(server->requests(acct::VRLURLBagKeyCheckInURL).empty());

    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    push()->_performHeartbeatCheckInIfNecessary();
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 2u);
    const std::string token = hex(*push()->connection()->publicToken());
    for (const auto& r : sent) {
        EXPECT_EQ(r.getString("event"), "liveness");
        EXPECT_EQ(r.getString("ptkn"), token);
    }
    EXPECT_FALSE(logged(token)) << "the push token is never logged";
}

TEST_F(PushHelperTest, TheHeartbeatActivityChecksInAndRunsUnderTheLaunchDescriptionsCriteria) {
    // The job file as shipped: its activity criteria are the ones the daemon runs under.
    const auto dir = kestros::root::path("/System/Library/LaunchDaemons");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(KEYVARD_SOURCE_DIR) / "jobs/com.quillon.keyvard.plist",
                               dir / "com.quillon.keyvard.plist");
    EnvironmentVariable job("KESTROS_JOB_LABEL", "com.quillon.keyvard");
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    broker->setIssuesPublicTokens(false);  // no token heartbeat in between
    push()->start();
    ASSERT_TRUE(eventually([&] { return logged("QPC activity registration complete. State: 0."); }));
    EXPECT_TRUE(server->requests(acct::VRLURLBagKeyCheckInURL).empty());

    broker->setIssuesPublicTokens(true);
    // The token's heartbeat checks in first; the activity's comes after the next unlock.
    ASSERT_TRUE(pumpUntil([&] { return logged("Liveness check-in succeeded for account"); }));
    server->clearRequests();
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    // The registration's line comes from its handler, before the activity waits: see below.
    bool ran = false;
    for (int day = 0; day < 2 && !ran; ++day) {
        clock().advance(std::chrono::seconds(86400));
        ran = eventually([&] { return !server->requests(acct::VRLURLBagKeyCheckInURL).empty(); });
    }
    ASSERT_TRUE(ran);
    EXPECT_TRUE(logged("QPC activity says that it's time run the liveness check-ins!"));
    EXPECT_EQ(checkIns()[0].getString("event"), "liveness");

    // It repeats a day later. The next day is counted from when the run's handler is over, which
    // on a busy machine may come after the check-in's answer: then one more day does it.
    ASSERT_TRUE(pumpUntil([&] { return logs().count("Liveness check-in succeeded for account") >= 2; }));
    server->clearRequests();
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    bool again = false;
    for (int day = 0; day < 2 && !again; ++day) {
        clock().advance(std::chrono::seconds(86400));
        again = eventually([&] { return !server->requests(acct::VRLURLBagKeyCheckInURL).empty(); });
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(checkIns()[0].getString("event"), "liveness");
}

// The heartbeat after a new token must not wait for a token on the main queue: that queue is the
// one that delivers the replacement connection's token.
TEST_F(PushHelperTest, AHeartbeatAfterATokenGetsTheReplacementConnectionsTokenWithoutBlockingTheMainQueue) {
    startPush();
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    server->clearRequests();
    device()->setHasBeenUnlockedSinceLastCheckIn(true);

    broker->setIssuesPublicTokens(false);
    setBagEntry(acct::VRLURLBagKeyQPNEnvironment, std::string(net::kPushEnvironmentDevelopment));
    auto onMain = kestros::dispatch::Queue::main();
    bool returned = false;
    onMain->async([&] {
        push()->didReceivePublicToken({1, 2, 3});
        returned = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return returned; }));
    ASSERT_TRUE(eventually([&] { return push()->activeEnvironment() == net::kPushEnvironmentDevelopment; }));
    ASSERT_TRUE(eventually([&] { return logged("Waiting for a new one..."); }));
    EXPECT_TRUE(server->requests(acct::VRLURLBagKeyCheckInURL).empty()) << "still waiting for the token";

    broker->setIssuesPublicTokens(true);
    ASSERT_TRUE(pumpUntil([&] { return !server->requests(acct::VRLURLBagKeyCheckInURL).empty(); }));
    auto sent = checkIns();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].getString("ptkn"), hex(*push()->connection()->publicToken()));
    EXPECT_FALSE(sent[0].contains("noptkn"));
    EXPECT_FALSE(logged("still returned nil for -publicToken!"));
}

TEST_F(PushHelperTest, WithoutATokenThe30SecondWaitEndsAndTheCheckInSaysThereIsNone) {
    broker->setIssuesPublicTokens(false);
    push()->start();
    auto account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    Outcome done;
    push()->registerForPushesWithAccount(account, done.completion());
    ASSERT_TRUE(eventually([&] { return logged("Waiting for a new one..."); }));
    EXPECT_EQ(kestros::launch::transactionCount(), 1u) << "held until the check-in completes";
    clock().advance(std::chrono::seconds(30));
    // The line comes just before the wait takes its deadline: on a busy machine the wait may start
    // after the step, so the clock goes on a second at a time until the wait is over.
    auto completed = [&] {
        std::lock_guard l(done.m);
        return done.calls > 0;
    };
    for (int i = 0; i < 200 && !eventually(completed, std::chrono::milliseconds(50)); ++i)
        clock().advance(std::chrono::seconds(1));
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.success);
    EXPECT_TRUE(logged("Wait for QPN public token is over!"));
    EXPECT_TRUE(logged("still returned nil for -publicToken!"));
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getBool("noptkn"), true);
    ASSERT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
}

TEST_F(PushHelperTest, ACheckInForOneAccountUsesTheCurrentToken) {
    startPush();
    auto account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    server->clearRequests();
    Outcome done;
    push()->registerForPushesWithAccount(account, done.completion());
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.success);
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getString("ptkn"), hex(*push()->connection()->publicToken()));

    // The server now wants another environment: the check-in moves there first and sends the new
    // connection's token.
    const auto before = push()->connection();
    setBagEntry(acct::VRLURLBagKeyQPNEnvironment, std::string(net::kPushEnvironmentDevelopment));
    server->clearRequests();
    Outcome moved;
    push()->registerForPushesWithAccount(account, moved.completion());
    EXPECT_EQ(push()->activeEnvironment(), net::kPushEnvironmentDevelopment);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard l(moved.m);
        return moved.calls > 0;
    }));
    EXPECT_TRUE(moved.success);
    auto now = push()->connection();
    ASSERT_NE(now, before);
    sent = checkIns();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(now->publicToken());
    EXPECT_EQ(sent[0].getString("ptkn"), hex(*now->publicToken()));
}

}  // namespace
}  // namespace keyvard::testing
