// The platform account store: saves and removals finish on the store's queue, a raised exception
// reaches the caller of the next call only, credentials live in the keychain (and survive a new
// process) while the store file keeps no secret, and a file it cannot read is kept aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestros/account/VRLAccountStore.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

constexpr const char* kSecret = "hb-7c1f0e55-secret";

class VRLAccountStoreTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keychain::keybag::setLocked(false);
        store = VRLAccountStore::defaultStore();
        tessary = store->accountTypeWithAccountTypeIdentifier(VRLAccountTypeIdentifierIdentityManagement);
        orvia = store->accountTypeWithAccountTypeIdentifier(VRLAccountTypeIdentifierQuillonIDAuthentication);
        ASSERT_TRUE(tessary && orvia);
    }

    // Runs a save or removal: the completion must wait for the store's queue.
    std::optional<Error> finish(const std::function<void(VRLAccountStoreCompletion)>& start) {
        bool done = false;
        std::optional<Error> error;
        start([&](bool ok, std::optional<Error> e) {
            done = true;
            EXPECT_EQ(ok, !e.has_value());
            error = std::move(e);
        });
        EXPECT_FALSE(done) << "completed before the store's queue ran";
        drain();
        EXPECT_TRUE(done);
        return error;
    }
    std::optional<Error> save(const VRLAccountPtr& a) {
        return finish([&](VRLAccountStoreCompletion c) { store->saveVerifiedAccount(a, std::move(c)); });
    }
    std::optional<Error> remove(const VRLAccountPtr& a) {
        return finish([&](VRLAccountStoreCompletion c) { store->removeAccount(a, std::move(c)); });
    }
    VRLAccountPtr makeAccount(const std::string& name, const VRLAccountTypePtr& type = nullptr) {
        auto a = VRLAccount::create(type ? type : tessary);
        a->setUsername(name);
        return a;
    }
    // What a new process sees: a new store object over the same files, the keychain reopened.
    std::shared_ptr<VRLAccountStore> restart() {
        keychain::closeForTests();
        return std::make_shared<VRLAccountStore>();
    }
    std::string storeFileText() {
        auto bytes = root::readFile(root::path(kVRLAccountStorePath));
        return bytes ? *bytes : std::string();
    }

    std::shared_ptr<VRLAccountStore> store;
    VRLAccountTypePtr tessary, orvia;
};

TEST_F(VRLAccountStoreTest, SavesAndRemovalsCompleteOnTheStoreQueue) {
    auto a = makeAccount("ida@example.test");
    a->setAccountProperty(plist::Value("alt-001"), "altDSID");
    EXPECT_FALSE(save(a));
    auto found = store->accountsWithAccountType(tessary);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->identifier(), a->identifier());
    EXPECT_EQ(found[0]->username(), "ida@example.test");
    EXPECT_EQ(found[0]->accountPropertyForKey("altDSID")->stringValue(), "alt-001");
    EXPECT_TRUE(store->accountsWithAccountType(orvia).empty());

    EXPECT_FALSE(remove(found[0]));
    EXPECT_TRUE(store->accountsWithAccountType(tessary).empty());
    // Removing it again is a failure the caller hears of, not silence.
    auto again = remove(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), VRLAccountsErrorAccountNotFound);
}

TEST_F(VRLAccountStoreTest, ARaisedExceptionReachesTheNextCallOnly) {
    auto saved = makeAccount("ida@example.test");
    ASSERT_FALSE(save(saved));
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"type", [&] { store->accountTypeWithAccountTypeIdentifier(VRLAccountTypeIdentifierNimbrel); }},
        {"accounts", [&] { store->accountsWithAccountType(tessary); }},
        {"save", [&] { store->saveVerifiedAccount(makeAccount("new@example.test"), [](bool, std::optional<Error>) {}); }},
        {"remove", [&] { store->removeAccount(saved, [](bool, std::optional<Error>) {}); }},
        {"credential", [&] { store->credentialForAccount(saved); }},
        {"service credential", [&] { store->setCredential(VRLAccountCredential::createWithToken("t"), saved, "svc"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->raiseOnNextCall(Error("com.quillon.accounts.test", 42, "store is unhappy"));
        try {
            c.call();
            ADD_FAILURE() << "did not raise";
        } catch (const VRLAccountStoreException& e) {
            EXPECT_EQ(e.error().code(), 42);
            EXPECT_EQ(std::get<std::string>(e.userInfo().at("ExceptionReason")), "store is unhappy");
        }
        drain();
        EXPECT_NO_THROW(c.call());
        drain();
    }
    // The raising save stored nothing, the later one did; the raising removal removed nothing.
    auto names = store->accountsWithAccountType(tessary);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0]->username(), "new@example.test");
}

