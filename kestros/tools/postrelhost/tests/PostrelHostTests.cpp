#include <gtest/gtest.h>

#include <fstream>

#include "PostrelHost.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/time/Clock.h"

namespace {

namespace provider = kestros::postrel::provider;
using postrelhost::ControlRequest;
using postrelhost::PostrelHost;

// A section that posts what a test tells it to and answers requests for bulletins with its list.
class TestProvider final : public provider::PSTDataProvider {
public:
    std::string sectionIdentifier() override { return "com.example.section"; }
    std::vector<provider::PSTSectionInfoPtr> defaultSubsectionInfos() override {
        auto info = provider::PSTSectionInfo::defaultSectionInfoForType(provider::kPSTSectionTypeSubsection);
        info->subsectionID = "com.example.section.sub";
        return {info};
    }
    std::optional<provider::PSTBulletinSet> bulletinsWithRequestParameters(const provider::PSTBulletinRequestParametersPtr& p,
                                                                           const kestros::plist::Value&) override {
        asked = p;
        return answer;
    }
    std::optional<provider::PSTBulletinSet> bulletinsFilteredBy(uint64_t, uint64_t count, const kestros::plist::Value& last) override {
        ++filtered;
        lastClearedSeen = last;
        return listAnswer;
    }
    kestros::plist::Value clearedInfoForBulletins(const provider::PSTBulletinSet& bulletins,
                                                  const kestros::plist::Value& last) override {
        cleared = bulletins;
        lastClearedSeen = last;
        return kestros::plist::Value::dictionary({{"cleared", kestros::plist::Value::integer(uint64_t(bulletins.size()))}});
    }
    void receiveMessageWithName(const std::string& name, const kestros::plist::Value& userInfo) override {
        messages.emplace_back(name, userInfo);
    }
    provider::PSTSectionInfoPtr defaultSectionInfo() override {
        auto info = provider::PSTSectionInfo::defaultSectionInfoForType(provider::kPSTSectionTypeSection);
        info->sectionID = sectionIdentifier();
        info->version = 2;
        return info;
    }
    bool migrateSectionInfo(const provider::PSTSectionInfoPtr& newInfo, const provider::PSTSectionInfoPtr& oldInfo) override {
        migratedFrom = oldInfo;
        newInfo->alertType = oldInfo->alertType;
        return true;
    }
    std::vector<provider::PSTSortDescriptor> sortDescriptors() override { return {{"date", false}}; }
    void dataProviderDidLoad() override { ++loads; }
    provider::PSTBulletinRequestParametersPtr asked;
    provider::PSTBulletinSet answer;
    std::optional<provider::PSTBulletinSet> listAnswer;
    provider::PSTBulletinSet cleared;
    kestros::plist::Value lastClearedSeen;
    std::vector<std::pair<std::string, kestros::plist::Value>> messages;
    provider::PSTSectionInfoPtr migratedFrom;
    int loads = 0;
    int filtered = 0;
};

class PostrelHostTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        clock_ = std::make_shared<postrelhost::HostClock>();
        host_ = PostrelHost::create({.forwardToBoard = false, .clock = clock_});
        section_ = std::make_shared<TestProvider>();
        host_->addProvider("TestProvider", section_);
        host_->loadProviders();
    }
    void TearDown() override {
        host_->stop();
        host_.reset();
        DeviceTest::TearDown();
    }

    provider::PSTBulletinRequestPtr request(const std::string& id) {
        auto r = provider::PSTBulletinRequest::create();
        r->sectionID = "com.example.section";
        r->recordID = "record-" + id;
        r->publisherBulletinID = id;
        r->title = "Title " + id;
        return r;
    }
    std::vector<kestros::plist::Value> logLines() {
        std::ifstream in(kestros::root::path(postrelhost::kCallLogPath));
        std::vector<kestros::plist::Value> out;
        for (std::string l; std::getline(in, l);) {
            auto v = kestros::plist::decodeJson(l);
            EXPECT_TRUE(v) << l;
            if (v) out.push_back(*v);
        }
        return out;
    }
    kestros::plist::Value perform(const std::string& json) {
        auto r = ControlRequest::from(*kestros::plist::decodeJson(json));
        EXPECT_TRUE(r) << json;
        return host_->perform(*r);
    }

    std::shared_ptr<postrelhost::HostClock> clock_;
    std::shared_ptr<PostrelHost> host_;
    std::shared_ptr<TestProvider> section_;
};

