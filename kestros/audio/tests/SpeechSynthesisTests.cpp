// The text-to-speech system as the assistant sees it: the voice catalogue's languages and
// assets, queries held as a stalled service holds them, the assets it keeps downloaded, the
// spoken language, and the voice it answers for a language.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class SpeechSynthesisTest : public kestros::testing::DeviceTest {
protected:
    void writeCatalogue(std::string_view json) {
        auto path = root::path(kVSVoiceCataloguePath);
        // The folder is made first, since the file is written into it. A failed assertion here
        // leaves only this helper; the calling test goes on, with the failure recorded.
        ASSERT_TRUE(root::createDirectories(path.parent_path()));
        ASSERT_TRUE(root::writeFileAtomically(path, json));
    }
    // Empty when the callback never ran, and an empty list when it ran and found no voices. The
    // held query below depends on that difference. Draining before the return also means that the
    // callback is done with the local variable it writes to.
    std::optional<std::vector<VSVoiceAsset>> assets() {
        std::optional<std::vector<VSVoiceAsset>> out;
        VSGetLocalVoiceAssets([&out](std::vector<VSVoiceAsset> a) { out = std::move(a); });
        drain();
        return out;
    }
    std::optional<VSVoiceAsset> voiceFor(std::optional<std::string> language, int64_t footprint, int64_t gender, bool custom) {
        // The outer optional says whether an answer came, the inner one whether it held a voice.
        // The check before the drain shows that the callback is not run inside the call itself.
        std::optional<std::optional<VSVoiceAsset>> answer;
        VSSpeechSynthesizer::getVoiceInfoForLanguageCode(language, footprint, gender, custom,
                                                         [&](std::optional<VSVoiceAsset> v) { answer = std::move(v); });
        // The answer comes on a global queue.
        EXPECT_FALSE(answer);
        drain();
        EXPECT_TRUE(answer);
        // Folds the two levels into one: a query that was never answered is returned as no voice,
        // after the check above has marked the failure.
        return answer.value_or(std::nullopt);
    }
};

TEST_F(SpeechSynthesisTest, ReadsLanguagesAndAssetsSkippingMalformedEntries) {
    // The number 4 is dropped from the languages and "junk" from the assets. The last entry is an
    // object, so it counts as a voice, but its languages are a string and not a list and are read
    // as none. That leaves two assets of three.
    writeCatalogue(R"({"OutputLanguages": ["en-GB", 4, "fr-FR"],
        "LocalAssets": [{"Name": "Orla", "Languages": ["en-GB", "en-IE"], "Gender": 2, "Footprint": 1,
                         "ContentVersion": "4.1", "MasteredVersion": "12"}, "junk", {"Languages": "fr-FR"}]})");
    EXPECT_EQ(VSAvailableOutputLanguages(), (std::vector<std::string>{"en-GB", "fr-FR"}));
    auto a = assets();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 2u);
    EXPECT_EQ((*a)[0].name, "Orla");
    EXPECT_EQ((*a)[0].languages, (std::vector<std::string>{"en-GB", "en-IE"}));
    EXPECT_EQ((*a)[0].gender, 2);
    EXPECT_EQ((*a)[0].footprint, 1);
    EXPECT_EQ((*a)[0].masteredVersion, "12");
    EXPECT_TRUE((*a)[0].isInstalled) << "what the catalogue lists is on the device";
    EXPECT_TRUE((*a)[1].languages.empty());
}

