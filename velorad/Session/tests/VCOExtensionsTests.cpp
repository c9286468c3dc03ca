/*
 * Exercises the helpers that carry speech options, dictation options, recording details, failures
 * and corrections between the af types and the vco command objects. A typical test builds an
 * options or recording object, creates an empty command, runs one helper and reads the command's
 * optional fields back, often after presetting a value to see whether the helper clears, keeps or
 * replaces it. The fixture puts a Bluetooth headset on the current route, matching the port that
 * the recording builder uses. Preferences, notify state, device answers and captured logs live
 * outside the test bodies, so tests set or clear them before the call they check. The timing tests
 * also need a first-buffer timestamp, because the other times are measured from it.
 */
#include <gtest/gtest.h>

#include "kestros/af/AFError.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Session/VLDVCOExtensions.h"
#include "velorad/Speech/VLDRecordingInfo.h"

namespace {

using namespace kestros;
namespace vco = kestros::vco;

// Tests that expect the codec VCOSCodecOPUS_Mono_16000Hz depend on all three settings here: the
// format, the single channel and the 16000.0 rate.
plist::Value opus16k() {
    return plist::Dictionary()
        .set(audio::AVFormatIDKey, plist::Value(int64_t(audio::kAudioFormatOpus)))
        .set(audio::AVNumberOfChannelsKey, plist::Value(int64_t(1)))
        .set(audio::AVSampleRateKey, plist::Value(16000.0));
}

// The alert start comes before the recording start, the reverse of what a reader may expect, and
// both are doubles, so swapped arguments still compile. A time of 0 stands for a time that is not
// known, and a recording built here has no first-buffer timestamp until the test sets one.
std::shared_ptr<VLDRecordingInfo> recording(int32_t style, double alertStart, double start,
                                            std::optional<plist::Value> trigger = std::nullopt) {
    return VLDRecordingInfo::initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(false, false, false, style, opus16k(),
                                               std::string(audio::AVAudioSessionPortBluetoothHFP), trigger, alertStart,
                                               start);
}

class VCOExtensionsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The port type has to be the one passed by recording(), hands-free Bluetooth; the name
        // and address given here are the ones the tests later expect as headsetName and
        // headsetAddress.
        audio::AVAudioSession::sharedInstance().setCurrentRoute(
            {{{audio::AVAudioSessionPortBluetoothHFP, "Heron Pods", "5A:01:C3:9E:44:10"}}, {}});
    }
    // State is stored under the notification's name, not in the token, so a short-lived
    // registration is enough to write it. The ASSERT leaves just this helper when it fails; the
    // calling test carries on.
    void setRingerState(uint64_t state) {
        int token = -1;
        ASSERT_EQ(notify::notify_register_check(kVLDRingerStateNotification, &token), notify::NOTIFY_STATUS_OK);
        notify::notify_set_state(token, state);
        notify::notify_cancel(token);
    }
};

// Several events share one origin: 2, 3, 9 and 10 are all the remote button, and 8 and 11 are both
// the voice trigger. Event 7 lies inside the mapped range yet has no origin, so the mapping can't
// be reduced to a range check.
TEST_F(VCOExtensionsTest, SpeechEventsGiveTheirOriginsAndUnknownOnesClearIt) {
    struct Case {
        int64_t event;
        const char* origin;
    };
    const Case cases[] = {
        {1, vco::VCOInputOriginHomeButtonValue},       {2, vco::VCOInputOriginRemoteButtonValue},
        {3, vco::VCOInputOriginRemoteButtonValue},     {9, vco::VCOInputOriginRemoteButtonValue},
        {10, vco::VCOInputOriginRemoteButtonValue},    {4, vco::VCOInputOriginAssistantSpeechButtonValue},
        {5, vco::VCOInputOriginServerGeneratedValue},  {6, vco::VCOInputOriginMotionGestureValue},
        {8, vco::VCOInputOriginVoiceTriggerValue},     {11, vco::VCOInputOriginVoiceTriggerValue},
        {0, nullptr}, {7, nullptr}, {12, nullptr}, {-1, nullptr},
    };
    for (const auto& c : cases) {
        auto command = vco::VCOSStartSpeechRequest::create();
        // With an origin already present, an unknown event has to remove it actively; on a fresh
        // command the nullptr cases would pass even if the helper did nothing.
        command->setOrigin(std::string("Stale"));
        vldSetAFSpeechEvent(*command, c.event);
        SCOPED_TRACE(c.event);
        if (c.origin) EXPECT_EQ(command->origin(), c.origin);
        else EXPECT_FALSE(command->origin());
    }
}

