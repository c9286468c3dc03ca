// The installation service in one process: the client connection's gates and argument tests, the
// install pipeline with the helper answering in-process, delta updates, uninstall, the uninstalled
// list, safe harbors, developer disk images, disk usage and start-up.
#include <sys/xattr.h>
#include <utime.h>

#include <future>

#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNArchitecture.h"
#include "placerd/daemon/service/PLNClientConnection.h"
#include "placerd/daemon/service/PLNHelperService.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNInstallable.h"
#include "placerd/daemon/service/PLNServices.h"
#include "placerd/daemon/service/PLNStartup.h"
#include "placerd/daemon/service/PLNTransactionLog.h"
#include "placerd/daemon/service/tests/ServiceTestSupport.h"

namespace {

using namespace servicetest;
using kestros::plist::Dictionary;

const Value kAllOperations = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"), Value("LookupUninstalled"),
                                           Value("ClearUninstalled"), Value("CopyInstalledAppsForOpenrail"),
                                           Value("CopyDiskUsageForOpenrail"), Value("RegisterSafeHarbor"), Value("RemoveSafeHarbor"),
                                           Value("CopySafeHarbors"), Value("SnapshotVNKApp"), Value("InstallForDataMigrator"),
                                           Value("CopyInstalledDeveloperAppsForOpenrail")});

struct Answer {
    Value result;
    std::optional<kestros::Error> error;
};

class ServiceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        authority = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*authority));
        identity = *cs::issueIdentity(*authority, "CN=Test Developer");
        PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<PLNHelperService>());
        peer = std::make_shared<PLNClientConnection::TestPeer>();
        peer->allowedSPI = kAllOperations;
        peer->progress = [this](const Value& r) {
            std::lock_guard l(progressMutex);
            progress.push_back(r);
        };
        client = std::make_shared<PLNClientConnection>();
        client->setTestPeerForTests(peer);
        kestros::metrics::recorder().clear();
        PLNTransactionLog::clearForTests();
        inbox = kestros::root::path("/var/mobile/Media/Downloads");
        fs::create_directories(inbox);
    }
    void TearDown() override {
        drain();
        PLNHelperServiceClient::setInProcessServiceForTests(nullptr);
        PLNInstallableBundle::setFailAfterSwapForTests(false);
        PLNUninstallNotifier::setDestroyForTests(nullptr);
        client.reset();
        ThreadedDeviceTest::TearDown();
    }

    // The device path of a host path under the root, as a client names it.
    std::string devicePath(const fs::path& p) { return "/" + fs::relative(p, root()).string(); }

    Answer install(const fs::path& package, Value options = Value::dictionary({})) {
        std::promise<Answer> done;
        client->installPath(Value(devicePath(package)), options,
                            [&](Value r, Value e) { done.set_value({r, PLNErrorFromValue(e)}); });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        drain();
        return f.get();
    }
    Answer uninstall(Value ids, Value options = Value::dictionary({})) {
        Answer a;
        client->uninstallIdentifiers(ids, options, [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
        drain();
        return a;
    }
    fs::path appPackage(const AppSpec& spec, const std::string& folder = "pkg") {
        fs::path dir = inbox / folder / "Payload";
        fs::remove_all(inbox / folder);
        makeApp(dir, spec, *identity);
        return inbox / folder;
    }
    std::shared_ptr<PLNBundleContainer> installed(const std::string& id) {
        auto c = PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
        return c ? *c : nullptr;
    }
    std::vector<std::string> statuses() {
        std::lock_guard l(progressMutex);
        std::vector<std::string> out;
        for (auto& p : progress) out.push_back(p.getString("Status").value_or("") + " " + std::to_string(p.getInt("PercentComplete").value_or(-1)));
        return out;
    }
    bool stagingEmpty() {
        auto dir = PLNGlobalConfiguration::sharedInstance().stagingRoot();
        return fs::is_empty(dir);
    }
    void touchSyncMarker() {
        fs::path marker = kestros::root::path("/var/mobile/Library/ApplicationSync");
        fs::create_directories(marker);
        utime(marker.c_str(), nullptr);
    }

    std::optional<cs::Authority> authority;
    std::optional<cs::SigningIdentity> identity;
    std::shared_ptr<PLNClientConnection::TestPeer> peer;
    std::shared_ptr<PLNClientConnection> client;
    std::mutex progressMutex;
    std::vector<Value> progress;
    fs::path inbox;
};

// ---- gates and argument tests ----------------------------------------------------------------

TEST_F(ServiceTest, EntitlementGateNamesExactlyTheOperationsGranted) {
    struct Case {
        const char* name;
        std::optional<Value> granted;
        bool installAllowed, uninstallAllowed;
    } cases[] = {
        {"one operation as a string", Value("InstallForOpenrail"), true, false},
        {"an array", Value::array({Value("UninstallForOpenrail"), Value("InstallForOpenrail")}), true, true},
        {"an array of something else", Value::array({Value(int64_t(1))}), false, false},
        {"no entitlement", std::nullopt, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->allowedSPI = c.granted;
        EXPECT_EQ(!client->validateEntitlement("InstallForOpenrail"), c.installAllowed);
        auto e = client->validateEntitlement("UninstallForOpenrail");
        EXPECT_EQ(!e, c.uninstallAllowed);
        if (e) {
            EXPECT_EQ(e->code(), 2);
            EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "NotEntitled");
        }
    }
}

TEST_F(ServiceTest, GatedOptionsNeedTheirEntitlementWhateverTheirValue) {
    peer->allowedSPI = Value("InstallForOpenrail");
    auto a = install(inbox / "nothing", Value::dictionary({{"VerifyForMigrator", Value(false)}}));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 2);
    EXPECT_NE(a.error->localizedDescription().find("InstallForDataMigrator"), std::string::npos);
}

