/*
 * Drives the call model and audio handlers with hand-built request dictionaries, then checks the
 * reply, the recording neighbours and the log. Requests steer a handler by the keys they hold, so
 * tests often leave a key out to see how absence differs from zero or false. The fixture installs
 * a controller but no alternate call list and no extra model bits; a test that needs them sets
 * them before calling the handler. Cases in a loop share the recorders, so what an earlier case
 * recorded has to be cleared or ignored.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/CallModelHandlers.h"

#include "QRM/Modules/Common/SpecialNumbers.h"
#include "Telvane/Source/TVNQpcServer/Handlers/AudioHandlers.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/CallsTestSupport.h"

namespace {

using namespace calls_testing;
using namespace kestros::qpc;
namespace h = call_model_handlers;

class CallModelTest : public HandlerTest {
protected:
    qpc_object_t reply = qpc_dictionary_create();
};

TEST_F(CallModelTest, DialWithoutCallTypesDialsNothing) {
    auto r = request();
    // A number with no kCallTypes key is refused: absence is not taken as type 0, which does dial
    // in the tests below.
    qpc_dictionary_set_string(r, "kPhoneNumber", "5551234");
    h::dial(r, reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kValid"));
    EXPECT_TRUE(controller->actions.empty());
}

TEST_F(CallModelTest, DialsNumbersThatFitTheBufferAndRefusesLongerOnes) {
    struct Case {
        size_t length;
        bool dialled;
    };
    // 254 and 255 stand on either side of the limit: 254 characters and a terminating null take
    // 255 bytes. 4000 is far beyond it and must be refused in the same way.
    for (const Case& c : {Case{254, true}, Case{255, false}, Case{4000, false}}) {
        controller->actions.clear();
        // Without a new reply, kValid and kUuid from the 254 case could make the refused lengths
        // look dialled.
        reply = qpc_dictionary_create();
        auto r = request();
        qpc_dictionary_set_string(r, "kPhoneNumber", std::string(c.length, '5').c_str());
        qpc_dictionary_set_int64(r, "kCallTypes", 0);
        h::dial(r, reply);
        EXPECT_EQ(qpc_dictionary_get_bool(reply, "kValid"), c.dialled) << c.length;
        EXPECT_EQ(controller->lastNumber.size(), c.dialled ? c.length : controller->lastNumber.size());
        EXPECT_EQ(qpc_dictionary_get_data(reply, "kUuid", nullptr) != nullptr, c.dialled);
    }
    EXPECT_TRUE(logged("ERROR: phone number is too long and is not supported; aborting dial request"));
}

TEST_F(CallModelTest, CallTypesSelectNormalEmergencyAndVoicemail) {
    struct Case {
        int64_t types;
        bool dialled;
        bool emergency;
    };
    // Type 0 dials normally and 2 dials with the emergency argument set. 7 includes the bit of 2,
    // since 7 is 4 + 2 + 1, yet it must not dial, so one matching bit is not enough.
    for (const Case& c : {Case{0, true, false}, Case{2, true, true}, Case{1, false, false}, Case{7, false, false}}) {
        controller->actions.clear();
        auto r = request();
        qpc_dictionary_set_string(r, "kPhoneNumber", "112");
        qpc_dictionary_set_int64(r, "kCallTypes", c.types);
        h::dial(r, reply);
        EXPECT_EQ(!controller->actions.empty(), c.dialled) << c.types;
        // lastEmergency keeps the value of the last dial that got through: after type 2 it is
        // still true while 1 and 7 run, so it means something only when this case dialled.
        if (c.dialled) {
            EXPECT_EQ(controller->lastEmergency, c.emergency) << c.types;
        }
    }
    // Voicemail needs the registration model, which this device lacks.
    EXPECT_TRUE(logged("Telephony Not Ready. Cannot dial"));
}

TEST_F(CallModelTest, DialLogsTheNumberOnlyByItsLength) {
    auto r = request();
    qpc_dictionary_set_string(r, "kPhoneNumber", "4085551212");
    qpc_dictionary_set_int64(r, "kCallTypes", 0);
    h::dial(r, reply);
    ASSERT_TRUE(qpc_dictionary_get_bool(reply, "kValid"));
    EXPECT_EQ(controller->lastNumber, "4085551212");
    EXPECT_TRUE(logged("## FNKDial <10 characters>, (empty)"));
    EXPECT_TRUE(logged("dial(num: <10 characters>,"));
    // The last seven digits also catch a log line that shows only part of the number.
    EXPECT_FALSE(logged("5551212"));
}

TEST_F(CallModelTest, DialWithoutCallControllerIsNotReady) {
    setSharedCallController(nullptr);
    auto r = request();
    qpc_dictionary_set_string(r, "kPhoneNumber", "5551234");
    qpc_dictionary_set_int64(r, "kCallTypes", 0);
    h::dial(r, reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kValid"));
    EXPECT_TRUE(logged("Telephony Not Ready. Cannot dial"));
}

TEST_F(CallModelTest, CookieWalkGoesFromCallModelCallsToAlternateCalls) {
    // Bit 0 is added in the tests that expect the handlers to use the alternate call list; the
    // fixture's own mask leaves it clear.
    setRadioModelMask(kNoBasebandMask | 0x1);
    controller->calls = {callInfo(1, "111"), callInfo(2, "222")};
    auto list = installAlternateList();
    AlternateCallInfo alt;
    alt.uuid = uuidOf(7);
    alt.start = 10;
    // 12.5 - 10 gives 2.5, and the walk expects kCallDuration 3, so the fraction goes up and is
    // not cut off.
    alt.end = 12.5;
    list->calls = {alt};

    std::vector<std::vector<uint8_t>> seen;
    int64_t cookie = 0;
    // Three calls and the empty answer take four steps. The fifth only bounds the loop: a walk
    // that never ended would collect five entries and fail the size check below.
    for (int step = 0; step < 5; ++step) {
        auto r = request();
        qpc_dictionary_set_int64(r, "kCallTypes", 0x1f);
        qpc_dictionary_set_int64(r, "kCallCookie", cookie);
        auto rep = qpc_dictionary_create();
        h::getNextCallInfo(r, rep);
        size_t length = 0;
        auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(rep, "kUuid", &length));
        // A reply without kUuid ends the walk, and it has to be completely empty, without even a
        // cookie to go on from.
        if (!bytes) {
            EXPECT_EQ(qpc_dictionary_get_count(rep), 0u);
            break;
        }
        seen.emplace_back(bytes, bytes + length);
        cookie = qpc_dictionary_get_int64(rep, "kCallCookie");
        if (seen.size() == 3) {
            EXPECT_EQ(qpc_dictionary_get_int64(rep, "kCallDuration"), 3);
        }
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0][0], 1);
    EXPECT_EQ(seen[1][0], 2);
    EXPECT_EQ(seen[2][0], 7);
}

TEST_F(CallModelTest, CookieWalkWithoutCallsAnswersEmpty) {
    auto r = request();
    qpc_dictionary_set_int64(r, "kCallTypes", 0x1f);
    h::getNextCallInfo(r, reply);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
}

// callInfo fills in number, name and country code, so their absence is the handler's doing, while
// kUuid still comes back. The request is a bare dictionary with no client behind it, which counts
// as one without spi.
TEST_F(CallModelTest, RecordsForClientsWithoutSpiLeaveOutNumberNameAndCountry) {
    controller->calls = {callInfo(1, "111")};
    auto r = request();
    qpc_dictionary_set_int64(r, "kCallTypes", 1);
    h::getNextCallInfo(r, reply);
    EXPECT_NE(qpc_dictionary_get_data(reply, "kUuid", nullptr), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(reply, "kPhoneNumber"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(reply, "kCallName"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(reply, "kISOCountryCode"), nullptr);
}

TEST_F(CallModelTest, AllCallInfoListsAlternateCallsOnlyForTheirTypes) {
    setRadioModelMask(kNoBasebandMask | 0x1);
    controller->calls = {callInfo(1, "111")};
    auto list = installAlternateList();
    list->calls = {AlternateCallInfo{}};
    struct Case {
        int64_t types;
        size_t count;
    };
    // The controller's call is listed for all four values. Types 4 and 0x10 add the alternate
    // call, 1 + 1 = 2, while 0 and 1 do not.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{4, 2}, Case{0x10, 2}}) {
        auto r = request();
        qpc_dictionary_set_int64(r, "kCallTypes", c.types);
        auto rep = qpc_dictionary_create();
        h::getAllCallInfo(r, rep);
        EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(rep, "kCallArray")), c.count) << c.types;
    }
    // With nothing to list, kCallArray is still present as an empty array, unlike getNextCallInfo,
    // whose reply is then empty. The alternate list still holds its call, but this request names
    // no type that would include it.
    controller->calls.clear();
    auto rep = qpc_dictionary_create();
    h::getAllCallInfo(request(), rep);
    ASSERT_NE(qpc_dictionary_get_array(rep, "kCallArray"), nullptr);
    EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(rep, "kCallArray")), 0u);
}

TEST_F(CallModelTest, AddCallBuildsFlagsAndRefusesOtherStatusesAndTypes) {
    setRadioModelMask(kNoBasebandMask | 0x1);
    auto list = installAlternateList();
    struct Case {
        int64_t status;
        int64_t type;
        const char* address;
        bool connected;
        int64_t machError;
        uint64_t flags;
    };
    // Status 3 with type 4 gives bit 28, 0x10000003. Status 4 with type 16 gives bits 31 and 24,
    // 0x81000004. In the third row, where a call is connected, status 4 comes out as 7 and type 8
    // gives bits 31 and 27, 0x88000007. An empty address adds 0x20000. Statuses 5 and 7 and type 2
    // are refused with kMachError 4.
    const Case cases[] = {
        {3, 4, "a@b", false, 0, 3 | (1ull << 28)},
        {4, 16, "a@b", false, 0, 4 | (1ull << 31) | (1ull << 24)},
        {4, 8, "a@b", true, 0, 7 | (1ull << 31) | (1ull << 27)},
        {3, 4, "", false, 0, 3 | (1ull << 28) | 0x20000},
        {5, 4, "a@b", false, 4, 0},
        {7, 4, "a@b", false, 4, 0},
        {3, 2, "a@b", false, 4, 0},
    };
    for (const auto& c : cases) {
        controller->connected = c.connected;
        auto r = request();
        qpc_dictionary_set_int64(r, "kCallStatus", c.status);
        qpc_dictionary_set_int64(r, "kCallTypes", c.type);
        qpc_dictionary_set_string(r, "kAddress", c.address);
        auto rep = qpc_dictionary_create();
        h::addCall(r, rep);
        EXPECT_EQ(qpc_dictionary_get_int64(rep, "kMachError"), c.machError) << c.status << "/" << c.type;
        if (c.machError == 0) {
            EXPECT_EQ(static_cast<uint64_t>(qpc_dictionary_get_int64(rep, "kCallFlags")), c.flags);
            EXPECT_EQ(list->addedFlags, c.flags);
        }
    }
}

TEST_F(CallModelTest, AddCallAndRegisterServiceWithoutAlternateCallList) {
    auto r = request();
    qpc_dictionary_set_int64(r, "kCallStatus", 3);
    h::addCall(r, reply);
    // With no list the handler writes nothing into the reply, not even kMachError; registerService
    // does answer an error, 45 in kPosixError.
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    EXPECT_TRUE(logged("kAlternateCallListModel not running. Returning"));
    auto rep = qpc_dictionary_create();
    h::registerService(request(), rep);
    EXPECT_EQ(qpc_dictionary_get_int64(rep, "kPosixError"), 45);
}

TEST_F(CallModelTest, AlternateCallsOfAnotherClientAreLeftAlone) {
    setRadioModelMask(kNoBasebandMask | 0x1);
    auto list = installAlternateList();
    // The same four calls are made first for a stranger and then for the owner. Nothing may reach
    // the list in the first round, and four actions must in the second.
    for (bool owner : {false, true}) {
        list->owns = owner;
        list->actions.clear();
        auto r = request();
        setUuid(r, uuidOf(5));
        qpc_dictionary_set_string(r, "kSource", "handset");
        h::end(r);
        h::answer(r);
        qpc_dictionary_set_int64(r, "kCallStatus", 6);
        h::updateCallStatus(r);
        h::unregisterService(r);
        EXPECT_EQ(list->actions.size(), owner ? 4u : 0u) << owner;
    }
    // Reads the owner's round, the last one run: end, answer, update, unregister, so index 2 is
    // the update. The request holds no start time, and the list then receives 978307200 rather
    // than 0.
    EXPECT_EQ(list->actions[2], "update 6 978307200");
}

TEST_F(CallModelTest, EndFormsFollowTheKeysPresent) {
    controller->calls = {callInfo(1, "111")};
    struct Case {
        bool uuid;
        int64_t cause;  // -2: no cause key
        bool source;
        const char* action;
    };
    // Without kUuid the handler uses endAllCalls. A cause of -1 counts as no cause and takes the
    // plain endCall path, while 17 is passed on with the call.
    const Case cases[] = {
        {false, -2, false, "endAllCalls"},
        {true, -2, false, "endCall"},
        {true, -1, false, "endCall"},
        {true, 17, false, "endCallWithCause 17"},
    };
    for (const auto& c : cases) {
        controller->actions.clear();
        auto r = request();
        if (c.uuid) setUuid(r, uuidOf(1));
        if (c.cause != -2) qpc_dictionary_set_int64(r, "kDisconnectCauseCode", c.cause);
        h::end(r);
        ASSERT_EQ(controller->actions.size(), 1u);
        EXPECT_EQ(controller->actions[0], c.action);
    }
}

TEST_F(CallModelTest, HoldResumeSwapAndMergeAnswerWhatWasDone) {
    controller->calls = {callInfo(1, "111")};
    struct Case {
        std::optional<CallUuid> uuid;
        bool hasKey;
        bool answer;
    };
    // No uuid gives an empty reply, an unknown one gives the key with false, and the uuid of the
    // listed call gives true.
    for (const Case& c : {Case{std::nullopt, false, false}, Case{uuidOf(3), true, false}, Case{uuidOf(1), true, true}}) {
        for (auto handler : {&h::resumeHeld, &h::swap}) {
            auto r = request();
            if (c.uuid) setUuid(r, *c.uuid);
            auto rep = qpc_dictionary_create();
            handler(r, rep);
            EXPECT_EQ(qpc_dictionary_get_count(rep), c.hasKey ? 1u : 0u);
            EXPECT_EQ(qpc_dictionary_get_bool(rep, "kCallResumeHeld") || qpc_dictionary_get_bool(rep, "kCallSwap"),
                      c.answer);
        }
    }
    EXPECT_TRUE(logged("No UUID, return"));
    setSharedCallController(nullptr);
    h::addHeldToMultiPartyCall(request(), reply);
    ASSERT_NE(qpc_dictionary_get_value(reply, "kCallAddHeldToMultiPartyCall"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kCallAddHeldToMultiPartyCall"));
}

TEST_F(CallModelTest, SupportsVoiceCallIsAnsweredByWhetherTheModelTookIt) {
    auto r = request();
    qpc_dictionary_set_bool(r, "kCallSupportsVoiceCall", true);
    h::setPropertySync(r, reply);
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "kCallSupportsVoiceCall"));
    // The same request, still asking for true, now answers false: the reply reports whether a
    // controller took the setting and does not echo the requested value.
    setSharedCallController(nullptr);
    auto rep = qpc_dictionary_create();
    h::setPropertySync(r, rep);
    ASSERT_NE(qpc_dictionary_get_value(rep, "kCallSupportsVoiceCall"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(rep, "kCallSupportsVoiceCall"));
}

TEST_F(CallModelTest, CaptureDescriptionTakesThePlaceOfTheUssdReply) {
    setRadioModelMask(kNoBasebandMask | 0x3000);
    // While this flag is set, kUssdString reads as the prompt and not as the controller's "network
    // text", and the next response goes to the radio access as a dump reason. That response clears
    // the flag, so the redirection lasts for one answer.
    setSpecialNumberSessionFlags(kSpecialNumberFlagCaptureDescription);
    auto r = request();
    qpc_dictionary_set_bool(r, "kUssdString", true);
    h::getProperty(r, reply);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kUssdString"), "Please add a description for this capture:");
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "kUssdResponseRequested"));

    auto response = request();
    qpc_dictionary_set_string(response, "kUssdString", "Calls Dropped");
    h::sendUssdResponse(response);
    EXPECT_EQ(radio->dumpReasons, std::vector<std::string>{"Calls Dropped"});
    EXPECT_TRUE(controller->ussdResponses.empty());
    EXPECT_EQ(getSpecialNumberSessionFlags(), 0u);

    // The next reply is a USSD reply again.
    h::sendUssdResponse(response);
    EXPECT_EQ(controller->ussdResponses, std::vector<std::string>{"Calls Dropped"});
}

TEST_F(CallModelTest, ManufacturerMmiReplyIsLowerCasedAndThenSentAsUssd) {
    setRadioModelMask(kNoBasebandMask | 0x3000 | 0x10000);
    setSpecialNumberSessionFlags(kSpecialNumberFlagManufacturerMmi);
    auto r = request();
    qpc_dictionary_set_string(r, "kUssdString", "YES Please");
    h::sendUssdResponse(r);
    // Both receivers get the text: the radio access in lower case, the controller as typed. The
    // capture description above, by contrast, is kept from the controller.
    EXPECT_EQ(radio->mmiReplies, std::vector<std::string>{"yes please"});
    EXPECT_EQ(controller->ussdResponses, std::vector<std::string>{"YES Please"});
}

TEST_F(CallModelTest, UssdReplyWithoutRegistrationModelDoesNothing) {
    auto r = request();
    qpc_dictionary_set_string(r, "kUssdString", "1");
    h::sendUssdResponse(r);
    // The response stays undelivered although a controller is installed, but reading kUssdString
    // below still returns the controller's text.
    EXPECT_TRUE(controller->ussdResponses.empty());
    auto rep = qpc_dictionary_create();
    auto p = request();
    qpc_dictionary_set_bool(p, "kUssdString", true);
    h::getProperty(p, rep);
    EXPECT_STREQ(qpc_dictionary_get_string(rep, "kUssdString"), "network text");
}

TEST_F(CallModelTest, CallManagementStateWithoutModelIsNeutral) {
    setSharedCallController(nullptr);
    auto r = request();
    qpc_dictionary_set_bool(r, "kCallManagementState", true);
    h::getProperty(r, reply);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 14u);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kFNKCallManagementExpectedCallSubType"), "kFNKCallSubTypeTelephony");
}

TEST_F(CallModelTest, EmergencyNumbers) {
    struct Case {
        const char* number;
        bool valid;
    };
    for (const Case& c : {Case{"112", true}, Case{"911", true}, Case{"5551234", false}, Case{"", false}}) {
        auto r = request();
        qpc_dictionary_set_string(r, "kPhoneNumber", c.number);
        auto rep = qpc_dictionary_create();
        h::getIsValidEmergencyNumber(r, rep);
        EXPECT_EQ(qpc_dictionary_get_bool(rep, "kIsValidEmergencyNumber"), c.valid) << c.number;
    }
}

TEST_F(CallModelTest, VoiceMuteChangesOnlyWithTheAudioModel) {
    namespace a = audio_handlers;
    a::getVoiceMute(request(), reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kAudioMuteState"));
    auto set = request();
    qpc_dictionary_set_bool(set, "kAudioMuteState", true);
    a::setVoiceMute(set);
    a::getVoiceMute(request(), reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kAudioMuteState"));
    // The same set request is sent again after only the mask has changed. Its success shows that
    // the earlier false came from the missing audio bit and not from a malformed request.
    setRadioModelMask(kNoBasebandMask | a::kAudioModel);
    a::setVoiceMute(set);
    a::getVoiceMute(request(), reply);
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "kAudioMuteState"));
}

}  // namespace

namespace {
TEST_F(CallModelTest, VoicemailWithoutAnyPilotNumberIsNotDialled) {
    // With this bit set a voicemail request gets past the not-ready answer, and the lack of a
    // number stops it with its own log text before the controller is asked to dial.
    setRadioModelMask(kNoBasebandMask | h::kVoicemailModel);
    auto r = request();
    qpc_dictionary_set_int64(r, "kCallTypes", 1);
    h::dial(r, reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kValid"));
    EXPECT_TRUE(controller->actions.empty());
    EXPECT_TRUE(logged("Cannot dial voicemail, did not find voicemail number."));
}
}  // namespace
