#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/Common/SpecialNumbers.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

class CallNotificationsHandlerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        sink = std::make_shared<RecordingEventSink>();
        setClientEventSink(sink);
    }
    void TearDown() override {
        setClientEventSink(nullptr);
        clearSpecialNumberSessionFlags(0xffffffff);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingEventSink> sink;
    std::shared_ptr<CallNotificationsHandler> handler = CallNotificationsHandler::create();
};

TEST_F(CallNotificationsHandlerTest, UssdBeginEndsAnOpenSpecialNumberSessionFirst) {
    handler->sendUssdSessionBegin();
    EXPECT_EQ(sink->events(), std::vector<int32_t>{kFNKEventUSSDSessionBegin});
    sink->sent.clear();
    setSpecialNumberSessionFlags(kSpecialNumberFlagManufacturerMmi);
    handler->sendUssdSessionBegin();
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{kFNKEventUSSDSessionEnd, kFNKEventUSSDSessionBegin}));
    EXPECT_EQ(getSpecialNumberSessionFlags(), 0u);
}

TEST_F(CallNotificationsHandlerTest, FrequencyLevelsGoWithTheirCallOnly) {
    const std::vector<uint8_t> levels{1, 2, 3};
    handler->sendCallFrequencyLevelUpdate(true, CallInfo(), levels);  // no call: dropped
    EXPECT_TRUE(sink->events().empty());
    CallInfo info;
    info.uuid = newCallUuid();
    info.phoneNumber = "+14085550110";
    handler->sendCallFrequencyLevelUpdate(true, info, levels);
    handler->sendCallFrequencyLevelUpdate(false, info, levels);
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{kFNKEventCallInputFrequencyLevel, kFNKEventCallOutputFrequencyLevel}));
    std::lock_guard lock(sink->mutex);
    size_t len = 0;
    auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(sink->sent[0].n, "kFNKCallAudioFrequencyLevel", &len));
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + len), levels);
    EXPECT_NE(qpc_dictionary_get_dictionary(sink->sent[0].a, "kFNKCallProcessing"), nullptr);
    EXPECT_EQ(sink->sent[0].p, nullptr);  // no public twin
}

TEST_F(CallNotificationsHandlerTest, DialRequestNamesTypeAndProvider) {
    struct Case {
        uint32_t type, provider;
        const char* typeName;
        const char* providerName;
    };
    const Case cases[] = {
        {2, 1, "kFNKCallTypeVoicemail", "kFNKCallServiceProviderVisoral"},
        {8, 2, "kFNKCallTypeVOIP", "kFNKCallServiceProviderQuillonCalling"},
        {16, 3, "kFNKCallTypeAudioConference", ""},
        {1, 0, "kFNKCallTypeNormal", ""},
    };
    for (const auto& c : cases) {
        int32_t event = 0;
        qpc_object_t request;
        handler->sendCallServiceDialRequest("+14085550111", "app", c.type, c.provider,
                                            [&](int32_t e, const qpc_object_t& r) {
                                                event = e;
                                                request = r;
                                            });
        EXPECT_EQ(event, kFNKEventCallServiceRequestDial);
        EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceCallType"), c.typeName);
        EXPECT_STREQ(qpc_dictionary_get_string(request, "kFNKCallDialServiceProvider"), c.providerName);
    }
    EXPECT_TRUE(sink->events().empty());  // the reply carries it, not the client service
}

}  // namespace
