// The install driver: which installables a package gives and in what order, the stages it runs on
// them and what it always undoes at the end, the blacklist, the install locks and their wait, and
// the errors of discovery.
#include <thread>

#include "kestros/bundle/DataProtection.h"
#include "kestros/scene/ApplicationTerminationAssertion.h"
#include "placerd/daemon/service/PLNInstaller.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

// Stands in for whatever the driver made: records the stages it is asked to run and fails the one
// it is told to.
struct StageRecorder {
    std::mutex m;
    std::vector<std::string> calls;
    std::string failing;
    bool noRecords = false;
    void add(const std::string& s) {
        std::lock_guard l(m);
        calls.push_back(s);
    }
};

class RecordingInstallable : public PLNInstallable {
public:
    RecordingInstallable(const std::shared_ptr<PLNInstallable>& real, StageRecorder& recorder)
        : PLNInstallable(real->bundle(), real->stagingRootURL(), real->packageFormat(), real->userOptions()), r_(recorder) {}
    Status performPreflight() override { return stage("preflight"); }
    Status performVerification() override { return stage("verification"); }
    Status performInstallation() override { return stage("installation"); }
    Status postFlightInstallation() override { return stage("postflight"); }
    Status finalizeInstallation() override { return stage("finalize"); }
    Result<std::vector<PLNValue>> openrailDictionaries() override {
        if (auto st = stage("records"); !st) return st.error();
        if (r_.noRecords) return std::vector<PLNValue>{};
        return std::vector<PLNValue>{Value::dictionary({{"CFBundleIdentifier", Value(id())}})};
    }

private:
    std::string id() { return bundle()->identifier().value_or(""); }
    Status stage(const std::string& name) {
        r_.add(id() + " " + name);
        // Assertions and locks are held while the stages run.
        EXPECT_TRUE(kestros::scene::ApplicationTerminationAssertion::preventsLaunch(id()) ||
                    bundle()->bundleType() == PLNBundleTypeCarrierBundle);
        EXPECT_TRUE(PLNInstallationLockRecordExists(id()));
        if (name == r_.failing) return Error(PLNInstallerErrorDomain, 77, "Injected " + name + " failure");
        return {};
    }
    StageRecorder& r_;
};

class InstallDriverTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        timebase = PLNTimebase();
        PLNSetTimebaseForTests({1, 1});
    }
    void TearDown() override {
        PLNInstaller::setInstallableWrapperForTests(nullptr);
        PLNSetTimebaseForTests(timebase);
        ServiceTest::TearDown();
    }
    void recordStages() {
        PLNInstaller::setInstallableWrapperForTests([this](std::shared_ptr<PLNInstallable> real) {
            made.push_back(real->bundle()->identifier().value_or(""));
            return std::make_shared<RecordingInstallable>(real, recorder);
        });
    }
    fs::path carrierBundle(const fs::path& dir, const std::string& name, const std::string& id) {
        fs::path b = dir / name;
        fs::create_directories(b);
        kestros::plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value(id)}}), kestros::plist::Format::Xml);
        return b;
    }
    std::vector<PLNTransactionRecord> transactions() { return PLNTransactionLog::recordsForTests(); }
    bool transaction(const std::string& scenario, const std::string& id, const std::string& step, bool success) {
        for (auto& r : transactions())
            if (r.scenario == scenario && r.identifier == id && r.text == step && r.success == success) return true;
        return false;
    }

    StageRecorder recorder;
    std::vector<std::string> made;
    PLNTimebaseInfo timebase;
};

TEST_F(InstallDriverTest, VPNPluginsRunFirstAndTheOthersKeepTheirOrder) {
    recordStages();
    fs::path payload = inbox / "mixed/Payload";
    for (const char* n : {"a", "b", "c"}) carrierBundle(payload, std::string("Carrier") + n + ".bundle", std::string("com.carrier.") + n);
    AppSpec vpn;
    vpn.identifier = "com.example.tunnel";
    makeApp(payload, vpn, *identity, "Tunnel.vpnplugin");
    auto a = install(inbox / "mixed");
    ASSERT_FALSE(a.error) << a.error->description();
    ASSERT_EQ(made.size(), 4u);
    std::vector<std::string> order = {"com.example.tunnel"};
    for (auto& id : made)
        if (id != "com.example.tunnel") order.push_back(id);
    std::vector<std::string> ran;
    for (auto& c : recorder.calls)
        if (c.ends_with(" preflight")) ran.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(ran, order);
    // Every installable ran all its stages, in the fixed order, one after the other.
    std::vector<std::string> expected;
    for (auto& id : order)
        for (const char* s : {"preflight", "verification", "installation", "postflight", "finalize", "records"})
            expected.push_back(id + " " + s);
    EXPECT_EQ(recorder.calls, expected);
    ASSERT_TRUE(a.result.getArray("InstalledAppInfoArray"));
    EXPECT_EQ(a.result.getArray("InstalledAppInfoArray")->size(), 4u);
    EXPECT_TRUE(transaction("Install (Unknown)", "com.example.tunnel", "End", true));
}

