// The bulletin board observer stand-in and the distributor's scripted answers.

#include <gtest/gtest.h>

#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/Observer.h"

namespace kestros::postrel {
namespace {

// Writes each delegate call as one line, so a test can compare order and content in a single
// check. Only additions log the feed. Removal from a feed and removal altogether use different
// words, "remove" and "gone", to keep the two paths apart.
struct Recorder : PSTObserverDelegate {
    void observerAddBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t f) override { log.push_back("add " + b->bulletinID + " " + std::to_string(f)); }
    void observerModifyBulletin(PSTObserver&, const PSTBulletinPtr& b, uint64_t) override { log.push_back("modify " + b->bulletinID); }
    void observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr& b, uint64_t) override { log.push_back("remove " + b->bulletinID); }
    void observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr& b) override { log.push_back("gone " + b->bulletinID); }
    void observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(PSTObserver&, const PSTSectionParameters&, const std::string& s) override { log.push_back("params " + s); }
    std::vector<std::string> log;
};

PSTBulletinPtr bulletin(std::string id) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    return b;
}

TEST(PSTObserverTest, DeliversOnlyFeedsOfItsMask) {
    auto delegate = std::make_shared<Recorder>();
    PSTObserver observer;
    observer.setDelegate(delegate);
    // The mask 15 covers the feeds 1, 2, 4 and 8. An add for 4 and a modify for 1 get through,
    // while 16 and 32 share no bit with it and are dropped.
    observer.setObserverFeed(15);
    observer.deliverAdd(bulletin("a"), 4);
    observer.deliverAdd(bulletin("b"), 16);
    observer.deliverModify(bulletin("a"), 1);
    observer.deliverRemove(bulletin("a"), 32);
    // Removal altogether names no feed, so the mask does not apply to it.
    observer.deliverRemoveAltogether(bulletin("a"));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"add a 4", "modify a", "gone a"}));
}

// Fetches wait in a queue until answered. Answering "a" serves only its oldest fetch, a1; the
// remaining ones, b and then a2, are closed in the order they were asked, with null data. A
// bulletin without an open fetch gives false.
TEST(PSTObserverTest, AnswersAttachmentFetchesInOrderPerBulletin) {
    PSTObserver observer;
    std::vector<std::string> got;
    observer.getPrimaryAttachmentDataForBulletin(bulletin("a"), [&](PSTAttachmentData d) { got.push_back(d ? "a1" : "a1-none"); });
    observer.getPrimaryAttachmentDataForBulletin(bulletin("b"), [&](PSTAttachmentData d) { got.push_back(d ? "b" : "b-none"); });
    observer.getPrimaryAttachmentDataForBulletin(bulletin("a"), [&](PSTAttachmentData d) { got.push_back(d ? "a2" : "a2-none"); });
    EXPECT_TRUE(observer.answerAttachmentFetch("a", std::make_shared<std::vector<uint8_t>>(3, 1)));
    EXPECT_FALSE(observer.answerAttachmentFetch("c", nullptr));
    observer.answerAllAttachmentFetches();
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "b-none", "a2-none"}));
    EXPECT_EQ(observer.openAttachmentFetches(), 0u);
}

TEST(PSTObserverTest, RecordsClearsRemovesAndSectionParameters) {
    auto delegate = std::make_shared<Recorder>();
    PSTObserver observer;
    observer.setDelegate(delegate);
    observer.clearBulletins({"a"}, "com.example.mail");
    observer.removeBulletins({"b"}, "com.example.mirror.mail");
    // Both requests are recorded with their kind, bulletin IDs and section, in call order. The
    // delegate hears of neither: its log at the end holds just the parameter change.
    EXPECT_EQ(observer.calls(), (std::vector<PSTObserver::Call>{{"clear", {"a"}, "com.example.mail"},
                                                                {"remove", {"b"}, "com.example.mirror.mail"}}));
    // Unknown sections give an empty result until parameters are set for them.
    EXPECT_FALSE(observer.parametersForSectionID("com.example.mail"));
    observer.setSectionParameters("com.example.mail", PSTSectionParameters{"Mail"});
    EXPECT_EQ(observer.parametersForSectionID("com.example.mail")->displayName, "Mail");
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"params com.example.mail"}));
}