TEST_F(PostrelHostTest, LogsEveryCallAsOneJsonLineWithTheBulletinsFields) {
    auto r = request("a");
    r->sound = provider::PSTSound::alertSoundWithToneAlertType(10);
    auto close = provider::PSTAction::actionWithCallblock([] {});
    close->identifier = "Close_action_identifier";
    r->acknowledgeAction = close;
    r->setContextValue("externalID", kestros::plist::Value("alarm-1"));
    r->setContextValue("actions", provider::PSTContextValue::Objects{close});
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);
    provider::PSTDataProviderWithdrawBulletinsWithRecordID(*section_, "record-a");
    provider::PSTDataProviderSetApplicationBadge(*section_, 3);

    auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);  // the load and the section's settings, then the three calls
    EXPECT_EQ(lines[0].getString("event").value_or(""), "providerLoaded");
    EXPECT_EQ(lines[1].getString("event").value_or(""), "sectionSettings");
    lines.erase(lines.begin());
    EXPECT_EQ(lines[1].getString("function").value_or(""), "PSTDataProviderAddBulletinForDestinations");
    EXPECT_EQ(lines[1].getString("provider").value_or(""), "TestProvider");
    EXPECT_EQ(lines[1].get("destinations")->asDouble(), 78);
    const auto* bulletin = lines[1].get("bulletin");
    ASSERT_TRUE(bulletin);
    EXPECT_EQ(bulletin->getString("publisherBulletinID").value_or(""), "a");
    EXPECT_EQ(bulletin->get("sound")->get("toneAlertType")->asDouble(), 10);
    EXPECT_EQ(bulletin->get("actions")->get("acknowledge")->getString("identifier").value_or(""), "Close_action_identifier");
    EXPECT_EQ(bulletin->get("context")->getString("externalID").value_or(""), "alarm-1");
    EXPECT_EQ(bulletin->get("context")->get("actions")->elements()[0].stringValue(), "kestros::postrel::provider::PSTAction");
    EXPECT_EQ(lines[2].getString("recordID").value_or(""), "record-a");
    EXPECT_EQ(lines[3].get("badge")->asDouble(), 3);
    EXPECT_TRUE(host_->heldBulletins().empty());
}

TEST_F(PostrelHostTest, RunsTheExpireActionAtTheExpirationDateOnceAndDropsTheBulletin) {
    int expired = 0;
    auto r = request("e");
    r->expirationDate = kestros::time::absoluteTime() + 120;
    r->expireAction = provider::PSTAction::actionWithCallblock([&] { ++expired; });
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);
    advance(std::chrono::seconds(119));
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(host_->heldBulletins().size(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(expired, 1);
    EXPECT_TRUE(host_->heldBulletins().empty());
    advance(std::chrono::seconds(600));
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(logLines().back().getString("event").value_or(""), "expired");
}

TEST_F(PostrelHostTest, SleepMovesTheWallClockAndExpiresWhatItPassed) {
    int expired = 0;
    // The host's own clock, not the test's: the control moves it on.
    auto manual = kestros::time::sharedClock();
    kestros::time::setClock(clock_);
    const double before = kestros::time::absoluteTime();
    auto r = request("s");
    r->expirationDate = before + 3600;
    r->expireAction = provider::PSTAction::actionWithCallblock([&] { ++expired; });
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);
    auto answer = perform(R"({"command": "sleep", "seconds": 3600})");
    EXPECT_TRUE(answer.get("ok")->boolValue());
    EXPECT_GE(kestros::time::absoluteTime() - before, 3600);
    EXPECT_NEAR(clock_->offsetSeconds(), 3600, 1e-6);
    EXPECT_EQ(expired, 1);
    EXPECT_TRUE(host_->heldBulletins().empty());
    // Never backwards, never past a hundred years.
    EXPECT_FALSE(clock_->advance(-1));
    EXPECT_FALSE(clock_->advance(1e12));
    EXPECT_NEAR(clock_->offsetSeconds(), 3600, 1e-6);
    kestros::time::setClock(manual);
}

