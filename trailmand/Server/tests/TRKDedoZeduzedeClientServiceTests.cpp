#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/DebugManager.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/PeerCodeIdentity.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"
#include "trailmand/Server/TRKDedoZeduzedeClientServiceManager.h"

namespace trailmand {
namespace {

using kestros::Error;
using kestros::UUID;
using kestros::plist::Value;
using kestros::scene::DisplayElement;
using kestros::scene::DisplayLayout;
namespace act = kestros::activity;

// The app's side of the callbacks: saves by giving the activity a new title.
struct SavingApp : TRKDedoZeduzedeClientResponseProtocol {
    int saves = 0;
    std::vector<std::string> resumed;
    // Set: the save fails with this error (the record still comes along, not saved).
    std::optional<Error> failure;
    // Without a failure: whether the app says it saved.
    bool saved = true;
    void askClientTrailmarkToSave(std::string) override {}
    void askClientTrailmarkToSaveWithCompletion(
        std::string uuid, std::function<void(std::optional<TRKTrailmarkInfoPtr>, bool, std::optional<Error>)> reply) override {
        ++saves;
        auto r = std::make_shared<act::KRTrailmarkInfo>();
        r->uuid = UUID::parse(uuid);
        r->typeIdentifier = "com.quillon.maps.route";
        r->title = "Route to Ostby Hill";
        if (failure) return reply(r, false, failure);
        reply(r, saved, std::nullopt);
    }
    void tellClientTrailmarkItWasResumed(std::string uuid) override { resumed.push_back(uuid); }
};

// The manager's item map, as far as the service sees it.
class FakeManager : public TRKDedoZeduzedeClientServiceManager {
public:
    struct Item {
        TRKActivityInfo info;
        std::string teamID;
        std::weak_ptr<TRKDedoZeduzedeClientProcess> client;
    };
    // Apps' connection queues and the manager's queue reach the map at once in threaded runs.
    mutable std::recursive_mutex m;
    std::function<void(const UUID&)> onRemove;
    std::map<UUID, Item> items;
    std::vector<double> picks;
    std::optional<UUID> advertised;
    std::optional<TRKActivityInfo> pinned;
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("pivantaManagerQ");

    kestros::dispatch::QueuePtr mainDispatchQ() const override { return queue; }
    bool hasAdvertiseableItem(const UUID& u) const override {
        std::lock_guard<std::recursive_mutex> g(m);
        return items.count(u) != 0;
    }
    std::optional<Value> advertiseableItemOptions(const UUID& u) const override {
        std::lock_guard<std::recursive_mutex> g(m);
        auto it = items.find(u);
        if (it == items.end()) return std::nullopt;
        return it->second.info.options;
    }
    bool advertiseableItemIsEligible(const UUID& u) const override {
        std::lock_guard<std::recursive_mutex> g(m);
        auto it = items.find(u);
        if (it == items.end()) return false;
        auto client = it->second.client.lock();
        return client && it->second.info.eligibleForRelavo && client->isEligibleToAdvertiseWithUUID(u);
    }
    std::optional<TRKActivityInfo> copyTrailmarkInfo(const UUID& u) const override {
        std::lock_guard<std::recursive_mutex> g(m);
        auto it = items.find(u);
        if (it == items.end()) return std::nullopt;
        return it->second.info;
    }
    void addAdvertiseableItem(const TRKActivityInfo& info, const std::string& teamID,
                              const std::shared_ptr<TRKDedoZeduzedeClientProcess>& client) override {
        std::lock_guard<std::recursive_mutex> g(m);
        items[info.uuid] = Item{info, teamID, client};
    }
    std::map<UUID, PivantaItemInfo> received;
    std::optional<PivantaItemInfo> pivantaItemInfo(const UUID& u) const override {
        auto it = received.find(u);
        if (it == received.end()) return std::nullopt;
        return it->second;
    }
    void fetchPivantaItemPayload(const UUID& u,
                                 std::function<void(std::optional<TRKActivityInfo>, std::optional<Error>)> reply) override {
        TRKActivityInfo info;
        info.uuid = u;
        info.title = "From the phone";
        reply(info, std::nullopt);
    }
    std::vector<TRKActivityInfo> localItems;
    void addLocalPivantaItem(const TRKActivityInfo& info, const std::shared_ptr<TRKDedoZeduzedeClientProcess>&) override {
        localItems.push_back(info);
    }
    void updateAdvertiseableItem(const TRKActivityInfo& info) override {
        std::lock_guard<std::recursive_mutex> g(m);
        auto it = items.find(info.uuid);
        if (it != items.end()) it->second.info = info;
    }
    std::map<UUID, Error> encodingErrors;
    void setAdvertiseableItemEncodingError(const UUID& u, const Error& e) override {
        std::lock_guard<std::recursive_mutex> g(m);
        encodingErrors.insert_or_assign(u, e);
    }
    void removeAdvertiseableItem(const UUID& u) override {
        std::function<void(const UUID&)> notify;
        {
            std::lock_guard<std::recursive_mutex> g(m);
            items.erase(u);
            notify = onRemove;
        }
        if (notify) notify(u);
    }
    void clearAdvertiseableItemClient(const UUID& u) override {
        std::lock_guard<std::recursive_mutex> g(m);
        auto it = items.find(u);
        if (it != items.end()) it->second.client.reset();
    }
    void triggerPickingNewAdvertisedItem(double delay) override {
        std::lock_guard<std::recursive_mutex> g(m);
        picks.push_back(delay);
    }
    int advertisementUpdates = 0;
    void triggerUpdateAdvertisement() override { ++advertisementUpdates; }
    std::optional<UUID> currentAdvertisedItemUUID() const override {
        std::lock_guard<std::recursive_mutex> g(m);
        return advertised;
    }
    std::vector<UUID> trkAdvertisableItemsInOrder() override { return controller.lock()->eligibleAdvertiseableItemUUIDsInOrder(); }
    void setPinnedTrailmarkInfo(const TRKActivityInfo& info) override { pinned = info; }
    std::optional<TRKActivityInfo> pinnedTrailmarkInfo() const override { return pinned; }

    std::weak_ptr<TRKDedoZeduzedeClientProcessesController> controller;
};

TRKActivityInfo record(const char* uuid, std::optional<std::string> type = "com.quillon.maps.route",
                       Value options = Value::dictionary({})) {
    TRKActivityInfo info;
    info.uuid = *UUID::parse(uuid);
    info.typeIdentifier = std::move(type);
    info.title = "Route to Harlow Quay";
    info.options = std::move(options);
    return info;
}

// Stands in for the signature check: the processes of these pids are signed with these
// identifiers, every other one is unsigned.
class SignedAs {
public:
    explicit SignedAs(std::map<uint32_t, std::string> byPid) {
        TRKClientIdentity::setSigningIdentifierResolverForTesting(
            [byPid = std::move(byPid)](const AuditTokenWords& token) -> std::optional<std::string> {
                auto it = byPid.find(token[5]);
                if (it == byPid.end()) return std::nullopt;
                return it->second;
            });
    }
    ~SignedAs() { TRKClientIdentity::setSigningIdentifierResolverForTesting(nullptr); }
};

constexpr const char* kA1 = "11111111-0000-4000-8000-000000000001";
constexpr const char* kA2 = "11111111-0000-4000-8000-000000000002";
constexpr const char* kB1 = "22222222-0000-4000-8000-000000000001";

class ClientService : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        manager = std::make_shared<FakeManager>();
        controller = TRKDedoZeduzedeClientProcessesController::initWithManager(manager, /*listen=*/false);
        manager->controller = controller;
    }
    void TearDown() override {
        // As when every app's connection ends: the clients hold the service until then.
        for (auto& c : made) {
            c->invalidate();
            controller->removeClientActivityClient(c);
        }
        made.clear();
        controller.reset();
        manager.reset();
        DeviceTest::TearDown();
    }

