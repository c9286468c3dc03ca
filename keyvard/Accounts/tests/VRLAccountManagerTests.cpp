#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

using namespace keyvard;
namespace ka = kestros::account;
namespace plist = kestros::plist;

namespace {

class VRLAccountManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        store = ka::VRLAccountStore::defaultStore();
        manager = std::make_shared<VRLAccountManager>(store);
    }

    ka::VRLAccountPtr makeAccount(const char* typeID, const std::string& username,
                                    std::initializer_list<plist::Entry> properties = {},
                                    std::optional<std::map<std::string, std::string>> items = std::nullopt) {
        auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(typeID));
        account->setUsername(username);
        for (const auto& [key, value] : properties) account->setAccountProperty(value, key);
        if (items) {
            auto credential = ka::VRLAccountCredential::create();
            for (const auto& [key, value] : *items) credential->setCredentialItem(value, key);
            account->setCredential(credential);
        }
        save(account);
        return account;
    }
    ka::VRLAccountPtr tessary(const std::string& username, std::initializer_list<plist::Entry> properties = {},
                                std::optional<std::map<std::string, std::string>> items = std::nullopt) {
        return makeAccount(ka::VRLAccountTypeIdentifierIdentityManagement, username, properties, std::move(items));
    }
    void save(const ka::VRLAccountPtr& account) {
        bool saved = false;
        store->saveVerifiedAccount(account, [&](bool ok, std::optional<kestros::Error>) { saved = ok; });
        drain();
        ASSERT_TRUE(saved);
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& a : manager->allVeriloAccounts()) names.push_back(a->username().value_or(""));
        return names;
    }

    ka::VRLAccountStorePtr store;
    std::shared_ptr<VRLAccountManager> manager;
};

TEST_F(VRLAccountManagerTest, NoManagerInTheInstallerOrTheSyncBubble) {
    EXPECT_NE(VRLAccountManager::sharedInstance(), nullptr);
    for (const char* variable : {"__OSINSTALL_ENVIRONMENT", "__VRLSYNCBUBBLE"}) {
        SCOPED_TRACE(variable);
        setenv(variable, "1", 1);
        EXPECT_FALSE(VRLAccountManager::isAccountsFrameworkAvailable());
        EXPECT_EQ(VRLAccountManager::sharedInstance(), nullptr);
        unsetenv(variable);
    }
    EXPECT_EQ(VRLAccountManager::sharedInstance(), VRLAccountManager::sharedInstance());
}

TEST_F(VRLAccountManagerTest, LookupsTakeTheFirstMatchInStoreOrder) {
    auto first = tessary("ana@example.test", {{"altDSID", "adsid-1"}, {"DSID", 100}, {"aliases", plist::Value::array({"bo@example.test"})}});
    auto second = tessary("bo@example.test", {{"altDSID", "adsid-1"}, {"DSID", 200}});
    tessary("cy@example.test", {{"aliases", plist::Value::array({"cy.alias@example.test"})}});

    EXPECT_EQ(manager->veriloAccountWithAltDSID("adsid-1")->username(), "ana@example.test");
    EXPECT_EQ(manager->veriloAccountWithDSID(plist::Value(200))->username(), "bo@example.test");
    EXPECT_EQ(manager->veriloAccountWithDSID(plist::Value(int64_t(200)))->username(), "bo@example.test");
    // An earlier account listing the name among its aliases wins over the account of that name.
    EXPECT_EQ(manager->veriloAccountWithQuillonID("bo@example.test")->username(), "ana@example.test");
    EXPECT_EQ(manager->veriloAccountWithQuillonID("cy.alias@example.test")->username(), "cy@example.test");
    EXPECT_EQ(manager->veriloAccountWithQuillonID("nobody@example.test"), nullptr);
    EXPECT_EQ(manager->veriloAccountWithAltDSID("adsid-none"), nullptr);
    (void)second;
}

TEST_F(VRLAccountManagerTest, MostRecentlyUsedIsTheLatestCreatedAndTheFirstAmongEquals) {
    EXPECT_EQ(manager->mostRecentlyUsedVeriloAccount(), nullptr);
    tessary("a@example.test");
    tessary("b@example.test");
    EXPECT_EQ(manager->mostRecentlyUsedVeriloAccount()->username(), "a@example.test");
    clock().advance(std::chrono::seconds(5));
    tessary("c@example.test");
    tessary("d@example.test");
    EXPECT_EQ(manager->mostRecentlyUsedVeriloAccount()->username(), "c@example.test");
}

