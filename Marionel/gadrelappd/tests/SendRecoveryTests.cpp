// The server's sends to the phone and what it does when sends to an app's phone side fail.
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"

#include "Marionel/MarionelCommon/MRNError.h"

namespace marionel::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kApp = "com.example.trail";
constexpr const char* kOther = "com.example.dune";

class SendRecoveryTest : public AppServerTest {
protected:
    void SetUp() override {
        AppServerTest::SetUp();
        startServer();
        phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
        app_ = std::make_shared<FakeAppClient>();
        server_->registerLocalConnection(std::string(kApp) + ":C1", app_);
        platform_->pids[kApp] = 501;
        platform_->pids[kOther] = 502;
        drain();
    }
    void fail(const char* receiver) {
        server_->handleSendResult(kestros::Error(kestros::lks::kLKSErrorDomain, kestros::lks::kLKSErrorDeliveryFailed, "gone"),
                                  std::string(receiver));
        drain();
    }
    long resets() const { return std::count(app_->calls.begin(), app_->calls.end(), "companionDaemonDidRestart"); }
    std::shared_ptr<FakeAppClient> app_;
};

TEST_F(SendRecoveryTest, AFailedSendThroughThePhoneLinkResetsTheAppOnceInThirtySeconds) {
    kestros::lks::Fabric::shared()->failNextSends("PHONE-1", 2);
    server_->sendPlist(Value::dictionary({{"c", "l"}, {"i", kApp}, {"ci", "C1"}}), MRNTransportSecurityTypePreferSecure);
    drain();
    EXPECT_EQ(resets(), 1);
    EXPECT_TRUE(logs().contains("got error"));
    advance(2s);
    server_->sendPlist(Value::dictionary({{"c", "l"}, {"i", kApp}, {"ci", "C1"}}), MRNTransportSecurityTypePreferSecure);
    drain();
    EXPECT_EQ(resets(), 1);
    EXPECT_TRUE(logs().contains("so just dropping the failure"));
    EXPECT_TRUE(platform_->terminated.empty()) << "not a kit app the registry knows";
    // 30 s after the reset the next failure resets again.
    advance(31s);
    fail(kApp);
    EXPECT_EQ(resets(), 2);
}

TEST_F(SendRecoveryTest, ARunOfFailuresLongerThanFiveSecondsEndsAKnownKitApp) {
    registry_->kitApps = {kApp};
    fail(kApp);
    advance(3s);
    fail(kApp);
    EXPECT_TRUE(platform_->terminated.empty());
    advance(3s);
    fail(kApp);
    ASSERT_EQ(platform_->terminated.size(), 1u);
    EXPECT_EQ(platform_->terminated[0].identifier, kApp);
    EXPECT_EQ(platform_->terminated[0].reason, 1);
    EXPECT_EQ(platform_->terminated[0].description, "Got continous send errors for more than 5 secs. Killing com.example.trail");
    // The kill ended the run: the next failure starts a new one.
    fail(kApp);
    EXPECT_EQ(platform_->terminated.size(), 1u);
}

TEST_F(SendRecoveryTest, EachReceiverHasARunOfItsOwn) {
    registry_->kitApps = {kApp, kOther};
    fail(kApp);
    advance(6s);
    fail(kOther);
    EXPECT_TRUE(platform_->terminated.empty()) << "the other app's first failure starts its own run";
    fail(kApp);
    ASSERT_EQ(platform_->terminated.size(), 1u);
    EXPECT_EQ(platform_->terminated[0].identifier, kApp);
    // A success to one app ends only that app's run.
    fail(kApp);
    server_->handleSendResult(std::nullopt, std::string(kApp));
    advance(6s);
    fail(kApp);
    fail(kOther);
    ASSERT_EQ(platform_->terminated.size(), 2u);
    EXPECT_EQ(platform_->terminated[1].identifier, kOther);
}

