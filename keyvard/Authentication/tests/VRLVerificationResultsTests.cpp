// The end of every sign-in: the results the client sees, its say on going on, the stored account
// and the service tokens.

#include "SignInTestSupport.h"

#include <chrono>
#include <thread>

#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "kestros/account/VRLAuthenticationResults.h"

namespace keyvard::testing {
namespace {

constexpr const char* kUser = "mira.oyelaran@example.test";
constexpr const char* kPassword = "quiet-harbour-408";
constexpr const char* kAltDSID = "000733.9a8b7c6d";

class VerificationTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        acc::testing::IdentityServer::Account account;
        account.username = kUser;
        account.password = kPassword;
        account.altDSID = kAltDSID;
        account.dsid = 70733;
        account.securityLevel = 4;
        account.serviceTokens = {{"com.quillon.svc.alpha", "alpha-token-1"}};
        server->addAccount(account);
        connect();
    }
    void TearDown() override {
        acc::VRLConfiguration::sharedConfiguration().setShouldDisablePETsForTests(std::nullopt);
        SignInTest::TearDown();
    }

    // A server response as a finished SRP exchange would give it.
    static ServerResponsePtr response(bool withPET, uint32_t securityLevel = 2) {
        kestros::plist::Dictionary tokens;
        if (withPET) tokens.set("com.quillon.kwt.tessary.pet", Value::dictionary({{"token", Value("pet-6d1f")}}));
        const Value provided = Value::dictionary({
            {"DsPrsId", Value(70733)},
            {"adsid", Value(kAltDSID)},
            {"acname", Value(kUser)},
            {"ut", Value(int64_t(securityLevel))},
            {"t", std::move(tokens).freeze()},
            {"fn", Value("Mira")},
        });
        return VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(provided, Value::dictionary({}),
                                                                            std::nullopt);
    }

    Outcome handle(ServerResponsePtr r, std::optional<std::string> password, ErrorOpt error,
                   acc::VRLContextPtr context = nullptr) {
        Outcome out;
        if (!context) context = fixedContext(kUser);
        service->_handleVerificationCompletionForAccount(nullptr, kUser, std::move(password), std::move(r), false,
                                                         std::move(error), context, record(out));
        waitFor(out);
        return out;
    }

    Outcome verify(acc::VRLContextPtr context, const std::string& username = kUser) {
        Outcome out;
        service->_verifyUsername(username, kPassword, std::move(context), record(out));
        waitFor(out);
        return out;
    }

    Value askedResults() {
        EXPECT_EQ(scripted->continueCalls.size(), 1u);
        return scripted->continueCalls.empty() ? Value() : scripted->continueCalls.back().results;
    }
};

