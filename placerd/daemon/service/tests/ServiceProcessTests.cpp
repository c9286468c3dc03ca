// The installation service as another program sees it: placerd and the installation helper run
// under the launcher on the test's device root, and this test is their client over the service;
// the termination signal also ends the daemon while its start-up still waits for the helper.
#include <signal.h>
#include <utime.h>

#include <future>

#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "placerd/daemon/service/PLNServiceProtocols.h"
#include "placerd/daemon/service/tests/ServiceTestSupport.h"

namespace {

using namespace servicetest;
namespace qpc = kestros::qpc;
using P = PlacerixInstallerProtocol;

class Progress : public PlacerixInstallerDelegateProtocol {
public:
    void reportProgress(PLNValue report) override {
        std::lock_guard l(m);
        reports.push_back(report.getString("Status").value_or("") + " " + std::to_string(report.getInt("PercentComplete").value_or(-1)));
    }
    std::vector<std::string> take() {
        std::lock_guard l(m);
        return std::exchange(reports, {});
    }
    std::mutex m;
    std::vector<std::string> reports;
};

struct Answer {
    Value result;
    std::optional<kestros::Error> error;
};

class ServiceProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        authority = *cs::createAuthority("Test Authority", false);
        ASSERT_TRUE(cs::trustAuthority(*authority));
        identity = *cs::issueIdentity(*authority, "CN=Test Developer");
        Value ops = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"), Value("LookupUninstalled"),
                                  Value("RegisterSafeHarbor"), Value("CopySafeHarbors"), Value("RemoveSafeHarbor")});
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{PLNAllowedSPIEntitlement, ops}})));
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
        ASSERT_TRUE(harness->waitForOutput("com.quillon.placerd", "Listening on com.quillon.mobile.placerd"))
            << harness->output("com.quillon.placerd");
        connection = qpc::ObjectConnection::toService(PLNServiceName);
        ASSERT_TRUE(connection);
        connection->setRemoteObjectInterface(PLNInstallerInterface());
        connection->setExportedInterface(PLNInstallerDelegateInterface());
        connection->setExportedObject<PlacerixInstallerDelegateProtocol>(progress);
        connection->resume();
        inbox = kestros::root::path("/var/mobile/Media/Downloads");
        fs::create_directories(inbox);
        fs::path marker = kestros::root::path("/var/mobile/Library/ApplicationSync");
        fs::create_directories(marker);
        utime(marker.c_str(), nullptr);
    }
    void TearDown() override {
        if (connection) connection->invalidate();
        connection.reset();
        if (harness) {
            // A sanitizer report in either program fails the test, though it would exit 0.
            for (const char* label : {"com.quillon.placerd", "com.quillon.PlaceronHelperService"}) {
                EXPECT_EQ(harness->stopAndFindReport(label), "") << label;
            }
        }
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    std::string devicePath(const fs::path& p) { return "/" + fs::relative(p, root()).string(); }

    template <auto M, class... A>
    Answer call(A... args) {
        auto done = std::make_shared<std::promise<Answer>>();
        auto proxy = connection->remoteObjectProxyWithErrorHandler<P>([done](const kestros::Error& e) {
            done->set_value({Value(), e});
        });
        if constexpr (std::is_same_v<decltype(M), decltype(&P::registerSafeHarbor)> ||
                      std::is_same_v<decltype(M), decltype(&P::removeSafeHarbor)>) {
            proxy.template call<M>(args..., PLNErrorReply([done](Value e) { done->set_value({Value(), PLNErrorFromValue(e)}); }));
        } else {
            proxy.template call<M>(args..., PLNResultReply([done](Value r, Value e) { done->set_value({r, PLNErrorFromValue(e)}); }));
        }
        auto f = done->get_future();
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {Value(), kestros::Error("test", 1, "no answer")};
        return f.get();
    }
    fs::path package(const AppSpec& spec, const std::string& folder) {
        fs::remove_all(inbox / folder);
        makeApp(inbox / folder / "Payload", spec, *identity);
        return inbox / folder;
    }
    // Where the receipt says the app went.
    static fs::path installedPath(const Answer& a) {
        auto records = a.result.getArray("InstalledAppInfoArray");
        if (!records || records->size() == 0) return {};
        return (*records)[size_t(0)].getString("Path").value_or("");
    }

    std::optional<cs::Authority> authority;
    std::optional<cs::SigningIdentity> identity;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    qpc::ObjectConnection::Ptr connection;
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
    fs::path inbox;
};