// Three rules are combined here. Eyes-free is an OR of the option and the preference, partial
// results are an AND of the option and the preference, and trigger information from the options
// gives way to what the command already holds.
TEST_F(VCOExtensionsTest, SpeechRequestOptionsFillEyesFreePartialResultsAndTheTriggerInfoOnlyWhenMissing) {
    af::AFSpeechRequestOptions options;
    options.activationEvent = 8;
    options.useStreamingDictation = true;
    options.isInitialBringUp = true;
    options.voiceTriggerEventInfo = plist::Dictionary().set("from", plist::Value("options"));

    auto request = vco::VCOSStartSpeechRequest::create();
    vldSetAFSpeechRequestOptions(*request, &options);
    EXPECT_EQ(request->origin(), vco::VCOInputOriginVoiceTriggerValue);
    EXPECT_FALSE(request->eyesFree());
    EXPECT_FALSE(request->enablePartialResults()) << "streaming dictation is off in the preferences";
    EXPECT_TRUE(request->wasLaunchedForRequest());
    EXPECT_EQ(request->voiceTriggerEventInfo(), options.voiceTriggerEventInfo);

    // Both preferences are now on while the options stay the same, so any change from the first
    // request comes from the preferences alone.
    af::_RIVevodazuvudSetValueForKey(af::kAFAlwaysEyesFreeEnabledKey, plist::Value(true));
    af::_RIVevodazuvudSetValueForKey(af::kAFStreamingDictationEnabledKey, plist::Value(true));
    auto preset = vco::VCOSStartSpeechRequest::create();
    plist::Value own = plist::Dictionary().set("from", plist::Value("command"));
    // The command's own trigger information is set before the helper runs; the different "from"
    // value shows afterwards which of the two survived.
    preset->setVoiceTriggerEventInfo(own);
    vldSetAFSpeechRequestOptions(*preset, &options);
    EXPECT_TRUE(preset->eyesFree());
    EXPECT_TRUE(preset->enablePartialResults());
    EXPECT_EQ(preset->voiceTriggerEventInfo(), own);

    // The sources are swapped: eyes-free now comes from the option with its preference removed,
    // and streaming is off in the options while its preference is still on. Eyes-free stays true
    // and partial results become false, which separates the OR from the AND.
    options.useStreamingDictation = false;
    options.isEyesFree = true;
    af::_RIVevodazuvudSetValueForKey(af::kAFAlwaysEyesFreeEnabledKey, std::nullopt);
    vldSetAFSpeechRequestOptions(*preset, &options);
    EXPECT_TRUE(preset->eyesFree());
    EXPECT_FALSE(preset->enablePartialResults());

    // Without options: no origin, and a request is eyes-free only by the preference.
    vldSetAFSpeechRequestOptions(*preset, nullptr);
    // This command carried an origin, eyes-free and launched-for-request from the earlier calls,
    // so null options must reset those fields and not merely skip them.
    EXPECT_FALSE(preset->origin());
    EXPECT_FALSE(preset->eyesFree());
    EXPECT_FALSE(preset->wasLaunchedForRequest());

    // Other start-speech commands take only the origin and the trigger information.
    auto dictation = vco::VCOSStartSpeechDictation::create();
    vldSetAFSpeechRequestOptions(*dictation, &options);
    EXPECT_EQ(dictation->origin(), vco::VCOInputOriginVoiceTriggerValue);
    EXPECT_EQ(dictation->voiceTriggerEventInfo(), options.voiceTriggerEventInfo);
    // The options still ask for eyes-free, so the missing property shows that the dictation was
    // never given one, not even a false value.
    EXPECT_FALSE(dictation->hasProperty("eyesFree"));
}

// Trigger information has two sources with different precedence. On a speech request the
// recording's value replaces the one from the options, while a dictation keeps the value from the
// options, although the same recording is applied to both.
TEST_F(VCOExtensionsTest, TheRecordingFillsTheAudioFieldsAndARequestTakesItsTriggerInfo) {
    plist::Value fromRecording = plist::Dictionary().set("from", plist::Value("recording"));
    auto info = recording(2, 0, 0, fromRecording);
    af::AFSpeechRequestOptions options;
    options.voiceTriggerEventInfo = plist::Dictionary().set("from", plist::Value("options"));

    auto request = vco::VCOSStartSpeechRequest::create();
    // The options go first so that the recording has something to overwrite; in the opposite order
    // the options would find the field filled and leave it, and the test could not tell replacing
    // from filling.
    vldSetAFSpeechRequestOptions(*request, &options);
    vldSetVLDRecordingInfo(*request, *info);
    EXPECT_EQ(request->codec(), int64_t(vco::VCOSCodecOPUS_Mono_16000Hz));
    EXPECT_EQ(request->audioSource(), vco::VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue);
    EXPECT_EQ(request->headsetName(), "Heron Pods");
    EXPECT_EQ(request->headsetAddress(), "5A:01:C3:9E:44:10");
    EXPECT_FALSE(request->deviceIdentifier());
    EXPECT_EQ(request->voiceTriggerEventInfo(), fromRecording);

    auto dictation = vco::VCOSStartSpeechDictation::create();
    vldSetAFSpeechRequestOptions(*dictation, &options);
    vldSetVLDRecordingInfo(*dictation, *info);
    EXPECT_EQ(dictation->voiceTriggerEventInfo(), options.voiceTriggerEventInfo);

    // A recording without a codec leaves none on the command.
    request->setCodec(int64_t(vco::VCOSCodecSpeex_NB_Quality7));
    vldSetVLDRecordingInfo(*request, *VLDRecordingInfo::initWithDictationCodec(false, std::nullopt));
    EXPECT_FALSE(request->codec());
    EXPECT_FALSE(request->audioSource());
    // The request still held the recording's trigger information from the first call. A recording
    // without any clears it, unlike the options, which leave an existing value alone.
    EXPECT_FALSE(request->voiceTriggerEventInfo());
}

// The language model is the command's own language string, and a voice search counts as a
// dictation here. A plain speech request gives no value.
TEST_F(VCOExtensionsTest, OnlyADictationHasALanguageModel) {
    auto dictation = vco::VCOSStartSpeechDictation::create();
    dictation->setLanguage(std::string("nl-NL"));
    EXPECT_EQ(vld_languageModel(*dictation), "nl-NL");
    auto search = vco::VCOSStartVoiceSearchRequest::create();
    search->setLanguage(std::string("de-AT"));
    EXPECT_EQ(vld_languageModel(*search), "de-AT");
    EXPECT_FALSE(vld_languageModel(*vco::VCOSStartSpeechRequest::create()));
}

