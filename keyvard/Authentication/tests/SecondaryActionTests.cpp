#include <gtest/gtest.h>

#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "keyvard/Authentication/tests/PageTestSupport.h"

namespace {

using namespace keyvard;
using namespace keyvard::testing;

constexpr int64_t kFull = 2;

struct ResponseOutcome {
    bool done = false;
    int calls = 0;
    ServerResponsePtr response;
    ErrorOpt error;
    int64_t code() const { return error ? error->code() : 0; }
};

class SecondaryActionTest : public PromptingSignInTest {
protected:
    std::shared_ptr<ResponseOutcome> responseOutcome() { return std::make_shared<ResponseOutcome>(); }
    static ServerResponseCompletion into(const std::shared_ptr<ResponseOutcome>& out) {
        return [out](ServerResponsePtr r, ErrorOpt e) {
            ++out->calls;
            out->done = true;
            out->response = std::move(r);
            out->error = std::move(e);
        };
    }
    // A first answer of the server that asks for a secondary action (named page or native code).
    static ServerResponsePtr secondaryRequest(std::optional<std::string> urlKey, std::string message) {
        std::vector<std::pair<std::string, plist::Value>> status{{"ec", plist::Value(int64_t(0))}};
        if (urlKey) status.emplace_back("au", plist::Value(*urlKey));
        auto provided = plist::Value::dictionary({{"adsid", plist::Value("ALT-55120")}, {"sm", plist::Value(message)}});
        return VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(
            provided, plist::Value::dictionary(std::move(status)), std::nullopt);
    }
};

TEST_F(SecondaryActionTest, AContextThatForbidsPromptsFailsBeforeAnyUI) {
    auto context = makeContext(kFull);
    context->setShouldPreventInteractiveAuth(true);
    auto out = responseOutcome();
    service->_performSecondaryActionWithServerResponse(secondaryRequest(std::nullopt, "m"), context, into(out));
    drain();
    EXPECT_EQ(out->code(), -7014);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(loggedBy(logs(), "_performSecondaryActionWithServerResponse",
                         "Cannot perform secondary auth action for non-interactive context."));
}

TEST_F(SecondaryActionTest, ANamedPageRunsInsteadOfTheNativePromptAndItsMessageIsShown) {
    ui->pages.push_back({pageResponse("skip"), plist::Value(), std::nullopt});
    auto context = makeContext(kFull);
    auto initial = secondaryRequest("secondaryAuthURL", "Confirm on your phone.");
    auto out = responseOutcome();
    service->_performSecondaryActionWithServerResponse(initial, context, into(out));
    drain();
    ASSERT_TRUE(out->done);
    // Skipped is no failure: the sign-in goes on with the first response.
    EXPECT_FALSE(out->error);
    EXPECT_EQ(out->response, initial);
    EXPECT_EQ(context->message(), "Confirm on your phone.");
    EXPECT_EQ(ui->methods(), (std::vector<std::string>{"presentServerProvidedUI", "dismissServerProvidedUI"}));
    EXPECT_EQ(ui->calls()[0].url, kSecondaryPage);
}

TEST_F(SecondaryActionTest, AKeyWithoutAURLFailsWithoutUI) {
    auto out = responseOutcome();
    service->_beginServerDrivenSecondaryActionWithURLKey("noSuchPageURL", makeContext(kFull), nullptr, into(out));
    drain();
    EXPECT_EQ(out->code(), -7005);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(logs().contains("There was no URL in the bag for key: noSuchPageURL"));
}

TEST_F(SecondaryActionTest, PageSignals) {
    struct Case {
        const char* signal;
        int64_t code;
    };
    const Case cases[] = {{"cancel", -7003}, {"skip", -7038}, {"whatever", -7039}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse(c.signal), credentials("x@example.test", "p"), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        std::optional<ErrorOpt> error;
        plist::Value results;
        s->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kSecondaryPage), makeContext(kFull),
                                       nullptr, [&](ServerResponsePtr, Results r, ErrorOpt e) {
                                           error = e;
                                           results = r;
                                       });
        drain();
        ASSERT_TRUE(error);
        ASSERT_TRUE(*error);
        EXPECT_EQ((*error)->code(), c.code);
        // The page is taken down in every case and the client's results still come back.
        EXPECT_EQ(scripted->count("dismissServerProvidedUI"), 1u);
        EXPECT_EQ(results.getString(account::VRLAuthenticationUsernameKey), "x@example.test");
    }
}

