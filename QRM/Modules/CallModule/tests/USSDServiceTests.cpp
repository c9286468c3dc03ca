#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/USSDService.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

struct RecordingUssdDelegate : USSDService::MyDelegateBase {
    std::vector<std::string> calls;
    std::string imei;
    void mergeCalls() override { calls.push_back("mergeCalls"); }
    void endHeldCalls() override { calls.push_back("endHeldCalls"); }
    void endActiveAnswerOther() override { calls.push_back("endActiveAnswerOther"); }
    void endCallWithId(uint32_t id) override { calls.push_back("endCallWithId(" + std::to_string(id) + ")"); }
    void holdActiveAnswerOther() override { calls.push_back("holdActiveAnswerOther"); }
    void makeCallWithIdPrivate(uint32_t id) override { calls.push_back("makeCallWithIdPrivate(" + std::to_string(id) + ")"); }
    void explicitCallTransfer() override { calls.push_back("explicitCallTransfer"); }
    void activateCCBS(uint32_t id) override { calls.push_back("activateCCBS(" + std::to_string(id) + ")"); }
    void sendUSSDProcedure(const std::string& t) override { calls.push_back("sendUSSDProcedure(" + t + ")"); }
    std::string copyIMEI() override { return imei; }
};

class USSDServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
        delegate = std::make_shared<RecordingUssdDelegate>();
    }
    void TearDown() override {
        setClientEventSink(nullptr);
        DeviceTest::TearDown();
    }
    bool run(const std::string& text, bool calls) {
        CallInfo info;
        info.uuid = newCallUuid();
        info.phoneNumber = text;
        return USSDService::create(info, calls, delegate)->handleUSSDString();
    }
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<RecordingUssdDelegate> delegate;
};

TEST_F(USSDServiceTest, StringsWithAndWithoutCalls) {
    struct Case {
        const char* text;
        bool calls;
        bool consumed;
        std::vector<std::string> delegateCalls;
        std::vector<int32_t> events;
    } cases[] = {
        {"*#06#", false, true, {}, {11, 14}},
        {"*#06#", true, true, {}, {11, 14}},
        {"12", true, true, {"endCallWithId(2)"}, {}},
        {"5", true, true, {"activateCCBS(255)"}, {}},
        {"0", true, true, {"endHeldCalls"}, {}},
        {"3", true, true, {"mergeCalls"}, {}},
        {"23", true, true, {"makeCallWithIdPrivate(3)"}, {}},
        {"*3", true, false, {}, {}},
        {"7", true, true, {"sendUSSDProcedure(7)"}, {11}},
        {"7", false, true, {"sendUSSDProcedure(7)"}, {11}},
        {"12", false, false, {}, {}},
        {"*100#", false, true, {"sendUSSDProcedure(*100#)"}, {11}},
        {"12345", false, false, {}, {}},
        {"00", true, false, {}, {}},
        {"1", true, true, {"endActiveAnswerOther"}, {}},
        {"2", true, true, {"holdActiveAnswerOther"}, {}},
        {"4", true, true, {"explicitCallTransfer"}, {}},
        {"99", true, true, {"sendUSSDProcedure(99)"}, {11}},
        {"*3", false, false, {}, {}},
        {"#5", false, false, {}, {}},
        {"", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        delegate->calls.clear();
        sink->sent.clear();
        EXPECT_EQ(run(c.text, c.calls), c.consumed) << c.text << " calls " << c.calls;
        EXPECT_EQ(delegate->calls, c.delegateCalls) << c.text << " calls " << c.calls;
        EXPECT_EQ(sink->events(), c.events) << c.text << " calls " << c.calls;
    }
}

TEST_F(USSDServiceTest, RFExposureMessageNeedsTheProductsSarFigures) {
    auto& caps = getProductCapabilities();
    const std::string saved = caps.fSarText;
    caps.fSarText = "";
    // Without figures the code ends in '#' and goes to the network.
    EXPECT_TRUE(run("*#07#", false));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"sendUSSDProcedure(*#07#)"});
    EXPECT_EQ(sink->events(), std::vector<int32_t>{11});
    delegate->calls.clear();
    sink->sent.clear();
    caps.fSarText = "Head: 0.98 W/kg";
    EXPECT_TRUE(run("*#07#", false));
    caps.fSarText = saved;
    EXPECT_TRUE(delegate->calls.empty());
    ASSERT_EQ(sink->events(), (std::vector<int32_t>{11, 12, 13}));
    std::lock_guard lock(sink->mutex);
    std::string text = kestros::qpc::qpc_dictionary_get_string(sink->sent[1].n, "kFNKUSSDSessionString");
    EXPECT_NE(text.find("Head: 0.98 W/kg"), std::string::npos) << text;
    EXPECT_EQ(text.find("%@"), std::string::npos) << text;
}

