// The receiving side between two devices on one in-process radio medium: this device's manager
// hears the peer's advertiser, builds remote items and fetches their payloads from the peer.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/bt/Medium.h"
#include "kestros/log/Sink.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {
namespace {

using namespace std::chrono_literals;
namespace act = kestros::activity;
namespace bt = kestros::bt;
using kestros::plist::Value;

const bt::DeviceRecord kPeer{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1", "Phone", "15A402"};
const bt::DeviceRecord kSelf{"A04C7E19-6D2B-4B85-8F3E-91C6D0B2A7E4", "Quill", "Watch2,4", "Watch", "14V753"};
constexpr const char* kNotesTeam = "TEAM4ALDER";
constexpr const char* kNotesType = "com.alder.notes.editing";
constexpr const char* kBrowserTeam = "QUILLTEAM1";

struct LineSink : kestros::log::Sink {
    std::mutex m;
    std::vector<std::string> lines;
    void write(const kestros::log::Record& r) override {
        std::lock_guard l(m);
        lines.emplace_back(r.message);
    }
    bool has(std::string_view part) {
        std::lock_guard l(m);
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

// The peer's side of a payload fetch: keeps each request's completion for the test to answer.
struct PeerServer : act::KRActivityAdvertiserDelegate {
    std::mutex m;
    std::vector<act::KRActivityPayloadCompletion> pending;
    int requests = 0;
    void activityPayloadForAdvertisementPayload(act::KRActivityAdvertiser&, const Bytes&, const act::KRDevice&,
                                                act::KRActivityPayloadCompletion completion) override {
        std::lock_guard l(m);
        ++requests;
        pending.push_back(std::move(completion));
    }
    void answerAll(std::optional<Bytes> bytes, std::optional<kestros::Error> error = std::nullopt) {
        std::vector<act::KRActivityPayloadCompletion> p;
        {
            std::lock_guard l(m);
            p.swap(pending);
        }
        for (auto& c : p) c(kestros::UUID::random(), bytes, error);
    }
};

struct Answers {
    std::vector<std::optional<kestros::Error>> results;
    TRKItemCompletionHandler handler() {
        return [this](std::optional<kestros::Error> e) { results.push_back(std::move(e)); };
    }
};

Bytes packet(std::optional<std::string> team, std::optional<std::string> type, Bytes userInfo = {0xA1, 0xB2},
             std::optional<std::string> url = std::nullopt) {
    auto p = DedoZeduzedeToBTLEPayload::init(kestros::UUID::random(), "Shopping list", 0.0, userInfo, team, type);
    p->setWebpageURL(url);
    p->setStreamsData(Bytes{0x5E});
    return p->encodeAsData();
}

class ReceivingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(sink);
        // As the daemon does when its activity-client service starts.
        TRKInstallWasContinuedInfoFactory();
        auto& registry = act::KRApplicationRegistry::shared();
        registry.reset();
        registry.setApplications({
            {"com.alder.notes", kNotesTeam, true, {act::advertisementString(kNotesTeam, kNotesType)}, Value()},
            {act::kDefaultWebBrowserBundleIdentifier, kBrowserTeam, true,
             {act::advertisementString(kBrowserTeam, act::KRActivityTypeBrowsingWeb)}, Value()},
        });
        manager = TRKPivantaManager::pivantaManager();
        medium = bt::Medium::create();
        peerStation = bt::Station::join(medium, kPeer);
        selfStation = bt::Station::join(medium, kSelf);
        advertiser = act::KRActivityAdvertiser::createOnStation(peerStation);
        advertiser->setDelegate(server);
        scanner = act::KRActivityScanner::createOnStation(selfStation, manager);
        drain();
    }
    void TearDown() override {
        scanner.reset();
        advertiser.reset();
        peerStation.reset();
        selfStation.reset();
        manager.reset();
        drain();
        act::KRApplicationRegistry::shared().reset();
        TRKSetUsageCounterSamplerForTesting({});
        kestros::log::removeSink(sink);
        DeviceTest::TearDown();
    }
    static Bytes ad(std::optional<Bytes> hash, uint8_t flags = 0, uint8_t time = kTRKAdvertisementTimeNone) {
        Bytes b = *TRKAdvertisingBytesFromHash(hash);
        b.push_back(flags);
        b.push_back(time);
        return b;
    }
    static Bytes notesAd(uint8_t flags = 0, uint8_t time = kTRKAdvertisementTimeNone) {
        return ad(act::advertisementHash(1, act::advertisementString(kNotesTeam, kNotesType)), flags, time);
    }
    void advertise(const Bytes& b) {
        advertiser->advertiseAdvertisementPayload(b, Value::dictionary({}));
        drain();
    }
    std::vector<TRKPivantaItemPtr> peerItems() { return manager->pivantaItemsForDeviceIdentifier(kPeer.uniqueID); }
    PivantaBTLEItemPtr onlyItem() {
        auto items = peerItems();
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? nullptr : std::dynamic_pointer_cast<PivantaBTLEItem>(items[0]);
    }

    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> peerStation, selfStation;
    std::shared_ptr<act::KRActivityAdvertiser> advertiser;
    std::shared_ptr<act::KRActivityScanner> scanner;
    std::shared_ptr<PeerServer> server = std::make_shared<PeerServer>();
};

TEST_F(ReceivingTest, AnAdvertisementMakesOneItemForItsAppAndNineZeroBytesRemoveIt) {
    advertise(notesAd());
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier(), "com.alder.notes");
    EXPECT_EQ(item->activityType(), kNotesType);
    EXPECT_EQ(item->itemTeamIDs(), (std::set<std::string>{kNotesTeam}));
    EXPECT_EQ(item->deviceName(), "Marrow");
    EXPECT_EQ(item->deviceType(), "com.quillon.phone");
    EXPECT_EQ(manager->lastReceivedAdvertisementItem(), item);
    EXPECT_EQ(manager->activeDevicesIdentifiers().size(), 1u);
    // Without a valid-until time the item lives a day.
    EXPECT_EQ(item->removeAfter(), TRKPivantaManager::now() + 86400);
    EXPECT_TRUE(sink->has("# RECEIVED advertisement, "));
    EXPECT_EQ(manager->devicesAndActivityTimes().count("Marrow (5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08)"), 1u);

    // Heard again: the same item, refreshed.
    advertise(notesAd(0, 0));
    EXPECT_EQ(onlyItem(), item);

    // A changed option byte alone replaces it.
    advertise(notesAd(kTRKAdvertisementFlagWebpage));
    auto replaced = onlyItem();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->uuid(), item->uuid());

