/*
 * Calls the notification handler directly, without a controller, and checks what reaches the
 * client event sink: which event goes out, in what order, and what its dictionaries hold. A
 * recurring point is whether the CallInfo is valid: depending on the event, an invalid one means
 * that nothing is sent, or that the event goes out without its record. The public copy keeps the
 * record's shape but has the name and number blanked. Special-number session flags, the alternate
 * call list and the sink are global, so the tests put them back afterwards.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallNotificationsHandler.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "QRM/Modules/Common/SpecialNumbers.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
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
        // The flags are reached through free functions and outlive the handler, so all 32 bits are
        // cleared to keep an open session from leaking into the next test.
        clearSpecialNumberSessionFlags(0xffffffff);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingEventSink> sink;
    // Created together with the fixture and so before SetUp installs the sink; the handler
    // therefore has to find the sink when it sends, not when it is made.
    std::shared_ptr<CallNotificationsHandler> handler = CallNotificationsHandler::create();
};

TEST_F(CallNotificationsHandlerTest, UssdBeginEndsAnOpenSpecialNumberSessionFirst) {
    handler->sendUssdSessionBegin();
    EXPECT_EQ(sink->events(), std::vector<int32_t>{kFNKEventUSSDSessionBegin});
    sink->sent.clear();
    // Marks a special-number session as open. The next begin must first close it towards the
    // client, so that two sessions never overlap there, and must leave the flags at zero.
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
    // The first argument picks the direction: true gives the input event and false the output
    // event, with the same levels in both.
    handler->sendCallFrequencyLevelUpdate(true, info, levels);
    handler->sendCallFrequencyLevelUpdate(false, info, levels);
    EXPECT_EQ(sink->events(), (std::vector<int32_t>{kFNKEventCallInputFrequencyLevel, kFNKEventCallOutputFrequencyLevel}));
    std::lock_guard lock(sink->mutex);
    size_t len = 0;
    auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(sink->sent[0].n, "kFNKCallAudioFrequencyLevel", &len));
    // The length is asserted before the bytes are read, since the copy below relies on it.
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
        // The lambda writes to locals by reference and the result is checked without a drain, so
        // the handler must call it before returning.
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

// Gives each call a new uuid and fills in both fields that the public copy must blank, as well as
// the source, which it must keep.
CallInfo validCall() {
    CallInfo info;
    info.uuid = newCallUuid();
    info.phoneNumber = "+14085550112";
    info.callerName = "Ines Marrow";
    info.source = "app.dialer";
    return info;
}

// The record goes with the event and its public copy loses name and number; without a valid
// record the event still goes out, only without it.
TEST_F(CallNotificationsHandlerTest, CallEventsCarryTheRecordAndItsPublicCopy) {
    // The four sends end up as sent[0] to sent[3]: a valid record, an invalid one, an invalid one
    // with error 9, and a bare event.
    handler->sendCallNotification(kFNKEventCallStatus, validCall(), 0);
    handler->sendCallNotification(kFNKEventCallStatus, CallInfo(), 0);
    handler->sendCallNotification(kFNKEventCallControlError, CallInfo(), 9);
    handler->sendEventNotification(kFNKEventPowerRadioModuleOffError);
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->sent.size(), 4u);
    const auto& first = sink->sent[0];
    EXPECT_STREQ(qpc_dictionary_get_string(first.n, "kFNKCallSource"), "app.dialer");
    auto full = qpc_dictionary_get_dictionary(first.a, "kFNKCallProcessing");
    auto pub = qpc_dictionary_get_dictionary(first.p, "kFNKCallProcessing");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(pub, nullptr);
    EXPECT_STREQ(qpc_dictionary_get_string(full, "kCallName"), "Ines Marrow");
    EXPECT_STREQ(qpc_dictionary_get_string(full, "kPhoneNumber"), "+14085550112");
    EXPECT_STREQ(qpc_dictionary_get_string(pub, "kCallName"), "");
    EXPECT_STREQ(qpc_dictionary_get_string(pub, "kPhoneNumber"), "");
    EXPECT_STREQ(qpc_dictionary_get_string(pub, "kSource"), "app.dialer");
    // With no valid record there is nothing to blank either, so both the record and the public
    // copy are missing.
    EXPECT_EQ(qpc_dictionary_get_value(sink->sent[1].a, "kFNKCallProcessing"), nullptr);
    EXPECT_EQ(sink->sent[1].p, nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(sink->sent[2].n, "kFNKCallControlErrorCode"), 9);
    EXPECT_EQ(qpc_dictionary_get_count(sink->sent[3].n), 0u);
    EXPECT_EQ(qpc_dictionary_get_count(sink->sent[3].a), 0u);
}

TEST_F(CallNotificationsHandlerTest, CallControlErrorSendsACodeOnlyWithoutARecord) {
    struct Case {
        int32_t error;
        int64_t code;
    } cases[] = {{kCallRejected, 3}, {kInvalidNumberFormat, 2}, {kUnknownError, 1}, {77, 1}};
    for (const auto& c : cases) {
        sink->sent.clear();
        handler->sendCallControlError(CallInfo(), c.error);
        std::lock_guard lock(sink->mutex);
        ASSERT_EQ(sink->sent.size(), 1u);
        EXPECT_EQ(qpc_dictionary_get_int64(sink->sent[0].n, "kFNKCallControlErrorCode"), c.code) << c.error;
    }
    sink->sent.clear();
    handler->sendCallControlError(validCall(), kCallRejected);
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->sent.size(), 1u);
    // With a valid call the client gets the record instead of a code, so the key must be absent
    // and not merely zero.
    EXPECT_EQ(qpc_dictionary_get_value(sink->sent[0].n, "kFNKCallControlErrorCode"), nullptr);
    EXPECT_NE(qpc_dictionary_get_dictionary(sink->sent[0].a, "kFNKCallProcessing"), nullptr);
}

TEST_F(CallNotificationsHandlerTest, ToneStandardIgnoresCaseAndNeedsAValidCall) {
    struct Case {
        const char* standard;
        int64_t code;
    } cases[] = {{"CEPT", 1}, {"cept", 1}, {"Hk", 2}, {"HK", 2}, {"", 0}, {"ANSI", 0}};
    for (const auto& c : cases) {
        sink->sent.clear();
        handler->sendCallAudioToneRelay(validCall(), c.standard);
        std::lock_guard lock(sink->mutex);
        ASSERT_EQ(sink->sent.size(), 1u);
        EXPECT_EQ(qpc_dictionary_get_int64(sink->sent[0].n, "kFNKCallAudioToneStandard"), c.code) << c.standard;
    }
    sink->sent.clear();
    handler->sendCallAudioToneRelay(CallInfo(), "CEPT");
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(CallNotificationsHandlerTest, RecordFlagsAndTheOnlyCall) {
    auto list = std::make_shared<AlternateCallList>();
    // Installed while still empty, so that the first dictionary below shows the call alone.
    AlternateCallList::setInstance(list);
    CallInfo info = validCall();
    info.onlyCall = true;
    info.audioToneRelayFlag = static_cast<AudioToneRelayFlag>(2);
    auto alone = buildCallEventDictionary(info);
    EXPECT_TRUE(qpc_dictionary_get_bool(alone, "kIsTheOnlyCall"));
    // A relay flag of 2 comes out as false, so the field does not simply tell whether the flag is
    // non-zero.
    EXPECT_FALSE(qpc_dictionary_get_bool(alone, "kAudioToneRelayFlag"));
    CallUuid u{};
    ASSERT_TRUE(list->add("user@example.com", "", "", 0x08000000, 1000.0, 1, nullptr, u));
    // The record itself still says onlyCall; the alternate call just added to the list is what
    // turns the result to false.
    EXPECT_FALSE(qpc_dictionary_get_bool(buildCallEventDictionary(info), "kIsTheOnlyCall"));
    // Takes the list out again, or its entry would make calls in later tests look as if they were
    // not alone.
    AlternateCallList::setInstance(nullptr);
}

// One client hears an alternate call without a public twin; all clients get the blanked twin.
TEST_F(CallNotificationsHandlerTest, AlternateCallUpdatesToOneClientOrToAll) {
    // Log levels are set and the capture attached before anything is sent, because the test counts
    // log lines at the end.
    EveryLogLevel every("call");
    auto capture = carrier::testing::LogCapture::attach();
    AlternateCallInfo info;
    info.number = "user@example.com";
    CallUuid u{};
    u[0] = 1;
    // Any non-null object will do as the client connection, since the sink does not look at it.
    auto client = qpc_dictionary_create();
    // A non-null client sends to that client alone and a null one to all. Event 118 differs from
    // 115 in going out without a call record.
    handler->sendAlternateCallUpdate(client, 115, info, "src", u, 3);
    handler->sendAlternateCallUpdate(nullptr, 115, info, "src", u, 3);
    handler->sendAlternateCallUpdate(nullptr, 118, info, "src", u, 3);
    drain();
    {
        std::lock_guard lock(sink->mutex);
        ASSERT_EQ(sink->sent.size(), 3u);
        EXPECT_EQ(sink->sent[0].p, nullptr);
        auto pub = qpc_dictionary_get_dictionary(sink->sent[1].p, "kFNKCallProcessing");
        ASSERT_NE(pub, nullptr);
        EXPECT_STREQ(qpc_dictionary_get_string(pub, "kPhoneNumber"), "");
        EXPECT_EQ(qpc_dictionary_get_value(sink->sent[2].a, "kFNKCallProcessing"), nullptr);
    }
    // The three sends split into one to a single client and two to all; the one line about no
    // extra info belongs to event 118.
    EXPECT_EQ(capture->count("to specific client connection"), 1u);
    EXPECT_EQ(capture->count("to all registered"), 2u);
    EXPECT_EQ(capture->count("does not need any extra info. Sending."), 1u);
}

}  // namespace
