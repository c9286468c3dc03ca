// The manager's reports for the administrative service: the status text section by section, the
// debugging dictionary and the dynamic-activities line, against a manager with real client
// connections, items of every kind, remote items and devices heard from.

#include <gtest/gtest.h>

#include <unistd.h>

#include "kestros/activity/DebugManager.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"

namespace trailmand {
namespace {

using kestros::UUID;
using kestros::plist::Value;

constexpr const char* kRoute = "44444444-0000-4000-8000-000000000001";
constexpr const char* kRadio = "44444444-0000-4000-8000-00000000000A";
constexpr const char* kRemote = "77777777-0000-4000-8000-000000000001";

struct OpenState : TRKSystemStateInputs {
    bool deviceUnlockedSinceBoot() override { return true; }
    bool activityContinuationAllowedByPolicy() override { return true; }
    bool isBatterySaverModeEnabled() override { return false; }
};

// The app's side of the connection; the reports never call it.
struct QuietApp : TRKDedoZeduzedeClientResponseProtocol {
    void askClientTrailmarkToSave(std::string) override {}
    void askClientTrailmarkToSaveWithCompletion(
        std::string, std::function<void(std::optional<TRKTrailmarkInfoPtr>, bool, std::optional<kestros::Error>)> reply)
        override {
        reply(std::nullopt, false, std::nullopt);
    }
    void tellClientTrailmarkItWasResumed(std::string) override {}
};

class ManagerStatus : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::activity::KRDebugManager::shared().resetForTests();
        idleFor(idleSeconds);
        kestros::qpc::testing::useInProcessTransport(true);
        makeManager();
    }
    void makeManager() {
        TRKPivantaManagerEnvironment environment;
        environment.makeClientsController = TRKMakeDedoZeduzedeClientsController;
        environment.deviceLockState = [] { return 0; };
        environment.systemStateInputs = std::make_shared<OpenState>();
        manager = TRKPivantaManager::pivantaManager(std::move(environment));
        manager->setIsBluetoothEnabled(true);
        controller = TRKClientsControllerOf(manager->trailmarkClientsController());
    }
    void TearDown() override {
        if (app) app->invalidate();
        drain();
        TRKClientIdentity::setSigningIdentifierResolverForTesting(nullptr);
        if (maps) {
            maps->invalidate();
            controller->removeClientActivityClient(maps);
        }
        maps.reset();
        app.reset();
        controller.reset();
        manager.reset();
        drain();
        kestros::activity::KRDebugManager::shared().resetForTests();
        DeviceTest::TearDown();
    }

