// The daemon's start-up: upgrade detection, the first-boot work and its marker, the daemon log,
// the time base, the dispatch resources and the disk-image events.
#include <unistd.h>

#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "placerd/daemon/service/PLNDaemonLog.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

// Start-up reads device answers, a log, a time base and files, much of it process-wide. This
// fixture puts these back after each test and gives short names to the files that decide what a
// start does.
class StartupTest : public ServiceTest {
protected:
    // The state of the daemon is undone before the base fixture's own teardown runs. Passing no
    // value for an answer removes the override, so the next test sees what its own setup provides.
    void TearDown() override {
        PLNDaemonLog::closeForTests();
        PLNSetDispatchResourcesMissingForTests(false);
        PLNForgetTimebaseForTests();
        for (const char* k : {"BuildVersion", "ProductVersion", "ReleaseType", "InternalBuild", "quillon-internal-install"})
            kestros::device::setAnswerForTests(k, std::nullopt);
        ServiceTest::TearDown();
    }
    PLNGlobalConfiguration& config() { return PLNGlobalConfiguration::sharedInstance(); }
    fs::path lastBuildInfo() { return config().dataDirectory() / "LastBuildInfo.plist"; }
    // A reboot is played by removing the marker alone. The clock and the other files stay, so a
    // test can see which work depends on the first start in a boot.
    void reboot() { fs::remove(PLNFirstBootMarkerPath()); }
    std::string diskLog() { return readText(PLNDaemonLogPath()); }
};