TEST_F(VRLAccountStoreTest, TheCredentialSurvivesARestartAndNeverEntersTheStoreFile) {
    auto a = makeAccount("ida@example.test");
    auto credential = VRLAccountCredential::create();
    credential->setCredentialItem(kSecret, VRLCredentialItemHeartbeatToken);
    credential->setToken("master-plist-text");
    a->setCredential(credential);
    ASSERT_FALSE(save(a));

    auto next = restart();
    auto found = next->accountsWithAccountType(tessary);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]->credential()) << "a fetched account carries no credential until one is set";
    std::optional<Error> error;
    auto stored = next->credentialForAccount(found[0], &error);
    ASSERT_TRUE(stored) << (error ? error->description() : "");
    EXPECT_EQ(stored->credentialItemForKey(VRLCredentialItemHeartbeatToken), kSecret);
    EXPECT_EQ(stored->token(), "master-plist-text");

    EXPECT_EQ(storeFileText().find(kSecret), std::string::npos);
    EXPECT_EQ(storeFileText().find("master-plist-text"), std::string::npos);
    plist::Value item;
    ASSERT_EQ(keychain::copyMatching(plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                                               {keychain::kService, kVRLAccountCredentialKeychainService},
                                                               {keychain::kReturnAttributes, true}}),
                                     &item),
              keychain::errSecSuccess);
    EXPECT_EQ(item.getString(keychain::kAccessible), keychain::kAccessibleAfterFirstUnlockThisDeviceOnly);

    // Clearing one item and saving again keeps the others.
    stored->removeCredentialItem(VRLCredentialItemHeartbeatToken);
    found[0]->setCredential(stored);
    bool done = false;
    next->saveVerifiedAccount(found[0], [&](bool ok, std::optional<Error>) { done = ok; });
    drain();
    ASSERT_TRUE(done);
    auto cleared = restart()->credentialForAccount(found[0]);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->credentialItemForKey(VRLCredentialItemHeartbeatToken));
    EXPECT_EQ(cleared->token(), "master-plist-text");
}

TEST_F(VRLAccountStoreTest, ServiceCredentialsKeepTheirDermikMarkAndLeaveWithTheAccount) {
    auto a = makeAccount("ida@example.test", orvia);
    ASSERT_FALSE(save(a));
    auto buy = VRLAccountCredential::createWithToken("buy-token");
    buy->setRequiresDermik(true);
    std::optional<Error> error;
    ASSERT_TRUE(store->setCredential(buy, a, "com.quillon.kwt.nimbrel.storage.buy", &error));
    ASSERT_TRUE(store->setCredential(VRLAccountCredential::createWithToken("mail-token"), a, "com.quillon.kwt.mail", &error));

    auto next = restart();
    auto stored = next->credentialForAccountServiceID(a, "com.quillon.kwt.nimbrel.storage.buy");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token(), "buy-token");
    EXPECT_TRUE(stored->requiresDermik());
    auto mail = next->credentialForAccountServiceID(a, "com.quillon.kwt.mail");
    ASSERT_TRUE(mail);
    EXPECT_FALSE(mail->requiresDermik());
    EXPECT_EQ(storeFileText().find("buy-token"), std::string::npos);

    bool done = false;
    next->removeAccount(a, [&](bool ok, std::optional<Error>) { done = ok; });
    drain();
    ASSERT_TRUE(done);
    EXPECT_EQ(keychain::copyMatching(plist::Value::dictionary({{keychain::kClass, keychain::kClassGenericPassword},
                                                               {keychain::kService, kVRLAccountCredentialKeychainService}}),
                                     nullptr),
              keychain::errSecItemNotFound);

    // An account that was never saved takes no service credential.
    EXPECT_FALSE(next->setCredential(buy, makeAccount("other@example.test", orvia), "svc", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VRLAccountsErrorAccountNotFound);
}