TEST_F(USSDServiceTest, ImeiIsShownWhenKnownAndTheSessionEnds) {
    delegate->imei = "352099001761481";
    EXPECT_TRUE(run("*#06#", false));
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{11, 12, 13}));
}

TEST_F(USSDServiceTest, RFExposureCodeShowsTheMessageOnAProductWithASarValue) {
    auto& sar = getProductCapabilities().fSarText;
    const std::string saved = sar;
    sar = "1.19 W/kg";
    EXPECT_TRUE(run("*#07#", false));
    sar = saved;
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{11, 12, 13}));
    EXPECT_TRUE(delegate->calls.empty());
}

// The exceptions are looked up by the serving country; while it is unknown (always so without a
// baseband) no entry applies, not even one whose key the unknown value would end in.
TEST_F(USSDServiceTest, OperatorExceptionsNeedAKnownServingCountry) {
    namespace plist = kestros::plist;
    ASSERT_TRUE(kestros::prefs::setValue(
        "USSDExceptions",
        plist::Value::dictionary({{"535", plist::Value::array({plist::Value("77")})},
                                  {"000", plist::Value::array({plist::Value("77")})}}),
        "com.quillon.operator", "mobile", kestros::prefs::kAnyHost));
    EXPECT_TRUE(run("77", false));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"sendUSSDProcedure(77)"});
}

// Ending the client's view of a session does not end the session itself: its end still follows.
TEST_F(USSDServiceTest, TerminateLeavesTheSessionOpen) {
    CallInfo info;
    info.uuid = newCallUuid();
    info.phoneNumber = "*100#";
    auto dialled = USSDService::create(info, false, delegate);
    ASSERT_TRUE(dialled->handleUSSDString());
    sink->sent.clear();
    dialled->terminateSession();
    EXPECT_EQ(sink->events(), std::vector<int32_t>{15});
    dialled->handleUSSDReply("", true, false);
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{15, 14}));
    dialled->handleUSSDReply("", true, true);  // already ended: nothing more
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{15, 14}));
}

TEST_F(USSDServiceTest, NetworkIndicationsMakeTheSessionEvents) {
    auto service = USSDService::create(CallInfo(), false, delegate);
    service->handleUSSDIndication(true, "Balance: 5", USSDEncoding::UTF8, true);  // unsolicited: no session
    EXPECT_EQ(sink->events(), std::vector<int32_t>{12});
    EXPECT_TRUE(service->isUSSDResponseRequested());
    EXPECT_EQ(service->getUSSDString(), "Balance: 5");
    sink->sent.clear();
    CallInfo info;
    info.uuid = newCallUuid();
    info.phoneNumber = "*100#";
    auto dialled = USSDService::create(info, false, delegate);
    ASSERT_TRUE(dialled->handleUSSDString());
    dialled->handleUSSDReply("", false, true);
    dialled->handleUSSDIndication(false, "Done", USSDEncoding::UTF8, true);
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{11, 12, 13}));
    sink->sent.clear();
    dialled->terminateSession();
    EXPECT_EQ(sink->events(), std::vector<int32_t>{15});
}

}  // namespace