    // An app on screen, connected over the activity-client service, with one current activity.
    void addMapsWithRoute() {
        controller->resume();
        kestros::qpc::PeerIdentity identity;
        identity.pid = 601;
        identity.program = "maps";
        // The process of that pid is signed as the maps app.
        TRKClientIdentity::setSigningIdentifierResolverForTesting([](const AuditTokenWords& token) {
            return token[5] == 601 ? std::optional<std::string>("com.quillon.Maps") : std::nullopt;
        });
        kestros::qpc::testing::setNextClientIdentity(identity);
        app = kestros::qpc::ObjectConnection::toService(kTRKActivityClientServiceName);
        app->setRemoteObjectInterface(TRKDedoZeduzedeClientInterface());
        app->setExportedInterface(TRKDedoZeduzedeClientResponseInterface());
        app->setExportedObject<TRKDedoZeduzedeClientResponseProtocol>(std::make_shared<QuietApp>());
        app->resume();
        auto proxy = app->remoteObjectProxy<TRKDedoZeduzedeClientProtocol>();
        proxy.call<&TRKDedoZeduzedeClientProtocol::doInitializeWithClientVersion>(
            int64_t(2), std::optional<Value>(), [](int64_t, std::optional<Value>, std::optional<kestros::Error>) {});
        drain();
        maps = controller->trailmarkClientForBundleIdentifier("com.quillon.Maps");
        ASSERT_TRUE(maps);
        TRKActivityInfo info;
        info.uuid = *UUID::parse(kRoute);
        info.typeIdentifier = "com.quillon.maps.route";
        info.title = "Route to Harlow Quay";
        std::optional<kestros::Error> error;
        maps->doRegisterTrailmarkInfo(info, [&](auto e) { error = e; });
        ASSERT_FALSE(error);
        maps->doUpdateTrailmarkInfo(info, true, [&](auto e) { error = e; });
        ASSERT_FALSE(error);
        kestros::scene::DisplayElement e;
        e.identifier = "com.quillon.Maps";
        e.bundleIdentifier = "com.quillon.Maps";
        e.isApplication = true;
        e.layoutRole = kestros::scene::kDisplayLayoutRolePrimary;
        controller->layoutMonitorUpdate(kestros::scene::DisplayLayout{{e}});
    }
    void advertiseRoute() {
        auto route = manager->advertiseableItemForUUID(*UUID::parse(kRoute));
        ASSERT_TRUE(route);
        manager->setCurrentAdvertisedItem(route);
        manager->setLastAdvertisementBytes(Bytes{0x0A, 0xB1, 0xC2});
        manager->setLastAdvertismentTime(TRKPivantaManager::now() - 4);
    }
    // A local item of a kind that is never advertised.
    TRKAdvertisableItemPtr addRadio() {
        auto radio = std::make_shared<TRKAdvertisableItem>(*UUID::parse(kRadio), manager);
        radio->setType(TRKSuggestedActionTypeOpenURL);
        radio->setTypeIdentifier("com.quillon.Radio");
        radio->setTitle("Evening tide");
        manager->addAdvertiseableItem(radio);
        return radio;
    }
    std::shared_ptr<PivantaBTLEItem> addRemote() {
        auto item = std::make_shared<PivantaBTLEItem>(TRKSuggestedActionTypeUserActivity, std::nullopt);
        item->setActivityType("com.alder.notes.editing");
        item->setBundleIdentifier("com.alder.notes");
        item->setAdvertisementPayload(Bytes{0x11, 0x22, 0x33});
        item->setDeviceName("Marrow");
        item->setDeviceType("Phone");
        item->setPeerDevice(kestros::activity::KRDevice{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1",
                                                        "Phone", "15A402"});
        item->setWhen(TRKPivantaManager::now() - 90);
        manager->addPivantaItem(item);
        manager->setLastReceivedAdvertisementItem(item);
        return item;
    }
    void addDevices() {
        const double now = TRKPivantaManager::now();
        manager->setDevicesAndActivityTimes({{"Marrow (5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08)", now - 90},
                                             {"Fennick (C0FFEE00-1111-4222-8333-444455556666)", now - 5}});
        manager->setActiveDevicesIdentifiers({kestros::activity::KRDevice{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08"}});
    }

    double idleSeconds = 20;
    // The wearer's last input, that long ago on the monotonic clock.
    static void idleFor(double seconds) {
        kestros::device::setLastUserInputNanoseconds(kestros::time::monotonicNanoseconds() - int64_t(seconds * 1e9));
    }
    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller;
    std::shared_ptr<TRKDedoZeduzedeClientProcess> maps;
    kestros::qpc::ObjectConnection::Ptr app;
};

// Each part is found after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& part : parts) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing (in order): " << part << "\n--- in ---\n" << text;
        at = found + part.size();
    }
}

TEST_F(ManagerStatus, FullReportHasEverySectionInOrder) {
    ASSERT_NO_FATAL_FAILURE(addMapsWithRoute());
    ASSERT_NO_FATAL_FAILURE(advertiseRoute());
    auto radio = addRadio();
    auto remote = addRemote();
    addDevices();
    auto pinned = std::make_shared<kestros::activity::KRTrailmarkInfo>();
    pinned->uuid = *UUID::parse("99999999-0000-4000-8000-000000000001");
    pinned->typeIdentifier = "com.quillon.maps.pin";
    manager->setPinnedTrailmarkInfo(pinned);
    ASSERT_TRUE(manager->userDefaults().setObject(Value(300.0), "UserIdleInterval"));

    const std::string s = manager->statusString();
    auto route = manager->advertiseableItemForUUID(*UUID::parse(kRoute));
    expectInOrder(s, {
        "Manager status: pid=" + std::to_string(::getpid()) + ", uid=" + std::to_string(::geteuid()) + ", uptime=",
        "(Version 25.300000, built ",
        "\n ADVERTISING: com.quillon.maps.route " + std::string(kRoute) + " / \"Route to Harlow Quay\", data=0ab1c2, at ",
        "\n RECEIVED:com.alder.notes.editing app:com.alder.notes " + remote->uuid().string() +
            " data=112233, at 90 seconds ago from Marrow\n",
        "\nAdvertiseableItems (items that might be broadcast to other machines/remind me later), in random order\n",
        "* " + route->statusString() + " (advertised)\n",
        "AdvertiseableItems, created locally for display on this device (not sent or resumable on other devices)\n"
        "- " + radio->statusString() + "\n",
        "\nPivantaItems (potential items to appear on this device as resumable from other devices)\n- " +
            remote->statusString() + "\n",
        "\nPinned Activity Info\n- " + pinned->logString() + "\n",
        "\nIdle determination: advertisements suspended=NO, idle in 280 seconds pick=",
        "\n\nClient processes: 1 clients, 1 activities Layout:com.quillon.Maps P,\n - P com.quillon.Maps pid=601 "
        "currentActive=" + std::string(kRoute) + " otherUUIDS:={ }\nOrder:{com.quillon.Maps/" + kRoute + " }\n",
        "\nDevices activities have been received from:\n",
        " - Fennick (C0FFEE00-1111-4222-8333-444455556666) 5.0 seconds ago\n",
        " - Marrow (5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08) 90 seconds ago (active)\n",
        "\nDefaults: (domain=com.quillon.basilane.trailmand)  UserIdleInterval=300 (120) // ",
    });
    EXPECT_TRUE(s.ends_with("\n"));
    // The advertised item is listed once, and the never-advertised kind only under its own heading.
    EXPECT_EQ(s.find("- " + route->statusString()), std::string::npos);
    EXPECT_EQ(s.find("- " + radio->statusString()), s.rfind("- " + radio->statusString()));
    // Unchanged preferences follow the slashes without a default in brackets.
    const std::string unchanged = s.substr(s.find(" // "));
    EXPECT_NE(unchanged.find(" PivantaItemTimeout="), std::string::npos);
    EXPECT_EQ(unchanged.find(" UserIdleInterval"), std::string::npos);
    EXPECT_EQ(unchanged.find('('), std::string::npos);
}

TEST_F(ManagerStatus, BareManagerHasNoItemSectionsButTheIdleLineAndThePreferenceReport) {
    const std::string s = manager->statusString();
    for (const char* absent : {" ADVERTISING:", " RECEIVED:", "AdvertiseableItems", "PivantaItems", "Pinned Activity",
                               "Devices activities", "LOGGING", "Bluetooth is disabled"})
        EXPECT_EQ(s.find(absent), std::string::npos) << absent;
    expectInOrder(s, {"Manager status: pid=", "\n\nIdle determination: advertisements suspended=NO, idle in 100 seconds "
                                              "pick=0/(nil) change=0/(nil) idle=0/(nil) bestApp=0/(nil)\n",
                      "\nDefaults: (domain=com.quillon.basilane.trailmand)  // "});
    // Nothing changed: nothing before the slashes.
    EXPECT_NE(s.find("(domain=com.quillon.basilane.trailmand)  //  "), std::string::npos);
}

TEST_F(ManagerStatus, AnAdvertisedItemThatMayNoLongerBeAdvertisedIsNotShownAsAdvertising) {
    ASSERT_NO_FATAL_FAILURE(addMapsWithRoute());
    ASSERT_NO_FATAL_FAILURE(advertiseRoute());
    ASSERT_NE(manager->statusString().find(" ADVERTISING:"), std::string::npos);
    controller->layoutMonitorUpdate(kestros::scene::DisplayLayout{});
    maps->invalidate();
    controller->removeClientActivityClient(maps);
    EXPECT_EQ(manager->statusString().find(" ADVERTISING:"), std::string::npos);
    EXPECT_FALSE(manager->debuggingInfo().getBool("kDUVaziZorodeziZebuggingInfoAdvertising").value_or(true));
}

// An item that may be advertised, and whose check stands for a pass that changes the advertised
// item while a report is being made.
struct ReplacedWhileChecked : TRKAdvertisableItem {
    using TRKAdvertisableItem::TRKAdvertisableItem;
    bool eligibleToAdvertise() const override {
        if (auto m = manager()) m->setCurrentAdvertisedItem(replacement);
        return true;
    }
    TRKAdvertisableItemPtr replacement;
};

TEST_F(ManagerStatus, TheDebuggingInfoDescribesTheAdvertisedItemItChecked) {
    auto checked = std::make_shared<ReplacedWhileChecked>(*UUID::parse(kRoute), manager);
    checked->setType(TRKSuggestedActionTypeUserActivity);
    checked->setTitle("Route to Harlow Quay");
    checked->replacement = addRadio();
    manager->addAdvertiseableItem(checked);
    manager->setCurrentAdvertisedItem(checked);
    Value info = manager->debuggingInfo();
    EXPECT_EQ(info.getBool("kDUVaziZorodeziZebuggingInfoAdvertising"), true);
    auto advertised = info.getDictionary("kDUVaziZorodeziZebuggingInfoCurrentAdvertisedItem");
    ASSERT_TRUE(advertised);
    EXPECT_EQ(advertised->getString("UUID"), kRoute);
    EXPECT_EQ(advertised->getString("title"), "Route to Harlow Quay");
}

TEST_F(ManagerStatus, AdvertisingLineWithoutATimeShowsItAsAbsent) {
    ASSERT_NO_FATAL_FAILURE(addMapsWithRoute());
    ASSERT_NO_FATAL_FAILURE(advertiseRoute());
    manager->setLastAdvertismentTime(std::nullopt);
    EXPECT_NE(manager->statusString().find("\", data=0ab1c2, at (null)\n"), std::string::npos)
        << manager->statusString();
}

TEST_F(ManagerStatus, AllowedSwitchesGiveOneLine) {
    struct Case {
        bool bluetooth, advertising, receiving;
        const char* line;  // none when everything is on
    };
    const Case cases[] = {
        {false, true, true, "Bluetooth is disabled so no activity will be advertised.\n"},
        {false, false, false, "Bluetooth is disabled so no activity will be advertised.\n"},
        {true, false, false, "Activity advertising and receiving are both disabled on this device.\n"},
        {true, true, false, "Activity receiving is disabled on this device; advertising is allowed.\n"},
        {true, false, true, "Activity advertising is disabled on this device; receiving is allowed.\n"},
        {true, true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bluetooth << c.advertising << c.receiving);
        manager->setIsBluetoothEnabled(c.bluetooth);
        ASSERT_TRUE(manager->userDefaults().setObject(Value(c.advertising), "ActivityAdvertisingAllowed"));
        ASSERT_TRUE(manager->userDefaults().setObject(Value(c.receiving), "ActivityReceivingAllowed"));
        const std::string s = manager->statusString();
        const size_t second = s.find('\n') + 1;
        if (c.line) {
            EXPECT_EQ(s.substr(second, std::string(c.line).size()), c.line);
        } else {
            EXPECT_EQ(s.substr(second, 1), "\n");
        }
    }
}

TEST_F(ManagerStatus, IdleLineShowsTheStateFlagsAndTheirDeadlines) {
    const double at = TRKPivantaManager::now() + 30;
    const std::string when = Value::date(at).description();
    struct Case {
        std::function<void(TRKPivantaManager&)> set;
        double idle;
        std::string line;
    };
    const Case cases[] = {
        {[](TRKPivantaManager&) {}, 20, "suspended=NO, idle in 100 seconds"},
        {[](TRKPivantaManager&) {}, 500, "suspended=NO, idle in 0 seconds"},
        {[](TRKPivantaManager& m) { m.setSystemHasSuspendedAdvertisements(true); }, 20,
         "suspended=YES, idle in 100 seconds"},
        {[at](TRKPivantaManager& m) {
             m.setDeviceUILocked(true);
             m.setDeviceLockedDeferredTime(at);
         },
         20, "suspended=NO locked:YES (remove at " + when + "), idle in 100 seconds"},
        {[at](TRKPivantaManager& m) {
             m.setScreenSaverActive(true);
             m.setBatterySaverModeEnabled(true);
             m.setScreenSaverDeferredTime(at);
         },
         20, "suspended=NO screenSaver:YES batterySaverMode:YES (remove at " + when + "), idle in 100 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        manager->setSystemHasSuspendedAdvertisements(false);
        manager->setDeviceUILocked(false);
        manager->setDeviceLockedDeferredTime(std::nullopt);
        manager->setScreenSaverActive(false);
        manager->setBatterySaverModeEnabled(false);
        manager->setScreenSaverDeferredTime(std::nullopt);
        c.set(*manager);
        idleFor(c.idle);
        EXPECT_NE(manager->statusString().find("\nIdle determination: advertisements " + c.line + " pick="),
                  std::string::npos)
            << manager->statusString();
    }
}

TEST_F(ManagerStatus, DebugManagerLineFollowsItsSwitches) {
    auto& debug = kestros::activity::KRDebugManager::shared();
    // The daemon's own switches (its manager names its domain to the debug manager).
    kestros::prefs::UserDefaults daemon(kTRKPreferenceDomain);
    struct Case {
        bool debugging, logFile;
        std::string line;
    };
    const Case cases[] = {
        // The path is shown whether or not the file is on.
        {false, false, "\n" + debug.logFilePath() + "\n\nDefaults:"},
        {true, false, "\nLOGGING " + debug.logFilePath() + "\n\nDefaults:"},
        {true, true, "\nLOGGING  to " + debug.logFilePath() + "\n\nDefaults:"},
        {false, true, "\n to " + debug.logFilePath() + "\n\nDefaults:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(daemon.setObject(Value(c.debugging), kestros::activity::KRDebugEnableDebuggingKey));
        ASSERT_TRUE(daemon.setObject(Value(c.logFile), kestros::activity::KRDebugEnableDebugLogFileKey));
        debug.reloadConfiguration();
        EXPECT_NE(manager->statusString().find(c.line), std::string::npos) << manager->statusString();
    }
}

TEST_F(ManagerStatus, ADebugSwitchChangedAtReloadRefreshesTheConnectedClients) {
    ASSERT_NO_FATAL_FAILURE(addMapsWithRoute());
    auto& debug = kestros::activity::KRDebugManager::shared();
    kestros::prefs::UserDefaults daemon(kTRKPreferenceDomain);
    debug.reloadConfiguration();
    EXPECT_TRUE(debug.clientDebugInfoUpdates().empty());
    ASSERT_TRUE(daemon.setObject(Value(true), kestros::activity::KRDebugEnableDebuggingKey));
    debug.reloadConfiguration();
    EXPECT_EQ(debug.clientDebugInfoUpdates(), std::vector<std::string>{maps->description()});
}

TEST_F(ManagerStatus, DebuggingInfoDescribesTheAdvertisedAndReceivedItemsAndTheDevices) {
    {
        Value bare = manager->debuggingInfo();
        EXPECT_EQ(bare.size(), 1u);
        EXPECT_EQ(bare.getBool("kDUVaziZorodeziZebuggingInfoAdvertising"), false);
    }
    ASSERT_NO_FATAL_FAILURE(addMapsWithRoute());
    ASSERT_NO_FATAL_FAILURE(advertiseRoute());
    auto remote = addRemote();
    addDevices();
    Value info = manager->debuggingInfo();
    EXPECT_EQ(info.getBool("kDUVaziZorodeziZebuggingInfoAdvertising"), true);
    EXPECT_EQ(info.getString("kDUVaziZorodeziZebuggingInfoLastAdvertisedBytes"), "0ab1c2");
    auto advertised = info.getDictionary("kDUVaziZorodeziZebuggingInfoCurrentAdvertisedItem");
    ASSERT_TRUE(advertised);
    EXPECT_EQ(advertised->getString("UUID"), kRoute);
    EXPECT_EQ(advertised->getString("title"), "Route to Harlow Quay");
    EXPECT_EQ(advertised->getString("typeIdentifier"), "com.quillon.maps.route");
    EXPECT_TRUE(advertised->getUInt("changeCount"));
    auto received = info.getDictionary("kDUVaziZorodeziZebuggingInfoLastReceivedAdvertisementItem");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getString("UUID"), remote->uuid().string());
    EXPECT_EQ(received->getString("advertismentPayload"), "112233");
    EXPECT_EQ(received->getString("deviceIdentifier"), "5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08");
    EXPECT_EQ(received->getString("deviceType"), "Phone");
    auto devices = info.getDictionary("kDUVaziZorodeziZebuggingInfoDevices");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), 2u);
    EXPECT_TRUE(devices->getDate("Marrow (5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08)"));