TEST_F(VerificationTest, CancelledVerificationEndsWithoutAskingTheClient) {
    auto out = handle(response(false), std::string(kPassword), acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    EXPECT_TRUE(out.failedWith(acc::VRLErrorUserCancelled));
    EXPECT_TRUE(out.results.isNull());
    EXPECT_TRUE(scripted->continueCalls.empty());
    EXPECT_TRUE(logs().contains("User canceled. Aborting auth."));
}

TEST_F(VerificationTest, PasswordEntryIsThePasswordEquivalentTokenUnlessDisabled) {
    struct Case {
        const char* name;
        bool withPET;
        bool disablePETs;
        bool verificationError;
        std::optional<std::string> password;  // under the password key; nullopt: no entry
    };
    const Case cases[] = {
        {"token replaces the password", true, false, false, std::string("pet-6d1f")},
        {"disabled tokens give the password", true, true, false, std::string(kPassword)},
        {"no token gives the password", false, false, false, std::string(kPassword)},
        {"failed verification without token gives none", false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->continueCalls.clear();
        acc::VRLConfiguration::sharedConfiguration().setShouldDisablePETsForTests(c.disablePETs);
        ErrorOpt error;
        if (c.verificationError) error = acc::vrl_errorWithCode(acc::VRLErrorWrongPassword);
        handle(response(c.withPET), std::string(kPassword), error);
        const Value results = askedResults();
        EXPECT_EQ(results.getString(acc::VRLAuthenticationUsernameKey), kUser);
        EXPECT_EQ(results.getString(acc::VRLAuthenticationPasswordKey), c.password);
    }
}

TEST_F(VerificationTest, ResultsCarryWhatTheResponseSays) {
    auto context = fixedContext(kUser);
    handle(response(false, 4), std::nullopt, std::nullopt, context);
    const Value results = askedResults();
    EXPECT_EQ(results.getInt(acc::VRLAuthenticationDSIDKey), 70733);
    EXPECT_EQ(results.getString(acc::VRLAuthenticationAlternateDSIDKey), kAltDSID);
    EXPECT_EQ(results.getBool(acc::VRLAuthenticationIsKELVO2Key), true);
    EXPECT_EQ(results.getString(acc::VRLAuthenticationFirstNameKey), "Mira");
    EXPECT_FALSE(results.contains(acc::VRLAuthenticationLastNameKey));
    EXPECT_FALSE(results.contains(acc::VRLAuthenticationDidShowServerUIKey));
    EXPECT_FALSE(results.contains(acc::VRLAuthenticationPasswordKey));
    EXPECT_EQ(scripted->continueCalls.back().contextID, context->_identifier());
}

TEST_F(VerificationTest, RawPasswordGoesOnlyToInternalClients) {
    handle(response(true), std::string(kPassword), std::nullopt);
    EXPECT_FALSE(askedResults().contains(acc::VRLAuthenticationRawPasswordKey));

    connect(Value::dictionary({{"com.quillon.verilo.client.internal", Value(true)}}));
    scripted->continueCalls.clear();
    handle(response(true), std::string(kPassword), std::nullopt);
    EXPECT_EQ(askedResults().getString(acc::VRLAuthenticationRawPasswordKey), kPassword);
}

TEST_F(VerificationTest, ClientDecidesTheOutcome) {
    const Value replaced = Value::dictionary({{"from-client", Value(true)}});
    struct Case {
        const char* name;
        bool shouldContinue;
        bool verificationError;
        int64_t code;  // 0: success
        const char* log;
    };
    const Case cases[] = {
        {"go on after a failure", true, true, acc::VRLErrorContinuedDespiteFailure,
         "Unable to auth with Tessary but client says to suppress error and continue."},
        {"stop after a failure", false, true, acc::VRLErrorWrongPassword, "Failing auth due to verification error: "},
        {"stop after a success", false, false, acc::VRLErrorInteractiveAuthRequired,
         "Force-failing auth, because client says to."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        scripted->shouldContinue = c.shouldContinue;
        scripted->replacementResults = replaced;
        ErrorOpt error;
        if (c.verificationError) error = acc::vrl_errorWithCode(acc::VRLErrorWrongPassword);
        auto out = handle(response(false), std::string(kPassword), error);
        EXPECT_TRUE(out.failedWith(c.code)) << (out.error ? out.error->description() : "no error");
        EXPECT_EQ(out.results, replaced);
        EXPECT_TRUE(logs().contains(c.log)) << c.log;
        EXPECT_FALSE(logs().contains("Will continue handling successful auth..."));
        if (c.code == acc::VRLErrorContinuedDespiteFailure) {
            ASSERT_TRUE(out.error->underlying());
            EXPECT_EQ(out.error->underlying()->code(), acc::VRLErrorWrongPassword);
        }
    }
}

TEST_F(VerificationTest, PasswordSignInUpdatesTheStoredAccount) {
    auto context = fixedContext(kUser);
    context->setServiceType(acc::VRLQuillonIDServiceTypeMessaging);
    auto out = verify(context);
    ASSERT_FALSE(out.error) << out.error->description();
    auto account = manager->veriloAccountWithQuillonID(kUser);
    ASSERT_TRUE(account);
    EXPECT_EQ(manager->altDSIDForAccount(account), kAltDSID);
    EXPECT_EQ(manager->DSIDForAccount(account).asInt64(), 70733);
    EXPECT_EQ(manager->securityLevelForAccount(account), 4u);
    EXPECT_EQ(manager->servicesUsingAccount(account), std::optional<std::set<int64_t>>({4}));
    const auto issued = server->issuedTokens(kUser);
    ASSERT_TRUE(issued);
    EXPECT_EQ(manager->continuationTokenForAccount(account), issued->continuationToken);
    EXPECT_EQ(manager->hearbeatTokenForAccount(account), issued->heartbeatToken);
    auto master = manager->masterTokenForAccount(account);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->stringValue(), issued->identityToken);
    EXPECT_TRUE(logs().contains("Successfully updated Verilo account."));
    EXPECT_TRUE(logs().contains("Will continue handling successful auth..."));
    EXPECT_TRUE(logs().contains("Updating VRL account..."));
    EXPECT_TRUE(logs().contains("No service IDs were provided, so VRLAuthenticationTessaryTokenKey will be left empty."));
    EXPECT_FALSE(out.results.contains(acc::VRLAuthenticationTessaryTokenKey));
    EXPECT_FALSE(logs().contains(kPassword));
    EXPECT_FALSE(logs().contains(issued->continuationToken));
}

// A stored sign-in checks in once for pushes; the check-in's outcome never decides the sign-in.
TEST_F(VerificationTest, SignInChecksInForPushesAndAFailedCheckInStillSignsIn) {
    const struct {
        const char* name;
        int status;
        const char* logLine;
    } cases[] = {
        {"check-in answered", 200, "Successfully checked in with Tessary."},
        {"check-in refused", 500, "Failed to check in with Tessary!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        server->setAnswer(acc::VRLURLBagKeyCheckInURL,
                          acc::testing::IdentityServer::Answer::plist(c.status, Value::dictionary({})));
        auto out = verify(fixedContext(kUser));
        ASSERT_FALSE(out.error) << out.error->description();
        // The check-in runs after the sign-in has answered; bounded wait for the real exchange.
        for (int i = 0; i < 1000 && !logs().contains(c.logLine); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(logs().contains(c.logLine));
        const auto checkIns = server->requests(acc::VRLURLBagKeyCheckInURL);
        ASSERT_EQ(checkIns.size(), 1u);
        EXPECT_EQ(checkIns[0].bodyValue()["Request"].getString("event"), "liveness");
    }
}

TEST_F(VerificationTest, EphemeralOrProxySignInLeavesTheStoreAlone) {
    for (bool ephemeral : {true, false}) {
        SCOPED_TRACE(ephemeral ? "ephemeral" : "proxy");
        auto context = fixedContext(kUser);
        context->setServiceType(acc::VRLQuillonIDServiceTypeCloud);
        context->setShouldUpdatePersistentServiceTokens(true);
        context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha"});
        if (ephemeral) {
            context->setIsEphemeral(true);
        } else {
            context->_setProxiedDeviceSignInData(Value::dictionary({{"device", Value("phone")}}));
        }
        auto out = verify(context);
        ASSERT_FALSE(out.error) << out.error->description();
        EXPECT_EQ(out.results[acc::VRLAuthenticationTessaryTokenKey].getString("com.quillon.svc.alpha"),
                  "alpha-token-1");
        EXPECT_FALSE(manager->veriloAccountWithQuillonID(kUser));
        EXPECT_FALSE(manager->quillonIDAccountWithQuillonID(kUser));
    }
}

TEST_F(VerificationTest, MissingServiceTokenIsFetchedAndItsFailureStillSucceedsWithTheOthers) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "fetch refused" : "fetch answered");
        // An account of its own per case: the server refuses the missing service for one of them.
        acc::testing::IdentityServer::Account account;
        account.password = kPassword;
        account.serviceTokens = {{"com.quillon.svc.alpha", "alpha-token-1"}};
        account.username = refused ? "mira.refused@example.test" : "mira.answered@example.test";
        account.altDSID = refused ? "000734.refused" : "000735.answered";
        if (refused) account.refusedServices = {"com.quillon.svc.beta"};
        server->addAccount(account);
        auto context = fixedContext(account.username);
        context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha", "com.quillon.svc.beta"});
        auto out = verify(context, account.username);
        ASSERT_FALSE(out.error) << out.error->description();
        const Value tokens = out.results[acc::VRLAuthenticationTessaryTokenKey];
        EXPECT_EQ(tokens.getString("com.quillon.svc.alpha"), "alpha-token-1");
        if (refused) {
            EXPECT_FALSE(tokens.contains("com.quillon.svc.beta"));
            EXPECT_TRUE(logs().contains("Fetching tokens for service IDs (com.quillon.svc.beta) failed."));
        } else {
            EXPECT_EQ(tokens.getString("com.quillon.svc.beta"),
                      server->issuedTokens(account.username)->serviceTokens.at("com.quillon.svc.beta"));
        }
        // Only the missing one was asked for.
        bool askedAppTokens = false;
        for (const auto& r : server->requests(acc::VRLURLBagKeyBasicAuthURL)) {
            if (r.operation() != "apptokens") continue;
            askedAppTokens = true;
            EXPECT_FALSE(findKey(r.bodyValue(), "password")) << r.bodyValue().description();
        }
        EXPECT_TRUE(askedAppTokens);
        server->clearRequests();
    }
}

