// keyvard under the launcher as other programs meet it: the identity server of the simulated
// world runs as its own process, the scripted client as another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "keyvard/Daemon/VRLLoginCodeBackoff.h"
#include "keyvard/testing/KeyvardProcessFixture.h"

namespace {

namespace fs = std::filesystem;
using keyvard::testing::kDaemonLabel;
using kestros::plist::Value;

constexpr const char* kDaemon = kDaemonLabel;
constexpr const char* kUser = "ann.field@example.org";
constexpr const char* kPassword = "lantern-Ridge-42";

class KeyvardUnderLauncherTest : public keyvard::testing::KeyvardProcessTest {
protected:
    std::vector<std::string> identityServerArguments() const override {
        return {"--account", std::string(kUser).append(":").append(kPassword), "--service",
                std::string(kUser) + ":com.quillon.gs.fieldnotes:fn-token-1"};
    }
    // The identity accounts the store under the root holds.
    std::vector<kestros::account::VRLAccountStore::FileContents::Entry> storedAccounts() {
        std::ifstream in(kestros::root::path(kestros::account::kVRLAccountStorePath), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto contents = kestros::account::VRLAccountStore::parseStoreFile(bytes);
        if (!contents) return {};
        return contents->accounts;
    }
};

TEST_F(KeyvardUnderLauncherTest, UnentitledClientIsRefusedAndToldWhichEntitlementTheDaemonWants) {
    const std::string table = "System/Library/Kestros/Entitlements/keyvard-scripted-client.plist";
    const fs::path tableFile = kestros::root::path("/" + table);
    // Where root install places the program: a file there makes the build's copy another program.
    const fs::path installed = kestros::root::path(kestros::launch::deviceProgramPath("keyvard-scripted-client"));
    struct Case {
        const char* name;
        std::optional<Value> entitlements;  // none: no entry in the table
        bool installedCopyElsewhere;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"no entry in the table", std::nullopt, false,
         {"error connection ", ": not entitled: ", "wants \"com.quillon.verilo.client\" (true) in " + table}},
        {"the entitlement as a text", Value::dictionary({{"com.quillon.verilo.client", Value("true")}}), false,
         {"error connection ", ": not entitled: ", "wants \"com.quillon.verilo.client\" (true) in " + table}},
        {"only another program's entitlement",
         Value::dictionary({{"com.quillon.keystore.access-keychain-keys", Value(true)}}), false,
         {"error connection ", ": not entitled: ", "wants \"com.quillon.verilo.client\" (true) in " + table}},
        {"entitled, but not the root's installed copy",
         Value::dictionary({{"com.quillon.verilo.client", Value(true)}}), true,
         {"error connection ", ": not entitled: ", "wants \"com.quillon.verilo.client\"",
          "count only for its installed copy of this program (" + installed.string() + ")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(tableFile, ec);
        // The client runs from the build, which the root holds as installed, with or without an entry.
        if (c.entitlements) entitle("keyvard-scripted-client", *c.entitlements);
        else ASSERT_TRUE(kestros::testing::installProgram(kestros::testing::buildFileOf("keyvard-scripted-client")));
        if (c.installedCopyElsewhere) {
            fs::remove(installed, ec);
            fs::create_directories(installed.parent_path());
            std::ofstream(installed) << "#!/bin/sh\n";
        }
        auto run = client({"--username", kUser, "--password", kPassword});
        EXPECT_EQ(run.status, 4) << run.output;
        for (const auto& words : c.told) EXPECT_TRUE(run.has(words)) << words << "\n" << run.output;
        EXPECT_FALSE(run.has("call ")) << run.output;
        EXPECT_TRUE(storedAccounts().empty());
    }
}

TEST_F(KeyvardUnderLauncherTest, TheClientsShippedEntitlementsLetItSignInAndNoMore) {
    entitle("keyvard-scripted-client", shippedEntitlements("tools/keyvard-scripted-client.entitlements.plist"));
    auto run = client({"--username", kUser, "--password", kPassword, "--capability", "2", "--mark-in-use", "1"});
    EXPECT_TRUE(run.has(std::string("username ") + kUser)) << run.output;
    // Marking an account as in use takes a higher access level than signing in.
    EXPECT_TRUE(run.has("mark error -7026: this client is not entitled to the request")) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
}

TEST_F(KeyvardUnderLauncherTest, EntitledClientSignsInOverSRPAndARestartUsesTheStoredToken) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)},
                                                          {"com.quillon.verilo.client.private", Value(true)}}));
    // Signed in, the client's service marks the account as in use, so that the start-up clean-up
    // of a new daemon keeps it.
    auto first = client({"--username", kUser, "--password", kPassword, "--capability", "2", "--service",
                         "com.quillon.gs.fieldnotes", "--persist-tokens", "--mark-in-use", "1"});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(first.has("call presentBasicLoginUIForContext:completion:")) << first.output;
    EXPECT_TRUE(first.has(std::string("username ") + kUser)) << first.output;
    EXPECT_TRUE(first.has("marked")) << first.output;
    // The typed password never reaches the daemon's log.
    EXPECT_EQ(harness.output(kDaemon).find(kPassword), std::string::npos);

    auto accounts = storedAccounts();
    bool found = false;
    // The identity account with its tokens; the service tokens sit with the account of the
    // service-token kind.
    for (const auto& a : accounts) {
        if (a.username != kUser || a.type != kestros::account::VRLAccountTypeIdentifierIdentityManagement) continue;
        found = true;
        EXPECT_TRUE(a.hasCredential);
    }
    EXPECT_TRUE(found) << accounts.size() << " accounts stored";
    bool serviceToken = false;
    for (const auto& a : accounts)
        for (const auto& s : a.serviceCredentials)
            if (s == "com.quillon.gs.fieldnotes") serviceToken = true;
    EXPECT_TRUE(serviceToken);

    // A new daemon process: the stored token signs in, nobody is asked for a password.
    ASSERT_GE(harness.stop(kDaemon), 0);
    auto again = client({"--username", kUser, "--fixed-username", "--capability", "2"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(again.has("call presentBasicLoginUIForContext:completion:")) << again.output;
    EXPECT_TRUE(again.has(std::string("username ") + kUser)) << again.output;
}

TEST_F(KeyvardUnderLauncherTest, ALanguageChangeEndsTheDaemonOnceNothingIsUnderWayAndTheNextClientStartsIt) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));
    ASSERT_TRUE(waitFor([&] { return harness.pid(kDaemon) != 0; })) << "keyvard did not start at load";
    const int before = harness.pid(kDaemon);
    EXPECT_TRUE(harness.waitForOutput(kDaemon, "keyvardMain:")) << harness.output(kDaemon);
    EXPECT_NE(harness.output(kDaemon).find("keyvard is starting up..."), std::string::npos);
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    // Posted until the daemon hears it: it observes the name only once it has started.
    ASSERT_TRUE(waitFor([&] {
        kestros::notify::SystemCenter::shared().post("com.quillon.language.changed");
        return harness.output(kDaemon).find("Notified of language change. Will exit when all clear.") != std::string::npos;
    })) << harness.output(kDaemon);
    EXPECT_TRUE(waitFor([&] { return harness.pid(kDaemon) != before; })) << harness.output(kDaemon);
    // A client gets a fresh daemon.
    auto run = client({"--username", kUser, "--password", "wrong-one", "--capability", "2"});
    EXPECT_NE(run.status, 4) << run.output;
    EXPECT_TRUE(run.has("call presentBasicLoginUIForContext:completion:")) << run.output;
}

