#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/AFRequestInfoVeloraAce.h"
#include "velorad/Daemon/VLDRemoteRequestHelper.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using af::AFRequestInfo;
using plist::Value;

class RequestInfoAceTest : public kestros::testing::DeviceTest {};

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(RequestInfoAceTest, TheFirstFieldThatIsSetMakesTheStartCommand) {
    struct Case {
        const char* name;
        AFRequestInfo info;
        std::optional<AFRequestInfo> remote;
        const char* expectedClass;  // nullptr: no command
    };
    AFRequestInfo textAndAction;
    textAndAction.text = "what is on at the Corran tonight";
    textAndAction.directAction = Value::dictionary({{"action", Value("open")}});
    AFRequestInfo action;
    action.directAction = Value::dictionary({{"action", Value("open")}});
    AFRequestInfo relavo;
    relavo.relavoRequestData = bytes("handover");
    AFRequestInfo corrected;
    corrected.correctedSpeech = "call Ansel Brook";
    corrected.correctedSpeechContext =
        Value::dictionary({{af::AFCorrectionContextInteractionIdKey, Value("I-4")}, {af::AFCorrectionContextSessionIdKey, Value("S-9")}});
    AFRequestInfo notified;
    notified.notifyState = 1;
    notified.text = "ignored: the phone's request counts";
    AFRequestInfo remoteText;
    remoteText.text = "start a run";
    AFRequestInfo remoteData;
    remoteData.relavoRequestData = bytes("from the phone");
    const Case cases[] = {
        {"text wins over a direct action", textAndAction, std::nullopt, "StartRequest"},
        {"a direct action", action, std::nullopt, "StartDirectActionRequest"},
        {"hand-over data", relavo, std::nullopt, "StartRelavoRequest"},
        {"corrected speech", corrected, std::nullopt, "SStartCorrectedSpeechRequest"},
        {"the phone's text", notified, remoteText, "StartRequest"},
        {"the phone's hand-over data", notified, remoteData, "StartRelavoRequest"},
        {"the phone's request without a helper", notified, std::nullopt, nullptr},
        {"nothing set", AFRequestInfo{}, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        VLDRemoteRequestHelper helper;
        helper.setRemoteRequestInfo(c.remote);
        AFRequestInfo info = c.info;
        auto command = vldRequestCommandWithRequestHelper(info, &helper);
        if (!c.expectedClass) {
            EXPECT_FALSE(command) << c.name;
            continue;
        }
        ASSERT_TRUE(command) << c.name;
        EXPECT_EQ(command->encodedClassName(), c.expectedClass) << c.name;
    }

    VLDRemoteRequestHelper helper;
    helper.setRemoteRequestInfo(remoteText);
    AFRequestInfo info = notified;
    EXPECT_EQ(VCOCast<VCOStartRequest>(vldRequestCommandWithRequestHelper(info, &helper))->utterance(), "start a run");
    info = corrected;
    auto speech = VCOCast<VCOSStartCorrectedSpeechRequest>(vldRequestCommandWithRequestHelper(info, nullptr));
    ASSERT_TRUE(speech);
    EXPECT_EQ(speech->utterance(), "call Ansel Brook");
    EXPECT_EQ(speech->interactionId(), "I-4");
    EXPECT_EQ(speech->sessionId(), "S-9");
    info = relavo;
    EXPECT_EQ(VCOCast<VCOStartRelavoRequest>(vldRequestCommandWithRequestHelper(info, nullptr))->relavoData(),
              bytes("handover"));
}

TEST_F(RequestInfoAceTest, APhoneRequestWithOnlyAURLGivesNoCommandAndKeepsTheURL) {
    AFRequestInfo remote;
    remote.relavoURLString = "https://tides.example.invalid/port-ellery";
    VLDRemoteRequestHelper helper;
    helper.setRemoteRequestInfo(remote);
    AFRequestInfo info;
    info.notifyState = 2;
    info.text = "secret words";
    EXPECT_FALSE(vldRequestCommandWithRequestHelper(info, &helper));
    EXPECT_EQ(info.relavoURLString, "https://tides.example.invalid/port-ellery");
    EXPECT_TRUE(logs().contains("Don't know how to make a request for this info"));
    // The log names the fields, not what the user typed.
    EXPECT_FALSE(logs().contains("secret words"));
}

TEST_F(RequestInfoAceTest, HandOverAndPhoneRequestsGetButtonOptions) {
    AFRequestInfo info;
    info.text = "hello";
    EXPECT_FALSE(vldRequestOptions(info));
    info.relavoRequestData = bytes("x");
    ASSERT_TRUE(vldRequestOptions(info));
    EXPECT_EQ(vldRequestOptions(info)->activationEvent, 1);
    AFRequestInfo notified;
    notified.notifyState = 0;
    ASSERT_TRUE(vldRequestOptions(notified));
    EXPECT_EQ(vldRequestOptions(notified)->activationEvent, 1);
}

TEST_F(RequestInfoAceTest, PayloadsSetTheirFieldOfTheRequestInfo) {
    AFRequestInfo info;
    auto session = VCOSessionRelavoPayload::create();
    session->setSessionRelavoData(bytes("state"));
    vldSetRelavoPayload(info, *session);
    EXPECT_EQ(info.relavoRequestData, bytes("state"));
    auto link = VCOURIRelavoPayload::create();
    link->setLink("https://harbour.example.invalid/");
    vldSetRelavoPayload(info, *link);
    EXPECT_EQ(info.relavoURLString, "https://harbour.example.invalid/");

    AFRequestInfo untouched;
    vldSetRelavoPayload(untouched, *VCOSyncAnchor::create());
    EXPECT_FALSE(untouched.relavoRequestData);
    EXPECT_FALSE(untouched.relavoURLString);
    EXPECT_TRUE(logs().contains("Don't know how to set push off request paylaod"));
}

TEST_F(RequestInfoAceTest, TheHelperReadsPayloadsAndActivityInfo) {
    auto session = VCOSessionRelavoPayload::create();
    session->setSessionRelavoData(bytes("state"));
    std::optional<Value> userInfo;
    std::optional<std::string> url;
    VLDRemoteRequestHelper::getInfoForRelavoPayload(session, &userInfo, &url);
    ASSERT_TRUE(userInfo);
    EXPECT_EQ(userInfo->getData("Data"), bytes("state"));
    EXPECT_FALSE(url);

    auto link = VCOURIRelavoPayload::create();
    link->setLink("https://harbour.example.invalid/");
    userInfo.reset();
    VLDRemoteRequestHelper::getInfoForRelavoPayload(link, &userInfo, nullptr);
    VLDRemoteRequestHelper::getInfoForRelavoPayload(link, nullptr, &url);
    EXPECT_FALSE(userInfo);
    EXPECT_EQ(url, "https://harbour.example.invalid/");
    // A session payload without data gives nothing.
    VLDRemoteRequestHelper::getInfoForRelavoPayload(VCOSessionRelavoPayload::create(), &userInfo, nullptr);
    EXPECT_FALSE(userInfo);

    auto request = VLDRemoteRequestHelper::requestWithActivityInfo(Value::dictionary({{"Data", Value::data(bytes("act"))}}));
    EXPECT_EQ(request->relavoData(), bytes("act"));
}

}  // namespace