TEST_F(VerificationTest, NoTokenObtainedAtAllReportsTheFetchError) {
    // The response carries only alpha, the context asks only for beta, and the server refuses beta.
    acc::testing::IdentityServer::Account account;
    account.password = kPassword;
    account.username = "mira.onlybeta@example.test";
    account.altDSID = "000736.onlybeta";
    account.serviceTokens = {{"com.quillon.svc.alpha", "alpha-token-1"}};
    account.refusedServices = {"com.quillon.svc.beta"};
    server->addAccount(account);
    auto context = fixedContext(account.username);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.beta"});
    auto out = verify(context, account.username);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code(), acc::VRLErrorServiceTokenFetchFailed);
    EXPECT_FALSE(out.results.contains(acc::VRLAuthenticationTessaryTokenKey));
    EXPECT_TRUE(logs().contains("We have no token for these services: (com.quillon.svc.beta). This can't be good."));
    if (auto stored = manager->quillonIDAccountWithAltDSID(account.altDSID)) {
        EXPECT_FALSE(manager->store()->credentialForAccountServiceID(stored, "com.quillon.svc.beta"));
        EXPECT_FALSE(manager->store()->credentialForAccountServiceID(stored, "com.quillon.svc.alpha"));
    }
}

TEST_F(VerificationTest, NewAccountTakesTheResponsesTokensAndStoresNothingUnasked) {
    auto context = fixedContext(kUser);
    context->setNeedsNewQuillonID(true);
    auto out = verify(context);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.results[acc::VRLAuthenticationTessaryTokenKey].getString("com.quillon.svc.alpha"), "alpha-token-1");
    EXPECT_FALSE(manager->quillonIDAccountWithQuillonID(kUser));
    EXPECT_TRUE(logs().contains("Context not appropriate for updating persistent tokens. All done then!"));
}

