// Which way a sign-in goes, and the sign-ins without the user: the short-lived token upgrade, the
// stored continuation token and the silent service-token fetch.

#include <chrono>
#include <thread>

#include "SignInTestSupport.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLURLSession.h"

namespace keyvard::testing {
namespace {

constexpr const char* kUser = "tomas.ferreira@example.test";
constexpr const char* kPassword = "copper-kettle-552";
constexpr const char* kAltDSID = "000912.5e6f7a8b";
using Answer = acc::testing::IdentityServer::Answer;

class SignInFlowTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        acc::testing::IdentityServer::Account account;
        account.username = kUser;
        account.password = kPassword;
        account.altDSID = kAltDSID;
        account.dsid = 90912;
        account.serviceTokens = {{"com.quillon.svc.alpha", "alpha-token-7"}};
        server->addAccount(account);
        connect();
    }

    // A first sign-in with the password leaves the account and its tokens in the store.
    void signInOnceWithPassword() {
        Outcome out;
        service->_verifyUsername(kUser, kPassword, fixedContext(kUser), record(out));
        waitFor(out);
        ASSERT_FALSE(out.error) << out.error->description();
        ASSERT_TRUE(manager->veriloAccountWithQuillonID(kUser));
        server->clearRequests();
        scripted->continueCalls.clear();
    }

    acc::VRLContextPtr upgradeContext() {
        auto context = fixedContext(kUser);
        context->_setShortLivedToken(std::string("slt-44c1"));
        context->setAltDSID(std::string(kAltDSID));
        return context;
    }

    struct UpgradeOutcome {
        bool done = false;
        bool success = false;
        HTTPResponsePtr response;
        ErrorOpt error;
    };
    UpgradeOutcome upgradeRequest(acc::VRLContextPtr context) {
        UpgradeOutcome out;
        service->_performShortLivedTokenUpgradeWithContext(std::move(context),
                                                           [&out](bool ok, HTTPResponsePtr r, ErrorOpt e) {
                                                               out.done = true;
                                                               out.success = ok;
                                                               out.response = std::move(r);
                                                               out.error = std::move(e);
                                                           });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!out.done && std::chrono::steady_clock::now() < limit) {
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(out.done);
        return out;
    }
};

TEST_F(SignInFlowTest, NamedFlowsComeFirstAndRecoveryBeforeCreation) {
    auto context = upgradeContext();
    context->setNeedsCredentialRecovery(true);
    context->setNeedsNewQuillonID(true);
    context->setIsUsernameEditable(true);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    Outcome out;
    service->_authenticateWithContext(context, record(out));
    waitFor(out);
    EXPECT_TRUE(scripted->wasAskedStartingWith("page " + server->urlForKey(acc::VRLURLBagKeyRecalloURL)));
    EXPECT_FALSE(scripted->wasAskedStartingWith("page " + server->urlForKey(acc::VRLURLBagKeyCreateQuillonIDURL)));
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyTokenUpgradeURL).empty());
}

// Creation comes before password change, and password change before any sign-in without the user.
TEST_F(SignInFlowTest, CreationComesBeforePasswordChangeAndBothBeforeTheTokens) {
    struct Case {
        const char* name;
        bool creation;
        bool creationPage;
        const char* log;
        const char* notLogged;
    };
    const Case cases[] = {
        {"creation and password change", true, true, nullptr, "Failed to find matching account for context!"},
        {"password change alone", false, false, "Failed to find matching account for context!", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        {
            std::lock_guard l(scripted->m);
            scripted->calls.clear();
        }
        server->clearRequests();
        auto context = upgradeContext();
        context->setNeedsNewQuillonID(c.creation);
        context->setNeedsPasswordChange(true);
        context->setIsUsernameEditable(true);
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
        Outcome out;
        service->_authenticateWithContext(context, record(out));
        waitFor(out);
        EXPECT_EQ(scripted->wasAskedStartingWith("page " + server->urlForKey(acc::VRLURLBagKeyCreateQuillonIDURL)),
                  c.creationPage);
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
        if (c.notLogged) {
            EXPECT_FALSE(logs().contains(c.notLogged));
        }
        EXPECT_FALSE(logs().contains("Current context permits non-interactive auth."));
        EXPECT_FALSE(logs().contains("Current context does not permit non-interactive auth."));
        EXPECT_TRUE(server->requests(acc::VRLURLBagKeyTokenUpgradeURL).empty());
    }
}

TEST_F(SignInFlowTest, ContextWithAPasswordGoesInteractiveWithoutTryingTokens) {
    auto context = upgradeContext();
    context->_setPassword(std::string(kPassword));
    EXPECT_TRUE(service->_isInteractiveAuthRequiredForContext(context));
    Outcome out;
    service->_authenticateWithContext(context, record(out));
    waitFor(out);
    EXPECT_TRUE(logs().contains("Current context does not permit non-interactive auth."));
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyTokenUpgradeURL).empty());
}