TEST_F(PostrelHostTest, TapRunsTheNamedActionOfAHeldBulletin) {
    int closed = 0;
    auto r = request("t");
    auto close = provider::PSTAction::actionWithCallblock([&] {
        ++closed;
        provider::PSTDataProviderWithdrawBulletinsWithRecordID(*section_, "record-t");
    });
    close->identifier = "Close_action_identifier";
    r->setSupplementaryActionsForLayout({close}, provider::kPSTActionLayoutCompact);
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);

    EXPECT_FALSE(perform(R"({"command": "tap", "publisherBulletinID": "t", "actionIdentifier": "Other"})")
                     .get("ok")->boolValue());
    EXPECT_FALSE(perform(R"({"command": "tap", "publisherBulletinID": "u", "actionIdentifier": "Close_action_identifier"})")
                     .get("ok")->boolValue());
    EXPECT_TRUE(perform(R"({"command": "tap", "recordID": "record-t", "actionIdentifier": "Close_action_identifier"})")
                    .get("ok")->boolValue());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(perform(R"({"command": "tap", "latest": true, "sectionID": "com.example.section", "actionIdentifier": "Close_action_identifier"})")
                     .get("ok")->boolValue());
    EXPECT_TRUE(host_->heldBulletins().empty());
}

// The shell's board in this process, over the loopback transport: what the wearer answers there
// to what the host published comes back to the host, as a tap or a clearing.
TEST_F(PostrelHostTest, TheWearersAnswersOnTheBoardReachTheHeldBulletinsActionsAndTheProvider) {
    kestros::qpc::testing::useInProcessTransport(true);
    ASSERT_TRUE(kestros::testing::entitleSelf(
        kestros::plist::Value::dictionary({{kestros::postrel::kPSTBoardServiceName, kestros::plist::Value(true)}})));
    auto observer = std::make_shared<kestros::postrel::PSTObserver>();
    auto board = kestros::postrel::PSTBoardServer::start(observer);
    ASSERT_TRUE(board);
    host_->stop();
    host_ = PostrelHost::create({.clock = clock_});
    section_ = std::make_shared<TestProvider>();
    host_->addProvider("TestProvider", section_);
    host_->loadProviders();
    drain();

    std::vector<std::string> ran;
    auto r = request("a");
    auto close = provider::PSTAction::actionWithCallblock([&] {
        ran.push_back("close");
        provider::PSTDataProviderWithdrawBulletinsWithRecordID(*section_, "record-a");
    });
    close->identifier = "Close_action_identifier";
    r->acknowledgeAction = close;
    r->dismissAction = close;
    auto view = provider::PSTAction::actionWithCallblock([&] { ran.push_back("view"); });
    r->defaultAction = view;
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("b"), 78);
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("c"), 78);
    drain();
    std::vector<std::string> ids;
    board->copyBulletinIDs([&](std::vector<std::string> v) { ids = std::move(v); });
    ASSERT_EQ(ids.size(), 3u);
    // The host names each posted version "<publisher ID>#<version>".
    auto idOf = [&](const std::string& publisherID) {
        for (const auto& id : ids)
            if (id.rfind(publisherID + "#", 0) == 0) return id;
        return std::string();
    };
    const std::string a = idOf("a"), b = idOf("b"), c = idOf("c");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty()) << ::testing::PrintToString(ids);

    // The default answer by its kind, the dismiss action by its identifier (as the board carried it).
    kestros::postrel::PSTResponse opened{a, "", {}};
    opened.actionType = kestros::postrel::kPSTBulletinActionTypeDefault;
    observer->sendResponse(opened);
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"view"}));
    observer->sendResponse({a, "Close_action_identifier", {}});
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"view", "close"}));
    EXPECT_EQ(host_->heldBulletins().size(), 2u) << "Close withdrew its record";
    // The wearer clears two: the provider hears of them, and they leave the host.
    observer->clearBulletins({b, c}, "com.example.section");
    drain();
    ASSERT_EQ(section_->cleared.size(), 2u);
    EXPECT_EQ(section_->cleared[0]->recordID, "record-b");
    EXPECT_TRUE(host_->heldBulletins().empty());
    bool responded = false, cleared = false;
    for (const auto& l : logLines()) {
        responded = responded || (l.getString("event").value_or("") == "responded" &&
                                  l.getString("actionIdentifier").value_or("") == "Close_action_identifier");
        cleared = cleared || (l.getString("event").value_or("") == "cleared" && l.getString("by").value_or("") == "board");
    }
    EXPECT_TRUE(responded);
    EXPECT_TRUE(cleared);
    // An answer for something no longer held is dropped.
    observer->sendResponse({a, "Close_action_identifier", {}});
    drain();
    EXPECT_EQ(ran.size(), 2u);
    host_->stop();
    board.reset();
    drain();
    kestros::qpc::testing::useInProcessTransport(false);
}