    // A client of an app with pid, signing identifier and entitlements.
    std::shared_ptr<TRKDedoZeduzedeClientProcess> client(int32_t pid, std::optional<std::string> signingID,
                                                         Value entitlements = Value::dictionary({})) {
        TRKClientIdentity identity;
        identity.auditToken = TRKAuditToken(AuditTokenWords{501, 501, 501, 501, 501, uint32_t(pid), 1, 1});
        identity.codeSigningIdentifier = std::move(signingID);
        identity.entitlement = [entitlements](const std::string& key) -> kestros::qpc::ObjectPtr {
            const Value* v = entitlements.get(key);
            if (!v) return nullptr;
            if (v->isBool()) return kestros::qpc::Object::boolean(v->boolValue());
            if (v->isString()) return kestros::qpc::Object::string(v->stringValue());
            return nullptr;
        };
        made.push_back(TRKDedoZeduzedeClientProcess::create(controller, std::move(identity), nullptr));
        return made.back();
    }

    static std::optional<Error> registerActivity(TRKDedoZeduzedeClientProcess& c, const TRKActivityInfo& info) {
        std::optional<Error> result;
        bool replied = false;
        c.doRegisterTrailmarkInfo(info, [&](std::optional<Error> e) {
            replied = true;
            result = e;
        });
        EXPECT_TRUE(replied);
        return result;
    }
    static std::optional<Error> update(TRKDedoZeduzedeClientProcess& c, const TRKActivityInfo& info, bool current) {
        std::optional<Error> result;
        c.doUpdateTrailmarkInfo(info, current, [&](std::optional<Error> e) { result = e; });
        return result;
    }
    static int64_t code(const std::optional<Error>& e) { return e ? e->code() : 0; }

    void showOnly(std::vector<DisplayElement> elements) { controller->layoutMonitorUpdate(DisplayLayout{std::move(elements)}); }
    static DisplayElement app(std::string id, int64_t role, int64_t level = 0, bool focus = false) {
        DisplayElement e;
        e.identifier = id;
        e.bundleIdentifier = id;
        e.isApplication = true;
        e.layoutRole = role;
        e.level = level;
        e.hasKeyboardFocus = focus;
        return e;
    }

    std::shared_ptr<FakeManager> manager;
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller;
    std::vector<std::shared_ptr<TRKDedoZeduzedeClientProcess>> made;
};

TEST_F(ClientService, RegisterMakeCurrentAndFetch) {
    auto maps = client(301, "com.quillon.Maps");
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    EXPECT_EQ(controller->trailmarkClientForUUID(*UUID::parse(kA1)), maps);
    EXPECT_FALSE(update(*maps, record(kA1), true));
    EXPECT_EQ(maps->currentActivityUUID(), UUID::parse(kA1));
    EXPECT_TRUE(logs().contains("BECOMECURRENT:"));

    std::optional<TRKActivityInfo> fetched;
    maps->doFetchTrailmarkInfoWithUUID(*UUID::parse(kA1), [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
        EXPECT_FALSE(e);
        fetched = r;
    });
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->uuid, *UUID::parse(kA1));
    EXPECT_EQ(fetched->title, "Route to Harlow Quay");

    // The same UUID again, and a new UUID without type identifier.
    EXPECT_EQ(code(registerActivity(*maps, record(kA1))), act::KRActivityContinuationErrorDuplicateIdentifier);
    EXPECT_EQ(code(registerActivity(*maps, record(kA2, std::nullopt))), act::KRActivityContinuationErrorMissingTypeIdentifier);
    EXPECT_EQ(code(registerActivity(*maps, record(kA2, std::string("")))), act::KRActivityContinuationErrorMissingTypeIdentifier);
    EXPECT_EQ(manager->items.size(), 1u);
}

TEST_F(ClientService, MakingAnActivityCurrentCountsItAsResumable) {
    kestros::metrics::recorder().clear();
    TRKSetUsageCounterSamplerForTesting([] { return 1; });
    auto maps = client(301, "com.quillon.Maps");
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    EXPECT_FALSE(update(*maps, record(kA1), false));
    EXPECT_TRUE(kestros::metrics::recorder().counters().empty());
    EXPECT_FALSE(update(*maps, record(kA1), true));
    EXPECT_FALSE(update(*maps, record(kA1), true));
    TRKSetUsageCounterSamplerForTesting({});
    EXPECT_EQ(kestros::metrics::recorder().counters(),
              (std::map<std::string, int64_t>{{"com.quillon.seamlo.activity.isresumable.com.quillon.Maps.com.quillon.maps.route", 2}}));
}

TEST_F(ClientService, FetchingADirtyActivityWhoseAppCannotBeAskedStillAnswers) {
    auto maps = client(301, "com.quillon.Maps");
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    maps->doMarkTrailmarkAsDirty(*UUID::parse(kA1), false, std::nullopt);
    EXPECT_TRUE(maps->isDirtyActivityWithUUID(*UUID::parse(kA1)));
    int replies = 0;
    maps->doFetchTrailmarkInfoWithUUID(*UUID::parse(kA1), [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
        ++replies;
        EXPECT_FALSE(e);
        EXPECT_TRUE(r && r->uuid == *UUID::parse(kA1));
    });
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(logs().contains("because its owning process/connection seems to be gone."));
}

TEST_F(ClientService, AReceivedActivityIsFetchedOnlyByTheAppItIsFor) {
    const UUID remote = *UUID::parse(kB1);
    manager->received[remote] = {std::string("com.quillon.Maps"), nullptr};
    auto maps = client(301, "com.quillon.Maps");
    auto notes = client(302, "com.quillon.Notes");
    auto shell = client(303, "com.quillon.Whirlex", Value::dictionary({{kTRKCanModifyAnySuggestedActionEntitlement, Value(true)}}));
    // An unsigned process that names itself Maps when it initializes is not Maps.
    auto impostor = client(304, std::nullopt);
    impostor->doInitializeWithClientVersion(2, Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.Maps")}}), nullptr);
    ASSERT_EQ(impostor->bundleIdentifier(), "com.quillon.Maps");
    struct Case {
        std::shared_ptr<TRKDedoZeduzedeClientProcess> caller;
        bool answered;
    } cases[] = {{maps, true}, {notes, false}, {shell, true}, {impostor, false}};
    for (const auto& c : cases) {
        std::optional<TRKActivityInfo> got;
        std::optional<Error> error;
        c.caller->doFetchTrailmarkInfoWithUUID(remote, [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
            got = r;
            error = e;
        });
        EXPECT_EQ(got.has_value(), c.answered) << c.caller->description();
        if (!c.answered) {
            EXPECT_EQ(code(error), act::KRActivityContinuationErrorNoSuchActivity);
        }
        if (got) {
            EXPECT_EQ(got->title, "From the phone");
        }
    }
    // What the platform's application state says of the process replaces the claim.
    impostor->takeBundleIdentifierFromAppState("org.fernwood.Tool");
    EXPECT_EQ(impostor->bundleIdentifier(), "org.fernwood.Tool");
    maps->takeBundleIdentifierFromAppState("org.fernwood.Tool");
    EXPECT_EQ(maps->bundleIdentifier(), "com.quillon.Maps");
}

TEST_F(ClientService, UpdatesOfForeignOrUnknownActivitiesAreRefused) {
    auto maps = client(301, "com.quillon.Maps");
    auto notes = client(302, "com.quillon.Notes");
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    EXPECT_EQ(code(update(*notes, record(kA1), true)), act::KRActivityContinuationErrorNotAvailable);
    EXPECT_EQ(code(update(*notes, record(kB1), false)), act::KRActivityContinuationErrorNotRegistered);
    EXPECT_FALSE(notes->currentActivityUUID());

    // Fetching another app's activity, or a UUID nobody has, answers -106.
    for (const char* uuid : {kA1, kB1}) {
        std::optional<Error> error;
        notes->doFetchTrailmarkInfoWithUUID(*UUID::parse(uuid),
                                            [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
                                                EXPECT_FALSE(r);
                                                error = e;
                                            });
        EXPECT_EQ(code(error), act::KRActivityContinuationErrorNoSuchActivity) << uuid;
    }
}

// The assistant reads the current activity of whichever app is in front: the right to learn
// which activity is current is enough to read it, without the right to change any item.
TEST_F(ClientService, TheCurrentActivityReaderMayReadAnotherAppsActivity) {
    auto maps = client(301, "com.quillon.Maps");
    auto assistant = client(302, "com.quillon.velorad",
                            Value::dictionary({{kTRKCanGetCurrentActivityInfoEntitlement, Value(true)}}));
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    EXPECT_FALSE(update(*maps, record(kA1), true));
    std::optional<TRKActivityInfo> fetched;
    std::optional<Error> error;
    assistant->doFetchTrailmarkInfoWithUUID(*UUID::parse(kA1), [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
        fetched = r;
        error = e;
    });
    EXPECT_FALSE(error);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->title, "Route to Harlow Quay");
    // Reading gives no right to change it.
    EXPECT_EQ(code(update(*assistant, record(kA1), true)), act::KRActivityContinuationErrorNotAvailable);
}

