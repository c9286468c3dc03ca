// The installation client against the real installation daemon and its helper, both run under
// the launcher on the test's device root: what another program of the device sees.
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace fs = std::filesystem;
namespace cs = kestros::security::codesign;
namespace macho = kestros::security::macho;
namespace wire = kestros::install::wire;
using kestros::install::InstallationClient;
using kestros::install::InstallProgress;
using kestros::plist::Value;

// Runs the installation daemon and its helper as separate processes and drives them through
// InstallationClient, the application workspace and the command-line tool. SetUp makes trusted
// signers, grants entitlements to the test program, starts both jobs and connects last, because
// entitlements are read per connection. package() then builds a signed app in the inbox, and
// devicePath() gives its path as the service sees it. Results are judged by receipts, error
// domains and codes, notifications and the daemon's output. A second fixture starts no daemon and
// looks at the connection errors alone.
const char* const kPlacerd = "com.quillon.placerd";
const char* const kHelper = "com.quillon.PlaceronHelperService";

// Makes the parent folders first, so a test can name a nested file directly.
void writeText(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

class InstallationClientProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Two trusted authorities. The identity issued by the maker signs the stub in every
        // package, and the whole app when it should read as coming from the store; the developer's
        // identity signs the app otherwise.
        maker = *cs::createAuthority("Stub Maker", true);
        ASSERT_TRUE(cs::trustAuthority(*maker));
        stubSigner = *cs::issueIdentity(*maker, "CN=Stub Platform");
        developerAuthority = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*developerAuthority));
        developer = *cs::issueIdentity(*developerAuthority, "CN=Test Developer");
        // Everything except the installed-apps list, so that one refusal shows the gate.
        Value ops = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"), Value("LookupUninstalled"),
                                  Value("ClearUninstalled"), Value("RegisterSafeHarbor"), Value("CopySafeHarbors"),
                                  Value("RemoveSafeHarbor"), Value("ProcessRestoredContainer")});
        // Must come before the client is created below, or its connection would not have these
        // operations.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{wire::kAllowedSPIEntitlement, ops}})));
        // The daemon runs its copy installed in the root: its helper serves that program only.
        auto placerdProgram = kestros::testing::installProgram(PLACERD_BINARY);
        ASSERT_TRUE(placerdProgram) << placerdProgram.error().description();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto installed = harness->installTemplates(
            {{"placerd/jobs/com.quillon.placerd.plist", PLACERD_BINARY},
             {"placerd/jobs/com.quillon.PlaceronHelperService.plist", HELPER_BINARY}},
            2);
        ASSERT_TRUE(installed) << installed.error().description();
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // Connecting has to wait for this line: until the daemon listens, a call could fail for
        // reasons that have nothing to do with the test.
        ASSERT_TRUE(harness->waitForOutput(kPlacerd, "Listening on com.quillon.mobile.placerd")) << harness->output(kPlacerd);
        inbox = kestros::root::path("/var/mobile/Media/Downloads");
        fs::create_directories(inbox);
        fs::path sync = kestros::root::path("/var/mobile/Library/ApplicationSync");
        fs::create_directories(sync);
        utime(sync.c_str(), nullptr);
        client = InstallationClient::create();
        ASSERT_TRUE(client);
        // Progress can arrive on another thread while a test reads the list, so both sides take
        // the lock. An entry looks like "InstallingApplication 60".
        client->setProgressHandler([this](const InstallProgress& p) {
            std::lock_guard l(m);
            progress.push_back(p.status + " " + std::to_string(p.percentComplete));
        });
    }
    void TearDown() override {
        // The client goes first, while the service still runs and while the members its progress
        // handler uses still exist.
        client.reset();
        // A failed assertion in SetUp skips the test body but still leads here, possibly before
        // the harness was made.
        if (harness) {
            for (const char* label : {kPlacerd, kHelper}) {
                // An empty string is the good result. A report from either job fails the test even
                // when its own checks have passed.
                EXPECT_EQ(harness->stopAndFindReport(label), "") << label;
            }
        }
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }

    // A signed wrist app "<inbox>/<folder>/Payload/Watch.app" for com.example.watch: by a
    // developer, or as the store hands it out, signed by the platform maker.
    fs::path package(const std::string& folder, bool fromStore = false) {
        fs::path app = inbox / folder / "Payload/Watch.app";
        fs::create_directories(app);
        // Written before signing, because the app's signature covers the files of the bundle; a
        // change afterwards would break it. CFBundleExecutable must match the "Exe" written below.
        kestros::plist::writeFile(app / "Info.plist",
                                  Value::dictionary({{"CFBundleIdentifier", Value("com.example.watch")},
                                                     {"CFBundleExecutable", Value("Exe")},
                                                     {"CFBundleVersion", Value("1")},
                                                     {"CFBundleShortVersionString", Value("1.0")},
                                                     {"VNKCompanionAppBundleIdentifier", Value("com.example.phone")}}),
                                  kestros::plist::Format::Xml);
        macho::SliceSpec s;
        s.text.assign(4096, 0x11);
        s.dataSections = {"__data", "__vantlekit"};
        // Packed as Mach-O does it, with the major version in the upper 16 bits: 0x00030200 is
        // 3.2.0.
        s.sdkVersion = 0x00030200;
        auto exe = macho::buildSlice(s);
        // The app's executable and the stub get the same bytes. They differ later by signature:
        // each has its own identifier, and in a developer's package also its own signer.
        for (fs::path p : {app / "Exe", app / "_VantleKitStub/VNK"}) {
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
        }
        cs::SignOptions stub;
        stub.identifier = "com.quillon.VNK";
        stub.identity = &*stubSigner;
        // The stub is signed before the app around it. Signing writes into the file, so doing it
        // afterwards would alter content that the app's signature has already sealed.
        EXPECT_TRUE(cs::sign(app / "_VantleKitStub/VNK", stub));
        cs::SignOptions o;
        o.identifier = "com.example.watch";
        o.entitlements = Value::dictionary({{"application-identifier", Value("TEAM.com.example.watch")}});
        // The signer is the one thing fromStore changes; bundle, stub and entitlements stay the
        // same. The pointers lead into members of the fixture, which outlive the signing.
        o.identity = fromStore ? &*stubSigner : &*developer;
        EXPECT_TRUE(cs::sign(app, o));
        // Returns the folder that holds Payload, not the app inside it; that folder is what the
        // tests pass to install.
        return inbox / folder;
    }
    // Drops the test root and puts a slash in front: a package in the inbox named v1 becomes
    // "/var/mobile/Media/Downloads/v1".
    std::string devicePath(const fs::path& p) { return "/" + fs::relative(p, root()).string(); }
    // Hands over the steps and empties the list under one lock, so none is lost between reading
    // and clearing.
    std::vector<std::string> takeProgress() {
        std::lock_guard l(m);
        return std::exchange(progress, {});
    }

    // Optional because they are filled in SetUp. They must stay alive as long as packages are
    // signed, since SignOptions keeps pointers to the identities.
    std::optional<cs::Authority> maker, developerAuthority;
    std::optional<cs::SigningIdentity> stubSigner, developer;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    InstallationClient::Ptr client;
    fs::path inbox;
    std::mutex m;
    std::vector<std::string> progress;
};