TEST_F(StartupTest, UpgradeDetectionDecidesOnTheBuildVersionsAlone) {
    struct Case {
        const char* what;
        // Three situations differ here: no file, a file of the wrong kind, and a dictionary that
        // lacks the build. Each has to count as an upgrade, since an unknown past must not skip
        // the upgrade steps.
        std::optional<Value> recorded;  // none: no file
        std::optional<Value> build, product, releaseType;
        bool upgrade;
        const char* log;
    };
    // Both fields are recorded, but the rows show that the build decides: 14V753 with User against
    // 14V753 with Beta is no upgrade, while 14A100 against 14V753 is one.
    const auto recorded = [](const char* build, const char* rt) {
        return Value::dictionary({{"ProductBuildVersion", Value(build)}, {"ReleaseType", Value(rt)}});
    };
    const Case cases[] = {
        {"no file", std::nullopt, Value("14V753"), Value("3.2"), std::nullopt, true,
         "Did not find last build info; we must be upgrading from pre-8.0 or this is an erase install."},
        {"a file that is no dictionary", Value::array({Value("14V753")}), Value("14V753"), Value("3.2"), std::nullopt, true,
         "Did not find last build info"},
        {"a file without a build", Value::dictionary({{"ReleaseType", Value("User")}}), Value("14V753"), Value("3.2"), std::nullopt, true,
         "Could not get build version from last build info dictionary; assuming this is an upgrade"},
        {"no version answers at all", recorded("14V753", "User"), std::nullopt, std::nullopt, std::nullopt, true,
         "Could not get current build info; assuming this is an upgrade"},
        {"no build answer", recorded("14V753", "User"), std::nullopt, Value("3.2"), std::nullopt, true,
         "Could not get current build string; assuming this is an upgrade"},
        {"same build, another release type", recorded("14V753", "User"), Value("14V753"), Value("3.2"), Value("Beta"), false,
         "Current build version (14V753 / Beta) equal to last version recorded (14V753 / User); skipping upgrade"},
        {"another build", recorded("14A100", "User"), Value("14V753"), Value("3.2"), Value("Beta"), true,
         "Detected upgrade from 14A100 (User) to 14V753 (Beta)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed in each turn, or the record of the previous row would still be there for a row
        // that expects none.
        fs::remove(lastBuildInfo());
        if (c.recorded) {
            ASSERT_TRUE(kestros::plist::writeFile(lastBuildInfo(), *c.recorded, kestros::plist::Format::Binary));
        }
        kestros::device::setAnswerForTests("BuildVersion", c.build);
        kestros::device::setAnswerForTests("ProductVersion", c.product);
        // A row without a release type sets an explicit answer here, while a missing build or
        // product stays truly unanswered. The rows about missing version answers thus depend on
        // those two.
        kestros::device::setAnswerForTests("ReleaseType", c.releaseType ? c.releaseType : std::optional<Value>(Value("")));
        logs().clear();
        EXPECT_EQ(is_build_upgrade(), c.upgrade);
        // The log line is checked besides the result, because several rows give the same answer
        // for different reasons. On failure the collected messages are printed.
        EXPECT_TRUE(logs().contains(c.log)) << fmt::format("{}", fmt::join(logs().messages(), "\n"));
    }
}

TEST_F(StartupTest, AnUpgradeRunsItsStepsAndRecordsTheBuildOnlyThen) {
    // This file is the probe for the upgrade steps: they delete it. It is gone after the first
    // start here and still there after the second, which is no upgrade.
    writeText(config().dataDirectory() / "ArchivedApplications.plist", "old");
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Migrating system app data containers"));
    EXPECT_FALSE(fs::exists(config().dataDirectory() / "ArchivedApplications.plist"));
    auto info = kestros::plist::readFile(lastBuildInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString("ProductBuildVersion"), "14V753");
    // Each message under the name of the step that writes it.
    EXPECT_TRUE(logs().contains("main: Reboot detected"));
    EXPECT_TRUE(logs().contains("is_build_upgrade: Did not find last build info"));
    EXPECT_TRUE(logs().contains("record_current_build_info: Recorded current system version as 14V753"));
    EXPECT_TRUE(fs::exists(PLNFirstBootMarkerPath()));

    // Rebooted into the same build with another release type: no upgrade steps, the rest runs.
    reboot();
    kestros::device::setAnswerForTests("ReleaseType", Value("Beta"));
    writeText(config().dataDirectory() / "ArchivedApplications.plist", "old");
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("skipping upgrade"));
    EXPECT_FALSE(logs().contains("Migrating system app data containers"));
    // The record is written as part of an upgrade. A start that skips the upgrade leaves the old
    // record alone, release type included.
    EXPECT_FALSE(logs().contains("Recorded current system version"));
    EXPECT_TRUE(fs::exists(config().dataDirectory() / "ArchivedApplications.plist"));
    EXPECT_TRUE(fs::exists(PLNFirstBootMarkerPath()));
}

TEST_F(StartupTest, ASigningCacheThatCannotBeDroppedIsLoggedAndTheUpgradeGoesOn) {
    // A folder with content where the container manager keeps its signing cache.
    fs::path cache = kestros::root::path("/var/containers/.signing.plist");
    // Writing below the cache's path makes that path a folder with content, which cannot be
    // deleted as a single file. This provokes the failure without touching permissions, so it
    // works for root too.
    writeText(cache / "in the way", "x");
    writeText(config().dataDirectory() / "ArchivedApplications.plist", "old");
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("main: Failed to invalidate the code signing cache: ")) << fmt::format("{}", fmt::join(logs().messages(), "\n"));
    EXPECT_FALSE(fs::exists(config().dataDirectory() / "ArchivedApplications.plist"));
    EXPECT_TRUE(logs().contains("Migrating system app data containers"));
    // The upgrade is recorded although this step failed. The next start will therefore not take
    // the build for new and will not try the cache again on that ground.
    EXPECT_TRUE(fs::exists(lastBuildInfo()));
    fs::remove_all(cache);
}

