#include <gtest/gtest.h>

#include <any>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "WorkspaceTestSupport.h"
#include "kestros/notify/NotificationCenter.h"

namespace {

using kestros::scene::TransactionPtr;

class WorkspaceHelperTest : public WorkspaceTest {
protected:
    std::shared_ptr<WLXUIWorkspaceHelper> helper = std::make_shared<WLXUIWorkspaceHelper>();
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
    auto t = whirlex::WLXNavigationHandlerTransaction::transactionWithBlock([] {});
    helper->workspaceWillActivateApplication(*workspace, app("com.example.seen"), *t, false);
    EXPECT_TRUE(notices.empty());
    t->begin();
    drain();
    ASSERT_TRUE(t->isComplete());
    EXPECT_EQ(notices, std::vector<std::string>{"activated"}) << "once the observed activation completes";
    helper->workspaceWillActivateSystemApplicationWithTransaction(*workspace, *std::make_shared<HDRSHLActivateShellTransaction>(nullptr));
    EXPECT_EQ(notices.back(), "will suspend");
    centre.removeObserver(a);
    centre.removeObserver(s);
}

}  // namespace