TEST_F(SignInFlowTest, InteractiveIsRequiredOnlyWhenForcedGivenAPasswordOrProxying) {
    struct Case {
        const char* name;
        std::function<void(acc::VRLQuillonIDAuthenticationContext&)> set;
        bool required;
    };
    const Case cases[] = {
        {"plain", [](auto&) {}, false},
        {"forced", [](auto& c) { c.setShouldForceInteractiveAuth(true); }, true},
        {"password", [](auto& c) { c._setPassword(std::string("pw")); }, true},
        {"empty password", [](auto& c) { c._setPassword(std::string()); }, false},
        {"proxy", [](auto& c) { c._setProxiedDeviceSignInData(Value::dictionary({})); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = fixedContext(kUser);
        c.set(*context);
        EXPECT_EQ(service->_isInteractiveAuthRequiredForContext(context), c.required);
    }
}

TEST_F(SignInFlowTest, TokenUpgradeRequestChecksComeBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void(acc::VRLQuillonIDAuthenticationContext&)> set;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"forced", [](auto& c) { c.setShouldForceInteractiveAuth(true); }, acc::VRLErrorInteractiveAuthRequired,
         "Current context requires interactive auth for Quillon ID: tomas.ferreira@example.test"},
        {"no token", [](auto& c) { c._setShortLivedToken(std::nullopt); }, acc::VRLErrorShortLivedTokenFailed,
         "Attempt to perform authentication without short-lived token!"},
        {"no altDSID", [](auto& c) { c.setAltDSID(std::nullopt); }, acc::VRLErrorMissingAltDSID,
         "Attempt to perform authentication without altDSID!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = upgradeContext();
        c.set(*context);
        auto out = upgradeRequest(context);
        EXPECT_FALSE(out.success);
        EXPECT_FALSE(out.response);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->code(), c.code);
        EXPECT_TRUE(logs().contains(c.log));
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SignInFlowTest, TokenUpgradeWithoutItsURLInTheBagIsMissingURL) {
    kestros::plist::Dictionary without(server->urlBag());
    without.remove(acc::VRLURLBagKeyTokenUpgradeURL);
    ASSERT_TRUE(acc::VRLURLBag::writeBag(std::move(without).freeze()).ok());
    auto out = upgradeRequest(upgradeContext());
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.response);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), acc::VRLErrorMissingURL);
    EXPECT_TRUE(logs().contains("Could not find tokenUpgrade URL!"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SignInFlowTest, TokenUpgradeSendsTheTokenHeadersAndReadsTheAnswer) {
    auto ok = upgradeRequest(upgradeContext());
    EXPECT_TRUE(ok.success);
    EXPECT_FALSE(ok.error);
    ASSERT_TRUE(ok.response);
    const auto requests = server->requests(acc::VRLURLBagKeyTokenUpgradeURL);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_TRUE(requests[0].header(acc::VRLHeaderShortLivedToken));
    EXPECT_TRUE(requests[0].header(acc::VRLHeaderDeviceID));
    EXPECT_TRUE(requests[0].header(acc::VRLHeaderClientInfo));
    EXPECT_TRUE(logs().contains("Attempting short-lived token upgrade with altDSID 000912.5e6f7a8b..."));
    EXPECT_FALSE(logs().contains("slt-44c1"));

    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL, Answer::plist(409, Value::dictionary({{"ec", Value(0)}})));
    auto page = upgradeRequest(upgradeContext());
    EXPECT_FALSE(page.success);
    ASSERT_TRUE(page.response);
    EXPECT_EQ(page.error->code(), acc::VRLErrorServerUIRequested);

    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL,
                      Answer::plist(200, Value::dictionary({{"ec", Value(-20101)}, {"em", Value("Token expired")}})));
    auto refused = upgradeRequest(upgradeContext());
    EXPECT_EQ(refused.error->code(), acc::VRLErrorShortLivedTokenFailed);
    EXPECT_EQ(refused.error->localizedDescription(), "Token expired");
    EXPECT_TRUE(logs().contains(
        "An error occurred while attempting short-lived token upgrade. Server message: Token expired"));

    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL, Answer{.drop = true});
    auto transport = upgradeRequest(upgradeContext());
    ASSERT_TRUE(transport.error);
    EXPECT_FALSE(transport.response);
    EXPECT_TRUE(logs().contains("Request failed! Error: "));
}

