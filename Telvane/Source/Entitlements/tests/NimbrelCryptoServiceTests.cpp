// Relay-calling secrets: seal and open of property lists, every kind of tampering, the wrong
// length, decryption with another account's secret, secret records from the sync (taken over
// only from a verified origin), and the test secret kept to internal builds.
#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

class RecordingSync : public CallServicesSyncBase {
public:
    std::vector<std::pair<std::string, std::optional<Value>>>* updates;
    explicit RecordingSync(std::vector<std::pair<std::string, std::optional<Value>>>* u) : updates(u) {}
    void update(const std::string& key, const std::optional<Value>& value) override { updates->emplace_back(key, value); }
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<Value>&) override {}
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback) override {}
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "recording"; }
};

class CryptoTest : public kestros::testing::DeviceTest {
protected:
    virtual bool internalBuild() const { return false; }
    void SetUp() override {
        DeviceTest::SetUp();
        // Before anything asks: the build kind is read once.
        if (internalBuild()) kestros::device::setAnswerForTests("InternalBuild", Value(true));
        writer_ = entitlements::testing::captureEntitlementLogs();
        getProductCapabilities().fPhoneServicesPrimary = true;
    }
    std::unique_ptr<NimbrelCryptoServiceImpl> make(NimbrelCryptoServiceImpl::OriginCheck check = nullptr) {
        return NimbrelCryptoServiceImpl::create(std::make_unique<RecordingSync>(&updates_), std::move(check));
    }
    bool logged(const std::string& text) {
        drain();
        return writer_->contains(text);
    }
    std::shared_ptr<entitlements::testing::CapturingWriter> writer_;
    std::vector<std::pair<std::string, std::optional<Value>>> updates_;
};

const Value kRecord = Value::dictionary({{"number", Value(std::string("+15550100"))}, {"enabled", Value(true)}});

TEST_F(CryptoTest, SealsAndOpensWithFreshIvs) {
    const auto secret = makeSecretBytes();
    ASSERT_EQ(secret.size(), 32u);
    auto a = encodePropertyList(kRecord, secret);
    auto b = encodePropertyList(kRecord, secret);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->dataValue().size(), kestros::plist::encodeBinary(kRecord)->size() + 28);
    EXPECT_NE(a->dataValue(), b->dataValue());
    EXPECT_EQ(decodePropertyList(*a, secret), kRecord);
}