    advertise(Bytes(9, 0));
    EXPECT_TRUE(peerItems().empty());
    EXPECT_FALSE(manager->lastReceivedAdvertisementItem());
}

TEST_F(ReceivingTest, AnActivityNoAppDeclaresGivesNoItemUnlessItHasAWebPage) {
    auto unknown = act::advertisementHash(1, act::advertisementString("OTHERTEAM9", "com.other.reader"));
    advertise(ad(unknown));
    EXPECT_TRUE(peerItems().empty());
    EXPECT_TRUE(sink->has("Unable to determine application on this device for advertisement"));

    advertise(ad(unknown, kTRKAdvertisementFlagWebpage));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier(), act::kDefaultWebBrowserBundleIdentifier);
    EXPECT_EQ(item->activityType(), act::KRActivityTypeBrowsingWeb);
    EXPECT_EQ(item->itemTeamIDs(), (std::set<std::string>{kBrowserTeam}));
}

TEST_F(ReceivingTest, ADeviceIdentifierThatIsNoUUIDIsIgnored) {
    act::KRAdvertisement bad{notesAd(), act::KRDevice{"not-a-uuid", "Stray", "Phone9,1", "", ""}, Value::dictionary({})};
    manager->receivedAdvertisement(*scanner, bad);
    EXPECT_TRUE(manager->pivantaItems().empty());
    EXPECT_TRUE(manager->devicesAndActivityTimes().empty());
    EXPECT_TRUE(sink->has("*** IGNORING ADVERTISEMENT FROM deviceID=not-a-uuid, becaues it looks bad."));
}

