// The board as publishers reach it: the dictionary form of a bulletin, and the service that hands
// what entitled clients post to the board's observer on the main queue.

#include <gtest/gtest.h>

#include "kestros/postrel/BoardService.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::postrel {
namespace {

using plist::Value;
using Log = std::vector<std::string>;

TEST(BulletinDictionaryTest, ReadsEveryKeyItKnows) {
    auto b = bulletinFromDictionary(Value::dictionary({{"bulletinID", Value("b-1")},
                                                       {"sectionID", Value("com.example.chat")},
                                                       {"publisherMatchID", Value("m-1")},
                                                       {"sectionMatchID", Value("com.example.chat.any")},
                                                       {"recordID", Value("r-1")},
                                                       {"sectionDisplayName", Value("Chat")},
                                                       {"title", Value("Juno")},
                                                       {"subtitle", Value("Lunch")},
                                                       {"message", Value("At noon?")},
                                                       {"date", Value(1000.5)},
                                                       {"recencyDate", Value::integer(int64_t(1001))},
                                                       {"clearable", Value(true)},
                                                       {"sectionSubtype", Value::integer(int64_t(2))}}));
    ASSERT_TRUE(b) << b.error().description();
    const PSTBulletin& r = **b;
    EXPECT_EQ(r.bulletinID, "b-1");
    EXPECT_EQ(r.sectionID, "com.example.chat");
    EXPECT_EQ(r.publisherMatchID, "m-1");
    EXPECT_EQ(r.sectionMatchID, "com.example.chat.any");
    EXPECT_EQ(r.recordID, "r-1");
    EXPECT_EQ(r.sectionDisplayName, "Chat");
    EXPECT_EQ(r.title + "/" + r.subtitle + "/" + r.message, "Juno/Lunch/At noon?");
    EXPECT_EQ(r.date, 1000.5);
    EXPECT_EQ(r.recencyDate, 1001);
    EXPECT_TRUE(r.clearable);
    EXPECT_EQ(r.sectionSubtype, 2);
    auto again = bulletinFromDictionary(dictionaryFromBulletin(r));
    ASSERT_TRUE(again);
    EXPECT_EQ(dictionaryFromBulletin(**again), dictionaryFromBulletin(r));
}

TEST(BulletinDictionaryTest, RefusesWhatIsNoBulletin) {
    auto with = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"bulletinID", Value("b-1")}, {"sectionID", Value("com.example.chat")}};
        for (auto& x : extra) {
            std::erase_if(e, [&](const plist::Entry& old) { return old.first == x.first; });
            e.push_back(x);
        }
        return Value::dictionary(e);
    };
    const std::vector<std::pair<const char*, Value>> cases = {
        {"no dictionary", Value::array({Value("b-1")})},
        {"no bulletin identifier", Value::dictionary({{"sectionID", Value("com.example.chat")}})},
        {"empty bulletin identifier", with({{"bulletinID", Value("")}})},
        {"no section", Value::dictionary({{"bulletinID", Value("b-1")}})},
        {"title of another type", with({{"title", Value::integer(int64_t(3))}})},
        {"clearable as a number", with({{"clearable", Value::integer(int64_t(1))}})},
        {"date as text", with({{"date", Value("yesterday")}})},
        {"date as a boolean", with({{"date", Value(true)}})},
        {"fractional subtype", with({{"sectionSubtype", Value(1.5)}})},
        {"unknown key", with({{"volume", Value::integer(int64_t(3))}})},
    };
    for (const auto& [name, value] : cases) EXPECT_FALSE(bulletinFromDictionary(value)) << name;
}

struct Recorder : PSTObserverDelegate {
    void observerAddBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("add " + b->bulletinID + " " + std::to_string(f) + " " + b->title);
    }
    void observerModifyBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("modify " + b->bulletinID + " " + std::to_string(f));
    }
    void observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("remove " + b->bulletinID + " " + std::to_string(f));
    }
    void observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr& b) override { log.push_back("gone " + b->bulletinID); }
    void observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(PSTObserver&, const PSTSectionParameters&, const std::string&) override {}
    Log log;
};

class BoardServerTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(GetParam());
        TidrelSectionIdentifierMapper::shared().removeAllMappings();
        observer_->setDelegate(delegate_);
        observer_->setObserverFeed(15);
        server_ = PSTBoardServer::start(observer_);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        if (client_) client_->invalidate();
        client_.reset();
        server_.reset();
        drain();
        TidrelSectionIdentifierMapper::shared().removeAllMappings();
        DeviceTest::TearDown();
    }
    void connect(bool entitled) {
        ASSERT_TRUE(kestros::testing::entitleSelf(
            entitled ? Value::dictionary({{kPSTBoardServiceName, Value(true)}}) : Value::dictionary({})));
        client_ = qpc::ObjectConnection::toService(kPSTBoardServiceName);
        ASSERT_TRUE(client_);
        client_->setRemoteObjectInterface(PSTBoardServiceInterface());
        client_->resume();
    }
    qpc::Proxy<PSTBoardServiceExportedInterface> board() { return client_->remoteObjectProxy<PSTBoardServiceExportedInterface>(); }
    static Value posted(const char* id, const char* title = "Juno") {
        return Value::dictionary({{"bulletinID", Value(id)}, {"sectionID", Value("com.example.chat")}, {"title", Value(title)}});
    }

    std::shared_ptr<PSTObserver> observer_ = std::make_shared<PSTObserver>();
    std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
    std::shared_ptr<PSTBoardServer> server_;
    qpc::ObjectConnection::Ptr client_;
};