TEST_F(VRLAccountStoreTest, StoreOrderAndCreationDatesHoldAcrossUpdatesAndRestarts) {
    auto first = makeAccount("first@example.test");
    clock().advance(std::chrono::seconds(5));
    auto second = makeAccount("second@example.test");
    ASSERT_FALSE(save(first));
    ASSERT_FALSE(save(second));
    const double created = first->creationDate();
    EXPECT_LT(created, second->creationDate());

    first->setAccountProperty(plist::Value::integer(int64_t(4)), "security-level");
    first->setAccountProperty(std::nullopt, "missing");
    ASSERT_FALSE(save(first));

    auto found = restart()->accountsWithAccountType(tessary);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->username(), "first@example.test");
    EXPECT_EQ(found[1]->username(), "second@example.test");
    EXPECT_EQ(found[0]->creationDate(), created);
    EXPECT_EQ(found[0]->accountPropertyForKey("security-level")->asInt64(), 4);
}

TEST_F(VRLAccountStoreTest, WritesThatCannotBeDoneFailAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<VRLAccountPtr()> account;
        std::function<void()> before;
        int64_t code;
    };
    const Case cases[] = {
        {"no user name", [&] { return VRLAccount::create(tessary); }, [] {}, VRLAccountsErrorMissingUsername},
        {"failed write", [&] { return makeAccount("ida@example.test"); },
         [&] { store->failNextWrite(Error(VRLAccountsErrorDomain, VRLAccountsErrorStoreFile, "disk full")); },
         VRLAccountsErrorStoreFile},
        {"keychain before the first unlock",
         [&] {
             auto a = makeAccount("ida@example.test");
             a->setCredential(VRLAccountCredential::createWithToken("t"));
             return a;
         },
         [] { keychain::keybag::simulateBoot(); }, VRLAccountsErrorKeychain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto error = save(c.account());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_TRUE(store->accountsWithAccountType(tessary).empty());
        keychain::keybag::setLocked(false);
    }
}

TEST_F(VRLAccountStoreTest, AnUnreadableStoreFileIsKeptAsideNotOverwritten) {
    const auto path = root::path(kVRLAccountStorePath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(root::writeFileAtomically(path, "bplist00 this is not a store"));
    EXPECT_TRUE(store->accountsWithAccountType(tessary).empty());
    auto aside = path;
    aside += ".unreadable";
    EXPECT_TRUE(std::filesystem::exists(aside));
    ASSERT_FALSE(save(makeAccount("ida@example.test")));
    EXPECT_EQ(*root::readFile(aside), "bplist00 this is not a store");
    EXPECT_EQ(restart()->accountsWithAccountType(tessary).size(), 1u);
}

TEST_F(VRLAccountStoreTest, TheFileReaderKeepsOnlyEntriesItCanUse) {
    auto entry = [](plist::Value id, plist::Value type) {
        return plist::Value::dictionary({{"identifier", id}, {"accountType", type}, {"username", "u@example.test"}});
    };
    const auto file = plist::Value::dictionary(
        {{"version", plist::Value::integer(int64_t(1))},
         {"accounts", plist::Value::array({entry("A", VRLAccountTypeIdentifierIdentityManagement),
                                           entry("B", "com.example.unknown"),
                                           entry(plist::Value::integer(int64_t(7)), VRLAccountTypeIdentifierNimbrel),
                                           entry("A", VRLAccountTypeIdentifierNimbrel),
                                           plist::Value("not a dictionary"),
                                           entry("C", VRLAccountTypeIdentifierNimbrel)})}});
    auto bytes = plist::encodeBinary(file);
    ASSERT_TRUE(bytes);
    auto parsed = VRLAccountStore::parseStoreFile(*bytes);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->accounts.size(), 2u);
    EXPECT_EQ(parsed->accounts[0].identifier, "A");
    EXPECT_EQ(parsed->accounts[1].identifier, "C");

    for (const auto& bad : {plist::Value::array({}), plist::Value::dictionary({{"version", plist::Value::integer(int64_t(2))}}),
                            plist::Value::dictionary({{"version", plist::Value::integer(int64_t(1))}})}) {
        auto b = plist::encodeBinary(bad);
        EXPECT_FALSE(VRLAccountStore::parseStoreFile(*b));
    }
}

}  // namespace
}  // namespace kestros::account