TEST_F(VerificationTest, PersistedServiceTokensAreStoredPerServiceAndOnlyTheBuyTokenNeedsDermik) {
    const std::vector<std::string> ids = {"com.quillon.kwt.nimbrel.storage.buy", "com.quillon.kwt.nimbrel.storage.buy.gift",
                                          "com.quillon.kwt.nimbrel.storage.Buy"};
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(ids);
    context->setShouldUpdatePersistentServiceTokens(true);
    auto out = verify(context);
    ASSERT_FALSE(out.error) << out.error->description();
    auto orvia = manager->quillonIDAccountWithAltDSID(kAltDSID);
    ASSERT_TRUE(orvia);
    EXPECT_EQ(orvia->username(), kUser);
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto credential = manager->store()->credentialForAccountServiceID(orvia, id);
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->token(), out.results[acc::VRLAuthenticationTessaryTokenKey].getString(id));
        EXPECT_EQ(credential->requiresDermik(), id == "com.quillon.kwt.nimbrel.storage.buy");
    }
    EXPECT_TRUE(logs().contains("KWT service token with ID com.quillon.kwt.nimbrel.storage.buy marked as requiring Dermik."));
}

TEST_F(VerificationTest, SuccessWithoutAServerResponseLeavesTheAccountUnwritten) {
    // A secondary step may end without an error and without a response.
    auto account = acc::VRLAccount::create(manager->veriloAccountType());
    account->setUsername(kUser);
    Outcome out;
    service->_handleSuccessfulVerificationForAccount(
        account, Value::dictionary({{acc::VRLAuthenticationUsernameKey, Value(kUser)}}), nullptr, fixedContext(kUser),
        record(out));
    waitFor(out);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.results.getString(acc::VRLAuthenticationUsernameKey), kUser);
    EXPECT_FALSE(manager->veriloAccountWithQuillonID(kUser));
}

TEST_F(VerificationTest, UnreachableClientEndsTheSignInWithTheConnectionError) {
    disconnectClient();
    auto out = handle(response(false), std::string(kPassword), std::nullopt);
    EXPECT_TRUE(out.error);
    EXPECT_TRUE(out.results.isNull());
    EXPECT_TRUE(logs().contains("Unable to reach client to call shouldContinueWithAuthenticationResults"));
}

