#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDSessionDelegate.h"

namespace {

using namespace kestros;
using namespace kestros::vco;

class SessionTest : public kestros::testing::DeviceTest {
protected:
    struct Delegate : VLDSessionDelegate {
        void assistantSessionWillStartConnection(VLDSession&) override { ++starts; }
        void assistantSessionConnectionDidReset(VLDSession&) override { ++resets; }
        int starts = 0;
        int resets = 0;
    };
    void SetUp() override {
        DeviceTest::SetUp();
        queue = dispatch::Queue::createSerial("VLDCommandCenterQueue");
        session = VLDSession::initOnQueue(queue, VLDAccount::activeAccount());
        delegate = std::make_shared<Delegate>();
        session->setDelegate(delegate);
    }
    void onQueue(const std::function<void()>& b) { queue->sync(b); }
    static AceObjectPtr command(const std::string& aceId) {
        auto c = VCOSetApplicationContext::create();
        c->setAceId(aceId);
        return c;
    }
    static std::vector<std::string> ids(const VLDSession::Commands& commands) {
        std::vector<std::string> out;
        for (const auto& c : commands) out.push_back(c->aceId().value_or("-"));
        return out;
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<VLDSession> session;
    std::shared_ptr<Delegate> delegate;
};

TEST_F(SessionTest, OnlyACommandThatMustGoNowStartsAConnection) {
    onQueue([&] {
        session->sendCommand(nullptr, false);
        session->sendCommand(command("A"), true);
        EXPECT_EQ(session->state(), VLDSession::State::initial);
        EXPECT_EQ(delegate->starts, 0);
        session->sendCommand(command("B"), false);
        EXPECT_EQ(session->state(), VLDSession::State::connectionStarted);
        EXPECT_EQ(delegate->starts, 1);
        session->sendCommand(command("C"), false);
        EXPECT_EQ(delegate->starts, 1);
        EXPECT_EQ(ids(session->pendingCommands()), (std::vector<std::string>{"A", "B", "C"}));
    });
}

TEST_F(SessionTest, ADormantSessionHoldsCommandsUntilOneMustGo) {
    onQueue([&] {
        session->setDormant(true);
        session->sendCommand(command("A"), true);
        EXPECT_TRUE(session->pendingCommands().empty());
        EXPECT_EQ(ids(session->dormantQueue()), (std::vector<std::string>{"A"}));
        session->sendCommand(command("B"), false);
        EXPECT_FALSE(session->isDormant());
        EXPECT_TRUE(session->dormantQueue().empty());
        EXPECT_EQ(ids(session->pendingCommands()), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(session->state(), VLDSession::State::connectionStarted);
    });
    auto logged = [&](const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(logged("Pending command because session is dormant"));
    EXPECT_TRUE(logged("Waking up dormant session because inopportunistic command needs to be sent."));
}

TEST_F(SessionTest, CancellingDropsWhatWaitsAndTheEndOfARequestEmptiesTheSendBuffer) {
    onQueue([&] {
        session->setHasActiveRequest(true);
        session->sendCommand(command("A"), false);
        EXPECT_EQ(ids(session->sendBuffer()), (std::vector<std::string>{"A"}));
        session->setHasActiveRequest(false);
        EXPECT_TRUE(session->sendBuffer().empty());
        EXPECT_EQ(session->pendingCommands().size(), 1u);
        session->cancel();
        EXPECT_TRUE(session->pendingCommands().empty());
        EXPECT_EQ(session->state(), VLDSession::State::initial);
        EXPECT_EQ(delegate->resets, 1);
        session->cancel();  // nothing to reset
        EXPECT_EQ(delegate->resets, 1);
    });
}

TEST_F(SessionTest, TheLanguageIsReadOnceAndAssistantDataIsSentOnceAsked) {
    VLDPreferences::sharedPreferences().setLanguageCode("nl-BE");
    onQueue([&] {
        EXPECT_EQ(session->languageCode(), "nl-BE");
        EXPECT_FALSE(session->shouldSendDezuzuzuzAata());
        session->beginUpdatingDezuzuzuzAata();
        EXPECT_TRUE(session->shouldSendDezuzuzuzAata());
    });
    VLDPreferences::sharedPreferences().setLanguageCode("it-IT");
    onQueue([&] { EXPECT_EQ(session->languageCode(), "nl-BE"); });
    EXPECT_STREQ(VLDSession::stateName(VLDSession::State::openedDormant), "openedDormant");
}

TEST_F(SessionTest, ItsOperationsRunOnItsQueueOnly) {
    EXPECT_THROW(session->sendCommand(command("A"), false), std::exception);
}

}  // namespace