TEST_F(ServiceTest, ArgumentsOfTheWrongTypeAreCode25) {
    std::optional<kestros::Error> e;
    client->installPath(Value(int64_t(3)), Value::dictionary({}), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 25);
    EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "MissingPackagePath");

    client->uninstallIdentifiers(Value::array({Value("a"), Value(int64_t(1))}), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    EXPECT_EQ(e->code(), 25);
    for (int64_t type : {0, 14}) {
        e.reset();
        client->listSafeHarbors(Value(type), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->localizedDescription(), "Container type parameter did not correspond to a defined container content class.");
    }
    // Class 13 passes the argument test and is refused by the safe harbors themselves.
    client->listSafeHarbors(Value(int64_t(13)), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    EXPECT_EQ(e->localizedDescription(), "Safe harbors are not supported for container type 13");
    // An empty identifier list reaches the uninstaller.
    auto a = uninstall(Value::array({}));
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(a.result.getArray("UninstalledAppInfoArray"));
}

TEST_F(ServiceTest, CapabilityCheckNeedsNoEntitlementAndAnswersBogusInputWithoutError) {
    peer->allowedSPI.reset();
    Answer a;
    client->checkCapabilities(Value(int64_t(5)), Value(), [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.result.getBool("CapabilitiesMatch"), false);
    EXPECT_TRUE(a.result.getDictionary("MismatchedCapabilities")->get("Bogus Capabilities Key"));
}

TEST_F(ServiceTest, ProgressNeverGoesDownOnOneConnection) {
    client->sendProgressWithStatus("InstallingApplication", 60);
    client->sendProgressWithStatus("CreatingStagingDirectory", 5);
    client->sendProgressWithStatus("TakingInstallLock");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"InstallingApplication 60", "CreatingStagingDirectory 60", "TakingInstallLock 60"}));
}

// ---- installs ---------------------------------------------------------------------------------

TEST_F(ServiceTest, InstallsASignedWristAppWithProgressInOrder) {
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"CreatingStagingDirectory 5", "ExtractingPackage 15", "InspectingPackage 20",
                                                    "TakingInstallLock 20", "PreflightingApplication 30", "VerifyingApplication 40",
                                                    "CreatingContainer 50", "InstallingApplication 60", "PostflightingApplication 70",
                                                    "SandboxingApplication 80", "GeneratingApplicationMap 90"}));
    auto records = a.result.getArray("InstalledAppInfoArray");
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    const Value& r = (*records)[size_t(0)];
    EXPECT_EQ(r.getString("CFBundleIdentifier"), "com.example.watch");
    EXPECT_EQ(r.getString("ApplicationType"), "User");
    ASSERT_TRUE(r.getString("Container"));
    EXPECT_EQ(r.getDictionary("EnvironmentVariables")->getString("HOME"), r.getString("Container"));
    auto c = installed("com.example.watch");
    ASSERT_TRUE(c && c->bundle());
    EXPECT_EQ(r.getString("Path"), c->bundle()->bundleURL().string());
    EXPECT_TRUE(logs().contains("Install Successful; Staging: "));
    EXPECT_EQ(kestros::metrics::recorder().counters()["InstallCount.com.example.watch"], 1);
    EXPECT_TRUE(stagingEmpty());
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
    EXPECT_FALSE(fs::exists(inbox / "pkg")) << "the package was taken over";
}

