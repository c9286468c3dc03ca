// The shell's own test bulletin source: the samples it publishes, what it answers the bulletin
// board's fetches, and how clears, removals, actions and the withdraw-all notification change
// what it keeps and what the board is told.

#include <gtest/gtest.h>

#include <set>

#include "Whirlex/Testing/WLXTestDataProvider.h"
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

    provider_->handleBulletinActionResponse(all[2]);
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

}  // namespace
}  // namespace whirlex
