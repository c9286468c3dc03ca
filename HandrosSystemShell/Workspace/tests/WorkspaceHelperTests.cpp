/*
 * Feeds shell lifecycle transactions (activation, suspension, shell activation, application exit)
 * through a WLXUIWorkspaceHelper and checks the navigation that comes back: what it holds, where
 * it leads and whether it animates. Most results are read from the navigation's context objects by
 * key, through two small readers that unwrap the stored std::any. A further test watches the
 * notifications around an activation. The notification centre, backlight and setup identifier are
 * reached through static calls, so they are not part of the fixture, and the tests undo or set
 * them again at their end.
 */
#include <gtest/gtest.h>

#include <any>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "WorkspaceTestSupport.h"
#include "kestros/notify/NotificationCenter.h"

namespace {

using kestros::scene::TransactionPtr;

class WorkspaceHelperTest : public WorkspaceTest {
protected:
    std::shared_ptr<WLXUIWorkspaceHelper> helper = std::make_shared<WLXUIWorkspaceHelper>();
    // Answers false, rather than failing, for a null navigation, a transaction of another class, a
    // missing key or a value of another type. The pointer form of std::any_cast matches the exact
    // stored type, so a value stored as a pointer to a derived transaction would not count. The
    // final comparison is pointer identity: the very transaction passed in must be inside, not an
    // equal one.
    static bool holds(const TransactionPtr& navigation, const char* key, const TransactionPtr& inner) {
        auto t = std::dynamic_pointer_cast<HDRSHLTransaction>(navigation);
        if (!t) return false;
        auto v = t->transactionContextObjectForKey(key);
        if (!v) return false;
        auto* p = std::any_cast<TransactionPtr>(&*v);
        return p && *p == inner;
    }
};

TEST_F(WorkspaceHelperTest, LifecycleTransactionsBecomeNavigationsHoldingTheWorkspacesTransaction) {
    installApp("com.example.nav");
    installApp("com.quillon.Whirlex");
    startShell(true);
    auto activation = HDRSHLActivateAppTransaction::create(app("com.example.nav"));
    ASSERT_TRUE(activation);
    auto nav = helper->transactionForActivateAppTransaction(activation);
    ASSERT_TRUE(nav);
    EXPECT_NE(nav, activation);
    EXPECT_TRUE(holds(nav, whirlex::WLXTransactionActivateAppTransactionKey, activation));

    // Passing through unwrapped takes both conditions, the shell's own bundle identifier and a
    // test URL. This pair meets both and gets its own pointer back; the next one has a test URL
    // but another application, and is still wrapped.
    auto shellTest = HDRSHLActivateAppTransaction::create(app("com.quillon.Whirlex"));
    ASSERT_TRUE(shellTest);
    shellTest->setUrl(std::string("test:clock"));
    EXPECT_EQ(helper->transactionForActivateAppTransaction(shellTest), shellTest) << "a test launch of the shell does not navigate";
    auto otherTest = HDRSHLActivateAppTransaction::create(app("com.example.nav"));
    otherTest->setUrl(std::string("test:x"));
    EXPECT_NE(helper->transactionForActivateAppTransaction(otherTest), otherTest);

    auto suspend = std::make_shared<HDRSHLSuspendAppTransaction>(app("com.example.nav"), nullptr);
    EXPECT_TRUE(holds(helper->transactionForSuspendAppTransaction(suspend), whirlex::WLXTransactionSuspendAppTransactionKey, suspend));
    auto shell = std::make_shared<HDRSHLActivateShellTransaction>(nullptr);
    EXPECT_TRUE(holds(helper->transactionForActivateShellTransaction(shell), whirlex::WLXTransactionActivateShellTransactionKey, shell));

    // An exit is looked for in another place than the transactions above: it must be the
    // navigation's single child, not a context object under a key. The size is asserted first
    // because the next line indexes element 0.
    auto exit = std::make_shared<HDRSHLAppExitedTransaction>(app("com.example.nav"), nullptr);
    auto cleanUp = helper->transactionForAppExitedTransaction(exit);
    ASSERT_TRUE(cleanUp);
    ASSERT_EQ(cleanUp->childTransactions().size(), 1u);
    EXPECT_EQ(cleanUp->childTransactions()[0], exit) << "the clean-up runs inside the navigation";
}

TEST_F(WorkspaceHelperTest, ActivationsAreAnnouncedWhenTheyComplete) {
    installApp("com.example.seen");
    startShell(true);
    std::vector<std::string> notices;
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    auto a = centre.addObserver(kWLXApplicationDidActivateNotification, nullptr, [&](auto&) { notices.push_back("activated"); });
    auto s = centre.addObserver(kWLXApplicationWillSuspendNotification, nullptr, [&](auto&) { notices.push_back("will suspend"); });
    // The block is empty, so nothing but the helper's observation of this transaction can lead to
    // a notice.
    auto t = whirlex::WLXNavigationHandlerTransaction::transactionWithBlock([] {});
    // This call comes before begin() because the helper has to be watching the transaction when it
    // completes. Notices must still be empty afterwards, which shows that announcing waits for
    // completion.
    helper->workspaceWillActivateApplication(*workspace, app("com.example.seen"), *t, false);
    EXPECT_TRUE(notices.empty());
    t->begin();
    // Completion is read only after drain(), so the checks do not depend on begin() finishing the
    // work before it returns.
    drain();
    ASSERT_TRUE(t->isComplete());
    EXPECT_EQ(notices, std::vector<std::string>{"activated"}) << "once the observed activation completes";
    // This transaction is a temporary that is never begun, so "will suspend" must come from the
    // call itself, unlike "activated", which waited for completion.
    helper->workspaceWillActivateSystemApplicationWithTransaction(*workspace, *std::make_shared<HDRSHLActivateShellTransaction>(nullptr));
    EXPECT_EQ(notices.back(), "will suspend");
    // Both handlers write to the local notices vector by reference, so they have to be gone before
    // it is.
    centre.removeObserver(a);
    centre.removeObserver(s);
}

}  // namespace

