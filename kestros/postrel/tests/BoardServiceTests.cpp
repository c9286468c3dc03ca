// The board as publishers reach it: the dictionary form of a bulletin, and the service that hands
// what entitled clients post to the board's observer on the main queue.

#include <gtest/gtest.h>

#include <mutex>

#include "kestros/postrel/BoardService.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Surface.h"

namespace kestros::postrel {
namespace {

using plist::Value;
using Log = std::vector<std::string>;

// Tests the board from its dictionary forms up to the running service. The first tests turn
// bulletins, actions and responses into property list values and back, and offer malformed ones
// that must be refused. The fixture then starts a server with a recording observer, connects a
// client over one of two transports, and posts through a proxy or directly as a local provider.
// Calls and deliveries are queued, so a test drains before it reads the recorder's log, whose
// lines give the exact order of events. Later tests follow the way back: clearing, expiry, held
// publication, and responses to the publisher.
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
                                                       {"sectionSubtype", Value::integer(int64_t(2))},
                                                       {"remoteNotification", Value(R"({"aps": {"alert": "Hi"}})")},
                                                       {"localNotification", Value("<plist/>")}}));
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
    EXPECT_EQ(r.contextString(kPSTBulletinContextRemoteNotificationKey), R"({"aps": {"alert": "Hi"}})");
    EXPECT_EQ(r.contextString(kPSTBulletinContextLocalNotificationKey), "<plist/>");
    EXPECT_FALSE(r.contextNumber(kPSTBulletinContextReceptionDateKey)) << "only the board stamps it";
    // The round trip is compared as dictionaries: a field that either direction loses or alters
    // would make the second dictionary differ from the first.
    auto again = bulletinFromDictionary(dictionaryFromBulletin(r));
    ASSERT_TRUE(again);
    EXPECT_EQ(dictionaryFromBulletin(**again), dictionaryFromBulletin(r));
}

TEST(BulletinDictionaryTest, RefusesWhatIsNoBulletin) {
    // Starts from the smallest valid bulletin and lets an extra entry replace the base entry of
    // the same key. An empty bulletinID thus stands in place of "b-1" rather than beside it, and
    // the case tests the value, not a duplicate key.
    auto with = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"bulletinID", Value("b-1")}, {"sectionID", Value("com.example.chat")}};
        for (auto& x : extra) {
            std::erase_if(e, [&](const plist::Entry& old) { return old.first == x.first; });
            e.push_back(x);
        }
        return Value::dictionary(e);
    };
    // Cases built with the helper differ from a valid bulletin in one respect, so a refusal can be
    // traced to it. Those about limits go one past the constant, the smallest size that must fail.
    // Number and boolean are distinct types in both directions: 1 is no clearable flag and true is
    // no date.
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
        {"attachment as text", with({{"attachment", Value("picture.png")}})},
        {"empty attachment", with({{"attachment", Value::data(plist::Bytes{})}})},
        {"attachment over the limit", with({{"attachment", Value::data(plist::Bytes(kPSTMaxAttachmentBytes + 1, 0x89))}})},
        {"negative attachment type", with({{"primaryAttachmentType", Value::integer(int64_t(-1))}})},
        {"remote notification as a dictionary", with({{"remoteNotification", Value::dictionary({})}})},
        {"empty local notification", with({{"localNotification", Value("")}})},
        {"notification over the limit",
         with({{"remoteNotification", Value(std::string(kPSTMaxNotificationPayloadBytes + 1, 'x'))}})},
        {"a reception date of the poster's", with({{"receptionDate", Value(5.0)}})},
        {"bulletin identifier over the limit", with({{"bulletinID", Value(std::string(kPSTMaxIdentifierLength + 1, 'b'))}})},
        {"action as text", with({{"dismissAction", Value("Close")}})},
        {"action without identifier", with({{"dismissAction", Value::dictionary({{"title", Value("Close")}})}})},
        {"action with an unknown key", with({{"defaultAction", Value::dictionary({{"identifier", Value("a")},
                                                                                   {"launchURL", Value("x:")}})}})},
        {"action mode as text", with({{"dismissAction", Value::dictionary({{"identifier", Value("a")},
                                                                           {"activationMode", Value("quiet")}})}})},
        {"supplementary actions as a dictionary", with({{"supplementaryActions", Value::dictionary({})}})},
        {"supplementary actions over the limit",
         with({{"supplementaryActions",
                Value::array(std::vector<Value>(kPSTMaxBulletinActions + 1, Value::dictionary({{"identifier", Value("a")}})))}})},
    };
    // The case name is printed on failure, since the loop runs on and the line number alone would
    // not tell the cases apart.
    for (const auto& [name, value] : cases) EXPECT_FALSE(bulletinFromDictionary(value)) << name;
}