TEST_F(SecondaryActionTest, ADonePageWithoutAFirstResponseMakesOneForTheNameInTheResults) {
    ui->pages.push_back({pageResponse("done", {{"X-Quillon-Alternate-Id", "ALT-7781"}}),
                         credentials("made.here@example.test", "pw"), std::nullopt});
    ServerResponsePtr response;
    ErrorOpt error;
    bool done = false;
    service->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kCreationPage),
                                         makeContext(kFull, "context.name@example.test"), nullptr,
                                         [&](ServerResponsePtr r, Results, ErrorOpt e) {
                                             done = true;
                                             response = r;
                                             error = e;
                                         });
    drain();
    ASSERT_TRUE(done);
    EXPECT_FALSE(error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->altDSID(), "ALT-7781");
    EXPECT_TRUE(logs().contains("We do not have an initial auth response to update. Creating one now!"));
}

TEST_F(SecondaryActionTest, ARefusedMergeFailsButTheClientsResultsStillComeBack) {
    // A first response with a master token, and a final page answer without the identity headers.
    auto initial = VRLAuthenticationServerResponse::initWithServerResponse(
        account::VRLHTTPURLResponse(kSecondaryPage, 409, {{"X-Quillon-Alternate-Id", "ALT-31"}}), "kai@example.test");
    ASSERT_TRUE(initial->isUpdateable());
    ui->pages.push_back({pageResponse("done"), credentials("kai@example.test", "pw"), std::nullopt});
    std::optional<ErrorOpt> error;
    ServerResponsePtr response;
    plist::Value results;
    service->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kSecondaryPage), makeContext(kFull),
                                         initial, [&](ServerResponsePtr r, Results res, ErrorOpt e) {
                                             error = e;
                                             response = r;
                                             results = res;
                                         });
    drain();
    ASSERT_TRUE(error && *error);
    EXPECT_EQ((*error)->code(), -7021);
    EXPECT_FALSE(response);
    EXPECT_EQ(results.getString(account::VRLAuthenticationUsernameKey), "kai@example.test");
    EXPECT_EQ(ui->count("dismissServerProvidedUI"), 1u);
}

TEST_F(SecondaryActionTest, TheLoadDelegateCarriesTheContextsSettings) {
    ui->pages.push_back({pageResponse("skip"), plist::Value(), std::nullopt});
    auto context = makeContext(kFull);
    context->setIsEphemeral(true);
    context->setServiceType(5);
    service->_showServerUIWithURLRequest(std::make_shared<account::VRLURLRequest>(kSecondaryPage), context, nullptr,
                                         [](ServerResponsePtr, Results, ErrorOpt) {});
    drain();
    auto calls = ui->calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(calls[0].delegate);
    EXPECT_TRUE(calls[0].delegate->shouldSendEphemeralAuthHeader());
    EXPECT_EQ(calls[0].delegate->serviceType(), 5);
}

TEST_F(SecondaryActionTest, TheEscapeHatchWithASkippedPageLeadsBackToTheCodePrompt) {
    ui->codePrompts.push_back({std::nullopt, vrlError(-7035)});
    ui->pages.push_back({pageResponse("skip"), plist::Value(), std::nullopt});
    ui->codePrompts.push_back({std::nullopt, vrlError(-7003)});
    auto out = responseOutcome();
    service->_performSecondaryActionWithServerResponse(secondaryRequest(std::nullopt, "Enter the code."),
                                                       makeContext(kFull), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->calls, 1);
    EXPECT_EQ(out->code(), -7003);
    EXPECT_EQ(ui->methods(), (std::vector<std::string>{"presentSecondFactorUI", "dismissSecondFactorUI",
                                                       "presentServerProvidedUI", "dismissServerProvidedUI",
                                                       "presentSecondFactorUI", "dismissSecondFactorUI"}));
    EXPECT_EQ(ui->calls()[2].url, kEscapeHatchPage);
}

}  // namespace

namespace {

using namespace keyvard;
using namespace keyvard::testing;

TEST_F(SecondaryActionTest, ARecoveryPageKeyCarriesTheAccountNameAndOtherKeysDoNot) {
    struct Case {
        const char* key;
        std::optional<std::string> name;
        std::string url;
    };
    const Case cases[] = {
        {"RecalloURL", "first+last", std::string(kRecoveryPage) + "?prs_account_nm=first%2Blast"},
        {"RecalloURL", "two words", std::string(kRecoveryPage) + "?prs_account_nm=two%20words"},
        {"RecalloURL", std::nullopt, kRecoveryPage},
        {"RecalloURL", "", kRecoveryPage},
        {"secondaryAuthURL", "first+last", kSecondaryPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.name.value_or("(none)"));
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = responseOutcome();
        s->_beginServerDrivenSecondaryActionWithURLKey(c.key, makeContext(kFull, c.name), nullptr, into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->code(), -7003);
        auto calls = scripted->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].url, c.url);
    }
}