TEST_F(ClientService, PinAndGetCurrentNeedTheirEntitlements) {
    auto plain = client(401, "com.quillon.Notes");
    std::optional<Error> pinError;
    plain->doPinTrailmarkInfo(record(kA1), [&](std::optional<UUID> u, std::optional<Error> e) {
        EXPECT_FALSE(u);
        pinError = e;
    });
    EXPECT_EQ(code(pinError), act::KRActivityContinuationErrorMissingEntitlement);
    EXPECT_FALSE(manager->pinned);
    std::optional<Error> currentError;
    plain->doGetCurrentTrailmarkInfo([&](std::optional<UUID> u, std::optional<std::string> b, std::optional<Error> e) {
        EXPECT_FALSE(u);
        EXPECT_FALSE(b);
        currentError = e;
    });
    EXPECT_EQ(code(currentError), act::KRActivityContinuationErrorMissingEntitlement);
    EXPECT_TRUE(logs().contains("*** Attempt to pin activity from process pid=401, which doesn't have the "
                                "com.quillon.private.basilane.canopenactivity entitlement."));
    EXPECT_TRUE(logs().contains("*** Attempt to get current activity information from process pid=401, which doesn't have the "
                                "com.quillon.private.basilane.cangetcurrentactivityinfo entitlement."));

    auto shell = client(402, "com.quillon.Whirlex",
                        Value::dictionary({{kTRKCanOpenActivityEntitlement, Value(true)},
                                           {kTRKCanGetCurrentActivityInfoEntitlement, Value("YES")},
                                           {kTRKIsDefaultFrontmostAppEntitlement, Value(true)}}));
    std::optional<UUID> pinnedUUID;
    shell->doPinTrailmarkInfo(record(kA1), [&](std::optional<UUID> u, std::optional<Error> e) {
        EXPECT_FALSE(e);
        pinnedUUID = u;
    });
    ASSERT_TRUE(pinnedUUID);
    EXPECT_NE(*pinnedUUID, *UUID::parse(kA1));
    ASSERT_TRUE(manager->pinned);
    std::optional<TRKActivityInfo> fetched;
    plain->doFetchTrailmarkInfoWithUUID(*pinnedUUID, [&](std::optional<TRKActivityInfo> r, std::optional<Error>) { fetched = r; });
    EXPECT_TRUE(fetched && fetched->uuid == *pinnedUUID);

    // The shell's own current activity is the one ordered when nothing else is in front.
    ASSERT_FALSE(registerActivity(*shell, record(kB1)));
    shell->doUpdateTrailmarkWithUUID(*UUID::parse(kB1), true);
    std::optional<UUID> current;
    std::optional<std::string> bundle;
    shell->doGetCurrentTrailmarkInfo([&](std::optional<UUID> u, std::optional<std::string> b, std::optional<Error> e) {
        EXPECT_FALSE(e);
        current = u;
        bundle = b;
    });
    EXPECT_EQ(current, UUID::parse(kB1));
    EXPECT_EQ(bundle, "com.quillon.Whirlex");
}

TEST_F(ClientService, TeamOverrideNeedsTheAnyItemRight) {
    const Value options = Value::dictionary({{TRKDedoZeduzedeTypeTeamIDOverideKey, Value("OTHERTEAM9")}});
    auto app = client(301, "com.quillon.Maps", Value::dictionary({{"application-identifier", Value("MAPSTEAM01.com.quillon.Maps")}}));
    auto tool = client(302, "com.quillon.Tool", Value::dictionary({{kTRKCanModifyAnySuggestedActionEntitlement, Value(true)}}));
    EXPECT_EQ(app->teamID(), "MAPSTEAM01");
    ASSERT_FALSE(registerActivity(*app, record(kA1, "com.quillon.maps.route", options)));
    ASSERT_FALSE(registerActivity(*tool, record(kB1, "com.quillon.maps.route", options)));
    EXPECT_EQ(manager->items.at(*UUID::parse(kA1)).teamID, "MAPSTEAM01");
    EXPECT_EQ(manager->items.at(*UUID::parse(kB1)).teamID, "OTHERTEAM9");
}

TEST_F(ClientService, IdentityFallbacks) {
    struct Case {
        std::optional<std::string> signingID;
        Value entitlements;
        std::optional<std::string> bundle;
        std::string team;
    } cases[] = {
        {std::nullopt, Value::dictionary({{"application-identifier", Value("ABCDE12345.com.quillon.Notes")}}),
         "ABCDE12345.com.quillon.Notes", "ABCDE12345"},
        {std::nullopt, Value::dictionary({{"application-identifier", Value("ABCDE12345:com.quillon.Notes")}}),
         "com.quillon.Notes", ""},
        {std::nullopt, Value::dictionary({{"application-identifier", Value("ABCDE1234.com.quillon")}}), "ABCDE1234.com.quillon", ""},
        {std::nullopt, Value::dictionary({{"application-identifier", Value("ABCDE12345")}}), "ABCDE12345", ""},
        {"com.quillon.Notes",
         Value::dictionary({{"application-identifier", Value("ABCDE12345.com.quillon.Notes")},
                            {"com.quillon.developer.team-identifier", Value("DEVTEAM")},
                            {"dedozeduzede-team-identifier", Value("OWNTEAM")}}),
         "com.quillon.Notes", "OWNTEAM"},
        {"com.quillon.Notes", Value::dictionary({{"com.quillon.developer.team-identifier", Value("DEVTEAM")}}),
         "com.quillon.Notes", "DEVTEAM"},
        {std::nullopt, Value::dictionary({}), std::nullopt, ""},
    };
    int32_t pid = 500;
    for (const auto& c : cases) {
        auto p = client(pid++, c.signingID, c.entitlements);
        EXPECT_EQ(p->bundleIdentifier(), c.bundle) << c.entitlements.getString("application-identifier").value_or("-");
        EXPECT_EQ(p->teamID(), c.team) << c.entitlements.getString("application-identifier").value_or("-");
    }
}

TEST_F(ClientService, InitializeFillsOnlyMissingIdentifiersFromTheClientInfo) {
    const Value info = Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.Notes")},
                                          {"application-identifier", Value("NOTESTEAM1.com.quillon.Notes")}});
    struct Case {
        bool sandboxed;
        std::optional<std::string> signingID;
        std::optional<std::string> bundle, applicationID;
    } cases[] = {
        // A sandboxed app's application identifier falls back to its bundle identifier.
        {true, std::nullopt, "com.quillon.Notes", "com.quillon.Notes"},
        {true, "com.quillon.Maps", "com.quillon.Maps", "com.quillon.Maps"},
        {false, std::nullopt, "com.quillon.Notes", "NOTESTEAM1.com.quillon.Notes"},
        {false, "com.quillon.Maps", "com.quillon.Maps", "NOTESTEAM1.com.quillon.Notes"},
    };
    int32_t pid = 600;
    for (const auto& c : cases) {
        TRKClientIdentity identity;
        const bool sandboxed = c.sandboxed;
        identity.auditToken = TRKAuditToken(AuditTokenWords{501, 501, 501, 501, 501, uint32_t(pid++), 1, 1},
                                            [sandboxed](const AuditTokenWords&) { return sandboxed; });
        identity.codeSigningIdentifier = c.signingID;
        made.push_back(TRKDedoZeduzedeClientProcess::create(controller, std::move(identity), nullptr));
        auto& p = *made.back();
        int64_t version = 0;
        p.doInitializeWithClientVersion(3, info, [&](int64_t v, std::optional<Value> d, std::optional<Error> e) {
            version = v;
            EXPECT_FALSE(d);
            EXPECT_FALSE(e);
        });
        EXPECT_EQ(version, 1);
        EXPECT_EQ(p.bundleIdentifier(), c.bundle) << c.sandboxed << c.signingID.value_or("-");
        EXPECT_EQ(p.applicationIdentifier(), c.applicationID) << c.sandboxed << c.signingID.value_or("-");
    }
    EXPECT_TRUE(logs().contains(std::string("sandbox=YES clientInfo=") + info.description()));
}