    // The received-item entry describes the best item, whatever came in last.
    manager->setLastReceivedAdvertisementItem(nullptr);
    auto best = manager->debuggingInfo().getDictionary("kDUVaziZorodeziZebuggingInfoLastReceivedAdvertisementItem");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->getString("UUID"), remote->uuid().string());
}

TEST_F(ManagerStatus, ItemDictionariesHoldOnlyWhatIsPresentButTheChangeCount) {
    auto bare = std::make_shared<TRKAdvertisableItem>(UUID(), manager);
    Value b = manager->dictionaryForAdvertisableItem(bare);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b.getUInt("changeCount"), 0u);

    auto full = addRadio();
    full->setTeamID("QUILLTEAM1");
    full->setWebpageURL("https://radio.example/tide");
    full->setEncodedUserInfo(Bytes{0x01, 0x02});
    full->setLastAdvertisedTime(TRKPivantaManager::now());
    full->setChangeCount(7);
    Value f = manager->dictionaryForAdvertisableItem(full);
    EXPECT_EQ(f.getString("teamID"), "QUILLTEAM1");
    EXPECT_EQ(f.getString("webpageURL"), "https://radio.example/tide");
    EXPECT_EQ(f.getData("activityPayload"), (Bytes{0x01, 0x02}));
    EXPECT_TRUE(f.getDate("lastAdvertisedTime"));
    EXPECT_EQ(f.getUInt("changeCount"), 7u);

    // A local remote-store item has no advertisement, no device.
    auto local = std::make_shared<TRKPivantaItem>(std::nullopt, TRKSuggestedActionTypeHeroApp, std::nullopt);
    Value l = manager->dictionaryForPivantaItem(local);
    EXPECT_FALSE(l.contains("advertismentPayload"));
    EXPECT_FALSE(l.contains("deviceIdentifier"));
    EXPECT_FALSE(l.contains("activityType"));
    EXPECT_EQ(l.getString("UUID"), local->uuid().string());

    // A received item whose advertisement carried no payload has no payload entry.
    auto empty = std::make_shared<PivantaBTLEItem>(TRKSuggestedActionTypeUserActivity, std::nullopt);
    EXPECT_FALSE(manager->dictionaryForPivantaItem(empty).contains("advertismentPayload"));
    auto remote = addRemote();
    EXPECT_EQ(manager->dictionaryForPivantaItem(remote).getString("advertismentPayload"), "112233");
}

TEST_F(ManagerStatus, DynamicActivitiesLineShowsTheStoredObject) {
    EXPECT_EQ(manager->dynamicUserActivitiesString(),
              "Dynamic User Activities: (domain=com.quillon.basilane.trailmand.dynamicuseractivites) (null)");
    const Value stored = Value::dictionary({{"abc", Value("com.alder.notes.editing")}});
    kestros::prefs::setAppValue(kTRKDynamicUserActivitiesKey, stored, kTRKDynamicUserActivitiesDomain);
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
    EXPECT_EQ(manager->dynamicUserActivitiesString(),
              "Dynamic User Activities: (domain=com.quillon.basilane.trailmand.dynamicuseractivites) " +
                  stored.description());
}

}  // namespace
}  // namespace trailmand
