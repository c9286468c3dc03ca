// Developer disk images: which mounts are looked at, what a scan registers, and what the tracker
// records of the apps the registration workspace was told about.
#include "placerd/daemon/service/tests/ServiceTestFixture.h"
#include "placerd/daemon/tests/DiskImageTestSupport.h"

namespace {

using namespace servicetest;

class DiskImageTrackerTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        placerdtest::attachDiskImages({"/private/var/images/Dev"});
        apps = kestros::root::path("/private/var/images/Dev/Applications");
    }
    void TearDown() override {
        placerdtest::attachDiskImages({});
        ServiceTest::TearDown();
    }
    size_t registeredUnder(const fs::path& dir) {
        size_t n = 0;
        for (const auto& [path, d] : PLNRegistrationWorkspace::shared().registeredForTests())
            if (path.rfind(dir.string(), 0) == 0) ++n;
        return n;
    }
    fs::path apps;
};

TEST_F(DiskImageTrackerTest, MountsWithoutPathOrUnderTheDebugMountAreIgnored) {
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.imageMounted(std::nullopt);
    EXPECT_TRUE(logs().contains("No mount_point!"));
    makeApp(kestros::root::path("/private/var/debug_mount/x/Applications"), {.identifier = "com.example.debug"}, *identity, "D.app");
    tracker.imageMounted("/private/var/debug_mount/x");
    EXPECT_TRUE(logs().contains("ignoring debug image at: /private/var/debug_mount/x"));
    tracker.drainRegistrationsForTests();
    EXPECT_EQ(tracker.recordMapForTests().size(), 0u);
}

TEST_F(DiskImageTrackerTest, AScanKeepsTheFirstOfTwoSameAppsAndSkipsBundlesWithoutIdentifier) {
    makeApp(apps, {.identifier = "com.example.same"}, *identity, "One.app");
    makeApp(apps, {.identifier = "com.example.same"}, *identity, "Two.app");
    fs::create_directories(apps / "Broken.app");
    kestros::plist::writeFile(apps / "Broken.app/Info.plist", Value::dictionary({{"CFBundleExecutable", Value("Exe")}}),
                              kestros::plist::Format::Xml);
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.imageMounted("/private/var/images/Dev");
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(apps.string() + " has appeared; scanning"));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.same at "));
    EXPECT_FALSE(logs().contains("Failed to create PLNExecutableBundle instance")) << "a bundle without identifier is skipped silently";
    EXPECT_EQ(registeredUnder(apps), 1u);
    for (const auto& [path, d] : PLNRegistrationWorkspace::shared().registeredForTests())
        if (path.rfind(apps.string(), 0) == 0) {
            EXPECT_EQ(d.getString("ApplicationType"), "System") << "an app of a disk image";
        }
    auto record = tracker.recordMapForTests().getDictionary(apps.string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getDictionary("IDToPathMap")->size(), 1u);
    EXPECT_TRUE(record->getInt("Time"));

    // Unchanged: nothing is registered again.
    logs().clear();
    tracker.imageMounted("/private/var/images/Dev");
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(apps.string() + " is unchanged since last check"));
    EXPECT_FALSE(logs().contains("ORL registered app"));

    // Unmounted, then the boot check: every app of the directory is unregistered.
    fs::remove_all(apps);
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(apps.string() + " disappeared; unregistering apps"));
    EXPECT_TRUE(logs().contains("ORL unregistered app com.example.same"));
    EXPECT_EQ(registeredUnder(apps), 0u);
    EXPECT_FALSE(tracker.recordMapForTests().get(apps.string()));
}

TEST_F(DiskImageTrackerTest, RecordingWhatTheWorkspaceWasToldKeepsTheDeveloperAppsOfEachDirectory) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    fs::path dev = config.developerAppsDirectory();
    auto app = makeApp(dev, {.identifier = "com.example.tool"}, *identity, "Tool.app");
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    Value told = Value::dictionary(
        {{"System", Value::dictionary({{"com.example.tool", Value::dictionary({{"Path", Value(app.string())}})},
                                       {"com.example.clock", Value::dictionary({{"Path", Value("/Applications/Clock.app")}})}})}});
    tracker.recordLastORLDict(told);
    auto record = tracker.recordMapForTests().getDictionary(dev.string());
    ASSERT_TRUE(record);
    auto ids = record->getDictionary("IDToPathMap");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 1u);
    EXPECT_EQ(ids->getString("com.example.tool"), app.string());
    EXPECT_TRUE(logs().contains("ORL was told about developer app bundle mapping: ") &&
                logs().contains("com.example.tool"));
    auto onDisk = kestros::plist::readFile(tracker.dirMapURL());
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->getDictionary(dev.string()));
    // Something that is no dictionary changes nothing.
    auto before = tracker.recordMapForTests();
    tracker.recordLastORLDict(Value("nonsense"));
    EXPECT_EQ(tracker.recordMapForTests(), before);
    // The directory is then known as unchanged: nothing is registered again.
    tracker.checkMountPoint(dev);
    EXPECT_TRUE(logs().contains(dev.string() + " is unchanged since last check"));
}