TEST_F(KeyvardUnderLauncherTest, ClearingThePasscodeFromAnotherProcessRemovesTheStoredPasswordResetToken) {
    namespace ka = kestros::account;
    namespace keybag = kestros::security::keybag;
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)},
                                                          {"com.quillon.verilo.client.private", Value(true)}}));
    // With a passcode on the device a sign-in with the password asks for a reset token.
    keybag::setKeyDerivationRounds(1);
    ASSERT_TRUE(keybag::setPasscode("8642"));
    auto signedIn = client({"--username", kUser, "--password", kPassword, "--capability", "2", "--persist-tokens",
                            "--mark-in-use", "1"});
    ASSERT_EQ(signedIn.status, 0) << signedIn.output;
    // The tokens as the store under the root holds them now (a store of this process reads it afresh).
    const auto storedToken = [](const char* item) -> std::optional<std::string> {
        auto store = std::make_shared<ka::VRLAccountStore>();
        auto type = store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement);
        for (const auto& a : store->accountsWithAccountType(type))
            if (a->username() == kUser)
                if (auto credential = store->credentialForAccount(a)) return credential->credentialItemForKey(item);
        return std::nullopt;
    };
    ASSERT_TRUE(storedToken(ka::VRLCredentialItemPasswordResetToken));
    const auto continuation = storedToken(ka::VRLCredentialItemContinuationToken);
    ASSERT_TRUE(continuation);

    // The passcode goes as the settings would take it away: the launcher hands the change to the
    // daemon's event stream.
    auto cleared = kestrosctl({"passcode", "clear"});
    ASSERT_EQ(cleared.status, 0) << cleared.output;
    EXPECT_TRUE(waitFor([&] { return !storedToken(ka::VRLCredentialItemPasswordResetToken); })) << daemonOutput();
    EXPECT_EQ(storedToken(ka::VRLCredentialItemContinuationToken), continuation);
}

// The identity server writes its bag elsewhere: the daemon starts before the device has one.
class KeyvardBeforeItsBagTest : public KeyvardUnderLauncherTest {
protected:
    static constexpr const char* kServersBag = "/var/run/identity-server-bag.plist";
    std::vector<std::string> identityServerArguments() const override {
        auto args = KeyvardUnderLauncherTest::identityServerArguments();
        args.insert(args.end(), {"--bag", kServersBag});
        return args;
    }
};