TEST_F(InstallationClientProcessTest, InstallsWithProgressUninstallsAndKeepsTheUninstalledList) {
    auto receipt = client->install(devicePath(package("v1")), Value::dictionary({}));
    ASSERT_TRUE(receipt) << receipt.error().description() << harness->output(kPlacerd);
    auto records = receipt->getArray("InstalledAppInfoArray");
    ASSERT_TRUE(records && records->size() == 1u);
    // Kept from the receipt so that the same folder can be checked for absence after the
    // uninstall.
    fs::path app = (*records)[size_t(0)].getString("Path").value_or("");
    EXPECT_TRUE(fs::exists(app / "Exe"));
    auto steps = takeProgress();
    ASSERT_FALSE(steps.empty());
    // The first step is fixed exactly. The later one only has to occur somewhere, which leaves
    // room for other steps around it.
    EXPECT_EQ(steps.front(), "CreatingStagingDirectory 5");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "InstallingApplication 60"), steps.end());

    auto gone = client->uninstall({"com.example.watch"}, Value());
    ASSERT_TRUE(gone) << gone.error().description();
    EXPECT_EQ(gone->getArray("UninstalledAppInfoArray")->size(), 1u);
    EXPECT_FALSE(fs::exists(app));
    auto listed = client->lookupUninstalled(Value());
    ASSERT_TRUE(listed) << listed.error().description();
    // Uninstalling is what put the identifier on this list; nothing else in the test adds it.
    // Clearing must then take it off again.
    EXPECT_TRUE(listed->get("com.example.watch"));

    ASSERT_TRUE(client->clearUninstalled({"com.example.watch"}, Value()));
    auto cleared = client->lookupUninstalled(Value());
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->get("com.example.watch"));
}