TEST_F(StartupTest, ALaterStartInTheBootSkipsTheMigrationButEmptiesStaging) {
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    // With its marker gone the migration has a reason to run, so a missing message on the next
    // start shows that it was skipped because the boot is the same one.
    fs::remove(config().roleUserMigrationMarkerFilePath());
    writeText(config().stagingRoot() / "left/over", "x");
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::LaterStartInBoot);
    EXPECT_FALSE(logs().contains("still some old data to move"));
    EXPECT_FALSE(logs().contains("Did not find last build info"));
    // Staging is emptied on later starts as well: whatever lies there was left by a run of the
    // daemon that has ended.
    EXPECT_TRUE(stagingEmpty());
    // After a reboot the missing migration marker sends the migration to the helper again.
    reboot();
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Upgrade to the new home directory structure, but still some old data to move"));
    EXPECT_TRUE(fs::exists(config().roleUserMigrationMarkerFilePath()));
}

TEST_F(StartupTest, TheMarkerOfAnEarlierBootCountsAsAbsent) {
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    // Five hours pass without changing the boot time that follows from the clock, so the marker
    // still fits.
    clock().advance(std::chrono::hours(5));  // the same boot, much later
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::LaterStartInBoot);
    // The device booted again: its boot time is another than the marker names.
    clock().setWall(clock().wallNanoseconds() + int64_t(3600) * 1000000000);
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Reboot detected"));
    // The start before it wrote a marker for the new boot time; had the old one stayed, this start
    // would again count as the first.
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::LaterStartInBoot);
}

// Any device user may add to the run folder: a marker this boot's, but made by one of them, must
// not skip the first-boot work.
TEST_F(StartupTest, AMarkerAnotherUserMadeCountsAsAbsent) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the marker to a device user needs root";
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    // The text of the daemon's own marker is kept and written back unchanged. The owner is then
    // the single difference, so a refusal cannot come from the content.
    const std::string text = readText(PLNFirstBootMarkerPath());
    reboot();
    writeText(PLNFirstBootMarkerPath(), text);  // the same boot named, by another's hand
    ASSERT_EQ(::chown(PLNFirstBootMarkerPath().c_str(), 501, 501), 0);
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Ignoring placerd.firstboot_check: not this daemon's own file (uid 501"));
    // The daemon's own marker, made again in its place, counts.
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::LaterStartInBoot);
}

TEST_F(StartupTest, AMarkerThatCannotBeMadeRepeatsTheFirstBootWork) {
    // A file where the marker's folder should be.
    fs::remove_all(PLNFirstBootMarkerPath().parent_path());
    // With a plain file in the folder's place the marker cannot be created, whatever the rights of
    // the process.
    writeText(PLNFirstBootMarkerPath().parent_path(), "in the way");
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Failed to create semaphore placerd.firstboot_check: "));
    logs().clear();
    // Without a marker the daemon cannot know that the work was done, so it does it again.
    // Repeating the work is the accepted outcome, and start-up does not fail.
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Reboot detected"));
    fs::remove(PLNFirstBootMarkerPath().parent_path());
}

TEST_F(StartupTest, WithoutItsRotatingLogStartUpGoesOnAndMessagesStillReachTheSystemLog) {
    fs::remove_all(PLNDaemonLogPath());
    // Opening a folder for writing as a file fails, so the rotating log cannot be set up. The
    // messages checked below are read from the system log and show that the two outputs are
    // independent.
    fs::create_directories(PLNDaemonLogPath());  // a folder where the file should be
    writeText(config().stagingRoot() / "left/over", "x");
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("Failed to set up rotating logs at path " + PLNDaemonLogPath().string()));
    EXPECT_FALSE(PLNDaemonLog::isOpen());
    EXPECT_TRUE(stagingEmpty());
    EXPECT_TRUE(logs().contains("Reboot detected"));
}