TEST_F(ReceivingTest, NothingIsReceivedWhileReceivingIsNotAllowed) {
    manager->userDefaults().setBool(false, "ActivityReceivingAllowed");
    advertise(notesAd());
    EXPECT_TRUE(manager->pivantaItems().empty());
    EXPECT_TRUE(manager->devicesAndActivityTimes().empty());
    EXPECT_TRUE(sink->has("Ignoring received ActivityContinuation because the current profile disallows it, <KRAdvertisement " +
                          TRKHexStringFromData(notesAd())));
}

TEST_F(ReceivingTest, DeviceTimesOlderThanAnHourGoAtTheNextAdvertisement) {
    manager->setDevicesAndActivityTimes({{"Old (X)", TRKPivantaManager::now() - 3600}, {"Fresh (Y)", TRKPivantaManager::now() - 10}});
    advertise(notesAd());
    auto times = manager->devicesAndActivityTimes();
    EXPECT_FALSE(times.count("Old (X)"));
    EXPECT_TRUE(times.count("Fresh (Y)"));
}

TEST_F(ReceivingTest, ALostDeviceTakesItsItemsWithIt) {
    advertise(notesAd());
    ASSERT_EQ(peerItems().size(), 1u);
    // No unique id: nothing changes.
    manager->lostDevice(act::KRDevice{});
    EXPECT_EQ(peerItems().size(), 1u);
    EXPECT_EQ(manager->activeDevicesIdentifiers().size(), 1u);

    peerStation->leave();
    drain();
    EXPECT_TRUE(peerItems().empty());
    EXPECT_TRUE(manager->activeDevicesIdentifiers().empty());
    manager->lostDevice(act::KRDevice::fromRecord(kPeer));  // a second loss finds nothing
    EXPECT_TRUE(manager->pivantaItems().empty());
}

TEST_F(ReceivingTest, AddingAnItemWhoseIdentifierIsStoredKeepsTheStoredOne) {
    advertise(notesAd());
    auto item = onlyItem();
    auto twin = std::make_shared<TRKPivantaItem>(item->uuid(), 1, std::nullopt);
    manager->addPivantaItem(twin);
    EXPECT_EQ(manager->pivantaItemForUUID(item->uuid()), item);
}

TEST_F(ReceivingTest, AnUnmatchedTeamIdentifierBecomesTheEmptyString) {
    act::KRApplicationRegistry::shared().addApplication(
        {"com.alder.sketch", "0000000000", true, {act::advertisementString("0000000000", "com.alder.sketch.draw")},
         Value::dictionary({{"dedozeduzede-team-identifier", Value("SKETCHTEAM")}})});
    advertise(ad(act::advertisementHash(1, act::advertisementString("0000000000", "com.alder.sketch.draw"))));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->itemTeamIDs(), (std::set<std::string>{"", "SKETCHTEAM"}));
}

