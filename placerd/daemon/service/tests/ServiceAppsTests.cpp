// The installation service in one process: placeholders, the installed apps, uninstall, the
// uninstalled list, safe harbors, developer disk images, disk usage, start-up and architectures.
#include "placerd/daemon/service/tests/ServiceTestFixture.h"
#include "placerd/daemon/tests/DiskImageTestSupport.h"

namespace {

using namespace servicetest;

// ---- placeholders and installed apps ------------------------------------------------------------

TEST_F(ServiceTest, PlaceholderOverAnInstalledAppIsSetAsideAndLeavesTheAppAlone) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto before = installed("com.example.watch");
    fs::path app = before->bundle()->bundleURL();
    auto data = before->bundle()->dataContainer();
    ASSERT_TRUE(data);
    writeText((*data)->containerURL() / "Documents/kept.txt", "mine");
    AppSpec placeholder;
    placeholder.version = "5";
    auto a = install(appPackage(placeholder, "ph"), Value::dictionary({{"PackageType", Value("Placeholder")}}));
    ASSERT_FALSE(a.error) << a.error->description();
    auto after = installed("com.example.watch");
    EXPECT_EQ(after->bundle()->bundleURL(), app);
    EXPECT_FALSE(after->bundle()->isPlaceholder());
    fs::path aside = after->containerURL() / "com.quillon.placerixation.placeholder";
    EXPECT_TRUE(fs::exists(aside / "Info.plist"));
    EXPECT_EQ(readText((*data)->containerURL() / "Documents/kept.txt"), "mine");
    bool recorded = false;
    for (auto& r : PLNTransactionLog::recordsForTests()) recorded |= r.scenario == "Install (Parallel Placeholder)" && r.success;
    EXPECT_TRUE(recorded);
    // The placeholder goes with "UninstallParallelPlaceholder"; the app stays.
    auto u = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"UninstallParallelPlaceholder", Value(true)}}));
    ASSERT_FALSE(u.error);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(installed("com.example.watch"));
}

TEST_F(ServiceTest, InstalledAppsGatherAnswersSevenKindsAndWritesTheMap) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock"}, *identity, "Clock.app");
    ASSERT_FALSE(install(appPackage({})).error);
    Answer a;
    client->fetchInstalledApps(Value(), [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(a.result.size(), 7u);
    EXPECT_TRUE(a.result.getDictionary("User")->get("com.example.watch"));
    EXPECT_TRUE(a.result.getDictionary("System")->get("com.example.clock"));
    auto stored = kestros::plist::readFile(PLNGlobalConfiguration::sharedInstance().dataDirectory() / "LastOpenrailMap.plist");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, a.result);
}

TEST_F(ServiceTest, AnUpgradeOfABuiltInAppMustBeNewerAndEntitled) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock", .version = "10.1"},
            *identity, "Clock.app");
    const Value yes(true), no(false);
    struct Case {
        const char* name;
        const char* version;
        std::vector<kestros::plist::Entry> entitlements;
        int64_t code;
        const char* legacy;
    } cases[] = {
        {"an older version", "9.9", {{"com.quillon.private.placerix.upgrade-enabled", yes}}, 34, "ApplicationAlreadyInstalled"},
        {"the same version", "10.1", {{"com.quillon.private.placerix.upgrade-enabled", yes}}, 34, "ApplicationAlreadyInstalled"},
        {"a newer version without the upgrade entitlement", "10.10", {}, 16, "ApplicationVerificationFailed"},
        {"a newer version refusing a container", "10.10",
         {{"com.quillon.private.placerix.upgrade-enabled", yes}, {"com.quillon.private.security.container-required", no}}, 58,
         "ApplicationVerificationFailed"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.identifier = "com.example.clock";
        s.applicationIdentifier = "TEAM.com.example.clock";
        s.version = c.version;
        s.extraEntitlements = c.entitlements;
        auto a = install(appPackage(s, "clock" + std::to_string(++n)));
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
    }
}

TEST_F(ServiceTest, AShadowedDuplicateGetsNoDataContainer) {
    // The first bundle of an identifier needs no data container; a second copy would.
    auto signed_ = [&](const fs::path& dir, bool noContainer) {
        auto made = makeApp(dir, {.identifier = "com.example.dup"}, *identity, "Dup.app");
        cs::SignOptions o;
        o.identifier = "com.example.dup";
        o.entitlements = noContainer ? Value::dictionary({{"com.quillon.private.security.no-container", Value(true)}})
                                     : Value::dictionary({});
        o.identity = &*identity;
        EXPECT_TRUE(cs::sign(made, o));
        return *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(made);
    };
    auto first = signed_(inbox / "first", true);
    auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.dup");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(first));
    ASSERT_TRUE((*c)->makeContainerLive());
    auto second = signed_(inbox / "second", false);
    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    ASSERT_TRUE(gatherer->scanExecutableBundle((*c)->bundle(), *c));
    ASSERT_TRUE(gatherer->scanExecutableBundle(second, *c));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.dup"));
    EXPECT_EQ(gatherer->receipt().getDictionary("User")->get("com.example.dup")->getString("Path"), (*c)->bundle()->bundleURL().string());
    EXPECT_FALSE(kestros::bundle::ContainerManager::shared().lookup(kestros::bundle::ContentClass::AppData, "com.example.dup"))
        << "the shadowed bundle got a data container";
}