TEST_F(ServiceTest, AFifthInstallWaitsForOneOfTheFourSlots) {
    ASSERT_EQ(PLNGlobalConfiguration::sharedInstance().nSimultaneousInstallations(), 4);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back("com.example.app" + std::to_string(i));
    lock_identifiers_for_writing(ids);  // every install waits at its lock
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    std::vector<std::shared_ptr<PLNClientConnection>> clients;
    auto start = [&](int i) {
        AppSpec spec;
        spec.identifier = ids[size_t(i)];
        fs::path pkg = appPackage(spec, "slot" + std::to_string(i));
        auto c = std::make_shared<PLNClientConnection>();
        c->setTestPeerForTests(peer);
        clients.push_back(c);
        return [this, c, pkg, &m, &cv, &answered] {
            c->installPath(Value(devicePath(pkg)), Value(), [&](Value, Value) {
                std::lock_guard l(m);
                ++answered;
                cv.notify_all();
            });
        };
    };
    std::vector<std::function<void()>> calls;
    for (int i = 0; i < 5; ++i) calls.push_back(start(i));
    for (int i = 0; i < 4; ++i) calls[size_t(i)]();  // each takes a slot and returns
    std::thread fifth(calls[4]);                      // waits on its caller's queue for a slot
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PLNClientConnection::installsWaitingForASlotForTests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(PLNClientConnection::installsWaitingForASlotForTests(), 1);
    unlock_identifiers(ids);
    fifth.join();
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return answered == 5; }));
    l.unlock();
    drain();
    for (auto& id : ids) EXPECT_TRUE(installed(id)) << id;
}

TEST_F(ServiceTest, PackageFormatsZipBareBundleAndPayloadFolder) {
    makeApp(inbox / "zipsrc/Payload", {}, *identity);
    zipFolder(inbox / "zipsrc", inbox / "app.zqv");
    ASSERT_FALSE(install(inbox / "app.zqv").error);
    // A bare bundle whose name has no extension is installed as <name>.app.
    AppSpec v2;
    v2.version = "2";
    makeApp(inbox, v2, *identity, "MyApp");
    auto a = install(inbox / "MyApp");
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL().filename(), "MyApp.app");
    EXPECT_EQ(kestros::metrics::recorder().counters()["UpdateCount.com.example.watch"], 1);
}