TEST_F(ReceivingTest, EachKindOfAdvertisementFindsItsApp) {
    auto& registry = act::KRApplicationRegistry::shared();
    registry.addApplication({"com.alder.reminders", kNotesTeam, true,
                             {"NOTIFICATION#" + act::advertisementString(kNotesTeam, "com.alder.reminder.due")}, Value()});
    struct Case {
        const char* name;
        std::optional<Bytes> hash;
        uint32_t kind;
        std::optional<std::string> bundle, type;
        std::optional<std::set<std::string>> teams;
        bool notification;
    };
    const Case cases[] = {
        {"a web page host", act::advertisementHash(2, "pages.example"), 1, act::kDefaultWebBrowserBundleIdentifier,
         act::KRActivityTypeBrowsingWeb, std::set<std::string>{kBrowserTeam}, false},
        {"the voice assistant", act::advertisementHash(3, act::KRActivityTypeVoiceAssistant), 3,
         act::KRActivityTypeVoiceAssistant, act::KRActivityTypeVoiceAssistant, std::nullopt, false},
        {"a fixed type", act::advertisementHash(3, "com.quillon.fixed.kind"), 3, std::nullopt, "com.quillon.fixed.kind",
         std::set<std::string>{}, false},
        {"a notification", act::advertisementHash(4, "NOTIFICATION#" + act::advertisementString(kNotesTeam, "com.alder.reminder.due")),
         2, "com.alder.reminders", "com.alder.reminder.due", std::set<std::string>{kNotesTeam}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        advertise(Bytes(9, 0));
        advertise(ad(c.hash));
        auto item = onlyItem();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->actionItemType(), c.kind);
        EXPECT_EQ(item->bundleIdentifier(), c.bundle);
        EXPECT_EQ(item->activityType(), c.type);
        EXPECT_EQ(item->itemTeamIDs(), c.teams);
        bool flagged = item->options() && item->options()->getBool(act::KRActivityIsNotificationOptionKey) == true;
        EXPECT_EQ(flagged, c.notification);
    }
}

TEST_F(ReceivingTest, ADynamicActivityFindsTheAppThatRegisteredIt) {
    // A client registered a dynamic activity: its advertised string stands for one of its app's types.
    const std::string advertised = act::advertisementString(kNotesTeam, "dynamic-list-7");
    act::registerAdvertisementString(1, advertised);
    ASSERT_TRUE(kestros::prefs::setAppValue(
        kTRKDynamicUserActivitiesKey,
        Value::dictionary({{advertised, Value::dictionary({
                                            {kTRKDynamicTrailmarkHashKey, Value(act::advertisementString(kNotesTeam, kNotesType))},
                                            {kTRKDynamicActivityIdentifierKey, Value("list-7")},
                                            {kTRKDynamicTrailmarkAppActivityKey, Value(kNotesType)},
                                        })}}),
        kTRKDynamicUserActivitiesDomain));
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
    advertise(ad(act::advertisementHash(1, advertised)));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier(), "com.alder.notes");
    EXPECT_EQ(item->activityType(), kNotesType);
    EXPECT_EQ(item->dynamicIdentifier(), "list-7");
    EXPECT_EQ(item->itemTeamIDs(), (std::set<std::string>{kNotesTeam}));
}

TEST_F(ReceivingTest, ADynamicActivityWhoseAppIsGoneFallsBackToTheBrowserForAWebPage) {
    const std::string advertised = act::advertisementString(kNotesTeam, "dynamic-list-8");
    act::registerAdvertisementString(1, advertised);
    ASSERT_TRUE(kestros::prefs::setAppValue(
        kTRKDynamicUserActivitiesKey,
        Value::dictionary({{advertised, Value::dictionary({
                                            {kTRKDynamicTrailmarkHashKey, Value(act::advertisementString("GONETEAM01", "com.gone.app"))},
                                            {kTRKDynamicActivityIdentifierKey, Value("list-8")},
                                            {kTRKDynamicTrailmarkAppActivityKey, Value("com.gone.app")},
                                        })}}),
        kTRKDynamicUserActivitiesDomain));
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
    advertise(ad(act::advertisementHash(1, advertised), kTRKAdvertisementFlagWebpage));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier(), act::kDefaultWebBrowserBundleIdentifier);
    EXPECT_EQ(item->activityType(), act::KRActivityTypeBrowsingWeb);
}

