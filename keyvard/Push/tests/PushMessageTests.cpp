#include <gtest/gtest.h>

#include "keyvard/Push/VRLPushMessage.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace keyvard {
namespace {

using kestros::plist::Value;
using Action = VRLPushMessageVerdict::Action;

constexpr const char* kKnown = "002041.tessary";
constexpr const char* kNoNimbrel = "002041.no-nimbrel";

Value json(const std::string& text) {
    auto v = kestros::plist::decodeJson(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : Value();
}

struct Device {
    bool passcode = true;
    VRLPushMessageFacts facts() const {
        VRLPushMessageFacts f;
        f.hasTessaryAccount = [](const std::string& a) { return a == kKnown || a == kNoNimbrel; };
        f.hasNimbrelAccount = [](const std::string& a) { return a == kKnown; };
        f.isProtectedWithPasscode = [p = passcode] { return p; };
        return f;
    }
};

VRLPushMessageVerdict check(const std::string& body, bool passcode = true, const char* topic = kVRLPushTopic) {
    return VRLCheckIncomingPushMessage({topic, json(body)}, Device{passcode}.facts());
}

class PushMessageTest : public kestros::testing::DeviceTest {};

TEST_F(PushMessageTest, EachFailedCheckDropsTheMessageWithItsLogLine) {
    struct Case {
        const char* name;
        const char* topic;
        std::string body;
        bool passcode;
        int level;
        std::string line;
    };
    const std::string alert = R"("qpn":{"alert":{"title":"t","body":"b"}})";
    const Case cases[] = {
        {"another topic", "com.example.other", R"({"cmd":200,"txnid":"T","adsid":"002041.tessary"})", true, 3,
         "Push message is not for the Tessary topic. Ignoring!"},
        {"cmd as text", kVRLPushTopic, R"({"cmd":"200","txnid":"T","adsid":"002041.tessary"})", true, 3,
         "Invalid value for key cmd in push message: 200"},
        {"cmd missing", kVRLPushTopic, R"({"txnid":"T","adsid":"002041.tessary"})", true, 3,
         "Invalid value for key cmd in push message: (null)"},
        {"cmd negative", kVRLPushTopic, R"({"cmd":-100,"txnid":"T","adsid":"002041.tessary"})", true, 3,
         "Invalid value for key cmd in push message: -100"},
        {"cmd 0", kVRLPushTopic, R"({"cmd":0,"txnid":"T","adsid":"002041.tessary"})", true, 3,
         "Push message has invalid command 0. Ignoring!"},
        {"no txnid", kVRLPushTopic, R"({"cmd":200,"adsid":"002041.tessary"})", true, 3,
         "Push message is missing a transaction ID. Ignoring!"},
        {"empty txnid", kVRLPushTopic, R"({"cmd":200,"txnid":"","adsid":"002041.tessary"})", true, 3,
         "Push message is missing a transaction ID. Ignoring!"},
        {"unknown adsid", kVRLPushTopic, R"({"cmd":200,"txnid":"T","adsid":"002041.stranger"})", true, 3,
         "Push message is for an unknown altDSID: 002041.stranger"},
        {"no adsid", kVRLPushTopic, R"({"cmd":200,"txnid":"T"})", true, 3,
         "Push message is for an unknown altDSID: (null)"},
        {"300 without Nimbrel", kVRLPushTopic, R"({"cmd":300,"txnid":"T","adsid":"002041.no-nimbrel",)" + alert + "}",
         true, 3, "Push message is for an altDSID not signed in to Nimbrel: 002041.no-nimbrel"},
        {"300 without passcode", kVRLPushTopic, R"({"cmd":300,"txnid":"T","adsid":"002041.tessary",)" + alert + "}",
         false, 5, "Current device is not passcode protected. Ignoring!"},
        {"310 without passcode", kVRLPushTopic, R"({"cmd":310,"txnid":"T","adsid":"002041.no-nimbrel",)" + alert + "}",
         false, 5, "Current device is not passcode protected. Ignoring!"},
        {"alert not a dictionary", kVRLPushTopic, R"({"cmd":200,"txnid":"T","adsid":"002041.tessary","qpn":{"alert":"x"}})",
         true, 3, "alert parameters are not valid: x"},
        {"no alert", kVRLPushTopic, R"({"cmd":200,"txnid":"T","adsid":"002041.tessary"})", true, 3,
         "alert parameters are not valid: (null)"},
        {"alert without title and body", kVRLPushTopic,
         R"({"cmd":200,"txnid":"T","adsid":"002041.tessary","qpn":{"alert":{"defbtn":"OK"}}})", true, 3,
         "Push message is missing alert info. Ignoring!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = check(c.body, c.passcode, c.topic);
        EXPECT_EQ(v.action, Action::Drop);
        EXPECT_FALSE(v.message);
        ASSERT_FALSE(v.log.empty());
        EXPECT_EQ(v.log.back().level, c.level);
        EXPECT_EQ(v.log.back().text, c.line);
    }
}

TEST_F(PushMessageTest, ResetWithoutNimbrelIsShownAndTearDownNeedsNoAlert) {
    auto reset = check(R"({"cmd":310,"txnid":"T-310","adsid":"002041.no-nimbrel","qpn":{"alert":{"body":"b"}}})");
    EXPECT_EQ(reset.action, Action::ShowNotification);
    ASSERT_EQ(reset.log.size(), 1u);
    EXPECT_EQ(reset.log[0].text, "Handling push message with command 310.");

    auto tearDown = check(R"({"cmd":400,"txnid":"T-400","prevtxnid":"T-100","adsid":"002041.tessary"})");
    EXPECT_EQ(tearDown.action, Action::TearDownNotification);
    ASSERT_TRUE(tearDown.message);
    EXPECT_EQ(tearDown.message->previousTransactionID, "T-100");
    EXPECT_TRUE(tearDown.log.empty()) << "a removal is not handled as a shown command";
}

TEST_F(PushMessageTest, AShownMessageCarriesItsAlertAndEventDetails) {
    auto v = check(R"({"cmd":100,"txnid":"T-1","adsid":"002041.tessary",
        "qpn":{"alert":{"title":"Sign-in requested","body":"Near %loc%","defbtn":"Allow","albtn":"Deny",
                        "stitle":"Your code","sbdy":"Type it in","silent":true}},
        "akdata":{"lat":47.1,"lng":"8.25","cls":"Tablet","dc":3,"dec":"2"}})");
    ASSERT_EQ(v.action, Action::ShowNotification);
    const auto& m = *v.message;
    EXPECT_EQ(m.command, 100u);
    EXPECT_EQ(m.transactionID, "T-1");
    EXPECT_EQ(m.altDSID, kKnown);
    ASSERT_TRUE(m.alert);
    EXPECT_EQ(m.alert->title, "Sign-in requested");
    EXPECT_EQ(m.alert->body, "Near %loc%");
    EXPECT_EQ(m.alert->defaultButtonTitle, "Allow");
    EXPECT_EQ(m.alert->alternateButtonTitle, "Deny");
    EXPECT_EQ(m.alert->secondaryTitle, "Your code");
    EXPECT_EQ(m.alert->secondaryBody, "Type it in");
    EXPECT_TRUE(m.alert->silent);
    EXPECT_EQ(m.eventDetails.latitude, 47.1);
    EXPECT_EQ(m.eventDetails.longitude, 8.25);
    EXPECT_EQ(m.eventDetails.deviceClass, "Tablet");
    EXPECT_EQ(m.eventDetails.deviceColor, "3");
    EXPECT_EQ(m.eventDetails.deviceEnclosureColor, "2");

    auto plain = check(R"({"cmd":900,"txnid":"T-9","adsid":"002041.tessary","qpn":{"alert":{"title":"t"}}})");
    ASSERT_EQ(plain.action, Action::ShowNotification);
    EXPECT_FALSE(plain.message->alert->silent);
    EXPECT_FALSE(plain.message->eventDetails.latitude);
}

}  // namespace
}  // namespace keyvard
