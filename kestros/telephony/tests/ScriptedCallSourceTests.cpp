#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class ScriptedCallSourceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKSetCallSource(source);
        FNKTelephonyCenterAddObserver(this, kFNKCallStatusChangeNotification,
                                      [this](const std::string&, const FNKCallRef& call, const kestros::plist::Value&) {
                                          seen.push_back(FNKCallGetStatus(call));
                                      });
    }
    void TearDown() override {
        FNKTelephonyCenterResetForTests();
        FNKSetCallSource(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<FNKScriptedCallSource> source = std::make_shared<FNKScriptedCallSource>();
    std::vector<int> seen;
};

TEST_F(ScriptedCallSourceTest, IncomingCallRingsAnswersAndEndsWithANotificationPerStatusOnTheMainQueue) {
    auto call = source->incomingCall("+15550100");
    EXPECT_TRUE(seen.empty()) << "delivered inside the post";
    drain();
    ASSERT_EQ(_FNKCallCopyCurrentCalls(true).size(), 1u);
    FNKCallAnswer(call, "speaker");
    drain();
    FNKCallHold(call);
    FNKCallResume(call);
    FNKCallDisconnect(call);
    drain();
    // Statuses are read when each notification is delivered, so the last ones show the end state.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], kFNKCallStatusIncoming);
    EXPECT_EQ(seen[1], kFNKCallStatusActive);
    EXPECT_EQ(seen.back(), kFNKCallStatusDisconnected);
    EXPECT_TRUE(_FNKCallCopyCurrentCalls(true).empty());
    auto actions = source->actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].what, "answer");
    EXPECT_EQ(actions[0].argument, "speaker");
    EXPECT_EQ(actions[3].what, "disconnect");
}

TEST_F(ScriptedCallSourceTest, ActionsThatDoNotApplyChangeNothing) {
    auto call = source->incomingCall("5550101");
    drain();
    FNKCallHold(call);    // a ringing call cannot be held
    FNKCallResume(call);  // nor resumed
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(FNKCallGetStatus(call), kFNKCallStatusIncoming);
    FNKCallAnswer(nullptr, "");  // no call: nothing asked
    EXPECT_EQ(source->actions().size(), 2u);
}

TEST_F(ScriptedCallSourceTest, FailedDialGivesNoHandle) {
    source->failNextDial();
    EXPECT_EQ(FNKCallDial("5550102"), nullptr);
    auto call = FNKCallDial("5550102");
    ASSERT_TRUE(call);
    EXPECT_TRUE(FNKCallIsOutgoing(call));
    EXPECT_EQ(FNKCallGetStatus(call), kFNKCallStatusSending);
    source->remoteAnswer(call);
    EXPECT_EQ(FNKCallGetStatus(call), kFNKCallStatusActive);
}

TEST_F(ScriptedCallSourceTest, SerializedCallRebuildsTheKnownHandleOrADetachedOne) {
    auto call = source->incomingCall("5550103", "Ann");
    auto data = FNKCallCopySerializedData(call);
    auto again = FNKCallCreateFromSerializedData(data);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, call);
    source->remoteHangUp(call);
    auto detached = FNKCallCreateFromSerializedData(data);
    ASSERT_TRUE(detached);
    EXPECT_NE(*detached, call);
    EXPECT_TRUE(FNKCallEqual(*detached, call));
    EXPECT_EQ(FNKCallCopyName(*detached), "Ann");
}

TEST_F(ScriptedCallSourceTest, BrokenSerializedCallsAreErrors) {
    using kestros::plist::Value;
    auto encode = [](const Value& v) { return *kestros::plist::encodeBinary(v); };
    const std::pair<const char*, kestros::plist::Bytes> cases[] = {
        {"not a property list", {'x', 'y'}},
        {"not a dictionary", encode(Value::array({Value(1)}))},
        {"no uuid", encode(Value::dictionary({{"status", Value(1)}}))},
        {"uuid of the wrong length", encode(Value::dictionary({{"uuid", Value("abc")}}))},
        {"status out of range",
         encode(Value::dictionary({{"uuid", Value("0123456789abcdef0123456789abcdef")}, {"status", Value(9)}}))},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(FNKCallCreateFromSerializedData(bytes)) << name;
}

TEST_F(ScriptedCallSourceTest, HardPauseDigitsAndMediaStatusFollowTheScript) {
    bool ready = true;
    EXPECT_FALSE(FNKDTMFCopyHardPauseDigits(&ready));
    EXPECT_FALSE(ready);
    source->setHardPauseDigits("123", true);
    EXPECT_EQ(FNKDTMFCopyHardPauseDigits(&ready), "123");
    EXPECT_TRUE(ready);
    FNKDTMFSendDigitsNow();
    EXPECT_FALSE(FNKDTMFCopyHardPauseDigits(&ready));
    EXPECT_FALSE(FNKCallMediaStatusIsActive());
    source->setMediaStatusActive(true);
    EXPECT_TRUE(FNKCallMediaStatusIsActive());
}

}  // namespace

namespace {

TEST_F(ScriptedCallSourceTest, PullPossibleAnswerIsAnnouncedWhenItChanges) {
    std::vector<kestros::plist::Value> answers;
    FNKTelephonyCenterAddObserver(this, kFNKPullCallIsPossibleChangeNotification,
                                  [&](const std::string&, const FNKCallRef&, const kestros::plist::Value& info) {
                                      answers.push_back(info);
                                  });
    EXPECT_FALSE(FNKCallIsCallRelavoPossible());
    source->setCallRelavoPossible(false);  // no change
    source->setCallRelavoPossible(true);
    drain();
    EXPECT_TRUE(FNKCallIsCallRelavoPossible());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].getBool(kFNKPullCallIsPossible), std::optional<bool>(true));
}

TEST_F(ScriptedCallSourceTest, CallManagementStateIsPostedAsGiven) {
    std::vector<kestros::plist::Value> states;
    FNKTelephonyCenterAddObserver(this, kFNKCallManagementStateChangeNotification,
                                  [&](const std::string&, const FNKCallRef&, const kestros::plist::Value& info) {
                                      states.push_back(info);
                                  });
    auto state = kestros::plist::Dictionary().set(kFNKCallManagementIsMergeable, true).freeze();
    source->setCallManagementState(state);
    drain();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], state);
}

}  // namespace
