// The installed-bundle scan, restored containers, the start-up migrations, and the program under
// the launcher.
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "PlacerdTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/log/Log.h"
#include "kestros/launch/Launcher.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDaemon.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNFilesystemScanner.h"

using namespace placerdtest;

namespace {
// Notes the bundles handed to it, with "@container" added when the scanner also passes a
// container. An identifier put in failOn gets an error for an answer.
class Recorder : public PLNFilesystemScannerDelegate {
public:
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& b, const std::shared_ptr<PLNBundleContainer>& c) override {
        // Sticky: a single visit without the write lock leaves this false for the rest of the
        // scan.
        lockedForWriting = lockedForWriting && PLNAllIdentifiersLockedForWriting();
        // Noted before the failure is returned, so a failing bundle still shows up in seen.
        seen.push_back(b->identifier().value_or("") + (c ? "@container" : ""));
        if (failOn.count(b->identifier().value_or(""))) return Error(PLNInstallerErrorDomain, 1, "a failing bundle");
        return {};
    }
    std::vector<std::string> seen;
    std::set<std::string> failOn;
    bool lockedForWriting = true;
};

class ScannerTest : public PlacerdTest {
protected:
    // Runs a scan with a fresh Recorder and returns what it saw, sorted, so that callers need not
    // depend on the order in which a directory lists its entries.
    std::vector<std::string> scan(uint32_t options = PLNScanAll, bool* locked = nullptr) {
        auto r = std::make_shared<Recorder>();
        PLNFilesystemScanner s(options);
        s.setDelegate(r);
        EXPECT_TRUE(s.performScan());
        if (locked) *locked = r->lockedForWriting;
        std::sort(r->seen.begin(), r->seen.end());
        return r->seen;
    }
    // Builds the app inside a temporary container and makes that live last, so the container is
    // complete when it takes its place.
    void installInContainer(const std::string& id, const std::string& version = "1.0") {
        auto c = *PLNBundleContainer::tempAppBundleContainerWithIdentifier(id);
        makeBundle(c->containerURL(), "App.app", id, {{"CFBundleVersion", Value(version)}});
        ASSERT_TRUE(c->makeContainerLive());
    }
};
}  // namespace

// Broken.app and Kit.framework both lack their executable, yet only the app is skipped: the rule
// holds for apps and not for frameworks.
TEST_F(ScannerTest, VisitsEveryRootUnderTheWriteLockAndSkipsAppsWithoutExecutables) {
    installInContainer("com.example.user");
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    makeBundle(config().systemAppsDirectory(), "Broken.app", "com.quillon.broken", {}, false);
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    makeBundle(config().systemFrameworksRootDirectory() / "PrivateFrameworks", "Kit.framework", "com.quillon.kit", {}, false);
    bool locked = false;
    auto seen = scan(PLNScanAll, &locked);
    EXPECT_EQ(seen, (std::vector<std::string>{"com.example.user@container", "com.quillon.clock", "com.quillon.core", "com.quillon.kit"}));
    EXPECT_TRUE(locked);
    // The lock belongs to the scan alone and is gone once performScan has returned.
    EXPECT_FALSE(PLNAllIdentifiersLockedForWriting());
    EXPECT_TRUE(logs().contains("Skipping app with no bundle executable"));
    EXPECT_EQ(scan(PLNScanSystemApps), std::vector<std::string>{"com.quillon.clock"});
}

TEST_F(ScannerTest, AFailingBundleNeverStopsTheScan) {
    installInContainer("com.example.user");
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    const std::vector<std::string> all = {"com.example.user@container", "com.quillon.clock", "com.quillon.core"};
    // Lets the bundle of each root fail in turn: one in a container, one among the system apps,
    // one in the basilane folder.
    for (const char* failing : {"com.example.user", "com.quillon.clock", "com.quillon.core"}) {
        auto r = std::make_shared<Recorder>();
        r->failOn = {failing};
        PLNFilesystemScanner s;
        s.setDelegate(r);
        auto st = s.performScan();
        EXPECT_TRUE(st) << failing << ": the delegate's answer is not the scan's";
        // Compared unsorted. With a single bundle per root, the order of the roots alone fixes the
        // sequence, and the bundles after the failing one still have to be there.
        EXPECT_EQ(r->seen, all) << failing;
        EXPECT_FALSE(PLNAllIdentifiersLockedForWriting());
    }
}