TEST_F(SignInFlowTest, FailedUpgradeGoesStraightBackWithoutTheContinuationToken) {
    signInOnceWithPassword();  // a continuation token is stored
    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL, Answer::plist(500, Value::dictionary({{"ec", Value(0)}})));
    Outcome out;
    service->_attemptNonInteractiveOptionsForAuthWithContext(upgradeContext(), record(out));
    waitFor(out);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorRequestFailed));
    EXPECT_TRUE(logs().contains("Short lived token found on context, will attempt token upgrade."));
    EXPECT_TRUE(logs().contains("Short-lived token upgrade failed: "));
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyBasicAuthURL).empty());

    // From the top, the failure goes on to the interactive sign-in, which may not prompt here.
    auto context = upgradeContext();
    context->setShouldPreventInteractiveAuth(true);
    Outcome top;
    service->_authenticateWithContext(context, record(top));
    waitFor(top);
    EXPECT_TRUE(logs().contains("All non-interactive auth options failed. Trying interactive auth."));
    EXPECT_TRUE(top.failedWith(acc::VRLErrorCredentialsNeededWithoutUI)) << (top.error ? top.error->description() : "");
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyBasicAuthURL).empty());
}

TEST_F(SignInFlowTest, UpgradeForAnUnstoredAltDSIDMakesANewAccountNamedAfterTheContext) {
    Outcome out;
    service->_attemptShortLivedTokenUpgradeWithContext(upgradeContext(), record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_TRUE(logs().contains("Creating new VRL account for altDSID: 000912.5e6f7a8b"));
    ASSERT_EQ(scripted->continueCalls.size(), 1u);
    EXPECT_EQ(scripted->continueCalls[0].results.getString(acc::VRLAuthenticationUsernameKey), kUser);
    // The verified account is the one saved.
    auto account = manager->veriloAccountWithAltDSID(kAltDSID);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->username(), kUser);
}

TEST_F(SignInFlowTest, UpgradeWithoutAnAccountNameIsMissingQuillonID) {
    auto context = upgradeContext();
    context->setUsername(std::nullopt);
    Outcome out;
    service->_attemptShortLivedTokenUpgradeWithContext(context, record(out));
    waitFor(out);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorMissingQuillonID));
    EXPECT_TRUE(scripted->continueCalls.empty());
}

// Without the accounts framework (a recovery environment) no account object can be made, so an
// upgrade for an altDSID that is not stored has no account name.
TEST_F(SignInFlowTest, UpgradeInARecoveryEnvironmentMakesNoAccountAndIsMissingQuillonID) {
    struct Environment {
        Environment() { ::setenv("__OSINSTALL_ENVIRONMENT", "1", 1); }
        ~Environment() { ::unsetenv("__OSINSTALL_ENVIRONMENT"); }
    };
    Outcome out;
    {
        Environment recovery;
        service->_attemptShortLivedTokenUpgradeWithContext(upgradeContext(), record(out));
        waitFor(out);
    }
    EXPECT_TRUE(out.failedWith(acc::VRLErrorMissingQuillonID)) << (out.error ? out.error->description() : "");
    EXPECT_TRUE(logs().contains("Short-lived token upgrade request successful!"));
    EXPECT_FALSE(logs().contains("Creating new VRL account for altDSID"));
    EXPECT_TRUE(logs().contains(
        "Short-lived token upgrade reported success, but we could not find an Quillon ID."));
    EXPECT_TRUE(scripted->continueCalls.empty());
}

