// The shell's own test bulletin source: the samples it publishes, what it answers the bulletin
// board's fetches, and how clears, removals, actions and the withdraw-all notification change
// what it keeps and what the board is told.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "Whirlex/Testing/WLXTestDataProvider.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace whirlex {
namespace {

using namespace kestros;

struct RecordingProxy : WLXDataProviderProxy {
    std::vector<std::pair<WLXBulletinRequest, unsigned>> added;
    std::vector<std::string> withdrawn;
    int invalidated = 0;
    void addBulletin(const WLXBulletinRequest& b, unsigned destinations) override { added.emplace_back(b, destinations); }
    void withdrawBulletinsWithRecordID(const std::string& id) override { withdrawn.push_back(id); }
    void invalidateBulletins() override { ++invalidated; }
};

struct Connection : WLXBulletinBoardConnection {
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
    std::vector<std::shared_ptr<WLXTestDataProvider>> registered;
    std::shared_ptr<WLXDataProviderProxy> addDataProvider(const std::shared_ptr<WLXTestDataProvider>& p) override {
        registered.push_back(p);
        return proxy;
    }
};

class TestDataProviderTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        WLXSetPostrelConnection(connection_);
        provider_ = WLXTestDataProvider::sharedInstance();
    }
    // Publishes n bulletins one second apart; answers their record identifiers.
    std::vector<std::string> publish(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            provider_->simulateBulletinWithTitle("T" + std::to_string(i), "S", "M");
            ids.push_back(provider_->bulletins().back().recordID);
            clock().advance(std::chrono::seconds(1));
        }
        return ids;
    }
    static std::set<std::string> ids(const std::vector<WLXBulletinRequest>& bs) {
        std::set<std::string> out;
        for (auto& b : bs) out.insert(b.recordID);
        return out;
    }
    std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
    std::shared_ptr<WLXTestDataProvider> provider_;
};

TEST_F(TestDataProviderTest, RegistersOnceWithTheConnectionAndWorksOnItsOwnQueue) {
    ASSERT_EQ(connection_->registered.size(), 1u);
    EXPECT_EQ(connection_->registered[0], provider_);
    EXPECT_EQ(WLXTestDataProvider::sharedInstance(), provider_);
    EXPECT_EQ(provider_->queue()->label(), "WLXTestDataProviderQueue");
    auto info = provider_->defaultSectionInfo();
    EXPECT_EQ(info.sectionID, "com.quillon.Whirlex.Testing");
    EXPECT_EQ(info.notificationCenterLimit, 5u);
    EXPECT_EQ(info.pushSettings, 45u);
    EXPECT_EQ(info.alertType, 2);
    EXPECT_EQ(info.displayName, "Whirlex Testing");
    EXPECT_EQ(provider_->dataProviders().size(), 1u);
}

TEST_F(TestDataProviderTest, SamplesWrapAfterSevenAndRecordNumbersCountFromOne) {
    for (int i = 0; i < 8; ++i) provider_->simulateBulletin();
    auto& added = connection_->proxy->added;
    ASSERT_EQ(added.size(), 8u);
    EXPECT_EQ(added[0].first.title, "This is a Test that should be multi line in the title");
    EXPECT_EQ(added[7].first.title, added[0].first.title) << "the eighth is the first sample again";
    EXPECT_NE(added[1].first.title, added[0].first.title);
    EXPECT_EQ(added[0].first.recordID, "1");
    EXPECT_EQ(added[1].first.recordID, "2");
    EXPECT_NE(added[0].first.publisherBulletinID, added[1].first.publisherBulletinID);
    const auto& b = added[0].first;
    EXPECT_EQ(added[0].second, 14u);
    EXPECT_EQ(b.sectionID, "com.quillon.Whirlex.Testing");
    EXPECT_TRUE(b.defaultDismissAction);
    ASSERT_EQ(b.supplementaryActions.size(), 1u);
    EXPECT_EQ(b.supplementaryActions[0].identifier, "TextAction");
    EXPECT_EQ(b.supplementaryActions[0].behavior, 1);
    EXPECT_EQ(b.supplementaryActions[0].activationMode, 1);
    EXPECT_EQ(b.supplementaryActions[0].appearanceTitle, "Text");
}

TEST_F(TestDataProviderTest, FetchesAnswerTheNewestWithinLimitAndSinceForTheirDestination) {
    auto all = publish(5);
    const double newest = time::wallSeconds() - 1;
    struct Case {
        const char* what;
        WLXBulletinRequestParameters p;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"destination without bit 2", {1 | 4 | 8, 10, std::nullopt}, {}},
        {"limit 0", {2, 0, std::nullopt}, {}},
        {"limit 3: the three newest", {2, 3, std::nullopt}, {all[2], all[3], all[4]}},
        {"since later than all", {2, 10, newest + 5}, {}},
        {"since between", {2, 10, newest - 1}, {all[3], all[4]}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ids(provider_->bulletinsWithRequestParameters(c.p, std::nullopt)), c.expected);
    }
}