// An exception is treated unlike a returned error: it ends the scan and reaches the caller, but
// only after it has been logged and the write lock on all identifiers released.
TEST_F(ScannerTest, AThrowingDelegateIsPassedOnAndTheLockReleased) {
    struct Thrower : PLNFilesystemScannerDelegate {
        Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>&, const std::shared_ptr<PLNBundleContainer>&) override {
            throw std::runtime_error("bundle went away");
        }
    };
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    auto t = std::make_shared<Thrower>();
    PLNFilesystemScanner s;
    s.setDelegate(t);
    // Opened to debug for this call, because the test reads the logged text of the exception.
    int previousMask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    EXPECT_THROW((void)s.performScan(), std::runtime_error);
    kestros::log::setlogmask(previousMask);
    EXPECT_FALSE(PLNAllIdentifiersLockedForWriting());
    EXPECT_TRUE(logs().contains("Got an exception: "));
    EXPECT_TRUE(logs().contains("bundle went away"));
    // The lock is free again: a later scan runs.
    EXPECT_EQ(scan(PLNScanSystemApps), std::vector<std::string>{"com.quillon.clock"});
}

TEST_F(ScannerTest, RestoredContainerIsRefreshedWithoutTouchingItsContent) {
    auto d = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.r"), 2);
    ASSERT_TRUE(d->makeContainerLive());
    std::ofstream(d->containerURL() / "Documents/keep") << "x";
    // With tmp gone the refresh has something to put back, while the file in Documents shows that
    // existing content stays.
    fs::remove_all(d->containerURL() / "tmp");
    ASSERT_TRUE(PLNContainerRestoration::processRestoredContainerWithIdentifier("com.example.r", 2));
    EXPECT_TRUE(fs::is_directory(d->containerURL() / "tmp"));
    EXPECT_TRUE(fs::exists(d->containerURL() / "Documents/keep"));
    // There is no container of this name, which is reported as error 26.
    EXPECT_EQ(PLNContainerRestoration::processRestoredContainerWithIdentifier("com.example.none", 2).error().code(), 26);
}

// Five old folders, three outcomes. The folders of a known built-in app and of one that no longer
// exists are removed, the first after its data has moved. Those of a user app, or with an owner
// that cannot be read, stay whole. A folder with an unrecognised item loses what was handled and
// keeps the rest.
TEST_F(ScannerTest, MigrationMovesDataAndDeletesOnlyWhatIsProvenUnowned) {
    fs::path sysApp = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(sysApp, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    fs::path old = config().oldContainerPath();
    auto oldDir = [&](const std::string& name, std::optional<std::string> id, bool link = true) {
        fs::path d = old / name;
        fs::create_directories(d / "Documents");
        std::ofstream(d / "Documents/note") << name;
        fs::create_directories(d / "Library");
        // A link to the app marks the folder of a built-in app; a real app folder inside marks
        // that of a user app.
        if (link) fs::create_symlink(sysApp, d / "Clock.app");
        else fs::create_directories(d / "Clock.app");
        // The extra byte stores the terminating zero along with the identifier.
        if (id) ::lsetxattr(d.c_str(), PLNContainerBundleIDAttribute, id->c_str(), id->size() + 1, 0);
        return d;
    };
    fs::path known = oldDir("known", std::string("com.quillon.clock"));
    fs::path unknown = oldDir("unknown", std::string("com.quillon.gone"));
    fs::path user = oldDir("user", std::string("com.example.user"), false);
    fs::path unreadable = oldDir("unreadable", std::nullopt);
    std::string huge(2000, 'x');  // too long to read: a failed read, not a missing owner
    ::lsetxattr(unreadable.c_str(), PLNContainerBundleIDAttribute, huge.c_str(), huge.size(), 0);
    // Has the same owner as the folder known, so two old folders feed one container.
    fs::path extra = oldDir("extra", std::string("com.quillon.clock"));
    std::ofstream(extra / "Unknown.item") << "x";

    ASSERT_TRUE(PLNSystemAppDataContainerMigrator().performMigration());
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, false, nullptr);
    ASSERT_TRUE(data);
    // Only the existence of the note is checked: known and extra both bring one, and the order in
    // which the folders are listed decides whose arrives last.
    EXPECT_TRUE(fs::exists((*data)->containerURL() / "Documents/note"));
    EXPECT_FALSE(fs::exists(known));
    EXPECT_FALSE(fs::exists(unknown));
    EXPECT_TRUE(fs::exists(user / "Documents/note"));
    EXPECT_TRUE(fs::exists(unreadable / "Documents/note"));
    // The failed read is logged with the path. Treating it like an unknown owner would have
    // deleted data that may belong to an app.
    EXPECT_TRUE(logs().contains("getxattr for com.quillon.placerd.container_bundle_id on " + unreadable.string() + " returned -1 : "));
    // The item nobody recognises keeps its folder alive, while the documents and the app link
    // beside it are gone.
    EXPECT_TRUE(fs::exists(extra / "Unknown.item"));
    EXPECT_FALSE(fs::exists(extra / "Documents"));
    EXPECT_FALSE(fs::exists(extra / "Clock.app"));
    EXPECT_TRUE(logs().contains("Found missed items: Unknown.item"));
}