TEST_F(ClientService, TheBundleIdentifierIsTheOneTheSignatureProves) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto listening = TRKDedoZeduzedeClientProcessesController::initWithManager(manager);
    manager->controller = listening;
    listening->resume();
    // The entitlement table's own say about the identifier and the sandbox is no proof of who
    // the app is; the signature of its process is.
    const Value claims = Value::dictionary({{kestros::qpc::kSigningIdentifierEntitlement, Value("com.quillon.Maps")},
                                            {"application-identifier", Value("ABCDE12345.com.quillon.Notes")}});
    struct Case {
        const char* name;
        bool stubbed;  // false: the platform's real check, for a pid that runs no signed program
        std::optional<std::string> signedAs;
        std::string bundle;
    } cases[] = {
        {"signed", true, "com.quillon.Ledger", "com.quillon.Ledger"},
        {"unsigned", true, std::nullopt, "ABCDE12345.com.quillon.Notes"},
        {"empty identifier", true, std::string(), "ABCDE12345.com.quillon.Notes"},
        {"platform check", false, std::nullopt, "ABCDE12345.com.quillon.Notes"},
    };
    uint32_t pid = 0x3ffff000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, uint32_t>> asked;
        if (c.stubbed)
            TRKClientIdentity::setSigningIdentifierResolverForTesting([&](const AuditTokenWords& token) {
                asked.emplace_back(token[5], token[7]);
                return c.signedAs;
            });
        kestros::qpc::PeerIdentity identity;
        identity.pid = int(++pid);
        identity.startTime = 77;
        identity.program = "fake-maps";
        identity.entitlements = claims;
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
        app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
        app->resume();
        app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>().call<&TRKDedoZeduzedeClientProtocol::doInitializeWithClientVersion>(
            int64_t(2), std::optional<Value>(), [](int64_t, std::optional<Value>, std::optional<Error>) {});
        drain();
        TRKClientIdentity::setSigningIdentifierResolverForTesting(nullptr);
        ASSERT_EQ(listening->clientCount(), 1u);
        auto served = listening->trailmarkClients().front();
        EXPECT_EQ(served->bundleIdentifier(), c.bundle);
        EXPECT_FALSE(listening->trailmarkClientForBundleIdentifier("com.quillon.Maps"));
        if (c.stubbed) {
            EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{pid, 77u}}));
        }
        app->invalidate();
        drain();
    }
    listening->suspend();
}

TEST_F(ClientService, RegistriesByPidAndBundle) {
    auto zero = client(0, "com.quillon.Ghost");
    EXPECT_TRUE(controller->trailmarkClients().empty());
    EXPECT_FALSE(controller->trailmarkClientForBundleIdentifier("com.quillon.Ghost"));

    auto first = client(301, "com.quillon.Maps");
    auto second = client(302, "com.quillon.Maps");
    EXPECT_EQ(controller->trailmarkClientForBundleIdentifier("com.quillon.Maps"), second);
    // The old connection going away (a relaunch) leaves the living one listed.
    controller->removeClientActivityClient(first);
    EXPECT_EQ(controller->trailmarkClientForBundleIdentifier("com.quillon.Maps"), second);
    EXPECT_EQ(controller->trailmarkClients(), std::vector<std::shared_ptr<TRKDedoZeduzedeClientProcess>>{second});
    controller->removeClientActivityClient(second);
    EXPECT_FALSE(controller->trailmarkClientForBundleIdentifier("com.quillon.Maps"));
}

TEST_F(ClientService, ClientProbesFireWhileTracingIsOn) {
    namespace metrics = kestros::metrics;
    auto quiet = client(310, "com.quillon.Maps");
    controller->removeClientActivityClient(quiet);
    EXPECT_TRUE(metrics::recorder().ofKind(metrics::Kind::StaticProbe).empty());

    metrics::setStaticProbesEnabled(true);
    auto maps = client(311, "com.quillon.Maps");
    auto unnamed = client(312, std::nullopt);
    controller->removeClientActivityClient(maps);
    auto probes = metrics::recorder().ofKind(metrics::Kind::StaticProbe);
    ASSERT_EQ(probes.size(), 3u);
    struct Expected {
        const char* probe;
        int64_t pid;
        const char* bundle;
    };
    const Expected expected[] = {
        {"ClientCreated", 311, "com.quillon.Maps"}, {"ClientCreated", 312, "-"}, {"ClientRemoved", 311, "com.quillon.Maps"}};
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probes[i].category, "TRKDedoZeduzedeServer");
        EXPECT_EQ(probes[i].name, expected[i].probe);
        EXPECT_EQ(probes[i].payload, Value::array({Value(expected[i].pid), Value(expected[i].bundle)}));
    }
}

TEST_F(ClientService, DebugStateChangesAndTheAppsAskRefreshTheClientsDebugInfo) {
    auto& debug = kestros::activity::KRDebugManager::shared();
    debug.resetForTests();
    auto maps = client(321, "com.quillon.Maps");
    kestros::notify::NotificationCenter::defaultCenter().post(kTRKDebugStateChangedNotification);
    EXPECT_EQ(debug.clientDebugInfoUpdates(), std::vector<std::string>{maps->description()});

    // Asked by the app: later, on a background queue.
    maps->doGetCurrentDebugInfo();
    EXPECT_EQ(debug.clientDebugInfoUpdates().size(), 1u);
    drain();
    EXPECT_EQ(debug.clientDebugInfoUpdates().size(), 2u);

    // A client gone from its connection no longer follows the debug state.
    maps->invalidate();
    kestros::notify::NotificationCenter::defaultCenter().post(kTRKDebugStateChangedNotification);
    EXPECT_EQ(debug.clientDebugInfoUpdates().size(), 2u);
    debug.resetForTests();
}

TEST_F(ClientService, FrontAppAndLayoutTriggerPicking) {
    auto front = [](const char* bundle, int64_t state) {
        return Value::dictionary({{kestros::scene::kApplicationStateProcessIDKey, Value(int64_t(301))},
                                  {kestros::scene::kApplicationStateKey, Value(state)},
                                  {kestros::scene::kApplicationStateDisplayIDKey, Value(bundle)}});
    };
    controller->handleAppStateMonitorUpdate(front("com.quillon.Maps", kestros::scene::kApplicationStateForegroundRunning));
    controller->handleAppStateMonitorUpdate(front("com.quillon.Maps", kestros::scene::kApplicationStateForegroundRunning));
    EXPECT_EQ(manager->picks, std::vector<double>{0.1});
    controller->handleAppStateMonitorUpdate(front("com.quillon.Notes", kestros::scene::kApplicationStateBackgroundRunning));
    EXPECT_EQ(manager->picks.size(), 1u);
    controller->handleAppStateMonitorUpdate(front("com.quillon.Maps", kestros::scene::kApplicationStateBackgroundRunning));
    EXPECT_EQ(manager->picks, (std::vector<double>{0.1, 0.1}));
    EXPECT_FALSE(controller->frontBundleID());

    manager->picks.clear();
    showOnly({});  // nothing visible before or after
    EXPECT_TRUE(manager->picks.empty());
    auto maps = client(301, "com.quillon.Maps");
    manager->picks.clear();
    showOnly({app("com.quillon.Maps", 1)});
    EXPECT_EQ(manager->picks, std::vector<double>{0});
    EXPECT_TRUE(controller->clientIsVisible(maps.get()));
    showOnly({app("com.quillon.Maps", 5)});  // picture in picture does not count as on screen
    EXPECT_FALSE(controller->clientIsVisible(maps.get()));
    EXPECT_EQ(manager->picks, (std::vector<double>{0, 0}));
}

