#include <gtest/gtest.h>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "kestros/account/VRLAccountStore.h"
#include "keyvard/Authentication/tests/PageTestSupport.h"

namespace {

using namespace keyvard;
using namespace keyvard::testing;

constexpr int64_t kFull = 2;

class PageFlowTest : public PromptingSignInTest {};

TEST_F(PageFlowTest, MissingPagesEndTheFlowsBeforeAnyUI) {
    writeBag(false);
    auto recovery = outcome(), creation = outcome(), change = outcome();
    service->_recoverCredentialsAndAuthenticateWithContext(makeContext(kFull, "a@example.test"), into(recovery));
    service->_createNewQuillonIDAndAuthenticateWithContext(makeContext(kFull), into(creation));
    drain();
    EXPECT_EQ(recovery->code(), -7017);
    EXPECT_EQ(creation->code(), -7016);
    bool answered = false;
    service->_beginChangePasswordFlowWithAccount(nullptr, makeContext(kFull), [&](ServerResponsePtr, Results, ErrorOpt e) {
        answered = true;
        EXPECT_EQ(e->code(), -7005);
    });
    drain();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(loggedBy(logs(), "_beginRecalloFlowWithContext", "There was no Recallo URL in the bag!"));
    EXPECT_TRUE(loggedBy(logs(), "_recoverCredentialsAndAuthenticateWithContext", "Recallo flow failed! Error:"));
    EXPECT_TRUE(
        loggedBy(logs(), "_beginQuillonIDCreationFlowWithContext", "There was no createQuillonID URL in the bag!"));
    EXPECT_TRUE(
        loggedBy(logs(), "_createNewQuillonIDAndAuthenticateWithContext", "New Quillon ID flow failed! Error:"));
    EXPECT_TRUE(loggedBy(logs(), "_beginChangePasswordFlowWithAccount", "Could not find URL for changePassword!"));
}

TEST_F(PageFlowTest, RecoveryPageChoice) {
    struct Case {
        const char* name;
        bool fromPush;
        bool bagHasPushPage;
        const char* page;
    };
    const Case cases[] = {
        {"plain", false, true, kRecoveryPage},
        {"from a push message", true, true, kRecoveryFromPushPage},
        {"from a push message, no dedicated page", true, false, kRecoveryPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        writeBag(true, c.bagHasPushPage);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto context = makeContext(kFull, "first+last");
        context->setIsTriggeredByNotification(c.fromPush);
        s->_beginRecalloFlowWithContext(context, [](ServerResponsePtr, Results, ErrorOpt) {});
        drain();
        auto calls = scripted->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].url, std::string(c.page) + "?prs_account_nm=first%2Blast");
        EXPECT_TRUE(context->needsCredentialRecovery());
        EXPECT_EQ(loggedBy(logs(), "_beginRecalloFlowWithContext",
                           "Recallo flow was triggered by push notification. Will try to use dedicated URL."),
                  c.fromPush);
    }
}

TEST_F(PageFlowTest, RecoveryNeedsAnAccountNameFromThePageOrTheContext) {
    struct Case {
        const char* name;
        std::optional<std::string> contextName;
        plist::Value results;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"no name anywhere", std::nullopt, credentials(std::nullopt, "pw"), -7022,
         "Recallo reported success, but no username came back to keyvard."},
        {"no password", "ctx@example.test", credentials("page@example.test", std::nullopt), -7012,
         "Recallo reported success, but no password came back to keyvard."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("done"), c.results, std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = outcome();
        s->_recoverCredentialsAndAuthenticateWithContext(makeContext(kFull, c.contextName), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->code(), c.code);
        EXPECT_TRUE(loggedBy(logs(), "_recoverCredentialsAndAuthenticateWithContext", c.log));
    }
}

TEST_F(PageFlowTest, ASkippedCreationEndsWithItsResults) {
    ui->pages.push_back({pageResponse("skip"), credentials("new@example.test", std::nullopt), std::nullopt});
    auto context = makeContext(kFull);
    auto out = outcome();
    service->_createNewQuillonIDAndAuthenticateWithContext(context, into(out));
    drain();
    EXPECT_EQ(out->code(), -7043);
    EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), "new@example.test");
    EXPECT_TRUE(context->needsNewQuillonID());
    EXPECT_EQ(ui->calls()[0].url, kCreationPage);
}

