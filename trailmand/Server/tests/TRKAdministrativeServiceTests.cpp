// The administrative service: who may use it, the item search, the lists of UUIDs, the fake
// received activity, debug options and the ping calls, on the manual clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/DebugManager.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdministrativeService.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"

namespace trailmand {
namespace {

namespace act = kestros::activity;
using kestros::UUID;
using kestros::plist::Value;
using P = TRKResumableActivitiesAdministrativeProtocol;

constexpr const char* kNotesTeam = "TEAM4ALDER";
constexpr const char* kNotesType = "com.alder.notes.editing";
constexpr const char* kNotesBundle = "com.alder.notes";

// Answers that hold nothing back: the device has been unlocked, policy allows continuation and
// battery saver is off, so the tests do not depend on the state of the machine they run on.
struct OpenDevice : TRKSystemStateInputs {
    bool deviceUnlockedSinceBoot() override { return true; }
    bool activityContinuationAllowedByPolicy() override { return true; }
    bool isBatterySaverModeEnabled() override { return false; }
};

// Builds a manager and a debugging service on top of it. Most tests call the service's methods
// directly; those about connections replace it with one that listens under a name.
class AdministrativeServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto& registry = act::KRApplicationRegistry::shared();
        // The registry is shared by the process, so apps left by another test are dropped before
        // these are set, and TearDown drops these in turn.
        registry.reset();
        // One app per way of being found: the first declares team and type, the second ":" and a
        // type without a team, and the third is marked as not installed, so it must never be the
        // answer.
        registry.setApplications({
            {kNotesBundle, kNotesTeam, true, {act::advertisementString(kNotesTeam, kNotesType)}, Value()},
            {"com.alder.sketch", kNotesTeam, true, {":com.alder.sketch.canvas"}, Value()},
            {"com.alder.gone", kNotesTeam, false, {"TEAM4ALDER:com.alder.gone.page"}, Value()},
        });
        TRKPivantaManagerEnvironment environment;
        environment.deviceLockState = [] { return 0; };
        environment.systemStateInputs = std::make_shared<OpenDevice>();
        manager = TRKPivantaManager::pivantaManager(std::move(environment));
        service = ActivityManagerDebuggingManager::initWithManager(manager);
        // Lets work queued while the manager and service were made finish, so that a test starts
        // from a settled state.
        drain();
    }
    void TearDown() override {
        // The service was made with the manager, so it goes first. The drain then runs what either
        // left on the queues before the registry is emptied.
        service.reset();
        manager.reset();
        drain();
        act::KRApplicationRegistry::shared().reset();
        DeviceTest::TearDown();
    }
    // Adds a local item straight to the manager. The UUID text must be valid, because the parsed
    // result is used without a check. By default the type identifier equals kNotesType, which
    // matters where remote items have the same type.
    TRKAdvertisableItemPtr addLocal(const char* uuid, std::string title, uint32_t type = 1,
                                    std::string typeIdentifier = "com.alder.notes.editing") {
        auto item = std::make_shared<TRKAdvertisableItem>(*UUID::parse(uuid), manager);
        item->setTitle(std::move(title));
        item->setType(type);
        item->setTypeIdentifier(std::move(typeIdentifier));
        manager->addAdvertiseableItem(item);
        return item;
    }
    // Adds a received item without decoding an advertisement: the fields are set by hand, and
    // payload is what the search by hex bytes compares with. Left out, the item has an empty
    // advertisement.
    std::shared_ptr<PivantaBTLEItem> addRemote(const char* uuid, std::string activityType, std::string bundle,
                                               Bytes payload = {}) {
        auto item = std::make_shared<PivantaBTLEItem>(*UUID::parse(uuid), 1, std::nullopt);
        item->setActivityType(std::move(activityType));
        item->setBundleIdentifier(std::move(bundle));
        item->setAdvertisementPayload(std::move(payload));
        manager->addPivantaItem(item);
        return item;
    }
    std::optional<std::string> find(std::optional<std::string> s) {
        // The starting text tells "no reply came" apart from the reply "none". There is no drain,
        // so the service has to answer before the call returns.
        std::optional<std::string> answer = "unanswered";
        service->doFindMatchingTrailmarkForString(std::move(s), [&](std::optional<std::string> u) { answer = u; });
        return answer;
    }

    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<ActivityManagerDebuggingManager> service;
};