// One function returns both kinds of command: without search types the result is a plain
// dictation, and with at least one search flag it is a voice search that still carries the
// dictation fields. Callers tell them apart with VCOCast.
TEST_F(VCOExtensionsTest, DictationOptionsFillADictationAndSearchTypesMakeAVoiceSearch) {
    af::_RIVevodazuvudSetValueForKey(af::kAFStreamingDictationEnabledKey, plist::Value(true));
    af::AFDictationOptions options;
    options.applicationName = "com.example.notes";
    options.applicationVersion = "4.1";
    options.fieldLabel = "Title";
    options.fieldIdentifier = "title-field";
    options.interactionIdentifier = "INT-7";
    options.requestIdentifier = "REQ-42";
    // These are raw option numbers that the helper maps to strings: 8 must come out as the e-mail
    // address keyboard, and 11 further down as the emergency call return key.
    options.keyboardType = 8;
    options.returnKeyType = 11;
    options.prefixText = "Dear ";
    options.postfixText = ",";
    options.selectedText = "Sir";
    options.inlineItemList = plist::Value::array({plist::Value("Oskar")});
    options.voiceTriggerEventInfo = plist::Dictionary().set("score", plist::Value(0.5));

    auto dictation = vldStartSpeechDictationWithAFDictationOptions(options);
    EXPECT_FALSE(vco::VCOCast<vco::VCOSStartVoiceSearchRequest>(dictation));
    EXPECT_EQ(dictation->applicationName(), "com.example.notes");
    EXPECT_EQ(dictation->applicationVersion(), "4.1");
    EXPECT_EQ(dictation->fieldLabel(), "Title");
    EXPECT_EQ(dictation->fieldId(), "title-field");
    EXPECT_EQ(dictation->interactionId(), "INT-7");
    EXPECT_EQ(dictation->aceId(), "REQ-42");
    EXPECT_EQ(dictation->keyboardType(), vco::VCOSStartSpeechDictationFieldKeyboardTypeEmailAddressValue);
    EXPECT_EQ(dictation->keyboardReturnKey(), vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyEmergencyCallValue);
    EXPECT_EQ(dictation->prefixText(), "Dear ");
    EXPECT_EQ(dictation->postfixText(), ",");
    EXPECT_EQ(dictation->selectedText(), "Sir");
    // This test sets no streaming field on the options; the preference turned on at the top is
    // what it relies on for partial results.
    EXPECT_TRUE(dictation->enablePartialResults());
    EXPECT_EQ(dictation->inlineItemList(), options.inlineItemList);
    EXPECT_EQ(dictation->voiceTriggerEventInfo(), options.voiceTriggerEventInfo);

    // The search types are bit flags and may be combined. Two flags give two entries, compared as
    // a vector, so voice search before web search is part of the expectation.
    options.voiceSearchTypeOptions = af::kAFVoiceSearchTypeVoiceSearch | af::kAFVoiceSearchTypeWebSearch;
    options.voiceSearchHeaderFields = plist::Dictionary().set("X-Region", plist::Value("north"));
    options.voiceSearchQueryParameters = plist::Dictionary().set("safe", plist::Value("on"));
    auto search = vco::VCOCast<vco::VCOSStartVoiceSearchRequest>(vldStartSpeechDictationWithAFDictationOptions(options));
    // The cast gives an empty result for a plain dictation, so the test must stop here before the
    // pointer is used.
    ASSERT_TRUE(search);
    EXPECT_EQ(search->searchTypes(),
              (std::vector<std::string>{vco::VCOSearchTypeVOICE_SEARCHValue, vco::VCOSearchTypeWEB_SEARCHValue}));
    EXPECT_EQ(search->headers(), options.voiceSearchHeaderFields);
    EXPECT_EQ(search->queryParameters(), options.voiceSearchQueryParameters);
    EXPECT_EQ(search->fieldLabel(), "Title");

    // A single flag is enough for a voice search, and the list then holds that one entry with no
    // placeholder for the flag that is not set.
    options.voiceSearchTypeOptions = af::kAFVoiceSearchTypeWebSearch;
    search = vco::VCOCast<vco::VCOSStartVoiceSearchRequest>(vldStartSpeechDictationWithAFDictationOptions(options));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->searchTypes(), (std::vector<std::string>{vco::VCOSearchTypeWEB_SEARCHValue}));
}

