// The interactive sign-in and the second factor against the local identity server: the passwords
// and codes a scripted user types are checked by real SRP sign-ins and code validations.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/tests/PageTestSupport.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/root/Root.h"

namespace {

using namespace keyvard;
using namespace keyvard::testing;
namespace idsrv = kestros::account::testing;

constexpr int64_t kBackground = 1;
constexpr int64_t kFull = 2;
constexpr const char* kName = "maren.tolle@example.test";
constexpr const char* kPassword = "copper-heron-41";
constexpr const char* kAltDSID = "000417.maren";

LoginAnswer typed(const std::string& password, plist::Value extra = plist::Value()) {
    return {kName, password, std::move(extra), std::nullopt};
}
LoginAnswer cancelled() { return {std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)}; }

class InteractiveServerTest : public PromptingSignInTest {
protected:
    void SetUp() override {
        PromptingSignInTest::SetUp();
        idsrv::IdentityServer::Options options;
        options.urlBagPath = kestros::root::path(account::kVRLURLBagPath).string();
        server = std::make_unique<idsrv::IdentityServer>(options);
        ASSERT_TRUE(server->ok());
        idsrv::IdentityServer::Account a;
        a.username = kName;
        a.password = kPassword;
        a.altDSID = kAltDSID;
        a.dsid = 4417;
        a.loginCode = 246810;
        server->addAccount(a);
        account::VRLURLBag::sharedBag().reload();
        liaison = VRLAuthenticationUILiaison::sharedInstance();
    }
    void TearDown() override {
        drain();
        liaison.reset();
        server.reset();
        PromptingSignInTest::TearDown();
    }
    // Drains until done (the server answers on threads of its own).
    template <class Done>
    void waitUntil(Done done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        drain();
        ASSERT_TRUE(done()) << "never completed";
    }
    size_t passwordChecks() const {
        size_t n = 0;
        for (const auto& r : server->requests(account::VRLURLBagKeyBasicAuthURL)) n += r.operation() == "init";
        return n;
    }
    std::vector<int64_t> alertCodes(const ScriptedClientUI& on) const {
        std::vector<int64_t> out;
        for (const auto& c : on.calls())
            if (c.method == "presentLoginAlert") out.push_back(c.errorCode.value_or(0));
        return out;
    }
    account::VRLContextPtr fixed(int64_t capability, uint32_t limit) {
        auto c = makeContext(capability, kName, false);
        c->setMaximumLoginAttempts(limit);
        return c;
    }

    std::unique_ptr<idsrv::IdentityServer> server;
    std::shared_ptr<VRLAuthenticationUILiaison> liaison;
};

TEST_F(InteractiveServerTest, ThreeWrongPasswordsOnAFixedAccountLeadToRecovery) {
    // A background client: the settings app is brought up and checks in as the surrogate.
    std::vector<std::string> opened;
    liaison->setAlertPresenter([](const plist::Value&) { return std::optional<int32_t>(0); });
    liaison->setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto settings = std::make_shared<ScriptedClientUI>();
    settings->prompts.push_back(typed("wrong-1"));
    settings->loginAlerts.push_back(typed("wrong-2"));
    settings->loginAlerts.push_back(typed("wrong-3"));
    settings->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});

    auto out = outcome();
    service->_performInteractiveAuthWithContext(fixed(kBackground, 3), std::nullopt, Results(), into(out));
    drain();
    ASSERT_EQ(opened.size(), 1u);
    auto surrogateContext = makeContext(3);
    const auto at = opened[0].find("veriloContextID=") + 16;
    surrogateContext->_setIdentifier(opened[0].substr(at, opened[0].find('&', at) - at));
    liaison->registerUISurrogateContext(surrogateContext, connectClient(settings));
    waitUntil([&] { return out->done; });

    EXPECT_EQ(out->calls, 1);
    EXPECT_EQ(out->code(), -7003) << "recovery's answer is the sign-in's";
    EXPECT_EQ(passwordChecks(), 3u);
    EXPECT_EQ(alertCodes(*settings), (std::vector<int64_t>{-7006, -7006}));
    EXPECT_EQ(settings->methods(),
              (std::vector<std::string>{"presentBasicLoginUI", "presentLoginAlert", "presentLoginAlert",
                                        "dismissBasicLoginUI", "presentServerProvidedUI", "dismissServerProvidedUI"}));
    std::string recoveryURL;
    for (const auto& c : settings->calls())
        if (c.method == "presentServerProvidedUI") recoveryURL = c.url;
    EXPECT_EQ(recoveryURL, server->urlForKey("RecalloURL") + "?prs_account_nm=maren.tolle@example.test");
    EXPECT_TRUE(logs().contains("Maximum password auth attempts have been reached."));
}

