// The registry against the real installation service, started under the launcher: what it records
// is what the service installed.

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "Marionel/gadrelappd/tests/AppRegistryFixture.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/ProcessHarness.h"

namespace marionel::testing {
namespace {

namespace cs = kestros::security::codesign;
namespace macho = kestros::security::macho;
namespace ki = kestros::install;

// Labels of the two jobs, used to read their output and to stop them in TearDown.
const char* const kPlacerd = "com.quillon.placerd";
const char* const kHelper = "com.quillon.PlaceronHelperService";

// The manager runs in the test process, while the installation service and its helper run as jobs
// of a ProcessHarness. In contrast to AppRegistryTest no simulated workspace is set, so
// ApplicationWorkspace::shared() leads to the service.
class AppRegistryProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        MRNUtils::resetForTesting();
        kestros::lks::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.1.0"));
        kestros::prefs::setAppValue("ConsoleLoggingLevel", Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        // Two authorities are needed because a package carries two signatures: the maker's on the
        // stub inside the app and the developer's on the app itself. Both are trusted before a
        // package signed under them is installed.
        maker_ = *cs::createAuthority("Stub Maker", true);
        ASSERT_TRUE(cs::trustAuthority(*maker_));
        stubSigner_ = *cs::issueIdentity(*maker_, "CN=Stub Platform");
        developerAuthority_ = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*developerAuthority_));
        developer_ = *cs::issueIdentity(*developerAuthority_, "CN=Test Developer");
        // What the daemon's own entitlements grant it of the installation service.
        Value ops = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"),
                                  Value("CopyInstalledAppsForOpenrail")});
        // The test process plays the daemon, so the entitlement goes to this process. The three
        // operations match what the test does through the workspace: install, uninstall and look
        // up installed apps.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{ki::wire::kAllowedSPIEntitlement, ops}})));
        // The daemon runs its copy installed in the root: its helper serves that program only.
        auto placerdProgram = kestros::testing::installProgram(PLACERD_BINARY);
        ASSERT_TRUE(placerdProgram) << placerdProgram.error().description();
        // The program and both job templates have to be in place before start() launches anything
        // from them.
        harness_ = std::make_unique<kestros::testing::ProcessHarness>();
        auto installed = harness_->installTemplates(
            {{"placerd/jobs/com.quillon.placerd.plist", PLACERD_BINARY},
             {"placerd/jobs/com.quillon.PlaceronHelperService.plist", HELPER_BINARY}},
            2);
        ASSERT_TRUE(installed) << installed.error().description();
        auto started = harness_->start();
        ASSERT_TRUE(started) << started.error().description();
        // Waits until the service says it is listening, since a request sent earlier could find
        // nobody at the other end. If the line does not come, the service's output is printed with
        // the failure.
        ASSERT_TRUE(harness_->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness_->output(kPlacerd);
        inbox_ = kestros::root::path("/var/mobile/Media/Downloads");
        fs::create_directories(inbox_);
        installer_ = std::make_shared<RecordingInstaller>();
    }
    void TearDown() override {
        // A failed ASSERT in SetUp can end it before the harness exists, but TearDown still runs,
        // hence the check. A job that leaves a report when stopped fails the test even if the
        // test's own checks passed.
        if (harness_) {
            for (const char* label : {kPlacerd, kHelper}) {
                EXPECT_EQ(harness_->stopAndFindReport(label), "") << label;
            }
        }
        // The processes are ended before the device they work on is taken down.
        harness_.reset();
        MRNLogs::resetForTesting();
        MRNUtils::resetForTesting();
        ThreadedDeviceTest::TearDown();
    }

    // A signed wrist app "<inbox>/<folder>/Payload/Watch.app" for com.example.watch, whose phone
    // app is com.example.phone.
    fs::path package(const std::string& folder) {
        fs::path app = inbox_ / folder / "Payload/Watch.app";
        fs::create_directories(app);
        kestros::plist::writeFile(app / "Info.plist",
                                  Value::dictionary({{"CFBundleIdentifier", Value("com.example.watch")},
                                                     {"CFBundleName", Value("Watch")},
                                                     {"CFBundleExecutable", Value("Exe")},
                                                     {"CFBundleVersion", Value("1")},
                                                     {"CFBundleShortVersionString", Value("1.0")},
                                                     {"VNKCompanionAppBundleIdentifier", Value("com.example.phone")}}),
                                  kestros::plist::Format::Xml);
        std::ofstream(app / "Interface-glance.plist") << "<plist version=\"1.0\"><dict/></plist>";
        macho::SliceSpec s;
        // A small program image: 4096 bytes of filler as text and two named data sections. The
        // same bytes serve as the app's executable and as its stub; the signatures added below set
        // them apart.
        s.text.assign(4096, 0x11);
        s.dataSections = {"__data", "__vantlekit"};
        s.sdkVersion = 0x00030200;
        auto exe = macho::buildSlice(s);
        for (fs::path p : {app / "Exe", app / "_VantleKitStub/VNK"}) {
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
        }
        cs::SignOptions stub;
        stub.identifier = "com.quillon.VNK";
        stub.identity = &*stubSigner_;
        // The inner file is signed first. The app's signature covers what the bundle contains, so
        // signing the stub afterwards would change a file that was already sealed.
        EXPECT_TRUE(cs::sign(app / "_VantleKitStub/VNK", stub));
        cs::SignOptions o;
        o.identifier = "com.example.watch";
        // The part before the first dot, AB12CD34EF, is what the test later expects as the
        // record's team id.
        o.entitlements = Value::dictionary({{"application-identifier", Value("AB12CD34EF.com.example.watch")}});
        o.identity = &*developer_;
        EXPECT_TRUE(cs::sign(app, o));
        // The result is the folder above Payload, which is what installApplication() is given, not
        // the .app folder.
        return inbox_ / folder;
    }
    Value storedRegistry() {
        kestros::prefs::synchronize(kMRNDaemonDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
        return kestros::prefs::copyValue(kMRNApplicationsDomainKey, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost)
            .value_or(Value());
    }

    // These stay members because SignOptions refers to an identity by pointer: package() passes
    // the addresses of stubSigner_ and developer_, which must still exist while it signs.
    std::optional<cs::Authority> maker_, developerAuthority_;
    std::optional<cs::SigningIdentity> stubSigner_, developer_;
    std::unique_ptr<kestros::testing::ProcessHarness> harness_;
    fs::path inbox_;
    std::shared_ptr<RecordingInstaller> installer_;
};