TEST_F(PostrelHostTest, TapOfTheLatestTakesTheSectionsLastHeldBulletin) {
    std::vector<std::string> tapped;
    for (const char* id : {"first", "second"}) {
        auto r = request(id);
        auto close = provider::PSTAction::actionWithCallblock([&tapped, id] { tapped.push_back(id); });
        close->identifier = "Close_action_identifier";
        r->acknowledgeAction = close;
        provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);
    }
    auto answer = perform(R"({"command": "tap", "latest": true, "sectionID": "com.example.section", "actionIdentifier": "Close_action_identifier"})");
    EXPECT_TRUE(answer.get("ok")->boolValue());
    EXPECT_EQ(tapped, std::vector<std::string>{"second"});
}

TEST_F(PostrelHostTest, BulletinsAsksTheProviderForItsSectionsAndSubsections) {
    section_->answer = {request("b1"), request("b2")};
    auto answer = perform(R"({"command": "bulletins", "sectionID": "com.example.section", "destinations": 16, "maximumCount": 5})");
    ASSERT_TRUE(answer.get("ok")->boolValue());
    ASSERT_TRUE(section_->asked);
    EXPECT_EQ(section_->asked->publisherDestination, 16u);
    EXPECT_EQ(section_->asked->maximumCount, 5u);
    EXPECT_TRUE(section_->asked->enabledSectionIDs.count("com.example.section.sub"));
    ASSERT_EQ(answer.get("lines")->elements().size(), 2u);
    auto first = kestros::plist::decodeJson(answer.get("lines")->elements()[0].stringValue());
    EXPECT_EQ(first->getString("publisherBulletinID").value_or(""), "b1");
    EXPECT_FALSE(perform(R"({"command": "bulletins", "sectionID": "com.example.none"})").get("ok")->boolValue());
}

TEST_F(PostrelHostTest, ModifyReplacesTheHeldBulletinWithTheSamePublisherID) {
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("m"), 78);
    auto changed = request("m");
    changed->title = "changed";
    provider::PSTDataProviderModifyBulletin(*section_, changed);
    auto held = host_->heldBulletins();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->title, "changed");
    auto answer = perform(R"({"command": "log", "lines": 1})");
    auto lines = answer.get("lines")->elements();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].stringValue().find("PSTDataProviderModifyBulletin"), std::string::npos);
}