TEST_F(SignInFlowTest, UpgradeAnsweredWithStatus409TurnsToTheServersPage) {
    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL, Answer::plist(409, Value::dictionary({{"ec", Value(0)}})));
    Outcome out;
    service->_attemptShortLivedTokenUpgradeWithContext(upgradeContext(), record(out));
    waitFor(out);
    EXPECT_TRUE(logs().contains("Server requests remote UI"));
    EXPECT_TRUE(logs().contains("Short-lived token upgrade requires secondary action."));
    EXPECT_FALSE(logs().contains("Short-lived token upgrade failed"));
}

TEST_F(SignInFlowTest, FixedAccountSignsInWithItsStoredContinuationToken) {
    signInOnceWithPassword();
    Outcome out;
    service->_authenticateWithContext(fixedContext(kUser), record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_TRUE(logs().contains("Current context permits non-interactive auth."));
    EXPECT_TRUE(logs().contains("Found an existing Tessary account tomas.ferreira@example.test"));
    EXPECT_TRUE(logs().contains("Attempting CK-based auth with Tessary account tomas.ferreira@example.test..."));
    EXPECT_EQ(lastClientData().getBool("ckauth"), true);
    EXPECT_EQ(out.results.getString(acc::VRLAuthenticationUsernameKey), kUser);
    EXPECT_FALSE(scripted->wasAsked("presentBasicLogin"));
}

TEST_F(SignInFlowTest, ContinuationAccountChoice) {
    signInOnceWithPassword();
    struct Case {
        const char* name;
        std::optional<std::string> username;
        bool editable;
        acc::VRLQuillonIDAuthenticationUICapability capability;
        std::optional<std::string> altDSID;
        bool chosen;
        const char* log;
    };
    const Case cases[] = {
        {"fixed name", std::string(kUser), false, acc::VRLQuillonIDAuthenticationUICapabilityNone, std::nullopt, true,
         "Found an existing Tessary account"},
        {"fixed unknown name found by altDSID", std::string("t.ferreira@example.test"), false,
         acc::VRLQuillonIDAuthenticationUICapabilityNone, std::string(kAltDSID), true,
         "No Tessary account for t.ferreira@example.test. Trying lookup by altDSID 000912.5e6f7a8b."},
        {"fixed unknown name", std::string("nobody@example.test"), false, acc::VRLQuillonIDAuthenticationUICapabilityNone,
         std::nullopt, false, "No existing Tessary account for nobody@example.test"},
        {"editable without suggestions", std::string(kUser), true, acc::VRLQuillonIDAuthenticationUICapabilityNone,
         std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->setUsername(c.username);
        context->setIsUsernameEditable(c.editable);
        context->_setCapabilityForUIDisplay(c.capability);
        context->setAltDSID(c.altDSID);
        bool done = false;
        AccountPtr chosen;
        service->_accountForContinuationAuthWithContext(context, false, [&](AccountPtr a) {
            done = true;
            chosen = std::move(a);
        });
        drain();
        ASSERT_TRUE(done);
        EXPECT_EQ(chosen != nullptr, c.chosen);
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
    }
}

TEST_F(SignInFlowTest, StoredAccountWithoutContinuationTokenIsNotChosen) {
    storeAccount(kUser, std::string(kAltDSID), std::nullopt);
    bool done = false;
    AccountPtr chosen;
    service->_accountForContinuationAuthWithContext(fixedContext(kUser), false, [&](AccountPtr a) {
        done = true;
        chosen = std::move(a);
    });
    drain();
    ASSERT_TRUE(done);
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(logs().contains("We don't have a CK for tomas.ferreira@example.test, so that's that."));
}

// Nothing is suggested when no account is stored or the most recent one has no continuation
// token; the user is not asked.
TEST_F(SignInFlowTest, NoSuggestionWithoutAStoredAccountWithAContinuationToken) {
    struct Case {
        const char* name;
        bool stored;
        const char* log;
    };
    const Case cases[] = {
        {"nothing stored", false, "Nothing found."},
        {"stored without a continuation token", true, "Most recently used Verilo account has no CK!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        if (c.stored) storeAccount(kUser, std::string(kAltDSID), std::nullopt);
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
        bool done = false;
        AccountPtr chosen;
        service->_accountForContinuationAuthWithContext(context, true, [&](AccountPtr a) {
            done = true;
            chosen = std::move(a);
        });
        drain();
        ASSERT_TRUE(done);
        EXPECT_FALSE(chosen);
        EXPECT_TRUE(logs().contains("Looking for Tessary accounts to suggest using..."));
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_FALSE(scripted->wasAskedStartingWith("presentKeepUsing"));
    }
}

TEST_F(SignInFlowTest, SuggestedAccountDeclinedAtTheKeepUsingPromptFailsWithNoUsableAccount) {
    signInOnceWithPassword();
    scripted->keepUsing = false;
    auto context = acc::VRLQuillonIDAuthenticationContext::create();
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    Outcome out;
    service->_attemptContinuationAuthWithContext(context, record(out));
    waitFor(out);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorNoUsableAccount));
    EXPECT_TRUE(scripted->wasAsked(std::string("presentKeepUsing ") + kUser));
    EXPECT_TRUE(scripted->wasAsked("dismissKeepUsing"));
    EXPECT_TRUE(logs().contains("Client decision to keep using: NO. Error: (null)"));
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyBasicAuthURL).empty());
}