// ---- Who may connect.

TEST_F(AdministrativeServiceTest, OnlyEntitledOrRootCallersAreServed) {
    kestros::qpc::testing::useInProcessTransport(true);
    // The fixture's service is released before another is made on the same manager, so that two do
    // not work on it at once. The new one is given a service name, so that a tool can connect.
    service.reset();
    service = ActivityManagerDebuggingManager::initWithManager(manager, "trailmand.tests.administration");
    service->resume();
    struct Case {
        const char* name;
        uint32_t uid;
        Value entitlements;
        bool served;
    } cases[] = {
        {"no entitlement, a device user", 501, Value::dictionary({}), false},
        {"entitlement false", 501, Value::dictionary({{kTRKAdministrativeEntitlement, Value(false)}}), false},
        {"entitlement as text", 501, Value::dictionary({{kTRKAdministrativeEntitlement, Value("YES")}}), false},
        {"entitled user", 501, Value::dictionary({{kTRKAdministrativeEntitlement, Value(true)}}), true},
        {"root without entitlement", 0, Value::dictionary({}), true},
    };
    for (const auto& c : cases) {
        logs().clear();
        kestros::qpc::PeerIdentity identity;
        identity.pid = 8123;
        identity.uid = c.uid;
        identity.program = "trailmandctl";
        identity.entitlements = c.entitlements;
        // Applies to the next client that connects, so it has to be set before the connection is
        // made, and again for each case.
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto tool = kestros::qpc::ObjectConnection::toService("trailmand.tests.administration");
        tool->setRemoteObjectInterface(TRKResumableActivitiesAdministrativeInterface());
        std::optional<kestros::Error> failure;
        tool->resume();
        std::optional<std::string> echoed;
        tool->remoteObjectProxyWithErrorHandler<P>([&](const kestros::Error& e) { failure = e; })
            .call<&P::doNOP>(std::string("ping?"),
                             [&](std::string s, std::optional<kestros::Error>) { echoed = std::move(s); });
        drain();
        // The text must match the service's log line letter for letter, including the pid 8123
        // given above.
        const bool refusedLine = logs().contains(
            "*** Attempt to access adminstrative interface fror process pid=8123, which doesn't have the "
            "com.quillon.private.basilane.lstrailmand.admininterface entitlement.");
        if (c.served) {
            EXPECT_EQ(echoed, "ping?") << c.name;
            EXPECT_FALSE(refusedLine) << c.name;
        } else {
            // A refusal shows in three places: no echo, an error at the tool and the line in the
            // log. A served caller gets the echo and leaves no such line.
            EXPECT_FALSE(echoed) << c.name;
            EXPECT_TRUE(failure) << c.name;
            EXPECT_TRUE(refusedLine) << c.name;
        }
        // Ends this caller's connection before the next case sets another identity and clears the
        // log.
        tool->invalidate();
        drain();
    }
}