TEST_F(ServiceTest, BadPackagesFailWithTheirCodesAndLeaveTheInstalledAppIntact) {
    ASSERT_FALSE(install(appPackage({})).error);
    fs::path before = installed("com.example.watch")->bundle()->bundleURL();
    std::string exeBefore = readText(before / "Exe");

    struct Case {
        const char* name;
        std::function<fs::path()> make;
        int64_t code;
        const char* legacy;
    } cases[] = {
        {"an empty file", [&] { writeText(inbox / "empty.zqv", ""); return inbox / "empty.zqv"; }, 3, "PackageExtractionFailed"},
        {"an incomplete download", [&] {
             writeText(inbox / "partial.zqv", "PK\x03\x04...");
             setxattr((inbox / "partial.zqv").c_str(), "user.com.quillon.streamingzip.incomplete_extraction", "1", 1, 0);
             return inbox / "partial.zqv"; }, 3, "PackageInspectionFailed"},
        {"not a zip archive", [&] { writeText(inbox / "junk.zqv", "not a zip at all"); return inbox / "junk.zqv"; }, -1, nullptr},
        {"an identifier that names a path", [&] { AppSpec s; s.identifier = "../com.example.watch"; return appPackage(s, "evil"); }, 69, "PackageInspectionFailed"},
        {"an identifier with a space", [&] { AppSpec s; s.identifier = "com.example watch"; return appPackage(s, "space"); }, 6, "PackageInspectionFailed"},
        {"no companion identifier", [&] { AppSpec s; s.version = "3"; s.companion.reset(); return appPackage(s, "nocomp"); }, 97, "InvalidCompanionAppBundleIdentifier"},
        {"no application identifier", [&] { AppSpec s; s.version = "3"; s.applicationIdentifier.reset(); return appPackage(s, "noappid"); }, 63, "ApplicationVerificationFailed"},
        {"another application identifier", [&] { AppSpec s; s.version = "3"; s.applicationIdentifier = "OTHER.x"; return appPackage(s, "otherid"); }, 64, "MismatchedApplicationIdentifierEntitlement"},
        {"a blacklisted identifier", [&] { AppSpec s; s.identifier = "com.quillon.LegacySoftwareUpdate"; return appPackage(s, "black"); }, 7, "AppBlacklisted"},
        {"a tampered executable", [&] {
             fs::path p = appPackage({}, "tampered");
             std::fstream f(p / "Payload/Watch.app/Exe", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2000);
             f.put('X');
             return p; }, -1, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = install(c.make());
        ASSERT_TRUE(a.error);
        if (c.code >= 0) {
            EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        }
        if (c.legacy) {
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
        }
        EXPECT_TRUE(stagingEmpty());
        EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
        auto now = installed("com.example.watch");
        ASSERT_TRUE(now && now->bundle());
        EXPECT_EQ(now->bundle()->bundleURL(), before);
        EXPECT_EQ(readText(before / "Exe"), exeBefore);
    }
    EXPECT_EQ(kestros::bundle::ContainerManager::shared().containers(kestros::bundle::ContentClass::AppBundle)->size(), 1u)
        << "failed installs leave no temporary containers";
}

TEST_F(ServiceTest, TheMissingApplicationIdentifierIsWaivedOnlyOnInternalBuilds) {
    AppSpec s;
    s.applicationIdentifier.reset();
    auto customer = install(appPackage(s, "customer"));
    ASSERT_TRUE(customer.error);
    EXPECT_EQ(customer.error->code(), 63);
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    auto internal = install(appPackage(s, "internal"));
    kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
    EXPECT_FALSE(internal.error) << internal.error->description();
    EXPECT_TRUE(logs().contains("INTERNAL-ONLY BEHAVIOR: allowing app com.example.watch to have missing application-identifier entitlement."));
}

TEST_F(ServiceTest, AFailureAfterTheSwapIsASuccessfulInstallWithAWarning) {
    PLNInstallableBundle::setFailAfterSwapForTests(true);
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error);
    EXPECT_TRUE(a.result.getArray("InstalledAppInfoArray"));
    ASSERT_TRUE(a.result.getArray("Warnings"));
    EXPECT_NE((*a.result.getArray("Warnings"))[size_t(0)].stringValue().find("Injected failure"), std::string::npos);
    EXPECT_TRUE(installed("com.example.watch"));
}

TEST_F(ServiceTest, DeltaUpdateRebuildsTheAppFromPatchesAndRefusesCorruptOnes) {
    AppSpec v1;
    v1.files = {{"Resources/same.txt", "unchanged"}, {"Resources/old.txt", "dropped"}};
    ASSERT_FALSE(install(appPackage(v1)).error);
    fs::path oldApp = installed("com.example.watch")->bundle()->bundleURL();

    auto deltaPackage = [&](const std::string& folder, uint8_t fill) {
        AppSpec v2 = v1;
        v2.version = "2";
        v2.fill = fill;
        v2.files = {{"Resources/same.txt", "unchanged"}, {"Resources/new.txt", "added"}};
        fs::path pkg = inbox / folder;
        fs::remove_all(pkg);
        fs::path app = makeApp(pkg / "Payload", v2, *identity);
        std::string full = readText(app / "Exe");
        makeDelta(oldApp, app, pkg / "com.quillon.deltainstallcommands.com.example.watch", "1", "1.0", {"Exe"});
        return std::make_pair(pkg, full);
    };
    // A cut-off patch fails with code 8, counts the failure and leaves version 1 in place.
    auto [bad, badFull] = deltaPackage("badDelta", 0x22);
    {
        std::string p = readText(bad / "Payload/Watch.app/Exe");
        writeText(bad / "Payload/Watch.app/Exe", p.substr(0, p.size() / 2));
    }
    auto failed = install(bad);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), 8);
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.Placeron.PatchFailCount.com.example.watch_[1]_[2]"], 1);
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), oldApp);
    EXPECT_EQ(readText(oldApp / "Resources/old.txt"), "dropped");

    progress.clear();
    auto [good, full] = deltaPackage("delta", 0x22);
    auto a = install(good);
    ASSERT_FALSE(a.error) << a.error->description();
    auto now = installed("com.example.watch")->bundle();
    EXPECT_EQ(readText(now->bundleURL() / "Exe"), full);
    EXPECT_EQ(readText(now->bundleURL() / "Resources/same.txt"), "unchanged");
    EXPECT_EQ(readText(now->bundleURL() / "Resources/new.txt"), "added");
    EXPECT_FALSE(fs::exists(now->bundleURL() / "Resources/old.txt"));
    EXPECT_EQ(now->infoPlistSubset()->getString("CFBundleVersion"), "2");
    auto s = statuses();
    EXPECT_NE(std::find(s.begin(), s.end(), "PatchingApplication 90"), s.end()) << "progress stays at its highest on one connection";
}