TEST_F(PostrelHostTest, AnInvalidationAsksTheProviderAgainAndHoldsTheAnswerInPlaceOfTheLastOne) {
    // The first request after the load.
    section_->listAnswer = provider::PSTBulletinSet{request("l1"), request("l2")};
    drain();
    EXPECT_EQ(section_->filtered, 1);
    ASSERT_TRUE(section_->asked);
    EXPECT_EQ(section_->asked->publisherDestination, 32u);  // the list, the views: the future view last
    EXPECT_EQ(host_->heldBulletins().size(), 2u);
    // An alert added meanwhile stays; the answer's l1 goes, l3 comes; l2 is held once.
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("alert"), 78);
    section_->listAnswer = provider::PSTBulletinSet{request("l2"), request("l3"), request("alert")};
    provider::PSTDataProviderInvalidateBulletins(*section_);
    provider::PSTDataProviderInvalidateBulletins(*section_);  // coalesced into one request
    drain();
    EXPECT_EQ(section_->filtered, 2);
    std::vector<std::string> held;
    for (const auto& b : host_->heldBulletins()) held.push_back(b->publisherBulletinID);
    EXPECT_EQ(held, (std::vector<std::string>{"l2", "alert", "l3"}));
    const auto last = logLines().back();
    EXPECT_EQ(last.getString("event").value_or(""), "bulletinsAnswered");
    EXPECT_EQ(last.get("off")->elements()[0].stringValue(), "l1");
    EXPECT_TRUE(last.get("changed")->elements().empty());
    // Built again with another text (a change of time zone): the new version is held and shown.
    auto rebuilt = request("l2");
    rebuilt->title = "Built again";
    section_->listAnswer = provider::PSTBulletinSet{rebuilt, request("l3")};
    provider::PSTDataProviderInvalidateBulletins(*section_);
    drain();
    std::vector<std::string> titles;
    for (const auto& b : host_->heldBulletins()) titles.push_back(b->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Built again", "Title alert", "Title l3"}));
    const auto again = logLines().back();
    ASSERT_EQ(again.get("changed")->elements().size(), 1u);
    EXPECT_EQ(again.get("changed")->elements()[0].stringValue(), "l2");
}

TEST_F(PostrelHostTest, ClearHandsTheClearedBulletinsToTheProviderAndKeepsItsAnswerForTheNextRequests) {
    auto kept = request("k");
    kept->clearable = false;
    provider::PSTDataProviderAddBulletinForDestinations(*section_, kept, 78);
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("c1"), 78);
    provider::PSTDataProviderAddBulletinForDestinations(*section_, request("c2"), 78);
    auto answer = perform(R"({"command": "clear", "sectionID": "com.example.section"})");
    ASSERT_TRUE(answer.get("ok")->boolValue());
    ASSERT_EQ(section_->cleared.size(), 2u);
    EXPECT_EQ(section_->cleared[0]->recordID, "record-c1");
    ASSERT_EQ(host_->heldBulletins().size(), 1u);
    // Named by record, a bulletin that is not clearable goes too.
    EXPECT_TRUE(perform(R"({"command": "clear", "sectionID": "com.example.section", "recordIDs": ["record-k"]})")
                    .get("ok")->boolValue());
    EXPECT_EQ(section_->lastClearedSeen.get("cleared")->asDouble(), 2);
    EXPECT_TRUE(host_->heldBulletins().empty());
    EXPECT_FALSE(perform(R"({"command": "clear", "sectionID": "com.example.section"})").get("ok")->boolValue());
    // The provider's last answer comes with the next request for bulletins.
    provider::PSTDataProviderInvalidateBulletins(*section_);
    drain();
    EXPECT_EQ(section_->lastClearedSeen.get("cleared")->asDouble(), 1);
}

TEST_F(PostrelHostTest, AMessageReachesTheProviderAndOnlyItsNameIsLogged) {
    auto answer = perform(R"({"command": "message", "sectionID": "com.example.section", "name": "RemindMeLater",
                              "userInfo": {"caller": "Juno Aska"}})");
    ASSERT_TRUE(answer.get("ok")->boolValue());
    ASSERT_EQ(section_->messages.size(), 1u);
    EXPECT_EQ(section_->messages[0].first, "RemindMeLater");
    EXPECT_EQ(section_->messages[0].second.getString("caller").value_or(""), "Juno Aska");
    std::ifstream in(kestros::root::path(postrelhost::kCallLogPath));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("RemindMeLater"), std::string::npos);
    EXPECT_EQ(all.find("Juno"), std::string::npos);
}