TEST(TidrelClientTest, AnswersAtOnceOrHoldsUntilScripted) {
    // The client is one shared object that outlives the test, so it is reset on entry and again at
    // the end. Otherwise the holding mode set here would carry over into other tests.
    auto& client = TidrelClient::shared();
    client.reset();
    std::vector<bool> answers;
    client.setDefaultAnswer(false);
    // Without holding, the callback runs during the call itself with the default answer.
    client.shouldPlayLightsAndSirensForBulletin(bulletin("a"), 1, [&](bool p) { answers.push_back(p); });
    client.setHoldsAnswers(true);
    client.shouldPlayLightsAndSirensForBulletin(bulletin("b"), 1, [&](bool p) { answers.push_back(p); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(client.heldQuestions(), 1u);
    EXPECT_TRUE(client.answerNext(true));
    // The one held question has been used up, so there is nothing left to answer and the list must
    // not grow.
    EXPECT_FALSE(client.answerNext(true));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    client.reset();
}

TEST(PSTBulletinTest, ContextReadsTypedValues) {
    PSTBulletin b;
    b.context["receptionDate"] = 12.5;
    b.context[kTidrelContextWatchAppBundleIdentifierKey] = std::string("com.example.watchapp");
    EXPECT_EQ(b.contextNumber("receptionDate"), 12.5);
    // The typed readers do not convert: a number read as a string comes back empty, just like a
    // missing key.
    EXPECT_FALSE(b.contextString("receptionDate"));
    EXPECT_EQ(b.contextString(kTidrelContextWatchAppBundleIdentifierKey), "com.example.watchapp");
    EXPECT_FALSE(b.contextNumber("missing"));
}

TEST(PSTObserverTest, ClearsWholeSectionsAndAnswersSubtypeParametersWithTheSectionsDefault) {
    PSTObserver observer;
    observer.clearSection("com.example.mail");
    // Clearing a whole section is recorded under its own name with an empty set of bulletin IDs.
    EXPECT_EQ(observer.calls(), (std::vector<PSTObserver::Call>{{"clearSection", {}, "com.example.mail"}}));
    observer.clearRecordedCalls();
    EXPECT_TRUE(observer.calls().empty());
    PSTSectionParameters parameters;
    parameters.defaultSubtypeParameters.showsUnreadIndicatorForNoticesFeed = true;
    // Indexing creates the entry for subtype 3. That entry wins even though its flag is false,
    // while subtype 0 has no entry and takes the section's default of true.
    parameters.allSubtypeParameters[3].showsUnreadIndicatorForNoticesFeed = false;
    EXPECT_TRUE(parameters.parametersForSubtype(0).showsUnreadIndicatorForNoticesFeed);
    EXPECT_FALSE(parameters.parametersForSubtype(3).showsUnreadIndicatorForNoticesFeed);
}

TEST(TidrelClientTest, KnowsLocalOnlySectionsUntilReset) {
    auto& client = TidrelClient::shared();
    client.reset();
    EXPECT_FALSE(client.isLocalOnlySection("com.example.local"));
    client.setLocalOnlySectionIDs({"com.example.local"});
    PSTBulletin b;
    b.sectionID = "com.example.local";
    // The bulletin is judged by its section ID against the set given above, so changing that ID
    // alone turns the answer around.
    EXPECT_TRUE(client.isLocalOnlyBulletin(b));
    b.sectionID = "com.example.mirror.mail";
    EXPECT_FALSE(client.isLocalOnlyBulletin(b));
    client.reset();
    // Reset must empty the set of local-only sections too, since the shared client would otherwise
    // keep it.
    EXPECT_FALSE(client.isLocalOnlySection("com.example.local"));
}

}  // namespace
}  // namespace kestros::postrel