// Option numbers start at 1 in both tables. The nullptr rows probe 0, the number just past the end
// (14 for keyboards, 12 for return keys) and -1, so a table lookup without both bounds checks
// would be caught.
TEST_F(VCOExtensionsTest, EveryKeyboardTypeAndReturnKeyHasItsValueAndOthersHaveNone) {
    struct Case {
        int64_t option;
        const char* value;  // none expected: nullptr
    };
    const Case keyboards[] = {
        {1, vco::VCOSStartSpeechDictationFieldKeyboardTypeDefaultValue},
        {2, vco::VCOSStartSpeechDictationFieldKeyboardTypeASCIICapableValue},
        {3, vco::VCOSStartSpeechDictationFieldKeyboardTypeAlphabetValue},
        {4, vco::VCOSStartSpeechDictationFieldKeyboardTypeNumbersAndPunctuationValue},
        {5, vco::VCOSStartSpeechDictationFieldKeyboardTypeNumberPadValue},
        {6, vco::VCOSStartSpeechDictationFieldKeyboardTypeDecimalPadValue},
        {7, vco::VCOSStartSpeechDictationFieldKeyboardTypeURLValue},
        {8, vco::VCOSStartSpeechDictationFieldKeyboardTypeEmailAddressValue},
        {9, vco::VCOSStartSpeechDictationFieldKeyboardTypePhonePadValue},
        {10, vco::VCOSStartSpeechDictationFieldKeyboardTypeNamePhonePadValue},
        {11, vco::VCOSStartSpeechDictationFieldKeyboardTypeTwitterValue},
        {12, vco::VCOSStartSpeechDictationFieldKeyboardTypeWebSearchValue},
        {13, vco::VCOSStartSpeechDictationFieldKeyboardTypeAssistantValue},
        {0, nullptr}, {14, nullptr}, {-1, nullptr},
    };
    const Case returnKeys[] = {
        {1, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyDefaultValue},
        {2, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyGoValue},
        {3, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyGoogleValue},
        {4, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyJoinValue},
        {5, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyNextValue},
        {6, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyRouteValue},
        {7, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeySearchValue},
        {8, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeySendValue},
        {9, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyYahooValue},
        {10, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyDoneValue},
        {11, vco::VCOSStartSpeechDictationFieldKeyboardReturnKeyEmergencyCallValue},
        {0, nullptr}, {12, nullptr}, {-1, nullptr},
    };
    for (const auto& c : keyboards) {
        SCOPED_TRACE("keyboard type " + std::to_string(c.option));
        // New options for each row keep one row's value from reaching the next and leave every
        // other field at its default.
        af::AFDictationOptions options;
        options.keyboardType = c.option;
        auto d = vldStartSpeechDictationWithAFDictationOptions(options);
        if (c.value) EXPECT_EQ(d->keyboardType(), c.value);
        else EXPECT_FALSE(d->keyboardType());
    }
    for (const auto& c : returnKeys) {
        SCOPED_TRACE("return key " + std::to_string(c.option));
        af::AFDictationOptions options;
        options.returnKeyType = c.option;
        // The return key has its own numbering: 11 is a Twitter keyboard in the first table but an
        // emergency call key here, so the two mappings can't share a lookup.
        auto d = vldStartSpeechDictationWithAFDictationOptions(options);
        if (c.value) EXPECT_EQ(d->keyboardReturnKey(), c.value);
        else EXPECT_FALSE(d->keyboardReturnKey());
    }
}

// The parent is reachable through vldParentRequest but must stay out of the command's property
// dictionary, because it is a local link and not part of the command's content.
TEST_F(VCOExtensionsTest, APronunciationRequestKeepsItsParentWithoutSendingIt) {
    auto pronunciation = vco::VCOSStartPronunciationRequest::create();
    EXPECT_FALSE(vldParentRequest(*pronunciation));
    auto parent = vco::VCOSStartSpeechRequest::create();
    // A distinctive id makes the parent easy to find in the dictionary's text if any part of it
    // ends up there.
    parent->setAceId(std::string("PARENT-1"));
    vldSetParentRequest(*pronunciation, parent);
    EXPECT_EQ(vldParentRequest(*pronunciation), parent);
    EXPECT_FALSE(pronunciation->dictionary().description().find("PARENT-1") != std::string::npos);
}