// ---- uninstall and the uninstalled list -----------------------------------------------------

TEST_F(ServiceTest, UninstallRemovesTheAppAndRecordsIt) {
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    auto removed = a.result.getArray("UninstalledAppInfoArray");
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ((*removed)[size_t(0)].getString("CFBundleIdentifier"), "com.example.watch");
    EXPECT_FALSE(installed("com.example.watch"));
    EXPECT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_EQ(kestros::metrics::recorder().counters()["UninstallCount.com.example.watch"], 1);
    // Not installed: an empty receipt and a failed end.
    auto again = uninstall(Value::array({Value("com.example.watch")}));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.result.getArray("UninstalledAppInfoArray")->size(), 0u);
    auto records = PLNTransactionLog::recordsForTests();
    EXPECT_FALSE(records.back().success);
}

TEST_F(ServiceTest, ADeletionThatFailsIsReportedAsAFailure) {
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    PLNUninstallNotifier::setDestroyForTests(
        [](const kestros::bundle::ContainerPtr&) { return std::optional<kestros::Error>(kestros::Error::posix(EBUSY, "busy")); });
    int posted = 0, token = -1;
    kestros::notify::notify_register_dispatch(PLNDeletionCompleteNotification, &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++posted; });
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.result.getArray("UninstalledAppInfoArray")->size(), 0u);
    EXPECT_FALSE(PLNTransactionLog::recordsForTests().back().success);
    EXPECT_FALSE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Failed to destroy containers:"));
    drain();
    EXPECT_EQ(posted, 1) << "watchers hear of the container manager's answer, a failed one too";
    kestros::notify::notify_cancel(token);
    PLNUninstallNotifier::setDestroyForTests(nullptr);
}

TEST_F(ServiceTest, ADataContainerLeftBehindDoesNotKeepTheAppFromCountingAsRemoved) {
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    // Only the data container's deletion fails; the bundle container goes.
    PLNUninstallNotifier::setDestroyForTests([](const kestros::bundle::ContainerPtr& c) {
        return c->contentClass() == kestros::bundle::ContentClass::AppData
                   ? std::optional<kestros::Error>(kestros::Error::posix(EBUSY, "busy"))
                   : std::nullopt;
    });
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    PLNUninstallNotifier::setDestroyForTests(nullptr);
    ASSERT_FALSE(a.error);
    EXPECT_FALSE(installed("com.example.watch"));
    ASSERT_EQ(a.result.getArray("UninstalledAppInfoArray")->size(), 1u);
    EXPECT_TRUE(PLNTransactionLog::recordsForTests().back().success);
    EXPECT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Failed to destroy containers:"));
}

TEST_F(ServiceTest, UninstallOptionRules) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto bad = uninstall(Value::array({Value("com.example.watch")}),
                         Value::dictionary({{"UserDataOnly", Value(true)}, {"Placeholder", Value(true)}}));
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code(), 25);
    auto keep = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"Placeholder", Value(true)}}));
    EXPECT_FALSE(keep.error);
    EXPECT_TRUE(installed("com.example.watch")) << "\"Placeholder\" never removes a full app";
}

// ---- safe harbors, disk usage, snapshots ---------------------------------------------------