TEST_F(VerificationTest, ServiceCredentialThatTheStoreRefusesDoesNotStopTheOthers) {
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha"});
    context->setShouldUpdatePersistentServiceTokens(true);
    ASSERT_FALSE(verify(context).error);
    auto orvia = manager->quillonIDAccountWithAltDSID(kAltDSID);
    ASSERT_TRUE(orvia);
    TokenDictionary tokens;
    for (const char* id : {"com.quillon.svc.first", "com.quillon.svc.second"}) {
        tokens[id] = VRLToken::tokenWithValue(std::string("value-of-") + id);
    }
    manager->store()->raiseOnNextCall(kestros::Error("VRLAccountStoreTest", 2, "keychain jammed"));
    service->_updateCredentialForSavedOrviaAccount(orvia, tokens);
    EXPECT_TRUE(logs().contains("Exception caught: "));
    EXPECT_FALSE(manager->store()->credentialForAccountServiceID(orvia, "com.quillon.svc.first"));
    auto second = manager->store()->credentialForAccountServiceID(orvia, "com.quillon.svc.second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->token(), "value-of-com.quillon.svc.second");
    EXPECT_FALSE(logs().contains("value-of-"));

    // A store that refuses the writes (an account it never saved) logs each and goes on to the next.
    logs().clear();
    auto unsaved = acc::VRLAccount::create(manager->quillonIDAccountType());
    unsaved->setUsername(kUser);
    TokenDictionary renewed;
    for (const char* id : {"com.quillon.svc.first", "com.quillon.svc.second"}) {
        renewed[id] = VRLToken::tokenWithValue(std::string("renewed-") + id);
    }
    service->_updateCredentialForSavedOrviaAccount(unsaved, renewed);
    for (const char* id : {"com.quillon.svc.first", "com.quillon.svc.second"}) {
        EXPECT_TRUE(logs().contains(std::string("Updating token for service with ID ") + id + "...")) << id;
        EXPECT_TRUE(logs().contains(std::string("Failed to update token for ") + id + " in keychain. Error: ")) << id;
    }
    EXPECT_FALSE(logs().contains("renewed-"));
}

TEST_F(VerificationTest, StoreExceptionDuringAccountUpdateIsAccountStoreError) {
    auto account = acc::VRLAccount::create(manager->veriloAccountType());
    account->setUsername(kUser);
    manager->store()->raiseOnNextCall(kestros::Error("VRLAccountStoreTest", 1, "disk on fire"));
    bool done = false;
    ErrorOpt error;
    service->_updateVeriloAccount(account, response(false), fixedContext(kUser), [&](AccountPtr updated, ErrorOpt e) {
        done = true;
        EXPECT_FALSE(updated);
        error = std::move(e);
    });
    drain();
    ASSERT_TRUE(done);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), acc::VRLErrorAccountStoreException);
    EXPECT_TRUE(logs().contains("Exception caught: "));
}

