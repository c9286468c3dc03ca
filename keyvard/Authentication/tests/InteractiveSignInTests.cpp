#include <gtest/gtest.h>

#include "keyvard/Authentication/tests/PageTestSupport.h"
#include "kestros/account/VRLLocalizedStrings.h"

namespace {

using namespace keyvard;
using namespace keyvard::testing;
using kestros::Error;

constexpr int64_t kBackground = 1;
constexpr int64_t kFull = 2;

class InteractiveSignInTest : public PromptingSignInTest {};

TEST_F(InteractiveSignInTest, PromptsAreForbiddenWithoutCredentials) {
    auto context = makeContext(kFull, "rue.calder@example.test");
    context->setShouldPreventInteractiveAuth(true);
    auto earlier = plist::Value::dictionary({{"earlier", plist::Value("kept")}});
    auto out = outcome();
    service->_performInteractiveAuthWithContext(context, vrlError(-7024), earlier, into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7013);
    ASSERT_TRUE(out->error->underlying());
    EXPECT_EQ(out->error->underlying()->code(), -7024);
    EXPECT_EQ(out->results.getString("earlier"), "kept");
    EXPECT_TRUE(ui->calls().empty());
}

TEST_F(InteractiveSignInTest, CollectionErrorsThatEndTheSignIn) {
    struct Case {
        const char* name;
        int64_t code;
        bool dismissed;
    };
    const Case cases[] = {
        {"cancel", -7003, true},
        {"client's alternate action", -7048, true},
        {"anything else", -7029, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->prompts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(c.code)});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = outcome();
        s->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->code(), c.code);
        EXPECT_EQ(scripted->count("dismissBasicLoginUI"), c.dismissed ? 1u : 0u);
        EXPECT_EQ(scripted->count("presentLoginAlert"), 0u);
    }
}

TEST_F(InteractiveSignInTest, AnEmptyFieldShowsTheMissingInputAlertWithoutAPasswordCheck) {
    ui->prompts.push_back({"rue.calder@example.test", "", plist::Value(), std::nullopt});
    ui->loginAlerts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)});
    auto out = outcome();
    service->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7003);
    auto calls = ui->calls();
    ASSERT_EQ(ui->methods(), (std::vector<std::string>{"presentBasicLoginUI", "presentLoginAlert", "dismissBasicLoginUI"}));
    EXPECT_EQ(calls[1].errorCode, -7012);
    EXPECT_EQ(calls[1].title, account::vrl_localizedString("MISSING_INPUT_ALERT_TITLE", ""));
    EXPECT_TRUE(logs().contains("Password was not entered."));
    EXPECT_FALSE(logs().contains("Time for SRP auth"));
}

TEST_F(InteractiveSignInTest, AlertTextsFollowTheError) {
    account::VRLErrorUserInfo described;
    described.localizedDescription = "The server is resting.";
    struct Case {
        const char* name;
        Error error;
        const char* titleKey;
        std::optional<std::string> message;  // none: the table's message key
        const char* messageKey;
    };
    const Case cases[] = {
        {"wrong password", *vrlError(-7006), "WRONG_PASSWORD_ALERT_TITLE", std::nullopt, "WRONG_PASSWORD_ALERT_MESSAGE"},
        {"missing input", *vrlError(-7012), "MISSING_INPUT_ALERT_TITLE", std::nullopt, "MISSING_INPUT_ALERT_MESSAGE"},
        {"network", *vrlError(-7005), "BAD_NETWORK_ALERT_TITLE", std::nullopt, "BAD_NETWORK_ALERT_MESSAGE"},
        {"transport", Error(account::VRLURLErrorDomain, -1001, "timed out"), "BAD_NETWORK_ALERT_TITLE", std::nullopt,
         "BAD_NETWORK_ALERT_MESSAGE"},
        {"server text", account::vrl_errorWithCode(-7018, described), "SRP_VERIFICATION_ERROR_TITLE",
         "The server is resting.", ""},
        {"no text", *vrlError(-7018), "UNKNOWN_ERROR_ALERT_TITLE", std::nullopt, "UNKNOWN_ERROR_ALERT_MESSAGE"},
        {"other domain", Error("com.example.elsewhere", 7), "UNKNOWN_ERROR_ALERT_TITLE", std::nullopt,
         "UNKNOWN_ERROR_ALERT_MESSAGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_shared<ScriptedClientUI>();
        scripted->loginAlerts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        bool answered = false;
        s->_showAlertForLoginError(c.error, makeContext(kFull),
                                   [&](std::optional<std::string>, std::optional<std::string>, plist::Value,
                                       ErrorOpt e) {
                                       answered = true;
                                       EXPECT_EQ(e->code(), -7003);
                                   });
        drain();
        ASSERT_TRUE(answered);
        auto calls = scripted->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].title, account::vrl_localizedString(c.titleKey, ""));
        EXPECT_EQ(calls[0].message, c.message ? *c.message : account::vrl_localizedString(c.messageKey, ""));
    }
}