TEST_F(ReceivingTest, TheUsageRecordKnowsWhereTheActivityCameFrom) {
    auto unknown = act::advertisementHash(1, act::advertisementString("OTHERTEAM9", "com.other.reader"));
    struct Case {
        const char* name;
        const char* deviceID;
        const char* model;
        Bytes bytes;
        bool fromPaired;
        bool browserFallback;
    };
    const Case cases[] = {
        {"from the phone", "0E7B3C11-5A2F-4C8D-9B61-7D4E2A9F0C35", "Phone9,1", notesAd(), false, false},
        {"from a wrist device", "6C2A9E47-1B3D-4F85-A0C7-3E9D5B1F2A64", "Watch3,2", notesAd(), true, false},
        {"a page for the browser", "9F41D2B8-7C06-4E3A-8D15-B2A6C0E7F493", "Phone9,1",
         ad(unknown, kTRKAdvertisementFlagWebpage), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->receivedAdvertisement(
            *scanner, act::KRAdvertisement{c.bytes, act::KRDevice{c.deviceID, "Fen", c.model, "", ""}, Value::dictionary({})});
        auto items = manager->pivantaItemsForDeviceIdentifier(std::string(c.deviceID));
        ASSERT_EQ(items.size(), 1u);
        const auto& usage = items[0]->wasContinuedInfo();
        ASSERT_TRUE(usage);
        EXPECT_EQ(usage->fromPairedDevice(), c.fromPaired);
        EXPECT_EQ(usage->browserFallback(), c.browserFallback);
        EXPECT_EQ(usage->bundleIdentifier(), items[0]->bundleIdentifier());
        EXPECT_EQ(usage->activityType(), items[0]->activityType());
    }
}

TEST_F(ReceivingTest, EveryNewItemIsCountedAsDiscoveredARefreshIsNot) {
    TRKSetUsageCounterSamplerForTesting([] { return 1; });
    kestros::metrics::recorder().clear();
    // Neither type is one of the platform's: both stand as "unknown" in the counter's name.
    auto discovered = [] { return kestros::metrics::recorder().counters()["com.quillon.seamlo.activity.discovered.unknown"]; };
    advertise(notesAd());
    EXPECT_EQ(discovered(), 1);
    advertise(notesAd());
    EXPECT_EQ(discovered(), 1) << "the same advertisement refreshes the item";

    advertise(ad(act::advertisementHash(2, "pages.example")));
    EXPECT_EQ(discovered(), 2);
    advertise(ad(act::advertisementHash(2, "other.example")));
    EXPECT_EQ(discovered(), 2) << "another page of the same browser refreshes the item";
    // Another browser takes the next page: the item is replaced and counted.
    auto& registry = act::KRApplicationRegistry::shared();
    registry.addApplication({"com.pine.browser", "TEAMPINE01", true,
                             {act::advertisementString("TEAMPINE01", act::KRActivityTypeBrowsingWeb)}, Value()});
    registry.setWebBrowserBundleIdentifier("com.pine.browser");
    advertise(ad(act::advertisementHash(2, "third.example")));
    EXPECT_EQ(discovered(), 3);
}

TEST_F(ReceivingTest, AnotherPageOfTheSameBrowserRefreshesTheItemAnotherBrowserReplacesIt) {
    advertise(ad(act::advertisementHash(2, "pages.example")));
    auto first = onlyItem();
    ASSERT_TRUE(first);
    advertise(ad(act::advertisementHash(2, "other.example")));
    EXPECT_EQ(onlyItem(), first);
    EXPECT_TRUE(act::advertisementHashesMatch(first->advertisementPayload(), *act::advertisementHash(2, "other.example")));

    auto& registry = act::KRApplicationRegistry::shared();
    registry.addApplication({"com.pine.browser", "TEAMPINE01", true,
                             {act::advertisementString("TEAMPINE01", act::KRActivityTypeBrowsingWeb)}, Value()});
    registry.setWebBrowserBundleIdentifier("com.pine.browser");
    advertise(ad(act::advertisementHash(2, "third.example")));
    auto replaced = onlyItem();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(replaced->bundleIdentifier(), "com.pine.browser");
    EXPECT_EQ(manager->lastReceivedAdvertisementItem(), replaced);
}

TEST_F(ReceivingTest, TheNowPlayingActivityGoesToTheAppPlayingNow) {
    auto& registry = act::KRApplicationRegistry::shared();
    advertise(ad(act::advertisementHash(3, act::KRActivityTypeNowPlaying)));
    EXPECT_TRUE(peerItems().empty()) << "nothing plays: no item";

    registry.setNowPlayingProvider([](auto answer) { answer("com.pine.radio"); });
    advertise(Bytes(9, 0));
    advertise(ad(act::advertisementHash(3, act::KRActivityTypeNowPlaying)));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bundleIdentifier(), "com.pine.radio");
}