TEST_F(ServiceProcessTest, InstallsUpdatesWithADeltaAndUninstallsThroughTheService) {
    AppSpec v1;
    v1.files = {{"Resources/same.txt", "unchanged"}};
    auto a = call<&P::installPath>(Value(devicePath(package(v1, "v1"))), Value::dictionary({}));
    ASSERT_FALSE(a.error) << a.error->description() << harness->output("com.quillon.placerd");
    EXPECT_EQ(progress->take(),
              (std::vector<std::string>{"CreatingStagingDirectory 5", "ExtractingPackage 15", "InspectingPackage 20", "TakingInstallLock 20",
                                        "PreflightingApplication 30", "VerifyingApplication 40", "CreatingContainer 50",
                                        "InstallingApplication 60", "PostflightingApplication 70", "SandboxingApplication 80",
                                        "GeneratingApplicationMap 90"}));
    fs::path oldApp = installedPath(a);
    ASSERT_TRUE(fs::exists(oldApp / "Exe"));

    // A corrupt package fails with its code and leaves version 1 installed.
    writeText(inbox / "broken.zqv", "");
    auto broken = call<&P::installPath>(Value(devicePath(inbox / "broken.zqv")), Value());
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->stringInfo("LegacyErrorString").value_or(""), "PackageExtractionFailed");
    EXPECT_TRUE(fs::exists(oldApp / "Exe"));

    AppSpec v2 = v1;
    v2.version = "2";
    v2.fill = 0x33;
    fs::path pkg = inbox / "v2";
    fs::path app = makeApp(pkg / "Payload", v2, *identity);
    std::string full = readText(app / "Exe");
    makeDelta(oldApp, app, pkg / "com.quillon.deltainstallcommands.com.example.watch", "1", "1.0", {"Exe"});
    auto d = call<&P::installPath>(Value(devicePath(pkg)), Value());
    ASSERT_FALSE(d.error) << d.error->description();
    auto steps = progress->take();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "PatchingApplication 90"), steps.end()) << "progress stays at its highest";
    fs::path newApp = installedPath(d);
    EXPECT_EQ(readText(newApp / "Exe"), full);
    EXPECT_EQ(readText(newApp / "Resources/same.txt"), "unchanged");

    auto u = call<&P::uninstallIdentifiers>(Value::array({Value("com.example.watch")}), Value());
    ASSERT_FALSE(u.error);
    EXPECT_EQ(u.result.getArray("UninstalledAppInfoArray")->size(), 1u);
    EXPECT_FALSE(fs::exists(newApp));
    auto l = call<&P::lookupUninstalled>(Value());
    ASSERT_FALSE(l.error);
    EXPECT_TRUE(l.result.get("com.example.watch"));
}

TEST_F(ServiceProcessTest, SafeHarborsCarrierBundlesAndAnUnentitledOperation) {
    writeText(inbox / "kept/Documents/a.txt", "a");
    auto r = call<&P::registerSafeHarbor>(Value(devicePath(inbox / "kept")), Value("com.example.gone"), Value(int64_t(2)), Value());
    ASSERT_FALSE(r.error) << r.error->description();
    auto l = call<&P::listSafeHarbors>(Value(int64_t(2)), Value());
    ASSERT_FALSE(l.error);
    ASSERT_TRUE(l.result.getDictionary("com.example.gone"));
    EXPECT_TRUE(l.result.getDictionary("com.example.gone")->getString("HarborPathKey"));
    EXPECT_FALSE(call<&P::removeSafeHarbor>(Value("com.example.gone"), Value(int64_t(2)), Value()).error);
    auto again = call<&P::removeSafeHarbor>(Value("com.example.gone"), Value(int64_t(2)), Value());
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code(), 26);
    // A carrier bundle is put in place by the helper; with no telephony daemon to tell, code 19.
    fs::path bundle = inbox / "carrier/Payload/Carrier.bundle";
    fs::create_directories(bundle);
    kestros::plist::writeFile(bundle / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.carrier.example")}}),
                              kestros::plist::Format::Xml);
    auto c = call<&P::installPath>(Value(devicePath(inbox / "carrier")), Value());
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->code(), 19) << c.error->description();
    EXPECT_TRUE(fs::exists(kestros::root::path("/var/mobile/Library/Carrier Bundles/Carrier.bundle/Info.plist")));
    auto denied = call<&P::fetchInstalledApps>(Value());
    ASSERT_TRUE(denied.error);
    EXPECT_EQ(denied.error->code(), 2);
}

