// The URL bag file: lookups by key, entries of the wrong kind read as absent, the escape-hatch
// and recovery key helpers.
#include <gtest/gtest.h>

#include "kestros/account/VRLURLBag.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

class VRLURLBagTest : public testing::DeviceTest {};

TEST_F(VRLURLBagTest, LooksUpEveryKeyTheFileHoldsAndNothingElse) {
    ASSERT_TRUE(VRLURLBag::writeBag(plist::Value::dictionary({
        {VRLURLBagKeyBasicAuthURL, "https://localhost:8443/auth/basic"},
        {VRLURLBagKeyCheckInURL, "HTTPS://localhost:8443/checkin"},
        {VRLURLBagKeyRecalloURL, "https://localhost:8443/recallo?step=1"},
        {VRLURLBagKeyTokenUpgradeURL, plist::Value::integer(int64_t(3))},
        {VRLURLBagKeyConfigurationInfoURL, "ftp://localhost/config"},
        {VRLURLBagKeyValidateCodeURL, "https://localhost:8443/validate code"},
        {VRLURLBagKeyQPNEnvironment, "development"},
    })));
    auto& bag = VRLURLBag::sharedBag();
    struct Case {
        const char* key;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {VRLURLBagKeyBasicAuthURL, "https://localhost:8443/auth/basic"},
        {VRLURLBagKeyCheckInURL, "HTTPS://localhost:8443/checkin"},
        {VRLURLBagKeyRecalloURL, "https://localhost:8443/recallo?step=1"},
        {VRLURLBagKeyTokenUpgradeURL, std::nullopt},          // not text
        {VRLURLBagKeyConfigurationInfoURL, std::nullopt},     // not http(s)
        {VRLURLBagKeyValidateCodeURL, std::nullopt},          // a space in it
        {VRLURLBagKeyNotificationAckURL, std::nullopt},       // absent
        {VRLURLBagKeyQPNEnvironment, std::nullopt},           // not a URL key
    };
    for (const auto& c : cases) EXPECT_EQ(bag._urlAtKey(c.key), c.url) << c.key;
    EXPECT_EQ(bag.stringAtKey(VRLURLBagKeyQPNEnvironment), "development");
}

TEST_F(VRLURLBagTest, AMissingOrBrokenFileIsAnEmptyBagUntilReplaced) {
    auto& bag = VRLURLBag::sharedBag();
    EXPECT_FALSE(bag._urlAtKey(VRLURLBagKeyBasicAuthURL));
    const auto path = root::path(kVRLURLBagPath);
    ASSERT_TRUE(root::createDirectories(path.parent_path()));
    ASSERT_TRUE(root::writeFileAtomically(path, "<plist><array>"));
    bag.reload();
    EXPECT_FALSE(bag._urlAtKey(VRLURLBagKeyBasicAuthURL));
    // Read once: a new file shows only after a reload.
    ASSERT_TRUE(root::writeFileAtomically(path, "{\"basicAuthURL\": \"https://localhost/b\"}"));
    EXPECT_FALSE(bag._urlAtKey(VRLURLBagKeyBasicAuthURL));
    bag.reload();
    EXPECT_EQ(bag._urlAtKey(VRLURLBagKeyBasicAuthURL), "https://localhost/b");
}

TEST_F(VRLURLBagTest, TellsRecoveryKeysAndTheEscapeHatchKey) {
    EXPECT_EQ(VRLURLBag::keyForEscapeHatchURL(), VRLURLBagKeyEscapeHatchURL);
    struct Case {
        const char* key;
        bool recallo;
    };
    for (const Case c : {Case{"RecalloURL", true}, Case{"RecalloContinuationURL", true}, Case{"RecalloUnlockURL", true},
                         Case{"recalloURL", false}, Case{"changePasswordURL", false}, Case{"", false}}) {
        EXPECT_EQ(VRLURLBag::looksLikeRecalloURLKey(c.key), c.recallo) << c.key;
    }
}

}  // namespace
}  // namespace kestros::account