// ---- Payload fetch.

TEST_F(ReceivingTest, ConcurrentRequestsShareOneFetchAndALaterOneIsAnsweredAtOnce) {
    advertise(notesAd());
    auto item = onlyItem();
    ASSERT_TRUE(item);
    kestros::metrics::recorder().clear();
    Answers answers;
    for (int i = 0; i < 3; ++i) item->requestPayloadWithCompletionHandler(answers.handler());
    drain();
    EXPECT_EQ(server->requests, 1);
    EXPECT_TRUE(item->payloadRequested());
    EXPECT_TRUE(item->statusString().ends_with(" payloadRequested"));
    server->answerAll(packet(kNotesTeam, kNotesType));
    drain();
    ASSERT_EQ(answers.results.size(), 3u);
    for (const auto& r : answers.results) EXPECT_FALSE(r) << r->description();
    EXPECT_TRUE(item->payloadAvailable());
    EXPECT_EQ(item->title(), "Shopping list");
    EXPECT_EQ(item->encodedUserInfo(), (Bytes{0xA1, 0xB2}));
    EXPECT_EQ(item->streamsData(), (Bytes{0x5E}));
    auto traces = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].metricId, kTRKTracePayloadFetchStart);
    EXPECT_EQ(traces[1].metricId, kTRKTracePayloadFetchAnswer);

    item->requestPayloadWithCompletionHandler(answers.handler());
    EXPECT_EQ(answers.results.size(), 4u) << "answered without a new fetch";
    drain();
    EXPECT_EQ(server->requests, 1);
    EXPECT_FALSE(PivantaBTLEItem::classStatusString().empty());
}

