#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <mutex>

#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/install/PurgeableSpace.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::install {
namespace {

namespace fs = std::filesystem;
using plist::Value;

class ApplicationWorkspaceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        bundle_ = root::path("/private/var/containers/Bundle/Application/A/Orchard.app");
        fs::create_directories(bundle_);
        ApplicationProxy p;
        p.bundleIdentifier = "com.example.orchard";
        p.bundlePath = bundle_;
        p.localizedName = "Orchard";
        ws_.registerApplication(p);
    }
    SimulatedApplicationWorkspace ws_;
    fs::path bundle_;
};

TEST_F(ApplicationWorkspaceTest, ReRegisteringTheInstalledBundleAddsMetadataAndAPlaceholderOnly) {
    Value options = Value::dictionary({{kPackageTypeKey, kPackageTypeDeveloper},
                                       {kInstallTypeKey, int64_t(2)},
                                       {kStoreMetadataKey, Value::data(plist::Bytes{7})},
                                       {kBundleIdentifierKey, "com.example.orchard"}});
    ASSERT_TRUE(ws_.installApplication(bundle_, options).ok());
    auto app = ws_.installedApplicationProxyForIdentifier("com.example.orchard");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->storeMetadata, plist::Bytes{7});
    EXPECT_EQ(app->localizedName, "Orchard");
    EXPECT_TRUE(ws_.hasParallelPlaceholder("com.example.orchard"));
    EXPECT_EQ(app->bundleURL(), "file://" + bundle_.string() + "/");
}

TEST_F(ApplicationWorkspaceTest, PlaceholderOnlyUninstallNeverRemovesTheApp) {
    Value placeholderOnly = Value::dictionary({{kParallelPlaceholderOnlyIfExistsKey, true}});
    ASSERT_TRUE(ws_.uninstallApplication("com.example.orchard", placeholderOnly).ok());
    EXPECT_TRUE(ws_.installedApplicationProxyForIdentifier("com.example.orchard")) << "no placeholder: nothing goes";
    ASSERT_TRUE(ws_.uninstallApplication("com.example.orchard", Value::dictionary({})).ok());
    EXPECT_FALSE(ws_.applicationProxyForIdentifier("com.example.orchard"));
    EXPECT_EQ(ws_.requests().size(), 2u);
}

TEST_F(ApplicationWorkspaceTest, APlaceholderHasOneProgressPerPhaseUntilThePhaseFinishes) {
    // An installed app without a placeholder has none.
    EXPECT_FALSE(ws_.installProgressForPlaceholder("com.example.orchard", 0));
    fs::path placeholder = root::path("/var/mobile/Media/Downloads/Orchard.app");
    fs::create_directories(placeholder);
    ASSERT_TRUE(ws_.installApplication(placeholder, Value::dictionary({{kPackageTypeKey, kPackageTypePlaceholder},
                                                                       {kBundleIdentifierKey, "com.example.orchard"}}))
                    .ok());
    // It stands beside the app, which stays installed.
    EXPECT_TRUE(ws_.installedApplicationProxyForIdentifier("com.example.orchard"));
    auto progress = ws_.installProgressForPlaceholder("com.example.orchard", 0);
    ASSERT_TRUE(progress);
    progress->setCompletedUnitCount(5);
    EXPECT_EQ(ws_.installProgressForPlaceholder("com.example.orchard", 0), progress);
    EXPECT_NE(ws_.installProgressForPlaceholder("com.example.orchard", 1), progress);
    ws_.installPhaseFinishedForProgress(progress);
    EXPECT_TRUE(progress->phaseFinished());
    auto next = ws_.installProgressForPlaceholder("com.example.orchard", 0);
    ASSERT_TRUE(next);
    EXPECT_NE(next, progress);
    EXPECT_EQ(next->completedUnitCount(), 0);
    // The placeholder removed: the app stays, without a placeholder.
    ASSERT_TRUE(ws_.uninstallApplication("com.example.orchard",
                                         Value::dictionary({{kParallelPlaceholderOnlyIfExistsKey, true}}))
                    .ok());
    EXPECT_FALSE(ws_.applicationProxyForIdentifier("com.example.orchard")->hasParallelPlaceholder);
}