namespace {

// Gives null when the transaction is null or of another class, lacks the key, or holds another
// type under it. Callers can therefore assert on one result instead of checking each step.
whirlex::WLXNavigationRequestPtr requestOf(const TransactionPtr& t) {
    auto h = std::dynamic_pointer_cast<HDRSHLTransaction>(t);
    if (!h) return nullptr;
    auto v = h->transactionContextObjectForKey(whirlex::WLXTransactionNavigationRequestKey);
    if (!v) return nullptr;
    auto* p = std::any_cast<whirlex::WLXNavigationRequestPtr>(&*v);
    return p ? *p : nullptr;
}

// Navigations animate only while the screen is on; a test URL and the exit clean-up never do.
TEST_F(WorkspaceHelperTest, NavigationsAnimateOnlyWithTheScreenOnAndCarryTheirLocation) {
    installApp("com.example.anim");
    installApp("com.example.setup");
    startShell(true);
    whirlex::WLXNavigationHandler::setSetupApplicationBundleIdentifier("com.example.setup");
    // Each row holds a function rather than a finished transaction because it runs twice, once per
    // screen state, and each run needs a fresh one. The location must be the same in both runs;
    // animatedWhenOn applies only to the run with the screen on.
    struct Case {
        const char* name;
        std::function<TransactionPtr(WLXUIWorkspaceHelper&)> make;
        const char* location;
        bool animatedWhenOn;
    } cases[] = {
        {"activation", [this](WLXUIWorkspaceHelper& h) { return h.transactionForActivateAppTransaction(HDRSHLActivateAppTransaction::create(app("com.example.anim"))); },
         "application", true},
        {"test activation",
         [this](WLXUIWorkspaceHelper& h) {
             auto t = HDRSHLActivateAppTransaction::create(app("com.example.anim"));
             t->setUrl(std::string("test:scroll"));
             return h.transactionForActivateAppTransaction(t);
         },
         "application", false},
        {"shell", [](WLXUIWorkspaceHelper& h) { return h.transactionForActivateShellTransaction(std::make_shared<HDRSHLActivateShellTransaction>(nullptr)); },
         "Whirlex", true},
        {"suspension",
         [this](WLXUIWorkspaceHelper& h) {
             return h.transactionForSuspendAppTransaction(std::make_shared<HDRSHLSuspendAppTransaction>(app("com.example.anim"), nullptr));
         },
         "Whirlex", true},
        {"exit",
         [this](WLXUIWorkspaceHelper& h) {
             return h.transactionForAppExitedTransaction(std::make_shared<HDRSHLAppExitedTransaction>(app("com.example.anim"), nullptr));
         },
         "Whirlex", false},
    };
    for (bool on : {true, false}) {
        // Replaces the backlight's answer for the whole process, and must come before make() so
        // that the helper sees this pass's screen state. The lambda copies the flag, so it does
        // not refer to the loop variable.
        whirlex::WLXShellBacklight::install({.isOn = [on] { return on; }});
        for (auto& c : cases) {
            auto r = requestOf(c.make(*helper));
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(r->navigationLocation(), std::optional<std::string>(c.location)) << c.name;
            // For "activation" this expects true with the screen on (true && true) and false with
            // it off (false && true). For "exit" it expects false both times, since its flag is
            // false.
            EXPECT_EQ(r->animated(), on && c.animatedWhenOn) << c.name << (on ? " screen on" : " screen off");
        }
    }
    // Replaces the lambda left by the last pass, so the fixed "screen off" answer does not outlast
    // the loop.
    whirlex::WLXShellBacklight::install({});
    auto exitOf = [this](const char* id) {
        return requestOf(helper->transactionForAppExitedTransaction(std::make_shared<HDRSHLAppExitedTransaction>(app(id), nullptr)));
    };
    EXPECT_EQ(exitOf("com.example.anim")->userInfoBool(whirlex::WLXNavigationRequestAppExitedKey), true);
    EXPECT_FALSE(exitOf("com.example.anim")->userInfoBool(whirlex::WLXNavigationRequestCanRunDuringGuidelKey));
    // The two applications go through the same exitOf path and differ only in that this identifier
    // was registered as the setup application at the start of the test.
    EXPECT_EQ(exitOf("com.example.setup")->userInfoBool(whirlex::WLXNavigationRequestCanRunDuringGuidelKey), true)
        << "the setup application's exit may navigate during setup";
    whirlex::WLXNavigationHandler::setSetupApplicationBundleIdentifier("");
}

}  // namespace