TEST_F(InteractiveServerTest, AClientThatShowsItsOwnUIGetsTheLimitAlertAndMayTryAgain) {
    ui->prompts.push_back(typed("wrong-1"));
    ui->loginAlerts.push_back(typed("wrong-2"));
    ui->loginAlerts.push_back(typed("wrong-3"));
    ui->loginAlerts.push_back(typed("wrong-4"));  // checked with index 3: the limit again at once
    ui->loginAlerts.push_back(cancelled());
    auto out = outcome();
    service->_performInteractiveAuthWithContext(fixed(kFull, 3), std::nullopt, Results(), into(out));
    waitUntil([&] { return out->done; });
    EXPECT_EQ(out->code(), -7003);
    EXPECT_EQ(passwordChecks(), 4u);
    EXPECT_EQ(alertCodes(*ui), (std::vector<int64_t>{-7006, -7006, -7028, -7028}));
    EXPECT_EQ(ui->count("presentServerProvidedUI"), 0u);
}

TEST_F(InteractiveServerTest, ALimitOfZeroOrOneEndsAtTheFirstWrongPassword) {
    for (uint32_t limit : {0u, 1u}) {
        SCOPED_TRACE(limit);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->prompts.push_back(typed("wrong"));
        scripted->loginAlerts.push_back(cancelled());
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = outcome();
        s->_performInteractiveAuthWithContext(fixed(kFull, limit), std::nullopt, Results(), into(out));
        waitUntil([&] { return out->done; });
        EXPECT_EQ(alertCodes(*scripted), (std::vector<int64_t>{-7028}));
    }
}

TEST_F(InteractiveServerTest, AnEditableNameHasNoLimit) {
    auto context = makeContext(kFull, kName, true);
    context->setMaximumLoginAttempts(2);
    ui->prompts.push_back(typed("wrong-1"));
    for (int i = 2; i <= 4; ++i) ui->loginAlerts.push_back(typed("wrong-" + std::to_string(i)));
    ui->loginAlerts.push_back(cancelled());
    auto out = outcome();
    service->_performInteractiveAuthWithContext(context, std::nullopt, Results(), into(out));
    waitUntil([&] { return out->done; });
    EXPECT_EQ(out->code(), -7003);
    EXPECT_EQ(alertCodes(*ui), (std::vector<int64_t>{-7006, -7006, -7006, -7006}));
}

TEST_F(InteractiveServerTest, TheRightPasswordAfterAWrongOneSignsInWithThePromptsExtras) {
    ui->prompts.push_back(typed("wrong-1"));
    // The client's entry under a results key replaces the daemon's.
    ui->loginAlerts.push_back(typed(kPassword, plist::Value::dictionary({{account::VRLAuthenticationUsernameKey,
                                                                          plist::Value("shown.name@example.test")},
                                                                         {"clientNote", plist::Value("kept")}})));
    auto out = outcome();
    service->_performInteractiveAuthWithContext(fixed(kFull, 3), std::nullopt, Results(), into(out));
    waitUntil([&] { return out->done; });
    ASSERT_FALSE(out->error) << out->error->description();
    EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), "shown.name@example.test");
    EXPECT_EQ(out->results.getString("clientNote"), "kept");
    EXPECT_EQ(ui->count("dismissBasicLoginUI"), 1u);
}

TEST_F(InteractiveServerTest, CredentialsOnTheContextGetOneCheckAndNoPrompt) {
    auto context = makeContext(kFull, kName, false);
    context->_setPassword("not-the-password");
    context->setShouldPreventInteractiveAuth(true);
    auto out = outcome();
    service->_performInteractiveAuthWithContext(context, std::nullopt, Results(), into(out));
    waitUntil([&] { return out->done; });
    EXPECT_EQ(out->code(), -7006);
    EXPECT_EQ(passwordChecks(), 1u);
    EXPECT_TRUE(ui->methods().empty());
}

