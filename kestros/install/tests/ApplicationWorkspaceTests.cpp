#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/install/ApplicationWorkspace.h"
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