TEST_F(InteractiveSignInTest, ForgottenCredentialsFromThePromptRunRecoveryWithTheTypedName) {
    ui->prompts.push_back({"typed.name@example.test", std::nullopt, plist::Value(), vrlError(-7017)});
    ui->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
    auto context = makeContext(kFull);
    auto out = outcome();
    service->_performInteractiveAuthWithContext(context, std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    // Cancelled in the recovery page: the prompt is dismissed and the sign-in ends cancelled.
    EXPECT_EQ(out->code(), -7003);
    EXPECT_EQ(context->username(), "typed.name@example.test");
    auto calls = ui->calls();
    ASSERT_EQ(ui->methods(), (std::vector<std::string>{"presentBasicLoginUI", "presentServerProvidedUI",
                                                       "dismissServerProvidedUI", "dismissBasicLoginUI"}));
    EXPECT_EQ(calls[1].url, std::string(kRecoveryPage) + "?prs_account_nm=typed.name@example.test");
}

TEST_F(InteractiveSignInTest, AFailedRecoveryFromThePromptShowsAnAlertAndAnotherRound) {
    writeBag(false);
    ui->prompts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7017)});
    ui->loginAlerts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7016)});
    // The alert's answer asks for a new account; no creation page either: a second alert.
    ui->loginAlerts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)});
    auto out = outcome();
    service->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7003);
    auto calls = ui->calls();
    ASSERT_EQ(ui->methods(), (std::vector<std::string>{"presentBasicLoginUI", "presentLoginAlert", "presentLoginAlert",
                                                       "dismissBasicLoginUI"}));
    EXPECT_EQ(calls[1].errorCode, -7017);
    EXPECT_EQ(calls[2].errorCode, -7016);
    EXPECT_TRUE(logs().contains("Another attempt at getting basic login info has completed!"));
}

TEST_F(InteractiveSignInTest, ASkippedCreationFromThePromptEndsTheSignIn) {
    ui->prompts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7016)});
    ui->pages.push_back({pageResponse("skip"), credentials("half@example.test", std::nullopt), std::nullopt});
    auto out = outcome();
    service->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7043);
    EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), "half@example.test");
    EXPECT_EQ(ui->count("dismissBasicLoginUI"), 1u);
    EXPECT_EQ(ui->count("presentLoginAlert"), 0u);
}

TEST_F(InteractiveSignInTest, ForcedInteractiveAuthPromptsEvenWithTheContextsCredentials) {
    ui->prompts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)});
    auto context = makeContext(kFull, "rue.calder@example.test", false);
    context->_setPassword(std::string("granite-bell-30"));
    context->setShouldForceInteractiveAuth(true);
    auto out = outcome();
    service->_performInteractiveAuthWithContext(context, std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7003);
    EXPECT_EQ(ui->methods(), (std::vector<std::string>{"presentBasicLoginUI", "dismissBasicLoginUI"}));
    EXPECT_TRUE(logs().contains(
        "Username and password already provided by context, but asked to force interactive auth."));
    EXPECT_TRUE(logs().contains("Collecting user credentials..."));
    EXPECT_FALSE(logs().contains("One shot at non-interactive auth."));
    EXPECT_FALSE(logs().contains("Time for SRP auth"));
}