TEST_F(ServiceProcessTest, TheHelperServesTheDaemonAlone) {
    // The daemon's start-up already used the helper (it empties the staging root).
    auto direct = qpc::ObjectConnection::toService(PLNHelperServiceName, qpc::QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    ASSERT_TRUE(direct);
    direct->setRemoteObjectInterface(PLNHelperServiceInterface());
    direct->resume();
    std::optional<kestros::Error> failure;
    bool answered = false;
    direct->synchronousRemoteObjectProxyWithErrorHandler<PlaceronHelperServiceProtocol>([&](const kestros::Error& e) { failure = e; })
        .call<&PlaceronHelperServiceProtocol::wipeStagingRoot>(PLNErrorReply([&](Value) { answered = true; }));
    direct->invalidate();
    EXPECT_FALSE(answered);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), qpc::kConnectionErrorDomain);
    EXPECT_TRUE(harness->waitForOutput("com.quillon.PlaceronHelperService", "Refusing a connection from placerd_installation_process_tests"))
        << harness->output("com.quillon.PlaceronHelperService");
}

TEST_F(ServiceProcessTest, TheRunningDaemonHearsTheDiskImageMountedEvent) {
    // This process posts through the launcher's broker, as a program of the device does.
    kestros::notify::setSystemBrokerUse(kestros::notify::SystemBrokerUse::Always);
    struct Restore {
        ~Restore() { kestros::notify::setSystemBrokerUse(kestros::notify::SystemBrokerUse::UnlessTestMode); }
    } restore;
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter().post(
        "com.quillon.mobile.disk_image_mounted", std::nullopt,
        Value::dictionary({{"DiskImageMountPath", Value("/private/var/images/None")}})));
    EXPECT_TRUE(harness->waitForOutput("com.quillon.placerd", "Got developer image mounted notification."))
        << harness->output("com.quillon.placerd");
}

// placerd while it starts: its start-up calls the helper synchronously, and the helper job,
// started by that call, never answers (it takes no clients).
class StartingServiceProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr const char* kLabel = "com.quillon.placerd";
    static constexpr const char* kHelperLabel = "com.quillon.PlaceronHelperService";

    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto installed = harness->installTemplates({{"placerd/jobs/com.quillon.placerd.plist", PLACERD_BINARY}}, 2);
        ASSERT_TRUE(installed) << installed.error().description();
        auto helper = kestros::testing::ProcessHarness::jobFromTemplate("placerd/jobs/com.quillon.PlaceronHelperService.plist",
                                                                        "/bin/sleep");
        ASSERT_TRUE(helper) << helper.error().description();
        helper->arguments = {"sleep", "600"};
        ASSERT_TRUE(harness->install(*helper));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
    }
    void TearDown() override {
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }

    std::unique_ptr<kestros::testing::ProcessHarness> harness;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// The termination signal then ends the daemon at once with status 0, without serving.
TEST_F(StartingServiceProcessTest, ATerminationSignalBeforeTheHelperAnswersEndsItAtOnce) {
    // ThreadSanitizer runs a signal's handler only once the thread it landed on calls into the C
    // library; the daemon's main thread waits for the helper on a bare futex, so under it the
    // handler (and the stop) waits for the helper too.
    if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer defers the signal handler past the helper's wait";
    auto& launcher = harness->launcher();
    ASSERT_TRUE(launcher.waitUntil(
        [&] {
            auto job = launcher.job(kHelperLabel);
            return job && job->state == kestros::launch::JobState::Running;
        },
        kestros::testing::ProcessHarness::kWait));
    EXPECT_EQ(harness->stop(kLabel), 0) << harness->output(kLabel);
    const std::string output = harness->output(kLabel);
    EXPECT_NE(output.find("placerd stopping"), std::string::npos) << output;
    EXPECT_EQ(output.find("Listening on"), std::string::npos) << output;
    EXPECT_EQ(harness->stop(kHelperLabel), 128 + SIGTERM);
}

}  // namespace
