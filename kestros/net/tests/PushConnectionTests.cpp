#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "kestros/net/PushConnection.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

constexpr const char* kPushDelegatePortForTests = "com.example.tests.push";

struct Recorder : PushConnectionDelegate {
    std::vector<std::pair<PushToken, std::string>> tokens;
    std::vector<PushMessage> messages;
    std::vector<std::pair<bool, bool>> connectedChanges;  // the value, and whether on the connection's queue
    dispatch::QueuePtr queue;
    int publicTokens = 0;
    void didReceivePublicToken(const PushToken&) override { ++publicTokens; }
    void didReceiveToken(const PushToken& token, const std::string& topic) override { tokens.emplace_back(token, topic); }
    void didReceiveIncomingMessage(const PushMessage& message) override { messages.push_back(message); }
    void didChangeConnectedStatus(bool connected) override {
        connectedChanges.emplace_back(connected, !queue || queue->isCurrent());
    }
};

class PushConnectionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        broker_ = PushBroker::createInProcess();
        PushBroker::setDefaultBrokerForTests(broker_);
        queue_ = dispatch::Queue::createSerial("push.test");
        recorder_ = std::make_shared<Recorder>();
        recorder_->queue = queue_;
        connection_ = PushConnection::create(kPushEnvironmentProduction, queue_);
        connection_->setDelegate(recorder_);
    }
    void TearDown() override {
        connection_.reset();
        PushBroker::setDefaultBrokerForTests(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<PushBroker> broker_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<PushConnection> connection_;
};

TEST_F(PushConnectionTest, DeliversOnlyEnabledTopicsOfItsEnvironment) {
    connection_->setEnabledTopics({"a", "b"});
    ASSERT_TRUE(sendPushJson("a", R"({"k":1})").ok());
    ASSERT_TRUE(sendPushJson("c", R"({"k":2})").ok());
    ASSERT_TRUE(sendPushJson("b", R"([3])", kPushEnvironmentDevelopment).ok());
    drain();
    ASSERT_EQ(recorder_->messages.size(), 1u);
    EXPECT_EQ(recorder_->messages[0].topic, "a");
    EXPECT_EQ(recorder_->messages[0].userInfo.getInt("k"), 1);
    EXPECT_EQ(recorder_->publicTokens, 1);

    connection_->setEnabledTopics({});
    ASSERT_TRUE(sendPushJson("a", R"({"k":1})").ok());
    drain();
    EXPECT_EQ(recorder_->messages.size(), 1u);
}

TEST_F(PushConnectionTest, EachRequestGivesAFreshTokenForItsTopic) {
    connection_->requestTokenForTopic("a");
    connection_->requestTokenForTopic("a");
    drain();
    ASSERT_EQ(recorder_->tokens.size(), 2u);
    EXPECT_EQ(recorder_->tokens[0].second, "a");
    EXPECT_EQ(recorder_->tokens[0].first.size(), 32u);
    EXPECT_NE(recorder_->tokens[0].first, recorder_->tokens[1].first);
}

TEST_F(PushConnectionTest, BadInputIsRefusedBeforeSending) {
    EXPECT_FALSE(sendPushJson("a", "{not json").ok());
    EXPECT_FALSE(sendPushJson("", "{}").ok());
}

TEST_F(PushConnectionTest, NothingArrivesAfterTheConnectionIsGone) {
    connection_->setEnabledTopics({"a"});
    ASSERT_TRUE(sendPushJson("a", "{}").ok());
    connection_.reset();
    drain();
    EXPECT_TRUE(recorder_->messages.empty());
}

TEST_F(PushConnectionTest, EachChangeOfTheServicesReachIsToldOnTheConnectionsQueue) {
    EXPECT_TRUE(connection_->isConnected());
    broker_->setConnected(false);
    EXPECT_FALSE(connection_->isConnected());
    broker_->setConnected(false);
    drain();
    ASSERT_EQ(recorder_->connectedChanges, (std::vector<std::pair<bool, bool>>{{false, true}})) << "a repeat is no change";
    broker_->setConnected(true);
    drain();
    EXPECT_EQ(recorder_->connectedChanges.back(), std::make_pair(true, true));
    EXPECT_TRUE(connection_->isConnected());

    // A connection made while the service is down starts disconnected; a change queued before a
    // connection goes is not told after it.
    broker_->setConnected(false);
    auto late = PushConnection::create(kPushEnvironmentProduction, queue_);
    EXPECT_FALSE(late->isConnected());
    broker_->setConnected(true);
    connection_.reset();
    drain();
    EXPECT_EQ(recorder_->connectedChanges.size(), 2u);
}

TEST_F(PushConnectionTest, OnlyTheServicesEnvironmentsAreValid) {
    for (const char* name : {kPushEnvironmentProduction, kPushEnvironmentDevelopment, kPushEnvironmentDemo})
        EXPECT_TRUE(isValidPushEnvironment(name)) << name;
    for (const char* name : {"", "Production", "staging", "production "}) EXPECT_FALSE(isValidPushEnvironment(name)) << name;
    auto named = PushConnection::create(kPushEnvironmentDevelopment, "com.example.port", queue_);
    EXPECT_EQ(named->namedDelegatePort(), "com.example.port");
    EXPECT_EQ(named->environment(), kPushEnvironmentDevelopment);
    EXPECT_EQ(connection_->namedDelegatePort(), "");
}

TEST_F(PushConnectionTest, APublicTokenHeldBackByTheServiceComesLaterAndStays) {
    drain();
    ASSERT_TRUE(connection_->publicToken());
    EXPECT_EQ(connection_->publicToken()->size(), 32u);
    EXPECT_EQ(recorder_->publicTokens, 1);

    broker_->setIssuesPublicTokens(false);
    auto late = PushConnection::create(kPushEnvironmentProduction, kPushDelegatePortForTests, queue_);
    auto heard = std::make_shared<Recorder>();
    late->setDelegate(heard);
    drain();
    EXPECT_FALSE(late->publicToken());
    EXPECT_EQ(heard->publicTokens, 0);

    broker_->setIssuesPublicTokens(true);
    drain();
    ASSERT_TRUE(late->publicToken());
    EXPECT_EQ(heard->publicTokens, 1);
    const PushToken kept = *connection_->publicToken();
    broker_->setIssuesPublicTokens(false);
    broker_->setIssuesPublicTokens(true);
    drain();
    EXPECT_EQ(*connection_->publicToken(), kept) << "the device keeps its token";
    EXPECT_EQ(recorder_->publicTokens, 1);
}

TEST_F(PushConnectionTest, AShutDownConnectionDeliversNothingAndReleasesItsTopics) {
    connection_->setEnabledTopics({"a"});
    ASSERT_TRUE(sendPushJson("a", "{}").ok());
    connection_->shutdown();
    drain();
    EXPECT_TRUE(recorder_->messages.empty());
    EXPECT_TRUE(connection_->enabledTopics().empty());
    ASSERT_TRUE(sendPushJson("a", "{}").ok());
    connection_->setEnabledTopics({"a"});
    connection_->shutdown();
    drain();
    EXPECT_TRUE(recorder_->messages.empty());
    EXPECT_TRUE(connection_->enabledTopics().empty());
}

uint64_t topicState(const std::string& environment, const std::string& topic) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint64_t state = 0;
    EXPECT_EQ(notify::notify_register_check(pushTopicStateName(environment, topic).c_str(), &token), notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(notify::notify_get_state(token, &state), notify::NOTIFY_STATUS_OK);
    notify::notify_cancel(token);
    return state;
}

TEST_F(PushConnectionTest, EnabledTopicsArePublishedAsStatesUntilDisabledOrDisconnected) {
    const uint64_t pid = uint64_t(::getpid());
    int token = notify::NOTIFY_TOKEN_INVALID;
    int posts = 0;
    ASSERT_EQ(notify::notify_register_dispatch(pushTopicStateName(kPushEnvironmentProduction, "a").c_str(), &token,
                                               queue_, [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);

    connection_->setEnabledTopics({"a", "b"});
    EXPECT_EQ(topicState(kPushEnvironmentProduction, "a"), pid);
    EXPECT_EQ(topicState(kPushEnvironmentProduction, "b"), pid);
    EXPECT_EQ(topicState(kPushEnvironmentDevelopment, "a"), 0u);

    // Keeping a topic does not post it again; dropping one clears only that one.
    connection_->setEnabledTopics({"b", "a"});
    connection_->setEnabledTopics({"b"});
    EXPECT_EQ(topicState(kPushEnvironmentProduction, "a"), 0u);
    EXPECT_EQ(topicState(kPushEnvironmentProduction, "b"), pid);
    drain();
    EXPECT_EQ(posts, 2);

    connection_.reset();
    EXPECT_EQ(topicState(kPushEnvironmentProduction, "b"), 0u);
    notify::notify_cancel(token);
}

// Senders on other threads while the connection delivers on its queue and topics change.
class ThreadedPushTest : public testing::ThreadedDeviceTest {};

struct Counter : PushConnectionDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    int messages = 0;
    void didReceivePublicToken(const PushToken&) override {}
    void didReceiveToken(const PushToken&, const std::string&) override {}
    void didReceiveIncomingMessage(const PushMessage&) override {
        std::lock_guard lock(mutex);
        ++messages;
        changed.notify_all();
    }
};

TEST_F(ThreadedPushTest, ConcurrentSendersAndTopicChanges) {
    auto broker = PushBroker::createInProcess();
    auto counter = std::make_shared<Counter>();
    auto connection = PushConnection::create(kPushEnvironmentProduction, dispatch::Queue::createSerial("push.t"), broker);
    connection->setDelegate(counter);
    connection->setEnabledTopics({"a"});
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 50; ++i) (void)broker->send(kPushEnvironmentProduction, PushMessage{"a", plist::Value()});
        });
    for (int i = 0; i < 50; ++i) connection->setEnabledTopics({"a", "b"});
    for (auto& s : senders) s.join();
    {
        std::unique_lock lock(counter->mutex);
        counter->changed.wait_for(lock, std::chrono::seconds(20), [&] { return counter->messages >= 200; });
        EXPECT_EQ(counter->messages, 200);
    }
    connection.reset();
}

}  // namespace
}  // namespace kestros::net