TEST_F(PostrelHostTest, TheSectionInfoIsKeptAndAnOlderStoredOneMigrated) {
    auto stored = [&] {
        auto v = kestros::plist::readFile(kestros::root::path(postrelhost::kSectionInfoPath));
        return v ? v->get("com.example.section") ? *v->get("com.example.section") : kestros::plist::Value() : kestros::plist::Value();
    };
    // Kept at the first load, not migrated.
    EXPECT_EQ(stored().get("version")->asDouble(), 2);
    EXPECT_FALSE(section_->migratedFrom);
    // A host that finds an older stored info lets the provider migrate it.
    host_->stop();
    auto old = provider::PSTSectionInfo::defaultSectionInfoForType(0);
    old->version = 0;
    old->alertType = 2;
    ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(postrelhost::kSectionInfoPath),
                                          kestros::plist::Value::dictionary({{"com.example.section", postrelhost::sectionInfoDictionary(*old)}}),
                                          kestros::plist::Format::Xml));
    host_ = PostrelHost::create({.forwardToBoard = false, .clock = clock_});
    host_->addProvider("TestProvider", section_);
    host_->loadProviders();
    ASSERT_TRUE(section_->migratedFrom);
    EXPECT_EQ(section_->migratedFrom->version, 0);
    EXPECT_EQ(stored().get("version")->asDouble(), 2);
    EXPECT_EQ(stored().get("alertType")->asDouble(), 2);
    // One of the same version is the wearer's: left as it is.
    section_->migratedFrom.reset();
    host_->stop();
    host_ = PostrelHost::create({.forwardToBoard = false, .clock = clock_});
    host_->addProvider("TestProvider", section_);
    host_->loadProviders();
    EXPECT_FALSE(section_->migratedFrom);
    auto settings = perform(R"({"command": "settings", "sectionID": "com.example.section"})");
    auto line = kestros::plist::decodeJson(settings.get("lines")->elements()[0].stringValue());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->get("sortDescriptors")->elements()[0].getString("key").value_or(""), "date");
    EXPECT_EQ(line->get("sectionInfo")->get("version")->asDouble(), 2);
}

TEST(SectionInfoDictionaryTest, ReadsItsOwnFormBackAndTakesDefaultsForWrongKinds) {
    auto info = provider::PSTSectionInfo::defaultSectionInfoForType(0);
    info->sectionID = "s";
    info->version = 3;
    info->suppressedSettings = 0xFFFFFFFF;
    info->showsInLockScreen = false;
    auto sub = provider::PSTSectionInfo::defaultSectionInfoForType(2);
    sub->subsectionID = "s.sub";
    sub->alertType = 0;
    info->subsections.push_back(sub);
    auto back = postrelhost::sectionInfoFromDictionary(postrelhost::sectionInfoDictionary(*info));
    ASSERT_TRUE(back);
    EXPECT_EQ(postrelhost::sectionInfoDictionary(*back), postrelhost::sectionInfoDictionary(*info));
    auto odd = postrelhost::sectionInfoFromDictionary(*kestros::plist::decodeJson(
        R"({"version": "two", "alertType": 1e300, "enabled": 1, "subsections": [3, {"subsectionID": 4}]})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->version, 0);
    EXPECT_EQ(odd->alertType, 1);
    EXPECT_TRUE(odd->enabled);
    ASSERT_EQ(odd->subsections.size(), 1u);
    EXPECT_EQ(odd->subsections[0]->subsectionID, "");
    EXPECT_FALSE(postrelhost::sectionInfoFromDictionary(kestros::plist::Value("x")));
}

TEST(BoardDictionaryTest, DatesGoSince1970AndTheDistantFutureIsLeftOut) {
    provider::PSTBulletinRequest r;
    r.sectionID = "s";
    r.publisherBulletinID = "p";
    r.date = 0;
    r.expirationDate = provider::kPSTDistantFuture;
    auto d = postrelhost::boardDictionary(r, "p#1", "Calendar");
    EXPECT_EQ(d.getString("sectionDisplayName").value_or(""), "Calendar");
    EXPECT_FALSE(postrelhost::boardDictionary(r, "p#1").get("sectionDisplayName"));
    EXPECT_EQ(d.get("date")->asDouble(), 978307200.0);
    EXPECT_FALSE(d.get("expirationDate"));
    EXPECT_EQ(d.getString("publisherMatchID").value_or(""), "p");
    EXPECT_EQ(d.getString("bulletinID").value_or(""), "p#1");
}

}  // namespace