TEST_F(InstallationClientProcessTest, ManagesSafeHarborsAndChecksCapabilitiesWithoutEntitlement) {
    writeText(inbox / "kept/Documents/a.txt", "a");
    // The harbor is registered, listed and removed under the same identifier and the same class,
    // 2.
    auto registered = client->registerSafeHarbor(devicePath(inbox / "kept"), "com.example.gone", 2, Value());
    ASSERT_TRUE(registered) << registered.error().description();
    auto list = client->listSafeHarbors(2, Value());
    ASSERT_TRUE(list) << list.error().description();
    EXPECT_TRUE(list->getDictionary("com.example.gone"));
    EXPECT_TRUE(client->removeSafeHarbor("com.example.gone", 2, Value()));
    // The second removal must fail with code 26, which proves that the first one really took the
    // harbor away.
    auto again = client->removeSafeHarbor("com.example.gone", 2, Value());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().domain(), wire::kInstallerErrorDomain);
    EXPECT_EQ(again.error().code(), 26);

    // SetUp grants no operation for capability checks, yet the call is answered. An argument of
    // the wrong type is not an error here either: the call succeeds and the mismatch is reported
    // in the result.
    auto bogus = client->checkCapabilities(Value("not a list"), Value());
    ASSERT_TRUE(bogus) << bogus.error().description();
    // Compared as an optional, so a missing key does not pass for false.
    EXPECT_EQ(bogus->getBool("CapabilitiesMatch"), std::optional<bool>(false));
    EXPECT_TRUE(bogus->getDictionary("MismatchedCapabilities")->get("Bogus Capabilities Key"));
}

TEST_F(InstallationClientProcessTest, RefusalsArriveAsTheServiceErrors) {
    struct Case {
        const char* what;
        // Stored as a function so that the call runs inside the loop, under the trace that names
        // its case. Results of different types are reduced to a Status.
        std::function<kestros::Status()> call;
        int64_t code;
        const char* legacy;
    };
    // Each row isolates one reason for refusal: an operation SetUp left out, a string where a
    // dictionary belongs, and class 14 where class 2 is accepted elsewhere. The empty legacy
    // string in the last row stands for an error that carries no such text.
    const Case cases[] = {
        {"an operation the program is not entitled to", [&] { return kestros::Status(client->fetchInstalledApps(Value()).error()); },
         2, "NotEntitled"},
        {"options that are no dictionary",
         [&] { return kestros::Status(client->uninstall({"com.example.watch"}, Value("x")).error()); }, 25, "APIInternalError"},
        {"a container class beyond the defined ones", [&] { return client->processRestoredContainer("com.example.watch", 14, Value()); },
         25, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = c.call();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().domain(), wire::kInstallerErrorDomain);
        EXPECT_EQ(st.error().code(), c.code) << st.error().description();
        EXPECT_EQ(st.error().stringInfo(wire::kLegacyErrorStringKey).value_or(""), c.legacy);
    }
}