TEST_F(InteractiveSignInTest, AnEmptyNameShowsTheMissingInputAlertAndKeepsTheRound) {
    ui->prompts.push_back({"", "granite-bell-30", plist::Value(), std::nullopt});
    ui->loginAlerts.push_back({std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)});
    auto out = outcome();
    service->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7003);
    ASSERT_EQ(ui->methods(), (std::vector<std::string>{"presentBasicLoginUI", "presentLoginAlert", "dismissBasicLoginUI"}));
    EXPECT_EQ(ui->calls()[1].errorCode, -7012);
    EXPECT_TRUE(logs().contains("Username was not entered."));
    EXPECT_FALSE(logs().contains("Password was not entered."));
    EXPECT_FALSE(logs().contains("Time for SRP auth"));
}

// A client that goes on whatever the verification said.
class ContinuingClientUI : public ScriptedClientUI {
public:
    void shouldContinueWithAuthenticationResults(plist::Value results, ErrorOpt, std::string,
                                                 std::function<void(bool, plist::Value)> completion) override {
        completion(true, results);
    }
};

// The client goes on despite a failed password check: the sign-in ends at once with -7033, the
// prompt dismissed and its extra entries over the results, and no alert.
TEST_F(InteractiveSignInTest, AFailedCheckTheClientGoesOnWithEndsTheRoundWithTheExtras) {
    auto continuing = std::make_shared<ContinuingClientUI>();
    const plist::Value extras = plist::Value::dictionary(
        {{"extra", plist::Value("from-prompt")}, {account::VRLAuthenticationUsernameKey, plist::Value("shown-name")}});
    continuing->prompts.push_back({"rue.calder@example.test", "granite-bell-30", extras, std::nullopt});
    auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(continuing));
    auto out = outcome();
    // The bag has no sign-in URL, so the check fails.
    s->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
    drain();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->code(), -7033);
    ASSERT_TRUE(out->error->underlying());
    EXPECT_EQ(out->error->underlying()->code(), -7005);
    EXPECT_EQ(out->results.getString("extra"), "from-prompt");
    EXPECT_EQ(out->results.getString(account::VRLAuthenticationUsernameKey), "shown-name");
    EXPECT_EQ(continuing->methods(), (std::vector<std::string>{"presentBasicLoginUI", "dismissBasicLoginUI"}));
    EXPECT_TRUE(logs().contains("Asking client to dismiss basic login UI."));
}

// A prompt that cannot be taken down is logged and changes nothing: the sign-in ends as it would.
TEST_F(InteractiveSignInTest, AFailedDismissalIsLoggedAndKeepsTheOutcome) {
    struct Case {
        const char* name;
        bool clientGoesOn;
        LoginAnswer prompt;
        int64_t code;
        const char* log;
    };
    const Case cases[] = {
        {"cancelled at the prompt", false, {std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)}, -7003,
         "Unable to dismiss UI on client side! Error: "},
        {"check the client goes on with", true, {"rue.calder@example.test", "granite-bell-30", plist::Value(), std::nullopt},
         -7033, "Unable to dismiss UI on client side even though auth is complete! Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        std::shared_ptr<ScriptedClientUI> scripted =
            c.clientGoesOn ? std::make_shared<ContinuingClientUI>() : std::make_shared<ScriptedClientUI>();
        scripted->dismissSucceeds = false;
        scripted->dismissError = vrlError(-7029);
        scripted->prompts.push_back(c.prompt);
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto out = outcome();
        s->_performInteractiveAuthWithContext(makeContext(kFull), std::nullopt, Results(), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->calls, 1);
        EXPECT_EQ(out->code(), c.code);
        EXPECT_EQ(scripted->count("dismissBasicLoginUI"), 1u);
        EXPECT_EQ(scripted->count("presentLoginAlert"), 0u);
        EXPECT_TRUE(logs().contains(c.log));
    }
}