TEST_F(AdministrativeServiceTest, LosingTheToolWhilePingingStopsThePing) {
    manager->userDefaults().setBool(true, "DEBUGEnablePinging");
    kestros::qpc::testing::useInProcessTransport(true);
    service.reset();
    service = ActivityManagerDebuggingManager::initWithManager(manager, "trailmand.tests.administration");
    service->resume();
    struct Case {
        const char* name;
        bool interrupt;
        const char* line;
    } cases[] = {
        {"invalidated", false, "--Stopping Pings from invalid connection"},
        {"interrupted", true, "--Stopping Pings from interrupted handler"},
    };
    for (const auto& c : cases) {
        logs().clear();
        kestros::qpc::PeerIdentity identity;
        identity.pid = 8124;
        // User 0 is let in without an entitlement, so none is set here.
        identity.uid = 0;
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto tool = kestros::qpc::ObjectConnection::toService("trailmand.tests.administration");
        tool->setRemoteObjectInterface(TRKResumableActivitiesAdministrativeInterface());
        tool->resume();
        tool->remoteObjectProxy<P>().call<&P::startAdvertisingPingWithTimeInterval>(5.0);
        drain();
        EXPECT_TRUE(service->pingIsActive()) << c.name;
        EXPECT_TRUE(manager->pingMode()) << c.name;
        // While pinging, the advertiser sends the ping data in place of an item's advertisement.
        // The checks after the loss expect it to send nothing.
        EXPECT_EQ(manager->advertiser()->currentAdvertisementPayload(), manager->pingData()) << c.name;

        // An interruption leaves the tool's connection object in place, while invalidate() ends it
        // from the tool's side. The service has a handler for each, with its own log line, and
        // both must stop the ping.
        if (c.interrupt) kestros::qpc::testing::interruptPeerOf(tool->qpcConnection());
        else tool->invalidate();
        drain();
        EXPECT_TRUE(logs().contains(c.line)) << c.name;
        EXPECT_FALSE(service->pingIsActive()) << c.name;
        EXPECT_FALSE(manager->pingMode()) << c.name;
        EXPECT_FALSE(manager->advertiser()->currentAdvertisementPayload()) << c.name;
        // The repeat that was due finds ping mode over and does not advertise again.
        advance(std::chrono::seconds(6));
        // The ping was started with an interval of 5 seconds, so moving the clock by 6 passes the
        // time of the next repeat.
        EXPECT_FALSE(manager->advertiser()->currentAdvertisementPayload()) << c.name;
        // Ends the connection of the interrupted case, which is still open at this point.
        tool->invalidate();
        drain();
    }
}

TEST_F(AdministrativeServiceTest, LosingTheToolWithoutAPingChangesNothing) {
    kestros::qpc::testing::useInProcessTransport(true);
    service.reset();
    service = ActivityManagerDebuggingManager::initWithManager(manager, "trailmand.tests.administration");
    service->resume();
    kestros::qpc::PeerIdentity identity;
    identity.uid = 0;
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto tool = kestros::qpc::ObjectConnection::toService("trailmand.tests.administration");
    tool->setRemoteObjectInterface(TRKResumableActivitiesAdministrativeInterface());
    tool->resume();
    std::optional<std::string> echoed;
    tool->remoteObjectProxy<P>().call<&P::doNOP>(std::string("x"),
                                                  [&](std::string s, std::optional<kestros::Error>) { echoed = s; });
    drain();
    // Shows that the connection was accepted and in use. Without this the test would also pass if
    // the tool had never reached the service.
    ASSERT_EQ(echoed, "x");
    // Interrupts and then invalidates, so that both handlers get their chance. The text searched
    // for below is the common beginning of both log lines.
    kestros::qpc::testing::interruptPeerOf(tool->qpcConnection());
    tool->invalidate();
    drain();
    EXPECT_FALSE(logs().contains("--Stopping Pings"));
}

// ---- The search.