// Covers the three places an action can sit. The default action has no title and the dismiss
// action no mode, so those entries are optional, while the refusal cases above show that the
// identifier is not.
TEST(BulletinDictionaryTest, ActionsCrossByIdentifierTitleAndMode) {
    auto b = bulletinFromDictionary(Value::dictionary(
        {{"bulletinID", Value("b-1")},
         {"sectionID", Value("com.example.chat")},
         {"dismissAction", Value::dictionary({{"identifier", Value("Close")}, {"title", Value("Close")}})},
         {"defaultAction", Value::dictionary({{"identifier", Value("View")}})},
         {"supplementaryActions", Value::array({Value::dictionary({{"identifier", Value("Snooze")},
                                                                   {"title", Value("Later")},
                                                                   {"activationMode", Value::integer(int64_t(1))}})})}}));
    ASSERT_TRUE(b) << b.error().description();
    // Both pointers are asserted before they are followed below; a missing action would otherwise
    // crash the run instead of failing this test.
    ASSERT_TRUE((*b)->dismissAction && (*b)->defaultAction);
    EXPECT_EQ((*b)->dismissAction->identifier, "Close");
    EXPECT_EQ((*b)->dismissAction->appearance.title, "Close");
    EXPECT_EQ((*b)->defaultAction->identifier, "View");
    ASSERT_EQ((*b)->supplementaryActions.size(), 1u);
    EXPECT_EQ((*b)->supplementaryActions[0].appearance.title, "Later");
    EXPECT_EQ((*b)->supplementaryActions[0].activationMode, 1);
    // Repeats the round trip with actions present, so the writing side must put back titles, modes
    // and the supplementary list in a form the reader accepts.
    auto again = bulletinFromDictionary(dictionaryFromBulletin(**b));
    ASSERT_TRUE(again);
    EXPECT_EQ(dictionaryFromBulletin(**again), dictionaryFromBulletin(**b));
}

// The response is filled beyond its three constructor values so that action type, activation,
// section and record also have to survive the crossing; comparing whole values catches a field
// forgotten on either side.
TEST(BoardResponseDictionaryTest, AResponseCrossesWholeAndWhatIsNoResponseIsRefused) {
    PSTResponse r{"b-1", "Close", std::string("On my way")};
    r.actionType = kPSTBulletinActionTypeAcknowledge;
    r.activated = true;
    r.sectionID = "com.example.chat";
    r.recordID = "7";
    auto back = responseFromDictionary(dictionaryFromResponse(r));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, r);
    // A response needs no more than its bulletin identifier, so the base has one entry. As with
    // bulletins, an extra entry replaces the base entry of the same key.
    auto with = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"bulletinID", Value("b-1")}};
        for (auto& x : extra) {
            std::erase_if(e, [&](const plist::Entry& old) { return old.first == x.first; });
            e.push_back(x);
        }
        return Value::dictionary(e);
    };
    const std::pair<const char*, Value> cases[] = {
        {"no dictionary", Value("b-1")},
        {"no bulletin", Value::dictionary({{"actionID", Value("Close")}})},
        {"empty bulletin", with({{"bulletinID", Value("")}})},
        {"bulletin over the limit", with({{"bulletinID", Value(std::string(kPSTMaxIdentifierLength + 1, 'b'))}})},
        {"action as a number", with({{"actionID", Value::integer(int64_t(3))}})},
        {"fractional action type", with({{"actionType", Value(1.5)}})},
        {"negative action type", with({{"actionType", Value::integer(int64_t(-1))}})},
        {"activated as a number", with({{"activated", Value::integer(int64_t(1))}})},
        {"context over the limit", with({{"context", Value(std::string(kPSTMaxNotificationPayloadBytes + 1, 'x'))}})},
        {"unknown key", with({{"volume", Value::integer(int64_t(3))}})},
    };
    for (const auto& [name, value] : cases) EXPECT_FALSE(responseFromDictionary(value)) << name;
    // A list of identifiers taken off is judged as a whole: one empty or overlong entry spoils it,
    // and so does one entry too many, even when each entry is valid by itself.
    EXPECT_TRUE(PSTValidTakenOffBulletinIDs({"a", "b"}));
    EXPECT_FALSE(PSTValidTakenOffBulletinIDs({"a", ""}));
    EXPECT_FALSE(PSTValidTakenOffBulletinIDs({std::string(kPSTMaxIdentifierLength + 1, 'a')}));
    EXPECT_FALSE(PSTValidTakenOffBulletinIDs(std::vector<std::string>(kPSTMaxTakenOffBulletinIDs + 1, "a")));
}

// An attachment without a type gets type 1, and a given type such as 3 wins over that default. A
// type without bytes is kept on the bulletin although there is no attachment, and with neither the
// type stays 0.
TEST(BulletinDictionaryTest, AnAttachmentIsAnImageUnlessItsTypeIsGiven) {
    auto with = [](std::vector<plist::Entry> extra) {
        std::vector<plist::Entry> e{{"bulletinID", Value("b-1")}, {"sectionID", Value("com.example.chat")}};
        e.insert(e.end(), extra.begin(), extra.end());
        return Value::dictionary(e);
    };
    const auto bytes = plist::Bytes{0x89, 'P', 'N', 'G'};
    struct Case {
        Value dictionary;
        int64_t type;
        bool attachment;
    } cases[] = {
        {with({{"attachment", Value::data(bytes)}}), 1, true},
        {with({{"attachment", Value::data(bytes)}, {"primaryAttachmentType", Value::integer(int64_t(3))}}), 3, true},
        {with({{"primaryAttachmentType", Value::integer(int64_t(1))}}), 1, false},
        {with({}), 0, false},
    };
    for (const auto& c : cases) {
        auto b = bulletinFromDictionary(c.dictionary);
        ASSERT_TRUE(b) << b.error().description();
        EXPECT_EQ((*b)->primaryAttachmentType, c.type);
        // The bytes are read from the dictionary by a separate call and the type from the
        // bulletin, so the two results are checked apart.
        auto a = attachmentFromDictionary(c.dictionary);
        EXPECT_EQ(bool(a), c.attachment);
        if (a) {
            EXPECT_EQ(*a, bytes);
        }
    }
}

