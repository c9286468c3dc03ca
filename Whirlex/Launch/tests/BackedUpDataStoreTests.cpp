// The backed-up data store: kept in memory before the first sync, backed up after it, and restored
// only into installed applications with plain values.

#include <gtest/gtest.h>
#include <filesystem>

#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros;
using plist::Value;

class BackedUpStoreTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        WLXPairedSync s;
        s.initialSyncCompleted = [this] { return synced_; };
        s.backup = [this](const std::string& domain, const std::set<std::string>&) { backups_.push_back(domain); };
        s.isInstalled = [](const std::string& id) { return id != "com.not.installed"; };
        s.scheduleLocalNotifications = [this](const std::string& id, const Value&) { scheduled_.push_back(id); };
        HDRSHLBackedUpDataStoreManager::setPairedSync(s);
    }
    Value backedUp() { return prefs::UserDefaults(kHDRSHLBackupDomain).objectForKey(kHDRSHLBackupKey).value_or(Value()); }
    bool synced_ = false;
    std::vector<std::string> backups_, scheduled_;
};

TEST_F(BackedUpStoreTest, NothingGoesToTheSyncedDomainBeforeTheFirstSync) {
    auto store = HDRSHLBackedUpDataStore::storeForApplication("com.quillon.maps");
    store->setObject(Value("x"), "k");
    drain();
    EXPECT_EQ(store->objectForKey("k"), Value("x"));
    auto data = HDRSHLBackedUpDataStoreManager::sharedInstance()->data();
    EXPECT_EQ(data["com.quillon.maps"]["k"]["object"], Value("x"));
    EXPECT_TRUE(backedUp().isNull());
    EXPECT_TRUE(backups_.empty());
    synced_ = true;
    store->removeObjectForKey("absent");
    drain();
    EXPECT_EQ(backedUp()["com.quillon.maps"]["k"]["object"], Value("x"));
    EXPECT_EQ(backups_, std::vector<std::string>{kHDRSHLBackupDomain});
}

TEST_F(BackedUpStoreTest, RestoreWritesPlainAndArchivedValuesIntoInstalledApplicationsOnly) {
    synced_ = true;
    auto archived = *plist::archivedData(Value("archived value"));
    auto notifications = *plist::archivedData(Value::array({Value("n1")}));
    auto entry = [](Value object, bool archived) {
        return Value::dictionary({{"object", object}, {"archived", Value(archived)}});
    };
    prefs::UserDefaults(kHDRSHLBackupDomain)
        .setObject(Value::dictionary(
                       {{"com.quillon.maps",
                         Value::dictionary({{"plain", entry(Value(int64_t(3)), false)},
                                            {"arch", entry(Value::data(archived), true)},
                                            {"broken", entry(Value::data(plist::Bytes{1, 2, 3}), true)},
                                            {kHDRSHLLocalNotificationsStoreKey, entry(Value::data(notifications), true)}})},
                        {"com.not.installed", Value::dictionary({{"plain", entry(Value("evil"), false)}})},
                        {"../escape", Value::dictionary({{"plain", entry(Value("evil"), false)}})}}),
                   kHDRSHLBackupKey);
    int restored = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationStateRestoredNotification, nullptr, [&](const notify::Notification&) { ++restored; });
    HDRSHLBackedUpDataStoreManager::sharedInstance()->restore();
    drain();
    WLXApplicationDataStore maps("com.quillon.maps");
    EXPECT_EQ(maps.objectForKey("plain"), Value(int64_t(3)));
    auto arch = maps.objectForKey("arch");
    ASSERT_TRUE(arch && arch->isData());
    EXPECT_EQ(*plist::unarchiveValue(std::span<const uint8_t>(arch->dataValue())), Value("archived value"));
    EXPECT_FALSE(maps.objectForKey("broken"));
    EXPECT_FALSE(maps.objectForKey(kHDRSHLLocalNotificationsStoreKey));
    EXPECT_EQ(scheduled_, std::vector<std::string>{"com.quillon.maps"});
    EXPECT_FALSE(WLXApplicationDataStore("com.not.installed").objectForKey("plain"));
    EXPECT_GE(restored, 1);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(BackedUpStoreTest, ReadsAnswerWhatTheStoreHoldsTypeCheckedAndUnarchived) {
    auto store = HDRSHLBackedUpDataStore::storeForApplication("com.quillon.weather");
    store->setObject(Value("plain"), "p");
    store->setArchivedObject(Value(int64_t(7)), "a");
    EXPECT_EQ(store->safeObjectForKey("p", plist::Type::String), Value("plain"));
    EXPECT_EQ(store->safeObjectForKey("p", plist::Type::Number), std::nullopt);
    EXPECT_EQ(store->archivedObjectForKey("a"), Value(int64_t(7)));
    EXPECT_EQ(store->safeArchivedObjectForKey("a", plist::Type::String), std::nullopt);
    EXPECT_EQ(store->archivedObjectForKey("p"), std::nullopt) << "not an archive";
    EXPECT_EQ(store->objectForKey("absent"), std::nullopt);
    std::optional<Value> got;
    store->objectForKey("p", [&](std::optional<Value> v) { got = std::move(v); });
    EXPECT_EQ(got, Value("plain"));
    EXPECT_EQ(HDRSHLBackedUpDataStore::applicationsWithAvailableStores(), std::vector<std::string>{"com.quillon.weather"});
    drain();
}

