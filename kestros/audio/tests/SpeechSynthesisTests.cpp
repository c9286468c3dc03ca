#include <gtest/gtest.h>

#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::audio;

class SpeechSynthesisTest : public kestros::testing::DeviceTest {
protected:
    std::optional<VSVoiceAsset> voiceFor(std::optional<std::string> language, int64_t footprint, int64_t gender, bool custom) {
        std::optional<std::optional<VSVoiceAsset>> answer;
        VSSpeechSynthesizer::getVoiceInfoForLanguageCode(language, footprint, gender, custom,
                                                         [&](std::optional<VSVoiceAsset> v) { answer = std::move(v); });
        // The answer comes on a global queue.
        EXPECT_FALSE(answer);
        drain();
        EXPECT_TRUE(answer);
        return answer.value_or(std::nullopt);
    }
};

TEST_F(SpeechSynthesisTest, AutoDownloadedAssetsAndTheSpokenLanguageAreKeptForEveryProcess) {
    EXPECT_TRUE(VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty());
    auto asset = VSVoiceAsset::initWithName(std::nullopt, {"fr-FR"}, 0, 0, false);
    VSSpeechSynthesizer::setAutoDownloadedVoiceAssets({asset});
    EXPECT_EQ(VSSpeechSynthesizer::autoDownloadedVoiceAssets(), std::vector<VSVoiceAsset>{asset});
    EXPECT_TRUE(prefs::copyValue("AutoDownloadedVoiceAssets", kVSPreferencesDomain, "mobile", prefs::kAnyHost));
    VSPreferencesSetSpokenLanguageIdentifier("fr-FR");
    EXPECT_EQ(VSPreferencesCopySpokenLanguageIdentifier(), "fr-FR");
    VSPreferencesSetSpokenLanguageIdentifier(std::nullopt);
    EXPECT_FALSE(VSPreferencesCopySpokenLanguageIdentifier());
}

TEST_F(SpeechSynthesisTest, AVoiceQueryFindsAMatchingInstalledAssetElseTheBuiltInVoice) {
    auto premium = VSVoiceAsset::initWithName("Oriel", {"en-GB"}, kVSSpeechGenderFemale, 2, true);
    auto custom = VSVoiceAsset::initWithName("Mine", {"en-GB"}, kVSSpeechGenderFemale, 2, true);
    custom.isCustom = true;
    auto notInstalled = VSVoiceAsset::initWithName("Later", {"de-DE"}, kVSSpeechGenderMale, 2, false);
    VSSpeechSynthesizer::setInstalledVoiceAssets({premium, custom, notInstalled});

    struct Case {
        std::optional<std::string> language;
        int64_t footprint, gender;
        bool custom;
        std::optional<std::string> expectedName;
    } cases[] = {
        {"en-GB", 0, 0, false, "Oriel"},
        {"en-GB", 0, kVSSpeechGenderFemale, true, "Mine"},
        {"en-GB", 0, kVSSpeechGenderMale, false, std::nullopt},
        {"en-GB", 1, 0, false, std::nullopt},
        {"de-DE", 0, 0, false, std::nullopt},
        {std::nullopt, 0, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto voice = voiceFor(c.language, c.footprint, c.gender, c.custom);
        ASSERT_TRUE(voice);
        EXPECT_EQ(voice->name, c.expectedName) << c.language.value_or("(none)");
        EXPECT_EQ(voice->isBuiltInVoice, !c.expectedName) << c.language.value_or("(none)");
    }
}

TEST_F(SpeechSynthesisTest, MalformedStoredAssetsAreSkippedOrKeepTheirDefaults) {
    prefs::setValue("InstalledVoiceAssets",
                    plist::Value::array({plist::Value("not a voice"),
                                         plist::Value::dictionary({{"languages", plist::Value::array({plist::Value::integer(int64_t(1)),
                                                                                                       plist::Value("it-IT")})},
                                                                   {"isInstalled", plist::Value(true)},
                                                                   {"gender", plist::Value("female")}})}),
                    kVSPreferencesDomain, "mobile", prefs::kAnyHost);
    auto installed = VSSpeechSynthesizer::installedVoiceAssets();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].languages, std::vector<std::string>{"it-IT"});
    EXPECT_EQ(installed[0].gender, kVSSpeechGenderAny);
    prefs::setValue("InstalledVoiceAssets", plist::Value::integer(int64_t(3)), kVSPreferencesDomain, "mobile", prefs::kAnyHost);
    EXPECT_TRUE(VSSpeechSynthesizer::installedVoiceAssets().empty());
}

}  // namespace
