// The visual-voicemail configuration: kept in the keychain, counted, replayed, and its token in no
// log line at any level.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/Nimbrel/NimbrelVVMCfg.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class RecordingCfg : public NimbrelVVMCfg {
public:
    std::vector<std::pair<std::string, int32_t>> pushes;

protected:
    bool pushVVMEvent(const std::string& token, int32_t timestamp) override {
        pushes.emplace_back(token, timestamp);
        return true;
    }
};

class NimbrelVVMCfgTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = messaging::testing::LogCapture::attach();
    }
    std::shared_ptr<messaging::testing::LogCapture> log_;
};

TEST_F(NimbrelVVMCfgTest, CountsOnlyWithAStoredConfiguration) {
    RecordingCfg cfg;
    EXPECT_EQ(cfg.getVoicemailCount(), 0);
    cfg.manualVVMEventPush(5);
    EXPECT_TRUE(cfg.pushes.empty());
    EXPECT_EQ(cfg.getVoicemailCount(), 0);

    cfg.updateNimbrelConfig("secret-token-42", 1700000000);
    EXPECT_EQ(cfg.getVoicemailCount(), 1);
    cfg.manualVVMEventPush(3);
    EXPECT_EQ(cfg.getVoicemailCount(), 3);
    ASSERT_EQ(cfg.pushes.size(), 1u);
    EXPECT_EQ(cfg.pushes[0], std::make_pair(std::string("secret-token-42"), 1700000000));

    cfg.clearConfig();
    EXPECT_EQ(cfg.getVoicemailCount(), 0);
    drain();
    EXPECT_TRUE(log_->contains("manualVVMEventPush 3"));
    EXPECT_FALSE(log_->contains("secret-token-42"));
    EXPECT_FALSE(logs().contains("secret-token-42"));
}

TEST_F(NimbrelVVMCfgTest, ARecordWithoutATokenIsNotReplayed) {
    const Value attributes =
        Value::data(*kestros::plist::encodeBinary(Value::dictionary({{NimbrelVVMCfg::kTimestampKey, Value(5)}})));
    const Value data = Value::data(*kestros::plist::encodeBinary(Value::dictionary({{"other", Value("x")}})));
    ASSERT_TRUE(writeKeychainCache(NimbrelVVMCfg::kKeychainName, &attributes, &data));
    RecordingCfg cfg;
    cfg.manualVVMEventPush(2);
    EXPECT_TRUE(cfg.pushes.empty());
    EXPECT_EQ(cfg.getVoicemailCount(), 1);  // the count was not kept
}

// The mobile user's token storage, in memory.
class TokenStore : public MobileHelperStore {
public:
    bool available() override { return true; }
    int copyPreference(const std::string&, const std::string&, std::optional<Value>*) override { return 0; }
    int setPreference(const std::string&, const std::string&, const Value*) override { return 0; }
    int copyToken(const std::optional<std::string>& name, std::optional<std::string>* out) override {
        auto it = tokens.find(name.value_or(""));
        if (it == tokens.end()) return 5;
        *out = it->second;
        return 0;
    }
    int storeToken(const std::optional<std::string>& name, const std::string& token) override {
        tokens[name.value_or("")] = token;
        return 0;
    }
    std::map<std::string, std::string> tokens;
};

TEST_F(NimbrelVVMCfgTest, AReplayedTokenReachesTheVoicemailNotificationStore) {
    std::vector<std::string> announced;
    setMobileHelperStoreForTesting(std::make_shared<TokenStore>());
    setVVMIndicatorSinkForTesting([&announced](const std::string& url) { announced.push_back(url); });
    NimbrelVVMCfg cfg;
    cfg.updateNimbrelConfig("vvm-token-7", 1700000000);
    cfg.manualVVMEventPush(2);
    drain();
    setVVMIndicatorSinkForTesting(nullptr);
    setMobileHelperStoreForTesting(nullptr);
    EXPECT_EQ(announced, std::vector<std::string>{"vvm-token-7"});
    EXPECT_FALSE(log_->contains("processVoiceMailNetworkNotification failed"));
    EXPECT_EQ(cfg.getVoicemailCount(), 2);
    cfg.clearConfig();
}

}  // namespace