TEST_F(StartupTest, DiskLoggingKeepsWarningsOnInternalBuildsAndAlertsOtherwise) {
    struct Case {
        const char* key;  // the answer set true
        bool errorsOnDisk;
    };
    // Only "InternalBuild" counts: the internal-install answer is another program's switch.
    for (const Case c : {Case{"InternalBuild", true}, Case{nullptr, false}, Case{"quillon-internal-install", false}}) {
        SCOPED_TRACE(c.key ? c.key : "none");
        // Start-up opens the log anew in each turn. The old one is closed and its file removed
        // first, or the error written in the first turn would still be found in the second.
        PLNDaemonLog::closeForTests();
        fs::remove(PLNDaemonLogPath());
        // Both answers are set to false before one is switched on, so each turn depends on its key
        // alone and not on the turn before.
        kestros::device::setAnswerForTests("InternalBuild", Value(false));
        kestros::device::setAnswerForTests("quillon-internal-install", Value(false));
        if (c.key) kestros::device::setAnswerForTests(c.key, Value(true));
        PLNRunStartup();
        ASSERT_TRUE(PLNDaemonLog::isOpen());
        kestros::log::write(kestros::log::kErr, "an error for the disk");
        kestros::log::write(kestros::log::kNotice, "a notice for the disk");
        // The error reaches the disk on internal builds and not otherwise. The notice lies below
        // the threshold in each of the three turns, so it must be missing throughout.
        EXPECT_EQ(diskLog().find("an error for the disk") != std::string::npos, c.errorsOnDisk) << diskLog();
        EXPECT_EQ(diskLog().find("a notice for the disk"), std::string::npos);
    }
}

TEST_F(StartupTest, TheDiskLogRotatesAtItsSize) {
    ASSERT_TRUE(PLNDaemonLog::open(PLNServiceName, kestros::log::kNotice, PLNDaemonLogPath()));
    // The limit is lowered to 300 bytes. Ten messages of 27 characters make 270, so it is what the
    // log adds to each line that takes the total over the limit and forces a rotation.
    PLNDaemonLog::enableDiskLogging(kestros::log::kWarning, 300);
    for (int i = 0; i < 10; ++i) kestros::log::write(kestros::log::kErr, fmt::format("line {} of the rotation test", i));
    fs::path old = PLNDaemonLogPath().string() + ".1";
    ASSERT_TRUE(fs::exists(old));
    // After rotating, the current file is within the limit and holds the newest line; earlier
    // lines are in the file with the ending .1.
    EXPECT_LE(fs::file_size(PLNDaemonLogPath()), 300u);
    EXPECT_NE(diskLog().find("line 9 of the rotation test"), std::string::npos);
    // The limit used outside this test, 262144 bytes, is 256 KiB. The test pins it because the
    // small limit above would not notice a change.
    EXPECT_EQ(PLNDaemonLog::kMaxFileBytes, 262144u);
}

TEST_F(StartupTest, TimeBaseAndDispatchResources) {
    // A time base is a fraction that turns ticks into nanoseconds: with 125/3, three ticks are 125
    // nanoseconds. Start-up has to keep both parts as read.
    clock().setTimebase({125, 3});
    PLNRunStartup();
    EXPECT_EQ(PLNTimebase().numer, 125u);
    EXPECT_EQ(PLNTimebase().denom, 3u);
    ASSERT_TRUE(PLNCalloutQueue());
    EXPECT_EQ(PLNCalloutQueue()->label(), "com.quillon.mobile.placerd.callouts");
    auto object = PLNTransactionLog::logObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->subsystem, "com.quillon.appinstallation");
    EXPECT_EQ(object->category, "placerixation");

    // A zero denominator counts as a failed reading. The stored fraction becomes 0/1, so later
    // conversions give 0 and do not divide by zero.
    clock().setTimebase({1, 0});
    PLNRunStartup();
    EXPECT_TRUE(logs().contains("Failed to get timebase info"));
    EXPECT_EQ(PLNTimebase().numer, 0u);
    EXPECT_EQ(PLNTimebase().denom, 1u);
    clock().setTimebase({1, 1});

    // Without its queues start-up stops before it touches the staging root.
    PLNSetDispatchResourcesMissingForTests(true);
    writeText(config().stagingRoot() / "left/over", "x");
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::NoDispatchResources);
    EXPECT_TRUE(logs().contains("Can't create dispatch resources."));
    // The file left in staging has to survive: start-up gave up before the point where it empties
    // the folder.
    EXPECT_FALSE(stagingEmpty());
}