TEST_F(PageFlowTest, CreationTakesCredentialsOnlyFromThePage) {
    struct Case {
        const char* name;
        plist::Value results;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"no name (the context's does not count)", credentials(std::nullopt, "pw"), -7022,
         "New Quillon ID flow reported success, but no username came back to keyvard."},
        {"no password", credentials("n@example.test", std::nullopt), -7012,
         "New Quillon ID flow reported success, but no password came back to keyvard."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("done", {{"X-Quillon-Alternate-Id", "ALT-1"}}), c.results, std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = outcome();
        s->_createNewQuillonIDAndAuthenticateWithContext(makeContext(kFull, "context@example.test"), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->code(), c.code);
        EXPECT_TRUE(loggedBy(logs(), "_createNewQuillonIDAndAuthenticateWithContext", c.log));
    }
}

TEST_F(PageFlowTest, APasswordChangeForAnUnknownAltDSIDEndsBeforeAnyPage) {
    auto context = makeContext(kFull, "who@example.test");
    context->setAltDSID("ALT-NOBODY");
    auto out = outcome();
    service->_changePasswordAndAuthenticateWithContext(context, into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7055);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(loggedBy(logs(), "_changePasswordAndAuthenticateWithContext",
                         "Failed to find matching account for context! Error:"));
}

}  // namespace

namespace {

using namespace keyvard;
using namespace keyvard::testing;

// The context's named flag starts its flow: its page is the one shown, and a cancelled page is
// the sign-in's answer.
TEST_F(PageFlowTest, TheContextsNamedFlagStartsItsFlow) {
    auto manager = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(manager);
    auto stored = account::VRLAccount::create(manager->veriloAccountType());
    stored->setUsername(std::string("flag@example.test"));
    std::optional<bool> saved;
    manager->store()->saveVerifiedAccount(stored, [&](bool ok, ErrorOpt) { saved = ok; });
    drain();
    ASSERT_EQ(saved, true);

    struct Case {
        const char* name;
        void (account::VRLQuillonIDAuthenticationContext::*set)(bool);
        const char* page;
        const char* log;
        // The sign-in's own lines: its start (where it has one) and the page's failure.
        std::vector<std::pair<const char*, const char*>> signIn;
    };
    constexpr const char* kRecovery = "_recoverCredentialsAndAuthenticateWithContext";
    constexpr const char* kCreation = "_createNewQuillonIDAndAuthenticateWithContext";
    constexpr const char* kChange = "_changePasswordAndAuthenticateWithContext";
    const Case cases[] = {
        {"recovery", &account::VRLQuillonIDAuthenticationContext::setNeedsCredentialRecovery,
         kRecoveryPage, "Starting Recallo flow...",
         {{kRecovery, "User does not have all their credentials, so we're going to Recallo..."},
          {kRecovery, "Recallo flow failed! Error:"}}},
        {"creation", &account::VRLQuillonIDAuthenticationContext::setNeedsNewQuillonID, kCreationPage,
         "Starting Quillon ID creation flow...",
         {{kCreation, "User wants a new Quillon ID to auth with..."}, {kCreation, "New Quillon ID flow failed! Error:"}}},
        {"password change", &account::VRLQuillonIDAuthenticationContext::setNeedsPasswordChange, kPasswordPage,
         "Starting password change flow...", {{kChange, "Change password flow failed! Error:"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        // No account name: the recovery page's address stays plain; the stored account is found by it
        // for the password change only.
        auto context = makeContext(kFull, c.set == &account::VRLQuillonIDAuthenticationContext::setNeedsPasswordChange
                                              ? std::optional<std::string>("flag@example.test")
                                              : std::nullopt);
        ((*context).*c.set)(true);
        auto out = outcome();
        s->_authenticateWithContext(context, into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->code(), -7003);
        EXPECT_TRUE(logs().contains(c.log));
        for (const auto& [method, text] : c.signIn) EXPECT_TRUE(loggedBy(logs(), method, text)) << text;
        EXPECT_EQ(scripted->methods(), (std::vector<std::string>{"presentServerProvidedUI", "dismissServerProvidedUI"}));
        auto calls = scripted->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].url, c.page);
    }
}

}  // namespace