TEST_F(SignInFlowTest, FailedContinuationTurnsToSilentServiceTokensOnlyWithoutAPassword) {
    signInOnceWithPassword();
    const auto refusal = Answer::plist(401, Value::dictionary({{"ec", Value(-20101)}, {"em", Value("Sign in again")}}));

    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.gamma"});
    server->queueAnswer(acc::VRLURLBagKeyBasicAuthURL, refusal);
    Outcome silent;
    service->_attemptContinuationAuthWithContext(context, record(silent));
    waitFor(silent);
    ASSERT_FALSE(silent.error) << silent.error->description();
    EXPECT_TRUE(logs().contains("CK-based auth failed: "));
    EXPECT_TRUE(logs().contains("Will attempt silent auth since the context is asking for service tokens."));
    EXPECT_TRUE(logs().contains("Attempting silent service-token auth with Tessary account tomas.ferreira@example.test..."));
    EXPECT_TRUE(logs().contains("Fetching tokens for service IDs com.quillon.svc.gamma succeeded."));
    EXPECT_EQ(silent.results[acc::VRLAuthenticationTessaryTokenKey].getString("com.quillon.svc.gamma"),
              server->issuedTokens(kUser)->serviceTokens.at("com.quillon.svc.gamma"));

    logs().clear();
    context->_setPassword(std::string(kPassword));
    server->queueAnswer(acc::VRLURLBagKeyBasicAuthURL, refusal);
    Outcome withPassword;
    service->_attemptContinuationAuthWithContext(context, record(withPassword));
    waitFor(withPassword);
    EXPECT_TRUE(withPassword.error);
    EXPECT_TRUE(withPassword.results.isNull());
    EXPECT_FALSE(logs().contains("Will attempt silent auth"));
}

TEST_F(SignInFlowTest, SilentSignInOfAFixedAccountWithoutMasterTokenIsNoMasterToken) {
    storeAccount(kUser, std::string(kAltDSID), std::string("ck-without-master"));
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.gamma"});
    bool chosenDone = false;
    AccountPtr account;
    service->_accountForSilentServiceTokenAuthWithContext(context, [&](AccountPtr a) {
        chosenDone = true;
        account = std::move(a);
    });
    ASSERT_TRUE(chosenDone);
    ASSERT_TRUE(account);
    Outcome out;
    service->_performSilentServiceTokenAuthWithContext(context, account, record(out));
    waitFor(out);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorNoMasterToken));
    EXPECT_TRUE(logs().contains("No master token available for silent auth on account tomas.ferreira@example.test."));

    auto editable = fixedContext(kUser);
    editable->setIsUsernameEditable(true);
    service->_accountForSilentServiceTokenAuthWithContext(editable, [&](AccountPtr a) { account = std::move(a); });
    EXPECT_FALSE(account);
    EXPECT_TRUE(logs().contains("Cannot pull up Tessary account without immutable username or altDSID."));
}