TEST_F(InstallDriverTest, AFailingStageEndsTheRequestAndEverythingIsUndone) {
    struct Case {
        const char* stage;
        const char* log;
    } cases[] = {
        {"preflight", "Preflight stage failed"},     {"verification", "Verification stage failed"},
        {"installation", "Installation stage failed"}, {"postflight", "Postflight stage failed"},
        {"finalize", "Finalize stage failed"},       {"records", "Failed to get app-registration records"},
    };
    recordStages();
    for (auto& c : cases) {
        SCOPED_TRACE(c.stage);
        recorder.calls.clear();
        recorder.failing = c.stage;
        PLNTransactionLog::clearForTests();
        auto a = install(appPackage({}));
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), 77) << a.error->description();
        EXPECT_NE(a.error->description().find(std::string("Injected ") + c.stage), std::string::npos);
        EXPECT_EQ(recorder.calls.back(), std::string("com.example.watch ") + c.stage) << "no stage runs after the failing one";
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_TRUE(transaction("Install (Unknown)", "com.example.watch", "Begin", true));
        EXPECT_TRUE(transaction("Install (Unknown)", "com.example.watch", "End", false));
        EXPECT_FALSE(transaction("Install (Unknown)", "com.example.watch", "End", true));
        EXPECT_TRUE(stagingEmpty());
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
        EXPECT_FALSE(kestros::scene::ApplicationTerminationAssertion::preventsLaunch("com.example.watch"));
    }
}

TEST_F(InstallDriverTest, AnInstallWithoutRecordsAnswersAnEmptyReceipt) {
    recordStages();
    recorder.noRecords = true;
    carrierBundle(inbox / "carrier/Payload", "Carrier.bundle", "com.carrier.example");
    auto a = install(inbox / "carrier");
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(a.result.size(), 0u);
    EXPECT_TRUE(transaction("Install (Unknown)", "com.carrier.example", "End", true));
}

