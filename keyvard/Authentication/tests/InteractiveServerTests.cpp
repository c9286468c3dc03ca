// The interactive sign-in and the second factor against the local identity server: the passwords
// and codes a scripted user types are checked by real SRP sign-ins and code validations.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/tests/PageTestSupport.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"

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
    liaison->registerUISurrogateContext(surrogateContext, connectClient(settings, surrogateIdentity()));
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

TEST_F(InteractiveServerTest, ACodeBeyondThirtyTwoBitsIsAWrongCodeNotAShorterOne) {
    ServerResponsePtr initial;
    bool srpDone = false;
    service->_performSRPAuthenticationWithUsername(kName, std::string(kPassword), std::nullopt, std::nullopt,
                                                   std::nullopt, makeContext(kFull, kName),
                                                   [&](ServerResponsePtr r, ErrorOpt) {
                                                       initial = r;
                                                       srpDone = true;
                                                   });
    waitUntil([&] { return srpDone; });
    ASSERT_TRUE(initial);

    // Cut to 32 bits, each of these would be the right code 246810.
    for (int64_t typed : {int64_t(246810) + (int64_t(1) << 32), int64_t(246810) - (int64_t(1) << 32)}) {
        SCOPED_TRACE(typed);
        ui->codePrompts.clear();
        ui->codeAlerts.clear();
        ui->codePrompts.push_back({typed, std::nullopt});
        ui->codeAlerts.push_back({std::nullopt, vrlError(-7003)});
        ErrorOpt error;
        bool done = false;
        const size_t callsBefore = ui->calls().size();
        service->_beginNativeSecondaryActionWithContext(makeContext(kFull, kName), initial,
                                                        [&](ServerResponsePtr, ErrorOpt e) {
                                                            error = e;
                                                            done = true;
                                                        });
        waitUntil([&] { return done; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -7003);
        const auto calls = ui->calls();
        ASSERT_GT(calls.size(), callsBefore + 1);
        EXPECT_EQ(calls[callsBefore + 1].method, "presentSecondFactorAlert");
        EXPECT_EQ(calls[callsBefore + 1].errorCode, -7036);
    }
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

namespace {

using namespace keyvard;
using namespace keyvard::testing;

// A client UI that also notes what the server had seen when a page was put up.
class WatchingClientUI : public ScriptedClientUI {
public:
    std::function<void()> onPage;
    void presentServerProvidedUIForContext(account::VRLContextPtr context, account::VRLURLRequestPtr request,
                                           account::VRLLoadDelegatePtr delegate,
                                           account::VRLServerUICompletion completion) override {
        if (onPage) onPage();
        ScriptedClientUI::presentServerProvidedUIForContext(std::move(context), std::move(request),
                                                            std::move(delegate), std::move(completion));
    }
};

class ServerPageTest : public InteractiveServerTest {
protected:
    // A first sign-in answer of the account that asks for a secondary step.
    ServerResponsePtr firstResponse() {
        auto headers = server->signInHeaders(kName);
        account::VRLHeaderFields fields(headers.begin(), headers.end());
        fields.emplace_back("X-Quillon-Alternate-Id", kAltDSID);
        return VRLAuthenticationServerResponse::initWithServerResponse(
            account::VRLHTTPURLResponse(server->urlForKey("basicAuthURL"), 409, std::move(fields)), std::string(kName));
    }
    // The account on the device, with the continuation token the server issued last.
    account::VRLAccountPtr storeAccount(const std::string& prk = "prk-stored-2207") {
        auto manager = VRLAccountManager::sharedInstance();
        auto a = account::VRLAccount::create(manager->veriloAccountType());
        a->setUsername(std::string(kName));
        manager->setAltDSID(std::string(kAltDSID), a);
        auto credential = account::VRLAccountCredential::create();
        server->signInHeaders(kName);
        auto issued = server->issuedTokens(kName);
        EXPECT_FALSE(issued->continuationToken.empty());
        credential->setCredentialItem(issued->continuationToken, account::VRLCredentialItemContinuationToken);
        credential->setCredentialItem(prk, account::VRLCredentialItemPasswordResetToken);
        a->setCredential(credential);
        std::optional<bool> saved;
        manager->store()->saveVerifiedAccount(a, [&](bool ok, ErrorOpt) { saved = ok; });
        drain();
        EXPECT_EQ(saved, true);
        return manager->veriloAccountWithQuillonID(kName);
    }
    account::VRLHeaderFields pageHeaders() {
        auto headers = server->signInHeaders(kName);
        account::VRLHeaderFields fields(headers.begin(), headers.end());
        fields.emplace_back("X-Quillon-Alternate-Id", kAltDSID);
        return fields;
    }
};

TEST_F(ServerPageTest, TheLoadDelegateCarriesWhatThePagesRequestsNeed) {
    storeAccount("prk-stored-2207");
    const std::string storedCK = server->issuedTokens(kName)->continuationToken;
    enum Mark { None, Recovery, PasswordChange };
    struct Case {
        const char* name;
        bool firstResponse;
        Mark mark;
        const char* contextName;
        bool passcode;
        bool tokens;
    };
    const Case cases[] = {
        {"a first response, no mark", true, None, kName, false, false},
        {"no first response, a passcode", false, None, kName, true, false},
        {"recovery of a stored account", false, Recovery, kName, false, true},
        {"password change of a stored account", false, PasswordChange, kName, true, true},
        {"recovery of an unknown account", false, Recovery, "nobody@example.test", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        if (c.passcode) {
            ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
        }
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto context = makeContext(kFull, std::string(c.contextName), false);
        auto proxied = account::VRLDevice::create();
        proxied->setUniqueDeviceIdentifier(std::string("PROXY-0042"));
        context->setProxiedDevice(proxied);
        if (c.mark == Recovery) context->setNeedsCredentialRecovery(true);
        if (c.mark == PasswordChange) context->setNeedsPasswordChange(true);
        ServerResponsePtr initial = c.firstResponse ? firstResponse() : nullptr;
        bool done = false;
        s->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kSecondaryPage), context, initial,
                                       [&](ServerResponsePtr, Results, ErrorOpt) { done = true; });
        drain();
        if (c.passcode) {
            ASSERT_TRUE(kestros::security::keybag::clearPasscode().ok());
        }
        ASSERT_TRUE(done);
        auto calls = scripted->calls();
        ASSERT_FALSE(calls.empty());
        auto delegate = std::dynamic_pointer_cast<account::VRLQuillonIDServerResourceLoadDelegate>(calls[0].delegate);
        ASSERT_TRUE(delegate);
        if (c.firstResponse) {
            EXPECT_EQ(delegate->altDSID(), kAltDSID);
            ASSERT_TRUE(initial->masterToken());
            ASSERT_TRUE(initial->masterToken()->stringValue());
            EXPECT_EQ(delegate->identityToken(), initial->masterToken()->stringValue());
        } else {
            EXPECT_FALSE(delegate->altDSID());
            EXPECT_FALSE(delegate->identityToken());
        }
        ASSERT_TRUE(delegate->proxiedDevice());
        EXPECT_EQ(delegate->proxiedDevice()->uniqueDeviceIdentifier(), "PROXY-0042");
        EXPECT_EQ(delegate->shouldSendPRKRequestHeader(), c.passcode);
        if (c.tokens) {
            EXPECT_EQ(delegate->continuationToken(), storedCK);
            EXPECT_EQ(delegate->passwordResetToken(), "prk-stored-2207");
        } else {
            EXPECT_FALSE(delegate->continuationToken());
            EXPECT_FALSE(delegate->passwordResetToken());
        }
        EXPECT_EQ(logs().contains("Could not find an existing Verilo account, so we can't attach a CK or PRK to "
                                  "server UI requests."),
                  c.mark != None && !c.tokens);
    }
}

TEST_F(ServerPageTest, AFailedValidationShowsItsOwnTextInTheAlert) {
    struct Case {
        const char* name;
        idsrv::IdentityServer::Answer answer;
        int64_t code;
        std::string message;
    };
    const Case cases[] = {
        {"the server's message",
         idsrv::IdentityServer::Answer::plist(
             200, plist::Value::dictionary({{"ec", plist::Value(int64_t(-22000))},
                                            {"em", plist::Value("Too many codes were tried. Wait a while.")}})),
         -7030, "Too many codes were tried. Wait a while."},
        {"an unexpected status", idsrv::IdentityServer::Answer{503, {}, {}, "text/plain", false}, -7029,
         account::vrl_errorWithCode(-7029).localizedDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->queueAnswer("validateCodeURL", c.answer);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->codePrompts.push_back({135790, std::nullopt});
        scripted->codeAlerts.push_back({std::nullopt, vrlError(-7003)});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        ServerResponsePtr response;
        ErrorOpt error;
        bool done = false;
        s->_beginNativeSecondaryActionWithContext(makeContext(kFull, kName), firstResponse(),
                                                  [&](ServerResponsePtr r, ErrorOpt e) {
                                                      response = r;
                                                      error = e;
                                                      done = true;
                                                  });
        waitUntil([&] { return done; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -7003);
        std::optional<UICall> alert;
        for (const auto& call : scripted->calls())
            if (call.method == "presentSecondFactorAlert") alert = call;
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->errorCode, c.code);
        EXPECT_EQ(alert->title, account::vrl_localizedString("CODE_INVALID_TITLE", ""));
        EXPECT_EQ(alert->message, c.message);
        EXPECT_NE(alert->message, account::vrl_localizedString("CODE_INVALID_MESSAGE", ""));
    }
}

TEST_F(ServerPageTest, ACodeTypedDuringTheDelayIsNotCheckedAndTheAlertSaysWhenToTryAgain) {
    // Three wrong codes are free; the right one, typed at once after them, comes too early.
    ui->codePrompts.push_back({111111, std::nullopt});
    for (int64_t code : {222222, 333333, 246810}) ui->codeAlerts.push_back({code, std::nullopt});
    ui->codeAlerts.push_back({std::nullopt, vrlError(-7003)});
    ErrorOpt error;
    bool done = false;
    service->_beginNativeSecondaryActionWithContext(makeContext(kFull, kName), firstResponse(),
                                                    [&](ServerResponsePtr, ErrorOpt e) {
                                                        error = e;
                                                        done = true;
                                                    });
    waitUntil([&] { return done; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -7003);
    std::vector<int64_t> codes;
    std::string lastMessage;
    for (const auto& call : ui->calls())
        if (call.method == "presentSecondFactorAlert") {
            codes.push_back(call.errorCode.value_or(0));
            lastMessage = call.message;
        }
    EXPECT_EQ(codes, (std::vector<int64_t>{-7036, -7036, -7036, -7028}));
    EXPECT_TRUE(lastMessage.starts_with("Too many wrong login codes. Try again in 30 seconds")) << lastMessage;
    EXPECT_EQ(server->requests("validateCodeURL").size(), 3u);
}

TEST_F(ServerPageTest, AValidCodeWhoseAnswerTheFirstResponseRefusesFailsTheMerge) {
    // The code is accepted, but the answer carries no tokens to take over.
    server->setAnswer("validateCodeURL",
                      idsrv::IdentityServer::Answer::plist(200, plist::Value::dictionary({{"ec", plist::Value(int64_t(0))}})));
    ui->codePrompts.push_back({246810, std::nullopt});
    auto initial = firstResponse();
    ServerResponsePtr response;
    ErrorOpt error;
    bool done = false;
    service->_beginNativeSecondaryActionWithContext(makeContext(kFull, kName), initial,
                                                    [&](ServerResponsePtr r, ErrorOpt e) {
                                                        response = r;
                                                        error = e;
                                                        done = true;
                                                    });
    waitUntil([&] { return done; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -7021);
    EXPECT_EQ(response, initial);
    EXPECT_EQ(ui->methods(), (std::vector<std::string>{"presentSecondFactorUI", "dismissSecondFactorUI"}));
    EXPECT_TRUE(logs().contains("Login code successfully validated! Updating auth tokens..."));
}

TEST_F(ServerPageTest, PasswordChangeOutcomes) {
    auto manager = VRLAccountManager::sharedInstance();
    storeAccount();
    struct Case {
        const char* name;
        bool refuseContinuation;
        std::string signal;
        bool withTokens;
        plist::Value results;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"a skipped page: the password check follows", false, "skip", false, credentials(kName, kPassword), 0,
         "Change password flow succeeded, but we do not have a new auth server response. Doing SRP auth..."},
        {"no account name (the context's does not count)", false, "done", true, credentials(std::nullopt, kPassword),
         -7022, "Change password flow reported success, but no username came back to keyvard."},
        {"no password", false, "done", true, credentials(kName, std::nullopt), -7012,
         "Change password flow reported success, but no password came back to keyvard."},
        {"a new server response", false, "done", true, credentials(kName, kPassword), 0,
         "Change password flow succeeded, and we have a new auth server response!"},
        {"a refused continuation sign-in still shows the page", true, "cancel", false, plist::Value(), -7003,
         "Password change flow authentication failed with error, but we'll try anyways:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        server->clearRequests();
        if (c.refuseContinuation)
            server->setAnswer("basicAuthURL", idsrv::IdentityServer::Answer{500, {}, {}, "text/plain", false});
        auto scripted = std::make_shared<WatchingClientUI>();
        scripted->pages.push_back(
            {pageResponse(c.signal, c.withTokens ? pageHeaders() : account::VRLHeaderFields{}), c.results, std::nullopt});
        size_t signInsBeforePage = 0;
        std::optional<std::string> storedIdentityAtPage, storedCKAtPage, storedPRKAtPage;
        scripted->onPage = [&] {
            signInsBeforePage = server->requests("basicAuthURL").size();
            auto stored = manager->veriloAccountWithQuillonID(kName);
            if (auto token = manager->masterTokenForAccount(stored)) storedIdentityAtPage = token->stringValue();
            storedCKAtPage = manager->continuationTokenForAccount(stored);
            storedPRKAtPage = manager->passwordResetTokenForAccount(stored);
        };
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto context = makeContext(kFull, kName, false);
        auto out = outcome();
        s->_changePasswordAndAuthenticateWithContext(context, into(out));
        waitUntil([&] { return out->done; });
        if (c.refuseContinuation) server->clearAnswers("basicAuthURL");
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->code(), c.code) << (out->error ? out->error->description() : "");
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_TRUE(context->needsPasswordChange());
        if (c.code == 0) {
            EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), kName);
        }
        // Only the page without a server response is followed by a password check of its own.
        const bool checkedAfterPage = server->requests("basicAuthURL").size() > signInsBeforePage;
        EXPECT_EQ(checkedAfterPage, c.signal == "skip");
        // The continuation sign-in ran first, and the page got the account's fresh identity.
        EXPECT_GE(signInsBeforePage, 1u);
        auto calls = scripted->calls();
        std::optional<UICall> page;
        for (const auto& call : calls)
            if (call.method == "presentServerProvidedUI") page = call;
        ASSERT_TRUE(page);
        EXPECT_EQ(page->url, server->urlForKey("changePasswordURL"));
        auto delegate = std::dynamic_pointer_cast<account::VRLQuillonIDServerResourceLoadDelegate>(page->delegate);
        ASSERT_TRUE(delegate);
        EXPECT_EQ(delegate->altDSID(), kAltDSID);
        if (!c.refuseContinuation) {
            ASSERT_TRUE(storedIdentityAtPage);
            EXPECT_EQ(delegate->identityToken(), storedIdentityAtPage);
        }
        ASSERT_TRUE(storedCKAtPage);
        EXPECT_EQ(delegate->continuationToken(), storedCKAtPage);
        ASSERT_TRUE(storedPRKAtPage);
        EXPECT_EQ(delegate->passwordResetToken(), storedPRKAtPage);
    }
}

// What the page runner answers for each end of a page, always after the page was taken down.
TEST_F(ServerPageTest, TheRunnersAnswerFollowsThePageAndComesAfterItIsTakenDown) {
    constexpr const char* kRunner = "_showServerUIWithURLRequest";
    enum First { NoFirst, Updateable, NotUpdateable };
    enum Kept { Nothing, TheFirst, ANewOne };
    struct Case {
        const char* name;
        First first;
        const char* signal;  // nullptr: the client answers with an error instead
        ErrorOpt clientError;
        std::optional<std::string> resultsName;
        int64_t code;
        Kept kept;
        std::optional<std::string> keptName;  // the account name of a response made from the page
        const char* logged;
    };
    const char* const pageName = "page.name@example.test";
    const Case cases[] = {
        {"done: the tokens go into the first response", Updateable, "done", std::nullopt, pageName, 0, TheFirst,
         std::nullopt, "Looks like we're done with server UI!"},
        {"done, a first response without tokens: a new one for the results' name", NotUpdateable, "done",
         std::nullopt, pageName, 0, ANewOne, pageName,
         "We do not have an initial auth response to update. Creating one now!"},
        {"done, no first response and no name in the results: the context's name", NoFirst, "done", std::nullopt,
         std::nullopt, 0, ANewOne, kName, "We do not have an initial auth response to update. Creating one now!"},
        {"skipped: the first response goes on", Updateable, "skip", std::nullopt, pageName, -7038, TheFirst,
         std::nullopt, "Server UI has been skipped."},
        {"skipped by the client", Updateable, nullptr, vrlError(-7038), pageName, -7038, TheFirst, std::nullopt,
         "Server UI has been skipped."},
        {"cancelled", Updateable, "cancel", std::nullopt, pageName, -7003, Nothing, std::nullopt,
         "Server UI-based authentication has been canceled."},
        {"an unknown signal", Updateable, "whatever", std::nullopt, pageName, -7039, Nothing, std::nullopt,
         "Unknown action signal from server UI final response!"},
        {"the client's error", Updateable, nullptr, vrlError(-7003), pageName, -7003, Nothing, std::nullopt,
         "Server UI did not complete auth successfully! Error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        ServerResponsePtr initial;
        if (c.first == Updateable) initial = firstResponse();
        if (c.first == NotUpdateable)
            initial = VRLAuthenticationServerResponse::initWithServerResponse(
                account::VRLHTTPURLResponse(server->urlForKey("basicAuthURL"), 409, {}), std::nullopt);
        ASSERT_EQ(initial && initial->isUpdateable(), c.first == Updateable);
        const auto tokenBefore = initial && initial->passwordEquivalentToken()
                                     ? initial->passwordEquivalentToken()->stringValue()
                                     : std::nullopt;
        auto scripted = std::make_shared<ScriptedClientUI>();
        const auto results = credentials(c.resultsName, kPassword);
        scripted->pages.push_back(
            {c.signal ? pageResponse(c.signal, pageHeaders()) : nullptr, results, c.clientError});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        bool done = false;
        ServerResponsePtr response;
        plist::Value answered;
        ErrorOpt error;
        size_t dismissedAtAnswer = 0;
        s->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kSecondaryPage),
                                       makeContext(kFull, std::string(kName)), initial,
                                       [&](ServerResponsePtr r, Results res, ErrorOpt e) {
                                           dismissedAtAnswer = scripted->count("dismissServerProvidedUI");
                                           done = true;
                                           response = r;
                                           answered = res;
                                           error = e;
                                       });
        waitUntil([&] { return done; });
        EXPECT_EQ(error ? error->code() : 0, c.code);
        EXPECT_EQ(dismissedAtAnswer, 1u);
        EXPECT_EQ(answered.getString(account::VRLAuthenticationPasswordKey), kPassword);
        switch (c.kept) {
            case Nothing: EXPECT_FALSE(response); break;
            case TheFirst: EXPECT_EQ(response, initial); break;
            case ANewOne:
                ASSERT_TRUE(response);
                EXPECT_NE(response, initial);
                ASSERT_TRUE(response->masterToken());
                EXPECT_EQ(response->masterToken()->quillonID(), c.keptName);
                EXPECT_EQ(response->altDSID(), kAltDSID);
                break;
        }
        if (c.code == 0) {
            // The page's tokens are in the answer, merged or made fresh.
            ASSERT_TRUE(response->passwordEquivalentToken());
            EXPECT_NE(response->passwordEquivalentToken()->stringValue(), tokenBefore);
        }
        EXPECT_TRUE(loggedBy(logs(), kRunner, std::string("Asking client to show server UI with base URL ") +
                                                  kSecondaryPage + "..."));
        EXPECT_TRUE(loggedBy(logs(), kRunner, c.logged));
        EXPECT_TRUE(loggedBy(logs(), kRunner, "Asking client to dismiss any presented server UI..."));
        EXPECT_EQ(loggedBy(logs(), kRunner, "Successfully handled server UI response!"), c.code == 0);
        EXPECT_EQ(loggedBy(logs(), kRunner, "Server UI did not complete auth successfully!"),
                  c.clientError && c.code != -7038);
    }
}

TEST_F(ServerPageTest, RecoveryAndCreationStoreANewAccountForTheNameThePageGave) {
    struct Case {
        const char* name;
        bool creation;
        const char* log;
    };
    const Case cases[] = {
        {"recovery", false, "Recallo succeeded, and we have a new auth server response!"},
        {"creation", true, "New Quillon ID creation succeeded, and we have a new auth server response!"},
    };
    auto manager = VRLAccountManager::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& a : manager->allVeriloAccounts()) {
            manager->store()->removeAccount(a, [](bool, ErrorOpt) {});
            drain();
        }
        ASSERT_TRUE(manager->allVeriloAccounts().empty());
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("done", pageHeaders()), credentials(kName, kPassword), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto context = makeContext(kFull);
        auto out = outcome();
        if (c.creation) s->_createNewQuillonIDAndAuthenticateWithContext(context, into(out));
        else s->_recoverCredentialsAndAuthenticateWithContext(context, into(out));
        waitUntil([&] { return out->done; });
        ASSERT_FALSE(out->error) << out->error->description();
        EXPECT_TRUE(logs().contains(c.log));
        const auto all = manager->allVeriloAccounts();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]->username(), kName);
        EXPECT_EQ(manager->altDSIDForAccount(all[0]), kAltDSID);
        if (c.creation) {
            EXPECT_EQ(context->username(), kName);
        }
    }
}

}  // namespace