TEST_F(TestDataProviderTest, ClearsRemovalsActionsAndWithdrawAllChangeWhatIsKeptAndTold) {
    auto all = publish(4);
    WLXBulletinRequest one;
    one.recordID = all[0];
    provider_->clearedInfoForBulletins({one});
    one.recordID = all[1];
    provider_->removeBulletins({one});
    EXPECT_EQ(ids(provider_->bulletins()), (std::set<std::string>{all[2], all[3]}));
    EXPECT_TRUE(connection_->proxy->withdrawn.empty()) << "the board is not told of removals";

    provider_->handleBulletinActionResponse({all[2], "", "TextAction", std::nullopt});
    EXPECT_EQ(connection_->proxy->withdrawn, std::vector<std::string>{all[2]});
    EXPECT_EQ(ids(provider_->bulletinsWithRequestParameters({2, 10, std::nullopt}, std::nullopt)),
              (std::set<std::string>{all[2], all[3]}))
        << "an answered bulletin stays with the provider";

    notify::NotificationCenter::defaultCenter().post(kWLXNotificationWithdrawTest);
    EXPECT_TRUE(provider_->bulletins().empty());
    EXPECT_EQ(connection_->proxy->invalidated, 1);

    notify::NotificationCenter::defaultCenter().post(kWLXNotificationTest);
    EXPECT_EQ(provider_->bulletins().size(), 1u);
    EXPECT_EQ(provider_->bulletins()[0].recordID, "5");
}

// The provider publishing to a real board in this process, as the running shell wires it.
struct BoardLog : postrel::PSTObserverDelegate {
    void observerAddBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr& b, uint64_t f) override {
        added.push_back(b);
        log.push_back("add " + b->recordID.value_or("") + " " + std::to_string(f));
    }
    void observerModifyBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(postrel::PSTObserver&, const postrel::PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("remove " + b->recordID.value_or("") + " " + std::to_string(f));
    }
    void observerRemoveBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(postrel::PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(postrel::PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(postrel::PSTObserver&, const postrel::PSTSectionParameters&,
                                              const std::string&) override {}
    std::vector<postrel::PSTBulletinPtr> added;
    std::vector<std::string> log;
};

class BoardConnectionTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        observer_->setDelegate(delegate_);
        observer_->setObserverFeed(15);
        WLXSetPostrelConnection(connection_);
        provider_ = WLXTestDataProvider::sharedInstance();
    }
    void TearDown() override {
        board_.reset();
        // The connection's fetches after an invalidation end here, not in the worker stop.
        settle();
        ThreadedDeviceTest::TearDown();
    }
    // The connection's queue has run what was sent to it, and the main queue what followed.
    void settle() {
        for (int i = 0; i < 2; ++i) {
            connection_->queue()->sync([] {});
            drain();
        }
    }
    void attach() {
        board_ = postrel::PSTBoardServer::start(observer_);
        ASSERT_TRUE(board_);
        connection_->attachBoard(board_);
        drain();
    }
    std::shared_ptr<postrel::PSTObserver> observer_ = std::make_shared<postrel::PSTObserver>();
    std::shared_ptr<BoardLog> delegate_ = std::make_shared<BoardLog>();
    std::shared_ptr<WLXBoardDataProviderConnection> connection_ = std::make_shared<WLXBoardDataProviderConnection>();
    std::shared_ptr<postrel::PSTBoardServer> board_;
    std::shared_ptr<WLXTestDataProvider> provider_;
};

TEST_F(BoardConnectionTest, WhatIsPublishedBeforeTheBoardIsUpGoesOutInOrderThenOnTheListAndAlertFeeds) {
    provider_->simulateBulletinWithTitle("Juno", "Lunch", "At noon?");
    provider_->simulateBulletinWithTitle("Odra", "Tea", "At four?");
    drain();
    EXPECT_EQ(connection_->pendingCount(), 2u);
    EXPECT_TRUE(delegate_->log.empty());
    attach();
    EXPECT_EQ(connection_->pendingCount(), 0u);
    provider_->simulateBulletinWithTitle("Bertil", "Walk", "At six?");
    drain();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"add 1 13", "add 2 13", "add 3 13"}));

    // The board's bulletin carries what the provider asked for.
    ASSERT_EQ(delegate_->added.size(), 3u);
    const auto& b = *delegate_->added[0];
    const auto request = provider_->bulletins()[0];
    EXPECT_EQ(b.sectionID, "com.quillon.Whirlex.Testing");
    EXPECT_EQ(b.bulletinID, request.publisherBulletinID);
    EXPECT_EQ(b.publisherMatchID, request.publisherBulletinID);
    EXPECT_EQ(b.date, request.date);
    EXPECT_EQ(b.title + "/" + b.subtitle + "/" + b.message, "Juno/Lunch/At noon?");
    EXPECT_EQ(b.sectionDisplayName, "Whirlex Testing");
    EXPECT_TRUE(b.clearable);
    EXPECT_TRUE(b.dismissAction);
    ASSERT_EQ(b.supplementaryActions.size(), 1u);
    EXPECT_EQ(b.supplementaryActions[0].identifier, "TextAction");
    EXPECT_EQ(b.supplementaryActions[0].behavior, 1);
    EXPECT_EQ(b.supplementaryActions[0].activationMode, 1);
    EXPECT_EQ(b.supplementaryActions[0].appearance.title, "Text");
}

