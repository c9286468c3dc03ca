// The push controller's topic registry over an in-process push broker: which topics are enabled,
// who hears each message and token, and when the connection is renewed or closed.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/PushController.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/net/PushConnection.h"
#include "kestros/testing/DeviceTest.h"

namespace push {
namespace {

class Listener : public PushMessageListenerInterface {
public:
    std::vector<std::string> messages;  // topics, in arrival order
    std::vector<std::string> tokens;
    void handleIncomingMessage(const std::string& topic, const kestros::plist::Value&) override { messages.push_back(topic); }
    void handleTokenUpdate(const kestros::net::PushToken&, const std::string& topic) override { tokens.push_back(topic); }
};

class PushControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = entitlements::testing::captureEntitlementLogs();
        broker_ = kestros::net::PushBroker::createInProcess();
        kestros::net::PushBroker::setDefaultBrokerForTests(broker_);
        push_ = PushController::instance();
        drain();
    }
    void TearDown() override {
        push_.reset();
        PushController::resetForTests();
        drain();
        kestros::net::PushBroker::setDefaultBrokerForTests(nullptr);
        DeviceTest::TearDown();
    }
    void send(const std::string& topic) {
        ASSERT_TRUE(kestros::net::sendPushJson(topic, R"({"k":1})").ok());
        drain();
    }
    size_t count(const std::string& text) {
        drain();
        size_t n = 0;
        for (const auto& l : writer_->lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    std::shared_ptr<entitlements::testing::CapturingWriter> writer_;
    std::shared_ptr<kestros::net::PushBroker> broker_;
    std::shared_ptr<PushController> push_;
};

TEST_F(PushControllerTest, TwoListenersShareATopicUntilBothHaveLeft) {
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    push_->registerListener("carrier.shared", a);
    push_->registerListener("carrier.shared", b);
    drain();
    EXPECT_EQ(push_->enabledTopics(), std::vector<std::string>{"carrier.shared"});
    EXPECT_EQ(count("setting topics:"), 1u);
    // Both hear the topic's token and each message.
    EXPECT_EQ(a->tokens, std::vector<std::string>{"carrier.shared"});
    EXPECT_EQ(b->tokens, std::vector<std::string>{"carrier.shared"});
    send("carrier.shared");
    EXPECT_EQ(a->messages.size(), 1u);
    EXPECT_EQ(b->messages.size(), 1u);
    EXPECT_EQ(count("received push message topic: carrier.shared"), 1u) << writer_->all();

    push_->unregisterListener("carrier.shared", a);
    drain();
    EXPECT_EQ(push_->enabledTopics(), std::vector<std::string>{"carrier.shared"});
    send("carrier.shared");
    EXPECT_EQ(a->messages.size(), 1u);
    EXPECT_EQ(b->messages.size(), 2u);

    // The last one out ends the topic and, with no topic left, the connection.
    push_->unregisterListener("carrier.shared", b);
    drain();
    EXPECT_TRUE(push_->enabledTopics().empty());
    EXPECT_EQ(count("Stop listening to topic: carrier.shared"), 1u);
    EXPECT_EQ(count("no topics to listen to"), 1u);
    EXPECT_EQ(count("closing push connection"), 1u);
    send("carrier.shared");
    EXPECT_EQ(b->messages.size(), 2u);
}

TEST_F(PushControllerTest, OneListenerTwiceOnATopicHearsItTwiceAndLeavesAtOnce) {
    auto a = std::make_shared<Listener>();
    push_->registerListener("carrier.main", a);
    push_->registerListener("carrier.main", a);
    drain();
    EXPECT_EQ(push_->listenerCount("carrier.main"), 2u);
    EXPECT_EQ(count("setting topics:"), 1u);
    send("carrier.main");
    EXPECT_EQ(a->messages.size(), 2u);
    push_->unregisterListener("carrier.main", a);
    drain();
    EXPECT_EQ(push_->listenerCount("carrier.main"), 0u);
    EXPECT_TRUE(push_->enabledTopics().empty());
}

TEST_F(PushControllerTest, RegistrationsWithoutATopicOrForUnknownTopicsChangeNothing) {
    auto a = std::make_shared<Listener>();
    push_->registerListener("", a);
    push_->unregisterListener("carrier.never", a);
    drain();
    EXPECT_EQ(count("No topic when trying to register with push controller"), 1u);
    EXPECT_EQ(count("Unregistering from topic: carrier.never"), 1u);
    EXPECT_EQ(count("Stop listening to topic"), 0u);
    EXPECT_EQ(count("setting topics:"), 0u);
    EXPECT_TRUE(push_->enabledTopics().empty());
}

TEST_F(PushControllerTest, ADeadListenerIsSkippedAndOnlyAnAbsentListenerClearsIt) {
    auto a = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    push_->registerListener("carrier.main", gone);
    push_->registerListener("carrier.main", a);
    drain();
    gone.reset();
    send("carrier.main");
    EXPECT_EQ(a->messages.size(), 1u);
    // Unregistering a live listener leaves the dead entry; an absent listener removes it.
    push_->unregisterListener("carrier.main", a);
    drain();
    EXPECT_EQ(push_->listenerCount("carrier.main"), 1u);
    EXPECT_EQ(push_->enabledTopics(), std::vector<std::string>{"carrier.main"});
    push_->unregisterListener("carrier.main", std::weak_ptr<PushMessageListenerInterface>());
    drain();
    EXPECT_EQ(push_->listenerCount("carrier.main"), 0u);
    EXPECT_TRUE(push_->enabledTopics().empty());
}

TEST_F(PushControllerTest, EnvironmentChangeReconnectsAndRenewsTheTopicsTokens) {
    auto a = std::make_shared<Listener>();
    push_->registerListener("carrier.main", a);
    drain();
    ASSERT_EQ(a->tokens.size(), 1u);

    // The environment in force already: nothing happens.
    push_->useDevelopmentEnvironment(false);
    drain();
    EXPECT_EQ(count("push environment is now"), 0u);
    EXPECT_EQ(a->tokens.size(), 1u);

    push_->useDevelopmentEnvironment(true);
    drain();
    EXPECT_EQ(push_->environment(), kestros::net::kPushEnvironmentDevelopment);
    EXPECT_EQ(count("push environment is now development"), 1u);
    EXPECT_EQ(count("closing push connection"), 1u);
    EXPECT_EQ(a->tokens.size(), 2u);
    // Messages now come from the development environment only.
    send("carrier.main");
    EXPECT_EQ(a->messages.size(), 0u);
    ASSERT_TRUE(kestros::net::sendPushJson("carrier.main", "{}", kestros::net::kPushEnvironmentDevelopment).ok());
    drain();
    EXPECT_EQ(a->messages.size(), 1u);
}

}  // namespace
}  // namespace push