// An install's timings are clock ticks converted with the time base start-up read: when there was
// none, every duration reads 0.
TEST_F(StartupTest, InstallTimingsUseTheTimeBaseReadAtStartUp) {
    struct Case {
        kestros::time::Timebase clockTimebase;
        const char* waited;
    };
    // With 125/3, five seconds are 120000000 ticks, and 120000000 times 125 divided by 3 gives
    // 5000000000 nanoseconds, shown as 5.00s. In the second turn the stored fraction is 0/1, and
    // the same wait shows as 0.00s.
    for (const Case c : {Case{{125, 3}, "Waiting: 5.00s"}, Case{{1, 0}, "Waiting: 0.00s"}}) {
        SCOPED_TRACE(c.waited);
        clock().setTimebase(c.clockTimebase);
        PLNRunStartup();
        // The clock's units from here on (the failed reading's clock still counts nanoseconds).
        clock().setTimebase(c.clockTimebase.denom ? c.clockTimebase : kestros::time::Timebase{1, 1});
        fs::path pkg = appPackage({}, "timed");
        // The test holds the app's lock, so the install has something to wait for. It runs on a
        // thread of its own because it cannot return until this thread unlocks.
        lock_identifiers_for_writing(std::vector<std::string>{"com.example.watch"});
        Answer a;
        std::thread waiting([&] { a = install(pkg); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The lock held here counts as one writer and the waiting install as the second. The time
        // may be advanced once both are counted; earlier, the five seconds could fall before the
        // wait began and be missing from the timing.
        while (PLNInstallationLockCountsNow().identifierWriterCount < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(PLNInstallationLockCountsNow().identifierWriterCount, 2);
        clock().advance(std::chrono::seconds(5));
        unlock_identifiers(std::vector<std::string>{"com.example.watch"});
        waiting.join();
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_TRUE(logs().contains(c.waited)) << fmt::format("{}", fmt::join(logs().messages(), "\n"));
        // The second turn looks for another duration, so messages of the first are dropped.
        logs().clear();
    }
    clock().setTimebase({1, 1});
}

TEST_F(StartupTest, EventsThatAreNotAMountNoticeAreLoggedAndDropped) {
    struct Case {
        const char* what;
        Value event;
        const char* log;
    };
    const Case cases[] = {
        {"not a dictionary", Value("x"), "event is not a dictionary"},
        {"no name", Value::dictionary({{"UserInfo", Value::dictionary({})}}), "event has no name"},
        {"a user information that is no dictionary",
         Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)}, {"UserInfo", Value(int64_t(1))}}), "userInfo is not a dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs().clear();
        PLNHandleEvent(c.event);
        // The faulty event itself is logged beside the reason, so one can see what was sent.
        EXPECT_TRUE(logs().contains("event: "));
        EXPECT_TRUE(logs().contains(c.log));
    }
    logs().clear();
    // A well-formed event with another name is no fault, but it must not be taken for a mounted
    // developer image.
    PLNHandleEvent(Value::dictionary({{"Name", Value("com.quillon.mobile.something_else")}}));
    EXPECT_FALSE(logs().contains("Got developer image mounted notification."));
}

// The helper refuses both of start-up's calls.
class RefusingHelper : public PLNHelperService {
public:
    // The two refusals carry different texts, so the test can tell that each log line holds the
    // error of its own call and not the other's.
    void migrateMobileContent(PLNErrorReply reply) override { reply(PLNErrorToValue(kestros::Error("test", 5, "old home unreadable"))); }
    void wipeStagingRoot(PLNErrorReply reply) override { reply(PLNErrorToValue(kestros::Error("test", 6, "staging busy"))); }
};