// Neither sign-in without the user goes on without an account or for a context that insists on
// the user; both say which, before any request.
TEST_F(SignInFlowTest, ContinuationAndSilentUseRefuseWithoutAnAccountOrWhenForced) {
    signInOnceWithPassword();
    using Use = std::function<void(acc::VRLContextPtr, AccountPtr, AuthenticationCompletion)>;
    const Use continuation = [this](acc::VRLContextPtr c, AccountPtr a, AuthenticationCompletion done) {
        service->_performContinuationAuthWithAccount(std::move(a), std::move(c), std::move(done));
    };
    const Use silent = [this](acc::VRLContextPtr c, AccountPtr a, AuthenticationCompletion done) {
        service->_performSilentServiceTokenAuthWithContext(std::move(c), std::move(a), std::move(done));
    };
    struct Case {
        const char* name;
        const Use* use;
        bool withAccount;
        bool forced;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"continuation without an account", &continuation, false, false, acc::VRLErrorNoUsableAccount,
         "No usable Tessary account for Quillon ID: tomas.ferreira@example.test"},
        {"continuation forced", &continuation, true, true, acc::VRLErrorInteractiveAuthRequired,
         "Current context requires interactive auth for Quillon ID: tomas.ferreira@example.test"},
        {"silent without an account", &silent, false, false, acc::VRLErrorNoUsableAccount,
         "No usable Tessary account for Quillon ID: tomas.ferreira@example.test"},
        {"silent forced", &silent, true, true, acc::VRLErrorInteractiveAuthRequired,
         "Current context requires interactive auth for Quillon ID: tomas.ferreira@example.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto context = fixedContext(kUser);
        context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha"});
        context->setShouldForceInteractiveAuth(c.forced);
        Outcome out;
        (*c.use)(context, c.withAccount ? manager->veriloAccountWithQuillonID(kUser) : nullptr, record(out));
        waitFor(out);
        EXPECT_TRUE(out.failedWith(c.code)) << (out.error ? out.error->description() : "");
        EXPECT_TRUE(out.results.isNull());
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_FALSE(logs().contains("Attempting"));
    }
    EXPECT_TRUE(server->requests(acc::VRLURLBagKeyBasicAuthURL).empty());
    EXPECT_TRUE(scripted->continueCalls.empty());
}

