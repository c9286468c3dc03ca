#include <gtest/gtest.h>

#include "kestros/af/AFPreferences.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

class AFPreferencesTest : public kestros::testing::DeviceTest {};

TEST_F(AFPreferencesTest, EyesFreeAndStreamingDictationAreOnlyOnForTheBooleanTrue) {
    EXPECT_FALSE(RIVevodazuvudAlwaysEyesFreeEnabled());
    EXPECT_FALSE(RIVevodazuvudStreamingDictationEnabled());
    _RIVevodazuvudSetValueForKey("Always Eyes Free", plist::Value(true));
    _RIVevodazuvudSetValueForKey("Streaming Dictation Enabled", plist::Value(int64_t(1)));
    EXPECT_TRUE(RIVevodazuvudAlwaysEyesFreeEnabled());
    EXPECT_FALSE(RIVevodazuvudStreamingDictationEnabled());
    _RIVevodazuvudSetValueForKey("Streaming Dictation Enabled", plist::Value(true));
    EXPECT_TRUE(RIVevodazuvudStreamingDictationEnabled());
}

TEST_F(AFPreferencesTest, KeyValuesLiveInTheMobileUsersAssistantDomain) {
    _RIVevodazuvudSetValueForKey("Idle Timeout", plist::Value(12.5));
    AFInternalPreferencesSynchronize();
    auto stored = prefs::copyValue("Idle Timeout", kInternalPreferencesDomain, "mobile", prefs::kAnyHost);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->asDouble(), 12.5);
    _RIVevodazuvudSetValueForKey("Idle Timeout", std::nullopt);
    EXPECT_FALSE(_RIVevodazuvudValueForKey("Idle Timeout"));
}

TEST_F(AFPreferencesTest, LanguageAndVoiceAreBackedUpApartFromTheRest) {
    auto& p = RIVevodazuvud::sharedPreferences();
    p.setLanguageCode("fr-FR");
    p.setOutputVoice(AFVoiceInfo::initWithLanguageCode("fr-FR"));
    p.setCountryCode("FR");
    EXPECT_EQ(p.languageCode(), "fr-FR");
    EXPECT_EQ(p.countryCode(), "FR");
    EXPECT_TRUE(prefs::copyValue("Session Language", kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost));
    EXPECT_FALSE(prefs::copyValue("Session Language", kInternalPreferencesDomain, "mobile", prefs::kAnyHost));
    EXPECT_FALSE(prefs::copyValue("Country Code", kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost));
    p.setLanguageCode(std::nullopt);
    EXPECT_FALSE(p.languageCode());
}

TEST_F(AFPreferencesTest, TheOutputVoiceReadsBackFromItsDictionaryAndAnOlderPlainCodeAsALanguageOnly) {
    auto& p = RIVevodazuvud::sharedPreferences();
    AFVoiceInfo voice = AFVoiceInfo::initWithLanguageCode("de-DE");
    voice.gender = 2;
    voice.isCustom = true;
    p.setOutputVoice(voice);
    auto stored = p.outputVoice();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqual(voice));
    EXPECT_TRUE(stored->wasInitalizedFromDictionaryRepresentation);
    EXPECT_FALSE(voice.wasInitalizedFromDictionaryRepresentation);

    prefs::setValue("Output Voice", plist::Value("it-IT"), kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost);
    stored = p.outputVoice();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->languageCode, "it-IT");
    EXPECT_FALSE(stored->wasInitalizedFromDictionaryRepresentation);
    prefs::setValue("Output Voice", plist::Value::integer(int64_t(4)), kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost);
    EXPECT_FALSE(p.outputVoice());
    p.setOutputVoice(std::nullopt);
    EXPECT_FALSE(p.outputVoice());
}

TEST_F(AFPreferencesTest, AVoiceDictionaryOfWrongTypesKeepsTheDefaultsAndEqualityIgnoresHowItWasMade) {
    auto odd = plist::Value::dictionary({{"languageCode", plist::Value::integer(int64_t(3))},
                                         {"gender", plist::Value("two")},
                                         {"isCustom", plist::Value::integer(int64_t(1))},
                                         {"footprint", plist::Value::integer(int64_t(2))}});
    auto voice = AFVoiceInfo::initWithDictionaryRepresentation(odd);
    ASSERT_TRUE(voice);
    EXPECT_FALSE(voice->languageCode);
    EXPECT_EQ(voice->gender, 0);
    EXPECT_FALSE(voice->isCustom);
    EXPECT_EQ(voice->footprint, 2);
    EXPECT_FALSE(AFVoiceInfo::initWithDictionaryRepresentation(plist::Value("en-US")));
    AFVoiceInfo a = AFVoiceInfo::initWithLanguageCode("en-US");
    auto b = AFVoiceInfo::initWithDictionaryRepresentation(a.dictionaryRepresentation());
    ASSERT_TRUE(b);
    EXPECT_TRUE(a.isEqual(*b));
    b->gender = 1;
    EXPECT_FALSE(a.isEqual(*b));
}