TEST_F(VRLAccountManagerTest, InUseMarksAddAndRemoveServices) {
    auto account = tessary("a@example.test");
    EXPECT_FALSE(manager->servicesUsingAccount(account));
    manager->setAccount(account, true, 1);
    EXPECT_EQ(manager->servicesUsingAccount(account), (std::set<int64_t>{1}));
    manager->setAccount(account, true, 4);
    manager->setAccount(account, false, 1);
    EXPECT_EQ(manager->servicesUsingAccount(account), (std::set<int64_t>{4}));
    manager->setAccount(account, false, 6);
    EXPECT_EQ(manager->servicesUsingAccount(account), (std::set<int64_t>{4}));
    // The marks live on the account object until the caller saves it.
    save(account);
    EXPECT_EQ(manager->servicesUsingAccount(manager->veriloAccountWithQuillonID("a@example.test")), (std::set<int64_t>{4}));
}

TEST_F(VRLAccountManagerTest, IdentifierSettersRefuseWhatTheyCannotStore) {
    auto account = tessary("a@example.test", {{"altDSID", "adsid-1"}, {"DSID", 7}});
    manager->setDSID(plist::Value("12345"), account);
    EXPECT_EQ(manager->DSIDForAccount(account), plist::Value(7));
    EXPECT_TRUE(logs().contains("DSID must be a number"));
    manager->setDSID(plist::Value(), account);
    EXPECT_TRUE(logs().contains("Will not allow nil DSID to be set!"));
    manager->setAltDSID(std::nullopt, account);
    EXPECT_TRUE(logs().contains("Will not allow nil altDSID to be set!"));
    EXPECT_EQ(manager->altDSIDForAccount(account), "adsid-1");

    manager->setDSID(plist::Value(int64_t(9000000001)), account);
    manager->setSecurityLevel(4, account);
    manager->setAliases(std::vector<std::string>{"x@example.test"}, account);
    EXPECT_EQ(manager->DSIDForAccount(account), plist::Value(int64_t(9000000001)));
    EXPECT_EQ(manager->securityLevelForAccount(account), 4u);
    EXPECT_EQ(manager->aliasesForAccount(account), std::vector<std::string>{"x@example.test"});
    manager->setAliases(std::nullopt, account);
    EXPECT_FALSE(manager->aliasesForAccount(account));
    EXPECT_EQ(manager->securityLevelForAccount(tessary("b@example.test")), 0u);
}

TEST_F(VRLAccountManagerTest, TokensComeFromTheCredentialAndNeverReachTheLog) {
    VRLMasterToken master("J\xC3\xBCrgen@example.test", "adsid-\xC3\xA9");
    master.setStringValue("identity-secret");
    auto account = tessary("j@example.test", {},
                           std::map<std::string, std::string>{
                               {ka::VRLCredentialItemToken, *master.externalizedVersionString()},
                               {ka::VRLCredentialItemContinuationToken, "ck-secret"},
                               {ka::VRLCredentialItemPasswordResetToken, "prk-secret"},
                           });
    EXPECT_EQ(manager->continuationTokenForAccount(account), "ck-secret");
    EXPECT_EQ(manager->passwordResetTokenForAccount(account), "prk-secret");
    auto token = manager->masterTokenForAccount(account);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->stringValue(), "identity-secret");
    EXPECT_EQ(token->quillonID(), "J\xC3\xBCrgen@example.test");

    logs().clear();
    EXPECT_FALSE(manager->hearbeatTokenForAccount(account));
    ASSERT_EQ(logs().count(ka::VRLCredentialItemHeartbeatToken), 1u);
    EXPECT_TRUE(logs().contains(account->identifier()));
    for (const auto& line : logs().lines())
        for (const char* secret : {"ck-secret", "prk-secret", "identity-secret"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;

    logs().clear();
    EXPECT_FALSE(manager->hearbeatTokenForAccount(tessary("nocredential@example.test")));
    EXPECT_TRUE(logs().contains("Verilo credential is completely MIA!"));
    EXPECT_FALSE(manager->hearbeatTokenForAccount(nullptr));
    EXPECT_TRUE(logs().contains("Nil account cannot possibly have a"));
}

TEST_F(VRLAccountManagerTest, StoreExceptionsAreLoggedAndGiveEmptyResults) {
    tessary("a@example.test", {{"altDSID", "adsid-1"}});
    store->raiseOnNextCall(kestros::Error("com.quillon.accounts", 99, "store on fire"));
    EXPECT_EQ(manager->veriloAccountWithAltDSID("adsid-1"), nullptr);
    EXPECT_TRUE(logs().contains("Exception caught:"));
    EXPECT_NE(manager->veriloAccountWithAltDSID("adsid-1"), nullptr);
}

TEST_F(VRLAccountManagerTest, StartUpCleanUpRemovesAccountsNoServiceUses) {
    auto used = tessary("used@example.test");
    manager->setAccount(used, true, 2);
    save(used);
    auto emptied = tessary("emptied@example.test");
    manager->setAccount(emptied, true, 2);
    manager->setAccount(emptied, false, 2);
    save(emptied);
    tessary("unmarked@example.test");

    manager->removeUnusedVeriloAccounts();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"used@example.test"});
    EXPECT_TRUE(logs().contains("Checking if Tessary account cleanup is necessary..."));
    EXPECT_EQ(logs().count("Successfully removed account"), 2u);
}