TEST_F(ServiceTest, SafeHarborRegisterListRemove) {
    fs::path data = inbox / "kept";
    writeText(data / "Documents/notes.txt", "keep me");
    std::optional<kestros::Error> e;
    client->registerSafeHarbor(Value(devicePath(data)), Value("com.example.gone"), Value(int64_t(2)), Value(),
                               [&](Value err) { e = PLNErrorFromValue(err); });
    ASSERT_FALSE(e) << e->description();
    Answer list;
    client->listSafeHarbors(Value(int64_t(2)), Value(), [&](Value r, Value err) { list = {r, PLNErrorFromValue(err)}; });
    ASSERT_FALSE(list.error);
    auto entry = list.result.getDictionary("com.example.gone");
    ASSERT_TRUE(entry);
    auto path = entry->getString("HarborPathKey");
    ASSERT_TRUE(path);
    EXPECT_EQ(readText(fs::path(*path) / "Documents/notes.txt"), "keep me");
    client->removeSafeHarbor(Value("com.example.gone"), Value(int64_t(2)), Value(), [&](Value err) { e = PLNErrorFromValue(err); });
    EXPECT_FALSE(e);
    client->removeSafeHarbor(Value("com.example.gone"), Value(int64_t(2)), Value(), [&](Value err) { e = PLNErrorFromValue(err); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 26);
    client->registerSafeHarbor(Value(devicePath(data)), Value("com.example.gone"), Value(int64_t(1)), Value(),
                               [&](Value err) { e = PLNErrorFromValue(err); });
    EXPECT_EQ(e->code(), 25);
}

TEST_F(ServiceTest, DiskUsageAnswersTheKindsAsked) {
    ASSERT_FALSE(install(appPackage({})).error);
    Answer a;
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({{"SharedDiskUsage", Value(true)}}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_FALSE(a.error);
    auto usage = a.result.getDictionary("com.example.watch");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->size(), 1u);
    EXPECT_TRUE(usage->get("SharedDiskUsage"));
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({{"StaticDiskUsage", Value(true)}}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    EXPECT_GT(a.result.getDictionary("com.example.watch")->getUInt("StaticDiskUsage").value_or(0), 4000u);
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 25);
}

TEST_F(ServiceTest, SnapshotWaitsForAnInstallOfTheSameApp) {
    lock_identifiers_for_writing(std::vector<std::string>{"com.example.phone"});
    std::atomic<bool> answered{false};
    std::thread t([&] {
        client->snapshotVNKApp(Value("com.example.phone"), Value("file://" + devicePath(inbox / "snap")), Value(),
                               [&](Value, Value) { answered = true; });
    });
    for (int i = 0; i < 50 && PLNInstallationLockCountsNow().identifierReaderCount == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits for the other thread to queue
    EXPECT_FALSE(answered.load());
    unlock_identifiers(std::vector<std::string>{"com.example.phone"});
    t.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

// ---- developer disk images ---------------------------------------------------------------------

TEST_F(ServiceTest, DiskImageRecordsOfOneVanishedDirectoryNeverEraseTheOthers) {
    placerdtest::attachDiskImages({"/private/var/images/A", "/private/var/images/B"});
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    fs::path a = kestros::root::path("/private/var/images/A/Applications"), b = kestros::root::path("/private/var/images/B/Applications");
    makeApp(a, {.identifier = "com.example.a"}, *identity, "A.app");
    makeApp(b, {.identifier = "com.example.b"}, *identity, "B.app");
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((a / "A.app").string()), 1u);
    tracker.checkMountPoint(a);
    EXPECT_TRUE(logs().contains(a.string() + " is unchanged since last check"));
    fs::remove_all(a);
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    auto map = tracker.recordMapForTests();
    EXPECT_FALSE(map.get(a.string()));
    ASSERT_TRUE(map.get(b.string())) << "the other directory keeps its record";
    EXPECT_TRUE(map.get(b.string())->getDictionary("IDToPathMap")->get("com.example.b"));
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((a / "A.app").string()), 0u);
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((b / "B.app").string()), 1u);
    // The record map lasts across starts: a new tracker finds B unchanged.
    PLNDeveloperDiskImageTracker::resetForTests();
    logs().clear();
    PLNDeveloperDiskImageTracker::sharedTracker().checkMountPoint(b);
    EXPECT_TRUE(logs().contains(b.string() + " is unchanged since last check"));
    placerdtest::attachDiskImages({});
}

TEST_F(ServiceTest, DiskImageEventIsActedOnOnlyForAMountTheDeviceLists) {
    auto event = [](const std::string& mount) {
        PLNHandleEvent(Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)},
                                          {"UserInfo", Value::dictionary({{"DiskImageMountPath", Value(mount)}})}}));
    };
    fs::path listed = kestros::root::path("/private/var/images/Dev"), other = kestros::root::path("/var/mobile/fake");
    makeApp(listed / "Applications", {.identifier = "com.example.dev"}, *identity, "Dev.app");
    makeApp(other / "Applications", {.identifier = "com.example.fake"}, *identity, "Fake.app");
    placerdtest::attachDiskImages({"/private/var/images/Dev"});
    event("/var/mobile/fake");
    EXPECT_TRUE(logs().contains("not a mounted disk image of this device"));
    event("/private/var/images/Dev");
    PLNDeveloperDiskImageTracker::sharedTracker().drainRegistrationsForTests();
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    EXPECT_FALSE(tracker.recordMapForTests().get((other / "Applications").string()));
    EXPECT_TRUE(tracker.recordMapForTests().get((listed / "Applications").string()));
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((other / "Applications/Fake.app").string()), 0u);
    PLNHandleEvent(Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)}, {"UserInfo", Value("x")}}));
    EXPECT_TRUE(logs().contains("userInfo is not a dictionary"));
    placerdtest::attachDiskImages({});
}