TEST_F(InstallationClientProcessTest, TheCommandLineToolInstallsFromAnotherProcess) {
    // The tool's copy installed in the root, as on a device: the table counts for that one.
    ASSERT_TRUE(kestros::testing::entitle(
        INSTALLCTL_BINARY, Value::dictionary({{wire::kAllowedSPIEntitlement, Value::array({Value("InstallForOpenrail")})}})));
    // The path of the installed copy, not of the built binary, because the entitlement given above
    // counts for that copy.
    const std::string tool = kestros::testing::installedProgram(INSTALLCTL_BINARY);
    auto run = [&](const std::string& args) {
        // KESTROS_ROOT points the tool at this test's root, where the daemon works. Error output
        // is merged in so that the checks below can find refusals and usage text in one string.
        std::string cmd = "KESTROS_ROOT='" + root().string() + "' '" + tool + "' " + args + " 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // Closed only after the output was read to its end, so the tool never meets a closed pipe.
        // A tool that was ended by a signal gives -1, which no expected exit code matches.
        int rc = pclose(p);
        return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
    };
    auto [rc, out] = run("install " + devicePath(package("tool")));
    EXPECT_EQ(rc, 0) << out << harness->output(kPlacerd);
    // The tool prints the same step and percentage that the client's progress handler receives in
    // the first test.
    EXPECT_NE(out.find("progress: InstallingApplication 60"), std::string::npos) << out;
    EXPECT_NE(out.find("InstalledAppInfoArray"), std::string::npos) << out;
    // The tool holds no other operation: the service refuses it by the tool's own entitlement.
    auto [rc2, out2] = run("uninstall com.example.watch");
    // Two numbers to keep apart: 1 is the tool's exit code for a failed operation, while the 2 in
    // the printed text is the service's error code. Bad usage further down gives exit code 2.
    EXPECT_EQ(rc2, 1) << out2;
    EXPECT_NE(out2.find("error: PLNInstallerErrorDomain 2 "), std::string::npos) << out2;
    EXPECT_NE(out2.find("NotEntitled"), std::string::npos) << out2;
    auto [rc3, out3] = run("disk-usage com.example.watch");
    EXPECT_EQ(rc3, 1) << out3;
    EXPECT_NE(out3.find("error: PLNInstallerErrorDomain 2 "), std::string::npos) << out3;
    // A container class that is no number never reaches the service.
    auto [rc4, out4] = run("restore-container com.example.watch two");
    EXPECT_EQ(rc4, 2) << out4;
    EXPECT_NE(out4.find("usage:"), std::string::npos) << out4;
}

// The operations the other tests do not reach, each answered by the running daemon (and, for the
// snapshot, its helper) to a program entitled to all of them.
TEST_F(InstallationClientProcessTest, EveryOtherOperationIsAnsweredAcrossProcesses) {
    Value all = Value::array({Value("InstallForOpenrail"), Value("CopyInstalledAppsForOpenrail"), Value("CopyDiskUsageForOpenrail"),
                              Value("CopyInstalledDeveloperAppsForOpenrail"), Value("ProcessRestoredContainer"),
                              Value("DataMigratorUpdateDataProtection"), Value("SnapshotVNKApp")});
    // The client made in SetUp keeps the rights its connection started with, so this test works
    // through a new one.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{wire::kAllowedSPIEntitlement, all}})));
    auto entitled = InstallationClient::create();  // entitlements are read per connection
    ASSERT_TRUE(entitled);
    // Null options are accepted just like the empty dictionary used elsewhere; the string passed
    // in the refusal test is not.
    auto receipt = entitled->install(devicePath(package("other")), Value());
    ASSERT_TRUE(receipt) << receipt.error().description() << harness->output(kPlacerd);

    auto apps = entitled->fetchInstalledApps(Value());
    ASSERT_TRUE(apps) << apps.error().description();
    ASSERT_TRUE(apps->getDictionary("User"));
    // The answer groups apps by kind first and by identifier second, so an app installed here is
    // found under "User".
    EXPECT_TRUE(apps->getDictionary("User")->get("com.example.watch"));

    // The keys of the options choose which figures are wanted, and the answer carries the same key
    // for each app. Without any key, as in the next call, the request is refused with code 25.
    auto usage = entitled->fetchDiskUsage({"com.example.watch"}, Value::dictionary({{"StaticDiskUsage", Value(true)}}));
    ASSERT_TRUE(usage) << usage.error().description();
    ASSERT_TRUE(usage->getDictionary("com.example.watch"));
    EXPECT_TRUE(usage->getDictionary("com.example.watch")->get("StaticDiskUsage"));
    auto noKind = entitled->fetchDiskUsage({"com.example.watch"}, Value());
    ASSERT_FALSE(noKind);
    EXPECT_EQ(noKind.error().code(), 25);

    // An existing but empty folder yields an empty list. The path below that does not exist yields
    // an error, so callers can tell the two apart.
    fs::create_directories(kestros::root::path("/Developer/Applications"));
    auto developer = entitled->fetchInstalledDeveloperApps("/Developer");
    ASSERT_TRUE(developer) << developer.error().description();
    EXPECT_EQ(developer->size(), 0u);
    auto noMount = entitled->fetchInstalledDeveloperApps("/var/mobile/no-mount");
    ASSERT_FALSE(noMount);
    EXPECT_EQ(noMount.error().code(), 4);
    EXPECT_EQ(noMount.error().localizedDescription(), "Failed to get result dictionary");
    EXPECT_EQ(noMount.error().stringInfo(wire::kLegacyErrorStringKey).value_or(""), "APIInternalError");

    // The same call with class 14 is refused in the test of the service errors.
    EXPECT_TRUE(entitled->processRestoredContainer("com.example.watch", 2, Value()));
    EXPECT_TRUE(entitled->updateAppDataProtection(Value::dictionary({})));

    // The installed app carries no wrist app of its own: the helper's refusal comes back whole.
    auto snapshot = entitled->snapshotVNKApp("com.example.watch", fs::path("/var/mobile/Media/Snapshots"), Value());
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().domain(), wire::kInstallerErrorDomain);
    EXPECT_EQ(snapshot.error().code(), 26) << snapshot.error().description();
}

