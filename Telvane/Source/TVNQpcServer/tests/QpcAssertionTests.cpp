#include <gtest/gtest.h>

#include "Telvane/Source/TVNQpcServer/JetsamQpcAssertion.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "kestros/launch/CheckIn.h"

namespace telvane::testing {
namespace {

using namespace kestros::qpc;

// A kind that records its hooks and can refuse holders.
class RecordingAssertion : public TVNQpcAssertion<RecordingAssertion> {
public:
    static std::shared_ptr<RecordingAssertion> create() { return make_shared_ptr(); }
    std::vector<std::string> hooks() const {
        return execute_sync([this] { return hooks_; });
    }
    void setRefuse(bool refuse) {
        execute_sync([&] { refuse_ = refuse; });
    }

protected:
    void onAllReleased_sync() override {
        hooks_.push_back("allReleased");
        getLogger().log(fku::level::kInfo, "test hook: all released");
    }
    void onRemoval_sync(const qpc_object_t&, const Holder& holder) override { hooks_.push_back("remove:" + holder.holderName); }
    bool onAddition_sync(const qpc_object_t&, const std::string& holderName) override {
        hooks_.push_back("add:" + holderName);
        return !refuse_;
    }

private:
    friend class TVNQpcAssertion<RecordingAssertion>;
    RecordingAssertion() : TVNQpcAssertion("recording", "qpc") {}
    std::vector<std::string> hooks_;
    bool refuse_ = false;
};

class QpcAssertionTest : public QpcServerTest {
protected:
    void SetUp() override {
        QpcServerTest::SetUp();
        kind = RecordingAssertion::create();
        server().addAssertion(kind);
        drain();
    }
    qpc_connection_t serverSideOf(const std::shared_ptr<QpcTestClient>& client) {
        qpc_connection_t out;
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t& c, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client->pid()) out = c;
            });
        });
        return out;
    }
    std::shared_ptr<RecordingAssertion> kind;
};

TEST_F(QpcAssertionTest, FirstHolderLogsAcquiredAndSecondOnlyItsHolderLine) {
    auto a = connect();
    auto b = connect();
    server().addClientAssertion("recording", serverSideOf(a), "holderA");
    drain();
    EXPECT_EQ(loggedCount("Assertion recording being acquired, Calling 0 call back(s)"), 1u);
    EXPECT_EQ(loggedCount("Assertion recording being acquired, Calling 0 per assertion call back(s)"), 1u);
    server().addClientAssertion("recording", serverSideOf(b), "holderB");
    drain();
    EXPECT_EQ(loggedCount("Assertion recording being acquired, Calling 0 call back(s)"), 1u);
    EXPECT_EQ(loggedCount("Assertion recording being acquired, Calling 0 per assertion call back(s)"), 2u);
    EXPECT_TRUE(logged("Assertion 'holderB' added=1; total assertion count is now 2"));
    EXPECT_EQ(server().getAssertionHolderNames("recording"), (std::vector<std::string>{"holderA", "holderB"}));
}

TEST_F(QpcAssertionTest, LastRemovalCallsAllReleasedBeforeTheRelinquishedLine) {
    auto a = connect();
    server().addClientAssertion("recording", serverSideOf(a), "holderA");
    drain();
    clearLogged();
    server().removeClientAssertion("recording", serverSideOf(a));
    drain();
    EXPECT_EQ(kind->hooks(), (std::vector<std::string>{"add:holderA", "remove:holderA", "allReleased"}));
    auto lines = loggedLines();
    auto removed = std::find(lines.begin(), lines.end(), "Assertion 'holderA' removed; total assertion count is now 0");
    auto released = std::find(lines.begin(), lines.end(), "test hook: all released");
    auto relinquished =
        std::find(lines.begin(), lines.end(), "Assertion recording being relinquished, Calling 0 call back(s)");
    ASSERT_NE(relinquished, lines.end());
    EXPECT_LT(removed, released);
    EXPECT_LT(released, relinquished);
    EXPECT_TRUE(server().getAssertionHolderNames("recording").empty());
}