TEST_F(ApplicationWorkspaceTest, PurgeableSpaceReadsTheDataVolumeUnlessFixed) {
    fs::create_directories(root::path("/var"));
    EXPECT_TRUE(PurgeableSpace::cachingAvailableForInstalls());
    EXPECT_GT(PurgeableSpace::cacheableSpace(), 0);
    PurgeableSpace::setForTesting(false, 12);
    EXPECT_FALSE(PurgeableSpace::cachingAvailableForInstalls());
    EXPECT_EQ(PurgeableSpace::cacheableSpace(), 12);
}

// What watchers of the registration notifications hear, as "+id" / "-id" with "?" for placeholders.
class RegistrationEvents {
public:
    RegistrationEvents() {
        for (const char* name : {kApplicationRegisteredNotification, kApplicationUnregisteredNotification}) {
            const bool registered = std::string(name) == kApplicationRegisteredNotification;
            auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
                name, std::nullopt, [this, registered](const notify::DistributedNotification& n) {
                    const bool placeholder = n.userInfo.getBool(kRegisteredIsPlaceholderKey).value_or(false);
                    std::lock_guard l(mutex_);
                    if (auto ids = n.userInfo.getArray(kRegisteredBundleIDsKey))
                        for (const auto& id : ids->elements())
                            seen_.push_back((registered ? "+" : "-") + id.stringValue() + (placeholder ? "?" : ""));
                });
            if (token) tokens_.push_back(*token);
        }
    }
    ~RegistrationEvents() {
        for (auto t : tokens_) notify::DistributedCenter::defaultCenter().removeObserver(t);
    }
    std::vector<std::string> take() {
        std::lock_guard l(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<notify::ObserverToken> tokens_;
};

TEST_F(ApplicationWorkspaceTest, RegistrationsAndRemovalsArePosted) {
    RegistrationEvents events;
    const fs::path fresh = root::path("/var/mobile/Media/PublicStaging/Plum.app");
    fs::create_directories(fresh);
    ASSERT_TRUE(plist::writeFile(fresh / "Info.plist", Value::dictionary({{"CFBundleIdentifier", "com.example.plum"}}),
                                 plist::Format::Xml));
    const Value none = Value::dictionary({});
    const Value placeholderOnly = Value::dictionary({{kParallelPlaceholderOnlyIfExistsKey, true}});
    const Value reRegister = Value::dictionary({{kPackageTypeKey, kPackageTypeDeveloper},
                                                {kBundleIdentifierKey, "com.example.orchard"}});
    struct Step {
        const char* what;
        std::function<bool()> act;
        std::vector<std::string> heard;
    } steps[] = {
        {"placeholder install", [&] { return ws_.installApplication(fresh, Value::dictionary({{kPackageTypeKey, kPackageTypePlaceholder}})).ok(); }, {"+com.example.plum?"}},
        {"install over it", [&] { return ws_.installApplication(fresh, none).ok(); }, {"+com.example.plum"}},
        {"no parallel placeholder to remove", [&] { return ws_.uninstallApplication("com.example.orchard", placeholderOnly).ok(); }, {}},
        {"re-registration", [&] { return ws_.installApplication(bundle_, reRegister).ok(); }, {"+com.example.orchard"}},
        {"its placeholder goes", [&] { return ws_.uninstallApplication("com.example.orchard", placeholderOnly).ok(); }, {"-com.example.orchard?"}},
        {"uninstall", [&] { return ws_.uninstallApplication("com.example.plum", none).ok(); }, {"-com.example.plum"}},
        {"refused install", [&] { ws_.refuseNextInstall(); return !ws_.installApplication(fresh, none).ok(); }, {}},
        {"unknown app", [&] { return !ws_.uninstallApplication("com.example.none", none).ok(); }, {}},
    };
    for (auto& step : steps) {
        EXPECT_TRUE(step.act()) << step.what;
        EXPECT_EQ(events.take(), step.heard) << step.what;
    }
}

TEST_F(ApplicationWorkspaceTest, EachProgressChangeIsPostedInOrderForTheShell) {
    std::mutex m;
    std::vector<std::string> heard;
    auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kApplicationInstallProgressNotification, std::nullopt, [&](const notify::DistributedNotification& n) {
            std::lock_guard l(m);
            heard.push_back(n.userInfo.getString(kProgressBundleIdentifierKey).value_or("?") + " " +
                            std::to_string(n.userInfo.getInt(kProgressInstallStateKey).value_or(-1)) + " " +
                            std::to_string(n.userInfo.getInt(kProgressCompletedUnitCountKey).value_or(-1)) + "/" +
                            std::to_string(n.userInfo.getInt(kProgressTotalUnitCountKey).value_or(-1)) +
                            (n.userInfo.getBool(kProgressFinishedKey).value_or(false) ? " done" : ""));
        });
    ASSERT_TRUE(token);
    fs::path placeholder = root::path("/var/mobile/Media/Downloads/Orchard.app");
    fs::create_directories(placeholder);
    ASSERT_TRUE(ws_.installApplication(placeholder, Value::dictionary({{kPackageTypeKey, kPackageTypePlaceholder},
                                                                       {kBundleIdentifierKey, "com.example.orchard"}}))
                    .ok());
    auto progress = ws_.installProgressForPlaceholder("com.example.orchard", 0);
    ASSERT_TRUE(progress);
    progress->setInstallState(1);
    progress->setTotalUnitCount(1000);
    progress->setCompletedUnitCount(250);
    progress->setCompletedUnitCount(250);  // no change, nothing posted
    progress->setCompletedUnitCount(1000);
    progress->setInstallState(5);
    ws_.installPhaseFinishedForProgress(progress);
    notify::DistributedCenter::defaultCenter().removeObserver(*token);
    std::lock_guard l(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"com.example.orchard 1 0/0", "com.example.orchard 1 0/1000",
                                               "com.example.orchard 1 250/1000", "com.example.orchard 1 1000/1000",
                                               "com.example.orchard 5 1000/1000", "com.example.orchard 5 1000/1000 done"}));
}