TEST_F(SendRecoveryTest, OwnErrorsCountAsSuccessExceptSendsThatNeverLeft) {
    fail(kApp);
    ASSERT_EQ(resets(), 1);
    // An error of the daemon's own domain forgets the reset date: the next failure resets.
    server_->handleSendResult(MRNError::errorWithCode(5), std::string(kApp));
    fail(kApp);
    EXPECT_EQ(resets(), 2);
    // Refusals of the transport that sent nothing keep it.
    for (int64_t code : {10, 14, 16}) server_->handleSendResult(MRNError::errorWithCode(code), std::string(kApp));
    fail(kApp);
    EXPECT_EQ(resets(), 2);
}

TEST_F(SendRecoveryTest, WhatEndsOrKeepsTheRunOfFailures) {
    const struct {
        const char* name;
        std::optional<kestros::Error> between;  // the outcome of a send between two failures 6 s apart
        bool killed;
    } cases[] = {
        {"an error of the daemon's own domain ends the run", MRNError::errorWithCode(5), false},
        {"no data (10) leaves it", MRNError::errorWithCode(10), true},
        {"no room (14) leaves it", MRNError::errorWithCode(14), true},
        {"no usable service (16) leaves it", MRNError::errorWithCode(16), true},
    };
    registry_->kitApps = {kApp};
    for (const auto& c : cases) {
        platform_->terminated.clear();
        platform_->pids[kApp] = 501;
        fail(kApp);
        server_->handleSendResult(c.between, std::string(kApp));
        advance(6s);
        fail(kApp);
        EXPECT_EQ(!platform_->terminated.empty(), c.killed) << c.name;
        // Start the next case without a run.
        server_->handleSendResult(std::nullopt, std::string(kApp));
        advance(31s);
    }
    EXPECT_TRUE(logs().contains("Got VantleKit error"));
}

TEST_F(SendRecoveryTest, AnAppThatIsNoKnownKitAppIsResetButNeverKilled) {
    fail(kApp);
    advance(33s);
    fail(kApp);
    EXPECT_EQ(resets(), 2);
    EXPECT_TRUE(platform_->terminated.empty());
    EXPECT_TRUE(logs().contains("since the last reset of com.example.trail, so resetting app contents"));
}

TEST_F(SendRecoveryTest, AKillOfAnAppThatIsNotRunningDoesNothing) {
    registry_->kitApps = {kApp};
    platform_->pids[kApp] = 0;
    fail(kApp);
    advance(6s);
    fail(kApp);
    EXPECT_TRUE(platform_->terminated.empty());
    EXPECT_FALSE(logs().contains("Got continous send errors"));
}

TEST_F(SendRecoveryTest, IncompatibleVersionEndsTheAppAtOnce) {
    server_->handleSendResult(
        kestros::Error(kestros::lks::kLKSErrorDomain, kMRNLKSErrorIncompatibleDestinationVersion, "old phone"), std::string(kApp));
    drain();
    ASSERT_EQ(platform_->terminated.size(), 1u);
    EXPECT_EQ(platform_->terminated[0].description.rfind("Got LKSErrorTypeIncompatibleDestinationVersion error", 0), 0u);
    EXPECT_EQ(resets(), 0);
}

TEST_F(SendRecoveryTest, InDemoProgramFiveTheFirstFailureEndsAKitApp) {
    MRNUtils::resetForTesting();
    kestros::prefs::setAppValue(kMRNDemoModeKey, Value(true), kMRNDemoSettingsDomain);
    kestros::prefs::setAppValue(kMRNDemoProgramNumberKey, Value(5), kMRNDemoSettingsDomain);
    kestros::prefs::appSynchronize(kMRNDemoSettingsDomain);
    ASSERT_TRUE(MRNUtils::isRunningInQ7DemoMode());
    registry_->kitApps = {kApp};
    fail(kApp);
    EXPECT_EQ(platform_->terminated.size(), 1u);
}

TEST_F(SendRecoveryTest, AFailedSendWithoutReceiverIsOnlyLogged) {
    kestros::lks::Fabric::shared()->failNextSends("PHONE-1", 1);
    server_->requestFirstUnlockStatus();
    drain();
    EXPECT_TRUE(logs().contains("got error"));
    EXPECT_EQ(resets(), 0);
    EXPECT_TRUE(platform_->terminated.empty());
}

}  // namespace
}  // namespace marionel::testing