TEST_F(InstallDriverTest, TheBlacklistIsSkippedOnlyWhenAsked) {
    recordStages();
    AppSpec s;
    s.identifier = "com.quillon.LegacySoftwareUpdate";
    auto refused = install(appPackage(s, "black"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 7);
    EXPECT_NE(refused.error->description().find("Found blacklisted app in identifiers to be installed: com.quillon.LegacySoftwareUpdate"),
              std::string::npos);
    EXPECT_TRUE(recorder.calls.empty()) << "no stage runs for a blacklisted app";
    EXPECT_TRUE(stagingEmpty());
    auto skipped = install(appPackage(s, "black2"), Value::dictionary({{"SkipBlacklist", Value(true)}}));
    ASSERT_FALSE(skipped.error) << skipped.error->description();
    EXPECT_FALSE(recorder.calls.empty());
    // A false value is the default.
    auto notSkipped = install(appPackage(s, "black3"), Value::dictionary({{"SkipBlacklist", Value(false)}}));
    ASSERT_TRUE(notSkipped.error);
    EXPECT_EQ(notSkipped.error->code(), 7);
}

TEST_F(InstallDriverTest, ASecondInstallOfTheSameAppWaitsForTheLockAndCountsTheWait) {
    // The wait is read in clock units and turned into time by the time base start-up read; without
    // one every duration reads 0.
    struct Case {
        const char* name;
        kestros::time::Timebase clockUnits;
        PLNTimebaseInfo readAtStartup;
        const char* logged;
    } cases[] = {
        {"a time base of 125/3", {125, 3}, {125, 3}, "Waiting: 5.00s"},
        {"no time base", {125, 3}, {0, 1}, "Waiting: 0.00s"},
    };
    recordStages();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock().setTimebase(c.clockUnits);
        PLNSetTimebaseForTests(c.readAtStartup);
        {
            std::lock_guard l(progressMutex);
            progress.clear();
        }
        recorder.calls.clear();
        logs().clear();
        fs::path pkg = appPackage({});
        lock_identifiers_for_writing(std::vector<std::string>{"com.example.watch"});  // an install that runs now
        Answer a;
        std::thread second([&] { a = install(pkg); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (PLNInstallationLockCountsNow().identifierWriterCount < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(PLNInstallationLockCountsNow().identifierWriterCount, 2);
        auto s = statuses();
        EXPECT_EQ(s.back(), "TakingInstallLock 20");
        EXPECT_TRUE(recorder.calls.empty()) << "nothing runs before the lock is had";
        // The app is kept from running while its install waits.
        EXPECT_TRUE(kestros::scene::ApplicationTerminationAssertion::preventsLaunch("com.example.watch"));
        clock().advance(std::chrono::seconds(5));
        unlock_identifiers(std::vector<std::string>{"com.example.watch"});
        second.join();
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    }
}

TEST_F(InstallDriverTest, DiscoveryRefusesWhatCannotBeInstalled) {
    ASSERT_FALSE(install(appPackage({})).error);  // com.example.watch is installed
    const Value placeholder("Placeholder");
    const Value yes(true);
    auto delta = [&](const std::string& folder, const std::string& id, bool asFolder) {
        AppSpec s;
        s.identifier = id;
        fs::path pkg = appPackage(s, folder);
        fs::path manifest = pkg / ("com.quillon.deltainstallcommands." + id);
        if (asFolder) fs::create_directories(manifest);
        else writeText(manifest, "zqvD\n1\n1 1.0\nxEOF\n");
        return pkg;
    };
    // An installed placeholder of another app.
    AppSpec ph;
    ph.identifier = "com.example.shadow";
    ASSERT_FALSE(install(appPackage(ph, "ph"), Value::dictionary({{"PackageType", placeholder}})).error);
    ASSERT_TRUE(installed("com.example.shadow")->bundle()->isPlaceholder());

    struct Case {
        const char* name;
        std::function<fs::path()> make;
        Value options;
        int64_t code;
        const char* legacy;
        const char* message;
        const char* ending = nullptr;
    } cases[] = {
        {"downgrade without the placeholder type", [&] { return appPackage({}, "d1"); },
         Value::dictionary({{"DowngradeToPlaceholder", yes}}), 25, nullptr,
         "kInstallOptionDowngradeToPlaceholder doesn't make sense if the value of kPackageTypeKey is not kPackageTypePlaceholder (was Customer)"},
        {"downgrade of an app that is not installed", [&] { AppSpec s; s.identifier = "com.example.absent"; return appPackage(s, "d2"); },
         Value::dictionary({{"DowngradeToPlaceholder", yes}, {"PackageType", placeholder}}), 26, nullptr,
         "Application com.example.absent not found to downgrade to placeholder."},
        {"a delta for an app that is not installed", [&] { return delta("p0", "com.example.absent", false); }, Value::dictionary({}), 8,
         "PackagePatchFailed", "Delta patch submitted for application com.example.absent that's not installed. Failing."},
        {"a delta for a placeholder", [&] { return delta("p1", "com.example.shadow", false); }, Value::dictionary({}), 8,
         "PackagePatchFailed", "Delta patch submitted for application com.example.shadow that's just a placeholder. Failing."},
        {"a delta that is a placeholder", [&] { return delta("p2", "com.example.watch", false); },
         Value::dictionary({{"DowngradeToPlaceholder", yes}, {"PackageType", placeholder}}), 25, nullptr,
         "Delta patch supplied with kPackageTypeKey = kPackageTypePlaceholder. This doesn't make sense."},
        // The mode is written as the installer always wrote it, with "hu" after the octal digits.
        {"a delta manifest that is a folder", [&] { return delta("p3", "com.example.watch", true); }, Value::dictionary({}), 8,
         "PackagePatchFailed", "Delta patch submitted for application com.example.watch was not a file (was 040", "hu). Failing."},
        {"a payload that is a file", [&] { writeText(inbox / "pf/Payload", "not a folder"); return inbox / "pf"; },
         Value::dictionary({}), 6, "PackageInspectionFailed", "Failed to inspect package at "},
        {"a payload without bundles", [&] { fs::create_directories(inbox / "none/Payload/Docs"); return inbox / "none"; },
         Value::dictionary({}), 6, "PackageInspectionFailed", "No installable items found at "},
        {"an app of a kind that is never installed", [&] {
             AppSpec s;
             s.identifier = "com.example.basil";
             makeApp(PLNGlobalConfiguration::sharedInstance().basilaneDirectory(), s, *identity, "Basil.app");
             PLNGlobalConfiguration::sharedInstance().reScanBasilaneApps();
             return appPackage(s, "basil"); }, Value::dictionary({}), 4, nullptr, "Got unexpected bundle type 5 at "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = install(c.make(), c.options);
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        if (c.legacy) {
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
        }
        EXPECT_NE(a.error->description().find(c.message), std::string::npos) << a.error->description();
        if (c.ending) {
            EXPECT_TRUE(a.error->localizedDescription().ends_with(c.ending)) << a.error->localizedDescription();
        }
        EXPECT_TRUE(stagingEmpty());
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    }
    EXPECT_FALSE(installed("com.example.watch")->bundle()->isPlaceholder());

    // A bundle that cannot be read ends the inspection with its own error, before any lock.
    fs::create_directories(inbox / "unreadable/Payload/Broken.app");
    logs().clear();
    {
        std::lock_guard l(progressMutex);
        progress.clear();
    }
    auto a = install(inbox / "unreadable");
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(logs().contains("Failed to create bundle for "));
    auto reported = [&](const std::string& status) {
        auto s = statuses();
        return std::any_of(s.begin(), s.end(), [&](const std::string& x) { return x.starts_with(status + " "); });
    };
    EXPECT_TRUE(reported("InspectingPackage"));
    EXPECT_FALSE(reported("TakingInstallLock"));
    EXPECT_TRUE(stagingEmpty());
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

TEST_F(InstallDriverTest, AManifestThatCannotBeLookedAtLeavesNoInstallableAndIsTheCause) {
    // The manifest's name runs past the longest file name while the identifier itself is valid.
    AppSpec s;
    s.identifier = "com.example." + std::string(230, 'x');
    s.applicationIdentifier = "TEAM." + s.identifier;
    auto a = install(appPackage(s, "long"));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 6) << a.error->description();
    EXPECT_NE(a.error->description().find("No installable items found at "), std::string::npos);
    EXPECT_TRUE(logs().contains("Failed to determine if manifest exists at path "));
    ASSERT_TRUE(a.error->underlying());
    EXPECT_EQ(a.error->underlying()->code(), ENAMETOOLONG);
}

TEST_F(InstallDriverTest, ScenariosOfPlaceholdersAndUpgrades) {
    const Value placeholder("Placeholder");
    auto scenarioOf = [&](const fs::path& pkg, Value options) {
        PLNTransactionLog::clearForTests();
        auto a = install(pkg, options);
        EXPECT_FALSE(a.error) << a.error->description();
        for (auto& r : transactions())
            if (r.text == "Begin" && r.identifier == "com.example.watch") return r.scenario;
        return std::string("none");
    };
    EXPECT_EQ(scenarioOf(appPackage({}, "1"), Value::dictionary({})), "Install (New)");
    AppSpec v2;
    v2.version = "2";
    EXPECT_EQ(scenarioOf(appPackage(v2, "2"), Value::dictionary({})), "Install (Upgrade)");
    AppSpec v3;
    v3.version = "3";
    EXPECT_EQ(scenarioOf(appPackage(v3, "3"), Value::dictionary({{"PackageType", placeholder}})), "Install (Parallel Placeholder)");
    // With the downgrade option the app itself is replaced by a placeholder.
    AppSpec v4;
    v4.version = "4";
    EXPECT_EQ(scenarioOf(appPackage(v4, "4"), Value::dictionary({{"PackageType", placeholder}, {"DowngradeToPlaceholder", Value(true)}})),
              "Install (Placeholder)");
    EXPECT_TRUE(logs().contains("Downgrading com.example.watch to a placeholder."));
    EXPECT_TRUE(installed("com.example.watch")->bundle()->isPlaceholder());
    AppSpec v5;
    v5.version = "5";
    EXPECT_EQ(scenarioOf(appPackage(v5, "5"), Value::dictionary({{"PackageType", placeholder}})), "Install (Placeholder Upgrade)");
    AppSpec v6;
    v6.version = "6";
    EXPECT_EQ(scenarioOf(appPackage(v6, "6"), Value::dictionary({})), "Install (New)") << "a placeholder counts as not installed";
    EXPECT_FALSE(installed("com.example.watch")->bundle()->isPlaceholder());
}

TEST_F(InstallDriverTest, AnEmptyBundleContainerIsRemovedAndTheAppInstalledAfresh) {
    auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.watch");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->makeContainerLive());
    PLNTransactionLog::clearForTests();
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("Found existing bundle container for com.example.watch but it didn't contain a bundle."));
    EXPECT_TRUE(transaction("Install (New)", "com.example.watch", "Begin", true));
    EXPECT_TRUE(installed("com.example.watch")->bundle());
}

TEST_F(InstallDriverTest, AParallelPlaceholderReplacesTheLastOneAndLeavesTheAppsContainersAlone) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto app = installed("com.example.watch");
    fs::path appPath = app->bundle()->bundleURL();
    auto data = app->bundle()->dataContainer();
    ASSERT_TRUE(data);
    (*data)->setContentProtectionClass(2);
    fs::path dataPath = (*data)->containerURL();
    const Value placeholder = Value::dictionary({{"PackageType", Value("Placeholder")}});
    AppSpec first;
    first.version = "5";
    first.files = {{"first.txt", "1"}};
    ASSERT_FALSE(install(appPackage(first, "ph1"), placeholder).error);
    auto counters = kestros::metrics::recorder().counters();
    touchSyncMarker();  // the list is kept only while the device synchronises
    PLNUninstalledAppList::sharedList().addIdentifier("com.example.watch");
    ASSERT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    AppSpec second;
    second.version = "6";
    second.files = {{"second.txt", "2"}};
    auto a = install(appPackage(second, "ph2"), placeholder);
    ASSERT_FALSE(a.error) << a.error->description();
    fs::path aside = installed("com.example.watch")->containerURL() / "com.quillon.placerixation.placeholder";
    EXPECT_TRUE(fs::exists(aside / "second.txt"));
    EXPECT_FALSE(fs::exists(aside / "first.txt")) << "the older placeholder is replaced";
    // The records describe the installed app, which is where it was with its data.
    auto records = a.result.getArray("InstalledAppInfoArray");
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ((*records)[size_t(0)].getString("Path"), appPath.string());
    EXPECT_EQ((*records)[size_t(0)].getString("ParallelPlaceholderPath"), aside.string());
    EXPECT_FALSE((*records)[size_t(0)].get("IsPlaceholder"));
    auto now = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)->containerURL(), dataPath);
    EXPECT_EQ((*now)->contentProtectionClass(), 2);
    EXPECT_EQ(kestros::metrics::recorder().counters(), counters) << "no install or update is counted";
    EXPECT_FALSE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Installing parallel placeholder"));
}