// The silent sign-in's account: only a fixed name or an altDSID pulls one up, by name first.
TEST_F(SignInFlowTest, SilentAccountChoice) {
    signInOnceWithPassword();
    struct Case {
        const char* name;
        std::optional<std::string> username;
        std::optional<std::string> altDSID;
        bool chosen;
        const char* log;
    };
    const Case cases[] = {
        {"fixed name", std::string(kUser), std::nullopt, true,
         "Found an existing Tessary account tomas.ferreira@example.test."},
        {"unknown name found by altDSID", std::string("t.ferreira@example.test"), std::string(kAltDSID), true,
         "No Tessary account for t.ferreira@example.test. Trying lookup by altDSID 000912.5e6f7a8b."},
        {"altDSID alone", std::nullopt, std::string(kAltDSID), true,
         "Found an existing Tessary account tomas.ferreira@example.test."},
        {"unknown name", std::string("nobody@example.test"), std::nullopt, false,
         "No existing Tessary account for nobody@example.test."},
        {"neither name nor altDSID", std::nullopt, std::nullopt, false,
         "Cannot pull up Tessary account without immutable username or altDSID."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->setUsername(c.username);
        context->setAltDSID(c.altDSID);
        context->setIsUsernameEditable(false);
        bool done = false;
        AccountPtr chosen;
        service->_accountForSilentServiceTokenAuthWithContext(context, [&](AccountPtr a) {
            done = true;
            chosen = std::move(a);
        });
        ASSERT_TRUE(done);
        EXPECT_EQ(chosen != nullptr, c.chosen);
        if (chosen) {
            EXPECT_EQ(chosen->username(), kUser);
        }
        EXPECT_TRUE(logs().contains(c.log));
    }
}

TEST_F(SignInFlowTest, AccountForContextLooksUpByAltDSIDThenByName) {
    storeAccount(kUser, std::string(kAltDSID), std::nullopt);
    struct Case {
        const char* name;
        std::optional<std::string> altDSID;
        std::optional<std::string> username;
        bool found;
        int64_t code;
    };
    const Case cases[] = {
        {"altDSID", std::string(kAltDSID), std::nullopt, true, 0},
        {"unknown altDSID wins over a known name", std::string("000000.none"), std::string(kUser), false,
         acc::VRLErrorNoAccountForAltDSID},
        {"name", std::nullopt, std::string(kUser), true, 0},
        {"unknown name", std::string(""), std::string("nobody@example.test"), false, acc::VRLErrorNoUsableAccount},
        {"neither", std::nullopt, std::nullopt, false, acc::VRLErrorMissingAltDSID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->setAltDSID(c.altDSID);
        context->setUsername(c.username);
        bool done = false;
        AccountPtr account;
        ErrorOpt error;
        service->_veriloAccountForContext(context, [&](AccountPtr a, ErrorOpt e) {
            done = true;
            account = std::move(a);
            error = std::move(e);
        });
        ASSERT_TRUE(done);
        EXPECT_EQ(account != nullptr, c.found);
        if (c.code) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.code);
        } else {
            EXPECT_FALSE(error);
        }
    }
}

