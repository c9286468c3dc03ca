// kestrosctl apps against a stand-in installation service in this process: what it sends, what
// it prints of the answers and how it names a failure.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppsCommands.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
namespace wire = kestros::install::wire;
namespace qpc = kestros::qpc;
using kestros::plist::Value;
using wire::ErrorReply;
using Reply = wire::ResultReply;
using Installer = wire::InstallerCalls;
using Progress = wire::ProgressCalls;

// The calls this command never makes answer that they were not expected.
struct OnlyTheAppsCalls : Installer {
    static Value unexpected() { return wire::encodeError(kestros::Error(wire::kInstallerErrorDomain, 4, "unexpected call")); }
    void lookupUninstalled(Value, Reply r) override { r(Value::null(), unexpected()); }
    void clearUninstalledIdentifiers(Value, Value, ErrorReply r) override { r(unexpected()); }
    void fetchInstalledDeveloperApps(Value, Reply r) override { r(Value::null(), unexpected()); }
    void fetchDiskUsage(Value, Value, Reply r) override { r(Value::null(), unexpected()); }
    void processRestoredContainer(Value, Value, Value, ErrorReply r) override { r(unexpected()); }
    void registerSafeHarbor(Value, Value, Value, Value, ErrorReply r) override { r(unexpected()); }
    void removeSafeHarbor(Value, Value, Value, ErrorReply r) override { r(unexpected()); }
    void listSafeHarbors(Value, Value, Reply r) override { r(Value::null(), unexpected()); }
    void checkCapabilities(Value, Value, Reply r) override { r(Value::null(), unexpected()); }
    void updateAppDataProtection(Value, ErrorReply r) override { r(unexpected()); }
    void snapshotVNKApp(Value, Value, Value, Reply r) override { r(Value::null(), unexpected()); }
};

Value refusal(const std::string& description, const std::string& legacy) {
    return wire::encodeError(kestros::Error(wire::kInstallerErrorDomain, 2, description,
                                            kestros::Error::UserInfo{{wire::kLegacyErrorStringKey, legacy}}));
}

// Answers what the test tells it to and records what it was asked.
struct StandIn : OnlyTheAppsCalls {
    std::mutex m;
    std::vector<std::string> calls;
    Value installed = Value::dictionary({});  // kind -> identifier -> record
    std::optional<Value> refuse;              // an error to answer every call with
    std::string root;

    void record(std::string call) {
        std::lock_guard l(m);
        calls.push_back(std::move(call));
    }
    Value app(const std::string& id) const {
        return Value::dictionary({{"CFBundleIdentifier", Value(id)},
                                  {"ApplicationType", Value("User")},
                                  {"Path", Value(root + "/var/containers/Bundle/Application/A1/" + id + ".app")}});
    }
    void installPath(Value path, Value, Reply reply) override {
        record("install " + path.stringValue());
        if (refuse) return reply(Value::null(), *refuse);
        auto progress = qpc::ObjectConnection::current()->remoteObjectProxy<Progress>();
        for (auto [status, percent] : {std::pair<const char*, int64_t>{"ExtractingPackage", 15}, std::pair<const char*, int64_t>{"InstallingApplication", 60}})
            progress.call<&Progress::reportProgress>(Value::dictionary(
                {{wire::kStatusKey, Value(status)}, {wire::kPercentCompleteKey, Value::integer(percent)}}));
        reply(Value::dictionary({{"InstalledAppInfoArray", Value::array({app("com.example.my")})}}), Value::null());
    }
    void uninstallIdentifiers(Value ids, Value, Reply reply) override {
        std::string call = "uninstall";
        for (const auto& id : ids.elements()) call += " " + id.stringValue();
        record(call);
        if (refuse) return reply(Value::null(), *refuse);
        // Only com.example.my is installed.
        std::vector<Value> removed;
        for (const auto& id : ids.elements())
            if (id.stringValue() == "com.example.my") removed.push_back(Value::dictionary({{"CFBundleIdentifier", id}}));
        reply(Value::dictionary({{"UninstalledAppInfoArray", Value::array(std::move(removed))}}), Value::null());
    }
    void fetchInstalledApps(Value, Reply reply) override {
        record("lookup");
        if (refuse) return reply(Value::null(), *refuse);
        reply(Value::dictionary({{"System", Value::dictionary({{"com.quillon.clock", app("com.quillon.clock")}})},
                                 {"User", Value::dictionary({{"com.example.my", app("com.example.my")}})}}),
              Value::null());
    }
};

struct Accept : qpc::ListenerDelegate {
    std::shared_ptr<StandIn> object = std::make_shared<StandIn>();
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(wire::installerInterface());
        c->setExportedObject<Installer>(object);
        c->setRemoteObjectInterface(wire::progressInterface());
        c->resume();
        return true;
    }
};

class AppsCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        delegate->object->root = kestros::root::deviceRoot().string();
        listener = qpc::ObjectListener::forService(kService);
        ASSERT_TRUE(listener);
        listener->setDelegate(delegate);
        listener->resume();
        package = kestros::root::path("/var/mobile/Media/Downloads/My");
        fs::create_directories(package / "Payload/My.app");
    }
    void TearDown() override {
        listener->invalidate();
        listener.reset();
        ThreadedDeviceTest::TearDown();
    }
    struct Run {
        int status;
        std::string out, err;
    };
    Run run(kestrosctl::Args args, const std::string& service = kService) {
        std::ostringstream out, err;
        int status = kestrosctl::runApps(args, service, out, err);
        return {status, out.str(), err.str()};
    }
    std::vector<std::string> calls() {
        std::lock_guard l(delegate->object->m);
        return delegate->object->calls;
    }

    static constexpr const char* kService = "com.kestros.test.apps-installer";
    std::shared_ptr<Accept> delegate = std::make_shared<Accept>();
    qpc::ObjectListener::Ptr listener;
    fs::path package;
};