TEST_F(StartupTest, HelperFailuresAreLoggedAndStartUpGoesOn) {
    struct Case {
        const char* what;
        std::shared_ptr<PlaceronHelperServiceProtocol> helper;  // none: no helper process at all
        const char* migrationError;
        const char* wipeError;
    };
    const Case cases[] = {
        {"the helper refuses", std::make_shared<RefusingHelper>(), "old home unreadable", "staging busy"},
        {"no helper is running", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker made in the previous turn would turn this start into a later one, which skips
        // the migration and with it one of the two errors looked for.
        reboot();
        PLNHelperServiceClient::setInProcessServiceForTests(c.helper);
        logs().clear();
        EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
        // Start and error text have to be in one and the same message. The search anchored at
        // position 0 also demands that the line begins with the step's name, which a plain
        // contains would not.
        auto logged = [&](const std::string& start, const std::string& error) {
            for (const auto& m : logs().messages())
                if (m.rfind(start, 0) == 0 && m.find(error) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(logged("main: Error migrating the library directory for placerd: ", c.migrationError));
        EXPECT_TRUE(logged("main: Failed to remove staging directory at " + config().stagingRoot().string() + " : ", c.wipeError));
        EXPECT_TRUE(logs().contains("Reboot detected"));
        // The marker is made even when the helper failed, so a broken helper does not make each
        // start of the daemon repeat the first-boot work.
        EXPECT_TRUE(fs::exists(PLNFirstBootMarkerPath()));
    }
}

TEST_F(StartupTest, TheUninstalledListIsBroughtUpToDateOnlyAtTheFirstStartOfABoot) {
    fs::path map = config().dataDirectory() / "UninstalledApplications.plist";
    auto writeMap = [&] {
        ASSERT_TRUE(kestros::plist::writeFile(map, Value::dictionary({{"com.example.gone", Value(true)}}), kestros::plist::Format::Binary));
    };
    // Not an upgrade: the recorded build is the running one.
    ASSERT_TRUE(kestros::plist::writeFile(lastBuildInfo(), Value::dictionary({{"ProductBuildVersion", Value("14V753")}}),
                                          kestros::plist::Format::Binary));
    // The list is written before each of the two starts with the same content, so the difference
    // in outcome comes from the kind of start alone.
    writeMap();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("skipping upgrade"));
    // No sync with the phone lately: the list is dropped.
    EXPECT_FALSE(fs::exists(map));
    writeMap();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::LaterStartInBoot);
    // The same list survives a later start, although there was still no sync: the clean-up belongs
    // to the first start of a boot.
    EXPECT_TRUE(fs::exists(map));
}

TEST_F(StartupTest, ABuildRecordThatCannotBeWrittenIsLoggedAndTheMigrationMarkerSkipsTheMigration) {
    // A folder with something in it stands at the record's path, so writing the file fails while
    // the rest of the data directory stays usable.
    fs::create_directories(lastBuildInfo() / "in the way");  // a folder where the file should be
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    EXPECT_TRUE(logs().contains("record_current_build_info: Failed to write current build info to " + lastBuildInfo().string()));
    ASSERT_TRUE(fs::exists(config().roleUserMigrationMarkerFilePath()));  // the helper made it
    reboot();
    logs().clear();
    EXPECT_EQ(PLNRunStartup(), PLNStartupOutcome::FirstStartSinceBoot);
    // The migration is governed by its own marker, not by the build record. Although the record
    // could not be written, the second boot finds the marker and leaves the migration out.
    EXPECT_FALSE(logs().contains("still some old data to move"));
    EXPECT_TRUE(logs().contains("Reboot detected"));
    fs::remove_all(lastBuildInfo());
}

}  // namespace