TEST(BulletinDictionaryTest, DestinationsReachTheirFeeds) {
    // Destination bit 2 becomes feed bit 1, bits 4 and 8 keep their value, and bits 1 and 16 reach
    // no feed. So 14 = 2 + 4 + 8 gives 1 + 4 + 8 = 13, the feed mask used by many of the tests
    // below.
    const std::pair<uint64_t, uint64_t> cases[] = {{14, 13}, {2, 1}, {4, 4}, {8, 8}, {1, 0}, {0, 0}, {16, 0}};
    for (auto [destinations, feed] : cases) EXPECT_EQ(PSTFeedForPublisherDestinations(destinations), feed) << destinations;
}

// Writes one text line per callback, so a test can compare the whole sequence at once and an
// unexpected extra call fails it too. Added and modified bulletins are also kept as objects, for
// checks that need more than identifier, feeds and title.
struct Recorder : PSTObserverDelegate {
    void observerAddBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("add " + b->bulletinID + " " + std::to_string(f) + " " + b->title);
        received.push_back(b);
    }
    void observerModifyBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("modify " + b->bulletinID + " " + std::to_string(f));
        received.push_back(b);
    }
    void observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override {
        log.push_back("remove " + b->bulletinID + " " + std::to_string(f));
    }
    void observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr& b) override { log.push_back("gone " + b->bulletinID); }
    // The identifiers arrive in a std::set, so the line lists them in sorted order whatever order
    // the bulletins were posted in.
    void observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>& ids) override {
        std::string line = "invalidated";
        for (const auto& id : ids) line += " " + id;
        log.push_back(line);
    }
    void observerPurgeReferencesToBulletinID(PSTObserver&, const std::string& id) override { log.push_back("purge " + id); }
    void observerNoteSectionParametersChanged(PSTObserver&, const PSTSectionParameters&, const std::string&) override {}
    // Composes as the shell does: the width it is given, one point more in height.
    bool observerShouldFetchAttachmentImageBeforeBulletinDelivery(PSTObserver&) override { return true; }
    bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(PSTObserver&) override { return true; }
    std::optional<PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(PSTObserver&,
                                                                                                  int64_t) override {
        // Fixes the width at 60 points and holds width to height between 2:3 and 3:2, at two
        // pixels a point. An image wider than 3:2 therefore gets a thumbnail 60 / 1.5 = 40 points
        // high.
        PSTThumbnailSizeConstraints c;
        c.fixedWidth = 60;
        c.minAspectRatio = 2.0f / 3.0f;
        c.maxAspectRatio = 1.5f;
        c.thumbnailScale = 2;
        return c;
    }
    PSTSize observerComposedAttachmentSize(PSTObserver&, int64_t, double w, double h, const std::string& key) override {
        // The log line proves that composing took place and when, relative to the delivery of the
        // same bulletin. The extra point of height keeps the composed size, 41, distinct from the
        // thumbnail height, 40.
        log.push_back("size " + key);
        return {w, h + 1};
    }
    Log log;
    std::vector<PSTBulletinPtr> received;
};

// A PNG of w x h grey pixels.
plist::Bytes greyPNG(int w, int h) {
    // A failed encoding yields empty bytes rather than an error, so a caller sees it later as a
    // bulletin that is refused or has no image.
    auto png = ui::encodePNG(ui::Surface::make(w, h, 0xFF808080));
    return png ? *png : plist::Bytes{};
}