TEST_F(ApplicationWorkspaceTest, RefusalsAndMissingPackagesFail) {
    ws_.refuseNextInstall();
    auto refused = ws_.installApplication(bundle_, Value::dictionary({{kBundleIdentifierKey, "com.example.orchard"}}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kWorkspaceRefused);
    EXPECT_FALSE(ws_.installApplication(root::path("/nowhere.app"),
                                        Value::dictionary({{kBundleIdentifierKey, "com.example.new"}}))
                     .ok());
    EXPECT_FALSE(ws_.applicationProxyForIdentifier("com.example.new"));
}

}  // namespace
}  // namespace kestros::install

namespace kestros::install {
namespace {

TEST_F(ApplicationWorkspaceTest, AGatherReceiptBecomesProxiesWithTheirExtensions) {
    const fs::path ext = bundle_ / "PlugIns/Ext.appex";
    fs::create_directories(ext);
    ASSERT_TRUE(plist::writeFile(ext / "Info.plist",
                                 Value::dictionary({{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier",
                                                                                        "com.quillon.vantlekit"}})}}),
                                 plist::Format::Xml));
    ASSERT_TRUE(plist::writeFile(bundle_ / "Info.plist",
                                 Value::dictionary({{"CFBundleName", "Orchard"}, {"CFBundleVersion", "7"}}),
                                 plist::Format::Xml));
    const fs::path container = root::path("/private/var/containers/Bundle/Application/A");
    std::ofstream(container / "MelodelMetadata.plist") << "meta";
    Value receipt = Value::dictionary(
        {{"User", Value::dictionary({{"com.example.orchard",
                                      Value::dictionary({{"CFBundleIdentifier", "com.example.orchard"},
                                                         {"Path", bundle_.string()},
                                                         {"ApplicationType", "User"},
                                                         {"VantleKitVersion", "2.0"},
                                                         {"ProfileValidated", true},
                                                         {"BundleContainer", container.string()},
                                                         {"Entitlements", Value::dictionary({{"application-identifier",
                                                                                              "AB12CD34EF.com.example.orchard"}})}})},
                                     {"com.example.held", Value::dictionary({{"Path", "/private/var/x.app"},
                                                                              {"IsPlaceholder", true}})}})},
         {"PluginKitPlugin",
          Value::dictionary({{"com.example.orchard.ext",
                              Value::dictionary({{"PluginOwnerBundleID", "com.example.orchard"},
                                                 {"Path", ext.string()},
                                                 {"GroupContainers", Value::dictionary({{"group.orchard", "/private/var/g"}})}})},
                             {"com.example.stranger.ext", Value::dictionary({{"PluginOwnerBundleID", "com.example.other"}})}})}});
    auto proxies = ServiceApplicationWorkspace::proxiesFromReceipt(receipt);
    ASSERT_EQ(proxies.size(), 2u);
    const auto& app = *proxies[0];
    EXPECT_EQ(app.bundleIdentifier, "com.example.orchard");
    EXPECT_EQ(app.bundlePath, bundle_);
    EXPECT_EQ(app.localizedName, "Orchard");
    EXPECT_EQ(app.bundleVersion, "7");
    EXPECT_EQ(app.teamIdentifier, "AB12CD34EF");
    EXPECT_TRUE(app.wristKitApp);
    EXPECT_TRUE(app.developerSigned);
    EXPECT_FALSE(app.fromStore) << "store metadata alone makes no store app";
    EXPECT_EQ(app.storeMetadata, (plist::Bytes{'m', 'e', 't', 'a'}));
    ASSERT_EQ(app.plugIns.size(), 1u);
    EXPECT_EQ(app.plugIns[0].bundleIdentifier, "com.example.orchard.ext");
    EXPECT_EQ(app.plugIns[0].extensionPoint, "com.quillon.vantlekit");
    ASSERT_EQ(app.plugIns[0].groupContainers.size(), 1u);
    EXPECT_EQ(app.plugIns[0].groupContainers[0].second, root::path("/private/var/g")) << "a device path is taken under the root";
    EXPECT_TRUE(proxies[1]->placeholder);
    EXPECT_EQ(proxies[1]->bundleIdentifier, "com.example.held");
}

TEST_F(ApplicationWorkspaceTest, TheStoreOriginComesFromTheRecordNotFromTheMetadata) {
    Value receipt = Value::dictionary(
        {{"User", Value::dictionary({{"com.example.store", Value::dictionary({{"Path", bundle_.string()},
                                                                               {"ApplicationType", "User"},
                                                                               {"FromStore", true}})},
                                     {"com.example.side", Value::dictionary({{"Path", bundle_.string()},
                                                                              {"ApplicationType", "User"}})}})}});
    auto proxies = ServiceApplicationWorkspace::proxiesFromReceipt(receipt);
    ASSERT_EQ(proxies.size(), 2u);
    std::map<std::string, ApplicationProxyPtr> byID;
    for (const auto& p : proxies) byID[p->bundleIdentifier] = p;
    ASSERT_TRUE(byID["com.example.store"]);
    EXPECT_TRUE(byID["com.example.store"]->fromStore);
    EXPECT_FALSE(byID["com.example.store"]->storeMetadata);
    ASSERT_TRUE(byID["com.example.side"]);
    EXPECT_FALSE(byID["com.example.side"]->fromStore);
}

}  // namespace
}  // namespace kestros::install