TEST_F(VerificationTest, TokenFetchChecksComeBeforeAnyRequest) {
    struct Case {
        const char* name;
        MasterTokenPtr token;
        int64_t code;
    };
    auto garbled = std::make_shared<VRLMasterToken>();  // properties without an identity token
    garbled->_setSessionKey(std::vector<uint8_t>{1, 2, 3});
    const Case cases[] = {
        {"no identifier array", std::make_shared<VRLMasterToken>(), acc::VRLErrorNoServiceIdentifiers},
        {"no master token", nullptr, acc::VRLErrorMasterTokenWithoutData},
        {"token without data", std::make_shared<VRLMasterToken>(), acc::VRLErrorMasterTokenWithoutData},
        {"token the library refuses", garbled, acc::VRLErrorAccountStoreException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        ErrorOpt error;
        std::optional<std::vector<std::string>> ids;
        if (c.code != acc::VRLErrorNoServiceIdentifiers) ids = std::vector<std::string>{"com.quillon.svc.alpha"};
        service->_fetchTokensForServiceIDs(ids, kUser, kAltDSID, c.token, fixedContext(kUser),
                                           [&](std::optional<TokenDictionary> tokens, ErrorOpt e) {
                                               done = true;
                                               EXPECT_FALSE(tokens);
                                               error = std::move(e);
                                           });
        ASSERT_TRUE(done);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    EXPECT_TRUE(logs().contains("Asked to fetch service token without a serviceID!"));
    EXPECT_TRUE(logs().contains("Asked to fetch service token without any master token data!"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(VerificationTest, ResultsCarryTheResponsesFlagsAndTheShortLivedTokenOnlyWhenAsked) {
    acc::testing::IdentityServer::Account flagged;
    flagged.username = "mira.flagged@example.test";
    flagged.password = kPassword;
    flagged.altDSID = "000737.flagged";
    flagged.dsid = 70737;
    flagged.managed = true;
    flagged.auditLogin = true;
    flagged.serverUIRequired = true;
    flagged.passcodeResetRequired = true;
    flagged.imageURL = "https://images.example.test/mira.png";
    flagged.configurationInfo = {{"com.quillon.cfg.watch", Value::dictionary({{"theme", Value("dusk")}})}};
    server->addAccount(flagged);
    const char* flags[] = {acc::VRLAuthenticationManagedQuillonIDKey, acc::VRLAuthenticationAuditLoginKey,
                           acc::VRLAuthenticationIsServerUIRequiredKey, acc::VRLAuthenticationIsPasscodeResetRequiredKey};
    struct Case {
        const char* name;
        const char* username;
        bool askShortLivedToken;
        bool flagged;
    };
    const Case cases[] = {
        {"flagged account asking for a short-lived token", flagged.username.c_str(), true, true},
        {"plain account without asking", kUser, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted->continueCalls.clear();
        auto context = fixedContext(c.username);
        context->setShouldRequestShortLivedToken(c.askShortLivedToken);
        context->setShouldRequestConfigurationInfo(true);
        auto out = verify(context, c.username);
        ASSERT_FALSE(out.error) << out.error->description();
        const Value results = askedResults();
        for (const char* key : flags) {
            if (c.flagged) {
                EXPECT_EQ(results.getBool(key), true) << key;
            } else {
                EXPECT_FALSE(results.contains(key)) << key;
            }
        }
        if (c.flagged) {
            EXPECT_EQ(results.getString(acc::VRLAuthenticationImageURLKey), flagged.imageURL);
            EXPECT_EQ(results[acc::VRLAuthenticationConfigurationInfoKey]["com.quillon.cfg.watch"].getString("theme"),
                      "dusk")
                << results.description();
        } else {
            EXPECT_FALSE(results.contains(acc::VRLAuthenticationImageURLKey));
            EXPECT_FALSE(results.contains(acc::VRLAuthenticationConfigurationInfoKey));
        }
        if (c.askShortLivedToken) {
            EXPECT_EQ(results.getString(acc::VRLAuthenticationShortLivedTokenKey),
                      server->issuedTokens(c.username)->identityToken);
        } else {
            EXPECT_FALSE(results.contains(acc::VRLAuthenticationShortLivedTokenKey));
        }
    }
}

TEST_F(VerificationTest, ResponseWithoutTokensStillUpdatesTheAccountAndSaysWhatWasMissing) {
    auto account = acc::VRLAccount::create(manager->veriloAccountType());
    account->setUsername(kUser);
    bool done = false;
    AccountPtr updated;
    service->_updateVeriloAccount(account, response(false), fixedContext(kUser), [&](AccountPtr a, ErrorOpt e) {
        done = true;
        updated = std::move(a);
        EXPECT_FALSE(e);
    });
    drain();
    ASSERT_TRUE(done);
    EXPECT_TRUE(updated);
    for (const char* line : {"Server auth response did not contain HB token!", "Server auth response did not contain CK.",
                             "Server auth response did not contain PRK."}) {
        EXPECT_TRUE(logs().contains(line)) << line;
    }
    auto stored = manager->veriloAccountWithQuillonID(kUser);
    ASSERT_TRUE(stored);
    EXPECT_EQ(manager->altDSIDForAccount(stored), kAltDSID);
    EXPECT_TRUE(logs().contains("Successfully updated Verilo account."));
}

TEST_F(VerificationTest, AccountThatCannotBeSavedStillGetsItsServiceTokens) {
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha", "com.quillon.svc.beta"});
    manager->store()->failNextWrite(kestros::Error("VRLAccountStoreTest", 3, "store is read-only"));
    auto out = verify(context);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_TRUE(logs().contains("Failed to update Verilo account! Error: "));
    EXPECT_FALSE(logs().contains("Will check in with Tessary about push registration..."));
    const Value tokens = out.results[acc::VRLAuthenticationTessaryTokenKey];
    EXPECT_EQ(tokens.getString("com.quillon.svc.alpha"), "alpha-token-1");
    EXPECT_EQ(tokens.getString("com.quillon.svc.beta"), server->issuedTokens(kUser)->serviceTokens.at("com.quillon.svc.beta"));
    EXPECT_FALSE(manager->veriloAccountWithQuillonID(kUser));
}

TEST_F(VerificationTest, IdentityServiceAccountIsFoundByAltDSIDThenByNameElseMade) {
    TokenDictionary tokens;
    tokens["com.quillon.svc.alpha"] = VRLToken::tokenWithValue(std::string("alpha-token-9"));
    auto persist = [&](const std::string& altDSID, const std::string& name) {
        bool done = false;
        AccountPtr account;
        service->_persistBrambloServiceTokens(tokens, altDSID, name, [&](AccountPtr a, ErrorOpt e) {
            done = true;
            EXPECT_FALSE(e);
            account = std::move(a);
        });
        drain();
        EXPECT_TRUE(done);
        return account;
    };
    struct Case {
        const char* name;
        const char* altDSID;
        const char* username;
        bool sameAsFirst;
        const char* log;       // logged
        const char* notLogged;
    };
    const Case cases[] = {
        {"found by altDSID", kAltDSID, kUser, true, "Updating Orvia account", "No Orvia account for altDSID"},
        {"found by name", "000799.moved", kUser, true,
         "No Orvia account for altDSID 000799.moved was found. Searching by Quillon ID: mira.oyelaran@example.test",
         "Creating new Orvia account"},
        {"made anew", "000800.other", "other.person@example.test", false,
         "Creating new Orvia account for Quillon ID: other.person@example.test", nullptr},
    };
    auto first = persist(kAltDSID, kUser);
    ASSERT_TRUE(first);
    EXPECT_TRUE(logs().contains("Creating new Orvia account for Quillon ID: mira.oyelaran@example.test"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto account = persist(c.altDSID, c.username);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->identifier() == first->identifier(), c.sameAsFirst);
        EXPECT_TRUE(logs().contains(c.log));
        if (c.notLogged) {
            EXPECT_FALSE(logs().contains(c.notLogged));
        }
        EXPECT_TRUE(logs().contains("Successfully saved Orvia account."));
        EXPECT_TRUE(logs().contains("Updating token for service with ID com.quillon.svc.alpha..."));
        EXPECT_EQ(manager->quillonIDAccountWithAltDSID(c.altDSID)->identifier(), account->identifier());
        auto credential = manager->store()->credentialForAccountServiceID(account, "com.quillon.svc.alpha");
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->token(), "alpha-token-9");
    }
    EXPECT_EQ(manager->store()->accountsWithAccountType(manager->quillonIDAccountType()).size(), 2u);
}

TEST_F(VerificationTest, TokensThatCannotBeStoredStillSignIn) {
    auto context = fixedContext(kUser);
    context->setServiceIdentifiers(std::vector<std::string>{"com.quillon.svc.alpha"});
    context->setShouldUpdatePersistentServiceTokens(true);
    TokenDictionary tokens;
    tokens["com.quillon.svc.alpha"] = VRLToken::tokenWithValue(std::string("alpha-token-9"));
    manager->store()->failNextWrite(kestros::Error("VRLAccountStoreTest", 4, "store is read-only"));
    Outcome out;
    service->_completeAuthenticationWithServiceTokens(
        tokens, std::nullopt, kAltDSID, Value::dictionary({{acc::VRLAuthenticationUsernameKey, Value(kUser)}}), context,
        record(out));
    waitFor(out);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.results[acc::VRLAuthenticationTessaryTokenKey].getString("com.quillon.svc.alpha"), "alpha-token-9");
    EXPECT_TRUE(logs().contains("Failed to save Orvia account! Error: "));
    EXPECT_TRUE(logs().contains("KWT service token persistence failed: "));
    EXPECT_FALSE(manager->quillonIDAccountWithAltDSID(kAltDSID));
}

TEST_F(VerificationTest, TokenFetchFailuresOfTheBagAndTheServer) {
    ASSERT_FALSE(verify(fixedContext(kUser)).error);
    auto stored = manager->veriloAccountWithQuillonID(kUser);
    ASSERT_TRUE(stored);
    auto master = manager->masterTokenForAccount(stored);
    ASSERT_TRUE(master);
    acc::testing::IdentityServer::Account refusing = *server->account(kUser);
    refusing.refusedServices = {"com.quillon.svc.refused"};
    server->addAccount(refusing);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> ids;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"no basic auth URL",
         [&] {
             kestros::plist::Dictionary without(server->urlBag());
             without.remove(acc::VRLURLBagKeyBasicAuthURL);
             ASSERT_TRUE(acc::VRLURLBag::writeBag(std::move(without).freeze()).ok());
         },
         {"com.quillon.svc.alpha"}, acc::VRLErrorMissingURL, "No basic auth URL!"},
        {"server fails the request",
         [&] {
             server->setAnswer(acc::VRLURLBagKeyBasicAuthURL,
                               acc::testing::IdentityServer::Answer::plist(500, Value::dictionary({})));
         },
         {"com.quillon.svc.alpha"}, acc::VRLErrorServiceTokenFetchFailed, "Unable to fetch app tokens. Error: "},
        {"answer without the asked token", [] {}, {"com.quillon.svc.refused"}, acc::VRLErrorServiceTokenFetchFailed,
         "Unable to find info for token with ID: com.quillon.svc.refused"},
        {"empty identifier array", [] {}, {}, acc::VRLErrorServiceTokenFetchFailed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(acc::VRLURLBag::writeBag(server->urlBag()).ok());
        server->clearAnswers(acc::VRLURLBagKeyBasicAuthURL);
        logs().clear();
        c.arrange();
        bool done = false;
        ErrorOpt error;
        service->_fetchTokensForServiceIDs(c.ids, kUser, kAltDSID, master, fixedContext(kUser),
                                           [&](std::optional<TokenDictionary> tokens, ErrorOpt e) {
                                               done = true;
                                               EXPECT_FALSE(tokens);
                                               error = std::move(e);
                                           });
        drain();
        ASSERT_TRUE(done);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << error->description();
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
    }
    server->clearAnswers(acc::VRLURLBagKeyBasicAuthURL);
    ASSERT_TRUE(acc::VRLURLBag::writeBag(server->urlBag()).ok());
}

// In a recovery environment the accounts framework is not there: nothing is written, and the
// sign-in still answers.
TEST_F(VerificationTest, RecoveryEnvironmentSkipsAccountUpdates) {
    struct Environment {
        Environment() { ::setenv("__OSINSTALL_ENVIRONMENT", "1", 1); }
        ~Environment() { ::unsetenv("__OSINSTALL_ENVIRONMENT"); }
    };
    auto context = fixedContext(kUser);
    context->setShouldUpdatePersistentServiceTokens(true);
    {
        Environment recovery;
        EXPECT_TRUE(service->_shouldSkipAccountUpdatesForAuthWithContext(context));
        EXPECT_TRUE(logs().contains("Skipping account updates: running in a recovery environment."));
        auto account = acc::VRLAccount::create(manager->veriloAccountType());
        account->setUsername(kUser);
        Outcome verified;
        service->_handleSuccessfulVerificationForAccount(
            account, Value::dictionary({{acc::VRLAuthenticationUsernameKey, Value(kUser)}}), response(false), context,
            record(verified));
        waitFor(verified);
        EXPECT_FALSE(verified.error);
        EXPECT_FALSE(logs().contains("Updating VRL account..."));

        TokenDictionary tokens;
        tokens["com.quillon.svc.alpha"] = VRLToken::tokenWithValue(std::string("alpha-token-9"));
        Outcome completed;
        service->_completeAuthenticationWithServiceTokens(tokens, std::nullopt, kAltDSID, Value(), context,
                                                          record(completed));
        waitFor(completed);
        EXPECT_FALSE(completed.error);
        EXPECT_EQ(completed.results[acc::VRLAuthenticationTessaryTokenKey].getString("com.quillon.svc.alpha"),
                  "alpha-token-9");
        EXPECT_TRUE(logs().contains("Context not appropriate for updating persistent tokens. All done then!"));
    }
    EXPECT_FALSE(manager->veriloAccountWithQuillonID(kUser));
    EXPECT_FALSE(manager->quillonIDAccountWithAltDSID(kAltDSID));
    EXPECT_FALSE(service->_shouldSkipAccountUpdatesForAuthWithContext(context));
}

}  // namespace
}  // namespace keyvard::testing