// Each row fills a single field on both commands and leaves the rest unset, so a field that the
// comparison forgets makes its own row fail. Two unset values count as equal.
TEST_F(VCOExtensionsTest, AnUpdateDiffersAtTheFirstRouteOrDeviceFieldThatDiffers) {
    auto start = vco::VCOSStartSpeechRequest::create();
    auto update = vco::VCOSUpdateAudioInfo::create();
    EXPECT_FALSE(vldIsDifferentFromStartSpeech(*update, *start)) << "nothing set on either";

    using Setter = void (*)(vco::VCOSStartSpeech&, vco::VCOSUpdateAudioInfo&, bool);
    struct Case {
        const char* field;
        Setter set;
    };
    const Case cases[] = {
        {"audioSource", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             // This row differs by leaving the update's value out instead of giving another
             // string, so a value missing on one side has to count as a difference.
             s.setAudioSource(std::string("a")); u.setAudioSource(d ? std::optional<std::string>() : std::string("a")); }},
        {"deviceIdentifier", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setDeviceIdentifier(std::string("a")); u.setDeviceIdentifier(std::string(d ? "b" : "a")); }},
        {"deviceModel", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setDeviceModel(std::string("a")); u.setDeviceModel(std::string(d ? "b" : "a")); }},
        {"dspStatus", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setDspStatus(std::string("a")); u.setDspStatus(std::string(d ? "b" : "a")); }},
        {"headsetAddress", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setHeadsetAddress(std::string("a")); u.setHeadsetAddress(std::string(d ? "b" : "a")); }},
        {"headsetId", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setHeadsetId(std::string("a")); u.setHeadsetId(std::string(d ? "b" : "a")); }},
        {"headsetName", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             s.setHeadsetName(std::string("a")); u.setHeadsetName(std::string(d ? "b" : "a")); }},
        {"codec", [](vco::VCOSStartSpeech& s, vco::VCOSUpdateAudioInfo& u, bool d) {
             // The codec is the one integer field in the table, so its pair is 2 against 8 where
             // the others compare strings.
             s.setCodec(int64_t(2)); u.setCodec(int64_t(d ? 8 : 2)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto s = vco::VCOSStartSpeechRequest::create();
        auto u = vco::VCOSUpdateAudioInfo::create();
        // The equal case runs first on the same pair. The second call writes the same start value
        // again, so the update's field is the one thing that changes between the two results.
        c.set(*s, *u, false);
        EXPECT_FALSE(vldIsDifferentFromStartSpeech(*u, *s));
        c.set(*s, *u, true);
        EXPECT_TRUE(vldIsDifferentFromStartSpeech(*u, *s));
    }
}

// A known alert style is reason enough to create a recording info. Style 1 maps to the explicit
// value None, which is a value of its own and differs from having no alert type.
TEST_F(VCOExtensionsTest, AnUpdateTakesTheAudioFieldsAndAKnownAlertStyleEvenWithoutTimestamps) {
    auto info = recording(1, 0, 0);
    info->setTriggeredTwoShotVesperon(true);
    auto update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *info, nullptr);
    EXPECT_EQ(update->codec(), int64_t(vco::VCOSCodecOPUS_Mono_16000Hz));
    EXPECT_EQ(update->audioSource(), vco::VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue);
    EXPECT_EQ(update->headsetName(), "Heron Pods");
    EXPECT_TRUE(update->triggeredTwoShotVesperon());
    auto recordingInfo = update->recordingInfo();
    ASSERT_TRUE(recordingInfo);
    EXPECT_EQ(recordingInfo->alertType(), vco::VCOSRecordingInfoAlertTypeNoneValue);
    EXPECT_FALSE(recordingInfo->hasProperty("ringerSwitchOff")) << "this daemon's mute mode is unknown";
    // No observer is passed, so the mute mode is logged as 0, the unknown mode, and the ringer
    // switch is left out instead of being reported as on or off.
    EXPECT_TRUE(logs().contains("muteMode = 0"));
    EXPECT_TRUE(logs().contains("audioAlertStyle = 1"));
    EXPECT_TRUE(logs().contains("VCOSRecordingInfo.alertType = None"));
    // No first-buffer timestamp was set, so the timing part has no baseline and logs none.
    EXPECT_FALSE(logs().contains("firstBufferTimestamp (baseline)"));
}

// Style 0 gives no alert type, there is no observer, and the times lack a baseline, so nothing is
// left to record. The helper must then neither create a recording info nor swap the existing one
// for a copy.
TEST_F(VCOExtensionsTest, AnUpdateWithNothingKnownLeavesTheCommandsRecordingInfo) {
    auto info = recording(0, 5, 6);  // timings without a baseline count for nothing
    auto update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *info, nullptr);
    EXPECT_FALSE(update->recordingInfo());

    auto existing = vco::VCOSRecordingInfo::create();
    existing->setAlertType(std::string(vco::VCOSRecordingInfoAlertTypeBeepValue));
    update->setRecordingInfo(existing);
    vldUpdateWithRecordingInfo(*update, *info, nullptr);
    // Comparing with the very object set above shows that it was left in place; when something is
    // known, the command gets a different object.
    EXPECT_EQ(update->recordingInfo(), existing);
}

// A ringer state of 0 means muted and any other value means ringing, as 1 and 7 both show. The
// observer turns the state into a mute mode, logged as 2 for ringing, and the helper turns that
// into ringerSwitchOff.
TEST_F(VCOExtensionsTest, TheRingerStateComesFromTheMuteModeObserver) {
    VLDSystemMuteModeObserver observer;
    int changes = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kVLDMuteModeDidChangeNotification, &observer, [&](const notify::Notification&) { ++changes; });
    // With style 0 and no times, the ringer state is the sole reason for a recording info to
    // appear, so the ASSERT in the loop fails if the observer is ignored.
    auto info = recording(0, 0, 0);
    struct Case {
        uint64_t ringerState;
        bool switchOff;
    };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{7, false}}) {
        setRingerState(c.ringerState);
        auto update = vco::VCOSUpdateAudioInfo::create();
        vldUpdateWithRecordingInfo(*update, *info, nullptr, &observer);
        ASSERT_TRUE(update->recordingInfo());
        EXPECT_EQ(update->recordingInfo()->ringerSwitchOff(), c.switchOff) << c.ringerState;
    }
    // State 0 moves the mode from unknown to muted, 1 moves it to ringing, and 7 keeps it at
    // ringing. Three writes thus give two notifications.
    EXPECT_EQ(changes, 2) << "muted, then ringing; ringing again is no change";
    EXPECT_TRUE(logs().contains("VCOSRecordingInfo.ringerSwitchOff = 1"));
    EXPECT_TRUE(logs().contains("muteMode = 2"));
    // The callback holds a reference to the local counter and the default center outlives this
    // test, so the registration has to be removed before the counter goes away.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    // Building an observer on the stack doesn't make it the shared one, so the tests that pass no
    // observer still see an unknown mute mode.
    EXPECT_EQ(VLDSystemMuteModeObserver::sharedInstance(), nullptr);
}