TEST_F(ClientService, TheAppStateMonitorNamesClientsAndFollowsTheFrontApp) {
    using kestros::scene::ProcessTable;
    ProcessTable::setProcess({311, "com.quillon.Notes", kestros::scene::kApplicationStateBackgroundRunning});
    controller->resume();
    // No signing identifier: the bundle identifier comes from the application-state answer.
    auto notes = client(311, std::nullopt);
    auto unknown = client(312, std::nullopt);
    drain();
    EXPECT_EQ(notes->bundleIdentifier(), "com.quillon.Notes");
    EXPECT_FALSE(unknown->bundleIdentifier());

    manager->picks.clear();
    ProcessTable::setState(311, kestros::scene::kApplicationStateForegroundRunning);
    drain();
    EXPECT_EQ(controller->frontBundleID(), "com.quillon.Notes");
    EXPECT_EQ(manager->picks, std::vector<double>{0.1});

    // Named only by its application state, the app is found by its bundle identifier: its
    // current activity is ordered while it is in front, and it is on screen by the layout.
    EXPECT_EQ(controller->trailmarkClientForBundleIdentifier("com.quillon.Notes"), notes);
    ASSERT_FALSE(registerActivity(*notes, record(kA1)));
    notes->doUpdateTrailmarkWithUUID(*UUID::parse(kA1), true);
    EXPECT_EQ(controller->eligibleAdvertiseableItemUUIDsInOrder(), std::vector<UUID>{*UUID::parse(kA1)});
    ProcessTable::setState(311, kestros::scene::kApplicationStateBackgroundRunning);
    drain();
    EXPECT_FALSE(controller->frontBundleID());
    EXPECT_FALSE(controller->clientIsVisible(notes.get()));
    showOnly({app("com.quillon.Notes", 2)});
    EXPECT_TRUE(controller->clientIsVisible(notes.get()));
    EXPECT_NE(controller->statusString().find(std::string("Order:{com.quillon.Notes/") + kA1 + " }"), std::string::npos)
        << controller->statusString();
    ProcessTable::setState(311, kestros::scene::kApplicationStateForegroundRunning);
    drain();

    advance(std::chrono::seconds(11));
    EXPECT_TRUE(logs().contains("Failed to fetch bundleIdentifier for process with pid 312 after 10 seconds"));
    EXPECT_FALSE(logs().contains("Failed to fetch bundleIdentifier for process with pid 311"));

    // Suspended, the front app is no longer followed.
    controller->suspend();
    ProcessTable::setState(311, kestros::scene::kApplicationStateBackgroundRunning);
    drain();
    EXPECT_EQ(controller->frontBundleID(), "com.quillon.Notes");
}