// Runs each test once per transport; the boolean parameter picks between them. The observer and
// its recorder exist from construction, the server from SetUp, but the client only after a test
// calls connect(), which suits tests that publish locally and need none.
class BoardServerTest : public kestros::testing::DeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The transport is chosen before the server starts and before a client connects, so both
        // ends use the same one.
        qpc::testing::useInProcessTransport(GetParam());
        // The mapper is shared by the process. It is emptied before and after each test, so that a
        // mapping added by one cannot satisfy or break another.
        TidrelSectionIdentifierMapper::shared().removeAllMappings();
        observer_->setDelegate(delegate_);
        // 15 sets feed bits 1, 2, 4 and 8, so the observer hears of bulletins on feeds such as 13
        // or 1 without a test having to choose.
        observer_->setObserverFeed(15);
        server_ = PSTBoardServer::start(observer_);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        // The client is closed before the server, and the drain lets work still queued by both run
        // while the recorder is alive. A test that never connected has no client, hence the check.
        if (client_) client_->invalidate();
        client_.reset();
        server_.reset();
        drain();
        TidrelSectionIdentifierMapper::shared().removeAllMappings();
        DeviceTest::TearDown();
    }
    // A publisher hearing what the wearer answers to its bulletins.
    struct Publisher : PSTBoardPublisherExportedInterface {
        void didReceiveResponse(Value response) override {
            // The test reads these lists under the same mutex, since a call from the board may
            // arrive on another thread than the one making the checks.
            std::lock_guard lock(m);
            responses.push_back(std::move(response));
        }
        void bulletinsTakenOff(std::vector<std::string> ids) override {
            std::lock_guard lock(m);
            takenOff.push_back(std::move(ids));
        }
        std::mutex m;
        std::vector<Value> responses;
        std::vector<std::vector<std::string>> takenOff;
    };
    void connect(bool entitled, std::shared_ptr<Publisher> publisher = nullptr) {
        // The entitlement is settled before the connection opens, as the board judges the client
        // by it. Passing false sets an empty dictionary, which also replaces whatever an earlier
        // test granted.
        ASSERT_TRUE(kestros::testing::entitleSelf(
            entitled ? Value::dictionary({{kPSTBoardServiceName, Value(true)}}) : Value::dictionary({})));
        client_ = connectPublisher(publisher);
        ASSERT_TRUE(client_);
    }
    // Makes a connection without touching the fixture's client, so a test can hold a second one of
    // its own and has to invalidate it itself. Without a publisher nothing is exported, and the
    // board has no object to call back on.
    static qpc::ObjectConnection::Ptr connectPublisher(std::shared_ptr<Publisher> publisher) {
        auto c = qpc::ObjectConnection::toService(kPSTBoardServiceName);
        if (!c) return nullptr;
        c->setRemoteObjectInterface(PSTBoardServiceInterface());
        if (publisher) {
            c->setExportedInterface(PSTBoardPublisherInterface());
            c->setExportedObject<PSTBoardPublisherExportedInterface>(publisher);
        }
        // Resuming comes last: both interfaces and the exported object have to be in place before
        // messages start to flow.
        c->resume();
        return c;
    }
    // Reads client_ without a check, so connect() must have succeeded earlier in the test.
    qpc::Proxy<PSTBoardServiceExportedInterface> board() { return client_->remoteObjectProxy<PSTBoardServiceExportedInterface>(); }
    // Gives no publisherMatchID and no recordID, so bulletins made here are told apart by their
    // bulletinID alone.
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
    // The three calls are queued on one connection without a drain in between, so the log also
    // proves that the board handles them in the order they were sent.
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(posted("b-1"), uint64_t(13));
    board().call<&PSTBoardServiceExportedInterface::modifyBulletin>(posted("b-1"), uint64_t(1));
    // Off feed 1 only, then off the board: the observer hears both.
    board().call<&PSTBoardServiceExportedInterface::withdrawBulletin>(posted("b-1"), uint64_t(1));
    drain();
    EXPECT_EQ(delegate_->log, (Log{"add b-1 13 Juno", "modify b-1 1", "remove b-1 1", "gone b-1"}));
    // Each version carries when the board took it, which the shell's handling is measured from.
    ASSERT_EQ(delegate_->received.size(), 2u);
    for (const auto& b : delegate_->received)
        EXPECT_EQ(b->contextNumber(kPSTBulletinContextReceptionDateKey), time::wallSeconds());
}

