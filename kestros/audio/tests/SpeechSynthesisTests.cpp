// The voice catalogue as the text-to-speech system gives it: languages, installed assets, and
// queries held as a stalled service holds them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class SpeechSynthesisTest : public kestros::testing::DeviceTest {
protected:
    void writeCatalogue(std::string_view json) {
        auto path = root::path(kVSVoiceCataloguePath);
        ASSERT_TRUE(root::createDirectories(path.parent_path()));
        ASSERT_TRUE(root::writeFileAtomically(path, json));
    }
    std::optional<std::vector<VSVoiceAsset>> assets() {
        std::optional<std::vector<VSVoiceAsset>> out;
        VSGetLocalVoiceAssets([&out](std::vector<VSVoiceAsset> a) { out = std::move(a); });
        drain();
        return out;
    }
};

TEST_F(SpeechSynthesisTest, ReadsLanguagesAndAssetsSkippingMalformedEntries) {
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
    EXPECT_TRUE((*a)[1].languages.empty());
}

TEST_F(SpeechSynthesisTest, NoCatalogueMeansNothingAndAHeldQueryAnswersOnRelease) {
    EXPECT_TRUE(VSAvailableOutputLanguages().empty());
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

}  // namespace
}  // namespace kestros::audio
