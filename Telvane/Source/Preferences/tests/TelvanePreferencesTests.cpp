#include <gtest/gtest.h>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Helper/Shared/Client/tests/HelperTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

namespace plist = kestros::plist;
namespace prefs = kestros::prefs;

namespace {

class VisualVoicemailPreferenceTest : public tvnhelper::testing::HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        capture_ = carrier::testing::LogCapture::attach();
    }
    void setLocal(bool disabled) {
        ASSERT_TRUE(prefs::setValue("DisableVVM", plist::Value(disabled), kTelvanePreferenceDomain,
                                    prefs::kCurrentUser, prefs::kAnyHost).ok());
    }
    static void setOnHelper(const plist::Value& v) {
        TVNHelperRef helper = getMobileHelper();
        ASSERT_EQ(TVNHelperSetPreferenceValue(helper, kTelvanePreferenceDomain, "DisableVVM", &v).code, 0);
    }
    bool logged(std::string_view text) {
        drain();
        return capture_->contains(text);
    }
    std::shared_ptr<carrier::testing::LogCapture> capture_;
};

TEST_F(VisualVoicemailPreferenceTest, LocalValueStandsWithoutAHelper) {
    EXPECT_FALSE(isVisualVoicemailDisabled());
    setLocal(true);
    EXPECT_TRUE(isVisualVoicemailDisabled());
}

TEST_F(VisualVoicemailPreferenceTest, HelperBooleanWinsOtherAnswersKeepTheLocalOne) {
    setLocal(true);
    fake(kTVNMobileHelperService);
    setOnHelper(plist::Value(false));
    EXPECT_FALSE(isVisualVoicemailDisabled());
    EXPECT_TRUE(logged("DisableVVM status: false"));
    setOnHelper(plist::Value("no"));
    EXPECT_TRUE(isVisualVoicemailDisabled());
}

TEST_F(VisualVoicemailPreferenceTest, ProductWithoutVisualVoicemailIsNeverAvailable) {
    setLocal(false);
    auto& caps = getProductCapabilities();
    const bool saved = caps.fSupportsVisualVoicemail;
    caps.fSupportsVisualVoicemail = false;
    EXPECT_FALSE(isVisualVoicemailAvailable());
    caps.fSupportsVisualVoicemail = true;
    EXPECT_TRUE(isVisualVoicemailAvailable());
    caps.fSupportsVisualVoicemail = saved;
}

}  // namespace
