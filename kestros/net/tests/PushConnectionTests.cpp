#include <gtest/gtest.h>

#include "kestros/net/PushConnection.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

struct Recorder : PushConnectionDelegate {
    std::vector<std::pair<PushToken, std::string>> tokens;
    std::vector<PushMessage> messages;
    int publicTokens = 0;
    void didReceivePublicToken(const PushToken&) override { ++publicTokens; }
    void didReceiveToken(const PushToken& token, const std::string& topic) override { tokens.emplace_back(token, topic); }
    void didReceiveIncomingMessage(const PushMessage& message) override { messages.push_back(message); }
};

class PushConnectionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        broker_ = PushBroker::createInProcess();
        PushBroker::setDefaultBrokerForTests(broker_);
        queue_ = dispatch::Queue::createSerial("push.test");
        recorder_ = std::make_shared<Recorder>();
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

}  // namespace
}  // namespace kestros::net
