#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Common/CallPhoneNumberUtil.h"
#include "QRM/Modules/CallModule/tests/RecordingStatusDelegate.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class CallTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        EmergencyNumbers::resetInstanceForTesting();
        delegate = std::make_shared<RecordingStatusDelegate>();
        queue = kestros::dispatch::Queue::createSerial("CallController");
    }
    void TearDown() override {
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Call> make(const std::string& number) {
        auto c = Call::create(number, CallDirection::MobileOriginated, 0, "", delegate);
        c->init(number, false, false);
        return c;
    }
    std::shared_ptr<RecordingStatusDelegate> delegate;
    kestros::dispatch::QueuePtr queue;
};

TEST_F(CallTest, InitNormalisesTheNumberAndSplitsTheDtmfPart) {
    auto c = make("+1 (408) 555-1212,99");
    EXPECT_EQ(c->getPhoneNumber().getTypeOfNumber(), 145);
    EXPECT_EQ(c->getPhoneNumber().getDigits(), "14085551212");
    EXPECT_EQ(c->getCallInfo().phoneNumber, "+14085551212");
    EXPECT_EQ(c->getPhoneNumber().getPostDialDigits(), ",99");
    EXPECT_EQ(c->dtmfQueue().size(), 4u);  // , 9 9 !
    EXPECT_TRUE(c->isEmergency() == false);
    auto letters = make("1-555-FERNWAY");
    EXPECT_EQ(letters->getCallInfo().phoneNumber, "15553376929");
}

TEST_F(CallTest, ClassifiesNumbers) {
    struct Case {
        const char* text;
        PhoneNumberType type;
        int32_t clir;
    } cases[] = {
        {"911", kPhoneNumberEmergency, 3},
        {"", kPhoneNumberError, 3},
        {"12345678901234567890123456789012345678901", kPhoneNumberError, 3},
        {"*#06#", kPhoneNumberMMI, 3},
        {"*272911", kPhoneNumberNormal, 3},  // a priority call only once the dial path decides so
        {"##80614#", kPhoneNumberOMADMClear, 3},
        {"*31#4085551212", kPhoneNumberNormal, 1},
        {"#31#4085551212", kPhoneNumberNormal, 2},
        {"kLocalEmergencyNumber", kPhoneNumberEmergency, 3},
        {"kLocalEmergencyNumberTest", kPhoneNumberError, 3},  // no test number on this build
    };
    for (const auto& k : cases) {
        auto c = make(k.text);
        EXPECT_EQ(c->getPhoneNumberType(), k.type) << k.text;
        EXPECT_EQ(c->getCallInfo().clirMode, k.clir) << k.text;
    }
}