TEST_F(VCOExtensionsTest, TimingsAreMillisecondsAfterTheFirstBufferAndMayBeNegative) {
    af::AFSpeechRequestOptions button;
    button.activationEvent = 1;
    button.homeButtonDownEventTime = 9.75;

    auto early = recording(2, 9.875, 9.5);
    early->setFirstBufferTimestamp(10.0);
    auto update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *early, &button);
    auto r = update->recordingInfo();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->buttonDowntime(), -250);
    EXPECT_EQ(r->activationTime(), -500);
    EXPECT_FALSE(r->zeroLatencyLaunch());
    EXPECT_EQ(r->activationAudioAlertStartTime(), -125);
    // The alert style picks the field for the alert start: style 2 fills the audio one and style 3
    // the haptic one, and the other stays empty.
    EXPECT_FALSE(r->activationHapticAlertStartTime());
    EXPECT_EQ(r->alertType(), vco::VCOSRecordingInfoAlertTypeBeepValue);
    EXPECT_TRUE(logs().contains("firstBufferTimestamp (baseline) = 10.000000"));
    EXPECT_TRUE(logs().contains("VCOSRecordingInfo.zeroLatencyLaunch = 0"));

    auto late = recording(3, 10.5, 10.25);
    late->setFirstBufferTimestamp(10.0);
    af::AFSpeechRequestOptions trigger;
    trigger.activationEvent = 8;
    // A button time is supplied on purpose with event 8, so its absence from the result must come
    // from the event and not from a missing time.
    trigger.homeButtonDownEventTime = 9.0;
    update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *late, &trigger);
    r = update->recordingInfo();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->buttonDowntime()) << "only a button press has a button-down time";
    EXPECT_EQ(r->activationTime(), 250);
    // Recording began 250 ms after the first buffer here and 500 ms before it in the early case;
    // the flag is expected to be true here and false there.
    EXPECT_TRUE(r->zeroLatencyLaunch());
    EXPECT_EQ(r->activationHapticAlertStartTime(), 500);
    EXPECT_FALSE(r->activationAudioAlertStartTime());
    EXPECT_EQ(r->alertType(), vco::VCOSRecordingInfoAlertTypeVibrationValue) << "no haptic engine";
    EXPECT_TRUE(logs().contains("VCOSRecordingInfo.activationHapticAlertStartTime = 500"));

    // The same style 3 is reported as vibration or haptic depending on this device answer. The
    // update is reused, so the new alert type has to replace the one stored by the previous call.
    device::setAnswerForTests("HasHapticEngine", plist::Value(true));
    vldUpdateWithRecordingInfo(*update, *late, &trigger);
    EXPECT_EQ(update->recordingInfo()->alertType(), vco::VCOSRecordingInfoAlertTypeHapticValue);
    device::clearAnswersForTests();
}