TEST_F(ClientService, ResumingReadsTheFrontAppAgain) {
    using kestros::scene::Process;
    using kestros::scene::ProcessTable;
    constexpr int64_t kFront = kestros::scene::kApplicationStateForegroundRunning;
    constexpr int64_t kBack = kestros::scene::kApplicationStateBackgroundRunning;
    const Value extension = Value::dictionary({{kTRKExtensionPointBundleKey, Value("com.quillon.widget")}});
    ProcessTable::setProcess({321, "com.quillon.Notes", kFront});
    controller->resume();
    drain();
    EXPECT_EQ(controller->frontBundleID(), "com.quillon.Notes");
    auto notes = client(321, "com.quillon.Notes");
    ASSERT_FALSE(registerActivity(*notes, record(kA1)));
    notes->doUpdateTrailmarkWithUUID(*UUID::parse(kA1), true);

    // Each case changes the table while the service is suspended, so that no change is heard.
    struct Case {
        const char* what;
        std::vector<Process> table;
        std::optional<std::string> front;
        bool picks;
    } cases[] = {
        {"the front app went to the background", {{321, "com.quillon.Notes", kBack}}, std::nullopt, true},
        {"another app came to the front", {{321, "com.quillon.Notes", kBack}, {322, "com.quillon.Radio", kFront}},
         "com.quillon.Radio", true},
        {"the app in front stays before a second one",
         {{321, "com.quillon.Notes", kFront}, {322, "com.quillon.Radio", kFront}}, "com.quillon.Radio", false},
        {"an extension in front is no front app",
         {{321, "com.quillon.Notes", kBack}, {322, "com.quillon.Radio", kBack}, {323, "com.quillon.Widget", kFront, extension}},
         std::nullopt, true},
        {"nothing changed", {{321, "com.quillon.Notes", kBack}}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller->suspend();
        for (int32_t pid : {321, 322, 323}) ProcessTable::removeProcess(pid);
        for (const Process& p : c.table) ProcessTable::setProcess(p);
        drain();
        manager->picks.clear();
        controller->resume();
        drain();
        EXPECT_EQ(controller->frontBundleID(), c.front);
        EXPECT_EQ(manager->picks, c.picks ? std::vector<double>{0.1} : std::vector<double>{});
    }
    // The stale front app is no longer eligible by being in front.
    EXPECT_FALSE(controller->clientIsVisible(notes.get()));
    EXPECT_TRUE(controller->eligibleAdvertiseableItemUUIDsInOrder().empty());

    // A suspend before the table is read leaves the front app as it was.
    controller->suspend();
    ProcessTable::setProcess({321, "com.quillon.Notes", kFront});
    controller->resume();
    controller->suspend();
    drain();
    EXPECT_FALSE(controller->frontBundleID());
}

TEST_F(ClientService, AnAppTheTableLearnsLaterIsNamedByItsFirstChange) {
    using kestros::scene::ProcessTable;
    controller->resume();
    // The app connects before the shell's table knows its pid; a signed one keeps its identifier.
    auto radio = client(331, std::nullopt);
    auto maps = client(332, "com.quillon.Maps");
    drain();
    ASSERT_FALSE(radio->bundleIdentifier());

    ProcessTable::setProcess({331, "com.quillon.Radio", kestros::scene::kApplicationStateForegroundRunning});
    ProcessTable::setProcess({332, "com.quillon.Other", kestros::scene::kApplicationStateBackgroundRunning});
    drain();
    EXPECT_EQ(radio->bundleIdentifier(), "com.quillon.Radio");
    EXPECT_EQ(controller->trailmarkClientForBundleIdentifier("com.quillon.Radio"), radio);
    EXPECT_EQ(maps->bundleIdentifier(), "com.quillon.Maps");
    EXPECT_FALSE(controller->trailmarkClientForBundleIdentifier("com.quillon.Other"));

    // Listed by its bundle identifier, it is in front and on screen by the layout.
    ASSERT_FALSE(registerActivity(*radio, record(kA1)));
    radio->doUpdateTrailmarkWithUUID(*UUID::parse(kA1), true);
    EXPECT_EQ(controller->eligibleAdvertiseableItemUUIDsInOrder(), std::vector<UUID>{*UUID::parse(kA1)});
    ProcessTable::setState(331, kestros::scene::kApplicationStateBackgroundRunning);
    drain();
    showOnly({app("com.quillon.Radio", 1)});
    EXPECT_TRUE(controller->clientIsVisible(radio.get()));
    advance(std::chrono::seconds(11));
    EXPECT_FALSE(logs().contains("Failed to fetch bundleIdentifier for process with pid 331"));
}

TEST_F(ClientService, LayoutOrderGivesTheOrderLine) {
    // Set as the call relay sets it, through the platform library's name of the option.
    const Value alwaysPick = Value::dictionary({{kestros::activity::TRKTrailmarkAlwaysPickKey, Value(int64_t(2))}});
    auto maps = client(301, "com.quillon.Maps");
    auto notes = client(302, "com.quillon.Notes");
    auto radio = client(303, "com.quillon.Radio", Value::dictionary({{kTRKLSAlwaysPickEntitlement, Value(true)}}));
    auto hidden = client(304, "com.quillon.Hidden");
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    ASSERT_FALSE(registerActivity(*notes, record(kA2)));
    ASSERT_FALSE(registerActivity(*radio, record(kB1, "com.quillon.radio.station", alwaysPick)));
    ASSERT_FALSE(registerActivity(*hidden, record("33333333-0000-4000-8000-000000000001")));
    for (auto& [c, u] : std::vector<std::pair<std::shared_ptr<TRKDedoZeduzedeClientProcess>, const char*>>{
             {maps, kA1}, {notes, kA2}, {radio, kB1}, {hidden, "33333333-0000-4000-8000-000000000001"}})
        c->doUpdateTrailmarkWithUUID(*UUID::parse(u), true);

    // Notes has the keyboard focus, so it comes before the full-screen Maps; Hidden is not on screen.
    showOnly({app("com.quillon.Maps", 3), app("com.quillon.Notes", 2, 0, true)});
    EXPECT_TRUE(controller->clientIsVisible(notes.get()));
    const std::string status = controller->statusString();
    EXPECT_NE(status.find(std::string("Order:{com.quillon.Radio/") + kB1 + " com.quillon.Notes/" + kA2 + " com.quillon.Maps/" +
                          kA1 + " }\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find(" Layout:com.quillon.Maps FullScreen,com.quillon.Notes S,"), std::string::npos) << status;

    // Same focus: the higher level first; then the role priority (full screen over primary).
    EXPECT_TRUE(TRKLayoutElementPrecedes(app("a", 1, 2), app("b", 3, 1)));
    EXPECT_TRUE(TRKLayoutElementPrecedes(app("a", 3), app("b", 1)));
    EXPECT_FALSE(TRKLayoutElementPrecedes(app("a", 5), app("b", 0)));
}

TEST_F(ClientService, RemovingWithoutAnyItemRightKeepsForeignActivities) {
    auto maps = client(301, "com.quillon.Maps");
    auto notes = client(302, "com.quillon.Notes");
    auto admin = client(303, "com.quillon.Admin", Value::dictionary({{kTRKCanModifyAnySuggestedActionEntitlement, Value(true)}}));
    ASSERT_FALSE(registerActivity(*maps, record(kA1)));
    EXPECT_FALSE(notes->removeTrailmarkAdvertiseableItemByUUID(*UUID::parse(kA1)));
    EXPECT_TRUE(manager->hasAdvertiseableItem(*UUID::parse(kA1)));
    EXPECT_FALSE(admin->removeTrailmarkAdvertiseableItemByUUID(*UUID::parse(kA1)));
    EXPECT_FALSE(manager->hasAdvertiseableItem(*UUID::parse(kA1)));
    // The owner entry belongs to Maps and stays.
    EXPECT_EQ(controller->trailmarkClientForUUID(*UUID::parse(kA1)), maps);
    EXPECT_TRUE(maps->ownsActivity(*UUID::parse(kA1)));
}

TEST_F(ClientService, ADynamicActivityIsFoundByItsAdvertisementAfterARestart) {
    auto maps = client(301, "com.quillon.Maps", Value::dictionary({{"dedozeduzede-team-identifier", Value("MAPSTEAM01")}}));
    maps->doAddDynamicTrailmark("harlow-quay", "com.quillon.maps.route");

    // A peer advertises the activity; the next daemon reads the store from its file and has never
    // hashed the activity's string.
    auto received = act::advertisementHash(1, "MAPSTEAM01:com.quillon.maps.route:harlow-quay");
    ASSERT_TRUE(received);
    kestros::prefs::resetForTests();
    act::resetAdvertisementStringsForTests();
    auto key = act::advertisementLookupString(*received);
    ASSERT_TRUE(key);
    auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    ASSERT_TRUE(stored && stored->isDictionary());
    const Value* entry = stored->get(*key);
    ASSERT_TRUE(entry && entry->isDictionary()) << *key;
    EXPECT_EQ(entry->getString(kTRKDynamicActivityKey), "harlow-quay");
    EXPECT_EQ(entry->getString(kTRKDynamicTrailmarkAppActivityKey), "com.quillon.maps.route");
}

TEST_F(ClientService, DynamicActivitiesAreStoredPerTeam) {
    auto maps = client(301, "com.quillon.Maps", Value::dictionary({{"dedozeduzede-team-identifier", Value("MAPSTEAM01")}}));
    auto other = client(302, "org.fernwood.Maps", Value::dictionary({{"dedozeduzede-team-identifier", Value("FERNWOOD01")}}));
    maps->doAddDynamicTrailmark("harlow-quay", "com.quillon.maps.route");
    maps->doAddDynamicTrailmark("ostby-hill", "com.quillon.maps.route");
    other->doAddDynamicTrailmark("harlow-quay", "com.quillon.maps.route");

    kestros::prefs::resetForTests();  // read back from the file, not from memory
    auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    ASSERT_TRUE(stored && stored->isDictionary());
    ASSERT_EQ(stored->entries().size(), 3u);
    const Value& entry = stored->entries()[0].second;
    EXPECT_EQ(entry.getString(kTRKDynamicActivityKey), "harlow-quay");
    EXPECT_EQ(entry.getString(kTRKDynamicTrailmarkTeamIDKey), "MAPSTEAM01");
    EXPECT_EQ(entry.getString(kTRKDynamicTrailmarkAppActivityKey), "com.quillon.maps.route");
    EXPECT_TRUE(entry.getString(kTRKDynamicTrailmarkHashKey));

    // Without a dynamic activity only the caller's team's entries of the type go.
    maps->doRemoveDynamicTrailmark(std::nullopt, "com.quillon.maps.route");
    stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    ASSERT_EQ(stored->entries().size(), 1u);
    EXPECT_EQ(stored->entries()[0].second.getString(kTRKDynamicTrailmarkTeamIDKey), "FERNWOOD01");
    other->doRemoveDynamicTrailmark(std::string("harlow-quay"), "com.quillon.maps.route");
    stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    EXPECT_TRUE(stored->entries().empty());
}

TEST_F(ClientService, TheDynamicStoreIsBoundedPerTeamAndInAll) {
    auto team = [&](int32_t pid, const std::string& id) {
        return client(pid, "org.fernwood.App" + id, Value::dictionary({{"dedozeduzede-team-identifier", Value(id)}}));
    };
    auto count = [] {
        auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
        return stored && stored->isDictionary() ? stored->entries().size() : size_t(0);
    };
    auto maps = team(301, "MAPSTEAM01");
    for (size_t i = 0; i < kTRKDynamicActivitiesPerTeamLimit; ++i)
        maps->doAddDynamicTrailmark("stop-" + std::to_string(i), "com.quillon.maps.route");
    ASSERT_EQ(count(), kTRKDynamicActivitiesPerTeamLimit);
    maps->doAddDynamicTrailmark("one-too-many", "com.quillon.maps.route");
    EXPECT_EQ(count(), kTRKDynamicActivitiesPerTeamLimit);
    EXPECT_TRUE(logs().contains("Refusing dynamic activity one-too-many of com.quillon.maps.route from process pid=301"));
    // Replacing an entry it already has is no growth; another team still has room.
    maps->doAddDynamicTrailmark("stop-0", "com.quillon.maps.route");
    auto other = team(302, "FERNWOOD01");
    other->doAddDynamicTrailmark("harlow-quay", "com.quillon.maps.route");
    EXPECT_EQ(count(), kTRKDynamicActivitiesPerTeamLimit + 1);

    // Many teams together stop at the store's limit.
    int32_t pid = 400;
    while (count() < kTRKDynamicActivitiesLimit) {
        auto next = team(pid, "TEAM" + std::to_string(pid));
        ++pid;
        for (size_t i = 0; i < kTRKDynamicActivitiesPerTeamLimit && count() < kTRKDynamicActivitiesLimit; ++i)
            next->doAddDynamicTrailmark("stop-" + std::to_string(i), "com.quillon.maps.route");
    }
    team(pid, "LATECOMER")->doAddDynamicTrailmark("harlow-quay", "com.quillon.maps.route");
    EXPECT_EQ(count(), kTRKDynamicActivitiesLimit);
}

TEST_F(ClientService, EachAppKeepsTheDaemonBusyUntilItsConnectionEnds) {
    const size_t before = kestros::launch::transactionCount();
    auto maps = client(301, "com.quillon.Maps");
    auto notes = client(302, "com.quillon.Notes");
    EXPECT_EQ(kestros::launch::transactionCount(), before + 2);
    maps->invalidate();
    maps->invalidate();
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    notes->invalidate();
    EXPECT_EQ(kestros::launch::transactionCount(), before);
}

TEST_F(ClientService, ASaveThatCouldNotEncodeTheActivityLeavesItsErrorOnTheItem) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto listening = TRKDedoZeduzedeClientProcessesController::initWithManager(manager);
    manager->controller = listening;
    listening->resume();
    kestros::qpc::PeerIdentity identity;
    identity.pid = 4243;
    identity.program = "fake-maps";
    SignedAs signedAs({{4243, "com.quillon.Maps"}});
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
    app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
    auto saving = std::make_shared<SavingApp>();
    app->setExportedInterface(TRKDedoZeduzedeClientResponseInterface());
    app->setExportedObject<TRKDedoZeduzedeClientResponseProtocol>(saving);
    app->resume();
    auto proxy = app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>();
    auto r = std::make_shared<act::KRTrailmarkInfo>();
    r->uuid = UUID::parse(kA1);
    r->typeIdentifier = "com.quillon.maps.route";
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(r, [](std::optional<Error>) {});
    drain();
    auto served = listening->trailmarkClientForUUID(*UUID::parse(kA1));
    ASSERT_TRUE(served);

    struct Case {
        const char* what;
        std::optional<Error> failure;
        bool leftOnTheItem;
    } cases[] = {
        {"cannot encode", act::continuationError(act::KRActivityContinuationErrorInvalidActivity, "no encoding"), true},
        {"no longer has it", act::continuationError(act::KRActivityContinuationErrorNoSuchActivity), false},
        {"saves", std::nullopt, false},
    };
    for (const auto& c : cases) {
        manager->encodingErrors.clear();
        saving->failure = c.failure;
        std::optional<int64_t> answered;
        ASSERT_TRUE(served->askSourceProcessToUpdateActivityWithUUID(
            *UUID::parse(kA1), true, [&](std::optional<Error> e) { answered = code(e); }));
        drain();
        EXPECT_EQ(answered, code(c.failure)) << c.what;
        auto left = manager->encodingErrors.find(*UUID::parse(kA1));
        ASSERT_EQ(left != manager->encodingErrors.end(), c.leftOnTheItem) << c.what;
        if (c.leftOnTheItem) {
            EXPECT_EQ(left->second.localizedDescription(), c.failure->localizedDescription());
        }
    }

    // Neither dirty nor forced: answered at once, the app is not asked.
    const UUID a1 = *UUID::parse(kA1);
    saving->failure.reset();
    const int asked = saving->saves;
    int answers = 0;
    EXPECT_TRUE(served->askSourceProcessToUpdateActivityWithUUID(a1, false, [&](std::optional<Error> e) {
        EXPECT_FALSE(e);
        ++answers;
    }));
    EXPECT_EQ(answers, 1);
    drain();
    EXPECT_EQ(saving->saves, asked);
    // Dirty: a second request while the first is under way is refused and never answered; the
    // app's answer without its saved flag updates the item but leaves the activity dirty.
    saving->saved = false;
    manager->items.at(a1).info.title = "Before the save";
    served->doMarkTrailmarkAsDirty(a1, false, std::nullopt);
    EXPECT_TRUE(served->askSourceProcessToUpdateActivityWithUUID(a1, false, [&](std::optional<Error>) { ++answers; }));
    EXPECT_FALSE(served->askSourceProcessToUpdateActivityWithUUID(a1, false, [&](std::optional<Error>) { answers += 10; }));
    drain();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(saving->saves, asked + 1);
    EXPECT_EQ(manager->items.at(a1).info.title, "Route to Ostby Hill");
    EXPECT_TRUE(served->isDirtyActivityWithUUID(a1));
    // Saved: clean, and a new request may go out.
    saving->saved = true;
    EXPECT_TRUE(served->askSourceProcessToUpdateActivityWithUUID(a1, false, nullptr));
    drain();
    EXPECT_FALSE(served->isDirtyActivityWithUUID(a1));
    app->invalidate();
    drain();
}

// Only the current activity is eligible; then any of the six grounds makes it so.
TEST_F(ClientService, EligibilityOfTheCurrentActivity) {
    const Value yes(true);
    auto options = [](const char* key, Value v) { return Value::dictionary({{key, std::move(v)}}); };
    struct Case {
        const char* what;
        Value entitlements;
        Value options;
        bool onScreen;
        bool expected;
    } cases[] = {
        {"nothing", Value::dictionary({}), Value::dictionary({}), false, false},
        {"always pick", Value::dictionary({{kTRKLSAlwaysPickEntitlement, yes}}),
         options(TRKDedoZeduzedeAlwaysPickKey, Value(int64_t(1))), false, true},
        {"always pick without the right", Value::dictionary({}), options(TRKDedoZeduzedeAlwaysPickKey, Value(int64_t(1))),
         false, false},
        {"always pick of 0", Value::dictionary({{kTRKLSAlwaysPickEntitlement, yes}}),
         options(TRKDedoZeduzedeAlwaysPickKey, Value(int64_t(0))), false, false},
        {"on screen", Value::dictionary({}), Value::dictionary({}), true, true},
        {"default front app", Value::dictionary({{kTRKIsDefaultFrontmostAppEntitlement, Value("YES")}}),
         Value::dictionary({}), false, true},
        {"always eligible", Value::dictionary({}), options(kLSAlwaysEligibleKey, yes), false, true},
        {"background", Value::dictionary({{kTRKAlwaysEligibleEvenWhenInBackgroundEntitlement, yes}}),
         options(TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey, yes), false, true},
        {"background without the right", Value::dictionary({}), options(TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey, yes),
         false, false},
    };
    int32_t pid = 500;
    for (const auto& c : cases) {
        const std::string bundle = fmt::format("com.quillon.Case{}", pid);
        auto app = client(++pid, bundle, c.entitlements);
        const UUID current = *UUID::parse(fmt::format("44444444-0000-4000-8000-{:012}", pid));
        const UUID other = *UUID::parse(fmt::format("55555555-0000-4000-8000-{:012}", pid));
        TRKActivityInfo info = record(current.string().c_str());
        info.options = c.options;
        ASSERT_FALSE(registerActivity(*app, info)) << c.what;
        info.uuid = other;
        ASSERT_FALSE(registerActivity(*app, info)) << c.what;
        app->doUpdateTrailmarkWithUUID(current, true);
        showOnly(c.onScreen ? std::vector<DisplayElement>{this->app(bundle, 1)} : std::vector<DisplayElement>{});
        EXPECT_EQ(app->isEligibleToAdvertiseWithUUID(current), c.expected) << c.what;
        EXPECT_FALSE(app->isEligibleToAdvertiseWithUUID(other)) << c.what;
    }
}

TEST_F(ClientService, AppConnectionEndingDropsItsActivitiesButThoseLivingPastExit) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto listening = TRKDedoZeduzedeClientProcessesController::initWithManager(manager);
    manager->controller = listening;
    listening->resume();
    kestros::qpc::PeerIdentity identity;
    identity.pid = 4242;
    identity.program = "fake-maps";
    SignedAs signedAs({{4242, "com.quillon.Maps"}});
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
    app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
    auto saving = std::make_shared<SavingApp>();
    app->setExportedInterface(TRKDedoZeduzedeClientResponseInterface());
    app->setExportedObject<TRKDedoZeduzedeClientResponseProtocol>(saving);
    app->resume();
    auto proxy = app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>();
    int64_t serverVersion = 0;
    proxy.call<&TRKDedoZeduzedeClientProtocol::doInitializeWithClientVersion>(
        int64_t(2), std::optional<Value>(), [&](int64_t v, std::optional<Value>, std::optional<Error>) { serverVersion = v; });
    drain();
    EXPECT_EQ(serverVersion, 1);
    ASSERT_EQ(listening->clientCount(), 1u);
    auto served = listening->trailmarkClientForBundleIdentifier("com.quillon.Maps");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->pid(), 4242);

    // Registered through the connection, as the app's library does it.
    auto over = [](const char* uuid, Value options) {
        auto r = std::make_shared<act::KRTrailmarkInfo>();
        r->uuid = UUID::parse(uuid);
        r->typeIdentifier = "com.quillon.maps.route";
        r->options = std::move(options);
        return r;
    };
    std::vector<int64_t> codes;
    auto collect = [&](std::optional<Error> e) { codes.push_back(code(e)); };
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(over(kA1, Value::dictionary({})), collect);
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(
        over(kA2, Value::dictionary({{kLSLivePastProcessExitKey, Value(true)}})), collect);
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(over(kA1, Value::dictionary({})), collect);
    drain();
    EXPECT_EQ(codes, (std::vector<int64_t>{0, 0, act::KRActivityContinuationErrorDuplicateIdentifier}));
    // Inside the record: maps, numbers, byte strings, strings, dates, UUID and URL texts.
    const Value rich = Value::dictionary(
        {{"nested", Value::dictionary({{"stop", Value("Harlow Quay")}, {"count", Value(int64_t(3))}})},
         {"ratio", Value(0.25)},
         {"bytes", Value::data(kestros::plist::Bytes{1, 2, 3})},
         {"when", Value::date(820000000.5)},
         {"peer", Value(std::string(kB1))},
         {"link", Value("https://harlow.example/q")}});
    codes.clear();
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(over(kB1, rich), collect);
    drain();
    EXPECT_EQ(codes, std::vector<int64_t>{0});
    ASSERT_TRUE(manager->hasAdvertiseableItem(*UUID::parse(kB1)));
    EXPECT_EQ(manager->items.at(*UUID::parse(kB1)).info.options, rich);
    std::optional<std::string> fetchedUUID;
    proxy.call<&TRKDedoZeduzedeClientProtocol::doFetchTrailmarkInfoWithUUID>(
        std::string(kA1), [&](std::optional<TRKTrailmarkInfoPtr> r, std::optional<Error> e) {
            EXPECT_FALSE(e);
            if (r && *r && (*r)->uuid) fetchedUUID = (*r)->uuid->string();
        });
    drain();
    EXPECT_EQ(fetchedUUID, std::string(kA1));

    // A dirty activity is fetched only after the app saved it.
    proxy.call<&TRKDedoZeduzedeClientProtocol::doMarkTrailmarkAsDirty>(std::string(kA1), false, std::optional<std::string>());
    std::optional<std::string> title;
    proxy.call<&TRKDedoZeduzedeClientProtocol::doFetchTrailmarkInfoWithUUID>(
        std::string(kA1), [&](std::optional<TRKTrailmarkInfoPtr> r, std::optional<Error> e) {
            EXPECT_FALSE(e);
            if (r && *r) title = (*r)->title;
        });
    drain();
    EXPECT_EQ(saving->saves, 1);
    EXPECT_EQ(title, "Route to Ostby Hill");
    EXPECT_FALSE(served->isDirtyActivityWithUUID(*UUID::parse(kA1)));

    // Forced while advertised and current: the app saves at once and the advertisement follows.
    served->doUpdateTrailmarkWithUUID(*UUID::parse(kA1), true);
    manager->advertised = *UUID::parse(kA1);
    proxy.call<&TRKDedoZeduzedeClientProtocol::doMarkTrailmarkAsDirty>(std::string(kA1), true,
                                                                       std::optional<std::string>("https://harlow.example/q"));
    drain();
    EXPECT_EQ(saving->saves, 2);
    EXPECT_EQ(manager->advertisementUpdates, 1);
    EXPECT_FALSE(served->isDirtyActivityWithUUID(*UUID::parse(kA1)));
    EXPECT_TRUE(served->didResumeTrailmarkWithUUID(*UUID::parse(kA1), nullptr));
    drain();
    EXPECT_EQ(saving->resumed, std::vector<std::string>{kA1});

    app->invalidate();
    drain();
    EXPECT_EQ(listening->clientCount(), 0u);
    EXPECT_FALSE(manager->hasAdvertiseableItem(*UUID::parse(kA1)));
    ASSERT_TRUE(manager->hasAdvertiseableItem(*UUID::parse(kA2)));
    EXPECT_FALSE(manager->items.at(*UUID::parse(kA2)).client.lock());
    EXPECT_FALSE(listening->trailmarkClientForUUID(*UUID::parse(kA2)));
    EXPECT_TRUE(listening->trailmarkClients().empty());

    // Suspended, the service takes no new app; resumed, it does again.
    listening->suspend();
    for (bool resumed : {false, true}) {
        if (resumed) listening->resume();
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto next = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
        next->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
        next->resume();
        bool answered = false;
        next->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>().call<&TRKDedoZeduzedeClientProtocol::doInitializeWithClientVersion>(
            int64_t(2), std::optional<Value>(), [&](int64_t, std::optional<Value>, std::optional<Error>) { answered = true; });
        drain();
        EXPECT_EQ(answered, resumed);
        EXPECT_EQ(listening->clientCount(), resumed ? 1u : 0u);
        next->invalidate();
        drain();
    }
    listening->suspend();
}

