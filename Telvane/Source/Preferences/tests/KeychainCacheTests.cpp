#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/keychain/Keychain.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class KeychainCacheTest : public kestros::testing::DeviceTest {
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

TEST_F(KeychainCacheTest, StringCacheRoundTripsAndClears) {
    std::string a = "old1", b = "old2";
    EXPECT_EQ(readKeychainCacheStrings("com.quillon.omadm", &a, &b), kKeychainCacheNotFound);
    EXPECT_EQ(a, "old1");
    ASSERT_TRUE(writeKeychainCacheStrings("com.quillon.omadm", "config", "s3cret"));
    ASSERT_TRUE(writeKeychainCacheStrings("com.quillon.omadm", "config", "newer"));
    EXPECT_EQ(readKeychainCacheStrings("com.quillon.omadm", &a, &b), kKeychainCacheFound);
    EXPECT_EQ(a, "config");
    EXPECT_EQ(b, "newer");
    EXPECT_FALSE(logged("s3cret"));
    EXPECT_TRUE(clearKeychainCache("com.quillon.omadm"));
    EXPECT_TRUE(clearKeychainCache("com.quillon.omadm")) << "clearing a missing cache succeeds";
    EXPECT_EQ(readKeychainCacheStrings("com.quillon.omadm", &a, &b), kKeychainCacheNotFound);
}

TEST_F(KeychainCacheTest, NullValueIsRefusedAndKeepsTheStoredItem) {
    ASSERT_TRUE(writeKeychainCacheStrings("vvm", "g", "d"));
    const plist::Value generic = plist::Value::data({'x'});
    EXPECT_FALSE(writeKeychainCache("vvm", &generic, nullptr));
    EXPECT_FALSE(writeKeychainCache("vvm", nullptr, &generic));
    EXPECT_TRUE(logged("vvm cache not updated due to null parameters"));
    std::string a, b;
    EXPECT_EQ(readKeychainCacheStrings("vvm", &a, &b), kKeychainCacheFound);
    EXPECT_EQ(b, "d");
}

TEST_F(KeychainCacheTest, InvalidUtf8ReadsAsFoundButLeavesTheTexts) {
    const plist::Value generic = plist::Value::data({'o', 'k'});
    const plist::Value data = plist::Value::data({0xc3, 0x28});
    ASSERT_TRUE(writeKeychainCache("bad", &generic, &data));
    std::string a = "keep1", b = "keep2";
    EXPECT_EQ(readKeychainCacheStrings("bad", &a, &b), kKeychainCacheFound);
    EXPECT_EQ(a, "keep1");
    EXPECT_EQ(b, "keep2");
}

TEST_F(KeychainCacheTest, ArrayReadFindsItemsByGenericAttribute) {
    ASSERT_TRUE(writeKeychainCacheStrings("com.quillon.drumvel.a", "drumvel", "one"));
    ASSERT_TRUE(writeKeychainCacheStrings("com.quillon.drumvel.b", "drumvel", "two"));
    ASSERT_TRUE(writeKeychainCacheStrings("other", "else", "three"));
    std::vector<std::pair<std::string, std::string>> items{{"stale", "x"}};
    EXPECT_EQ(readKeychainCacheArray(std::string("drumvel"), &items), kKeychainCacheFound);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"com.quillon.drumvel.a", "one"},
                                                                         {"com.quillon.drumvel.b", "two"}}));
    EXPECT_EQ(readKeychainCacheArray(std::nullopt, &items), kKeychainCacheNotFound);
    EXPECT_TRUE(items.empty());
}

TEST_F(KeychainCacheTest, UnavailableKeychainGivesTwoWithoutALog) {
    // A key file others can read is refused by the keychain: it is then not available.
    const auto dir = root() / "var/Keychains";
    std::filesystem::create_directories(dir);
    {
        std::ofstream key(dir / "keychain.key", std::ios::binary);
        key << std::string(32, 'k');
    }
    ::chmod((dir / "keychain.key").c_str(), 0644);
    kestros::keychain::closeForTests();
    std::string a, b;
    EXPECT_EQ(readKeychainCacheStrings("vvm", &a, &b), kKeychainCacheUnavailable);
    std::vector<std::pair<std::string, std::string>> items;
    EXPECT_EQ(readKeychainCacheArray(std::string("drumvel"), &items), kKeychainCacheUnavailable);
    EXPECT_FALSE(logged("cache read failed"));
    EXPECT_FALSE(writeKeychainCacheStrings("vvm", "g", "d"));
    EXPECT_TRUE(logged("vvm cache clear failed prior to save"));
}

TEST(CarrierSettingSourceTest, Names) {
    EXPECT_STREQ(getCarrierSettingValueSourceName(0), "kCarrierSettingValueSourceDefault");
    EXPECT_STREQ(getCarrierSettingValueSourceName(1), "kCarrierSettingValueSourceDefaultBundle");
    EXPECT_STREQ(getCarrierSettingValueSourceName(2), "kCarrierSettingValueSourceCarrierBundle");
    EXPECT_STREQ(getCarrierSettingValueSourceName(3), "");
    EXPECT_STREQ(getCarrierSettingValueSourceName(-1), "");
}

TEST(Utf8Test, RejectsMalformedSequences) {
    using B = std::vector<uint8_t>;
    EXPECT_TRUE(isValidUtf8(B{'a', 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80}));
    for (const B& bad : {B{0xc3}, B{0xc0, 0x80}, B{0xed, 0xa0, 0x80}, B{0xf4, 0x90, 0x80, 0x80}, B{0xe2, 0x82}, B{0x80}})
        EXPECT_FALSE(isValidUtf8(bad));
}

}  // namespace
