/*
 * Drives the shared UI liaison with scripted clients and checks where a request ends up: at the
 * client itself, at the registered UI surrogate, or at an alert that offers the settings app. The
 * fixture replaces the alert, the URL opener and the app-state query with hooks that read values
 * set by the test. A typical test builds a context with some capability, calls the liaison, drains
 * the queues, and then compares the outcome, the alerts, the opened URLs and the log. Log checks
 * cover the method and level of a line as well as its text. The last test repeats the main path on
 * worker threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "keyvard/UI/tests/ScriptedClientUI.h"
#include "keyvard/Accounts/VRLAccountManager.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/usernotif/UserNotification.h"

namespace {

using namespace keyvard;
using namespace keyvard::testing;
using kestros::Error;

// The capability in the context decides the path. Unknown is refused, background leads to the
// settings app unless the client may show the UI itself, full is served by the client, and
// surrogate marks a context that checks in on behalf of others.
constexpr int64_t kUnknown = 0;
constexpr int64_t kBackground = 1;
constexpr int64_t kFull = 2;
constexpr int64_t kSurrogate = 3;

// What a basic-login request came back with.
struct LoginOutcome {
    // Tells a request that still waits from one that was answered with empty values. Tests look at
    // it both before and after a check-in.
    bool done = false;
    std::optional<std::string> username;
    ErrorOpt error;
};

class UILiaisonTest : public ClientUITest {
protected:
    void SetUp() override {
        ClientUITest::SetUp();
        liaison = VRLAuthenticationUILiaison::sharedInstance();
        // An empty queue yields no value, which stands for an alert that could not be shown and
        // makes the request fail with -7013. A test that expects a button press must therefore
        // queue it before the request.
        liaison->setAlertPresenter([this](const plist::Value& options) -> std::optional<int32_t> {
            alerts.push_back(options);
            if (alertAnswers.empty()) return std::nullopt;
            auto a = alertAnswers.front();
            alertAnswers.pop_front();
            return a;
        });
        // The URL is recorded even when the opening is scripted to fail. openSucceeds is read when
        // the hook runs, so a test can change it between requests.
        liaison->setURLOpener([this](const std::string& url) {
            opened.push_back(url);
            return openSucceeds;
        });
        // The liaison takes 8 as foreground and 4 as not. While foregroundApp is empty, no app
        // with a name counts as being in front.
        liaison->setAppStateQuery([this](const std::string& bundleID) { return bundleID == foregroundApp ? 8 : 4; });
    }
    void TearDown() override {
        // The resolver is static and so outlives the fixture; left in place it would also sign the
        // clients of later tests.
        VRLClient::setSigningIdentifierResolverForTesting(nullptr);
        liaison.reset();
        ClientUITest::TearDown();
    }
    // Clients connected from now on are signed with this identifier.
    void signClientsAs(std::string signingID) {
        // Ignores the audit token, so clients resolve to this identifier until the resolver is set
        // again. The string is captured by value because the resolver is used after this call has
        // returned.
        VRLClient::setSigningIdentifierResolverForTesting(
            [signingID](const kestros::qpc::AuditToken&) { return std::optional<std::string>(signingID); });
    }
    // A background request that proxies for an app.
    static account::VRLContextPtr proxyingContext(const std::string& app, bool fixedName) {
        // A fixed name is one the user can't edit, hence the negation: fixedName true gives an
        // editable flag of false.
        auto context = makeContext(kBackground, "sol.brandt@example.test", !fixedName);
        context->_setIsProxyingForApp(true);
        context->_setProxiedAppBundleID(app);
        return context;
    }

    // Starts the request and drains once. The outcome may still be open on return, as when a
    // background request waits for the surrogate. The completion holds the shared outcome, so a
    // later drain can fill it in.
    std::shared_ptr<LoginOutcome> presentLogin(const account::VRLContextPtr& context, const ClientPtr& client) {
        auto out = std::make_shared<LoginOutcome>();
        liaison->presentBasicLoginUIForContext(context, client,
                                               [out](std::optional<std::string> u, std::optional<std::string>,
                                                     plist::Value, ErrorOpt e) {
                                                   // Catches a liaison that answers the same request a
                                                   // second time, for example once on failure and again
                                                   // after a check-in.
                                                   EXPECT_FALSE(out->done) << "completed twice";
                                                   out->done = true;
                                                   out->username = u;
                                                   out->error = e;
                                               });
        drain();
        return out;
    }
    // The settings app, opened with the check-in identifier of the URL, checks in.
    std::pair<ClientPtr, account::VRLContextPtr> surrogateChecksIn(std::shared_ptr<ScriptedClientUI> ui,
                                                                   const std::string& identifier) {
        // The identifier goes into the context before it is registered, because the liaison
        // compares it with the one it put into the settings URL. Passing a random identifier
        // drives the refusal instead.
        ClientPtr client = connectClient(ui, surrogateIdentity());
        auto context = makeContext(kSurrogate);
        context->_setIdentifier(identifier);
        liaison->registerUISurrogateContext(context, client);
        drain();
        // A valid check-out needs this same pair of client and context, so both are returned.
        return {client, context};
    }
    // The first logged line whose text contains text ("method:line [level] text"), or empty.
    std::string lineWith(const std::string& text) {
        // Returns the first match, so a test that repeats an operation clears the log before each
        // round; otherwise a line from an earlier round would be found.
        for (const std::string& m : logs().messages())
            if (m.find(text) != std::string::npos) return m;
        return {};
    }
    // The line of text was logged by method at level.
    ::testing::AssertionResult loggedAs(const std::string& text, const std::string& method, int level) {
        // For method foo and level 3 the line must begin with foo and a colon and contain 3 in
        // square brackets with a space on either side. The line number between them is not
        // compared, so moving code in the liaison doesn't break the tests.
        const std::string line = lineWith(text);
        if (line.empty()) return ::testing::AssertionFailure() << "not logged: " << text;
        if (!line.starts_with(method + ":") || line.find(" [" + std::to_string(level) + "] ") == std::string::npos)
            return ::testing::AssertionFailure() << line;
        return ::testing::AssertionSuccess();
    }
    // From prefs:notifyVerilo=true&veriloContextID=ABC&root=STORE this gives ABC: the length is
    // the distance from the key to the next ampersand, less the key itself. Without a following
    // ampersand the length is huge and substr stops at the end of the string.
    static std::string checkinIDOf(const std::string& url) {
        const std::string key = "veriloContextID=";
        auto at = url.find(key);
        if (at == std::string::npos) return {};
        auto end = url.find('&', at);
        return url.substr(at + key.size(), end - at - key.size());
    }

    std::shared_ptr<VRLAuthenticationUILiaison> liaison;
    std::vector<plist::Value> alerts;
    // Buttons for the coming alerts, taken from the front, one per alert.
    std::deque<int32_t> alertAnswers;
    std::vector<std::string> opened;
    bool openSucceeds = true;
    std::string foregroundApp;
};

// The refusal comes before anyone is asked: neither the user, through an alert, nor the client
// sees anything of the request.
TEST_F(UILiaisonTest, UnknownCapabilityFailsWithoutAnyAlert) {
    auto ui = std::make_shared<ScriptedClientUI>();
    auto out = presentLogin(makeContext(kUnknown), connectClient(ui));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->code(), -7044);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(loggedAs("has an unknown UI capability.", "_performBlockWithClient", 3));
}

TEST_F(UILiaisonTest, NoUIInTheSyncBubble) {
    auto ui = std::make_shared<ScriptedClientUI>();
    // Connected before the variable is set, so that the request alone runs under it.
    ClientPtr client = connectClient(ui);
    ::setenv("__VRLSYNCBUBBLE", "1", 1);
    // presentLogin drains before it returns, so the request is finished when the variable is
    // removed again.
    auto out = presentLogin(makeContext(kFull), client);
    ::unsetenv("__VRLSYNCBUBBLE");
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->code(), -7014);
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_TRUE(loggedAs("In Sync Bubble. UI is not supported.", "_performBlockWithClient", 3));
}

// With full capability neither alert nor surrogate is involved. The client is called with the
// identifier of the request's own context, and its queued answer comes back as it was.
TEST_F(UILiaisonTest, ClientWithFullUIGetsTheRequestAndItsAnswerPassesThrough) {
    auto ui = std::make_shared<ScriptedClientUI>();
    ui->prompts.push_back({"ivo.marsh@example.test", "pw", plist::Value(), std::nullopt});
    auto context = makeContext(kFull);
    auto out = presentLogin(context, connectClient(ui));
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(out->username, "ivo.marsh@example.test");
    ASSERT_EQ(ui->methods(), std::vector<std::string>{"presentBasicLoginUI"});
    EXPECT_EQ(ui->calls()[0].contextID, context->identifier());
    EXPECT_TRUE(alerts.empty());
}

// The client answers false with -7029, and the caller gets true with that same error. The
// dismissal of a server page differs: there the client's false is passed on.
TEST_F(UILiaisonTest, BasicLoginDismissalIsTrueEvenWhenTheClientReportsAnError) {
    auto ui = std::make_shared<ScriptedClientUI>();
    ui->dismissSucceeds = false;
    ui->dismissError = vrlError(-7029);
    bool done = false, ok = false;
    ErrorOpt error;
    liaison->dismissBasicLoginUIForContext(makeContext(kFull), connectClient(ui), [&](bool b, ErrorOpt e) {
        done = true;
        ok = b;
        error = e;
    });
    drain();
    ASSERT_TRUE(done);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -7029);
    EXPECT_TRUE(logs().contains("Could not dismiss UI! Error:"));
}

// The client object outlives its connection. The request is still attempted, and the caller
// receives the connection's own error domain rather than one of the liaison's codes.
TEST_F(UILiaisonTest, AClientThatIsGoneCompletesWithTheConnectionError) {
    auto ui = std::make_shared<ScriptedClientUI>();
    ClientPtr client = connectClient(ui);
    disconnectAll();
    auto out = presentLogin(makeContext(kFull), client);
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->domain(), kestros::qpc::kConnectionErrorDomain);
    EXPECT_TRUE(logs().contains("Unable to call back to client! Error:"));
}

// Follows one surrogate from the waiting request to its check-out. The steps build on the state
// left by the ones before them, so they can't be reordered or dropped one by one.
TEST_F(UILiaisonTest, BackgroundRequestWaitsForTheSurrogateThenRunsAgainstIt) {
    auto background = std::make_shared<ScriptedClientUI>();
    alertAnswers.push_back(kestros::usernotif::kAlertDefaultResponse);
    auto context = makeContext(kBackground, "nell.orchard@example.test", false);
    // Type 4 selects the MESSAGES page in the URL, and it is looked for again on the surrogate's
    // context after the check-in.
    context->setServiceType(4);
    auto out = presentLogin(context, connectClient(background));
    EXPECT_FALSE(out->done);
    ASSERT_EQ(alerts.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("prefs:notifyVerilo=true&veriloContextID="));
    EXPECT_TRUE(opened[0].ends_with("&root=MESSAGES"));
    EXPECT_TRUE(liaison->hasPendingClientUIWork());

    // A foreign identifier changes nothing.
    auto settings = std::make_shared<ScriptedClientUI>();
    // The answer is queued ahead of the foreign check-in. Were that check-in accepted, the request
    // would complete with it and the next expectation would fail.
    settings->prompts.push_back({"nell.orchard@example.test", "pw", plist::Value(), std::nullopt});
    surrogateChecksIn(settings, kestros::UUID::random().string());
    EXPECT_FALSE(out->done);
    EXPECT_TRUE(liaison->hasPendingClientUIWork());
    EXPECT_TRUE(logs().contains("Whoa! UI surrogate is checking in with an unexpected identifier"));

    // The same scripted UI connects a second time, now with the identifier from the opened URL.
    // The refused attempt has neither used up the waiting request nor changed the expected
    // identifier.
    auto [surrogate, surrogateContext] = surrogateChecksIn(settings, checkinIDOf(opened[0]));
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(out->username, "nell.orchard@example.test");
    EXPECT_FALSE(liaison->hasPendingClientUIWork());
    // The waiting request's values went to the surrogate's context, which keeps its identity.
    EXPECT_EQ(surrogateContext->username(), "nell.orchard@example.test");
    EXPECT_EQ(surrogateContext->serviceType(), 4);
    // The capability is left out of the copying; with the background value written over it, the
    // context would no longer be marked as the surrogate's.
    EXPECT_EQ(surrogateContext->_capabilityForUIDisplay(), kSurrogate);
    // The client that asked in the background is not called at all; its completion gets the answer
    // the surrogate gave.
    EXPECT_TRUE(background->calls().empty());

    // Later background requests go to the registered surrogate at once, without an alert.
    // The registered surrogate's context takes each later request's values and keeps its identity.
    settings->prompts.push_back({"oswin.pell@example.test", "pw2", plist::Value(), std::nullopt});
    // Kept for the comparison below, since the next request writes its values into this same
    // context object.
    const std::string surrogateID = surrogateContext->identifier();
    auto later = makeContext(kBackground, "oswin.pell@example.test", false);
    later->setServiceType(5);
    auto again = presentLogin(later, connectClient(std::make_shared<ScriptedClientUI>()));
    EXPECT_TRUE(again->done);
    EXPECT_EQ(again->username, "oswin.pell@example.test");
    // Still the one alert from the first request: with a surrogate registered, the user isn't
    // asked again.
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(settings->count("presentBasicLoginUI"), 2u);
    EXPECT_EQ(surrogateContext->username(), "oswin.pell@example.test");
    // The later request was made with a fixed name, and that flag is taken over along with the
    // name.
    EXPECT_FALSE(surrogateContext->isUsernameEditable());
    EXPECT_EQ(surrogateContext->serviceType(), 5);
    EXPECT_EQ(surrogateContext->identifier(), surrogateID);
    EXPECT_EQ(surrogateContext->_capabilityForUIDisplay(), kSurrogate);
    EXPECT_EQ(settings->calls().back().contextID, surrogateID);

    // A check-out with another identifier changes nothing.
    auto stranger = makeContext(kSurrogate);
    // The context is new but the client is the real surrogate, so the identifier alone can be the
    // reason the check-out is ignored.
    liaison->unregisterUISurrogateContext(stranger, surrogate);
    drain();
    EXPECT_TRUE(liaison->surrogateClient());
    EXPECT_TRUE(logs().contains("Whoa! UI surrogate is checking out with an unexpected identifier"));

    // After the check-out a background request needs the settings app again.
    liaison->unregisterUISurrogateContext(surrogateContext, surrogate);
    drain();
    EXPECT_FALSE(liaison->surrogateCheckinID());
    EXPECT_FALSE(liaison->surrogateClient());
    // No answer is queued for this second alert, so the request itself fails. What counts is that
    // the alert was shown again.
    presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    EXPECT_EQ(alerts.size(), 2u);
}

// The reverse of the foreign check-in above: the identifier is right and the entitlement is
// missing. Knowing the identifier isn't enough, because it travels in a URL that other programs
// may see.
TEST_F(UILiaisonTest, AClientThatIsNotTheSurrogateProgramCannotCheckInWithTheRightIdentifier) {
    alertAnswers.push_back(kestros::usernotif::kAlertDefaultResponse);
    auto out = presentLogin(makeContext(kBackground, "vera.holm@example.test", false),
                            connectClient(std::make_shared<ScriptedClientUI>()));
    ASSERT_EQ(opened.size(), 1u);
    const std::string checkinID = checkinIDOf(opened[0]);
    // Compared again after both refused calls. If either one cleared or replaced it, the settings
    // app could no longer check in with the identifier from the URL it was opened with.
    const auto expected = liaison->surrogateCheckinID();
    ASSERT_TRUE(expected);

    // An app entitled to sign in, which read the identifier of the settings URL, checks in and out
    // with it: neither counts, and the identifier stays the settings app's.
    auto impostor = std::make_shared<ScriptedClientUI>();
    // Queued so that a wrongly accepted check-in would show at once: the request would be answered
    // from here and done would be true.
    impostor->prompts.push_back({"vera.holm@example.test", "taken", plist::Value(), std::nullopt});
    kestros::qpc::PeerIdentity app = appIdentity();
    // Replaces the entitlements as a whole: this client may ask for sign-in but may not act as the
    // surrogate.
    app.entitlements = plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value(true)}});
    ClientPtr client = connectClient(impostor, app);
    auto context = makeContext(kSurrogate);
    context->_setIdentifier(checkinID);
    liaison->registerUISurrogateContext(context, client);
    drain();
    EXPECT_FALSE(out->done);
    EXPECT_TRUE(impostor->calls().empty());
    EXPECT_FALSE(liaison->surrogateClient());
    EXPECT_TRUE(liaison->hasPendingClientUIWork());
    EXPECT_EQ(liaison->surrogateCheckinID(), expected);
    EXPECT_TRUE(loggedAs("is checking in as the UI surrogate without the entitlement com.quillon.verilo.uisurrogate",
                         "registerUISurrogateContext", 3));
    // A check-out is refused on the same ground while no surrogate is registered yet, and the
    // request goes on waiting.
    liaison->unregisterUISurrogateContext(context, client);
    drain();
    EXPECT_EQ(liaison->surrogateCheckinID(), expected);
    EXPECT_TRUE(loggedAs("is checking out as the UI surrogate without the entitlement com.quillon.verilo.uisurrogate",
                         "unregisterUISurrogateContext", 3));

    // The settings app then checks in with the same identifier and gets the prompt.
    auto settings = std::make_shared<ScriptedClientUI>();
    settings->prompts.push_back({"vera.holm@example.test", "pw", plist::Value(), std::nullopt});
    auto [surrogate, surrogateContext] = surrogateChecksIn(settings, checkinID);
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(out->username, "vera.holm@example.test");
    EXPECT_EQ(liaison->surrogateClient(), surrogate);
    EXPECT_EQ(settings->count("presentBasicLoginUI"), 1u);

    // Nor can the app check the registered surrogate out.
    liaison->unregisterUISurrogateContext(surrogateContext, client);
    drain();
    EXPECT_EQ(liaison->surrogateClient(), surrogate);
}

TEST_F(UILiaisonTest, ACheckInWhileTheSettingsAppOpensIsHandledAfterTheWorkIsRecorded) {
    // The settings app checks in as soon as it is opened, before the surrogate path has finished.
    auto settings = std::make_shared<ScriptedClientUI>();
    settings->prompts.push_back({"ines.vale@example.test", "pw", plist::Value(), std::nullopt});
    // connectClient drains the queues, so the connection is made in advance and not from inside
    // the opener, which runs while the request is still being worked on.
    ClientPtr surrogate = connectClient(settings, surrogateIdentity());
    auto surrogateContext = makeContext(kSurrogate);
    // The check-in arrives from within the opening itself. It has to be handled behind the running
    // bring-up: handled on the spot, it would find no recorded work to release and the request
    // would stay unanswered.
    liaison->setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        surrogateContext->_setIdentifier(checkinIDOf(url));
        liaison->registerUISurrogateContext(surrogateContext, surrogate);
        return true;
    });
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    auto out = presentLogin(makeContext(kBackground, "ines.vale@example.test"),
                            connectClient(std::make_shared<ScriptedClientUI>()));
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_EQ(out->username, "ines.vale@example.test");
    EXPECT_EQ(settings->count("presentBasicLoginUI"), 1u);
    EXPECT_FALSE(liaison->hasPendingClientUIWork());
    EXPECT_EQ(liaison->surrogateClient(), surrogate);
}

// The liaison holds one waiting request at a time. The second one fails with -7045 before an alert
// is shown, and the first keeps its place.
TEST_F(UILiaisonTest, ASecondBackgroundRequestWhileOneWaitsFails) {
    alertAnswers.push_back(kestros::usernotif::kAlertDefaultResponse);
    auto first = presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    auto second = presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    EXPECT_FALSE(first->done);
    ASSERT_TRUE(second->done);
    ASSERT_TRUE(second->error);
    EXPECT_EQ(second->error->code(), -7045);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(UILiaisonTest, SurrogateBringUpFailures) {
    // A row sets what the user answers, whether the settings app opens and whether a redirect is
    // allowed, and names the code that has to come back.
    struct Case {
        const char* name;
        std::optional<int32_t> answer;  // none: the alert could not be shown
        bool launches;
        bool allowRedirect;
        int64_t code;
    };
    // The codes tell the stages apart: no redirect allowed is -7027, no usable answer from the
    // alert -7013, a declined alert -7003, and a failed launch -7015. In the last row the queued
    // button stays unused, because the request fails before the alert.
    const Case cases[] = {
        {"alert not shown", std::nullopt, true, true, -7013},
        {"alert cancelled", kestros::usernotif::kAlertCancelResponse, true, true, -7013},
        {"user declined", kestros::usernotif::kAlertAlternateResponse, true, true, -7003},
        {"settings not opened", kestros::usernotif::kAlertDefaultResponse, false, true, -7015},
        {"no redirect allowed", kestros::usernotif::kAlertDefaultResponse, true, false, -7027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alertAnswers.clear();
        if (c.answer) alertAnswers.push_back(*c.answer);
        openSucceeds = c.launches;
        ErrorOpt error;
        bool done = false;
        auto ui = std::make_shared<ScriptedClientUI>();
        // This is the step the present and dismiss operations share: it finds the client and
        // context to use, or reports an error with both of them null. The two flags say whether
        // full UI is required and whether a redirect to the settings app is allowed.
        liaison->_performBlockWithClient(connectClient(ui), makeContext(kBackground), false, c.allowRedirect,
                                         [&](ClientPtr client, account::VRLContextPtr context, ErrorOpt e) {
                                             done = true;
                                             EXPECT_FALSE(client);
                                             EXPECT_FALSE(context);
                                             error = e;
                                         });
        drain();
        ASSERT_TRUE(done);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        // A failed bring-up must leave nothing behind. Otherwise the next row would be refused
        // with -7045 and not reach the stage it is meant to test.
        EXPECT_FALSE(liaison->hasPendingClientUIWork());
    }
}

TEST_F(UILiaisonTest, SettingsAlertTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> username;
        bool recovery;
        bool needFullUI;
        const char* titleKey;
        // In the recovery alert the buttons trade places: the default one cancels and the
        // alternate one goes on to reset the password. In the other alerts the default button
        // leads to the settings app.
        bool defaultGoesToSettings;
    };
    const Case cases[] = {
        {"recovery", "tam@example.test", true, false, "FORGOT_PASSWORD_ALERT_TITLE", false},
        {"name, full UI", "tam@example.test", false, true, "CONTINUE_AUTH_ALERT_TITLE", true},
        {"name", "tam@example.test", false, false, "PASSWORD_ALERT_TITLE_WITH_USERNAME", true},
        {"no name", std::nullopt, false, false, "PASSWORD_ALERT_TITLE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t button : {kestros::usernotif::kAlertDefaultResponse, kestros::usernotif::kAlertAlternateResponse}) {
            alerts.clear();
            alertAnswers = {button};
            auto context = makeContext(kBackground, c.username);
            context->setNeedsCredentialRecovery(c.recovery);
            std::optional<bool> go;
            // Called directly and without a client. The completion has run by the time the call
            // returns, so there is no drain here.
            liaison->_showAlertForSettingsLoginWithContext(context, nullptr, c.needFullUI,
                                                           [&](bool b, ErrorOpt e) {
                                                               EXPECT_FALSE(e);
                                                               go = b;
                                                           });
            ASSERT_TRUE(go);
            const bool defaultChosen = button == kestros::usernotif::kAlertDefaultResponse;
            // Traced for recovery: the default button gives true == false, so no redirect, and the
            // alternate button gives false == false, so the redirect happens. For the other rows
            // the default button gives true == true.
            EXPECT_EQ(*go, defaultChosen == c.defaultGoesToSettings);
            ASSERT_EQ(alerts.size(), 1u);
            const plist::Value& options = alerts[0];
            EXPECT_EQ(options.getString(kestros::usernotif::kAlertHeaderKey),
                      account::vrl_localizedString(c.titleKey, ""));
            EXPECT_EQ(options.getBool(kestros::usernotif::kAlertTopMostKey), true);
            EXPECT_EQ(options.getBool(kestros::usernotif::LDUserNotificationDontDismissOnUnlock), true);
            EXPECT_EQ(options.getString(kestros::usernotif::kDefaultButtonTitleKey),
                      account::vrl_localizedString(c.recovery ? "FORGOT_PASSWORD_ALERT_CANCEL_BUTTON"
                                                              : "PASSWORD_ALERT_SETTINGS_BUTTON",
                                                   ""));
            EXPECT_EQ(options.getString(kestros::usernotif::kAlternateButtonTitleKey),
                      account::vrl_localizedString(c.recovery ? "FORGOT_PASSWORD_ALERT_RESET_BUTTON"
                                                              : "PASSWORD_ALERT_CANCEL_BUTTON",
                                                   ""));
            if (c.username && !c.recovery) {
                // Where a name is known the message has to carry it, so the user can see which
                // account is meant. The recovery row has a name too, but its message is not
                // compared.
                EXPECT_NE(options.getString(kestros::usernotif::kAlertMessageKey)->find(*c.username), std::string::npos);
            }
        }
    }
}

TEST_F(UILiaisonTest, AnInternalBuildNamesWhoAskedInTheAlert) {
    // This answer is held outside the fixture, so it is cleared again at the end of the test.
    kestros::device::setAnswerForTests("InternalBuild", plist::Value(true));
    // Connected ahead of the table because the expected texts contain the client's name.
    ClientPtr client = connectClient(std::make_shared<ScriptedClientUI>());
    struct Case {
        std::optional<std::string> proxiedApp;
        std::string blame;
    };
    // Without a proxied app the client alone is named. With one, the app comes first and the
    // client that asked for it second.
    const Case cases[] = {
        {std::nullopt, account::vrl_formatLocalized(account::vrl_localizedString("PASSWORD_ALERT_MESSAGE_INTERNAL_BLAME"),
                                                    {client->name()})},
        {"Tide Tables", account::vrl_formatLocalized(
                            account::vrl_localizedString("PASSWORD_ALERT_MESSAGE_PROXY_INTERNAL_BLAME"),
                            {"Tide Tables", client->name()})},
    };
    for (const Case& c : cases) {
        alerts.clear();
        alertAnswers = {kestros::usernotif::kAlertAlternateResponse};
        auto context = makeContext(kBackground);
        context->_setProxiedAppName(c.proxiedApp);
        liaison->_showAlertForSettingsLoginWithContext(context, client, false, [](bool, ErrorOpt) {});
        ASSERT_EQ(alerts.size(), 1u);
        const std::string message = alerts[0].getString(kestros::usernotif::kAlertMessageKey).value_or("");
        // The line about who asked follows the ordinary message, so just the end of the text is
        // compared.
        EXPECT_TRUE(message.ends_with(c.blame)) << message;
    }
    kestros::device::clearAnswersForTests();
}

TEST_F(UILiaisonTest, SettingsPageRootByServiceType) {
    struct Case {
        int32_t serviceType;
        const char* root;
    };
    // Types 2 and 3 share a page. Type 7 is not a known one: it falls back to the page of type 1
    // and leaves a log line, checked after the loop. Type 0 ends on that page as well.
    const Case cases[] = {{1, "Keepon"}, {2, "STORE"}, {3, "STORE"}, {4, "MESSAGES"},
                          {5, "VISORAL"}, {6, "ZINDORA"}, {7, "Keepon"}, {0, "Keepon"}};
    const kestros::UUID id = kestros::UUID::random();
    for (const Case& c : cases) {
        // No account with this name is stored, so nothing but the service type can decide the
        // root. The override for stored accounts has a test of its own.
        auto context = makeContext(kBackground, "no.cloud.account@example.test");
        context->setServiceType(c.serviceType);
        EXPECT_EQ(liaison->_surrogateURLForContext(context, id),
                  "prefs:notifyVerilo=true&veriloContextID=" + id.string() + "&root=" + c.root)
            << c.serviceType;
    }
    EXPECT_TRUE(logs().contains("Invalid Quillon ID service type 7. Falling back to Nimbrel."));
}

TEST_F(UILiaisonTest, ForegroundTestAcceptsOnlyTheFullyVisibleState) {
    // The fixture's query answers 8 or 4. This one answers 32 for the second app, to cover another
    // state that must not pass as foreground.
    liaison->setAppStateQuery([](const std::string& id) { return id == "com.example.visible" ? 8 : 32; });
    EXPECT_TRUE(liaison->_isAppWithBundleIDForeground("com.example.visible"));
    EXPECT_FALSE(liaison->_isAppWithBundleIDForeground("com.example.obscured"));
}

TEST_F(UILiaisonTest, FullUIRequestsFromABackgroundClientAlwaysTakeTheSurrogatePath) {
    // Not eligible for proxying either way here; the keep-using prompt needs full UI.
    alertAnswers.push_back(kestros::usernotif::kAlertAlternateResponse);
    // Two layers: the outer optional says whether the completion ran, the inner one is the error
    // it carried. A single ErrorOpt couldn't tell an unanswered request from one that succeeded.
    std::optional<ErrorOpt> answer;
    liaison->presentKeepUsingUIForContext(makeContext(kBackground, "a@example.test"),
                                          connectClient(std::make_shared<ScriptedClientUI>()), "a@example.test",
                                          [&](bool, ErrorOpt e) { answer = e; });
    drain();
    ASSERT_TRUE(answer);
    EXPECT_EQ(alerts.size(), 1u);
    // Full UI and a user name: the continue-in-settings texts.
    EXPECT_EQ(alerts[0].getString(kestros::usernotif::kAlertHeaderKey),
              account::vrl_localizedString("CONTINUE_AUTH_ALERT_TITLE", ""));
}

TEST_F(UILiaisonTest, ABackgroundClientMayLetTheForegroundAppShowTheUI) {
    struct Case {
        const char* name;
        const char* signingID;
        bool proxying;
        bool fixedName;
        bool appInForeground;
        // Whether the client shows the prompt itself. If not, one alert offers the settings app
        // and the client is not called.
        bool direct;
        bool namesApp = true;  // the request names the proxied app's bundle identifier
        const char* line = nullptr;  // the line that tells the decision, by method and level
        const char* method = nullptr;
        int level = 0;
    };
    constexpr const char* kAllowed = "to perform proxied FG auth.";
    // The rows show different rights: com.quillon.mediastored may proxy with an editable name,
    // com.quillon.accountsd needs a fixed one, and com.example.stranger is refused even with a
    // fixed name and the app in front. The last row has every other condition met but doesn't ask
    // to proxy, so no decision line is expected.
    const Case cases[] = {
        {"may proxy initial sign-in", "com.quillon.mediastored", true, false, true, true, true, kAllowed,
         "_performBlockWithClient", 7},
        // Without a bundle identifier there is no app to ask about: the proxy is trusted.
        {"names no app", "com.quillon.mediastored", true, false, false, true, false, kAllowed, "_performBlockWithClient", 7},
        {"names no app, fixed account", "com.quillon.accountsd", true, true, false, true, false, kAllowed,
         "_performBlockWithClient", 7},
        {"the app is in the background", "com.quillon.mediastored", true, false, false, false, true,
         "Ignoring FG proxying request because com.example.radio is not currently foreground.", "_isBackgroundClient", 5},
        {"may proxy a fixed account", "com.quillon.accountsd", true, true, true, true, true, kAllowed,
         "_performBlockWithClient", 7},
        {"may not proxy an editable name", "com.quillon.accountsd", true, false, true, false, true,
         "cannot proxy without specifying an immutable Quillon ID.", "_isBackgroundClient", 5},
        {"not a proxy", "com.example.stranger", true, true, true, false, true,
         "is not permitted to use _isProxyingForApp. Falling back to BG behavior.", "_isBackgroundClient", 3},
        {"does not proxy", "com.quillon.mediastored", false, true, true, false},
    };
    // Just this app gets the foreground state from the fixture's query, so com.example.radio
    // counts as being in the background.
    foregroundApp = "com.example.player";
    // The permission is told at the debug level.
    struct DebugLines {
        // Setting the mask returns the old one, which the destructor puts back. It does so also
        // when an ASSERT leaves the test early, so later tests don't run at the debug level.
        int previous = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        ~DebugLines() { kestros::log::setlogmask(previous); }
    } debugLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        alertAnswers = {kestros::usernotif::kAlertAlternateResponse};
        signClientsAs(c.signingID);
        auto ui = std::make_shared<ScriptedClientUI>();
        ui->prompts.push_back({"sol.brandt@example.test", "pw", plist::Value(), std::nullopt});
        auto context = proxyingContext(c.appInForeground ? "com.example.player" : "com.example.radio", c.fixedName);
        // proxyingContext has set this flag to true; a row that doesn't proxy takes it back.
        context->_setIsProxyingForApp(c.proxying);
        // Removes the identifier altogether. An identifier of an app that isn't in front would be
        // refused, while a missing one leaves nothing to ask about.
        if (!c.namesApp) context->_setProxiedAppBundleID(std::nullopt);
        // loggedAs judges the first line that matches, and several rows expect the same text, so
        // lines from earlier rows have to go.
        logs().clear();
        auto out = presentLogin(context, connectClient(ui));
        ASSERT_TRUE(out->done);
        // One of the two happens per row and not the other: a prompt at the client, or an alert
        // for the settings app.
        EXPECT_EQ(ui->count("presentBasicLoginUI"), c.direct ? 1u : 0u);
        EXPECT_EQ(alerts.size(), c.direct ? 0u : 1u);
        if (c.line) {
            EXPECT_TRUE(loggedAs(c.line, c.method, c.level));
        }
        if (!c.direct) {
            // This check has weight because the debug level is on; at a higher threshold the line
            // would be missing whether or not the permission was given.
            EXPECT_FALSE(logs().contains(kAllowed));
        }
    }
}

TEST_F(UILiaisonTest, WithAccountSettingsLockedByDeviceManagementABackgroundRequestRunsDirectly) {
    ASSERT_TRUE(kestros::prefs::mdm::setEffectiveBoolValue(kestros::prefs::mdm::kAllowAccountModification,
                                                            kestros::prefs::mdm::kBoolNo));
    // An identifier with no right to proxy, in a context that doesn't ask for it, so the locked
    // settings alone explain why the client may show the prompt.
    signClientsAs("com.example.stranger");
    auto ui = std::make_shared<ScriptedClientUI>();
    ui->prompts.push_back({"a@example.test", "pw", plist::Value(), std::nullopt});
    auto out = presentLogin(makeContext(kBackground), connectClient(ui));
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->error);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(loggedAs("is being permitted to run FG auth, because Nimbrel settings are inaccessible.",
                         "_isBackgroundClient", 3));
    // A request that needs the full UI still goes to the settings app.
    alertAnswers = {kestros::usernotif::kAlertAlternateResponse};
    bool done = false;
    // The server page requires full UI, which the permission for locked settings doesn't cover.
    // The user is asked after all, and declining gives -7003.
    liaison->presentServerProvidedUIForContext(makeContext(kBackground), connectClient(ui),
                                               std::make_shared<account::VRLURLRequest>("https://id.example.test/p"),
                                               nullptr, [&](account::VRLHTTPURLResponsePtr, plist::Value, ErrorOpt e) {
                                                   done = true;
                                                   EXPECT_EQ(e->code(), -7003);
                                               });
    drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(UILiaisonTest, ANonPrimaryNimbrelAccountOfTheUserLandsOnItsAccountSettings) {
    auto manager = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(manager);
    // Saving is asynchronous, so the helper drains before it looks at the result. An ASSERT inside
    // the lambda leaves the lambda, not the test.
    auto save = [&](const account::VRLAccountPtr& a) {
        std::optional<bool> saved;
        manager->store()->saveVerifiedAccount(a, [&](bool ok, ErrorOpt) { saved = ok; });
        drain();
        ASSERT_EQ(saved, true);
    };
    auto secondary = account::VRLAccount::create(manager->_NimbrelAccountType());
    secondary->setUsername("second@example.test");
    secondary->setAccountProperty(plist::Value("ALT-2"), "altDSID");
    // The primaryAccount property, 0 here and 1 below, is what tells the two accounts apart; both
    // have the same account type.
    secondary->setAccountProperty(plist::Value(0), "primaryAccount");
    // The secondary account is stored first, so the outcome can't rest on the primary one simply
    // being the first in the store.
    save(secondary);
    auto primary = account::VRLAccount::create(manager->_NimbrelAccountType());
    primary->setUsername("first@example.test");
    primary->setAccountProperty(plist::Value("ALT-1"), "altDSID");
    primary->setAccountProperty(plist::Value(1), "primaryAccount");
    save(primary);
    // Read back through the manager, because the URL has to carry the identifier under which the
    // account is found again.
    const std::string stored = manager->NimbrelAccountForQuillonID("second@example.test")->identifier();

    struct Case {
        const char* username;
        int32_t serviceType;
        std::string root;
    };
    // Service type 1 with the non-primary account leads to that account's own page, while type 4
    // keeps its usual root. For the primary account the page is Keepon even with type 4, so there
    // the account overrides MESSAGES.
    const Case cases[] = {
        {"second@example.test", 1, "ACCOUNT_SETTINGS&path=" + stored},
        {"second@example.test", 4, "MESSAGES"},
        {"first@example.test", 4, "Keepon"},
        {"first@example.test", 1, "Keepon"},
    };
    const kestros::UUID id = kestros::UUID::random();
    for (const Case& c : cases) {
        auto context = makeContext(kBackground, c.username);
        context->setServiceType(c.serviceType);
        EXPECT_EQ(liaison->_surrogateURLForContext(context, id),
                  "prefs:notifyVerilo=true&veriloContextID=" + id.string() + "&root=" + c.root)
            << c.username << " " << c.serviceType;
    }
    EXPECT_TRUE(loggedAs("Overriding Settings landing spot because the Quillon ID first@example.test is used for Nimbrel.",
                         "_launchUISurrogateForContext", 5));
}

// The system application's side of the launcher: records what it was asked to open.
struct RecordingSystemApp : kestros::scene::SystemServiceDelegate {
    // The two lists grow together: payloads[0] belongs to opened[0], and a request that came
    // without a URL adds an empty string.
    std::vector<std::string> opened;
    std::vector<std::string> payloads;
    void systemServiceOpenApplication(const std::string& id, const plist::Value& options,
                                      const kestros::scene::RequestClient&, const Result& result) override {
        opened.push_back(id);
        payloads.push_back(options.getString(kestros::scene::kOpenApplicationOptionPayloadURL).value_or(""));
        // Reports success at once. The bring-up needs this answer to go on and wait for the
        // surrogate; an error here would end it as a failed launch.
        result(kestros::scene::kOpenApplicationErrorNone);
    }
};

TEST_F(UILiaisonTest, TheSettingsAppIsOpenedThroughTheLauncherWithTheURL) {
    // Puts the liaison's own opener in place of the fixture's hook. The fixture's list of opened
    // URLs stays empty, and the launch is seen through the system application instead.
    liaison->setURLOpener(VRLAuthenticationUILiaison::defaultURLOpener());
    auto systemApp = std::make_shared<RecordingSystemApp>();
    // The delegate is in place before the launch service starts, so an open request finds someone
    // to carry it out.
    kestros::scene::SystemService::sharedInstance().setDelegate(systemApp);
    kestros::scene::ProcessManager::sharedInstance().setSimulated(true);
    ASSERT_TRUE(kestros::scene::ApplicationLaunchService::startService().ok());
    // The bundle the launcher opens must be installed.
    const auto app = kestros::root::path("/var/containers/Bundle/Application/5E77/Preferences.app");
    std::filesystem::create_directories(app);
    std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                      << "<key>CFBundleIdentifier</key><string>"
                                      << VRLAuthenticationUILiaison::kSettingsAppBundleID << "</string>"
                                      << "<key>CFBundleExecutable</key><string>Preferences</string></dict></plist>";

    kestros::qpc::PeerIdentity self = kestros::qpc::testing::selfIdentity();
    self.entitlements = plist::Value::dictionary({{kestros::scene::kApplicationLaunchServiceEntitlement, true}});
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    ClientPtr client = connectClient(std::make_shared<ScriptedClientUI>());
    // Set after connectClient, which sets an identity for its own connection. This one, with the
    // launch entitlement, is left for the connection that the opener makes to the launch service.
    kestros::qpc::testing::setNextClientIdentity(self);
    auto out = presentLogin(makeContext(kBackground), client);
    EXPECT_FALSE(out->done) << "waits for the surrogate";
    ASSERT_EQ(systemApp->opened.size(), 1u);
    EXPECT_EQ(systemApp->opened[0], VRLAuthenticationUILiaison::kSettingsAppBundleID);
    EXPECT_TRUE(systemApp->payloads[0].starts_with("prefs:notifyVerilo=true&veriloContextID="));

    // These shared objects outlive the test. The launch client is reset, the service stopped and
    // the remaining work drained before the delegate is taken away, so nothing still running meets
    // a missing delegate.
    kestros::scene::ApplicationLaunchClient::sharedInstance().reset_();
    kestros::scene::ApplicationLaunchService::stopService();
    drain();
    kestros::scene::SystemService::sharedInstance().setDelegate({});
}

// No launch service is started here, so the liaison's own opener fails. The code is the same -7015
// that a scripted launch failure gives.
TEST_F(UILiaisonTest, WithoutALauncherTheBringUpFailsWithTheSettingsError) {
    liaison->setURLOpener(VRLAuthenticationUILiaison::defaultURLOpener());
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    auto out = presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->code(), -7015);
    EXPECT_TRUE(logs().contains("Unable to launch Settings!"));
    // The opener has used the shared launch client, so it is reset to keep this failed attempt out
    // of later tests.
    kestros::scene::ApplicationLaunchClient::sharedInstance().reset_();
}

// With the liaison's own presenter and no shell running, the result is the same -7013 that the
// fixture's hook produces with an empty queue.
TEST_F(UILiaisonTest, WithoutTheShellTheSettingsAlertCannotBeShown) {
    liaison->setAlertPresenter(VRLAuthenticationUILiaison::defaultAlertPresenter());
    auto out = presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->code(), -7013);
}

TEST_F(UILiaisonTest, SurrogateLinesCarryTheMethodsTheyBelongTo) {
    // A request that waits, one refused meanwhile, the check-in, one run against the surrogate.
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    auto context = makeContext(kBackground, "pia.lund@example.test");
    // Type 9 is not a known service type and brings out the fallback line checked below.
    context->setServiceType(9);
    auto waiting = presentLogin(context, connectClient(std::make_shared<ScriptedClientUI>()));
    // Refused, because the first request still waits. Its outcome is dropped; the log line it
    // leaves is what the table looks for.
    presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    auto settings = std::make_shared<ScriptedClientUI>();
    settings->prompts.push_back({"pia.lund@example.test", "pw", plist::Value(), std::nullopt});
    // at() throws on an empty list, which fails the test with a clear reason if no URL was opened.
    auto [surrogate, surrogateContext] = surrogateChecksIn(settings, checkinIDOf(opened.at(0)));
    // Goes to the registered surrogate, whose single answer is used up by now, so this request is
    // not answered. The line saying that a surrogate is already registered is written all the
    // same.
    presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    liaison->unregisterUISurrogateContext(surrogateContext, surrogate);
    drain();
    ASSERT_TRUE(waiting->done);

    struct Line {
        const char* text;
        const char* method;
        int level;
    };
    // The rows follow the course of the requests above, but each is looked up on its own, so their
    // order in the log is not checked.
    const Line lines[] = {
        {"Background auth...", "_performBlockWithClient", 5},
        {"No registered UI surrogate yet.", "_performBlockWithClient", 5},
        {"Taking user to Settings/System Preferences for auth UI...", "_performBlockWithClient", 5},
        {"Invalid Quillon ID service type 9. Falling back to Nimbrel.", "_launchUISurrogateForContext", 3},
        {"Opening internal URL: prefs:notifyVerilo=true&veriloContextID=", "_launchUISurrogateForContext", 5},
        {"Waiting for UI surrogate to check in...", "_performBlockWithClient", 5},
        {"Unable to fulfill BG UI request because we already have one in the works.", "_performBlockWithClient", 3},
        {"is checking in.", "registerUISurrogateContext", 5},
        {"already registered.", "_performBlockWithClient", 5},
        {"is checking out.", "unregisterUISurrogateContext", 5},
    };
    for (const Line& l : lines) EXPECT_TRUE(loggedAs(l.text, l.method, l.level));

    // Each way the bring-up fails, on a fresh liaison state (no surrogate, nothing waiting).
    struct Failure {
        const char* name;
        std::optional<int32_t> answer;
        bool launches;
        bool allowRedirect;
        // Once the bring-up has started, a failure leaves two lines, its own reason and the
        // general one about the bring-up. A forbidden redirect is turned away earlier, so its row
        // expects just the reason.
        std::vector<Line> lines;
    };
    const Failure failures[] = {
        {"no redirect", kestros::usernotif::kAlertDefaultResponse, true, false,
         {{"Redirecting to Settings is not permitted for this call.", "_performBlockWithClient", 3}}},
        {"alert not shown", std::nullopt, true, true,
         {{"Failed to prompt for Settings redirect:", "_performBlockWithClient", 3},
          {"Surrogate bring up failed! Error:", "_performBlockWithClient", 3}}},
        {"declined", kestros::usernotif::kAlertAlternateResponse, true, true,
         {{"User canceled Settings redirect.", "_performBlockWithClient", 5},
          {"Surrogate bring up failed! Error:", "_performBlockWithClient", 3}}},
        {"not launched", kestros::usernotif::kAlertDefaultResponse, false, true,
         {{"Unable to launch Settings!", "_performBlockWithClient", 3},
          {"Surrogate bring up failed! Error:", "_performBlockWithClient", 3}}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // The first part of the test and the earlier rows have logged similar lines, and the
        // general failure line comes back in several rows.
        logs().clear();
        alertAnswers.clear();
        if (f.answer) alertAnswers.push_back(*f.answer);
        openSucceeds = f.launches;
        bool done = false;
        liaison->_performBlockWithClient(connectClient(std::make_shared<ScriptedClientUI>()), makeContext(kBackground),
                                         false, f.allowRedirect,
                                         [&](ClientPtr, account::VRLContextPtr, ErrorOpt) { done = true; });
        drain();
        ASSERT_TRUE(done);
        for (const Line& l : f.lines) EXPECT_TRUE(loggedAs(l.text, l.method, l.level));
    }
}

TEST_F(UILiaisonTest, ServerUIFailuresAreLoggedAndPassedThrough) {
    struct Case {
        const char* name;
        bool dismiss;
        bool clientSucceeds;
        std::optional<int64_t> clientError;
        const char* line;  // logged at level 3 by the operation, or nothing
    };
    // The errors have to arrive unchanged on both operations. A teardown that fails without an
    // error is still logged, with (null) in the place of the error.
    const Case cases[] = {
        {"page answered with an error", false, true, -7003, "Request to show server UI came back with error:"},
        {"page answered", false, true, std::nullopt, nullptr},
        {"teardown failed", true, false, -7029, "Unable to tear down server UI! Error:"},
        {"teardown failed without an error", true, false, std::nullopt, "Unable to tear down server UI! Error: (null)"},
        {"torn down", true, true, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto ui = std::make_shared<ScriptedClientUI>();
        ErrorOpt clientError;
        if (c.clientError) clientError = vrlError(*c.clientError);
        // The page and the dismiss values are scripted in each row, though an operation uses just
        // one of them. The unused part has no effect, as each row gets a new scripted UI.
        ui->pages.push_back({nullptr, plist::Value::dictionary({{"step", plist::Value("done")}}), clientError});
        ui->dismissSucceeds = c.clientSucceeds;
        ui->dismissError = clientError;
        std::optional<bool> ok;
        ErrorOpt error;
        plist::Value results;
        if (c.dismiss) {
            liaison->dismissServerProvidedUIForContext(makeContext(kFull), connectClient(ui), [&](bool b, ErrorOpt e) {
                ok = b;
                error = e;
            });
        } else {
            liaison->presentServerProvidedUIForContext(
                makeContext(kFull), connectClient(ui), std::make_shared<account::VRLURLRequest>("https://id.example.test/p"),
                nullptr, [&](account::VRLHTTPURLResponsePtr, plist::Value r, ErrorOpt e) {
                    // This completion has no success flag, so here ok just records that it ran;
                    // the check after the drain is then the same for both operations.
                    ok = true;
                    results = r;
                    error = e;
                });
        }
        drain();
        ASSERT_TRUE(ok);
        // The results are compared also in the row that carries an error: an error doesn't make
        // the liaison drop what the page returned.
        if (c.dismiss) EXPECT_EQ(*ok, c.clientSucceeds);
        else EXPECT_EQ(results.getString("step"), "done");
        // Compares optional codes, so a row without a client error also proves that the liaison
        // adds none of its own.
        EXPECT_EQ(error ? std::optional<int64_t>(error->code()) : std::nullopt, c.clientError);
        const std::string method = c.dismiss ? "dismissServerProvidedUIForContext" : "presentServerProvidedUIForContext";
        if (c.line) {
            EXPECT_TRUE(loggedAs(c.line, method, 3));
        } else {
            // In the rows that succeed neither line may appear, whichever of the two operations
            // ran.
            EXPECT_FALSE(logs().contains("came back with error"));
            EXPECT_FALSE(logs().contains("Unable to tear down"));
        }
    }
}

// A failure found early must still be delivered through the work queue. Run on the caller's
// thread, the completion would enter the caller's code before the call to the liaison had
// returned.
TEST_F(UILiaisonTest, FailuresArriveOnTheWorkQueueNeverOnTheCallersThread) {
    struct Case {
        const char* name;
        int64_t capability;
        bool syncBubble;
        bool allowRedirect;
        bool nameless;  // a client without a bundle identifier
        int64_t code;
    };
    const Case cases[] = {
        {"sync bubble", kFull, true, true, false, -7014},
        {"unknown capability", kUnknown, false, true, false, -7044},
        {"no redirect", kBackground, false, false, false, -7027},
        {"alert not shown", kBackground, false, true, false, -7013},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alertAnswers.clear();
        ClientPtr client = c.nameless ? VRLClient::makeForTesting({.pid = 4711, .name = "nameless", .bundleID = {}, .signingIdentifier = {}, .entitlements = {}})
                                      : connectClient(std::make_shared<ScriptedClientUI>());
        // The variable is removed again right after the call and before the drain. That -7014
        // still arrives shows that the sync bubble is noticed during the call, while the failure
        // is delivered later.
        if (c.syncBubble) ::setenv("__VRLSYNCBUBBLE", "1", 1);
        std::string queue;
        ErrorOpt error;
        liaison->_performBlockWithClient(client, makeContext(c.capability), false, c.allowRedirect,
                                         [&](ClientPtr, account::VRLContextPtr, ErrorOpt e) {
                                             // Off a queue there is no current one, and the text
                                             // (none) is stored. A completion on the plain calling
                                             // thread thus also leaves the string non-empty and is
                                             // caught by the check that follows.
                                             auto current = kestros::dispatch::Queue::current();
                                             queue = current ? current->label() : "(none)";
                                             error = e;
                                         });
        ::unsetenv("__VRLSYNCBUBBLE");
        // Nothing has been drained yet, so a completion that has already run can have run nowhere
        // but inside the call.
        EXPECT_TRUE(queue.empty()) << "ran on the caller's thread";
        drain();
        EXPECT_EQ(queue, "VRLUIWorkQueue");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    // A request waiting for the surrogate blocks the next one; its failure takes the same way.
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    presentLogin(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()));
    std::string queue;
    std::optional<int64_t> code;
    // Another operation than the one that waits, to show that the waiting request blocks
    // background work of other kinds too. It gets -7045 by way of the same queue.
    liaison->presentSecondFactorUIForContext(makeContext(kBackground), connectClient(std::make_shared<ScriptedClientUI>()),
                                             [&](std::optional<int64_t>, ErrorOpt e) {
                                                 queue = kestros::dispatch::Queue::current()->label();
                                                 code = e ? std::optional<int64_t>(e->code()) : std::nullopt;
                                             });
    drain();
    EXPECT_EQ(queue, "VRLUIWorkQueue");
    EXPECT_EQ(code, -7045);
}

TEST_F(UILiaisonTest, ABackgroundClientWithoutABundleIDIsTakenToTheSettingsAppAsAnyOther) {
    // The traffic controller counts such a client under its placeholder, so the settings app's
    // own request waits behind it and the surrogate stays for the whole flow.
    ClientPtr nameless = VRLClient::makeForTesting(
        {.pid = 4712, .name = "nameless", .bundleID = {}, .signingIdentifier = {}, .entitlements = {}});
    alertAnswers = {kestros::usernotif::kAlertDefaultResponse};
    auto waiting = presentLogin(makeContext(kBackground, "ada.quist@example.test"), nameless);
    EXPECT_FALSE(waiting->done);
    EXPECT_EQ(alerts.size(), 1u);
    // The alert, the opened URL, the waiting work and the check-in identifier together show that
    // the bring-up ran to its end; the missing bundle identifier stopped none of its steps.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(liaison->hasPendingClientUIWork());
    EXPECT_TRUE(liaison->surrogateCheckinID());
}

// One presentation operation, called uniformly: the outcome says whether the completion carried
// only empty values (false, no name, no code, no page) and which error.
struct OperationOutcome {
    bool done = false;
    bool empty = false;
    ErrorOpt error;
};
using OutcomePtr = std::shared_ptr<OperationOutcome>;
struct Operation {
    const char* method;      // the liaison's operation, as its log lines name it
    const char* clientCall;  // what the client is asked to do
    // The two flags are the ones the operation hands to the liaison's common step. The tests work
    // out the expected result from them, so a change in the liaison's flags has to be made here
    // too.
    bool requireFullUI;
    bool allowRedirect;
    // The operations share one text, apart from the dismissal of the basic login, which has its
    // own.
    const char* unreachableLine;
    // Hides the different signatures: it takes the shared outcome, builds the completion that fits
    // the operation, and supplies fixed values for the remaining arguments.
    std::function<void(VRLAuthenticationUILiaison&, const account::VRLContextPtr&, const ClientPtr&, OutcomePtr)> run;
};

std::vector<Operation> presentationOperations() {
    // The completions end here, so a second completion is caught for the operations in the table
    // alike.
    auto finish = [](OutcomePtr out, bool empty, ErrorOpt e) {
        EXPECT_FALSE(out->done) << "completed twice";
        out->done = true;
        out->empty = empty;
        out->error = std::move(e);
    };
    // These helpers build a completion around an outcome. They capture finish by value, as the
    // entries of the table capture the helpers, so the table stays valid after this function has
    // returned.
    auto onBool = [finish](OutcomePtr out) { return [finish, out](bool b, ErrorOpt e) { finish(out, !b, e); }; };
    auto onLogin = [finish](OutcomePtr out) {
        return [finish, out](std::optional<std::string> u, std::optional<std::string> p, plist::Value d, ErrorOpt e) {
            // Empty means that the name, the password and the additional data are all missing; a
            // single one of them is enough to count as an answer.
            finish(out, !u && !p && d.isNull(), e);
        };
    };
    auto onCode = [finish](OutcomePtr out) {
        return [finish, out](std::optional<int64_t> code, ErrorOpt e) { finish(out, !code, e); };
    };
    auto page = [] { return std::make_shared<account::VRLURLRequest>("https://id.example.test/page"); };
    return {
        {"presentKeepUsingUIForContext", "presentKeepUsingUI", true, true, "Unable to call back to client! Error:",
         [onBool](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.presentKeepUsingUIForContext(ctx, c, "q@example.test", onBool(o)); }},
        {"dismissKeepUsingUIForContext", "dismissKeepUsingUI", true, false, "Unable to call back to client! Error:",
         [onBool](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.dismissKeepUsingUIForContext(ctx, c, onBool(o)); }},
        {"presentBasicLoginUIForContext", "presentBasicLoginUI", false, true, "Unable to call back to client! Error:",
         [onLogin](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.presentBasicLoginUIForContext(ctx, c, onLogin(o)); }},
        {"dismissBasicLoginUIForContext", "dismissBasicLoginUI", false, false, "Could not dismiss UI! Error:",
         [onBool](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.dismissBasicLoginUIForContext(ctx, c, onBool(o)); }},
        {"presentLoginAlertForContext", "presentLoginAlert", false, false, "Unable to call back to client! Error:",
         [onLogin](auto& l, auto& ctx, auto& c, OutcomePtr o) {
             // No error is passed, so the alert has just its title and message.
             l.presentLoginAlertForContext(ctx, c, std::nullopt, "Title", "Message", onLogin(o));
         }},
        {"presentSecondFactorUIForContext", "presentSecondFactorUI", false, true, "Unable to call back to client! Error:",
         [onCode](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.presentSecondFactorUIForContext(ctx, c, onCode(o)); }},
        {"dismissSecondFactorUIForContext", "dismissSecondFactorUI", false, false, "Unable to call back to client! Error:",
         [onBool](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.dismissSecondFactorUIForContext(ctx, c, onBool(o)); }},
        {"presentSecondFactorAlertForContext", "presentSecondFactorAlert", false, false,
         "Unable to call back to client! Error:",
         [onCode](auto& l, auto& ctx, auto& c, OutcomePtr o) {
             l.presentSecondFactorAlertForContext(ctx, c, std::nullopt, "Title", "Message", onCode(o));
         }},
        {"presentServerProvidedUIForContext", "presentServerProvidedUI", true, true,
         "Unable to call back to client! Error:",
         [finish, page](auto& l, auto& ctx, auto& c, OutcomePtr o) {
             l.presentServerProvidedUIForContext(ctx, c, page(), nullptr,
                                                 [finish, o](account::VRLHTTPURLResponsePtr r, plist::Value d, ErrorOpt e) {
                                                     // The page that answeringClientUI scripts has a null
                                                     // response but holds results, so it doesn't count as
                                                     // empty.
                                                     finish(o, !r && d.isNull(), e);
                                                 });
         }},
        {"dismissServerProvidedUIForContext", "dismissServerProvidedUI", true, false,
         "Unable to call back to client! Error:",
         [onBool](auto& l, auto& ctx, auto& c, OutcomePtr o) { l.dismissServerProvidedUIForContext(ctx, c, onBool(o)); }},
    };
}

// A client that answers every kind of prompt once.
std::shared_ptr<ScriptedClientUI> answeringClientUI() {
    // The keep-using question and the dismissals need no entry here: they are answered from flags
    // that are true unless a test changes them.
    auto ui = std::make_shared<ScriptedClientUI>();
    ui->prompts.push_back({"q@example.test", "pw", plist::Value(), std::nullopt});
    ui->loginAlerts.push_back({"q@example.test", "pw", plist::Value(), std::nullopt});
    ui->codePrompts.push_back({int64_t(123456), std::nullopt});
    ui->codeAlerts.push_back({int64_t(123456), std::nullopt});
    ui->pages.push_back({nullptr, plist::Value::dictionary({{"step", plist::Value("done")}}), std::nullopt});
    return ui;
}

TEST_F(UILiaisonTest, EachOperationFromABackgroundClientFollowsItsTwoFlags) {
    // With account settings locked a background client may show what does not need the full UI
    // itself; without, every request needs the settings app. The user declines it (-7003); a
    // request that may not redirect fails without asking (-7027).
    for (const bool proxyEligible : {true, false}) {
        // Replaces the question whether the account settings are locked, so the loop can run both
        // states without touching the device management values.
        liaison->setAccountModificationQuery([proxyEligible] { return proxyEligible; });
        for (const Operation& op : presentationOperations()) {
            SCOPED_TRACE(std::string(op.method) + (proxyEligible ? " (eligible proxy)" : " (background)"));
            alerts.clear();
            alertAnswers = {kestros::usernotif::kAlertAlternateResponse};
            auto ui = answeringClientUI();
            auto out = std::make_shared<OperationOutcome>();
            op.run(*liaison, makeContext(kBackground, "q@example.test"), connectClient(ui), out);
            drain();
            ASSERT_TRUE(out->done);
            // Traced: presentBasicLoginUI doesn't need full UI, so it is direct in the first round
            // and not in the second. presentKeepUsingUI needs it and is direct in neither.
            const bool direct = proxyEligible && !op.requireFullUI;
            EXPECT_EQ(ui->count(op.clientCall), direct ? 1u : 0u);
            if (direct) {
                EXPECT_TRUE(alerts.empty());
                continue;
            }
            EXPECT_TRUE(out->empty);
            ASSERT_TRUE(out->error);
            // Traced without the lock: presentBasicLoginUI may redirect, so there is one alert and
            // -7003. dismissBasicLoginUI may not, so there is no alert and the code is -7027.
            EXPECT_EQ(alerts.size(), op.allowRedirect ? 1u : 0u);
            EXPECT_EQ(out->error->code(), op.allowRedirect ? -7003 : -7027);
            // The operations run one after the other on the same liaison. Work left waiting by one
            // would make the next background request fail with -7045.
            EXPECT_FALSE(liaison->hasPendingClientUIWork());
        }
    }
}

TEST_F(UILiaisonTest, EachOperationLogsAnUnreachableClientAndFailsWithTheConnectionError) {
    for (const Operation& op : presentationOperations()) {
        SCOPED_TRACE(op.method);
        logs().clear();
        // The client has an answer ready for the prompts, so an empty outcome shows that the call
        // didn't get through, not that the script had run out.
        ClientPtr client = connectClient(answeringClientUI());
        disconnectAll();
        auto out = std::make_shared<OperationOutcome>();
        op.run(*liaison, makeContext(kFull), client, out);
        drain();
        ASSERT_TRUE(out->done);
        // This holds for the basic-login dismissal too. It reports true when the client answers
        // with an error, but false when the client can't be reached.
        EXPECT_TRUE(out->empty);
        ASSERT_TRUE(out->error);
        EXPECT_EQ(out->error->domain(), kestros::qpc::kConnectionErrorDomain);
        // Most operations log the same text, so the method name in the line is what shows which
        // one failed.
        EXPECT_TRUE(loggedAs(op.unreachableLine, op.method, 3));
    }
}

// The same liaison on worker threads: presentations from several threads at once, a background
// request waiting for the settings app, and its check-in from yet another thread.
class ThreadedUILiaisonTest : public ClientUITestOn<kestros::testing::ThreadedDeviceTest> {
protected:
    void SetUp() override {
        ClientUITestOn::SetUp();
        liaison = VRLAuthenticationUILiaison::sharedInstance();
        // Gives 0 for whatever alert comes up, which sends the request on to the settings app. It
        // touches no shared state and so needs no lock.
        liaison->setAlertPresenter([](const plist::Value&) { return std::optional<int32_t>(0); });
        liaison->setURLOpener([this](const std::string& url) {
            // The opener may run on a worker thread while the test polls the list, so both sides
            // take m.
            std::lock_guard l(m);
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        liaison.reset();
        ClientUITestOn::TearDown();
    }
    std::shared_ptr<VRLAuthenticationUILiaison> liaison;
    std::mutex m;
    std::vector<std::string> opened;
};

TEST_F(ThreadedUILiaisonTest, PresentationsAndACheckInFromManyThreads) {
    constexpr int kClients = 6;
    std::vector<ClientPtr> clients;
    std::vector<std::shared_ptr<ScriptedClientUI>> uis;
    // The clients are connected one after the other on the test's thread, because the fixture has
    // a single slot for the accepted connection and two attempts at once could mix them up.
    for (int i = 0; i < kClients; ++i) {
        uis.push_back(std::make_shared<ScriptedClientUI>());
        uis.back()->prompts.push_back({"u" + std::to_string(i) + "@example.test", "pw", plist::Value(), std::nullopt});
        clients.push_back(connectClient(uis.back()));
    }
    std::atomic<int> answered{0};
    // Held by a shared pointer that the completion copies. The background request is answered
    // late, and the flag stays valid even if a failed ASSERT has ended the test by then.
    auto background = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> callers;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs. The list of clients is no longer changed at this point, so the threads read it
        // without a lock.
        callers.emplace_back([&, i] {
            liaison->presentBasicLoginUIForContext(makeContext(kFull), clients[i],
                                                   [&](std::optional<std::string>, std::optional<std::string>,
                                                       plist::Value, ErrorOpt e) {
                                                       EXPECT_FALSE(e);
                                                       ++answered;
                                                   });
        });
    }
    callers.emplace_back([&] {
        // Uses the same client as the first full request. The capability in the context, not the
        // client, decides that this one needs the settings app.
        liaison->presentBasicLoginUIForContext(makeContext(kBackground, "bg@example.test"), clients[0],
                                               [background](std::optional<std::string>, std::optional<std::string>,
                                                            plist::Value, ErrorOpt e) {
                                                   EXPECT_FALSE(e);
                                                   background->store(true);
                                               });
    });
    // Joining ends the calls, not the requests: their completions arrive on worker threads, so the
    // count is awaited separately.
    for (auto& t : callers) t.join();
    ASSERT_TRUE(settle([&] { return answered.load() == kClients; }));
    std::string url;
    // The URL is copied out under the lock. The alert and the launch run on their own time, so the
    // URL may appear well after the calling threads have ended.
    ASSERT_TRUE(settle([&] {
        std::lock_guard l(m);
        if (!opened.empty()) url = opened[0];
        return !url.empty();
    }));

    auto settings = std::make_shared<ScriptedClientUI>();
    settings->prompts.push_back({"bg@example.test", "pw", plist::Value(), std::nullopt});
    ClientPtr surrogate = connectClient(settings, surrogateIdentity());
    auto surrogateContext = makeContext(3);
    // The key veriloContextID= is 16 characters long, so at points to the first character of the
    // identifier, and the distance to the next ampersand is its length.
    const auto at = url.find("veriloContextID=") + 16;
    surrogateContext->_setIdentifier(url.substr(at, url.find('&', at) - at));
    // Joined at once, since what matters is that the check-in comes from yet another thread. The
    // waiting request is released after that, which is why its flag is awaited below.
    std::thread([&] { liaison->registerUISurrogateContext(surrogateContext, surrogate); }).join();
    EXPECT_TRUE(settle([&] { return background->load(); }));
    // The surrogate was asked once: the full requests went to their own clients, and just the
    // background one came here.
    EXPECT_EQ(settings->count("presentBasicLoginUI"), 1u);
}

}  // namespace