TEST_P(BoardServerTest, WhatAnEntitledClientPostsReachesTheObserverInOrder) {
    connect(true);
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(posted("b-1"), uint64_t(13));
    board().call<&PSTBoardServiceExportedInterface::modifyBulletin>(posted("b-1"), uint64_t(1));
    // Off feed 1 only, then off the board: the observer hears both.
    board().call<&PSTBoardServiceExportedInterface::withdrawBulletin>(posted("b-1"), uint64_t(1));
    drain();
    EXPECT_EQ(delegate_->log, (Log{"add b-1 13 Juno", "modify b-1 1", "remove b-1 1", "gone b-1"}));
}

TEST_P(BoardServerTest, AClientWithoutTheEntitlementIsRefusedAndPostsNothing) {
    connect(false);
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(posted("b-1"), uint64_t(1));
    board().call<&PSTBoardServiceExportedInterface::addSectionMapping>(std::string("com.example.chat"),
                                                                        std::string("com.example.mirror.chat"),
                                                                        std::string("chat"));
    drain();
    EXPECT_TRUE(delegate_->log.empty());
    EXPECT_FALSE(TidrelSectionIdentifierMapper::shared().mappingWithLocalSectionID("com.example.chat"));
    EXPECT_TRUE(logs().contains("PSTBoardServer: refused pid"));
}

TEST_P(BoardServerTest, ABulletinThatDoesNotReadIsDroppedWithALogAndTheNextOneStillComes) {
    connect(true);
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(
        Value::dictionary({{"sectionID", Value("com.example.chat")}, {"title", Value("Private words")}}), uint64_t(1));
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(posted("b-2"), uint64_t(1));
    drain();
    EXPECT_EQ(delegate_->log, (Log{"add b-2 1 Juno"}));
    EXPECT_TRUE(logs().contains("PSTBoardServer: dropped a bulletin from pid"));
    EXPECT_FALSE(logs().contains("Private words")) << "bulletin texts stay out of the log";
}

TEST_P(BoardServerTest, SectionMappingsReachTheDistributorAndFetchesAreAnswered) {
    connect(true);
    board().call<&PSTBoardServiceExportedInterface::addSectionMapping>(std::string("com.example.chat"),
                                                                        std::string("com.example.mirror.chat"),
                                                                        std::string("chat"));
    board().call<&PSTBoardServiceExportedInterface::addSectionMapping>(std::string(""), std::string("com.example.x"),
                                                                        std::string("x"));
    drain();
    auto m = TidrelSectionIdentifierMapper::shared().mappingWithMirroredSectionID("com.example.mirror.chat");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->localSectionID, "com.example.chat");
    EXPECT_EQ(m->universalSectionID, "chat");
    EXPECT_FALSE(TidrelSectionIdentifierMapper::shared().mappingWithMirroredSectionID("com.example.x"));
    // A live board answers the fetch itself, later on the main queue.
    bool answered = false;
    observer_->getPrimaryAttachmentDataForBulletin(*bulletinFromDictionary(posted("b-3")),
                                                   [&](PSTAttachmentData d) { answered = !d; });
    EXPECT_FALSE(answered);
    drain();
    EXPECT_TRUE(answered);
    EXPECT_EQ(observer_->openAttachmentFetches(), 0u);
}

TEST_P(BoardServerTest, WhatTheBoardsOwnerClearsOrRemovesLeavesTheBoardAndTheObserverHearsIt) {
    connect(true);
    using I = PSTBoardServiceExportedInterface;
    auto clearable = [](const char* id, const char* match, bool c) {
        return Value::dictionary({{"bulletinID", Value(id)},
                                  {"sectionID", Value("com.example.chat")},
                                  {"publisherMatchID", Value(match)},
                                  {"clearable", Value(c)}});
    };
    board().call<&I::publishBulletin>(clearable("a-1", "m-a", true), uint64_t(13));
    board().call<&I::publishBulletin>(clearable("b-1", "m-b", true), uint64_t(13));
    board().call<&I::publishBulletin>(clearable("c-1", "m-c", false), uint64_t(1));
    // A new version takes the place of the old one.
    board().call<&I::modifyBulletin>(clearable("a-2", "m-a", true), uint64_t(13));
    drain();
    auto ids = [&] {
        std::vector<std::string> out;
        board().call<&I::copyBulletinIDs>([&](std::vector<std::string> v) { out = std::move(v); });
        drain();
        return out;
    };
    EXPECT_EQ(ids(), (Log{"a-2", "b-1", "c-1"}));
    delegate_->log.clear();
    observer_->removeBulletins({"b-1"}, "com.example.other");  // not in that section: stays
    observer_->removeBulletins({"b-1"}, "com.example.chat");
    drain();
    EXPECT_EQ(delegate_->log, (Log{"remove b-1 13", "gone b-1"}));
    observer_->clearSection("com.example.chat");  // the clearable ones only
    drain();
    EXPECT_EQ(delegate_->log, (Log{"remove b-1 13", "gone b-1", "remove a-2 13", "gone a-2"}));
    EXPECT_EQ(ids(), (Log{"c-1"}));
    board().call<&I::withdrawBulletin>(clearable("c-1", "m-c", false), uint64_t(1));
    // Taken off by the shell before: its publisher's withdrawal has nothing left to remove.
    board().call<&I::withdrawBulletin>(clearable("a-2", "m-a", true), uint64_t(13));
    drain();
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(delegate_->log, (Log{"remove b-1 13", "gone b-1", "remove a-2 13", "gone a-2", "remove c-1 1", "gone c-1"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, BoardServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InProcess" : "Socket"; });

}  // namespace
}  // namespace kestros::postrel