TEST_F(QpcAssertionTest, AdditionForAnUntrackedConnectionChangesNothingButCallsAllReleased) {
    auto a = connect();
    qpc_connection_t gone = serverSideOf(a);
    a->cancel();
    drain();
    server().addClientAssertion("recording", gone, "late");
    drain();
    EXPECT_EQ(kind->hooks(), (std::vector<std::string>{"allReleased"}));
    EXPECT_TRUE(server().getAssertionHolderNames("recording").empty());
}

TEST_F(QpcAssertionTest, RefusedAdditionLeavesHoldersUnchanged) {
    auto a = connect();
    kind->setRefuse(true);
    server().addClientAssertion("recording", serverSideOf(a), "refused");
    drain();
    EXPECT_TRUE(logged("Assertion 'refused' added=0; total assertion count is now 0"));
    EXPECT_TRUE(server().getAssertionHolderNames("recording").empty());
}

TEST_F(QpcAssertionTest, UnknownNamesAreDroppedWithoutCreatingEntries) {
    auto a = connect();
    server().addClientAssertion("nonesuch", serverSideOf(a), "x");
    server().removeClientAssertion("nonesuch", serverSideOf(a));
    drain();
    EXPECT_TRUE(logged("TVNQpcServer has no assertion named 'nonesuch'; dropping addition for client"));
    EXPECT_TRUE(server().getAssertionHolderNames("nonesuch").empty());
    EXPECT_TRUE(server().getAssertionHolderNames("nonesuch").empty());
}

TEST_F(QpcAssertionTest, ClosingConnectionReleasesEveryHoldingOfEveryAssertion) {
    auto a = connect();
    auto b = connect();
    const qpc_connection_t sideA = serverSideOf(a);
    server().addClientAssertion("recording", sideA, "a1");
    server().addClientAssertion("recording", serverSideOf(b), "b1");
    server().addClientAssertion("recording", sideA, "a2");
    server().addClientAssertion("jetsam", sideA, "a-jetsam1");
    server().addClientAssertion("jetsam", sideA, "a-jetsam2");
    drain();
    a->cancel();
    drain();
    EXPECT_EQ(server().getAssertionHolderNames("recording"), (std::vector<std::string>{"b1"}));
    EXPECT_TRUE(server().getAssertionHolderNames("jetsam").empty());
}

class JetsamTest : public QpcServerTest {
protected:
    bool launchOnDemand() const override { return true; }
    qpc_connection_t serverSideOf(const std::shared_ptr<QpcTestClient>& client) {
        qpc_connection_t out;
        server().execute_sync([&] {
            server().forEachClient_sync([&](const qpc_connection_t& c, TVNQpcServer::ClientInfo& info) {
                if (info.proc && info.proc->pid == client->pid()) out = c;
            });
        });
        return out;
    }
};

TEST_F(JetsamTest, EveryHolderKeepsOneTransactionOpen) {
    const size_t before = kestros::launch::transactionCount();
    auto a = connect();
    auto b = connect();
    server().addClientAssertion("jetsam", serverSideOf(a), "clientA");
    server().addClientAssertion("jetsam", serverSideOf(b), "clientB");
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before + 2);
    EXPECT_TRUE(logged("clientA adding a jetsam assertion."));
    server().removeClientAssertion("jetsam", serverSideOf(a));
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    EXPECT_TRUE(logged("clientA is releasing a jetsam assertion."));
    EXPECT_FALSE(logged("All jetsam assertions complete."));
    b->cancel();
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_TRUE(logged("All jetsam assertions complete."));
}

TEST_F(QpcServerTest, JetsamWithoutLaunchOnDemandOnlyCountsHolders) {
    const size_t before = kestros::launch::transactionCount();
    auto a = connect();
    qpc_connection_t side = serverSideOf(*a);
    server().addClientAssertion("jetsam", side, "clientA");
    drain();
    EXPECT_EQ(server().getAssertionHolderNames("jetsam"), (std::vector<std::string>{"clientA"}));
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    a->cancel();
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_FALSE(logged("adding a jetsam assertion."));
    EXPECT_FALSE(logged("All jetsam assertions complete."));
    EXPECT_TRUE(logged("Assertion 'clientA' removed; total assertion count is now 0"));
}

}  // namespace
}  // namespace telvane::testing