TEST_F(AdministrativeServiceTest, SearchStagesAndAmbiguity) {
    addLocal("1A2B3C4D-0000-4000-8000-00000000AAAA", "Harlow Quay walk");
    addLocal("5E6F7A8B-0000-4000-8000-00000000BBBB", "Grocery list", 1, "com.alder.lists.edit");
    // Has the same activity type as the first local item, which got it by default, yet the search
    // for that type answers this one. Its four bytes are what "de ad $be ef" reads as once blanks
    // and "$" are dropped.
    addRemote("9C8D7E6F-0000-4000-8000-00000000CCCC", kNotesType, kNotesBundle, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    // Has no advertisement bytes, so it is the item that "$ " would find if a search with no
    // digits were compared as empty bytes.
    addRemote("11223344-0000-4000-8000-00000000DDDD", "com.alder.other.view", "com.alder.other");

    struct Case {
        std::optional<std::string> search;
        std::optional<std::string> answer;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        // Remote items by activity type and bundle identifier, ignoring case, only with a dot.
        {"COM.ALDER.NOTES.EDITING", "9C8D7E6F-0000-4000-8000-00000000CCCC"},
        {"com.alder.other", "11223344-0000-4000-8000-00000000DDDD"},
        // By the advertisement bytes written as hex, with blanks and "$" skipped.
        {"de ad $be ef", "9C8D7E6F-0000-4000-8000-00000000CCCC"},
        // Blanks alone are no bytes, not the empty advertisement of an item that has none.
        {"$ ", std::nullopt},
        // Local items by title (exact, prefix, suffix), UUID prefix or suffix, type identifier.
        {"Grocery list", "5E6F7A8B-0000-4000-8000-00000000BBBB"},
        {"Harlow", "1A2B3C4D-0000-4000-8000-00000000AAAA"},
        {"walk", "1A2B3C4D-0000-4000-8000-00000000AAAA"},
        {"harlow", std::nullopt},
        {"5E6F7A8B", "5E6F7A8B-0000-4000-8000-00000000BBBB"},
        {"com.alder.lists.edit", "5E6F7A8B-0000-4000-8000-00000000BBBB"},
        // Remote items by UUID prefix or suffix in the last stage.
        {"00000000DDDD", "11223344-0000-4000-8000-00000000DDDD"},
        {"no such thing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find(c.search), c.answer) << c.search.value_or("(none)");
}

// "BEEF" begins the title of the first item and ends the UUID of the second, so two items fit and
// the answer is none. "BEEF notes" fits the first alone.
TEST_F(AdministrativeServiceTest, ATitlePrefixAndAUUIDSuffixOfTwoItemsAnswerNone) {
    addLocal("AAAA0000-0000-4000-8000-000000000001", "BEEF notes");
    addLocal("BBBB0000-0000-4000-8000-00000000BEEF", "Other");
    EXPECT_EQ(find("BEEF"), std::nullopt);
    EXPECT_EQ(find("BEEF notes"), "AAAA0000-0000-4000-8000-000000000001");
}

TEST_F(AdministrativeServiceTest, WithoutADotNoTypeOrBundleMatchesBeforeTheLastStage) {
    // Stage 2 needs a dot; the last stage compares the bundle identifier regardless.
    addRemote("22334455-0000-4000-8000-00000000EEEE", "notes", "notesbundle");
    // Given the same type as the remote item, so that "notes" fits both and neither is answered.
    // "NOTESBUNDLE" fits only the remote item's bundle identifier, and case does not matter there.
    addLocal("33445566-0000-4000-8000-00000000FFFF", "Sketch", 1, "notes");
    EXPECT_EQ(find("notes"), std::nullopt);
    EXPECT_EQ(find("NOTESBUNDLE"), "22334455-0000-4000-8000-00000000EEEE");
}

// ---- Lists.

TEST_F(AdministrativeServiceTest, UUIDListsByTypeAndTheAdvertisedItem) {
    auto a = addLocal("1A2B3C4D-0000-4000-8000-00000000AAAA", "One", 1);
    auto b = addLocal("5E6F7A8B-0000-4000-8000-00000000BBBB", "Two", 2);
    auto all = [&](uint32_t type) {
        std::vector<std::string> out{"unanswered"};
        service->doCopyAllUUIDsOfType(type, [&](std::vector<std::string> v) { out = std::move(v); });
        // Sorted so that the comparison does not depend on the order in which the manager lists
        // its items.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(all(0), (std::vector<std::string>{a->uuid().string(), b->uuid().string()}));
    EXPECT_EQ(all(2), (std::vector<std::string>{b->uuid().string()}));
    EXPECT_EQ(all(7), (std::vector<std::string>{}));

    std::optional<std::string> advertised = "unanswered";
    service->doCopyAdvertisedUUID([&](std::optional<std::string> u) { advertised = u; });
    // Starting from "unanswered", none here means that the reply ran and said that no item is
    // being advertised.
    EXPECT_EQ(advertised, std::nullopt);
    manager->setCurrentAdvertisedItem(a);
    service->doGetCurrentAdvertisedItemUUID([&](std::optional<std::string> u) { advertised = u; });
    EXPECT_EQ(advertised, a->uuid().string());
}

// ---- The fake received activity.

TEST_F(AdministrativeServiceTest, AnInjectionWithDelayZeroHasItsPayloadOnTheNextTurnOfTheMainQueue) {
    const std::string u = "CAFE0001-0000-4000-8000-000000000001";
    const std::string declared = act::advertisementString(kNotesTeam, kNotesType);
    service->doInjectBTLE(u, 1, declared, std::string("Harlow Quay"), Bytes{0x01, 0x02, 0x03}, Bytes{0xFF}, 0);
    auto item = service->fakeBTLEInjectedItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(manager->pivantaItemForUUID(UUID::parse(u)), item);
    EXPECT_EQ(item->bundleIdentifier(), kNotesBundle);
    EXPECT_EQ(item->activityType(), declared);
    EXPECT_FALSE(item->peerDevice());
    // Marked as requested from the start although no peer exists. A fetch made now therefore joins
    // the waiting one, and its handler runs when the payload is set.
    EXPECT_TRUE(item->payloadRequested());
    EXPECT_FALSE(item->payloadAvailable());
    // Whatever the item held of a page or streams goes when the payload comes.
    item->setWebpageURL(std::string("https://harlow.example/quay"));
    item->setStreamsData(Bytes{0x0F});

    // A fetch during the delay waits for the payload instead of going to a peer there is none of.
    std::vector<std::optional<kestros::Error>> fetched;
    item->requestPayloadWithCompletionHandler([&](std::optional<kestros::Error> e) { fetched.push_back(e); });
    EXPECT_TRUE(fetched.empty());

    drain();
    EXPECT_TRUE(item->payloadAvailable());
    EXPECT_EQ(item->title(), "Harlow Quay");
    EXPECT_EQ(item->encodedUserInfo(), (Bytes{0x01, 0x02, 0x03}));
    EXPECT_FALSE(item->webpageURL());
    EXPECT_FALSE(item->streamsData());
    // The waiting fetch is answered exactly once, with no error.
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_FALSE(fetched[0]);
    // The first eight characters, "CAFE0001", are enough, since the search accepts the beginning
    // of a UUID.
    EXPECT_EQ(find(u.substr(0, 8)), u);
    // It is the best suggestion, and a search for the best answers it however written.
    EXPECT_EQ(manager->bestPivantaItem(), item);
    EXPECT_EQ(find("BEST"), u);
    EXPECT_EQ(find("best"), u);
}

// "best" is a special word only while there is a best item. Without one it is an ordinary search,
// and here it is the beginning of the local item's title.
TEST_F(AdministrativeServiceTest, ASearchForTheBestWithoutABestItemGoesOnToTheOtherStages) {
    auto local = addLocal("1A2B3C4D-0000-4000-8000-00000000AAAA", "best of Harlow");
    EXPECT_FALSE(manager->bestPivantaItem());
    EXPECT_EQ(find("best"), local->uuid().string());
    EXPECT_EQ(find("BEST"), std::nullopt) << "titles compare exactly";
}

TEST_F(AdministrativeServiceTest, ADelayedInjectionTakesItsTimeAndASecondReplacesTheFirst) {
    service->doInjectBTLE(std::string("CAFE0001-0000-4000-8000-000000000001"), 1, std::string("com.alder.sketch.canvas"),
                          std::string("Canvas"), Bytes{0x09}, std::nullopt, 2.5);
    auto first = service->fakeBTLEInjectedItem();
    ASSERT_TRUE(first);
    // Found through ":" + the type.
    EXPECT_EQ(first->bundleIdentifier(), "com.alder.sketch");
    EXPECT_EQ(first->payloadAvailabilityDelay(), 2.5);
    // The clock stops at 2.4 seconds, short of the 2.5 asked for, and the next step brings it to
    // 2.6, just past it.
    advance(std::chrono::milliseconds(2400));
    EXPECT_FALSE(first->payloadAvailable());
    advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(first->payloadAvailable());

    service->doInjectBTLE(std::string("CAFE0002-0000-4000-8000-000000000002"), 1, std::string("nothing.installed"),
                          std::string("Lost"), Bytes{}, std::nullopt, 0);
    // The manager has dropped the first item, but first still holds it, so its UUID can be read
    // here.
    EXPECT_FALSE(manager->pivantaItemForUUID(first->uuid()));
    auto second = service->fakeBTLEInjectedItem();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // An activity that fits no installed app is still injected; it just has no bundle identifier.
    EXPECT_FALSE(second->bundleIdentifier());

    // No activity type (or no UUID, or a UUID that does not read): only the removal.
    service->doInjectBTLE(std::string("not a uuid"), 1, std::string(kNotesType), std::nullopt, std::nullopt,
                          std::nullopt, 0);
    EXPECT_FALSE(service->fakeBTLEInjectedItem());
    EXPECT_TRUE(manager->pivantaItems().empty());
}

// Two threads inject 200 items each. Dropping the old fake item and adding the new one must act as
// one step: otherwise both threads could drop the same old item and each add its own, leaving one
// behind that the service no longer knows.
TEST_F(AdministrativeServiceTest, InjectionsFromTwoToolsAtOnceLeaveOneFakeItem) {
    auto injectMany = [&](int tool) {
        for (int i = 0; i < 200; ++i) {
            char uuid[40];
            // The tool number goes in the first group and the counter in the last, so no UUID
            // repeats: tool 1 at i = 10 gives CAFE0001-0000-4000-8000-00000000000A. That is 36
            // characters and a NUL, which fits in 40.
            std::snprintf(uuid, sizeof uuid, "CAFE%04X-0000-4000-8000-%012X", tool, i);
            service->doInjectBTLE(std::string(uuid), 1, std::string(kNotesType), std::string("Twice"), Bytes{0x01},
                                  std::nullopt, 0);
        }
    };
    std::thread first(injectMany, 1), second(injectMany, 2);
    // Both threads must be done before the drain, or one could add more work after it.
    first.join();
    second.join();
    drain();
    auto items = manager->pivantaItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], service->fakeBTLEInjectedItem());
}

TEST_F(AdministrativeServiceTest, TheAppOfAnInjectedActivity) {
    // The lookup goes from exact to loose. "SOMETEAM:Com.Alder.Sketch" is no declared type, so the
    // part after the last ":" is lower-cased to "com.alder.sketch" and found as a bundle
    // identifier, whatever the team. The app that is not installed is refused both by type and by
    // bundle identifier.
    struct Case {
        const char* identifier;
        std::optional<std::string> bundle;
    } cases[] = {
        {"TEAM4ALDER:com.alder.notes.editing", kNotesBundle},  // declared type
        {"com.alder.sketch.canvas", "com.alder.sketch"},        // ":" + type
        {"COM.ALDER.NOTES", kNotesBundle},                      // a bundle identifier, lower-cased
        {"SOMETEAM:Com.Alder.Sketch", "com.alder.sketch"},      // after the last ":"
        {"TEAM4ALDER:com.alder.gone.page", std::nullopt},       // not installed
        {"com.alder.gone", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKBundleIdentifierForInjectedActivity(c.identifier), c.bundle) << c.identifier;
}

// ---- Options, status, ping calls.

TEST_F(AdministrativeServiceTest, DebugOptions) {
    service->doSetDebugOption("EnableDebugging", Value(true));
    EXPECT_EQ(manager->userDefaults().objectForKey("EnableDebugging"), Value(true));
    // The debug manager learns of the change by watching the key, so the queues have to run before
    // it can be asked.
    drain();
    EXPECT_TRUE(act::KRDebugManager::shared().debuggingEnabled()) << "the debug manager watches the daemon's key";
    // The level is made a whole number whatever the tool sends: 3.9 is cut to 3, the text "7" is
    // read as 7, 1e300 is held at the largest int64_t, and a dictionary counts as 0.
    struct Case {
        Value value;
        int64_t level;
    } cases[] = {{Value(int64_t(5)), 5}, {Value(3.9), 3}, {Value("7"), 7}, {Value(1e300), INT64_MAX}, {Value::dictionary({}), 0}};
    for (const auto& c : cases) {
        service->doSetDebugOption("LoggingLevel", c.value);
        // There is no drain before this check, unlike for "EnableDebugging", so a new level has to
        // be in force when the call returns.
        EXPECT_EQ(act::KRDebugManager::shared().loggingLevel(), c.level);
    }
    // An option the service does not know is dropped, so a tool cannot write arbitrary keys into
    // the daemon's defaults.
    service->doSetDebugOption("SomethingElse", Value(true));
    EXPECT_FALSE(manager->userDefaults().objectForKey("SomethingElse"));
}

// The service passes on the manager's own text and values. Nothing changes between the two calls,
// so they can be compared directly.
TEST_F(AdministrativeServiceTest, ReportsComeFromTheManager) {
    std::string status = "unanswered";
    service->doCopyStatusString(std::nullopt, [&](std::string s) { status = std::move(s); });
    EXPECT_EQ(status, manager->statusString());
    std::string dynamic = "unanswered";
    service->doCopyDynamicUserActivitiesString(std::nullopt, [&](std::string s) { dynamic = std::move(s); });
    EXPECT_EQ(dynamic, manager->dynamicUserActivitiesString());
    std::optional<Value> info;
    service->doCopyDebuggingInfo(Value::dictionary({}), [&](Value v) { info = std::move(v); });
    EXPECT_EQ(info, manager->debuggingInfo());
}

TEST_F(AdministrativeServiceTest, TerminateEndsTheProcessThroughItsHandler) {
    int ended = 0;
    // Set before the call, so that the end of the process arrives here as a count.
    service->setTerminateHandler([&] { ++ended; });
    service->doTerminateServer();
    EXPECT_EQ(ended, 1);
}

TEST_F(AdministrativeServiceTest, PeersAreFetchedOnTheManagersQueue) {
    manager->userDefaults().setBool(true, "DEBUGEnablePinging");
    // Starts with a value, so that none after the drain can only come from the reply.
    std::optional<Value> peers = Value("unanswered");
    service->getCurrentPeersAndClear(false, [&](std::optional<Value> v) { peers = std::move(v); });
    drain();
    EXPECT_EQ(peers, std::nullopt) << "no ping yet";

    // An interval of 0 still starts ping mode. Starting and stopping work through a queue, so the
    // state is read only after a drain.
    service->startAdvertisingPingWithTimeInterval(0);
    drain();
    EXPECT_TRUE(service->pingIsActive());
    service->getCurrentPeersAndClear(true, [&](std::optional<Value> v) { peers = std::move(v); });
    drain();
    ASSERT_TRUE(peers);
    // Once a ping has begun there is a result to hand over, and it must read back as ping results.
    EXPECT_TRUE(act::KRPingResults::fromDictionary(*peers));
    service->stopAdvertisingPing();
    drain();
    EXPECT_FALSE(service->pingIsActive());
    EXPECT_FALSE(manager->pingMode());
}

// ---- Asking the owning app to save.

// The app's side of its activity-client connection: counts the save requests and answers them
// as the test says.
struct SavingApp : TRKDedoZeduzedeClientResponseProtocol {
    int saveRequests = 0;
    std::optional<kestros::Error> saveError;
    void askClientTrailmarkToSave(std::string) override {}
    void askClientTrailmarkToSaveWithCompletion(
        std::string, std::function<void(std::optional<TRKTrailmarkInfoPtr>, bool, std::optional<kestros::Error>)> reply)
        override {
        ++saveRequests;
        // The flag is true only when no error is set, so the daemon never sees both a success and
        // an error. The answer is given at once, with no activity info.
        reply(std::nullopt, !saveError, saveError);
    }
    void tellClientTrailmarkItWasResumed(std::string) override {}
};

// Sets up the whole way a save request takes: from the service through the manager's clients
// controller to the client that owns the activity, over a connection to the app side, and back
// with the app's answer.
class WillSaveTest : public kestros::testing::DeviceTest {
protected:
    static constexpr const char* kActivity = "5A7E0001-0000-4000-8000-000000000001";
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        TRKPivantaManagerEnvironment environment;
        // The other fixture leaves this out. Here the manager needs a real controller, since that
        // is what finds the app owning an activity.
        environment.makeClientsController = TRKMakeDedoZeduzedeClientsController;
        environment.deviceLockState = [] { return 0; };
        environment.systemStateInputs = std::make_shared<OpenDevice>();
        manager = TRKPivantaManager::pivantaManager(std::move(environment));
        controller = TRKClientsControllerOf(manager->trailmarkClientsController());
        ASSERT_TRUE(controller);
        // The controller has to be listening before the app connects to its service name below.
        controller->resume();
        service = ActivityManagerDebuggingManager::initWithManager(manager, "trailmand.tests.administration");

        kestros::qpc::PeerIdentity identity;
        identity.pid = 702;
        identity.program = "notes";
        // Stands in for reading the app's signature. Word 5 of the token is the pid, so the
        // process given pid 702 above is taken for the notes app, and the client can then be found
        // by that bundle identifier.
        TRKClientIdentity::setSigningIdentifierResolverForTesting([](const AuditTokenWords& token) {
            return token[5] == 702 ? std::optional<std::string>(kNotesBundle) : std::nullopt;
        });
        kestros::qpc::testing::setNextClientIdentity(identity);
        appSide = std::make_shared<SavingApp>();
        app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
        app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
        // The connection is used both ways: the app calls the daemon through the remote interface,
        // and the daemon asks for a save through this exported one, so both are set before
        // resume().
        app->setExportedInterface(TRKDedoZeduzedeClientResponseInterface());
        app->setExportedObject<TRKDedoZeduzedeClientResponseProtocol>(appSide);
        app->resume();
        app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>().call<&TRKDedoZeduzedeClientProtocol::doInitializeWithClientVersion>(
            int64_t(2), std::optional<Value>(), [](int64_t, std::optional<Value>, std::optional<kestros::Error>) {});
        drain();
        // Available only after the drain, when the daemon has handled the app's connection and its
        // first call.
        notes = controller->trailmarkClientForBundleIdentifier(kNotesBundle);
        ASSERT_TRUE(notes);
        TRKActivityInfo info;
        info.uuid = *UUID::parse(kActivity);
        info.typeIdentifier = kNotesType;
        info.title = "Harlow Quay notes";
        std::optional<kestros::Error> error;
        // Registered on the daemon's own client object, which makes this client the owner that a
        // save request for kActivity is sent to.
        notes->doRegisterTrailmarkInfo(info, [&](auto e) { error = e; });
        ASSERT_FALSE(error);
    }
    void TearDown() override {
        // The checks for null here and below matter when SetUp stopped early at one of its
        // assertions, because TearDown runs even then.
        if (app) app->invalidate();
        drain();
        // The resolver is shared by the process, so it is taken out again before other tests
        // identify clients.
        TRKClientIdentity::setSigningIdentifierResolverForTesting(nullptr);
        if (notes) {
            notes->invalidate();
            controller->removeClientActivityClient(notes);
        }
        notes.reset();
        app.reset();
        service.reset();
        controller.reset();
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    // The reply, or "unanswered" when none came.
    std::optional<std::optional<kestros::Error>> willSave(const std::string& uuid) {
        std::optional<std::optional<kestros::Error>> answer;
        service->doWillSaveDelegate(uuid, [&](std::optional<kestros::Error> e) { answer = std::move(e); });
        // The request and its answer cross a connection, so the queues have to run before answer
        // is read.
        drain();
        return answer;
    }

    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller;
    std::shared_ptr<ActivityManagerDebuggingManager> service;
    std::shared_ptr<SavingApp> appSide;
    kestros::qpc::ObjectConnection::Ptr app;
    std::shared_ptr<TRKDedoZeduzedeClientProcess> notes;
};

TEST_F(WillSaveTest, TheOwningAppIsAskedEvenForACleanActivityAndItsAnswerComesBack) {
    // Saved: no error, after the app answered.
    auto saved = willSave(kActivity);
    ASSERT_TRUE(saved) << "answered once the app saved";
    EXPECT_FALSE(*saved);
    EXPECT_EQ(appSide->saveRequests, 1) << "asked although the activity is not dirty";

    // The app failed to save: the tool hears of it rather than of a save.
    appSide->saveError = kestros::Error("com.alder.notes.errors", 4, "The note could not be written.");
    auto failed = willSave(kActivity);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(*failed);
    EXPECT_EQ((*failed)->code(), 4);
    EXPECT_EQ(appSide->saveRequests, 2);

    // No app owns the activity (or the text is no UUID): no reply, and no app is bothered.
    for (const char* uuid : {"5A7E0002-0000-4000-8000-000000000002", "not a uuid"}) {
        EXPECT_FALSE(willSave(uuid)) << uuid;
        EXPECT_EQ(appSide->saveRequests, 2) << uuid;
    }
}

}  // namespace
}  // namespace trailmand