TEST_F(ReceivingTest, APacketMustFitTheTargetAppOrTheFetchFails) {
    struct Case {
        const char* name;
        std::optional<std::string> team, type;
        bool browserItem;
        std::optional<int64_t> failure;  // none: success
        bool userInfoKept;
    };
    const Case cases[] = {
        {"matching team and type", kNotesTeam, kNotesType, false, std::nullopt, true},
        {"another team", "OTHERTEAM9", kNotesType, false, -111, false},
        {"no team", std::nullopt, kNotesType, false, -111, false},
        {"another type", kNotesTeam, "com.alder.notes.viewing", false, -111, false},
        {"browser, another team", "OTHERTEAM9", act::KRActivityTypeBrowsingWeb, true, std::nullopt, false},
        {"browser, its own team", kBrowserTeam, act::KRActivityTypeBrowsingWeb, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.browserItem ? ad(act::advertisementHash(1, act::advertisementString("OTHERTEAM9", "x.y")),
                                         kTRKAdvertisementFlagWebpage)
                                    : notesAd();
        advertise(Bytes(9, 0));
        advertise(bytes);
        auto item = onlyItem();
        ASSERT_TRUE(item);
        Answers answers;
        item->requestPayloadWithCompletionHandler(answers.handler());
        drain();
        server->answerAll(packet(c.team, c.type, {0xA1, 0xB2}, "https://pages.example/list"));
        drain();
        ASSERT_EQ(answers.results.size(), 1u);
        if (c.failure) {
            ASSERT_TRUE(answers.results[0]);
            EXPECT_TRUE(act::isContinuationError(*answers.results[0], *c.failure));
            EXPECT_FALSE(item->payloadAvailable());
            EXPECT_FALSE(item->payloadRequested()) << "a later request fetches again";
        } else {
            EXPECT_FALSE(answers.results[0]);
            EXPECT_TRUE(item->payloadAvailable());
            EXPECT_EQ(item->webpageURL(), "https://pages.example/list");
            EXPECT_EQ(item->encodedUserInfo().has_value(), c.userInfoKept);
            EXPECT_EQ(item->streamsData().has_value(), c.userInfoKept);
        }
    }
}

TEST_F(ReceivingTest, AnItemMadeWithoutAnAdvertisementHasNoPeerToFetchFrom) {
    auto item = PivantaBTLEItem::initWithKRAdvertisement(nullptr, 0, 1, kNotesType, "com.alder.notes", std::nullopt,
                                                         std::nullopt, scanner, manager);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->advertisementPayload().empty());
    EXPECT_FALSE(item->peerDevice());
    EXPECT_EQ(item->deviceType(), "public.device");
    Answers answers;
    item->requestPayloadWithCompletionHandler(answers.handler());
    drain();
    ASSERT_EQ(answers.results.size(), 1u);
    EXPECT_TRUE(answers.results[0]);
    EXPECT_EQ(server->requests, 0);
    EXPECT_FALSE(item->payloadRequested());
}

TEST_F(ReceivingTest, AnItemWithoutTeamsTakesAnyTeam) {
    act::KRAdvertisement a{notesAd(), act::KRDevice::fromRecord(kPeer), Value::dictionary({})};
    auto item = PivantaBTLEItem::initWithKRAdvertisement(&a, 0, 1, kNotesType, "com.alder.notes", std::nullopt, std::nullopt,
                                                         scanner, manager);
    ASSERT_TRUE(item);
    Answers answers;
    item->requestPayloadWithCompletionHandler(answers.handler());
    drain();
    server->answerAll(packet("ANYTEAM000", kNotesType));
    drain();
    ASSERT_EQ(answers.results.size(), 1u);
    EXPECT_FALSE(answers.results[0]);
}