TEST_F(KeyvardBeforeItsBagTest, ABagWrittenOrReplacedAfterTheDaemonStartedIsUsedAtTheNextSignIn) {
    namespace ka = kestros::account;
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));
    // The daemon has looked at the bag at its start (for the push environment), when there was none.
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "Server did not provide a valid QPN environment")) << daemonOutput();
    ASSERT_FALSE(fs::exists(kestros::root::path(ka::kVRLURLBagPath)));
    auto serversBag = kestros::plist::readFile(kestros::root::path(kServersBag));
    ASSERT_TRUE(serversBag && serversBag->isDictionary());
    ASSERT_TRUE(serversBag->getString(ka::VRLURLBagKeyBasicAuthURL));

    struct Step {
        const char* name;
        std::optional<Value> bag;  // none: no bag file
        bool signsIn;
    };
    const Step steps[] = {
        {"no bag yet", std::nullopt, false},
        // Another of the server's endpoints, not the sign-in's.
        {"a bag without the sign-in's URL",
         Value::dictionary({{ka::VRLURLBagKeyCheckInURL, Value(*serversBag->getString(ka::VRLURLBagKeyCheckInURL))}}), false},
        {"the identity server's bag replaces it", *serversBag, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.bag) {
            ASSERT_TRUE(ka::VRLURLBag::writeBag(*s.bag));
        }
        auto run = client({"--username", kUser, "--password", kPassword, "--capability", "2"});
        if (s.signsIn) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(run.has(std::string("username ") + kUser)) << run.output;
        } else {
            // The daemon alerts with the missing URL; the client has no second password to answer with.
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(run.has("call presentLoginAlertForContext:withError:title:message:completion: Cannot Reach the "
                                "Server -7005"))
                << run.output;
            EXPECT_FALSE(run.has("username ")) << run.output;
        }
    }
    EXPECT_EQ(harness.output(kDaemon).find(kPassword), std::string::npos);
}

// The account has a login code on the server; the daemon is asked to check codes for it.
class LoginCodesUnderLauncherTest : public KeyvardUnderLauncherTest {
protected:
    static constexpr const char* kCode = "424242";
    std::vector<std::string> identityServerArguments() const override {
        auto args = KeyvardUnderLauncherTest::identityServerArguments();
        args.insert(args.end(), {"--login-code", std::string(kUser) + ":" + kCode});
        return args;
    }
    // The codes the identity server was asked to check.
    static size_t codesChecked() {
        std::ifstream in(kestros::root::path("/var/log/identity-server-requests.jsonl"));
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find("\"route\":\"validateCodeURL\"") != std::string::npos;
        return n;
    }
};

TEST_F(LoginCodesUnderLauncherTest, WrongCodesAreSlowedByTheDaemonAlsoAcrossARestart) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)},
                                                          {"com.quillon.verilo.client.private", Value(true)}}));
    // The daemon's limits: two free wrong codes, then an hour before the next is taken.
    namespace prefs = kestros::prefs;
    for (auto [key, value] : {std::pair{keyvard::kVRLLoginCodeFreeTriesKey, 2}, {keyvard::kVRLLoginCodeFirstDelayKey, 3600}})
        ASSERT_TRUE(prefs::setValue(key, Value(int64_t(value)), keyvard::kVRLPreferencesDomain, prefs::kCurrentUser,
                                    prefs::kAnyHost)
                        .ok());
    // Signed in (and marked in use, so that a new daemon keeps the account).
    auto signIn = client({"--username", kUser, "--password", kPassword, "--capability", "2", "--mark-in-use", "1"});
    ASSERT_EQ(signIn.status, 0) << signIn.output;

    for (const char* wrong : {"111111", "222222"}) {
        auto run = client({"--username", kUser, "--validate-code", wrong});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.has("code wrong")) << run.output << daemonOutput();
    }
    EXPECT_EQ(codesChecked(), 2u);
    const std::string refusal = "error VRLQuillonIDAuthenticationErrorDomain -7028: Too many wrong login codes. Try again in ";
    auto third = client({"--username", kUser, "--validate-code", "333333"});
    EXPECT_EQ(third.status, 1) << third.output;
    EXPECT_TRUE(third.has(refusal)) << third.output;

    // A new daemon process counts on: the right code too waits for its time, unchecked.
    ASSERT_GE(harness.stop(kDaemon), 0);
    auto right = client({"--username", kUser, "--validate-code", kCode});
    EXPECT_EQ(right.status, 1) << right.output;
    EXPECT_TRUE(right.has(refusal)) << right.output << daemonOutput();
    EXPECT_EQ(codesChecked(), 2u);
    EXPECT_EQ(daemonOutput().find(kCode), std::string::npos) << "the code reached the log";
}

}  // namespace