TEST_F(ScannerTest, MigrationKeepsContainerDataThatNoOldItemReplaces) {
    fs::path sysApp = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(sysApp, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    // An earlier run moved the documents and stopped before the rest; the container is live.
    bool created = false;
    // Creates the live container through the app's own bundle, which is why the app has to be
    // signed with the container entitlement first.
    auto bundle = PLNBundle::bundleForURL<PLNExecutableBundle>(sysApp);
    ASSERT_TRUE(bundle);
    auto data = (*bundle)->dataContainerCreatingIfNeeded(true, true, false, &created);
    ASSERT_TRUE(data);
    fs::path container = (*data)->containerURL();
    fs::create_directories(container / "Documents");
    std::ofstream(container / "Documents/moved-before") << "d";
    fs::path old = config().oldContainerPath() / "clock";
    // The old folder offers a Library but no Documents. Replacing the container as a whole,
    // instead of item by item, would lose what the earlier run had moved.
    fs::create_directories(old / "Library/Preferences");
    std::ofstream(old / "Library/Preferences/p.plist") << "p";
    fs::create_symlink(sysApp, old / "Clock.app");
    std::string id = "com.quillon.clock";
    ASSERT_EQ(::lsetxattr(old.c_str(), PLNContainerBundleIDAttribute, id.c_str(), id.size() + 1, 0), 0);

    ASSERT_TRUE(PLNSystemAppDataContainerMigrator().performMigration());
    EXPECT_TRUE(fs::exists(container / "Documents/moved-before"));
    // tmp has no counterpart in the old folder either and must survive just as Documents does.
    EXPECT_TRUE(fs::is_directory(container / "tmp"));
    EXPECT_TRUE(fs::exists(container / "Library/Preferences/p.plist"));
    // With the Library moved and only the app link left, nothing keeps the old folder any longer.
    EXPECT_FALSE(fs::exists(old));
}

// The container copy goes only where the system's is newer: 10.0 beats 9.1 and New is removed,
// while Old, with 10.0 in its container against 9.1, stays. A comparison as plain text would put
// "10.0" before "9.1" and get both wrong.
TEST_F(ScannerTest, CleanerRemovesContainerCopiesThatTheSystemOvertook) {
    makeBundle(config().systemAppsDirectory(), "Old.app", "com.quillon.old", {{"CFBundleVersion", Value("9.1")}});
    makeBundle(config().systemAppsDirectory(), "New.app", "com.quillon.new", {{"CFBundleVersion", Value("10.0")}});
    installInContainer("com.quillon.old", "10.0");
    installInContainer("com.quillon.new", "9.1");
    ASSERT_TRUE(PLNObsoleteUpgradeCleaner().cleanUpgrades());
    drain();
    EXPECT_TRUE(PLNBundleContainer::appBundleContainerWithIdentifier("com.quillon.old", false, nullptr));
    EXPECT_FALSE(PLNBundleContainer::appBundleContainerWithIdentifier("com.quillon.new", false, nullptr));
}

// The build type matters only for a tie: 2.0 against 2.0 is kept on an internal build and removed
// on a user build. Otherwise the higher version wins, and 1.10 is above 1.9 because 10 is above 9.
TEST_F(ScannerTest, CleanerKeepsEqualVersionsOnlyOnInternalBuilds) {
    struct Case {
        const char* what;
        const char* installed;
        const char* builtIn;
        bool internal;
        bool kept;
    };
    const Case cases[] = {
        {"digit runs compare by value", "1.10", "1.9", false, true},
        {"equal on a user build", "2.0", "2.0", false, false},
        {"equal on an internal build", "2.0", "2.0", true, true},
        {"lower on an internal build", "1.9", "1.10", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new identifier per case, so a container that one case keeps cannot answer for the
        // next.
        std::string id = "com.quillon.app" + std::to_string(n++);
        makeBundle(config().systemAppsDirectory(), id + ".app", id, {{"CFBundleVersion", Value(c.builtIn)}});
        installInContainer(id, c.installed);
        // The configuration remembers the built-in apps it has read. It is made to read them again
        // here, after the app is added, and once more after it is removed.
        config().reScanSystemApps();
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        ASSERT_TRUE(PLNObsoleteUpgradeCleaner().cleanUpgrades());
        drain();
        // Withdrawn before the check, so that the answer for one case does not reach the next.
        kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
        EXPECT_EQ(PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr).ok(), c.kept) << c.what;
        fs::remove_all(config().systemAppsDirectory() / (id + ".app"));
        config().reScanSystemApps();
    }
}

// In the three cases the owner attribute names a real built-in app, so it is the folder's contents
// that make the migrator leave it alone.
TEST_F(ScannerTest, MigrationLeavesAloneWhatItCannotAttributeToABuiltInApp) {
    fs::path sysApp = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    fs::path old = config().oldContainerPath();
    struct Case {
        const char* what;
        std::vector<std::string> items;  // "name" a folder, "name@" a link to the built-in app
        const char* log;
    };
    const Case cases[] = {
        {"a VPN plug-in container", {"A.vpnplugin"}, "Skipping VPN plugin container"},
        {"no app at all", {"Documents"}, "Didn't find any app in"},
        {"the app is a real folder", {"Clock.app"}, "Skipping non-system-app container"},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path d = old / ("dir" + std::to_string(n++));
        fs::create_directories(d / "Library");
        std::string id = "com.quillon.clock";
        ::lsetxattr(d.c_str(), PLNContainerBundleIDAttribute, id.c_str(), id.size() + 1, 0);
        for (const auto& i : c.items) {
            if (i.back() == '@') fs::create_symlink(sysApp, d / i.substr(0, i.size() - 1));
            else fs::create_directories(d / i);
        }
        // Without this a line logged for an earlier case could satisfy the check for this one.
        logs().clear();
        (void)PLNSystemAppDataContainerMigrator().migrateContainer(d);
        EXPECT_TRUE(logs().contains(c.log)) << c.what;
        EXPECT_TRUE(fs::exists(d / "Library")) << c.what;
    }
    std::ofstream(old / "stray-file") << "x";
    logs().clear();
    // A plain file among the old folders counts as success: it is noted and left where it is.
    EXPECT_TRUE(PLNSystemAppDataContainerMigrator().migrateContainer(old / "stray-file"));
    EXPECT_TRUE(logs().contains("Ignoring non-directory at"));
    EXPECT_TRUE(fs::exists(old / "stray-file"));
}

TEST_F(ScannerTest, UnreadableRootsAndBundlesAreNotedAndTheScanGoesOn) {
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    fs::create_directories(config().basilaneDirectory() / "NoInfo.app");  // no information list: skipped quietly
    fs::path sys = config().systemAppsDirectory();
    // A file in place of the folder makes listing fail even for root, whom permissions would not
    // stop.
    fs::remove_all(sys);
    fs::create_directories(sys.parent_path());
    std::ofstream(sys) << "not a folder";
    // The unreadable root yields nothing, and the other root is still scanned.
    EXPECT_EQ(scan(PLNScanSystemApps | PLNScanBasilaneApps), std::vector<std::string>{"com.quillon.core"});
    EXPECT_TRUE(logs().contains("Failed to enumerate " + sys.string()));
    EXPECT_FALSE(logs().contains("Failed to create PLNExecutableBundle instance"));
}

TEST_F(ScannerTest, BuiltInContainersGetSetUpForAppsAndTheirExtensions) {
    fs::path clock = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    // The first entitlement asks for a data container, the second names the protection it is to
    // have. Both are read from the signature, so the app has to be signed before the migrator
    // runs.
    sign(clock, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)},
                                                        {"DataProtectionClass", Value("FileProtectionComplete")}}));
    auto migrator = std::make_shared<PLNContainerProtectionMigrator>();
    ASSERT_TRUE(migrator->createBuiltInAppContainers());
    drain();
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, false, nullptr);
    ASSERT_TRUE(data);
    // FileProtectionComplete in the entitlement shows up as class 1 on the container's folder.
    EXPECT_EQ(PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL((*data)->containerURL()).value(), 1);
}