// Each way into a round and out of a prompt's answer says which it took.
TEST_F(InteractiveSignInTest, EachBranchOfARoundSaysWhichItTook) {
    const LoginAnswer cancel{std::nullopt, std::nullopt, plist::Value(), vrlError(-7003)};
    struct Case {
        const char* name;
        std::optional<std::string> contextName;
        std::optional<std::string> contextPassword;
        bool prevent;
        std::optional<LoginAnswer> prompt;
        int64_t code;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, std::nullopt, false, cancel, -7003,
         {"Context did not provide a username and/or password.", "Collecting user credentials...",
          "User canceled. Aborting auth."},
         {"Stopping right now."}},
        {"prompts forbidden", std::nullopt, std::nullopt, true, std::nullopt, -7013,
         {"Context did not provide a username and/or password. Interactive auth not allowed. Stopping right now."},
         {"Collecting user credentials..."}},
        {"credentials on the context", "rue.calder@example.test", "granite-bell-30", false, std::nullopt, -7005,
         {"Username and password already provided by context. One shot at non-interactive auth."},
         {"Collecting user credentials...", "Successfully obtained password."}},
        {"alternate action", std::nullopt, std::nullopt, false,
         LoginAnswer{std::nullopt, std::nullopt, plist::Value(), vrlError(-7048)}, -7048,
         {"User request client alternate action. Aborting auth."}, {}},
        {"unexpected collection error", std::nullopt, std::nullopt, false,
         LoginAnswer{std::nullopt, std::nullopt, plist::Value(), vrlError(-7029)}, -7029,
         {"Something bad happened! "}, {}},
        {"forgotten credentials", std::nullopt, std::nullopt, false,
         LoginAnswer{std::nullopt, std::nullopt, plist::Value(), vrlError(-7017)}, -7003,
         {"User forgot their credentials."}, {"User requested a new Quillon ID."}},
        {"new account", std::nullopt, std::nullopt, false,
         LoginAnswer{std::nullopt, std::nullopt, plist::Value(), vrlError(-7016)}, -7003,
         {"User requested a new Quillon ID."}, {"User forgot their credentials."}},
        {"typed credentials", std::nullopt, std::nullopt, false,
         LoginAnswer{"rue.calder@example.test", "granite-bell-30", plist::Value(), std::nullopt}, -7003,
         {"Successfully obtained password. Time for SRP auth."}, {"One shot at non-interactive auth."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto scripted = std::make_shared<ScriptedClientUI>();
        if (c.prompt) scripted->prompts.push_back(*c.prompt);
        scripted->loginAlerts.push_back(cancel);  // a failed check's alert is cancelled
        scripted->pages.push_back({pageResponse("cancel"), plist::Value(), std::nullopt});
        auto s = VRLQuillonIDAuthenticationService::initWithClient(connectClient(scripted));
        auto context = makeContext(kFull, c.contextName, false);
        if (c.contextPassword) context->_setPassword(*c.contextPassword);
        context->setShouldPreventInteractiveAuth(c.prevent);
        auto out = outcome();
        // The bag has no sign-in URL, so every password check fails with -7005.
        s->_performInteractiveAuthWithContext(context, std::nullopt, Results(), into(out));
        drain();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->code(), c.code);
        for (const auto& line : c.logged) EXPECT_TRUE(logs().contains(line)) << line;
        for (const auto& line : c.notLogged) EXPECT_FALSE(logs().contains(line)) << line;
    }
}

}  // namespace