// The upgrade's 409 names the server's page; once the page is over, the verification is told
// that server UI was shown.
TEST_F(SignInFlowTest, UpgradeThatShowedTheServersPageSaysSoInTheResults) {
    auto prompting = std::make_shared<PromptingClient>();
    prompting->pageSignal = "skip";
    scripted = prompting;
    connect();
    server->setAnswer(acc::VRLURLBagKeyTokenUpgradeURL,
                      Answer::plist(409, Value::dictionary({{"ec", Value(0)}}),
                                    {{acc::testing::kHeaderActionURLKey, acc::VRLURLBagKeySecondaryAuthURL}}));
    // The client shows pages itself.
    auto context = upgradeContext();
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    Outcome out;
    service->_attemptShortLivedTokenUpgradeWithContext(context, record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_TRUE(scripted->wasAsked("page " + server->urlForKey(acc::VRLURLBagKeySecondaryAuthURL)));
    ASSERT_EQ(scripted->continueCalls.size(), 1u);
    EXPECT_FALSE(scripted->continueCalls[0].error);
    EXPECT_EQ(scripted->continueCalls[0].results.getBool(acc::VRLAuthenticationDidShowServerUIKey), true);
    EXPECT_EQ(out.results.getBool(acc::VRLAuthenticationDidShowServerUIKey), true);
}

TEST_F(SignInFlowTest, SuggestedAccountAtTheKeepUsingPrompt) {
    signInOnceWithPassword();
    struct Case {
        const char* name;
        bool keepUsing;
        std::optional<int64_t> error;
        bool chosen;
        bool dismissed;
        const char* log;
    };
    const Case cases[] = {
        {"accepted", true, std::nullopt, true, true, "Client decision to keep using: YES. Error: (null)"},
        {"prompt ended by the client", true, acc::VRLErrorRedirectNotPermitted, false, false,
         "Client decision to keep using: YES. Error: "},
        {"another error keeps the decision", true, acc::VRLErrorUserCancelled, true, true,
         "Client decision to keep using: YES. Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        {
            std::lock_guard l(scripted->m);
            scripted->calls.clear();
        }
        scripted->keepUsing = c.keepUsing;
        scripted->keepUsingError = c.error ? std::optional(acc::vrl_errorWithCode(*c.error)) : std::nullopt;
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
        bool done = false;
        AccountPtr chosen;
        service->_accountForContinuationAuthWithContext(context, true, [&](AccountPtr a) {
            done = true;
            chosen = std::move(a);
        });
        drain();
        ASSERT_TRUE(done);
        EXPECT_EQ(chosen != nullptr, c.chosen);
        if (chosen) {
            EXPECT_EQ(chosen->username(), kUser);
        }
        EXPECT_TRUE(scripted->wasAsked(std::string("presentKeepUsing ") + kUser));
        EXPECT_EQ(scripted->wasAsked("dismissKeepUsing"), c.dismissed);
        EXPECT_TRUE(logs().contains("Telling client to ask the user about using Quillon ID: tomas.ferreira@example.test"));
        EXPECT_TRUE(logs().contains(c.log));
    }

    // Accepted from the top, the suggested account signs in with its continuation token.
    scripted->keepUsing = true;
    scripted->keepUsingError = std::nullopt;
    server->clearRequests();
    auto context = acc::VRLQuillonIDAuthenticationContext::create();
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    Outcome out;
    service->_attemptContinuationAuthWithContext(context, record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(context->username(), kUser);
    EXPECT_EQ(lastClientData().getBool("ckauth"), true);
    EXPECT_EQ(out.results.getString(acc::VRLAuthenticationUsernameKey), kUser);
}

// A client whose keep-using prompt cannot be taken down.
class StuckPromptClient : public ScriptedClient {
public:
    void dismissKeepUsingUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override {
        record("dismissKeepUsing");
        c(false, acc::vrl_errorWithCode(acc::VRLErrorRequestFailed));
    }
};

// A prompt that cannot be dismissed does not undo the user's answer.
TEST_F(SignInFlowTest, KeepUsingAnswerStandsWhenThePromptCannotBeDismissed) {
    signInOnceWithPassword();
    for (const bool keepUsing : {true, false}) {
        SCOPED_TRACE(keepUsing ? "yes" : "no");
        auto stuck = std::make_shared<StuckPromptClient>();
        stuck->keepUsing = keepUsing;
        scripted = stuck;
        connect();
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
        bool done = false;
        AccountPtr chosen;
        service->_accountForContinuationAuthWithContext(context, true, [&](AccountPtr a) {
            done = true;
            chosen = std::move(a);
        });
        drain();
        ASSERT_TRUE(done);
        EXPECT_TRUE(stuck->wasAsked("dismissKeepUsing"));
        EXPECT_EQ(chosen != nullptr, keepUsing);
        if (chosen) {
            EXPECT_EQ(chosen->username(), kUser);
        }
    }
}

TEST_F(SignInFlowTest, SilentSignInWhoseTokenFetchFailsFailsWithTheFetchError) {
    signInOnceWithPassword();  // the continuation and master tokens are stored
    auto refusing = *server->account(kUser);
    refusing.refusedServices = {"com.quillon.svc.gamma"};
    server->addAccount(refusing);
    server->queueAnswer(acc::VRLURLBagKeyBasicAuthURL,
                        Answer::plist(401, Value::dictionary({{"ec", Value(-20101)}, {"em", Value("Sign in again")}})));
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.gamma"});
    Outcome out;
    service->_attemptContinuationAuthWithContext(context, record(out));
    waitFor(out);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorServiceTokenFetchFailed)) << (out.error ? out.error->description() : "");
    EXPECT_TRUE(out.results.isNull());
    EXPECT_TRUE(logs().contains("Will attempt silent auth since the context is asking for service tokens."));
    EXPECT_TRUE(logs().contains("Fetching tokens for service IDs com.quillon.svc.gamma failed! Error: "));
    EXPECT_FALSE(logs().contains("Fetching tokens for service IDs com.quillon.svc.gamma succeeded."));
    bool askedAppTokens = false;
    for (const auto& r : server->requests(acc::VRLURLBagKeyBasicAuthURL)) askedAppTokens |= r.operation() == "apptokens";
    EXPECT_TRUE(askedAppTokens);
}

}  // namespace
}  // namespace keyvard::testing