TEST_F(ScannerTest, DaemonStartLogsWhatItFound) {
    installInContainer("com.example.user");
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    auto found = PLNDaemon::sharedInstance().start();
    // One app in a container and one built in; start returns both, and the logged total agrees.
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(logs().contains("Scan found 2 installed bundles"));
    EXPECT_TRUE(logs().contains("Found User App com.example.user"));
}

// Class 1 finds the app bundle container, whereas class 5 ends in error 26, as for a container
// that does not exist. The second half makes the refresh itself fail.
TEST_F(ScannerTest, RestorationLooksUpOtherClassesAsPlainContainersAndReportsAFailedRefresh) {
    installInContainer("com.example.bundle");
    EXPECT_TRUE(PLNContainerRestoration::processRestoredContainerWithIdentifier("com.example.bundle", 1));
    EXPECT_EQ(PLNContainerRestoration::processRestoredContainerWithIdentifier("com.example.bundle", 5).error().code(), 26);

    auto d = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.r"), 2);
    ASSERT_TRUE(d->makeContainerLive());
    fs::remove_all(d->containerURL() / "tmp");
    // The refresh needs a folder of this name and cannot make one while a file has it.
    std::ofstream(d->containerURL() / "tmp") << "a file where a folder belongs";
    auto failed = PLNContainerRestoration::processRestoredContainerWithIdentifier("com.example.r", 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 56);
    EXPECT_EQ(failed.error().stringInfo("LegacyErrorString").value_or(""), "ContainerCreationFailed");
    // The message names the identifier and the type before the cause. Only this leading part is
    // checked, as the cause after it may vary.
    EXPECT_NE(failed.error().localizedDescription().find("Failed to refresh container with identifier com.example.r type 2: "),
              std::string::npos)
        << failed.error().localizedDescription();
}