// The log text and the stored field differ for early times: the field holds the signed -250, while
// the log prints 18446744073709551366, which is 18446744073709551616 - 250. Timestamps are printed
// in seconds with six decimals.
TEST_F(VCOExtensionsTest, TimingLogsShowEachTimestampAndItsMillisecondsUnsigned) {
    af::AFSpeechRequestOptions button;
    button.activationEvent = 1;
    button.homeButtonDownEventTime = 9.75;
    struct Case {
        double start, alertStart;
        std::vector<std::string> lines;
    };
    // An unsigned conversion shows a time before the first buffer as 2^64 minus its milliseconds.
    const Case cases[] = {
        {9.5, 9.875,
         {"homeButtonDownTimestamp = 9.750000", "VCOSRecordingInfo.buttonDowntime = 18446744073709551366",
          "startRecordingTimestamp = 9.500000", "VCOSRecordingInfo.activationTime = 18446744073709551116",
          "activationAlertStartTimestamp = 9.875000",
          "VCOSRecordingInfo.activationAudioAlertStartTime = 18446744073709551491"}},
        {10.25, 10.5,
         {"startRecordingTimestamp = 10.250000", "VCOSRecordingInfo.activationTime = 250",
          "activationAlertStartTimestamp = 10.500000", "VCOSRecordingInfo.activationAudioAlertStartTime = 500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Earlier rows would otherwise leave lines that satisfy this row's search.
        logs().clear();
        auto info = recording(2, c.alertStart, c.start);
        info->setFirstBufferTimestamp(10.0);
        auto update = vco::VCOSUpdateAudioInfo::create();
        vldUpdateWithRecordingInfo(*update, *info, &button);
        for (const auto& line : c.lines) EXPECT_TRUE(logs().contains(line)) << line;
    }
}

// Observer, button event, haptic style and baseline are all supplied so that one call goes through
// each logging branch. The audio alert start is the exception, since style 3 logs the haptic line
// in its place.
TEST_F(VCOExtensionsTest, UpdateLogsAreInfoInTheSpeechContext) {
    VLDSystemMuteModeObserver observer;
    setRingerState(1);
    af::AFSpeechRequestOptions button;
    button.activationEvent = 1;
    button.homeButtonDownEventTime = 9.75;
    auto info = recording(3, 9.875, 9.5);
    info->setFirstBufferTimestamp(10.0);
    // Clearing comes after the observer and the recording are set up, because the loop at the end
    // judges every captured message and should see those of the update alone.
    logs().clear();
    auto update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *info, &button, &observer);

    const auto messages = logs().messages();
    const auto priorities = logs().priorities();
    for (const char* expected : {"muteMode = 2", "VCOSRecordingInfo.ringerSwitchOff = 0", "audioAlertStyle = 3",
                                 "VCOSRecordingInfo.alertType = ", "firstBufferTimestamp (baseline) = ",
                                 "homeButtonDownTimestamp = ", "VCOSRecordingInfo.buttonDowntime = ",
                                 "startRecordingTimestamp = ", "VCOSRecordingInfo.activationTime = ",
                                 "VCOSRecordingInfo.zeroLatencyLaunch = ", "activationAlertStartTimestamp = ",
                                 "VCOSRecordingInfo.activationHapticAlertStartTime = "})
        EXPECT_TRUE(logs().contains(std::string("[Assistant:Speech] ") + expected)) << expected;
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(messages.empty());
    for (size_t i = 0; i < messages.size(); ++i) {
        // Messages and priorities are parallel lists, so the same index refers to one log call.
        EXPECT_EQ(priorities[i], log::kInfo) << messages[i];
        EXPECT_TRUE(messages[i].starts_with("[Assistant:Speech] ")) << messages[i];
    }
}

// The values 4 and -1 lie just outside the known styles 0 to 3. The raw number is still logged and
// the missing alert type prints as (null), but no recording info is created from it.
TEST_F(VCOExtensionsTest, AnAlertStyleOutsideTheKnownOnesLogsNullAndChangesNothing) {
    for (int32_t style : {4, -1}) {
        SCOPED_TRACE(style);
        logs().clear();
        auto update = vco::VCOSUpdateAudioInfo::create();
        vldUpdateWithRecordingInfo(*update, *recording(style, 0, 0), nullptr);
        EXPECT_TRUE(logs().contains("audioAlertStyle = " + std::to_string(style)));
        EXPECT_TRUE(logs().contains("VCOSRecordingInfo.alertType = (null)"));
        EXPECT_FALSE(update->recordingInfo());
    }
}

// The alert start is measured for styles 2 and 3. For styles 0 and 1 its timestamp may be logged,
// but it neither fills a field nor counts as a change.
TEST_F(VCOExtensionsTest, OnlySoundAndHapticStylesTimeTheAlertStart) {
    // No start time and no mute mode: the alert start is all there is to record.
    auto silent = recording(0, 10.5, 0);
    silent->setFirstBufferTimestamp(10.0);
    auto update = vco::VCOSUpdateAudioInfo::create();
    vldUpdateWithRecordingInfo(*update, *silent, nullptr);
    EXPECT_FALSE(update->recordingInfo()) << "an alert start without an alert is no change";
    EXPECT_TRUE(logs().contains("activationAlertStartTimestamp = 10.500000"));

    auto none = recording(1, 10.5, 0);
    none->setFirstBufferTimestamp(10.0);
    // The same update is used again; it still has no recording info after the silent recording, so
    // what appears now comes from style 1.
    vldUpdateWithRecordingInfo(*update, *none, nullptr);
    auto r = update->recordingInfo();
    ASSERT_TRUE(r) << "the alert type alone is a change";
    EXPECT_EQ(r->alertType(), vco::VCOSRecordingInfoAlertTypeNoneValue);
    EXPECT_FALSE(r->hasProperty("activationAudioAlertStartTime"));
    EXPECT_FALSE(r->hasProperty("activationHapticAlertStartTime"));
}

// Truncation is told apart from both alternatives: 9.9981 is -1.9 ms and gives -1 where rounding
// down would give -2, and 12.3456789 is 2345.6789 ms and gives 2345 where rounding to nearest
// would give 2346. Fractions on either side of zero, 0.4 and -0.4, both become 0.
TEST_F(VCOExtensionsTest, FractionalMillisecondsTruncateTowardZero) {
    struct Case {
        double time;
        int64_t milliseconds;
    };
    const Case cases[] = {{10.0019, 1}, {9.9981, -1}, {10.0004, 0}, {9.9996, 0}, {12.3456789, 2345}};
    af::AFSpeechRequestOptions button;
    button.activationEvent = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        button.homeButtonDownEventTime = c.time;
        // One time serves as alert start and recording start, and as the button time above, so all
        // three fields have to follow the same conversion.
        auto info = recording(2, c.time, c.time);
        info->setFirstBufferTimestamp(10.0);
        auto update = vco::VCOSUpdateAudioInfo::create();
        vldUpdateWithRecordingInfo(*update, *info, &button);
        auto r = update->recordingInfo();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->buttonDowntime(), c.milliseconds);
        EXPECT_EQ(r->activationTime(), c.milliseconds);
        EXPECT_EQ(r->activationAudioAlertStartTime(), c.milliseconds);
    }
}

// When there is something to add, the helper fills a copy and stores that on the command. Fields
// it doesn't touch carry over, such as the activation time of 77, and whoever still holds the
// earlier object sees no change in it.
TEST_F(VCOExtensionsTest, AnUpdateWorksOnACopyOfTheCommandsRecordingInfo) {
    auto existing = vco::VCOSRecordingInfo::create();
    existing->setActivationTime(int64_t(77));
    auto update = vco::VCOSUpdateAudioInfo::create();
    update->setRecordingInfo(existing);
    vldUpdateWithRecordingInfo(*update, *recording(2, 0, 0), nullptr);
    auto r = update->recordingInfo();
    ASSERT_TRUE(r);
    EXPECT_NE(r, existing);
    EXPECT_EQ(r->activationTime(), 77);
    EXPECT_EQ(r->alertType(), vco::VCOSRecordingInfoAlertTypeBeepValue);
    // The Beep type was written to the copy; finding it here would mean that the caller's object
    // had been modified.
    EXPECT_FALSE(existing->alertType());
}