TEST_F(SecondaryActionTest, AFailedDismissalOfTheCodePromptIsLoggedAndTheFlowGoesOn) {
    struct Case {
        const char* name;
        bool succeeds;
        ErrorOpt error;
        bool escapeHatch;
        int64_t code;
    };
    const Case cases[] = {
        {"refused, prompt cancelled", false, std::nullopt, false, -7003},
        {"error, prompt cancelled", true, vrlError(-7003), false, -7003},
        {"refused, escape hatch then a cancelled page", false, std::nullopt, true, -7003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->dismissSucceeds = c.succeeds;
        scripted->dismissError = c.error;
        scripted->codePrompts.push_back({std::nullopt, vrlError(c.escapeHatch ? -7035 : -7003)});
        if (c.escapeHatch) scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = responseOutcome();
        s->_beginNativeSecondaryActionWithContext(makeContext(kFull), secondaryRequest(std::nullopt, "m"), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->code(), c.code);
        EXPECT_EQ(scripted->count("dismissSecondFactorUI"), 1u);
        EXPECT_TRUE(logs().contains("Unable to dismiss client-side second-factor UI. Error:"));
        if (c.escapeHatch) {
            EXPECT_TRUE(logs().contains("Asking client to show escape-hatch server UI..."));
        }
    }
}

}  // namespace

namespace {

using namespace keyvard;
using namespace keyvard::testing;

// The code prompt (and an escape-hatch page) is taken down before the answer comes, and each step
// is logged under its method.
TEST_F(SecondaryActionTest, TheNativeFlowAnswersAfterTheDismissalAndLogsItsSteps) {
    constexpr const char* kNative = "_beginNativeSecondaryActionWithContext";
    constexpr const char* kCode = "_handleSecondFactorUICompletionWithCode";
    constexpr const char* kDriven = "_beginServerDrivenSecondaryActionWithURLKey";
    struct Case {
        const char* name;
        std::vector<CodeAnswer> prompts;
        std::vector<CodeAnswer> alerts;
        bool page;
        std::vector<std::pair<std::string, std::string>> logged;
        size_t pagesDismissed;
    };
    const std::string hatchKey = account::VRLURLBag::keyForEscapeHatchURL();
    const Case cases[] = {
        {"the prompt is cancelled",
         {{std::nullopt, vrlError(-7003)}},
         {},
         false,
         {{kNative, "Asking client to show native second-factor UI..."},
          {kCode, "Failed to get second-factor. Error:"},
          {kNative, "Done handling second-factor login code. Asking client to dismiss that UI..."}},
         0},
        // The first response has no master token: the validation fails, the alert follows.
        {"a code that cannot be checked, then the alert is cancelled",
         {{424242, std::nullopt}},
         {{std::nullopt, vrlError(-7003)}},
         false,
         {{kCode, "Obtained second-factor login code. Validating..."},
          {kCode, "Asking client to show alert for error:"},
          {kCode, "Failed to get second-factor. Error:"},
          {kNative, "Done handling second-factor login code. Asking client to dismiss that UI..."}},
         0},
        {"the escape hatch, then a cancelled page",
         {{std::nullopt, vrlError(-7035)}},
         {},
         true,
         {{kNative, "Escape hatch requested! Dismissing second-factor UI..."},
          {kNative, "Asking client to show escape-hatch server UI..."},
          {kDriven, "Server says to show UI at URL key: " + hatchKey}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        for (const auto& p : c.prompts) scripted->codePrompts.push_back(p);
        for (const auto& a : c.alerts) scripted->codeAlerts.push_back(a);
        if (c.page) scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = responseOutcome();
        std::optional<size_t> promptsDismissedAtAnswer, pagesDismissedAtAnswer;
        s->_beginNativeSecondaryActionWithContext(makeContext(kFull), secondaryRequest(std::nullopt, "m"),
                                                  [&, out](ServerResponsePtr r, ErrorOpt e) {
                                                      promptsDismissedAtAnswer = scripted->count("dismissSecondFactorUI");
                                                      pagesDismissedAtAnswer = scripted->count("dismissServerProvidedUI");
                                                      into(out)(std::move(r), std::move(e));
                                                  });
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->code(), -7003);
        EXPECT_FALSE(out->response);
        EXPECT_EQ(promptsDismissedAtAnswer, 1u);
        EXPECT_EQ(pagesDismissedAtAnswer, c.pagesDismissed);
        for (const auto& [method, text] : c.logged) EXPECT_TRUE(loggedBy(logs(), method, text)) << text;
    }
}

}  // namespace