TEST_F(DiskImageTrackerTest, AChangedDirectoryIsRescannedAndItsVanishedAppsUnregistered) {
    makeApp(apps, {.identifier = "com.example.stays"}, *identity, "Stays.app");
    makeApp(apps, {.identifier = "com.example.goes"}, *identity, "Goes.app");
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.checkMountPoint(apps);
    tracker.drainRegistrationsForTests();
    ASSERT_EQ(registeredUnder(apps), 2u);
    fs::remove_all(apps / "Goes.app");
    struct utimbuf older {1000000, 1000000};
    ASSERT_EQ(utime(apps.c_str(), &older), 0);
    tracker.checkMountPoint(apps);
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(apps.string() + " has changed (new=1000000, old="));
    EXPECT_TRUE(logs().contains("ORL unregistered app com.example.goes"));
    EXPECT_FALSE(logs().contains("ORL unregistered app com.example.stays"));
    EXPECT_EQ(registeredUnder(apps), 1u);
    for (const auto& [path, d] : PLNRegistrationWorkspace::shared().registeredForTests())
        if (path.rfind(apps.string(), 0) == 0) {
            EXPECT_EQ(d.getString("ApplicationType"), "System") << "an app of a disk image";
        }
    auto record = tracker.recordMapForTests().getDictionary(apps.string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getInt("Time"), 1000000);
    EXPECT_FALSE(record->getDictionary("IDToPathMap")->get("com.example.goes"));
}

TEST_F(DiskImageTrackerTest, ANewTrackerDeletesTheObsoleteRecordFile) {
    fs::path old = PLNGlobalConfiguration::sharedInstance().dataDirectory() / "DeveloperDiskImageInfo.plist";
    fs::create_directories(old.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(old, Value::dictionary({}), kestros::plist::Format::Xml));
    PLNDeveloperDiskImageTracker::resetForTests();
    (void)PLNDeveloperDiskImageTracker::sharedTracker();
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(DiskImageTrackerTest, AMountEventCountsOnlyForAnImageTheDeviceHasMounted) {
    // Anyone can post the event: a folder that is no mounted image never gets its apps registered.
    for (const char* path : {"/private/var/elsewhere", "/private/var/images/Dev/../../elsewhere"}) {
        SCOPED_TRACE(path);
        makeApp(kestros::root::path("/private/var/elsewhere/Applications"), {.identifier = "com.example.planted"}, *identity,
                "Planted.app");
        auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
        tracker.imageMounted(path);
        tracker.drainRegistrationsForTests();
        EXPECT_TRUE(logs().contains("not a mounted disk image of this device"));
        EXPECT_EQ(registeredUnder(kestros::root::path("/private/var/elsewhere")), 0u);
        EXPECT_EQ(tracker.recordMapForTests().size(), 0u);
    }
}

TEST_F(DiskImageTrackerTest, AVanishedDirectoryDropsOnlyItsOwnRecordWhichSurvivesARestart) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    fs::path dev = config.developerAppsDirectory();
    makeApp(dev, {.identifier = "com.example.tool"}, *identity, "Tool.app");
    makeApp(apps, {.identifier = "com.example.imaged"}, *identity, "Imaged.app");
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    ASSERT_EQ(registeredUnder(dev), 1u);
    ASSERT_EQ(registeredUnder(apps), 1u);

    // After a restart the stored records say what is known: nothing is rescanned.
    PLNDeveloperDiskImageTracker::resetForTests();
    auto& again = PLNDeveloperDiskImageTracker::sharedTracker();
    logs().clear();
    placerdtest::attachDiskImages({});
    fs::remove_all(apps);
    again.checkDeveloperMount();
    again.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(dev.string() + " is unchanged since last check"));
    EXPECT_TRUE(logs().contains(apps.string() + " disappeared; unregistering apps"));
    EXPECT_EQ(registeredUnder(apps), 0u);
    EXPECT_EQ(registeredUnder(dev), 1u);
    // The developer directory keeps its record, so its apps are still unregistered when it goes.
    auto map = again.recordMapForTests();
    EXPECT_FALSE(map.get(apps.string()));
    ASSERT_TRUE(map.getDictionary(dev.string()));
    fs::remove_all(dev);
    again.checkDeveloperMount();
    again.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains("ORL unregistered app com.example.tool"));
    EXPECT_EQ(registeredUnder(dev), 0u);
    EXPECT_EQ(again.recordMapForTests().size(), 0u);
    auto onDisk = kestros::plist::readFile(again.dirMapURL());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), 0u);
}