TEST_F(InteractiveServerTest, AWrongCodeThenARightOneGivesOneAlertThenTheMergedResponse) {
    // The first step of a sign-in that asks for the second factor.
    ServerResponsePtr initial;
    ErrorOpt srpError;
    bool srpDone = false;
    service->_performSRPAuthenticationWithUsername(kName, std::string(kPassword), std::nullopt, std::nullopt,
                                                   std::nullopt, makeContext(kFull, kName),
                                                   [&](ServerResponsePtr r, ErrorOpt e) {
                                                       initial = r;
                                                       srpError = e;
                                                       srpDone = true;
                                                   });
    waitUntil([&] { return srpDone; });
    ASSERT_TRUE(initial) << (srpError ? srpError->description() : "");
    const auto before = initial->passwordEquivalentToken() ? initial->passwordEquivalentToken()->stringValue()
                                                           : std::nullopt;

    ui->codePrompts.push_back({111111, std::nullopt});
    ui->codeAlerts.push_back({246810, std::nullopt});
    ui->codeAlerts.push_back({std::nullopt, vrlError(-7003)});  // ends the loop should the code be refused
    ServerResponsePtr merged;
    ErrorOpt error;
    bool done = false;
    service->_beginNativeSecondaryActionWithContext(makeContext(kFull, kName), initial,
                                                    [&](ServerResponsePtr r, ErrorOpt e) {
                                                        merged = r;
                                                        error = e;
                                                        done = true;
                                                    });
    waitUntil([&] { return done; });
    ASSERT_FALSE(error) << error->description();
    ASSERT_EQ(merged, initial);
    EXPECT_EQ(ui->methods(), (std::vector<std::string>{"presentSecondFactorUI", "presentSecondFactorAlert",
                                                       "dismissSecondFactorUI"}));
    // A code the server refuses without an error of its own gets the invalid-code texts.
    const auto alert = ui->calls()[1];
    EXPECT_EQ(alert.errorCode, -7036);
    EXPECT_EQ(alert.title, account::vrl_localizedString("CODE_INVALID_TITLE", ""));
    EXPECT_EQ(alert.message, account::vrl_localizedString("CODE_INVALID_MESSAGE", ""));
    ASSERT_TRUE(merged->passwordEquivalentToken());
    EXPECT_NE(merged->passwordEquivalentToken()->stringValue(), before) << "the validation's tokens were taken";
    // The code never reaches the log.
    for (const auto& line : logs().lines()) {
        EXPECT_EQ(line.find("246810"), std::string::npos) << line;
        EXPECT_EQ(line.find("111111"), std::string::npos) << line;
    }
}

TEST_F(InteractiveServerTest, RecoveryUpdatesTheStoredAccountOfThatNameInsteadOfAddingASecond) {
    auto manager = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(manager);
    auto stored = account::VRLAccount::create(manager->veriloAccountType());
    stored->setUsername(std::string(kName));
    manager->setAltDSID(std::string(kAltDSID), stored);
    std::optional<bool> saved;
    manager->store()->saveVerifiedAccount(stored, [&](bool ok, ErrorOpt) { saved = ok; });
    drain();
    ASSERT_EQ(saved, true);
    const std::string storedID = manager->veriloAccountWithQuillonID(kName)->identifier();

    // The recovery page ends with the account's fresh tokens and the new password.
    auto headers = server->signInHeaders(kName);
    account::VRLHeaderFields fields(headers.begin(), headers.end());
    fields.emplace_back("X-Quillon-Alternate-Id", kAltDSID);
    ui->pages.push_back({pageResponse("done", fields), credentials(kName, kPassword), std::nullopt});
    auto out = outcome();
    service->_recoverCredentialsAndAuthenticateWithContext(makeContext(kFull, kName, false), into(out));
    waitUntil([&] { return out->done; });
    ASSERT_FALSE(out->error) << out->error->description();
    const auto all = manager->allVeriloAccounts();
    ASSERT_EQ(all.size(), 1u) << "one account of that name";
    EXPECT_EQ(all[0]->identifier(), storedID);
}

TEST_F(InteractiveServerTest, ARecoveryPageWithOnlyAPasswordSignsInTheContextsAccount) {
    // The page hands back the new password and no server response: a password check follows.
    ui->pages.push_back({pageResponse("skip"), credentials(std::nullopt, kPassword), std::nullopt});
    auto out = outcome();
    service->_recoverCredentialsAndAuthenticateWithContext(makeContext(kFull, kName, false), into(out));
    waitUntil([&] { return out->done; });
    ASSERT_FALSE(out->error) << out->error->description();
    EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), kName);
    EXPECT_EQ(passwordChecks(), 1u);
    EXPECT_TRUE(logs().contains("Recallo succeeded, but we do not have a new auth server response. Doing SRP auth..."));
}

}  // namespace
