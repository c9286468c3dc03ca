/*
 * Checks the phone services' key-value store against the preferences domain beneath it. Values are
 * written through the store and read back two ways: through copyValue, with or without the
 * transformer, and straight from the domain, which shows the form really kept. A stub transformer
 * stands in for encryption, so a sealed value can be told from a plain one by its "enc" wrapper.
 * Refused writes are followed by a read that shows the earlier value still there.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// Wraps a value in {"enc": value}; refuses anything holding "refuse".
struct WrappingTransformer : PhoneServicesValueTransformer {
    std::optional<Value> encrypt(const std::string&, const Value& v) override {
        if (v.isString() && v.stringValue() == "refuse") return std::nullopt;
        return Value::dictionary({{"enc", v}});
    }
    // A stored value without "enc" gives nullopt, the stub's form of a failed decryption. The
    // third argument is ignored.
    std::optional<Value> decrypt(const std::string&, const Value& stored, const std::optional<std::string>&) override {
        if (const Value* inner = stored.get("enc")) return *inner;
        return std::nullopt;
    }
};

class PhoneServicesStorageTest : public kestros::testing::DeviceTest {
protected:
    // Reads past the store, after a synchronize, so a test sees the stored form and not what
    // copyValue makes of it.
    std::optional<Value> onDisk(const std::string& key) {
        kestros::prefs::synchronize(kPhoneServicesDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        return kestros::prefs::copyValue(key, kPhoneServicesDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost);
    }
    std::shared_ptr<PhoneServicesStorage> store = PhoneServicesStorage::instance();
};

TEST_F(PhoneServicesStorageTest, WritesReadsAndRemovesPlainValues) {
    // A missing key is refused, whereas a missing value under a real key, further down, is a
    // removal and succeeds.
    EXPECT_FALSE(store->setValue(std::nullopt, Value(1)));
    EXPECT_FALSE(store->copyValue(std::nullopt));
    ASSERT_TRUE(store->setValue(std::string("switch.status"), Value(2)));
    EXPECT_EQ(onDisk("switch.status"), Value(2));
    ASSERT_TRUE(store->setValue(std::string("switch.status"), std::nullopt));
    EXPECT_FALSE(store->copyValue(std::string("switch.status")));
    EXPECT_FALSE(onDisk("switch.status"));
}

TEST_F(PhoneServicesStorageTest, TransformedWriteWithoutTransformerWritesNothing) {
    ASSERT_TRUE(store->setValue(std::string("ps.local.keys.A"), Value("old")));
    // The last argument asks for the transformed form. This needs a store on which no transformer
    // has been set.
    EXPECT_FALSE(store->setValue(std::string("ps.local.keys.A"), Value("secret"), true));
    EXPECT_EQ(onDisk("ps.local.keys.A"), Value("old")) << "neither replaced in clear nor removed";
}

TEST_F(PhoneServicesStorageTest, TransformerRoundTripAndFailedEncryptionKeepsTheStoredValue) {
    store->setTransformer(std::make_shared<WrappingTransformer>());
    ASSERT_TRUE(store->setValue(std::string("k"), Value("secret"), true));
    EXPECT_EQ(onDisk("k"), Value::dictionary({{"enc", "secret"}})) << "only the encrypted form is stored";
    EXPECT_EQ(store->copyValue(std::string("k"), true), Value("secret"));
    EXPECT_EQ(store->copyValue(std::string("k")), Value::dictionary({{"enc", "secret"}}));

    EXPECT_FALSE(store->setValue(std::string("k"), Value("refuse"), true)) << "a failed encryption is no success";
    EXPECT_EQ(store->copyValue(std::string("k"), true), Value("secret")) << "and does not delete the value";

    // Written without the flag, so it has no "enc" for the transformed read below to unwrap.
    ASSERT_TRUE(store->setValue(std::string("plain"), Value("x")));
    EXPECT_FALSE(store->copyValue(std::string("plain"), true)) << "what cannot be decrypted reads as none";
    ASSERT_TRUE(store->setValue(std::string("k"), std::nullopt, true)) << "a transformed removal needs no encryption";
    EXPECT_FALSE(onDisk("k"));
}

}  // namespace
