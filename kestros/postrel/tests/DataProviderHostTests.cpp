/*
 * Drives the free PSTDataProvider calls against a recording host that stands in for the real
 * receiver, then checks the log of calls, the bulletins still held, expiry and action taps. The
 * fixture installs the host before a test and uninstalls it afterwards, since the free functions
 * find it without being handed it. Time moves only through the fixture's advance, so expiry is
 * exact to the second. The later tests need no host: they cover how held bulletins merge with a
 * provider's answer, and the copy and fallback rules of requests, section info and section
 * parameters.
 */
#include <gtest/gtest.h>

#include "kestros/postrel/DataProviderHost.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using namespace kestros::postrel::provider;

// A minimal provider: it answers with an empty set and keeps the parameters it was asked with, so
// a test can inspect them afterwards. Its address also serves as the provider's identity in
// recorded calls and held bulletins.
class Section final : public PSTDataProvider {
public:
    std::string sectionIdentifier() override { return "com.example.section"; }
    std::optional<PSTBulletinSet> bulletinsWithRequestParameters(const PSTBulletinRequestParametersPtr& p,
                                                                 const kestros::plist::Value&) override {
        asked = p;
        return PSTBulletinSet{};
    }
    PSTBulletinRequestParametersPtr asked;
};

// Sets just the two identifiers that withdrawals go by. The title stays empty, which the copy
// check in the first test relies on.
PSTBulletinRequestPtr request(const std::string& id, const std::string& record) {
    auto r = PSTBulletinRequest::create();
    r->publisherBulletinID = id;
    r->recordID = record;
    return r;
}

// The base class is set up before the host is installed and torn down after it is gone, so the
// host lives entirely inside the device's lifetime.
class RecordingHostTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        host_ = PSTRecordingDataProviderHost::install();
    }
    void TearDown() override {
        // Uninstalling comes before dropping the pointer, because the call needs the object. A
        // test may already have uninstalled the host itself, so a second uninstall has to be
        // harmless.
        host_->uninstall();
        host_.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<PSTRecordingDataProviderHost> host_;
    Section section_;
};

TEST_F(RecordingHostTest, RecordsEveryCallInOrderWithACopyTakenAtTheCall) {
    auto r = request("a", "rec");
    PSTDataProviderAddBulletinForDestinations(section_, r, 78);
    // Alters the caller's object after the call; the recorded bulletin must still have the empty
    // title it had when it was added.
    r->title = "changed after the call";
    PSTDataProviderAddBulletin(section_, request("b", "rec2"), true);
    PSTDataProviderModifyBulletin(section_, request("a", "rec"));
    // Takes "b" off by its publisher ID. The last call below withdraws by record ID instead, and
    // "rec" is the record of "a", so neither can be held at the end.
    PSTDataProviderWithdrawBulletinWithPublisherBulletinID(section_, "b");
    PSTDataProviderInvalidateBulletins(section_);
    PSTDataProviderSetApplicationBadge(section_, 4);
    PSTDataProviderAddBulletinToLockScreen(section_, request("c", "rec3"));
    PSTDataProviderWithdrawBulletinsWithRecordID(section_, "rec");

    auto calls = host_->calls();
    ASSERT_EQ(calls.size(), 8u);
    const PSTDataProviderFunction order[] = {
        PSTDataProviderFunction::AddBulletinForDestinations, PSTDataProviderFunction::AddBulletin,
        PSTDataProviderFunction::ModifyBulletin, PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID,
        PSTDataProviderFunction::InvalidateBulletins, PSTDataProviderFunction::SetApplicationBadge,
        PSTDataProviderFunction::AddBulletinToLockScreen, PSTDataProviderFunction::WithdrawBulletinsWithRecordID};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].function, order[i]) << i;
        EXPECT_EQ(calls[i].sectionID, "com.example.section");
        EXPECT_EQ(calls[i].provider, &section_);
    }
    EXPECT_EQ(calls[0].destinations, 78u);
    EXPECT_TRUE(calls[0].bulletin->title.empty());
    // Compares pointers, not contents: the recorded bulletin must be a different object from the
    // caller's request.
    EXPECT_NE(calls[0].bulletin, r);
    EXPECT_TRUE(calls[1].allDestinations);
    EXPECT_EQ(calls[3].publisherBulletinID, "b");
    EXPECT_EQ(calls[5].badge, 4);
    EXPECT_EQ(calls[7].recordID, "rec");
    // Only the lock-screen one is left.
    auto held = host_->bulletins(section_);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->publisherBulletinID, "c");
    // The overload with a function filters the log. Withdrawing a bulletin shortens what is held
    // but leaves its earlier calls recorded.
    EXPECT_EQ(host_->calls(PSTDataProviderFunction::ModifyBulletin).size(), 1u);
}