TEST_F(InstallDriverTest, AnIncomingAppWhoseProtectionCannotBeChangedIsCode55) {
    fs::path pkg = appPackage({});
    kestros::bundle::setDeviceLocked(true);
    auto a = install(pkg);
    kestros::bundle::setDeviceLocked(false);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 55) << a.error->description();
    EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "PackageInspectionFailed");
    EXPECT_NE(a.error->localizedDescription().find("Failed to change content protection class on "), std::string::npos);
    EXPECT_NE(a.error->localizedDescription().find(" from 0 to 4: "), std::string::npos) << a.error->localizedDescription();
    ASSERT_TRUE(a.error->underlying());
    EXPECT_EQ(a.error->underlying()->code(), 35);
    EXPECT_EQ(a.error->underlying()->localizedDescription(), "Device was locked so changing data protection was not possible.");
    // A POSIX error of its own, made where it happened.
    EXPECT_EQ(a.error->underlying()->domain(), PLNPOSIXErrorDomain);
    EXPECT_TRUE(a.error->underlying()->stringInfo(Error::kFunctionNameKey));
    EXPECT_TRUE(a.error->underlying()->integerInfo(Error::kSourceFileLineKey));
    EXPECT_TRUE(stagingEmpty());
}

// The helper stages the package and the configured staging root is gone before the driver looks.
class LosingStagingHelper : public PLNHelperService {
public:
    void stageItem(std::string url, PLNResultReply reply) override {
        PLNHelperService::stageItem(url, [reply](PLNValue result, PLNValue error) {
            fs::path staged = PLNPathFromFileURL(result).value_or(fs::path());
            fs::path root = PLNGlobalConfiguration::sharedInstance().stagingRoot();
            fs::path moved = root.parent_path() / "elsewhere";
            fs::rename(root, moved);
            writeText(root, "in the way");
            reply(PLNValue(PLNFileURLString(moved / fs::relative(staged, root))), error);
        });
    }
};