TEST_F(AFPreferencesTest, AStringOfAnotherTypeReadsAsAbsent) {
    prefs::setValue("Session Language", plist::Value(int64_t(7)), kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost);
    EXPECT_FALSE(RIVevodazuvud::sharedPreferences().languageCode());
    prefs::setValue("Last Voice Used Was Built In", plist::Value(int64_t(1)), kInternalPreferencesDomain, "mobile",
                    prefs::kAnyHost);
    EXPECT_FALSE(RIVevodazuvud::sharedPreferences().lastVoiceUsedWasBuiltIn());
}

TEST_F(AFPreferencesTest, TheAssistantAndDictationSwitchesAreOffUntilSetAndIndependent) {
    auto& p = RIVevodazuvud::sharedPreferences();
    EXPECT_FALSE(p.assistantIsEnabled());
    EXPECT_FALSE(p.dictationIsEnabled());
    p.setDictationIsEnabled(true);
    EXPECT_FALSE(p.assistantIsEnabled());
    EXPECT_TRUE(p.dictationIsEnabled());
    p.setAssistantIsEnabled(true);
    p.setDictationIsEnabled(false);
    EXPECT_TRUE(p.assistantIsEnabled());
    EXPECT_FALSE(p.dictationIsEnabled());
    EXPECT_TRUE(prefs::copyValue("Assistant Enabled", kInternalPreferencesDomain, "mobile", prefs::kAnyHost));
}

TEST_F(AFPreferencesTest, TheLastObservedActivityContinuationFlagIsNoneUntilStored) {
    EXPECT_FALSE(_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag());
    _RIVevodazuvudSetLastObservedValueOfActivityContinuationIsAllowedFlag(false);
    EXPECT_EQ(_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag(), false);
    _RIVevodazuvudSetValueForKey("Last Observed Activity Continuation Allowed", plist::Value("yes"));
    EXPECT_FALSE(_RIVevodazuvudLastObservedValueOfActivityContinuationIsAllowedFlag());
}

}  // namespace

namespace {

class AFSpeechPreferencesTest : public kestros::testing::DeviceTest {};

TEST_F(AFSpeechPreferencesTest, SpeakerPreferenceIsBackedUpAndItsChangeIsPostedSystemWide) {
    auto& p = af::RIVevodazuvud::sharedPreferences();
    EXPECT_EQ(p.useDeviceSpeakerForTTS(), 0);
    int posts = 0;
    int observer = 0;
    ASSERT_TRUE(notify::SystemCenter::shared()
                    .addObserver(&observer, af::kRIVevodazuvudDidChangeKernixNotification,
                                 [&](const std::string&) { ++posts; })
                    .ok());
    p.setUseDeviceSpeakerForTTS(2);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(p.useDeviceSpeakerForTTS(), 2);
    EXPECT_TRUE(prefs::copyValue("Use Device Speaker For TTS", af::kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost));
    notify::SystemCenter::shared().removeEveryObserver(&observer);
}

TEST_F(AFSpeechPreferencesTest, SpeechDebuggingSwitchesAreOffUntilSet) {
    auto& p = af::RIVevodazuvud::sharedPreferences();
    EXPECT_FALSE(p.fileLoggingIsEnabled());
    EXPECT_FALSE(af::RIVevodazuvudForceUncompressedAudioRecording());
    EXPECT_FALSE(af::RIVevodazuvudForceSpeexAudioRecording());
    p.setFileLoggingIsEnabled(true);
    af::_RIVevodazuvudSetValueForKey("Force Uncompressed Audio Recording", plist::Value(true));
    af::_RIVevodazuvudSetValueForKey("Force Speex Audio Recording", plist::Value(true));
    EXPECT_TRUE(p.fileLoggingIsEnabled());
    EXPECT_TRUE(af::RIVevodazuvudForceUncompressedAudioRecording());
    EXPECT_TRUE(af::RIVevodazuvudForceSpeexAudioRecording());
}

}  // namespace