TEST_F(AppsCommandTest, InstallSendsTheDevicePathAndPrintsProgressThenTheApp) {
    // The package named on this machine or in the device: the service is sent the device's path.
    for (const std::string& given : {package.string(), std::string("/var/mobile/Media/Downloads/My")}) {
        SCOPED_TRACE(given);
        auto r = run({"install", given});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "progress: ExtractingPackage 15%\n"
                  "progress: InstallingApplication 60%\n"
                  "installed com.example.my User /var/containers/Bundle/Application/A1/com.example.my.app\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(calls(), (std::vector<std::string>{"install /var/mobile/Media/Downloads/My",
                                                 "install /var/mobile/Media/Downloads/My"}));
}

TEST_F(AppsCommandTest, APackageTheServiceCannotReadIsNamedWithTheFixAndNotSent) {
    // A folder of this process alone: other test programs run the same test at the same time.
    std::string tmpl = (fs::path(::testing::TempDir()) / "kestrosctl-apps-outside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path outside = tmpl;
    fs::create_directories(kestros::root::path("/System/Library/Kestros"));
    struct Case {
        std::string given, says;
    } cases[] = {
        {outside.string(), "is outside the device root " + fs::weakly_canonical(root()).string() +
                               ": the installer reads only the device's files (copy it under "},
        {"/var/mobile/Media/Downloads/None", "no package at /var/mobile/Media/Downloads/None (nor at " +
                                                 kestros::root::path("/var/mobile/Media/Downloads/None").string() + ")"},
        // The installer takes the package away: never the device's own folders, what holds them or
        // what the system keeps in them.
        {"/var/mobile/Media/Downloads", "/var/mobile/Media/Downloads is, holds or lies in /var/mobile/Media/Downloads, one of the device's own folders"},
        {"/var/mobile", "/var/mobile is, holds or lies in /var/mobile/Library, one of the device's own folders"},
        {"/System/Library/Kestros", "/System/Library/Kestros is, holds or lies in /System, one of the device's own folders"},
        {root().string(), "/ is, holds or lies in /, one of the device's own folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto r = run({"install", c.given});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    fs::remove_all(outside);
    EXPECT_TRUE(calls().empty());
}

TEST_F(AppsCommandTest, UninstallNamesWhatWasNotInstalled) {
    auto r = run({"uninstall", "com.example.my", "com.example.other"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "uninstalled com.example.my\n");
    EXPECT_EQ(r.err, "kestrosctl: com.example.other is not installed (kestrosctl apps lookup lists what is)\n");
    EXPECT_EQ(calls(), (std::vector<std::string>{"uninstall com.example.my com.example.other"}));
}

TEST_F(AppsCommandTest, LookupListsEveryKindOrTheAppsAskedFor) {
    auto all = run({"lookup"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out,
              "com.example.my User /var/containers/Bundle/Application/A1/com.example.my.app\n"
              "com.quillon.clock User /var/containers/Bundle/Application/A1/com.quillon.clock.app\n");
    auto some = run({"lookup", "com.example.my", "com.example.other"});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(some.out, "com.example.my User /var/containers/Bundle/Application/A1/com.example.my.app\n");
    EXPECT_EQ(some.err, "kestrosctl: com.example.other is not installed\n");
}

TEST_F(AppsCommandTest, ARefusalNamesTheServicesReasonAndForAMissingEntitlementTheFile) {
    delegate->object->refuse = refusal("Process kestrosctl is required to have an entitlement", "NotEntitled");
    for (kestrosctl::Args args : {kestrosctl::Args{"install", package.string()}, kestrosctl::Args{"uninstall", "a.b"},
                                  kestrosctl::Args{"lookup"}}) {
        SCOPED_TRACE(args[0]);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the installer refused: Process kestrosctl is required to have an entitlement [NotEntitled]"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(kestros::root::path("/System/Library/Kestros/Entitlements/kestrosctl.plist").string() +
                             " grants it"),
                  std::string::npos)
            << r.err;
    }
    delegate->object->refuse = refusal("Failed to load Info.plist", "PackageInspectionFailed");
    auto r = run({"install", package.string()});
    EXPECT_EQ(r.err, "kestrosctl: the installer refused: Failed to load Info.plist [PackageInspectionFailed]\n");
}

TEST_F(AppsCommandTest, NoServiceIsNamedAsUnreachable) {
    auto r = run({"lookup"}, "com.kestros.test.apps-nobody");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot reach the installer on com.kestros.test.apps-nobody: "), std::string::npos) << r.err;
}

TEST_F(AppsCommandTest, AWrongCommandShowsTheUsage) {
    for (kestrosctl::Args args : {kestrosctl::Args{}, kestrosctl::Args{"install"}, kestrosctl::Args{"uninstall"},
                                  kestrosctl::Args{"remove", "a.b"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("usage: kestrosctl apps install PATH", 0), 0u) << r.err;
    }
    EXPECT_TRUE(calls().empty());
}

}  // namespace