// ---- start-up -----------------------------------------------------------------------------------

TEST_F(ServiceTest, FirstStartAfterBootDoesTheUpgradeWorkOnceAndAlwaysEmptiesStaging) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    writeText(config.stagingRoot() / "left/over", "x");
    EXPECT_TRUE(PLNPrepareDaemon());
    EXPECT_TRUE(logs().contains("Reboot detected"));
    EXPECT_TRUE(logs().contains("Did not find last build info"));
    EXPECT_TRUE(fs::exists(config.dataDirectory() / "LastBuildInfo.plist"));
    EXPECT_TRUE(fs::exists(config.roleUserMigrationMarkerFilePath()));
    EXPECT_TRUE(stagingEmpty());
    logs().clear();
    writeText(config.stagingRoot() / "left/over", "x");
    EXPECT_FALSE(PLNPrepareDaemon());
    EXPECT_FALSE(logs().contains("Reboot detected"));
    EXPECT_TRUE(stagingEmpty());
    // After a reboot with the same build: no upgrade steps.
    fs::remove(PLNFirstBootMarkerPath());
    logs().clear();
    EXPECT_TRUE(PLNPrepareDaemon());
    EXPECT_TRUE(logs().contains("skipping upgrade"));
}

}  // namespace

// ---- architecture ---------------------------------------------------------------------------

namespace {

class ArchitectureTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        for (const char* k : {"CPUType", "CPUSubtype", "Allows32BitExecutables"}) kestros::device::setAnswerForTests(k, std::nullopt);
        DeviceTest::TearDown();
    }
    fs::path file(const std::string& name, const macho::Bytes& bytes) {
        fs::path p = root() / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    static macho::Bytes slice(bool is64) {
        macho::SliceSpec s;
        s.is64 = is64;
        if (is64) s.cpuType = macho::kCpuTypeArm64, s.cpuSubtype = macho::kCpuSubtypeArm64All;
        s.text.assign(64, 0x11);
        return macho::buildSlice(s);
    }
};

TEST_F(ArchitectureTest, MachOEdgeCases) {
    auto fat = macho::buildFat({slice(false), slice(true)}, {{macho::kCpuTypeArm, macho::kCpuSubtypeArmV7K},
                                                              {macho::kCpuTypeArm64, macho::kCpuSubtypeArm64All}});
    macho::Bytes overlong = fat;
    overlong[4] = 0x10;  // a count of parts the file cannot hold
    macho::Bytes littleFat = fat;
    std::reverse(littleFat.begin(), littleFat.begin() + 4);
    struct Case {
        const char* name;
        macho::Bytes bytes;
        std::optional<Value> cpuType, allows32;
        int64_t code;  // 0: accepted
    } cases[] = {
        {"a 32-bit thin file on the watch", slice(false), std::nullopt, std::nullopt, 0},
        {"a fat file picks the 64-bit part on a 64-bit device", fat, Value(int64_t(macho::kCpuTypeArm64)), Value(false), 0},
        {"a 32-bit best part where 32-bit is not allowed", fat, std::nullopt, Value(false), 15},
        {"a fat header with more parts than the file", overlong, std::nullopt, std::nullopt, 4},
        {"a little-endian fat header is no fat file", littleFat, std::nullopt, std::nullopt, 15},
        {"a 32-bit thin file where 32-bit is not allowed", slice(false), std::nullopt, Value(false), 15},
        {"20 bytes of something", macho::Bytes(20, 0x42), std::nullopt, std::nullopt, 15},
        {"a 64-bit thin file on the 32-bit watch", slice(true), std::nullopt, std::nullopt, 15},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::device::setAnswerForTests("CPUType", c.cpuType);
        kestros::device::setAnswerForTests("CPUSubtype", c.cpuType ? std::optional<Value>(Value(int64_t(0))) : std::nullopt);
        kestros::device::setAnswerForTests("Allows32BitExecutables", c.allows32);
        auto st = PLNMachOFileMatchesMyArchitecture(file("exe", c.bytes).c_str());
        if (c.code == 0) {
            EXPECT_TRUE(st) << st.error().description();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code(), c.code) << st.error().description();
            if (c.code == 15) EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "IncorrectArchitecture");
        }
    }
    EXPECT_EQ(PLNMachOFileMatchesMyArchitecture(nullptr).error().code(), 4);
}

}  // namespace