TEST_F(ReceivingTest, AFailedTransferOrAnUnreadablePacketIsAnError) {
    advertise(notesAd());
    auto item = onlyItem();
    ASSERT_TRUE(item);
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;
        std::optional<kestros::Error> error;
    };
    const Case cases[] = {
        {"the peer's error", std::nullopt, act::continuationError(act::KRActivityContinuationErrorNotAvailable)},
        {"too short", Bytes{0x01, 0x02}, std::nullopt},
        {"an unknown version", Bytes{0x07, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"an error packet", DedoZeduzedeToBTLEPayload::initWithNSError(
                                act::continuationError(act::KRActivityContinuationErrorNoSuchActivity))
                                ->encodeAsData(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answers answers;
        item->requestPayloadWithCompletionHandler(answers.handler());
        drain();
        server->answerAll(c.bytes, c.error);
        drain();
        ASSERT_EQ(answers.results.size(), 1u);
        EXPECT_TRUE(answers.results[0]) << "never success without a payload";
        if (c.error) {
            ASSERT_TRUE(item->wasContinuedInfo());
            ASSERT_TRUE(item->wasContinuedInfo()->error()) << "the usage record keeps the transfer's error";
            EXPECT_TRUE(item->wasContinuedInfo()->error()->is(act::KRActivityContinuationErrorDomain,
                                                              act::KRActivityContinuationErrorNotAvailable));
        }
        EXPECT_FALSE(item->payloadAvailable());
        EXPECT_FALSE(item->title());
    }
}

TEST_F(ReceivingTest, APacketOverTheConfiguredLimitIsRefused) {
    manager->userDefaults().setInteger(64, "MaximumActivityPayloadSizeInBytes");
    advertise(notesAd());
    auto item = onlyItem();
    ASSERT_TRUE(item);
    Answers answers;
    item->requestPayloadWithCompletionHandler(answers.handler());
    drain();
    server->answerAll(packet(kNotesTeam, kNotesType, Bytes(200, 0x33)));
    drain();
    ASSERT_EQ(answers.results.size(), 1u);
    ASSERT_TRUE(answers.results[0]);
    EXPECT_TRUE(answers.results[0]->is(kTRKPayloadPacketErrorDomain, TRKPayloadPacketErrorTooLarge));
}

TEST_F(ReceivingTest, TheTransferRecordHoldsSizeDurationAndSpeed) {
    manager->userDefaults().setInteger(20000, "MaximumActivityPayloadSizeInBytes");
    advertise(notesAd());
    auto item = onlyItem();
    ASSERT_TRUE(item);
    size_t base = packet(kNotesTeam, kNotesType, {}).size();
    Bytes bytes = packet(kNotesTeam, kNotesType, Bytes(10000 - base, 0x42));
    ASSERT_EQ(bytes.size(), 10000u);

    item->requestPayloadWithCompletionHandler(nullptr);
    drain();
    clock().advance(500ms);
    server->answerAll(bytes);
    drain();
    auto t = item->transferRecord();
    EXPECT_EQ(t.payloadSize, 10000u);
    ASSERT_TRUE(t.transferDuration);
    EXPECT_DOUBLE_EQ(*t.transferDuration, 0.5);
    ASSERT_TRUE(t.transferSpeed);
    EXPECT_DOUBLE_EQ(*t.transferSpeed, 20000);
    const auto& usage = item->wasContinuedInfo();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->payloadSize(), 10000u);
    EXPECT_DOUBLE_EQ(usage->transferDuration(), 0.5);
    EXPECT_DOUBLE_EQ(usage->transferSpeed(), 20000);
    EXPECT_FALSE(usage->error());

    // No time passed: no speed.
    advertise(notesAd(kTRKAdvertisementFlagWebpage));
    auto again = onlyItem();
    again->requestPayloadWithCompletionHandler(nullptr);
    drain();
    server->answerAll(bytes);
    drain();
    EXPECT_EQ(again->transferRecord().payloadSize, 10000u);
    EXPECT_FALSE(again->transferRecord().transferSpeed);
    EXPECT_TRUE(again->payloadAvailable());
}

TEST_F(ReceivingTest, TheActivityDateFollowsTheCurrentUntilDateAndRefreshesDoNotGoBack) {
    double now = TRKPivantaManager::now();
    advertise(notesAd(0, calculateTimeOffsetForTime(now, true)));
    auto item = onlyItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->removeAfter());
    EXPECT_LT(*item->removeAfter(), now + 86400) << "the valid-until time plus 15 s";
    EXPECT_FALSE(item->currentUntilDate()) << "a new item reports its decoded date";
    double decoded = item->when();
    EXPECT_LE(decoded, now);
    // A refresh sets the current-until date: while it lies ahead the item's date is now.
    advertise(notesAd(0, calculateTimeOffsetForTime(now, true)));
    auto cu = item->currentUntilDate();
    ASSERT_TRUE(cu);
    EXPECT_GT(*cu, now);
    clock().advance(1s);
    EXPECT_EQ(item->when(), TRKPivantaManager::now());
    EXPECT_TRUE(item->statusString().starts_with("BTLEItem:" + item->uuid().string() + " "));
    EXPECT_TRUE(item->statusString().ends_with(" payload NA"));
}

}  // namespace
}  // namespace trailmand