// Apps' connection queues, the layout monitor's queue and the manager's queue on real threads.
class ThreadedClientService : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedClientService, AppsRegisterAndLeaveWhileTheManagerOrders) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto manager = std::make_shared<FakeManager>();
    auto controller = TRKDedoZeduzedeClientProcessesController::initWithManager(manager);
    manager->controller = controller;
    controller->resume();
    std::promise<void> removed;
    std::atomic<bool> once{false};
    manager->onRemove = [&](const UUID&) {
        if (!once.exchange(true)) removed.set_value();
    };

    kestros::qpc::PeerIdentity identity;
    identity.pid = 4343;
    identity.program = "fake-maps";
    SignedAs signedAs({{4343, "com.quillon.Maps"}});
    kestros::qpc::testing::setNextClientIdentity(identity);
    auto app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
    app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
    app->resume();
    auto proxy = app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>();
    std::promise<std::optional<Error>> registered;
    auto r = std::make_shared<act::KRTrailmarkInfo>();
    r->uuid = UUID::parse(kA1);
    r->typeIdentifier = "com.quillon.maps.route";
    proxy.call<&TRKDedoZeduzedeClientProtocol::doRegisterTrailmarkInfo>(
        r, [&](std::optional<Error> e) { registered.set_value(e); });
    auto answer = registered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    proxy.call<&TRKDedoZeduzedeClientProtocol::doUpdateTrailmarkWithUUID>(std::optional<std::string>(kA1), true);

    kestros::scene::DisplayElement e;
    e.identifier = "com.quillon.Maps";
    e.bundleIdentifier = "com.quillon.Maps";
    e.isApplication = true;
    e.layoutRole = kestros::scene::kDisplayLayoutRolePrimary;
    kestros::scene::DisplayLayoutTable::setLayout(kestros::scene::Display::Main, DisplayLayout{{e}});
    std::thread picker([&] {
        for (int i = 0; i < 200; ++i) {
            (void)controller->eligibleAdvertiseableItemUUIDsInOrder();
            (void)controller->statusString();
        }
    });
    app->invalidate();
    auto gone = removed.get_future();
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    picker.join();
    EXPECT_FALSE(manager->hasAdvertiseableItem(*UUID::parse(kA1)));
    controller->suspend();
}

}  // namespace
}  // namespace trailmand