TEST_F(AppRegistryProcessTest, AnAppTheServiceInstalledIsRecordedGetsStoreMetadataAndGoesAway) {
    auto ws = ki::ApplicationWorkspace::shared();  // the daemon's: bound to the installation service
    // There is no manager() helper in this fixture, so the installer is set by hand, and before
    // the first event, which is reported through it.
    auto& m = MRNGadrelAppManager::sharedInstance();
    m.setInstaller(installer_);

    // The service is asked directly, so the app is on the device before the manager hears of it.
    // The test then delivers the installed event itself.
    auto st = ws->installApplication(package("v1"), Value::dictionary({{ki::kPackageTypeKey, ki::kPackageTypeDeveloper}}));
    ASSERT_TRUE(st) << st.error().description() << harness_->output(kPlacerd);
    EXPECT_TRUE(m.newlyInstalledApplicationIsAVantleKitApplication("com.example.watch"));
    m.applicationsWithBundlefIDsWereInstalled({"com.example.watch"});
    // The gap between the id and "Watch" is an empty installer, as the install request named no
    // source app.
    EXPECT_EQ(installer_->events, std::vector<std::string>{"success com.example.watch  Watch"});
    // Read from the preference domain, not from the manager. The values lead back to package():
    // the companion was put in Info.plist, the team in the signed entitlements, and the glance
    // flag goes with Interface-glance.plist.
    Value record = storedRegistry()["com.example.watch"];
    EXPECT_TRUE(MRNGadrelAppManager::isApplicationInfoValid(record)) << record.description();
    EXPECT_EQ(record.getString(kVNKCompanionAppBundleIdentifier), "com.example.phone");
    EXPECT_EQ(record.getString(kMRNApplicationTeamID), "AB12CD34EF");
    EXPECT_EQ(record.getBool(kMRNGlancePresent), true);

    // Stays empty if the lookup finds nothing. The callback must also have run by the time the
    // call returns, or the comparison below would fail.
    std::optional<std::string> wrist;
    m.vantleAppBundleIDForCompanionAppBundleID("com.example.phone", [&](const auto& id, const auto&) { wrist = id; });
    EXPECT_EQ(wrist, "com.example.watch");

    // Store metadata from the phone: the installed app stays and carries it.
    m.updateMelodelMetadata({'m', 'd'}, "com.example.watch");
    // Fetched after the update, so the proxy shows what the real service made of the two steps,
    // the install with metadata and the removal of the placeholder.
    auto app = ws->installedApplicationProxyForIdentifier("com.example.watch");
    ASSERT_TRUE(app) << harness_->output(kPlacerd);
    EXPECT_EQ(app->storeMetadata, (kestros::plist::Bytes{'m', 'd'}));
    // Removing the placeholder must not take the app's own files with it.
    EXPECT_TRUE(fs::exists(app->bundlePath / "Info.plist"));
    EXPECT_TRUE(logs().contains("The app now has Melodel metadata"));

    // Gone from the device: the next full look reports the removal.
    ASSERT_TRUE(ws->uninstallApplication("com.example.watch", Value()));
    // No uninstalled event is delivered here. The manager compares its registry with the workspace
    // and finds com.example.watch recorded but no longer installed. The recorder keeps the
    // completion, so the test checks the report and not the record.
    m.updateGadrelApplications();
    EXPECT_EQ(installer_->events.back(), "removed com.example.watch");
}

}  // namespace
}  // namespace marionel::testing