TEST_F(InstallDriverTest, NoStagingRootIsCode4) {
    PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<LosingStagingHelper>());
    auto a = install(appPackage({}));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 4) << a.error->description();
    EXPECT_EQ(a.error->localizedDescription(), "Failed to get staging root path");
    fs::path root = PLNGlobalConfiguration::sharedInstance().stagingRoot();
    fs::path elsewhere = root.parent_path() / "elsewhere";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the staged package is still removed";
    fs::remove(root);
}

}  // namespace

namespace {
using namespace servicetest;

TEST_F(InstallDriverTest, ARegularFileIsHandedToTheExtractionWhateverItStartsWith) {
    struct Case {
        const char* name;
        std::string content;
        const char* noted;  // nullptr: nothing noted about its start
    };
    const Case cases[] = {
        {"text", "not a zip at all", "File starts with 0x6e6f7420; expected 0x504b0304"},
        {"too short", "PK", "Failed to read 4 bytes (got 2) from start of "},
        {"a zip header and nothing else", std::string("PK\x03\x04", 4) + "broken", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        writeText(inbox / "package.zqv", c.content);
        auto a = install(inbox / "package.zqv");
        ASSERT_TRUE(a.error);
        EXPECT_NE(a.error->code(), 3) << "refused before the extraction: " << a.error->description();
        EXPECT_TRUE(logs().contains("Failed to extract archive: "));
        if (c.noted) {
            EXPECT_TRUE(logs().contains(c.noted));
            EXPECT_TRUE(logs().contains("doesn't appear to be a zip archive"));
        } else {
            EXPECT_FALSE(logs().contains("doesn't appear to be a zip archive"));
        }
        EXPECT_TRUE(stagingEmpty());
    }
}

}  // namespace

namespace {
using namespace servicetest;

TEST_F(InstallDriverTest, AParallelPlaceholderThatCannotBeSetAsideIsCode20) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto app = installed("com.example.watch");
    ASSERT_TRUE(app);
    fs::path staging = inbox / "aside";
    struct Case {
        const char* name;
        bool bundleGone;  // the incoming placeholder vanished before it was moved
        bool withContainer;
        const char* message;
    } cases[] = {
        {"no installed container", false, false, "Could not create placeholder URL for "},
        {"nothing to move", true, true, "Could not move "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path incoming = makeApp(staging / c.name, {.version = "9"}, *identity);
        auto bundle = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(incoming);
        ASSERT_TRUE(bundle) << bundle.error().description();
        // Whatever the options say, it is a placeholder install that leaves existing containers alone.
        PLNInstallableParallelPlaceholder placeholder(*bundle, staging, PLNPackageDirectory,
                                                      Value::dictionary({{"PackageType", Value("Customer")}}),
                                                      c.withContainer ? app : nullptr);
        EXPECT_TRUE(placeholder.isPlaceholderInstall());
        EXPECT_FALSE(placeholder.modifyExistingContainers());
        if (c.bundleGone) fs::remove_all(incoming);
        auto st = placeholder.performInstallation();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 20) << st.error().description();
        EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "ApplicationMoveFailed");
        EXPECT_TRUE(st.error().localizedDescription().starts_with(std::string(c.message) + incoming.string()))
            << st.error().localizedDescription();
        if (c.bundleGone) {
            EXPECT_TRUE(st.error().underlying()) << "the move's own error lies beneath";
        }
        EXPECT_EQ(placeholder.bundle()->bundleURL(), incoming) << "the installable still names the incoming bundle";
    }
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), app->bundle()->bundleURL());
}

}  // namespace