TEST_F(BoardConnectionTest, ActionsAndWithdrawAllTakeBulletinsOffAndWhatTheShellClearsTheProviderForgets) {
    attach();
    for (int i = 0; i < 3; ++i) provider_->simulateBulletin();
    drain();
    delegate_->log.clear();
    // An answered bulletin leaves the board but stays with the provider.
    provider_->handleBulletinActionResponse({"1", "", "", std::nullopt});
    drain();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"remove 1 13"}));
    EXPECT_EQ(provider_->bulletins().size(), 3u);
    // The shell clears one on the board: the provider is told and forgets it.
    observer_->clearBulletins({delegate_->added[1]->bulletinID}, "com.quillon.Whirlex.Testing");
    drain();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"remove 1 13", "remove 2 13"}));
    ASSERT_EQ(provider_->bulletins().size(), 2u);
    EXPECT_EQ(provider_->bulletins()[1].recordID, "3");
    // The withdraw-all invalidates: the board then fetches (nothing) on the connection's queue.
    notify::NotificationCenter::defaultCenter().post(kWLXNotificationWithdrawTest);
    settle();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"remove 1 13", "remove 2 13", "remove 3 13"}));
    EXPECT_TRUE(provider_->bulletins().empty());
}

// The board hands the answer to an action of the provider's bulletin to the provider, on the
// connection's queue, with the bulletin's record: the provider withdraws that record.
TEST_F(BoardConnectionTest, AnActionResponseReachesTheProviderOnTheConnectionsQueueWithItsRecord) {
    attach();
    for (int i = 0; i < 3; ++i) provider_->simulateBulletin();
    drain();
    delegate_->log.clear();
    ASSERT_EQ(delegate_->added.size(), 3u);
    // While the connection's queue is busy the provider has not been told.
    std::promise<void> release;
    auto busy = release.get_future().share();
    connection_->queue()->async([busy] { busy.wait(); });
    const auto& second = *delegate_->added[1];
    observer_->sendResponse(second.responseForAction(second.supplementaryActions.at(0)));
    drain();
    EXPECT_TRUE(delegate_->log.empty());
    release.set_value();
    settle();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"remove 2 13"}));
    EXPECT_EQ(provider_->bulletins().size(), 3u) << "an answered bulletin stays with the provider";
    // The dismiss action of the first one, answered by the bulletin alone: the board finds its record.
    observer_->sendResponse(postrel::PSTResponse{delegate_->added[0]->bulletinID, "", {}});
    settle();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"remove 2 13", "remove 1 13"}));
}

// Invalidating takes the provider's bulletins off the board; the board then asks the provider for
// its notification-list bulletins, at most its section's limit (5), and lists what it answers.
TEST_F(BoardConnectionTest, InvalidatingAsksTheProviderAgainForItsListBulletinsUpToItsSectionLimit) {
    attach();
    for (int i = 0; i < 7; ++i) {
        provider_->simulateBulletin();
        clock().advance(std::chrono::seconds(1));
    }
    drain();
    const auto& newest = *delegate_->added.at(6);
    observer_->sendResponse(newest.responseForAction(newest.supplementaryActions.at(0)));  // record 7 leaves the board
    settle();
    delegate_->log.clear();
    delegate_->added.clear();
    connection_->invalidateBulletins(provider_);
    settle();
    std::multiset<std::string> removed, added;
    for (const auto& line : delegate_->log) (line.rfind("remove ", 0) == 0 ? removed : added).insert(line);
    EXPECT_EQ(removed, (std::multiset<std::string>{"remove 1 13", "remove 2 13", "remove 3 13", "remove 4 13",
                                                   "remove 5 13", "remove 6 13"}));
    // Newest first, the answered one too: the provider still keeps it.
    std::vector<std::string> records;
    for (const auto& b : delegate_->added) records.push_back(b->recordID.value_or(""));
    EXPECT_EQ(records, (std::vector<std::string>{"7", "6", "5", "4", "3"}));
    EXPECT_EQ(added, (std::multiset<std::string>{"add 7 1", "add 6 1", "add 5 1", "add 4 1", "add 3 1"}));

    // The withdraw-all notification empties the provider first: the board's fetch finds nothing.
    delegate_->log.clear();
    delegate_->added.clear();
    notify::NotificationCenter::defaultCenter().post(kWLXNotificationWithdrawTest);
    settle();
    EXPECT_EQ(delegate_->log.size(), 5u);
    EXPECT_TRUE(delegate_->added.empty());
}

}  // namespace
}  // namespace whirlex