// The entitlements are taken only from a signature that validates. Clock is signed, so its data
// moves into a container protected as class 1; Notes is not, so its old folder stays whole and no
// container is created for it.
TEST_F(ScannerTest, MigrationNeedsAValidSignatureAndProtectsTheContainerItCreates) {
    fs::path signedApp = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(signedApp, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)},
                                                            {"DataProtectionClass", Value("FileProtectionComplete")}}));
    fs::path unsignedApp = makeBundle(config().systemAppsDirectory(), "Notes.app", "com.quillon.notes");
    auto oldDir = [&](const std::string& name, const fs::path& app, const std::string& id) {
        fs::path d = config().oldContainerPath() / name;
        fs::create_directories(d / "Documents");
        std::ofstream(d / "Documents/note") << name;
        fs::create_symlink(app, d / app.filename());
        // EXPECT, because a failing ASSERT returns without a value and this lambda has to return a
        // path.
        EXPECT_EQ(::lsetxattr(d.c_str(), PLNContainerBundleIDAttribute, id.c_str(), id.size() + 1, 0), 0);
        return d;
    };
    fs::path clock = oldDir("clock", signedApp, "com.quillon.clock");
    fs::path notes = oldDir("notes", unsignedApp, "com.quillon.notes");
    ASSERT_TRUE(PLNSystemAppDataContainerMigrator().performMigration());

    EXPECT_TRUE(logs().contains("Skipping bundle"));
    EXPECT_TRUE(logs().contains("because we failed to validate its code signature"));
    EXPECT_TRUE(fs::exists(notes / "Documents/note"));
    EXPECT_TRUE(fs::is_symlink(notes / "Notes.app"));
    EXPECT_FALSE(PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.notes"), 2, false, nullptr));

    EXPECT_FALSE(fs::exists(clock));
    auto data = PLNContainer::containerWithIdentifier<PLNDataContainer>(std::string("com.quillon.clock"), 2, false, nullptr);
    ASSERT_TRUE(data);
    EXPECT_TRUE(fs::exists((*data)->containerURL() / "Documents/note"));
    EXPECT_EQ(PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL((*data)->containerURL()).value(), 1);
}

// An old location that cannot be listed must not fail the migration as a whole: it is logged, the
// run completes, and what was found there is not removed.
TEST_F(ScannerTest, MigrationOfAnOldFolderThatCannotBeListedIsOnlyNoted) {
    fs::path old = config().oldContainerPath();
    fs::remove_all(old);
    fs::create_directories(old.parent_path());
    std::ofstream(old) << "not a folder";
    EXPECT_TRUE(PLNSystemAppDataContainerMigrator().performMigration());
    EXPECT_TRUE(logs().contains("Failed to enumerate " + old.string()));
    EXPECT_TRUE(logs().contains("Migration complete"));
    EXPECT_TRUE(fs::is_regular_file(old));
    // No old folder at all is nothing to do.
    fs::remove(old);
    // The first run logged the very line whose absence is checked next.
    logs().clear();
    EXPECT_TRUE(PLNSystemAppDataContainerMigrator().performMigration());
    EXPECT_FALSE(logs().contains("Failed to enumerate"));
}