namespace {
using namespace servicetest;

// Stages the package as the helper does and then changes what was staged before the driver looks.
class ChangingStagingHelper : public PLNHelperService {
public:
    explicit ChangingStagingHelper(std::function<void(const fs::path&)> change) : change_(std::move(change)) {}
    void stageItem(std::string url, PLNResultReply reply) override {
        PLNHelperService::stageItem(url, [this, reply](PLNValue result, PLNValue error) {
            if (auto staged = PLNPathFromFileURL(result)) change_(*staged);
            reply(result, error);
        });
    }

private:
    std::function<void(const fs::path&)> change_;
};

TEST_F(InstallDriverTest, PackagesRefusedBeforeExtractionNameTheStagedPath) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* legacy;  // nullptr: none
        std::string messageStart, messageEnd;
        int underlying = 0;  // the system error beneath, when there is one
    } cases[] = {
        {"an empty file", [&] { writeText(inbox / "empty.zqv", ""); return inbox / "empty.zqv"; }, "PackageExtractionFailed",
         "Archive we've been requested to install at ", " is 0 bytes. That can't be a valid zqv."},
        {"an incomplete download", [&] {
             writeText(inbox / "partial.zqv", "PK\x03\x04...");
             setxattr((inbox / "partial.zqv").c_str(), "user.com.quillon.streamingzip.incomplete_extraction", "1", 1, 0);
             return inbox / "partial.zqv"; }, "PackageInspectionFailed",
         "Archive we've been requested to install at ", " is an incomplete download."},
        {"a named pipe", [&] {
             // The helper takes only files and folders; a pipe can still stand there when the driver looks.
             PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<ChangingStagingHelper>([](const fs::path& staged) {
                 fs::remove_all(staged);
                 EXPECT_EQ(mkfifo(staged.c_str(), 0644), 0);
             }));
             writeText(inbox / "pipe", "x");
             return inbox / "pipe"; }, nullptr,
         "Unrecognized package file type 010", ""},
        {"a package gone after staging", [&] {
             PLNHelperServiceClient::setInProcessServiceForTests(
                 std::make_shared<ChangingStagingHelper>([](const fs::path& staged) { fs::remove_all(staged); }));
             return appPackage({}, "gone"); }, nullptr,
         "Can't stat ", ": No such file or directory", ENOENT},
    };
    fs::path stagingRoot = PLNGlobalConfiguration::sharedInstance().stagingRoot();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path package = c.make();
        auto a = install(package);
        PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<PLNHelperService>());
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), 3) << a.error->description();
        EXPECT_EQ(a.error->stringInfo("LegacyErrorString"), c.legacy ? std::optional<std::string>(c.legacy) : std::nullopt);
        // The path named is the staged copy, not the client's.
        auto named = a.error->stringInfo("PathArgument");
        ASSERT_TRUE(named);
        EXPECT_TRUE(fs::path(*named).parent_path().parent_path() == stagingRoot) << *named;
        EXPECT_EQ(fs::path(*named).filename(), package.filename());
        const std::string text = a.error->localizedDescription();
        EXPECT_TRUE(text.starts_with(c.messageStart)) << text;
        EXPECT_TRUE(text.ends_with(c.messageEnd)) << text;
        if (c.messageStart.starts_with("Archive") || c.messageStart.starts_with("Can't")) {
            EXPECT_NE(text.find(*named), std::string::npos) << text;
        }
        if (c.underlying) {
            ASSERT_TRUE(a.error->underlying());
            EXPECT_EQ(a.error->underlying()->code(), c.underlying);
        }
        EXPECT_TRUE(stagingEmpty());
    }
}

TEST_F(InstallDriverTest, APackageTheHelperCannotTakeOverIsCode103) {
    auto a = install(inbox / "nothing-here");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 103) << a.error->description();
    ASSERT_TRUE(a.error->underlying()) << "the helper's error lies beneath";
    EXPECT_TRUE(a.error->localizedDescription().starts_with("Failed to transfer ownership of path " + (inbox / "nothing-here").string() +
                                                            " to placerd : "))
        << a.error->localizedDescription();
    auto s = statuses();
    EXPECT_TRUE(std::none_of(s.begin(), s.end(), [](const std::string& x) { return x.starts_with("CreatingStagingDirectory"); }));
}

}  // namespace