TEST_F(InstallationClientProcessTest, TheWorkspaceSeesServiceInstallsAndReRegistersACopy) {
    using namespace kestros::install;
    Value all = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"),
                              Value("CopyInstalledAppsForOpenrail")});
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{wire::kAllowedSPIEntitlement, all}})));
    // What watchers of the registrations hear: "+id" / "-id", "?" for placeholders.
    std::mutex heardMutex;
    std::vector<std::string> heard;
    // Returns what was heard so far and clears it, so that each check sees only the notices since
    // the last one.
    auto take = [&] {
        std::lock_guard l(heardMutex);
        return std::exchange(heard, {});
    };
    auto& center = kestros::notify::DistributedCenter::defaultCenter();
    std::vector<kestros::notify::ObserverToken> tokens;
    for (const char* name : {kApplicationRegisteredNotification, kApplicationUnregisteredNotification}) {
        // Compares the text of the names, not their pointers. The sign belongs to one turn of the
        // loop and is therefore captured by value; heard and its lock are captured by reference
        // and have to outlive the observers.
        const std::string sign = std::string(name) == kApplicationRegisteredNotification ? "+" : "-";
        auto token = center.addImmediateObserver(name, std::nullopt, [&, sign](const kestros::notify::DistributedNotification& n) {
            const bool placeholder = n.userInfo.getBool(kRegisteredIsPlaceholderKey).value_or(false);
            std::lock_guard l(heardMutex);
            // One notification can name several apps, and each becomes its own entry, such as
            // "+com.example.watch".
            if (auto ids = n.userInfo.getArray(kRegisteredBundleIDsKey))
                for (const auto& id : ids->elements()) heard.push_back(sign + id.stringValue() + (placeholder ? "?" : ""));
        });
        ASSERT_TRUE(token);
        tokens.push_back(*token);
    }
    // Created after entitleSelf above, so the workspace's connection has the three operations this
    // test needs.
    ServiceApplicationWorkspace ws(InstallationClient::create());
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    fs::path package = this->package("ws");
    ASSERT_TRUE(ws.installApplication(package, Value::dictionary({{kPackageTypeKey, kPackageTypeDeveloper}})))
        << harness->output(kPlacerd);
    // Exactly one notice, and not one for a placeholder. The check counts on the notice having
    // arrived by the time the install returns.
    EXPECT_EQ(take(), std::vector<std::string>{"+com.example.watch"});
    auto app = ws.installedApplicationProxyForIdentifier("com.example.watch");
    ASSERT_TRUE(app) << harness->output(kPlacerd);
    EXPECT_TRUE(app->wristKitApp);
    // Taken from CFBundleVersion, "1", and not from the short version string, "1.0".
    EXPECT_EQ(app->bundleVersion, "1");
    EXPECT_FALSE(app->storeMetadata);
    ASSERT_TRUE(fs::exists(app->bundlePath / "Info.plist"));

    // Store metadata for the installed bundle: the service gets a copy, the bundle stays put.
    Value options = Value::dictionary({{kPackageTypeKey, kPackageTypeDeveloper},
                                       {kInstallTypeKey, int64_t(2)},
                                       {kStoreMetadataKey, Value::data(kestros::plist::Bytes{'m', 'd'})},
                                       {kBundleIdentifierKey, "com.example.watch"}});
    // The source is now the bundle the service itself installed, not a package in the inbox. Were
    // it moved instead of copied, the installed app would lose its files.
    auto st = ws.installApplication(app->bundlePath, options);
    ASSERT_TRUE(st) << st.error().description() << harness->output(kPlacerd);
    // Looked up again instead of reusing the first proxy, since both the path and the metadata may
    // have changed.
    auto after = ws.installedApplicationProxyForIdentifier("com.example.watch");
    ASSERT_TRUE(after);
    EXPECT_TRUE(fs::exists(after->bundlePath / "Info.plist"));
    EXPECT_EQ(after->storeMetadata, (kestros::plist::Bytes{'m', 'd'}));
    EXPECT_FALSE(after->fromStore) << "a developer's app stays one, whatever data it carries";
    // The install type cannot be read from the proxy here, so the daemon's own output has to show
    // that the 2 arrived.
    EXPECT_NE(harness->output(kPlacerd).find("(ORLInstallType = 2) requested by"), std::string::npos)
        << "the service reads the install type the workspace passes" << harness->output(kPlacerd);

    // Removing the placeholder beside it, when there is none, leaves the app installed.
    take();
    // The earlier notices were cleared just before, so an empty list afterwards means that this
    // call itself announced nothing. It must still count as a success.
    ASSERT_TRUE(ws.uninstallApplication("com.example.watch",
                                        Value::dictionary({{kParallelPlaceholderOnlyIfExistsKey, true}})));
    EXPECT_TRUE(ws.installedApplicationProxyForIdentifier("com.example.watch")) << harness->output(kPlacerd);
    EXPECT_EQ(take(), std::vector<std::string>{}) << "nothing was removed";

    // Without the option the same call removes the app, and exactly one notice says so.
    ASSERT_TRUE(ws.uninstallApplication("com.example.watch", Value()));
    EXPECT_FALSE(ws.applicationProxyForIdentifier("com.example.watch"));
    EXPECT_EQ(take(), std::vector<std::string>{"-com.example.watch"});
    // The observers refer to heard and its lock, which end with this function, so they must be
    // gone first.
    for (auto t : tokens) center.removeObserver(t);
}