TEST_F(BackedUpStoreTest, WithoutStartUpAnswersThePlatformsSyncServiceAndSchedulerAreUsed) {
    WLXPairedSync s;
    s.isInstalled = [](const std::string&) { return true; };
    HDRSHLBackedUpDataStoreManager::setPairedSync(s);
    std::vector<std::string> requests;
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification& n) {
            requests.push_back(n.userInfo.getString("domain").value_or("?") + ":" +
                               n.userInfo["keys"].getString(size_t(0)).value_or("?"));
        }));
    auto store = HDRSHLBackedUpDataStore::storeForApplication("com.quillon.maps");
    store->setObject(Value("x"), "k");
    drain();
    EXPECT_TRUE(requests.empty()) << "no first sync yet";
    prefs::UserDefaults(prefs::kPairedSyncDomain).setBool(true, prefs::kPairedSyncInitialSyncCompletedKey);
    store->setObject(Value("y"), "k");
    drain();
    EXPECT_EQ(requests, std::vector<std::string>{std::string(kHDRSHLBackupDomain) + ":" + kHDRSHLBackupKey});

    auto notifications = *plist::archivedData(Value::array({Value("stand-up at ten")}));
    prefs::UserDefaults(kHDRSHLBackupDomain)
        .setObject(Value::dictionary({{"com.quillon.maps",
                                       Value::dictionary({{kHDRSHLLocalNotificationsStoreKey,
                                                           Value::dictionary({{"object", Value::data(notifications)},
                                                                              {"archived", Value(true)}})}})}}),
                   kHDRSHLBackupKey);
    HDRSHLBackedUpDataStoreManager::sharedInstance()->restore();
    drain();
    EXPECT_EQ(usernotif::LocalNotificationScheduler("com.quillon.maps").scheduledLocalNotifications(),
              Value::array({Value("stand-up at ten")}));
    EXPECT_FALSE(WLXApplicationDataStore("com.quillon.maps").objectForKey(kHDRSHLLocalNotificationsStoreKey));
}

TEST_F(BackedUpStoreTest, TheManagerStartsFromTheStoredBackupAndRestoresOnEachChangeButOnceOnTheFirstSync) {
    auto entry = [](const char* v) { return Value::dictionary({{"object", Value(v)}, {"archived", Value(false)}}); };
    prefs::UserDefaults(kHDRSHLBackupDomain)
        .setObject(Value::dictionary({{"com.quillon.maps", Value::dictionary({{"zoom", entry("near")}})}}), kHDRSHLBackupKey);
    int restored = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationStateRestoredNotification, nullptr, [&](const notify::Notification&) { ++restored; });
    auto manager = HDRSHLBackedUpDataStoreManager::sharedInstance();
    drain();
    EXPECT_EQ(manager->data()["com.quillon.maps"]["zoom"]["object"], Value("near"));
    EXPECT_EQ(restored, 0) << "the first sync has not happened: nothing announced yet";

    // The first sync writes the backup back into the application's store, once.
    notify::SystemCenter::shared().post(prefs::kPairedSyncInitialSyncCompletedNotification);
    drain();
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(WLXApplicationDataStore("com.quillon.maps").objectForKey("zoom"), Value("near"));
    notify::SystemCenter::shared().post(prefs::kPairedSyncInitialSyncCompletedNotification);
    drain();
    EXPECT_EQ(restored, 1) << "the first sync is heard only once";

    // Each change of the synchronised backup restores again.
    prefs::UserDefaults(kHDRSHLBackupDomain)
        .setObject(Value::dictionary({{"com.quillon.maps", Value::dictionary({{"zoom", entry("far")}})}}), kHDRSHLBackupKey);
    notify::SystemCenter::shared().post(kHDRSHLApplicationStateBackupChangedNotification);
    drain();
    EXPECT_EQ(restored, 2);
    EXPECT_EQ(WLXApplicationDataStore("com.quillon.maps").objectForKey("zoom"), Value("far"));
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(BackedUpStoreTest, AfterTheFirstSyncTheRestoreIsAnnouncedAtCreationAndRemovingAllDropsTheApplication) {
    synced_ = true;
    int restored = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationStateRestoredNotification, nullptr, [&](const notify::Notification&) { ++restored; });
    HDRSHLBackedUpDataStoreManager::sharedInstance();
    EXPECT_EQ(restored, 1) << "nothing to wait for";
    auto store = HDRSHLBackedUpDataStore::storeForApplication("com.quillon.maps");
    store->setObject(Value("x"), "a");
    store->setObject(Value("y"), "b");
    drain();
    EXPECT_EQ(backedUp()["com.quillon.maps"]["b"]["object"], Value("y"));
    store->removeAllObjects();
    drain();
    EXPECT_EQ(store->objectForKey("a"), std::nullopt);
    EXPECT_TRUE(backedUp()["com.quillon.maps"].isNull());
    EXPECT_EQ(backups_.size(), 3u);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(BackedUpStoreTest, TheFirstSyncWrittenByTheSyncServiceIsSeenAtTheNextChange) {
    WLXPairedSync s;
    s.isInstalled = [](const std::string&) { return true; };
    s.backup = [this](const std::string& domain, const std::set<std::string>&) { backups_.push_back(domain); };
    HDRSHLBackedUpDataStoreManager::setPairedSync(s);
    auto store = HDRSHLBackedUpDataStore::storeForApplication("com.quillon.maps");
    store->setObject(Value("x"), "k");
    drain();
    EXPECT_TRUE(backups_.empty());
    // The sync service (another process) records its first sync in its own file.
    auto path = prefs::domainPath(prefs::kPairedSyncDomain);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    auto written = path->string() + ".new";
    ASSERT_TRUE(plist::writeFile(written, Value::dictionary({{prefs::kPairedSyncInitialSyncCompletedKey, Value(true)}}),
                                 plist::Format::Binary));
    std::filesystem::rename(written, *path);
    store->setObject(Value("y"), "k");
    drain();
    EXPECT_EQ(backups_, std::vector<std::string>{kHDRSHLBackupDomain});
}

}  // namespace
}  // namespace whirlex