// A new call is classified like the client service's emergency-number check: the carrier's
// emergency-only rules, OTASP numbers and bare CLIR prefixes come out the same on both roads.
TEST_F(CallTest, InitClassifiesLikeTheEmergencyNumberCheck) {
    struct Case {
        const char* name;
        const char* text;
        bool emergencyOnly;
        std::map<std::string, kestros::plist::Value> carrier;
        PhoneNumberType type;
        int32_t clir;
    };
    using kestros::plist::Value;
    const Case cases[] = {
        {"whitelisted in emergency-only mode", "5551234", true,
         {{"e_only_whitelist", Value::array({"5551234"})}}, kPhoneNumberNormal, 3},
        {"blind dialling allowed", "5551234", true, {{"e_only_enabled", Value(false)}}, kPhoneNumberNormal, 3},
        {"neither", "5551234", true, {}, kPhoneNumberError, 3},
        {"OTASP in emergency-only mode", "*2281", true, {{"OTANumber", Value("*228")}}, kPhoneNumberOTASP, 3},
        {"bare CLIR prefix", "*31#", false, {}, kPhoneNumberNormal, 3},
        {"CLIR prefix before an emergency number", "#31#911", true, {}, kPhoneNumberEmergency, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCallPhoneNumberCarrierReader([&c](const std::string& key) -> std::optional<Value> {
            auto it = c.carrier.find(key);
            return it == c.carrier.end() ? std::nullopt : std::optional<Value>(it->second);
        });
        auto call = Call::create(c.text, CallDirection::MobileOriginated, 0, "", delegate);
        call->init(c.text, c.emergencyOnly, false);
        EXPECT_EQ(call->getPhoneNumberType(), c.type);
        EXPECT_EQ(call->getCallInfo().clirMode, c.clir);
        EXPECT_EQ(call->getPhoneNumber().getAllowedWhileEmergencyOnly(),
                  c.emergencyOnly && c.type == kPhoneNumberNormal);
    }
    setCallPhoneNumberCarrierReader(nullptr);
}

TEST_F(CallTest, TwoCallsHaveDifferentUuids) {
    auto a = make("1");
    auto b = make("2");
    ASSERT_TRUE(a->getUuid() && b->getUuid());
    EXPECT_NE(*a->getUuid(), *b->getUuid());
    EXPECT_EQ(a->getUuidString().size(), 36u);
}

TEST_F(CallTest, DtmfBurstsFollowSoftAndHardPauses) {
    auto c = make("4085551212,,22;#9");
    std::vector<std::string> sent;
    int changed = 0;
    c->dtmfQueue().setDigitsChangedNotifier([&] { ++changed; });
    auto send = [&](const std::vector<char>& d) { sent.emplace_back(d.begin(), d.end()); };
    EXPECT_EQ(c->getUpcomingHardPauseDigits(), "#9");
    queue->async([&] { c->sendSoftPauseDtmfOnActive(send, queue); });
    drain();
    advance(std::chrono::seconds(3));
    EXPECT_TRUE(sent.empty());
    advance(std::chrono::seconds(3));
    EXPECT_EQ(sent, std::vector<std::string>{"22"});
    c->processRemainingDtmf();
    EXPECT_TRUE(c->hasHardPause());
    EXPECT_EQ(c->getNextHardPauseDigits(), "#9");
    EXPECT_EQ(changed, 1);
    c->sendHardPauseDtmf(send);
    EXPECT_EQ(sent, (std::vector<std::string>{"22", "#9"}));
    c->processRemainingDtmf();
    EXPECT_FALSE(c->dtmfQueue().isPauseStringPending());
}

TEST_F(CallTest, ClearDuringSoftPauseStopsTheBurst) {
    auto c = make("5551212,12");
    std::vector<std::string> sent;
    auto send = [&](const std::vector<char>& d) { sent.emplace_back(d.begin(), d.end()); };
    queue->async([&] { c->sendSoftPauseDtmfOnActive(send, queue); });
    drain();
    c->clearDtmf();
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(sent.empty());
    // A hard pause that is pending is announced once more when cleared.
    auto h = make("5551212;12");
    int changed = 0;
    h->dtmfQueue().setDigitsChangedNotifier([&] { ++changed; });
    queue->async([&] { h->sendSoftPauseDtmfOnActive(send, queue); });
    drain();
    EXPECT_EQ(changed, 1);
    h->clearDtmf();
    EXPECT_EQ(changed, 2);
    h->clearDtmf();
    EXPECT_EQ(changed, 2);
}

TEST_F(CallTest, DigitsNeverReachTheLogs) {
    EveryLogLevel every("clm");
    auto capture = carrier::testing::LogCapture::attach();
    auto c = make("4085551212,7319");
    std::vector<std::string> sent;
    queue->async([&] { c->sendSoftPauseDtmfOnActive([&](const std::vector<char>& d) { sent.emplace_back(d.begin(), d.end()); }, queue); });
    drain();
    advance(std::chrono::seconds(3));
    ASSERT_EQ(sent, std::vector<std::string>{"7319"});
    EXPECT_EQ(c->dump().find("7319"), std::string::npos);
    drain();
    EXPECT_TRUE(capture->contains("Queing up burst of DTMF, count = 4"));
    EXPECT_FALSE(capture->contains("7319"));
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("7319"), std::string::npos) << line;
}

TEST_F(CallTest, EventsOfACallWithoutUuidReportTheMissingUuid) {
    EveryLogLevel every("call.Call");
    auto capture = carrier::testing::LogCapture::attach();
    auto c = Call::create("1", CallDirection::MobileOriginated, 0, "", delegate);
    c->stopDTMFDigit();  // names no UUID
    drain();
    EXPECT_EQ(capture->count("CFUUIDSharedRef is null!"), 0u);
    c->endPressed();
    c->callEnded();
    drain();
    EXPECT_EQ(capture->count("CFUUIDSharedRef is null!"), 2u);
}

TEST_F(CallTest, TimesAndDriverBookkeeping) {
    auto c = make("1");
    c->setEndTime();
    EXPECT_EQ(c->getCallInfo().endMonotonic, 0u);
    c->setDurationOffset(120);
    c->setStartTimeNow();
    c->setCallStatus(CallStatus::kActive);
    EXPECT_EQ(c->getDuration(), 120);
    c->setFirstDialCommandDriverType(CallCommandDriverType::IMS);
    c->setFirstDialCommandDriverType(CallCommandDriverType::Zentrel);
    EXPECT_EQ(c->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);
    c->updateCommandDriverType(CallCommandDriverType::IMS);
    EXPECT_EQ(c->getCommandDriverType(), CallCommandDriverType::IMS);
    std::string dump = c->dump();
    EXPECT_NE(dump.find("Cmd Driver Type:CallCommandDriverType::IMS\n"), std::string::npos);
    EXPECT_NE(dump.find("Creation timestamp (ms): "), std::string::npos);
}

}  // namespace