TEST_F(InstallationClientProcessTest, AStoreSignedAppReadsAsFromTheStoreWithoutItsMetadata) {
    using namespace kestros::install;
    Value all = Value::array({Value("InstallForOpenrail"), Value("CopyInstalledAppsForOpenrail")});
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{wire::kAllowedSPIEntitlement, all}})));
    ServiceApplicationWorkspace ws(InstallationClient::create());
    // The package type still says developer; only the signature differs from the other packages.
    // What the proxy reports below therefore comes from the signer and not from the options.
    ASSERT_TRUE(ws.installApplication(package("store", true), Value::dictionary({{kPackageTypeKey, kPackageTypeDeveloper}})))
        << harness->output(kPlacerd);
    auto app = ws.installedApplicationProxyForIdentifier("com.example.watch");
    ASSERT_TRUE(app) << harness->output(kPlacerd);
    EXPECT_TRUE(app->fromStore);
    EXPECT_FALSE(app->developerSigned);
    // No metadata was passed, so the store origin cannot have been derived from it.
    EXPECT_FALSE(app->storeMetadata);
}

// No daemon at all: every call answers with the connection's error, none hangs.
class InstallationClientWithoutServiceTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(InstallationClientWithoutServiceTest, CallsFailWithTheConnectionError) {
    // Creating the client succeeds even with nobody to answer; the missing service shows only when
    // a call is made.
    auto client = InstallationClient::create();
    ASSERT_TRUE(client);
    auto r = client->install("/var/mobile/Media/Downloads/x", Value());
    ASSERT_FALSE(r);
    // A different domain from the one the service's refusals carry, so a caller can tell a missing
    // connection from a refused operation.
    EXPECT_EQ(r.error().domain(), "NSCocoaErrorDomain");
    auto s = client->removeSafeHarbor("com.example.gone", 2, Value());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().domain(), "NSCocoaErrorDomain");
    // A call on an invalidated client must still come back with an error of the same domain.
    client->invalidate();
    auto after = client->lookupUninstalled(Value());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().domain(), "NSCocoaErrorDomain");
}

}  // namespace