// Mode 1 is automatic and 2 is manual. Mode 3 runs on a command that already says manual, so an
// empty endpoint shows that an unmapped mode clears the old value.
TEST_F(VCOExtensionsTest, EndpointModesAreAutomaticManualOrNone) {
    auto finish = vco::VCOSFinishSpeech::create();
    vldSetAFEndpointMode(*finish, 1);
    EXPECT_EQ(finish->endpoint(), vco::VCOSFinishSpeechEndPointAUTOMATICValue);
    vldSetAFEndpointMode(*finish, 2);
    EXPECT_EQ(finish->endpoint(), vco::VCOSFinishSpeechEndPointMANUALValue);
    vldSetAFEndpointMode(*finish, 3);
    EXPECT_FALSE(finish->endpoint());
}

// The type of the command selects the error domain and its error code passes through unchanged.
// User info is filled for a structured dictation failure, and then just from the fields that are
// set.
TEST_F(VCOExtensionsTest, FailureCommandsBecomeErrorsOfTheirDomains) {
    auto failed = vco::VCOCommandFailed::create();
    failed->setErrorCode(int64_t(17));
    failed->setReason(std::string("no such thing"));
    auto e = vld_error(*failed);
    EXPECT_TRUE(e.is(af::AFVeloraAceErrorDomain, 17));
    // The reason set above is not copied into the user info.
    EXPECT_TRUE(e.userInfo().empty());

    auto speech = vco::VCOSSpeechFailure::create();
    speech->setErrorCode(int64_t(3));
    e = vld_error(*speech);
    EXPECT_TRUE(e.is(af::AFVeloraSpeechErrorDomain, 3));
    EXPECT_TRUE(e.userInfo().empty());

    auto structured = vco::VCOStructuredDictationFailed::create();
    structured->setErrorCode(int64_t(9));
    e = vld_error(*structured);
    EXPECT_TRUE(e.is(af::AFVeloraStructuredDictationErrorDomain, 9));
    EXPECT_TRUE(e.userInfo().empty());

    // Each key only when its field is there.
    structured->setUserFacingReasonTitle(std::string("No place found"));
    e = vld_error(*structured);
    EXPECT_EQ(std::get<std::string>(e.userInfo().at(af::AFVeloraLocalizedFailureTitleKey)), "No place found");
    EXPECT_FALSE(e.userInfo().contains(af::AFVeloraLocalizedFailureDescriptionKey));
    EXPECT_FALSE(e.userInfo().contains(af::AFVeloraRecognitionKey));

    structured->setUserFacingReasonTitle(std::string("No place found"));
    structured->setUserFacingReasonDescription(std::string("Try a nearby town."));
    structured->setRecognition(std::string("cafe lumen"));
    e = vld_error(*structured);
    // Exactly three entries means that no extra key came along with the title, description and
    // recognition.
    ASSERT_EQ(e.userInfo().size(), 3u);
    EXPECT_EQ(std::get<std::string>(e.userInfo().at(af::AFVeloraLocalizedFailureTitleKey)), "No place found");
    EXPECT_EQ(std::get<std::string>(e.userInfo().at(af::AFVeloraLocalizedFailureDescriptionKey)), "Try a nearby town.");
    EXPECT_EQ(std::get<std::string>(e.userInfo().at(af::AFVeloraRecognitionKey)), "cafe lumen");
}

// Two independent helpers fill the statistics: one takes the correction info, the other reads the
// interaction and session ids from a context that must be a dictionary.
TEST_F(VCOExtensionsTest, CorrectionsFillStatisticsFromTheInfoAndADictionaryContext) {
    auto stats = vco::VCOSSpeechCorrectionStatistics::create();
    vldSetAFSpeechCorrectionInfo(*stats, nullptr);
    // Null info must leave no property at all, not even the correction source, which a real info
    // brings with it.
    EXPECT_TRUE(stats->propertyNames().empty());
    // The fields are given by position: alternatives selected, then characters changed, then the
    // corrected text. The source checked below is not among them; the helper supplies it as
    // dictation.
    af::AFSpeechCorrectionInfo info{2, 5, std::string("meet at noon")};
    vldSetAFSpeechCorrectionInfo(*stats, &info);
    EXPECT_EQ(stats->alternativeSelectCount(), 2);
    EXPECT_EQ(stats->characterChangeCount(), 5);
    EXPECT_EQ(stats->correctionText(), "meet at noon");
    EXPECT_EQ(stats->correctionSource(), vco::VCOSSpeechCorrectionStatisticsSourceDictationValue);

    plist::Value context = plist::Dictionary()
                               .set(af::AFCorrectionContextInteractionIdKey, plist::Value("I-1"))
                               .set(af::AFCorrectionContextSessionIdKey, plist::Value("S-1"));
    // A bare string holds a plausible id but is no dictionary, so it has to be ignored instead of
    // being taken as the interaction id.
    vldSetAFCorrectionContext(*stats, plist::Value("I-1"));
    EXPECT_FALSE(stats->interactionId());
    vldSetAFCorrectionContext(*stats, context);
    EXPECT_EQ(stats->interactionId(), "I-1");
    EXPECT_EQ(stats->sessionId(), "S-1");

    auto corrected = vco::VCOSStartCorrectedSpeechRequest::create();
    // The corrected speech request follows the same rule for a context of the wrong type, tried
    // here with an array; a dictionary then fills its session id.
    vldSetAFCorrectionContext(*corrected, plist::Value::array({plist::Value("I-1")}));
    EXPECT_FALSE(corrected->interactionId());
    EXPECT_FALSE(corrected->sessionId());
    vldSetAFCorrectionContext(*corrected, context);
    EXPECT_EQ(corrected->sessionId(), "S-1");
}

}  // namespace
