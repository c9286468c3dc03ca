#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::af {
namespace {

using plist::Value;

class AFServicesTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        if (listener_) qpc::qpc_connection_cancel(listener_);
        if (client_) qpc::qpc_connection_cancel(client_);
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // The server's view of a peer presenting the entitlements.
    qpc::qpc_connection_t peerWith(const Value& entitlements) {
        listener_ = qpc::qpc_connection_create_mach_service("com.example.entitled", nullptr, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        auto seen = std::make_shared<qpc::qpc_connection_t>();
        qpc::qpc_connection_set_event_handler(listener_, [seen](qpc::qpc_object_t e) {
            if (qpc::qpc_get_type(e) == qpc::QPC_TYPE_CONNECTION) *seen = e;
        });
        qpc::qpc_connection_resume(listener_);
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(identity);
        client_ = qpc::qpc_connection_create_mach_service("com.example.entitled", nullptr, 0);
        qpc::qpc_connection_set_event_handler(client_, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(client_);
        drain();
        return *seen;
    }
    qpc::qpc_connection_t listener_, client_;
};

TEST_F(AFServicesTest, OnlyABooleanTrueEntitlementCounts) {
    struct Case {
        const char* what;
        Value value;
        bool has;
    } cases[] = {
        {"true", Value(true), true},
        {"false", Value(false), false},
        {"the string true", Value("true"), false},
        {"the number 1", Value(int64_t(1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = peerWith(Value::dictionary({{kAssistantClientEntitlement, c.value}}));
        ASSERT_TRUE(peer);
        EXPECT_EQ(AFConnectionHasEntitlement(peer, kAssistantClientEntitlement), c.has);
        EXPECT_FALSE(AFConnectionHasEntitlement(peer, kAssistantSettingsEntitlement));
        qpc::qpc_connection_cancel(listener_);
        qpc::qpc_connection_cancel(client_);
        drain();
    }
}


TEST(AFServiceValuesTest, ClientValuesReadBackAndAWrongTypeIsRefusedByName) {
    AFSpeechRequestOptions speech = AFSpeechRequestOptions::initWithActivationEvent(kAFSpeechEventButton);
    speech.audioFileType = 2;
    speech.releaseAudioSessionOnRecordingCompletion = true;
    auto speechBack = AFSpeechRequestOptionsFromPlist(AFSpeechRequestOptionsToPlist(speech));
    ASSERT_TRUE(speechBack);
    EXPECT_EQ(speechBack->activationEvent, kAFSpeechEventButton);
    EXPECT_EQ(speechBack->audioFileType, 2);
    EXPECT_TRUE(speechBack->releaseAudioSessionOnRecordingCompletion);

    // What steering a capture needs crosses over as well.
    AFSpeechRequestOptions steering;
    steering.useAutomaticEndpointing = false;
    steering.activationEventTime = 40.5;
    steering.expectedActivationEventTime = 40.25;
    steering.btDeviceAddress = "0A:1B:2C:3D:4E:5F";
    steering.serverCommandId = "CMD-9";
    steering.homeButtonUpFromBeep = 0.4;
    auto steeringBack = AFSpeechRequestOptionsFromPlist(AFSpeechRequestOptionsToPlist(steering));
    ASSERT_TRUE(steeringBack);
    EXPECT_FALSE(steeringBack->useAutomaticEndpointing);
    EXPECT_DOUBLE_EQ(steeringBack->activationEventTime, 40.5);
    EXPECT_DOUBLE_EQ(steeringBack->expectedActivationEventTime, 40.25);
    EXPECT_EQ(steeringBack->btDeviceAddress, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(steeringBack->serverCommandId, "CMD-9");
    EXPECT_EQ(steeringBack->homeButtonUpFromBeep, 0.4);
    EXPECT_TRUE(AFSpeechRequestOptionsFromPlist(Value::dictionary({}))->useAutomaticEndpointing) << "missing keys keep the defaults";

    AFDictationOptions dictation;
    dictation.transcriptionMode = 2;
    dictation.fieldLabel = "To:";
    auto dictationBack = AFDictationOptionsFromPlist(AFDictationOptionsToPlist(dictation));
    ASSERT_TRUE(dictationBack);
    EXPECT_EQ(dictationBack->transcriptionMode, 2);
    EXPECT_EQ(dictationBack->fieldLabel, "To:");
    dictation.languageCodeOverride = "fr-CA";
    dictation.secureOfflineOnly = true;
    dictation.context = Value::dictionary({{"applicationName", Value("Halvard Notes")}});
    dictationBack = AFDictationOptionsFromPlist(AFDictationOptionsToPlist(dictation));
    ASSERT_TRUE(dictationBack);
    EXPECT_EQ(dictationBack->languageCodeOverride, "fr-CA");
    EXPECT_TRUE(dictationBack->secureOfflineOnly);
    EXPECT_EQ(dictationBack->context, dictation.context);

    const AFVoiceInfo voice("en-GB", 2, true, "Orla", 1, "4.1", std::nullopt);
    auto voiceBack = AFVoiceInfoFromPlist(AFVoiceInfoToPlist(voice));
    ASSERT_TRUE(voiceBack);
    EXPECT_EQ(*voiceBack, voice);
    EXPECT_FALSE(AFVoiceInfoFromPlist(Value("en-GB"))) << "a voice is a dictionary";

    struct Case {
        const char* what;
        Value value;
        bool (*reads)(const Value&);
        const char* named;
    };
    const Case cases[] = {
        {"text as a number", Value::dictionary({{"text", Value::integer(int64_t(3))}}),
         [](const Value& v) { return bool(AFRequestInfoFromPlist(v)); }, "text"},
        {"eyes-free as a string", Value::dictionary({{"isEyesFree", Value("yes")}}),
         [](const Value& v) { return bool(AFSpeechRequestOptionsFromPlist(v)); }, "isEyesFree"},
        {"an unknown audio file type", Value::dictionary({{"audioFileType", Value::integer(int64_t(9))}}),
         [](const Value& v) { return bool(AFSpeechRequestOptionsFromPlist(v)); }, "audio file type"},
        {"a mode as a string", Value::dictionary({{"transcriptionMode", Value("place")}}),
         [](const Value& v) { return bool(AFDictationOptionsFromPlist(v)); }, "transcriptionMode"},
        {"a server command as a number", Value::dictionary({{"serverCommandId", Value::integer(int64_t(7))}}),
         [](const Value& v) { return bool(AFSpeechRequestOptionsFromPlist(v)); }, "serverCommandId"},
        {"an override as a list", Value::dictionary({{"languageCodeOverride", Value::array({Value("fr-CA")})}}),
         [](const Value& v) { return bool(AFDictationOptionsFromPlist(v)); }, "languageCodeOverride"},
        {"a voice's gender as a string", Value::dictionary({{"gender", Value("female")}}),
         [](const Value& v) { return bool(AFVoiceInfoFromPlist(v)); }, "gender"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.reads(c.value));
    }
    auto refused = AFSpeechRequestOptionsFromPlist(Value::dictionary({{"isEyesFree", Value("yes")}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), kAFServiceValueErrorDomain);
    EXPECT_NE(refused.error().localizedDescription().find("isEyesFree"), std::string::npos);

    auto error = AFErrorFromPlist(AFErrorToPlist(Error("com.quillon.assistant.error", 12, "gone")));
    ASSERT_TRUE(error && *error);
    EXPECT_TRUE((*error)->is("com.quillon.assistant.error", 12));
    EXPECT_FALSE(AFErrorFromPlist(Value::dictionary({{"domain", Value("x")}})));

    // A wrapped error keeps its cause and the cause's user info: the client reads a server's status there.
    Error cause("VLDVeloraConnectionErrorDomain", 0, "the server answered 503");
    cause.set("VLDVeloraConnectionHTTPErrorStatusCodeKey", int64_t(503)).set("final", true).set("wait", 2.5).set("text", std::string("busy"));
    Error wrapped("com.quillon.assistant.error", 4);
    wrapped.setUnderlying(cause);
    auto back = AFErrorFromPlist(AFErrorToPlist(wrapped));
    ASSERT_TRUE(back && *back);
    ASSERT_TRUE((*back)->underlying());
    const Error& readCause = *(*back)->underlying();
    EXPECT_TRUE(readCause.is("VLDVeloraConnectionErrorDomain", 0));
    EXPECT_EQ(readCause.userInfo(), cause.userInfo());
    // A broken cause refuses the whole error; a chain past eight causes is cut, not followed.
    EXPECT_FALSE(AFErrorFromPlist(Value::dictionary(
        {{"domain", Value("x")}, {"code", Value(1)}, {"underlying", Value::dictionary({{"domain", Value("y")}})}})));
    Value deep = Value::dictionary({{"domain", Value("d")}, {"code", Value(0)}});
    for (int i = 1; i < 40; ++i) deep = Value::dictionary({{"domain", Value("d")}, {"code", Value(i)}, {"underlying", deep}});
    auto cut = AFErrorFromPlist(deep);
    ASSERT_TRUE(cut && *cut);
    int depth = 0;
    for (auto e = (*cut)->underlying(); e; e = e->underlying()) ++depth;
    EXPECT_EQ(depth, 8);
}

}  // namespace
}  // namespace kestros::af
