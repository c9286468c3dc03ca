#include <gtest/gtest.h>

#include "Telvane/Source/Localization/PrimaryLanguage.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class PrimaryLanguageTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture_ = carrier::testing::LogCapture::attach();
    }
    bool logged(std::string_view text) {
        drain();
        return capture_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> capture_;
};

TEST_F(PrimaryLanguageTest, TakesTheLanguageSubtagOfTheFirstEntry) {
    struct Case { std::vector<plist::Value> list; const char* primary; };
    const Case cases[] = {
        {{"pt-BR", "en"}, "pt"}, {{"zh-Hans"}, "zh"}, {{"fr"}, "fr"}, {{"EN_gb"}, "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(primaryLanguageOf(plist::Value::array(c.list)), c.primary);
}

TEST_F(PrimaryLanguageTest, BadListsGiveNoLanguage) {
    struct Case { std::optional<plist::Value> list; const char* line; };
    const Case cases[] = {
        {std::nullopt, "Language list provided is invalid"},
        {plist::Value("en"), "Language list provided is invalid"},
        {plist::Value::array({}), "No languages in the list"},
        {plist::Value::array({7}), "Failed to extract the canonical language identifier"},
        {plist::Value::array({std::string("p\xc3\x28t")}), "Failed to extract the canonical language identifier"},
        {plist::Value::array({"en/../x"}), "Failed to extract the canonical language identifier"},
        {plist::Value::array({""}), "Empty language retrieved"},
    };
    for (const auto& c : cases) {
        capture_->clear();
        EXPECT_EQ(primaryLanguageOf(c.list), "");
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

TEST(CanonicalLanguageTest, NormalisesCaseAndSeparator) {
    EXPECT_EQ(canonicalLanguageIdentifier("zh_hant_tw"), "zh-Hant-TW");
    EXPECT_EQ(canonicalLanguageIdentifier("PT-br"), "pt-BR");
}

}  // namespace