TEST_F(RecordingHostTest, WithoutAHostACallIsDroppedAndLogged) {
    // The fixture's pointer keeps the host object alive after it is uninstalled, so its log can
    // still be read to prove that nothing arrived.
    host_->uninstall();
    PSTDataProviderAddBulletinForDestinations(section_, request("x", "r"), 78);
    EXPECT_TRUE(host_->calls().empty());
    bool logged = false;
    for (const auto& line : logs().messages())
        logged = logged || line.find("no data-provider host") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Expiry is inclusive. With dates at +60 and +90 seconds, nothing has run at 59, the first action
// runs at exactly 60, and the second at 90. The steps of 1 and 10 tell the actions apart, so a
// total of 11 means each ran once.
TEST_F(RecordingHostTest, RunsTheExpireActionWhenTheClockPassesTheExpirationDate) {
    int expired = 0;
    auto r = request("e", "r");
    r->expirationDate = kestros::time::absoluteTime() + 60;
    r->expireAction = PSTAction::actionWithCallblock([&] { ++expired; });
    auto later = request("f", "r2");
    later->expirationDate = kestros::time::absoluteTime() + 90;
    later->expireAction = PSTAction::actionWithCallblock([&] { expired += 10; });
    // The later date is added first, so expiry has to follow the dates and not the order of
    // adding.
    PSTDataProviderAddBulletinForDestinations(section_, later, 78);
    PSTDataProviderAddBulletinForDestinations(section_, r, 78);
    advance(std::chrono::seconds(59));
    EXPECT_EQ(expired, 0);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(expired, 1);
    // An expired bulletin leaves the held ones, here with only "f" remaining.
    EXPECT_EQ(host_->bulletins().size(), 1u);
    advance(std::chrono::seconds(30));
    EXPECT_EQ(expired, 11);
    EXPECT_EQ(host_->expiredCount(), 2u);
    // A withdrawn bulletin never expires.
    auto gone = request("g", "r3");
    gone->expirationDate = kestros::time::absoluteTime() + 10;
    gone->expireAction = PSTAction::actionWithCallblock([&] { expired += 100; });
    PSTDataProviderAddBulletinForDestinations(section_, gone, 78);
    PSTDataProviderWithdrawBulletinsWithRecordID(section_, "r3");
    advance(std::chrono::seconds(60));
    // The withdrawn action would have added 100. The clock has gone 50 seconds past its date and
    // the total is still 11.
    EXPECT_EQ(expired, 11);
}

TEST_F(RecordingHostTest, TapRunsTheActionWithThatIdentifierAmongAllOfTheRequests) {
    std::vector<std::string> ran;
    auto make = [&](const std::string& id) {
        // The identifier is captured by value because the parameter ends with the call to make,
        // while the block runs later. The vector is captured by reference so that every tap
        // appends to the same list.
        auto a = PSTAction::actionWithCallblock([&ran, id] { ran.push_back(id); });
        a->identifier = id;
        return a;
    };
    auto r = request("t", "r");
    r->defaultAction = make("Default_view_action_identifier");
    r->acknowledgeAction = make("Close_action_identifier");
    // Both roles share one action object, which allActions must list once. The five are default,
    // close, snooze, compact and the OK button's; the button with a null action adds none.
    r->dismissAction = r->acknowledgeAction;
    r->setSupplementaryActionsForLayout({make("Snooze_identifier")}, kPSTActionLayoutDefault);
    r->setSupplementaryActionsForLayout({make("Compact_identifier")}, kPSTActionLayoutCompact);
    r->buttons = {PSTButton::buttonWithTitle("OK", make("Button_identifier")), PSTButton::buttonWithTitle("none", nullptr)};
    PSTDataProviderAddBulletinForDestinations(section_, r, 78);
    EXPECT_EQ(r->allActions().size(), 5u);  // the close action once
    for (const char* id : {"Close_action_identifier", "Snooze_identifier", "Compact_identifier", "Button_identifier",
                           "Default_view_action_identifier"})
        EXPECT_TRUE(host_->tapAction("t", id)) << id;
    // A tap reports false both when the bulletin is held but lacks the action and when no such
    // bulletin is held. Neither may run a block, as the list below confirms.
    EXPECT_FALSE(host_->tapAction("t", "Missing"));
    EXPECT_FALSE(host_->tapAction("unknown", "Close_action_identifier"));
    EXPECT_EQ(ran, (std::vector<std::string>{"Close_action_identifier", "Snooze_identifier", "Compact_identifier",
                                             "Button_identifier", "Default_view_action_identifier"}));
    // A launch action without a call block is tapped and does nothing.
    auto launch = PSTLaunchAction::launchActionWithURL("calshow:1", nullptr);
    launch->identifier = "Launch";
    r->defaultAction = launch;
    // Passes the request itself instead of its publisher ID. The launch action was set on the
    // caller's object after the add, so the host's own copy does not have it.
    EXPECT_TRUE(host_->tapAction(r, "Launch"));
}

TEST_F(RecordingHostTest, RequestBulletinsAsksWithTheGivenParameters) {
    // A static call that asks the provider directly. The arguments after the section are
    // destination, maximum count, enabled sections and since date, as the checks below read them
    // back.
    auto answer = PSTRecordingDataProviderHost::requestBulletins(section_, 16, 3, {"a"}, 12.0);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(section_.asked);
    EXPECT_EQ(section_.asked->publisherDestination, 16u);
    EXPECT_EQ(section_.asked->maximumCount, 3u);
    EXPECT_EQ(section_.asked->enabledSectionIDs, (std::set<std::string>{"a"}));
    EXPECT_EQ(section_.asked->sinceDate, 12.0);
}

// Held bulletins are either added by a call or answered by a provider. A new answer replaces only
// that provider's answered ones and returns three lists: those taken off, those newly held, and
// pairs of old and new objects for those replaced.
TEST(HeldBulletinsTest, AnAnswerTakesThePlaceOfTheLastAnswerButNotOfWhatWasAdded) {
    Section a, b;
    PSTHeldBulletins held;
    PSTDataProviderCall add;
    add.function = PSTDataProviderFunction::AddBulletinForDestinations;
    add.provider = &a;
    add.bulletin = request("alert", "r0");
    held.apply(add);
    auto [off1, new1, replaced1] = held.replaceAnswered(&a, {request("l1", "r1"), request("l2", "r2"), request("alert", "r0")});
    EXPECT_TRUE(off1.empty());
    EXPECT_TRUE(replaced1.empty());  // the alert stays as added
    ASSERT_EQ(new1.size(), 2u);  // the alert is held already
    EXPECT_FALSE(held.isAnswered(held.bulletins(&a)[0]));
    EXPECT_TRUE(held.isAnswered(new1[0]));
    // Another provider's answer leaves a's alone.
    held.replaceAnswered(&b, {request("l1", "r1")});
    // At this point the order is alert, l1, l2, so index 2 is l2. Once l1 drops out, its
    // replacement sits at index 1.
    auto l2 = held.bulletins(&a)[2];
    auto rebuilt = request("l2", "r2");
    rebuilt->title = "built again";
    // l1 is missing from this answer and comes off, l2 is rebuilt and swapped in place, and l3 is
    // listed twice but held once.
    auto [off2, new2, replaced2] = held.replaceAnswered(&a, {rebuilt, request("l3", "r3"), request("l3", "r3")});
    // What was answered before is held as answered now, in its place.
    ASSERT_EQ(replaced2.size(), 1u);
    EXPECT_EQ(replaced2[0].first, l2);
    EXPECT_EQ(replaced2[0].second, rebuilt);
    EXPECT_EQ(held.bulletins(&a)[1], rebuilt);
    ASSERT_EQ(off2.size(), 1u);
    EXPECT_EQ(off2[0]->publisherBulletinID, "l1");
    ASSERT_EQ(new2.size(), 1u);
    EXPECT_EQ(new2[0]->publisherBulletinID, "l3");
    std::vector<std::string> ids;
    for (const auto& r : held.bulletins(&a)) ids.push_back(r->publisherBulletinID);
    EXPECT_EQ(ids, (std::vector<std::string>{"alert", "l2", "l3"}));
    EXPECT_EQ(held.bulletins(&b).size(), 1u);
    // An empty answer takes the answered ones off, never the added alert.
    auto [off3, new3, replaced3] = held.replaceAnswered(&a, {});
    EXPECT_EQ(off3.size(), 2u);
    EXPECT_TRUE(new3.empty());
    EXPECT_EQ(held.bulletins(&a).size(), 1u);
}

// Containers such as the subsection IDs and the context are copied, so edits to the copy stay
// there. Actions are shared pointers, and both requests point to the same one.
TEST(BulletinRequestTest, CopySharesObjectsButNotFields) {
    auto r = PSTBulletinRequest::create();
    r->title = "t";
    r->subsectionIDs = {"s"};
    r->expireAction = PSTAction::actionWithCallblock([] {});
    r->setContextValue("k", kestros::plist::Value("v"));
    auto c = r->copy();
    c->title = "u";
    c->subsectionIDs.insert("s2");
    c->setContextValue("k", kestros::plist::Value("w"));
    EXPECT_EQ(r->title, "t");
    EXPECT_EQ(r->subsectionIDs.size(), 1u);
    EXPECT_EQ(r->contextPropertyValue("k").stringValue(), "v");
    EXPECT_EQ(c->expireAction, r->expireAction);
    EXPECT_TRUE(r->contextPropertyValue("missing").isNull());
    // contextValue tells an absent key apart with a null pointer, whereas contextPropertyValue
    // gives a null value.
    EXPECT_EQ(r->contextValue("missing"), nullptr);
}

TEST(BulletinRequestTest, ContextKeepsAListOfObjectsApartFromPropertyLists) {
    auto r = PSTBulletinRequest::create();
    auto a = PSTAction::actionWithCallblock(nullptr);
    r->setContextValue("SnoozeSubActionsTemporaryContextKey", PSTContextValue::Objects{a});
    const auto* v = r->contextValue("SnoozeSubActionsTemporaryContextKey");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isObjects());
    EXPECT_FALSE(v->isValue());
    EXPECT_EQ(std::dynamic_pointer_cast<PSTAction>(v->objects().at(0)), a);
    // Reading a list of objects as a property list gives null instead of failing.
    // contextPropertyValue therefore answers alike for a missing key and for an object list.
    EXPECT_TRUE(v->value().isNull());
    EXPECT_TRUE(r->contextPropertyValue("SnoozeSubActionsTemporaryContextKey").isNull());
}