TEST_F(CryptoTest, AnyChangedByteOrWrongKeyFailsToOpen) {
    const auto secret = makeSecretBytes();
    auto sealed = encodePropertyList(kRecord, secret)->dataValue();
    for (size_t i = 0; i < sealed.size(); ++i) {
        auto bad = sealed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(decodePropertyList(Value::data(bad), secret)) << "byte " << i;
    }
    auto other = secret;
    other[3] ^= 0xff;
    EXPECT_FALSE(decodePropertyList(Value::data(sealed), other));
    EXPECT_FALSE(CCUpdateCFData(CCMode::kDecrypt, std::vector<uint8_t>(27), secret));
    EXPECT_TRUE(logged("CCUpdateCFData, input data has wrong length: 27"));
    EXPECT_FALSE(CCUpdateCFData(CCMode::kEncrypt, {1, 2}, std::vector<uint8_t>(15)));
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(CryptoTest, ServiceCreatesKeepsAndFindsSecrets) {
    auto service = make();
    EXPECT_FALSE(service->encrypt("rec", kRecord));
    EXPECT_TRUE(logged("encrypt " + syncLogName("rec") + ", active account (secret) not determined yet"));
    service->setActiveSecret("alice");
    ASSERT_EQ(updates_.size(), 1u);
    EXPECT_EQ(updates_[0].first, "secret.alice");
    auto sealed = service->encrypt("rec", kRecord);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(service->decrypt("rec", sealed, std::nullopt), kRecord);
    EXPECT_FALSE(service->decrypt("rec", Value(std::string("text")), std::nullopt));
    // A second device of the same keychain restores the secret instead of creating one.
    auto again = make();
    again->setActiveSecret("bob");
    EXPECT_EQ(again->decrypt("rec", sealed, std::nullopt), kRecord);  // tries the other secrets
    EXPECT_FALSE(again->decrypt("rec", sealed, std::string("bob")));
    EXPECT_TRUE(logged("decrypt " + syncLogName("rec") + ", incompatible with secret " + syncLogName("bob")));
}

TEST_F(CryptoTest, KeyExchangeHandsKnownSecretsOverInTheBootstrapOnly) {
    make()->setActiveSecret("alice");  // created and saved to the keychain
    updates_.clear();
    auto service = make();
    service->startKeyExchange(kestros::dispatch::Queue::createSerial("c"), [](auto) {});
    EXPECT_TRUE(service->secretsForTests().count("alice"));
    EXPECT_TRUE(logged("set bootstrap dictionary for security key exchange"));
    EXPECT_TRUE(updates_.empty());
    // Loaded once: sealing later publishes nothing either.
    service->setActiveSecret("alice");
    EXPECT_TRUE(service->encrypt("rec", kRecord));
    EXPECT_TRUE(updates_.empty());

    // Loaded lazily by a first seal instead, every known secret is published.
    auto lazy = make();
    EXPECT_FALSE(lazy->encrypt("rec", kRecord));
    ASSERT_EQ(updates_.size(), 1u);
    EXPECT_EQ(updates_[0].first, "secret.alice");
}

TEST_F(CryptoTest, ChangedSecretRecordsNeedAVerifiedOrigin) {
    std::string verified = "alice";
    auto service = make([&](const std::string& account) { return account == verified; });
    service->setActiveSecret("alice");
    std::vector<std::string> reported;
    service->startKeyExchange(kestros::dispatch::Queue::createSerial("c"), [&](auto accounts) {
        reported.assign(accounts->begin(), accounts->end());
    });
    const std::vector<uint8_t> replacement(32, 7);
    const Value records = Value::dictionary({{"secret.alice", Value::data(replacement)},
                                             {"secret.mallory", Value::data(replacement)},
                                             {"config.x", Value::data(replacement)}});
    service->handleSecretRecords(records, Value::array({Value(std::string("secret.alice")), Value(std::string("secret.mallory")),
                                                        Value(std::string("config.x"))}));
    EXPECT_EQ(reported, std::vector<std::string>{"alice"});
    EXPECT_EQ(service->secretsForTests().at("alice"), replacement);
    EXPECT_FALSE(service->secretsForTests().count("mallory"));
    EXPECT_TRUE(logged("received altered secret " + syncLogName("alice") + ", replacing!"));
    EXPECT_TRUE(logged("received secret " + syncLogName("mallory") + " from an origin not verified for the account, ignoring"));
    // The same bytes again change nothing.
    service->handleSecretRecords(records, Value::array({Value(std::string("secret.alice"))}));
    EXPECT_TRUE(reported.empty());
    // No check at all: nothing is taken over.
    auto unchecked = make();
    unchecked->handleSecretRecords(records, Value::array({Value(std::string("secret.bob"))}));
    EXPECT_FALSE(unchecked->secretsForTests().count("bob"));
}

TEST_F(CryptoTest, TestSecretIsIgnoredOnReleaseBuilds) {
    QRMPersistentProperties::setByte("Drumvel.default.key", true);
    auto a = make();
    a->setActiveSecret("carol");
    auto b = make();
    b->setActiveSecret("dave");
    EXPECT_FALSE(logged("***** using DEFAULT ENCRYPTION KEY *****"));
    EXPECT_NE(a->secretsForTests().at("carol"), b->secretsForTests().at("dave"));
}

class InternalBuildCryptoTest : public CryptoTest {
    bool internalBuild() const override { return true; }
};

TEST_F(InternalBuildCryptoTest, TestSecretIsTheSameForEveryAccountOnInternalBuilds) {
    QRMPersistentProperties::setByte("Drumvel.default.key", true);
    bool on = false;
    ASSERT_TRUE(QRMPersistentProperties::getByte("Drumvel.default.key", on) && on);
    ASSERT_TRUE(IsInternalBuild());
    auto a = make();
    a->setActiveSecret("carol");
    auto b = make();
    b->setActiveSecret("dave");
    EXPECT_TRUE(logged("***** using DEFAULT ENCRYPTION KEY *****"));
    EXPECT_EQ(a->secretsForTests().at("carol"), b->secretsForTests().at("dave"));
}

TEST_F(CryptoTest, NonRelayDeviceCreatesNoSecret) {
    getProductCapabilities().fPhoneServicesPrimary = false;
    auto service = make();
    service->setActiveSecret("erin");
    EXPECT_TRUE(service->secretsForTests().empty());
    EXPECT_TRUE(updates_.empty());
}

}  // namespace