// Without two version strings there is no telling which copy is newer, so the cleaner logs the
// reason and keeps the container copy.
TEST_F(ScannerTest, CleanerLeavesCopiesWhoseVersionsCannotBeCompared) {
    struct Case {
        const char* what;
        std::optional<Value> builtIn;    // the built-in app's CFBundleVersion; none: absent
        std::optional<Value> installed;  // the container copy's
        const char* log;
    };
    const Case cases[] = {
        {"built-in version missing", std::nullopt, Value("1.0"),
         "doesn't have a CFBundleVersion defined or its value is not a string"},
        {"built-in version a number", Value(int64_t(3)), Value("1.0"),
         "doesn't have a CFBundleVersion defined or its value is not a string"},
        {"container version a number", Value("9.0"), Value(int64_t(1)),
         "doesn't have a CFBundleVersion or its value is not a string"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "com.quillon.cmp" + std::to_string(n++);
        fs::path b = makeBundle(config().systemAppsDirectory(), id + ".app", id);
        // The list is read back and rewritten because makeBundle puts in version 1.0 by itself,
        // and one case needs the key to be absent.
        kestros::plist::Dictionary info(*kestros::plist::readFile(b / "Info.plist"));
        if (c.builtIn) info.set("CFBundleVersion", *c.builtIn);
        else info.remove("CFBundleVersion");
        kestros::plist::writeFile(b / "Info.plist", info.freeze(), kestros::plist::Format::Xml);
        auto container = *PLNBundleContainer::tempAppBundleContainerWithIdentifier(id);
        // Dereferenced without a check, so a case has to give an installed version; only the
        // built-in one may be left out.
        makeBundle(container->containerURL(), "App.app", id, {{"CFBundleVersion", *c.installed}});
        ASSERT_TRUE(container->makeContainerLive());
        // Has to follow the rewritten Info.plist, so that the map holds the version of this case.
        config().reScanSystemApps();
        logs().clear();
        ASSERT_TRUE(PLNObsoleteUpgradeCleaner().cleanUpgrades());
        drain();
        EXPECT_TRUE(logs().contains(c.log)) << c.what;
        EXPECT_FALSE(logs().contains("removing containerized version")) << c.what;
        EXPECT_TRUE(PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr)) << c.what;
        // Takes the built-in app away so that the next rescan no longer finds it.
        fs::remove_all(b);
    }
}

// A missing identifier or an empty executable name is passed over without a word. An identifier
// with a slash is logged, since as a file name it would lead into another folder.
TEST_F(ScannerTest, BundlesThatCannotBeMadeAreSkippedQuietlyOnlyForTheUsualReasons) {
    struct Case {
        const char* what;
        std::string identifier;
        std::vector<kestros::plist::Entry> info;
        bool logged;
    };
    const Case cases[] = {
        {"no identifier", "", {}, false},
        {"no executable name", "com.quillon.noexe", {{"CFBundleExecutable", Value("")}}, false},
        {"an identifier that is no plain name", "com.quillon/escape", {}, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(config().systemAppsDirectory());
        // The empty CFBundleExecutable in the second case replaces the default "Exe", because
        // extra entries are set last.
        makeBundle(config().systemAppsDirectory(), "Odd.app", c.identifier, c.info);
        logs().clear();
        EXPECT_TRUE(scan(PLNScanSystemApps).empty()) << c.what;
        EXPECT_EQ(logs().contains("Failed to create PLNExecutableBundle instance for " +
                                  (config().systemAppsDirectory() / "Odd.app").string()),
                  c.logged)
            << c.what;
    }
}

// ---- what the scan visits, in which order

namespace {
// Keeps the visits in the order they come, since here the sequence itself is under test.
class OrderRecorder : public PLNFilesystemScannerDelegate {
public:
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& b, const std::shared_ptr<PLNBundleContainer>& c) override {
        seen.push_back(b->identifier().value_or("") + (c ? "@container" : ""));
        return {};
    }
    std::vector<std::string> seen;
};
}  // namespace