TEST_F(DiskImageTrackerTest, ADirectoryThatIsMissingUnreadableOrNoDirectoryGetsNoRecord) {
    fs::path base = kestros::root::path("/private/var/odd");
    writeText(base / "plain", "not a directory");
    struct Case {
        const char* name;
        fs::path dir;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"missing", base / "none/Applications", {(base / "none/Applications").string() + " is not present now or before"}},
        {"under a file", base / "plain/Applications",
         {"Failed to stat developer directory " + (base / "plain/Applications").string() + " : Not a directory",
          (base / "plain/Applications").string() + " is not present now or before"}},
        {"a file", base / "plain",
         {(base / "plain").string() + " has appeared; scanning", "Failed to scan mounted apps directory " + (base / "plain").string()}},
    };
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        tracker.checkMountPoint(c.dir);
        tracker.drainRegistrationsForTests();
        for (const auto& text : c.logged) EXPECT_TRUE(logs().contains(text)) << text;
        EXPECT_FALSE(tracker.recordMapForTests().get(c.dir.string()));
    }
}

TEST_F(DiskImageTrackerTest, AnAppTheWorkspaceNoLongerKnowsIsReportedWhenItsDirectoryGoes) {
    fs::path dev = PLNGlobalConfiguration::sharedInstance().developerAppsDirectory();
    auto app = makeApp(dev, {.identifier = "com.example.tool"}, *identity, "Tool.app");
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    // Told about, but never registered here.
    tracker.recordLastORLDict(Value::dictionary(
        {{"System", Value::dictionary({{"com.example.tool", Value::dictionary({{"Path", Value(app.string())}})}})}}));
    fs::remove_all(dev);
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(dev.string() + " disappeared; unregistering apps"));
    EXPECT_TRUE(logs().contains("ORL failed to unregister application " + app.string() + " (com.example.tool)"));
    EXPECT_FALSE(tracker.recordMapForTests().get(dev.string()));
}

TEST_F(DiskImageTrackerTest, AnEventKeepsOneRecordPerImageHoweverItSpellsThePath) {
    makeApp(apps, {.identifier = "com.example.imaged"}, *identity, "Imaged.app");
    // The event names the image through a link to its folder.
    fs::create_directory_symlink("images", kestros::root::path("/private/var/alias"));
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.imageMounted("/private/var/alias/Dev");
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains("received notification: " + apps.string()));
    EXPECT_EQ(registeredUnder(apps), 1u);
    auto map = tracker.recordMapForTests();
    EXPECT_EQ(map.size(), 1u) << map.description();
    EXPECT_TRUE(map.get(apps.string()));
    // The boot check finds the same record: nothing is scanned or registered again.
    logs().clear();
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(apps.string() + " is unchanged since last check"));
    EXPECT_FALSE(logs().contains("has appeared; scanning"));
}

TEST_F(DiskImageTrackerTest, ADebugImageIsIgnoredUnderAnySpelling) {
    placerdtest::attachDiskImages({"/private/var/images/Dev", "/private/var/debug_mount/x"});
    makeApp(kestros::root::path("/private/var/debug_mount/x/Applications"), {.identifier = "com.example.debug"}, *identity, "D.app");
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    for (const char* path : {"/private/var//debug_mount/x", "/private/var/./debug_mount/x", "/private/var/images/../debug_mount/x"}) {
        SCOPED_TRACE(path);
        logs().clear();
        tracker.imageMounted(path);
        tracker.drainRegistrationsForTests();
        EXPECT_TRUE(logs().contains(std::string("ignoring debug image at: ") + path));
        EXPECT_EQ(registeredUnder(kestros::root::path("/private/var/debug_mount")), 0u);
        EXPECT_EQ(tracker.recordMapForTests().size(), 0u);
    }
}

TEST_F(DiskImageTrackerTest, OddRecordsInTheStoredFileAreCheckedWithoutHarm) {
    fs::path gone = kestros::root::path("/private/var/images/Gone/Applications");
    fs::path odd = kestros::root::path("/private/var/images/Odd/Applications");
    const std::string tool = (gone / "Tool.app").string();
    // A record that is no dictionary, and one whose map holds a path that is no text.
    ASSERT_TRUE(kestros::plist::writeFile(
        PLNDeveloperDiskImageTracker::sharedTracker().dirMapURL(),
        Value::dictionary({{odd.string(), Value("not a record")},
                           {gone.string(), Value::dictionary({{"IDToPathMap", Value::dictionary({{"com.example.number", Value(int64_t(5))},
                                                                                                 {"com.example.tool", Value(tool)}})},
                                                              {"Time", Value(int64_t(12))}})}}),
        kestros::plist::Format::Binary));
    PLNDeveloperDiskImageTracker::resetForTests();
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    EXPECT_TRUE(logs().contains(odd.string() + " is not present now or before"));
    EXPECT_TRUE(logs().contains(gone.string() + " disappeared; unregistering apps"));
    EXPECT_TRUE(logs().contains("ORL failed to unregister application " + tool + " (com.example.tool)"));
    EXPECT_FALSE(logs().contains("com.example.number"));
    EXPECT_FALSE(tracker.recordMapForTests().get(gone.string()));
}

}  // namespace