TEST_F(SpeechSynthesisTest, NoCatalogueMeansNothingAndAHeldQueryAnswersOnRelease) {
    EXPECT_TRUE(VSAvailableOutputLanguages().empty());
    // The query is made while answers are held back, so after the first drain the result is still
    // unset. Once released, the same query is answered without being asked again, with an empty
    // list because there is no catalogue.
    testing::holdLocalVoiceAssetQueries(true);
    std::optional<std::vector<VSVoiceAsset>> out;
    VSGetLocalVoiceAssets([&out](std::vector<VSVoiceAsset> a) { out = std::move(a); });
    drain();
    EXPECT_FALSE(out);
    testing::holdLocalVoiceAssetQueries(false);
    drain();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

TEST_F(SpeechSynthesisTest, InstalledAssetsAreTheCatalogueOnesAndSettingThemKeepsItsLanguages) {
    writeCatalogue(R"({"OutputLanguages": ["en-AU"], "LocalAssets": [{"Name": "Orla", "Languages": ["en-GB"]}]})");
    ASSERT_EQ(VSSpeechSynthesizer::installedVoiceAssets().size(), 1u);
    EXPECT_EQ(VSSpeechSynthesizer::installedVoiceAssets()[0].name, "Orla");

    // Gender, footprint and whether the voice is installed follow the languages.
    auto tarrin = VSVoiceAsset::initWithName("Tarrin", {"en-AU"}, kVSSpeechGenderMale, 2, true);
    tarrin.contentVersion = "2.0";
    // Setting replaces the list, it does not add to it: Orla is gone afterwards. The direct getter
    // and the query with a callback both give the new list.
    VSSpeechSynthesizer::setInstalledVoiceAssets({tarrin});
    EXPECT_EQ(VSSpeechSynthesizer::installedVoiceAssets(), std::vector<VSVoiceAsset>{tarrin});
    EXPECT_EQ(assets(), std::vector<VSVoiceAsset>{tarrin});
    EXPECT_EQ(VSAvailableOutputLanguages(), std::vector<std::string>{"en-AU"});
}

TEST_F(SpeechSynthesisTest, AutoDownloadedAssetsAndTheSpokenLanguageAreKeptForEveryProcess) {
    EXPECT_TRUE(VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty());
    // A voice without a name. The comparison below covers the whole asset, so the missing name has
    // to survive being stored and read back.
    auto asset = VSVoiceAsset::initWithName(std::nullopt, {"fr-FR"}, 0, 0, false);
    VSSpeechSynthesizer::setAutoDownloadedVoiceAssets({asset});
    EXPECT_EQ(VSSpeechSynthesizer::autoDownloadedVoiceAssets(), std::vector<VSVoiceAsset>{asset});
    // Read straight from the preferences, for the user "mobile" and any host, to show that the
    // list is kept there and not just in this process's memory.
    EXPECT_TRUE(prefs::copyValue("AutoDownloadedVoiceAssets", kVSPreferencesDomain, "mobile", prefs::kAnyHost));
    VSPreferencesSetSpokenLanguageIdentifier("fr-FR");
    EXPECT_EQ(VSPreferencesCopySpokenLanguageIdentifier(), "fr-FR");
    // Setting no language removes the stored one; it does not store an empty text.
    VSPreferencesSetSpokenLanguageIdentifier(std::nullopt);
    EXPECT_FALSE(VSPreferencesCopySpokenLanguageIdentifier());
}

TEST_F(SpeechSynthesisTest, AVoiceQueryFindsAMatchingInstalledAssetElseTheBuiltInVoice) {
    // Two installed voices that differ only in name and in being custom, and a German one that is
    // known but not installed.
    auto premium = VSVoiceAsset::initWithName("Oriel", {"en-GB"}, kVSSpeechGenderFemale, 2, true);
    auto custom = VSVoiceAsset::initWithName("Mine", {"en-GB"}, kVSSpeechGenderFemale, 2, true);
    custom.isCustom = true;
    auto notInstalled = VSVoiceAsset::initWithName("Later", {"de-DE"}, kVSSpeechGenderMale, 2, false);
    VSSpeechSynthesizer::setInstalledVoiceAssets({premium, custom, notInstalled});

    // Zero for footprint or gender accepts whatever a voice has: the first row finds Oriel, a
    // female voice of footprint 2. The custom flag then chooses between Oriel and Mine. The other
    // rows each miss on one point: a male voice, a footprint of 1, a voice not yet installed, or
    // no language given.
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
        // Finding no match is still an answer with a voice in it, the built-in one, which has no
        // name.
        ASSERT_TRUE(voice);
        EXPECT_EQ(voice->name, c.expectedName) << c.language.value_or("(none)");
        EXPECT_EQ(voice->isBuiltInVoice, !c.expectedName) << c.language.value_or("(none)");
    }
}

TEST_F(SpeechSynthesisTest, MalformedStoredAssetsAreSkippedOrKeepTheirDefaults) {
    // The string entry is dropped whole. In the second entry only the bad parts go: the number 1
    // leaves the languages, and a gender given as text falls back to any.
    writeCatalogue(R"({"LocalAssets": ["not a voice", {"Languages": [1, "it-IT"], "Gender": "female"}]})");
    auto installed = VSSpeechSynthesizer::installedVoiceAssets();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].languages, std::vector<std::string>{"it-IT"});
    EXPECT_EQ(installed[0].gender, kVSSpeechGenderAny);
    // A number where the list of assets should be counts as no assets at all.
    writeCatalogue(R"({"LocalAssets": 3})");
    EXPECT_TRUE(VSSpeechSynthesizer::installedVoiceAssets().empty());
    // The stored preference is treated the same way as the catalogue: a number in place of the
    // list reads as an empty list.
    prefs::setValue("AutoDownloadedVoiceAssets", plist::Value::integer(int64_t(3)), kVSPreferencesDomain, "mobile",
                    prefs::kAnyHost);
    EXPECT_TRUE(VSSpeechSynthesizer::autoDownloadedVoiceAssets().empty());
}

}  // namespace
}  // namespace kestros::audio