// Puts one matching bundle in each root used, so the expected lists show the order of the roots
// and not that of directory entries. The two strays are of the wrong kind for their folder and
// must not appear in any list.
TEST_F(ScannerTest, RootsAreVisitedInTheirOrderAndOnlyWhenAsked) {
    installInContainer("com.example.user");
    auto tunnel = *PLNBundleContainer::tempVPNPluginBundleContainerWithIdentifier("com.example.tunnel");
    makeBundle(tunnel->containerURL(), "Tunnel.vpnplugin", "com.example.tunnel");
    ASSERT_TRUE(tunnel->makeContainerLive());
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    makeBundle(config().internalAppsDirectory(), "Probe.app", "com.quillon.probe");
    makeBundle(config().internalFrameworksRootDirectory() / "Frameworks", "Kit.framework", "com.quillon.kit", {}, false);
    makeBundle(config().developerAppsDirectory(), "Tool.app", "com.quillon.tool");
    // Only bundles of their own kind count in each root.
    makeBundle(config().systemAppsDirectory(), "Stray.framework", "com.quillon.stray");
    makeBundle(config().internalFrameworksRootDirectory() / "Frameworks", "Stray.app", "com.quillon.strayapp", {}, false);

    struct Case {
        uint32_t options;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {PLNScanAll,
         {"com.example.user@container", "com.example.tunnel@container", "com.quillon.clock", "com.quillon.core",
          "com.quillon.probe", "com.quillon.kit", "com.quillon.tool"}},
        {PLNScanVPNPluginBundleContainers, {"com.example.tunnel@container"}},
        {PLNScanInternalApps, {"com.quillon.probe"}},
        {PLNScanFrameworks, {"com.quillon.kit"}},
        {PLNScanDiskImageApps | PLNScanBasilaneApps, {"com.quillon.core", "com.quillon.tool"}},
    };
    int previousMask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    for (const auto& c : cases) {
        // A fresh recorder per case, as seen only ever grows.
        auto r = std::make_shared<OrderRecorder>();
        PLNFilesystemScanner s(c.options);
        s.setDelegate(r);
        logs().clear();
        EXPECT_TRUE(s.performScan());
        // The order comes from the scanner and not from how the flags are written: disk image and
        // basilane apps together still give core before tool.
        EXPECT_EQ(r->seen, c.seen) << c.options;
        // The developer folder may be mentioned only when its flag is set, so a root that was not
        // asked for is not even opened and found empty.
        EXPECT_EQ(logs().contains("Scanning " + config().developerAppsDirectory().string()),
                  (c.options & PLNScanDiskImageApps) != 0)
            << c.options;
    }
    kestros::log::setlogmask(previousMask);
}

// The maps are read once while only Clock exists. The scan then has to refresh them before it
// calls the delegate, or the three apps added afterwards would be visited without being found in a
// map.
TEST_F(ScannerTest, AScanSeesBuiltInAppsAddedSinceTheMapsWereRead) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    ASSERT_TRUE(config().systemAppBundleIDToInfoMap());
    EXPECT_FALSE(config().systemAppBundleIDToInfoMap()->getDictionary("com.quillon.later"));
    (void)config().basilaneAppBundleIDToInfoMap();
    (void)config().internalAppBundleIDToInfoMap();
    makeBundle(config().systemAppsDirectory(), "Later.app", "com.quillon.later");
    makeBundle(config().basilaneDirectory(), "Core.app", "com.quillon.core");
    makeBundle(config().internalAppsDirectory(), "Probe.app", "com.quillon.probe");
    // The delegate looks the bundles up in the maps, as the registration rebuild does.
    struct MapLookup : PLNFilesystemScannerDelegate {
        Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& b, const std::shared_ptr<PLNBundleContainer>&) override {
            auto& config = PLNGlobalConfiguration::sharedInstance();
            std::string id = b->identifier().value_or("");
            // An identifier present in two maps would be noted twice, so the expected list also
            // shows that each app is in one map only.
            for (const auto& m : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap(),
                                  config.basilaneAppBundleIDToInfoMap()})
                if (m && m->getDictionary(id)) found.push_back(id);
            return {};
        }
        std::vector<std::string> found;
    };
    auto d = std::make_shared<MapLookup>();
    PLNFilesystemScanner s(PLNScanSystemApps | PLNScanBasilaneApps | PLNScanInternalApps);
    s.setDelegate(d);
    ASSERT_TRUE(s.performScan());
    std::sort(d->found.begin(), d->found.end());
    EXPECT_EQ(d->found, (std::vector<std::string>{"com.quillon.clock", "com.quillon.core", "com.quillon.later", "com.quillon.probe"}));
}

// ---- the program under the launcher -----------------------------------------------------------

class PlacerdProcessTest : public kestros::testing::ThreadedDeviceTest {};