TEST(SectionInfoTest, CopyCopiesTheSubsectionsAndParametersFallBackToTheDefault) {
    auto info = PSTSectionInfo::defaultSectionInfoForType(kPSTSectionTypeSection);
    info->subsections.push_back(PSTSectionInfo::defaultSectionInfoForType(kPSTSectionTypeSubsection));
    auto copy = info->copy();
    // Subsections are held by pointer, so copying the vector alone would let this write through to
    // the original, whose alert type must stay 1.
    copy->subsections[0]->alertType = 0;
    EXPECT_EQ(info->subsections[0]->alertType, 1);
    EXPECT_EQ(info->subsections[0]->sectionType, kPSTSectionTypeSubsection);

    auto p = PSTSectionParameters::create();
    p->defaultSubtypeParameters->unlockActionLabel = "view";
    EXPECT_EQ(p->effectiveParametersForSubtype(3), p->defaultSubtypeParameters);
    // parametersForSubtype creates the entry for subtype 3 and returns it for writing. From then
    // on the effective parameters come from that entry and no longer from the default, and
    // repeated calls return the same object.
    p->parametersForSubtype(3)->topic = "topic";
    EXPECT_EQ(p->effectiveParametersForSubtype(3)->topic, "topic");
    EXPECT_EQ(p->parametersForSubtype(3), p->parametersForSubtype(3));
}

}  // namespace