TEST_P(BoardServerTest, AClientWithoutTheEntitlementIsRefusedAndPostsNothing) {
    connect(false);
    // Making the call raises no error at the client. The refusal shows only in its effects: an
    // empty recorder, no mapping and a line in the log.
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
    // This dictionary lacks a bulletinID, so reading fails at the board. The title is a marker
    // text that the last check searches for in the log.
    board().call<&PSTBoardServiceExportedInterface::publishBulletin>(
        Value::dictionary({{"sectionID", Value("com.example.chat")}, {"title", Value("Private words")}}), uint64_t(1));
    // Sent over the same connection, which shows that an unreadable bulletin does not cost the
    // client its connection.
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
    // An empty local section identifier makes the mapping unusable; the lookup of com.example.x
    // below finds nothing.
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
    // The flag becomes true only if the handler runs and brings no data, so it proves both the
    // answer and that b-3, never published, has no attachment. The count of open fetches must fall
    // back to 0 after it.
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
    // The match identifier ties versions together: a-1 and a-2 share m-a, so the second replaces
    // the first although their bulletin identifiers differ.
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
    // The reply comes through a handler that writes to a local vector, so the drain must happen
    // inside the lambda, before that vector is returned.
    auto ids = [&] {
        std::vector<std::string> out;
        board().call<&I::copyBulletinIDs>([&](std::vector<std::string> v) { out = std::move(v); });
        drain();
        return out;
    };
    EXPECT_EQ(ids(), (Log{"a-2", "b-1", "c-1"}));
    // Drops the lines of the three adds and the modification, so that the comparisons below hold
    // removals alone.
    delegate_->log.clear();
    observer_->removeBulletins({"b-1"}, "com.example.other");  // not in that section: stays
    observer_->removeBulletins({"b-1"}, "com.example.chat");
    drain();
    EXPECT_EQ(delegate_->log, (Log{"remove b-1 13", "gone b-1"}));
    // By now a-2 and c-1 are left. Only a-2 is clearable, so c-1 stays and its publisher has to
    // withdraw it below.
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

TEST_P(BoardServerTest, AnAttachmentIsComposedWithTheObserverBeforeDeliveryAndFetchedOverTheService) {
    connect(true);
    using I = PSTBoardServiceExportedInterface;
    auto withAttachment = [](const char* id, plist::Bytes image) {
        return Value::dictionary({{"bulletinID", Value(id)},
                                  {"sectionID", Value("com.example.chat")},
                                  {"title", Value("Juno")},
                                  {"attachment", Value::data(std::move(image))}});
    };
    // 90 by 30 pixels is 3:1, wider than the 3:2 the recorder allows, so this image has to be
    // brought to the limit and not merely scaled.
    board().call<&I::publishBulletin>(withAttachment("b-1", greyPNG(90, 30)), uint64_t(13));
    // These four bytes pass the dictionary check, which looks at type and size, and fail only when
    // the board tries to decode them.
    board().call<&I::publishBulletin>(withAttachment("b-2", plist::Bytes{'n', 'o', 'p', 'e'}), uint64_t(13));
    board().call<&I::publishBulletin>(posted("b-3"), uint64_t(13));
    drain();
    // Composed before the observer hears of it; the one that is no image still arrives, without.
    EXPECT_EQ(delegate_->log, (Log{"size b-1", "add b-1 13 Juno", "add b-2 13 Juno", "add b-3 13 Juno"}));
    EXPECT_TRUE(logs().contains("PSTBoardServer: dropped the attachment of bulletin b-2: the attachment is no image"));

    std::map<std::string, PSTAttachmentData> fetched;
    for (const char* id : {"b-1", "b-2", "b-3"}) {
        // The bulletin handed in is rebuilt from the identifier and carries no image, so the data
        // must come from what the board stored under that identifier.
        observer_->getPrimaryAttachmentDataForBulletin(*bulletinFromDictionary(posted(id)),
                                                       [&fetched, id](PSTAttachmentData d) { fetched[id] = d; });
    }
    drain();
    ASSERT_TRUE(fetched["b-1"]);
    auto image = ui::decodePNG(*fetched["b-1"]);
    ASSERT_TRUE(image);
    // 60 points at two pixels each are 120 pixels, and 120 / 1.5 gives 80 for the height.
    EXPECT_EQ(image->width, 120);  // 60 points at scale 2, held at 3:2
    EXPECT_EQ(image->height, 80);
    EXPECT_FALSE(fetched["b-2"]);
    EXPECT_FALSE(fetched["b-3"]);

    auto copy = [&](const char* id) {
        Value answer;
        board().call<&I::copyComposedAttachment>(std::string(id), [&](Value v) { answer = std::move(v); });
        drain();
        return answer;
    };
    auto a = copy("b-1");
    // The dictionary gives sizes in points, not pixels: 60 wide, 40 for the thumbnail, and 41 for
    // the height the recorder returned.
    EXPECT_EQ(a.getInt("type"), 1);
    EXPECT_EQ(a.getString("key"), "b-1");
    EXPECT_EQ(a.getDouble("width"), 60.0);
    EXPECT_EQ(a.getDouble("height"), 41.0);
    EXPECT_EQ(a.getDouble("thumbnailHeight"), 40.0);
    // Both ways to the image, the observer's fetch and this call, must hand out identical bytes.
    EXPECT_EQ(a.getData("image"), *fetched["b-1"]);
    // A bulletin whose image was dropped, one that had none and one the board never saw give the
    // same answer, an empty dictionary, so a caller cannot tell them apart.
    for (const char* none : {"b-2", "b-3", "no-such"}) EXPECT_EQ(copy(none), Value::dictionary({})) << none;
    // Off the board, its attachment goes with it.
    board().call<&I::withdrawBulletin>(withAttachment("b-1", greyPNG(2, 2)), uint64_t(13));
    drain();
    EXPECT_EQ(copy("b-1"), Value::dictionary({}));
}

TEST_P(BoardServerTest, ALocalProviderPublishesWithdrawsByRecordAndHearsWhatTheOwnerClears) {
    // Local providers hand over bulletin objects and skip the dictionary form. The section is a
    // parameter so that o-1 can share record "1" with l-1 while belonging elsewhere.
    auto local = [](const char* id, const char* record, const char* section = "com.example.local") {
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = id;
        b->sectionID = section;
        b->recordID = record;
        b->clearable = true;
        b->title = "Juno";
        b->supplementaryActions.push_back(PSTAction{"TextAction", 1, 1, {"Text", {}, 0}, {}, {}});
        return PSTBulletinPtr(b);
    };
    std::vector<std::string> cleared;
    server_->setSectionTakenOffHandler("com.example.local", [&](const std::vector<PSTBulletinPtr>& gone) {
        for (auto& b : gone) cleared.push_back(b->bulletinID);
    });
    server_->publishLocalBulletin(local("l-1", "1"), 13);
    server_->publishLocalBulletin(local("l-2", "2"), 13);
    server_->publishLocalBulletin(local("l-3", "3"), 13);
    server_->publishLocalBulletin(local("o-1", "1", "com.example.other"), 1);
    server_->publishLocalBulletin(local("", "9"), 1);  // no identifier: dropped
    drain();
    EXPECT_EQ(delegate_->log, (Log{"add l-1 13 Juno", "add l-2 13 Juno", "add l-3 13 Juno", "add o-1 1 Juno"}));
    EXPECT_TRUE(logs().contains("PSTBoardServer: dropped a local bulletin without identifier or section"));
    delegate_->log.clear();
    // Section and record must both match: l-1 goes, while o-1 stays despite its record "1".
    // Dropping by record ends with a purge of the references to the bulletin.
    server_->withdrawLocalBulletins("com.example.local", std::string("1"));
    drain();
    EXPECT_EQ(delegate_->log, (Log{"remove l-1 13", "gone l-1", "purge l-1"}));
    observer_->clearBulletins({"l-2"}, "com.example.local");
    // Read without a drain, so the handler has to have run before clearBulletins returns. The
    // observer's own lines for l-2 are read only after the next drain.
    EXPECT_EQ(cleared, (Log{"l-2"}));
    // No record means the whole section. l-2 was cleared before, so l-3 is the one left, and this
    // form ends with a single "invalidated" line in place of a purge.
    server_->withdrawLocalBulletins("com.example.local", std::nullopt);
    drain();
    EXPECT_EQ(delegate_->log, (Log{"remove l-1 13", "gone l-1", "purge l-1", "remove l-2 13", "gone l-2", "remove l-3 13",
                                   "gone l-3", "invalidated l-3"}));
    EXPECT_EQ(cleared, (Log{"l-2"})) << "a withdrawal by the provider is not a clearing";
}

TEST_P(BoardServerTest, ABulletinLeavesTheBoardWhenItExpiresAndItsReferencesArePurged) {
    connect(true);
    using I = PSTBoardServiceExportedInterface;
    // The offset is added to the wall clock at the moment of the call, so a negative one gives a
    // bulletin that has expired before it is sent.
    auto expiring = [](const char* id, double in) {
        return Value::dictionary({{"bulletinID", Value(id)}, {"sectionID", Value("com.example.chat")},
                                  {"publisherMatchID", Value(std::string("m-") + id)},
                                  {"expirationDate", Value(time::wallSeconds() + in)}});
    };
    board().call<&I::publishBulletin>(expiring("soon", 60), uint64_t(13));
    board().call<&I::publishBulletin>(expiring("late", -1), uint64_t(13));
    // A new version without a date outlives the old one's.
    board().call<&I::publishBulletin>(expiring("kept", 60), uint64_t(13));
    board().call<&I::modifyBulletin>(
        Value::dictionary({{"bulletinID", Value("kept")}, {"sectionID", Value("com.example.chat")},
                           {"publisherMatchID", Value("m-kept")}}),
        uint64_t(13));
    drain();
    // These bulletins have no title, so each "add" line ends in the space the recorder puts before
    // it. "late" leaves no line at all, and "kept" is modified in place because both versions
    // carry m-kept.
    EXPECT_EQ(delegate_->log, (Log{"add soon 13 ", "add kept 13 ", "modify kept 13"}));
    EXPECT_TRUE(logs().contains("PSTBoardServer: dropped bulletin late: it expired before it came"));
    ASSERT_TRUE(delegate_->received.front()->expirationDate);
    delegate_->log.clear();
    // At 59 of the 60 seconds nothing may have happened; at 61 "soon" is gone. "kept" was first
    // published with the same 60 seconds, so its absence from the log shows that the old date no
    // longer counts.
    advance(std::chrono::seconds(59));
    EXPECT_TRUE(delegate_->log.empty());
    advance(std::chrono::seconds(2));
    EXPECT_EQ(delegate_->log, (Log{"remove soon 13", "gone soon", "purge soon"}));
    std::vector<std::string> ids;
    board().call<&I::copyBulletinIDs>([&](std::vector<std::string> v) { ids = std::move(v); });
    drain();
    EXPECT_EQ(ids, (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(bulletinFromDictionary(Value::dictionary({{"bulletinID", Value("b")}, {"sectionID", Value("s")},
                                                           {"expirationDate", Value("tomorrow")}})));
}

TEST_P(BoardServerTest, AProviderDroppingItsBulletinsInvalidatesThemAndDroppingARecordPurgesItsReferences) {
    auto local = [](const char* id, const char* record) {
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = id;
        b->sectionID = "com.example.local";
        b->recordID = record;
        return PSTBulletinPtr(b);
    };
    // Two versions under one record, on the alert feeds only: the owner still hears of them all,
    // whatever feeds it watches.
    observer_->setObserverFeed(1);
    server_->publishLocalBulletin(local("r1-a", "1"), 12);
    server_->publishLocalBulletin(local("r1-b", "1"), 12);
    server_->publishLocalBulletin(local("r2", "2"), 12);
    server_->publishLocalBulletin(local("r3", "3"), 12);
    server_->withdrawLocalBulletins("com.example.local", std::string("1"));
    drain();
    // The two versions are reported in phases: first both leave the board, then the references to
    // both are purged.
    EXPECT_EQ(delegate_->log, (Log{"gone r1-a", "gone r1-b", "purge r1-a", "purge r1-b"}));
    delegate_->log.clear();
    server_->withdrawLocalBulletins("com.example.local", std::string("no-such-record"));
    server_->withdrawLocalBulletins("com.example.nobody", std::nullopt);
    drain();
    EXPECT_TRUE(delegate_->log.empty()) << "nothing left the board, nothing to tell";
    server_->withdrawLocalBulletins("com.example.local", std::nullopt);
    drain();
    // Each bulletin gets its own "gone" line, but one invalidation names them all.
    EXPECT_EQ(delegate_->log, (Log{"gone r2", "gone r3", "invalidated r2 r3"}));
}

TEST_P(BoardServerTest, ABoardServesFromItsStartButHoldsEveryChangeUntilItAllowsPublication) {
    // The fixture's server is let go and drained first, so that the new one can take over the same
    // service name. The new one starts without an observer, which is what holds publication back.
    server_.reset();
    drain();
    server_ = PSTBoardServer::start();
    ASSERT_TRUE(server_);
    EXPECT_FALSE(server_->allowsPublication());
    connect(true);
    using I = PSTBoardServiceExportedInterface;
    board().call<&I::publishBulletin>(posted("b-1"), uint64_t(13));
    board().call<&I::modifyBulletin>(posted("b-1"), uint64_t(1));
    board().call<&I::publishBulletin>(posted("b-2"), uint64_t(13));
    // b-2 comes and goes while publication is held. It is missing from the list of identifiers
    // below, but its add and its removal are both replayed later.
    board().call<&I::withdrawBulletin>(posted("b-2"), uint64_t(13));
    drain();  // the client's calls reach the board first
    auto local = std::make_shared<PSTBulletin>();
    local->bulletinID = "l-1";
    local->sectionID = "com.example.local";
    local->title = "Juno";
    server_->publishLocalBulletin(local, 1);
    drain();
    // On the board already, but nobody hears of it yet.
    std::vector<std::string> onBoard;
    board().call<&I::copyBulletinIDs>([&](std::vector<std::string> v) { onBoard = std::move(v); });
    drain();
    EXPECT_EQ(onBoard, (Log{"b-1", "l-1"}));
    // Each change has already altered the board, as the identifiers show; just the telling is held
    // back.
    EXPECT_TRUE(delegate_->log.empty());

    server_->allowPublication(observer_);
    EXPECT_TRUE(server_->allowsPublication());
    // Sent right after publication opens, so its place at the end of the log proves that the held
    // changes go out before newer ones.
    board().call<&I::publishBulletin>(posted("b-3"), uint64_t(1));
    drain();
    EXPECT_EQ(delegate_->log, (Log{"add b-1 13 Juno", "modify b-1 1", "add b-2 13 Juno", "remove b-2 13", "gone b-2",
                                   "add l-1 1 Juno", "add b-3 1 Juno"}));
    // A second call has nothing left to release and is answered with a log line.
    server_->allowPublication(observer_);
    EXPECT_TRUE(logs().contains("PSTBoardServer: publication is allowed already"));
}

TEST_P(BoardServerTest, AResponseGoesToTheDataProviderOfTheAnsweredBulletinsSectionWithItsRecord) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = "l-1";
    b->sectionID = "com.example.local";
    b->recordID = "7";
    b->supplementaryActions.push_back(PSTAction{"TextAction", 1, 1, {"Text", {}, 0}, {}, {}});
    server_->publishLocalBulletin(b, 13);
    drain();
    std::vector<PSTResponse> taken;
    // Registered after the bulletin was published, so the board has to look the handler up when a
    // response comes, not when the bulletin does.
    server_->setSectionResponseHandler("com.example.local", [&](const PSTResponse& r) { taken.push_back(r); });

    auto answer = b->responseForAction(b->supplementaryActions[0]);
    answer.context = "On my way";
    observer_->sendResponse(answer);
    // One that names only the bulletin: the board knows its section and record while it is posted.
    observer_->sendResponse(PSTResponse{"l-1", "", {}});
    // A section without a data provider, and an unknown bulletin: logged and dropped.
    auto other = *b;
    other.bulletinID = "o-1";
    other.sectionID = "com.example.other";
    observer_->sendResponse(other.responseForAcknowledgeAction());
    observer_->sendResponse(PSTResponse{"nobody", "", {}});
    // No drain stands between sending and this check, so local handlers are called before
    // sendResponse returns. The other two responses must not reach the handler.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].bulletinID, "l-1");
    EXPECT_EQ(taken[0].sectionID, "com.example.local");
    EXPECT_EQ(taken[0].recordID, "7");
    EXPECT_EQ(taken[0].actionID, "TextAction");
    EXPECT_EQ(taken[0].context, "On my way");
    EXPECT_EQ(taken[1].sectionID, "com.example.local");
    EXPECT_EQ(taken[1].recordID, "7");
    EXPECT_TRUE(logs().contains("PSTBoardServer: no data provider of section com.example.other takes the response to bulletin o-1"));
    EXPECT_TRUE(logs().contains("PSTBoardServer: no data provider of section (none) takes the response to bulletin nobody"));
    EXPECT_EQ(observer_->responses().size(), 4u) << "every response is still recorded";
}

// Two connections publish into one section, so the section alone cannot decide who gets an answer;
// the board has to remember the connection each bulletin came from.
TEST_P(BoardServerTest, AnswersToARemoteBulletinGoBackToTheConnectionThatPublishedIt) {
    using I = PSTBoardServiceExportedInterface;
    auto mine = std::make_shared<Publisher>();
    auto other = std::make_shared<Publisher>();
    connect(true, mine);
    // Needs no grant of its own: connect() entitled the test process, and this connection comes
    // from the same process.
    auto second = connectPublisher(other);
    ASSERT_TRUE(second);
    auto withClose = [](const char* id) {
        return Value::dictionary({{"bulletinID", Value(id)},
                                  {"sectionID", Value("com.example.chat")},
                                  {"recordID", Value(std::string("r-") + id)},
                                  {"title", Value("Private words")},
                                  {"clearable", Value(true)},
                                  {"dismissAction", Value::dictionary({{"identifier", Value("Close")}})},
                                  {"supplementaryActions", Value::array({Value::dictionary({{"identifier", Value("Snooze")}})})}});
    };
    board().call<&I::publishBulletin>(withClose("m-1"), uint64_t(13));
    board().call<&I::publishBulletin>(withClose("m-2"), uint64_t(13));
    board().call<&I::publishBulletin>(withClose("m-3"), uint64_t(13));
    second->remoteObjectProxy<I>().call<&I::publishBulletin>(withClose("o-1"), uint64_t(13));
    drain();
    ASSERT_EQ(delegate_->received.size(), 4u);
    // An in-process handler of the section does not take what another process published.
    std::vector<PSTResponse> local;
    server_->setSectionResponseHandler("com.example.chat", [&](const PSTResponse& r) { local.push_back(r); });
    std::vector<std::string> localCleared;
    server_->setSectionTakenOffHandler("com.example.chat", [&](const std::vector<PSTBulletinPtr>& gone) {
        for (const auto& b : gone) localCleared.push_back(b->bulletinID);
    });
    PSTBulletinPtr m1;
    // Searches by identifier because two connections were posting, and the order in which their
    // bulletins reach the observer is not something to rely on.
    for (const auto& b : delegate_->received)
        if (b->bulletinID == "m-1") m1 = b;
    ASSERT_TRUE(m1 && m1->dismissAction);
    observer_->sendResponse(m1->responseForAction(*m1->dismissAction));
    auto ack = m1->responseForAcknowledgeAction();
    // The acknowledgement is made from m-1 and then pointed at o-1. It must arrive at the other
    // publisher, so the bulletin identifier alone decides the route.
    ack.bulletinID = "o-1";
    observer_->sendResponse(ack);
    observer_->clearBulletins({"m-2", "m-3"}, "com.example.chat");
    drain();
    EXPECT_TRUE(local.empty());
    EXPECT_TRUE(localCleared.empty());
    {
        std::lock_guard lock(mine->m);
        ASSERT_EQ(mine->responses.size(), 1u);
        auto r = responseFromDictionary(mine->responses[0]);
        ASSERT_TRUE(r) << r.error().description();
        EXPECT_EQ(r->bulletinID, "m-1");
        EXPECT_EQ(r->actionID, "Close");
        EXPECT_EQ(r->sectionID, "com.example.chat");
        EXPECT_EQ(r->recordID, "r-m-1");
        // Both bulletins were cleared in one call and arrive as one list of two, not as two calls.
        EXPECT_EQ(mine->takenOff, (std::vector<std::vector<std::string>>{{"m-2", "m-3"}}));
    }
    {
        std::lock_guard lock(other->m);
        ASSERT_EQ(other->responses.size(), 1u);
        auto r = responseFromDictionary(other->responses[0]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bulletinID, "o-1");
        EXPECT_EQ(r->actionType, kPSTBulletinActionTypeAcknowledge);
        // The second publisher hears nothing of the clearing of m-2 and m-3, although they are in
        // the same section as its own bulletin.
        EXPECT_TRUE(other->takenOff.empty());
    }
    // The publisher has gone: what is answered to its bulletins is dropped, and said so.
    second->invalidate();
    second.reset();
    drain();
    // o-1 is still on the board: it was acknowledged but not cleared, and outlives the connection
    // that published it. The board therefore knows whose it was and can log both losses.
    observer_->sendResponse(ack);
    observer_->clearBulletins({"o-1"}, "com.example.chat");
    drain();
    EXPECT_TRUE(logs().contains("PSTBoardServer: the publisher of bulletin o-1 has gone; its response is dropped"));
    EXPECT_TRUE(logs().contains("PSTBoardServer: the publisher of bulletin o-1 has gone; its clearing is dropped"));
    EXPECT_FALSE(logs().contains("Private words")) << "bulletin texts stay out of the log";
    // Even with the publisher gone, the response does not fall back to the in-process handler of
    // the section.
    EXPECT_TRUE(local.empty());
}

// False runs a test over the socket and true in process; the lambda turns the flag into a readable
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Transports, BoardServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InProcess" : "Socket"; });

}  // namespace
}  // namespace kestros::postrel