// Runs the real program as a job of a real launcher and follows it through its log file. Nothing
// in the test asks for the job by name, so runAtLoad is what starts it.
TEST_F(PlacerdProcessTest, StartsAtLoadAndLogsTheInstalledBundles) {
    fs::path apps = root() / "Applications/Clock.app";
    fs::create_directories(apps);
    kestros::plist::writeFile(apps / "Info.plist",
                              Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.clock")}, {"CFBundleExecutable", Value("Exe")}}),
                              kestros::plist::Format::Xml);
    writeBytes(apps / "Exe", executable());
    kestros::launch::JobDescription job;
    job.label = "com.quillon.placerd";
    job.program = PLACERD_BINARY;
    job.arguments = {"placerd"};
    job.runAtLoad = true;
    job.exitTimeOut = 2;
    fs::path dir = root() / "System/Library/LaunchDaemons";
    fs::create_directories(dir);
    // The job has to be in the launcher's folder before the launcher starts.
    ASSERT_TRUE(kestros::plist::writeFile(dir / (job.label + ".plist"), job.toValue(), kestros::plist::Format::Xml));
    auto launcher = std::make_unique<kestros::launch::Launcher>();
    ASSERT_TRUE(launcher->start());
    // Reads the file anew on each call; before the program has created it the text is simply
    // empty.
    auto logText = [&] {
        std::ifstream in(root() / "var/log/com.quillon.placerd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    bool found = false;
    // Ends as soon as the line appears, or after 20 seconds with found still false, so that the
    // launcher is shut down in either case.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
        if (logText().find("Scan found 1 installed bundles") != std::string::npos) {
            found = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls a file another process writes
    }
    launcher->shutdownAndWait();
    EXPECT_TRUE(found) << logText();
    // The log is read again after the shutdown, so a line written later than the total still
    // counts.
    EXPECT_NE(logText().find("Found System App com.quillon.clock"), std::string::npos);
}

// Two ways for a migration to stop halfway. An app that cannot be read is passed over with
// success, whereas a data item that cannot be moved is an error; in both the old folder keeps its
// app link.
TEST_F(ScannerTest, MigrationKeepsTheOldFolderWhenTheAppCannotBeReadOrADataItemCannotMove) {
    fs::path sysApp = makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    sign(sysApp, "com.quillon.clock", Value::dictionary({{"com.quillon.private.security.container-required", Value(true)}}));
    fs::path d = config().oldContainerPath() / "clock";
    fs::create_directories(d / "Documents");
    std::ofstream(d / "Documents/note") << "n";
    fs::create_directories(d / "Library");
    fs::create_symlink(sysApp, d / "Clock.app");
    std::string id = "com.quillon.clock";
    ASSERT_EQ(::lsetxattr(d.c_str(), PLNContainerBundleIDAttribute, id.c_str(), id.size() + 1, 0), 0);
    auto& fm = PLNFileManager::defaultManager();

    // The map still names the app, but its bundle can no longer be read.
    ASSERT_TRUE(config().systemAppBundleIDToInfoMap());
    fs::rename(sysApp / "Info.plist", sysApp / "Info.plist.away");
    EXPECT_TRUE(PLNSystemAppDataContainerMigrator().migrateContainer(d));
    EXPECT_TRUE(logs().contains("Failed to create bundle for " + sysApp.string()));
    EXPECT_TRUE(fs::exists(d / "Documents/note"));
    EXPECT_TRUE(fs::is_symlink(d / "Clock.app"));
    fs::rename(sysApp / "Info.plist.away", sysApp / "Info.plist");

    // The second data item resists: the move stops there and the old folder and its link stay.
    fm.renameForTests = [](const char* from, const char* to) {
        if (fs::path(from).filename() == "Library") {
            errno = EACCES;
            return -1;
        }
        return ::rename(from, to);
    };
    logs().clear();
    auto st = PLNSystemAppDataContainerMigrator().migrateContainer(d);
    // Reset before the checks, so that the shared file manager renames normally again whatever
    // they find.
    fm.renameForTests = nullptr;
    EXPECT_FALSE(st);
    EXPECT_TRUE(logs().contains("Migrating app data for com.quillon.clock in " + d.string()));
    EXPECT_TRUE(fs::is_directory(d / "Library"));
    // The link has to outlast the failure: a folder without an app is skipped, so a later run
    // could not finish the move.
    EXPECT_TRUE(fs::is_symlink(d / "Clock.app"));
    EXPECT_FALSE(logs().contains("removing old container"));
}

// The test gives its only reference to the delegate away in setDelegate. Were the scanner to keep
// just a weak one, the delegate would be gone before the scan and the count would stay 0. The
// counter is shared separately, so it can be read whatever becomes of the delegate.
TEST_F(ScannerTest, ADelegateOnlyTheScannerHoldsStillHearsEveryBundle) {
    makeBundle(config().systemAppsDirectory(), "Clock.app", "com.quillon.clock");
    struct Counter : PLNFilesystemScannerDelegate {
        explicit Counter(std::shared_ptr<int> n) : n(std::move(n)) {}
        Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>&, const std::shared_ptr<PLNBundleContainer>&) override {
            ++*n;
            return {};
        }
        std::shared_ptr<int> n;
    };
    auto seen = std::make_shared<int>(0);
    PLNFilesystemScanner s(PLNScanSystemApps);
    s.setDelegate(std::make_shared<Counter>(seen));
    ASSERT_TRUE(s.performScan());
    EXPECT_EQ(*seen, 1);
}