TEST_F(ServiceTest, DeltaForAnAppThatIsNotInstalledIsCode8BeforeAnyStage) {
    fs::path pkg = appPackage({});
    writeText(pkg / "com.quillon.deltainstallcommands.com.example.watch", "zqvD\n1\n1 1.0\nxEOF\n");
    auto a = install(pkg);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 8);
    auto s = statuses();
    EXPECT_EQ(std::find(s.begin(), s.end(), "PreflightingApplication 30"), s.end());
    EXPECT_TRUE(stagingEmpty());
}

TEST_F(ServiceTest, TheHelperRefusesToStageLinksAndTheDaemonsOwnFiles) {
    fs::create_symlink(PLNGlobalConfiguration::sharedInstance().dataDirectory(), inbox / "link");
    auto a = install(inbox / "link");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 103);
    auto b = install(PLNGlobalConfiguration::sharedInstance().dataDirectory());
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->code(), 103);
    EXPECT_TRUE(fs::exists(PLNGlobalConfiguration::sharedInstance().dataDirectory()));
}

TEST_F(ServiceTest, CarrierBundleGoesInPlaceAndTheTelephonyDaemonIsTold) {
    auto carrier = [&](const std::string& folder) {
        fs::path b = inbox / folder / "Payload/Carrier.bundle";
        fs::create_directories(b);
        kestros::plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.carrier.example")}}),
                                  kestros::plist::Format::Xml);
        writeText(b / "carrier.plist", "settings");
        return inbox / folder;
    };
    int resets = 0;
    PLNInstallableCarrierBundle::setTelephonyForTests([&] { return ++resets, true; });
    auto a = install(carrier("c1"));
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(resets, 1);
    fs::path placed = PLNGlobalConfiguration::sharedInstance().carrierBundlesDirectory() / "Carrier.bundle";
    EXPECT_EQ(readText(placed / "carrier.plist"), "settings");
    auto s = statuses();
    EXPECT_NE(std::find(s.begin(), s.end(), "NotifyingTelvane 20"), s.end());
    // The telephony daemon cannot be reached: code 19, and the bundle stays installed.
    PLNInstallableCarrierBundle::setTelephonyForTests([] { return false; });
    fs::remove_all(placed);
    auto b = install(carrier("c2"));
    ASSERT_TRUE(b.error);
    EXPECT_EQ(b.error->code(), 19);
    EXPECT_EQ(b.error->stringInfo("LegacyErrorString").value_or(""), "TelvaneNotificationFailed");
    EXPECT_TRUE(fs::exists(placed / "carrier.plist"));
    PLNInstallableCarrierBundle::setTelephonyForTests(nullptr);
}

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
    EXPECT_EQ(posted, 0);
    kestros::notify::notify_cancel(token);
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
    kestros::device::setAnswerForTests("DiskImageMountPoints", Value::array({Value("/private/var/images/A"), Value("/private/var/images/B")}));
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
    kestros::device::setAnswerForTests("DiskImageMountPoints", std::nullopt);
}

TEST_F(ServiceTest, DiskImageEventIsActedOnOnlyForAMountTheDeviceLists) {
    auto event = [](const std::string& mount) {
        PLNHandleEvent(Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)},
                                          {"UserInfo", Value::dictionary({{"DiskImageMountPath", Value(mount)}})}}));
    };
    fs::path listed = kestros::root::path("/private/var/images/Dev"), other = kestros::root::path("/var/mobile/fake");
    makeApp(listed / "Applications", {.identifier = "com.example.dev"}, *identity, "Dev.app");
    makeApp(other / "Applications", {.identifier = "com.example.fake"}, *identity, "Fake.app");
    kestros::device::setAnswerForTests("DiskImageMountPoints", Value::array({Value("/private/var/images/Dev")}));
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
    kestros::device::setAnswerForTests("DiskImageMountPoints", std::nullopt);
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