TEST_F(VRLAccountManagerTest, FailedRemovalDoesNotStopTheCleanUp) {
    tessary("a@example.test");
    tessary("b@example.test");
    store->failNextWrite(kestros::Error("com.quillon.accounts", 5, "disk full"));
    manager->removeUnusedVeriloAccounts();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"a@example.test"});
    EXPECT_TRUE(logs().contains("Failed to remove account"));
}

TEST_F(VRLAccountManagerTest, PasswordResetTokensAreClearedPastAnAccountWithoutCredential) {
    std::map<std::string, std::string> items{{ka::VRLCredentialItemPasswordResetToken, "prk"},
                                             {ka::VRLCredentialItemContinuationToken, "ck"}};
    tessary("a@example.test", {}, items);
    tessary("nocredential@example.test");
    tessary("c@example.test", {}, items);

    manager->removeAllPasswordResetTokens();
    for (const char* name : {"a@example.test", "c@example.test"}) {
        SCOPED_TRACE(name);
        auto account = manager->veriloAccountWithQuillonID(name);
        EXPECT_FALSE(manager->passwordResetTokenForAccount(account));
        EXPECT_EQ(manager->continuationTokenForAccount(account), "ck");
    }
    EXPECT_TRUE(logs().contains("Found 3 Tessary accounts for which PRK might need to be cleared."));
    EXPECT_TRUE(logs().contains("Nil credential for account"));
}

TEST_F(VRLAccountManagerTest, NimbrelPrimaryFlagByNameAndAliases) {
    makeAccount(ka::VRLAccountTypeIdentifierNimbrel, "cloud@example.test",
                {{"primaryAccount", true}, {"quillonIdAliases", plist::Value::array({"alias@example.test"})}, {"altDSID", "adsid-n"}});
    makeAccount(ka::VRLAccountTypeIdentifierNimbrel, "text@example.test",
                {{"primaryAccount", "true"}, {"quillonIdAliases", "not a list"}, {"altDSID", 5}});
    EXPECT_TRUE(manager->hasPrimaryNimbrelAccountForQuillonID("cloud@example.test"));
    EXPECT_TRUE(manager->hasPrimaryNimbrelAccountForQuillonID("alias@example.test"));
    EXPECT_EQ(manager->NimbrelAccountForAltDSID("adsid-n")->username(), "cloud@example.test");
    EXPECT_FALSE(manager->hasPrimaryNimbrelAccountForQuillonID("text@example.test"));
    EXPECT_TRUE(logs().contains("Invalid type for value of primaryAccount account property:"));
    auto text = manager->NimbrelAccountForQuillonID("text@example.test");
    EXPECT_FALSE(manager->_aliasesForNimbrelAccount(text));
    EXPECT_TRUE(logs().contains("Invalid type for value of quillonIdAliases"));
    EXPECT_FALSE(manager->_altDSIDForNimbrelAccount(text));
    EXPECT_TRUE(logs().contains("Invalid type for altDSID"));
    EXPECT_FALSE(manager->hasPrimaryNimbrelAccountForQuillonID("nobody@example.test"));
}

TEST_F(VRLAccountManagerTest, QuillonIDAccountsByAltDSIDThenAdsid) {
    makeAccount(ka::VRLAccountTypeIdentifierQuillonIDAuthentication, "a@example.test", {{"adsid", "adsid-a"}});
    makeAccount(ka::VRLAccountTypeIdentifierQuillonIDAuthentication, "b@example.test", {{"altDSID", "adsid-b"}});
    EXPECT_EQ(manager->quillonIDAccountWithAltDSID("adsid-a")->username(), "a@example.test");
    EXPECT_EQ(manager->quillonIDAccountWithAltDSID("adsid-b")->username(), "b@example.test");
    EXPECT_EQ(manager->quillonIDAccountWithQuillonID("b@example.test")->username(), "b@example.test");
    EXPECT_EQ(manager->veriloAccountWithQuillonID("a@example.test"), nullptr);
}

}  // namespace

namespace {

class VRLAccountManagerThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// Marks are read, changed and written back as one step: concurrent marks of different services
// all survive.
TEST_F(VRLAccountManagerThreadedTest, ConcurrentMarksAreNotLost) {
    auto store = ka::VRLAccountStore::defaultStore();
    VRLAccountManager manager(store);
    auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
    std::vector<std::thread> threads;
    for (int64_t service = 1; service <= 6; ++service)
        threads.emplace_back([&, service] {
            for (int i = 0; i < 50; ++i) {
                manager.setAccount(account, true, service);
                (void)manager.servicesUsingAccount(account);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(manager.servicesUsingAccount(account), (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
