// The mobile helper as its own process under the launcher: the daemon's client reaches its token
// and preference routines through the device root's bootstrap, and the emergency-only country
// handler writes the phone shell's list through it.
#include <gtest/gtest.h>

#include <filesystem>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleSOSHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using kestros::plist::Value;
constexpr const char* kLabel = "com.quillon.telvane.mobile-helper";

class MobileHelperProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // This test process is the helper's client, as the telephony daemon is on a device.
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{kTVNMobileHelperClientEntitlement, Value(true)}})));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.mobile-helper.plist",
                                                                     TELVANE_MOBILE_HELPER_BINARY);
        ASSERT_TRUE(job.ok());
        ASSERT_TRUE(harness_.install(*job).ok());
        ASSERT_TRUE(harness_.start().ok());
        helper_ = getMobileHelper();
        ASSERT_TRUE(helper_);
        helper_->setCallTimeout(std::chrono::milliseconds(20000));
    }
    void TearDown() override {
        helper_.reset();
        harness_.stop(kLabel);
        CarrierSettings::getInstance()->unloadAll();
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness_;
    TVNHelperRef helper_;
};

TEST_F(MobileHelperProcessTest, TokensAreKeptByNameAndWithout) {
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "STATE?state=new;_timestamp=100", "STATE").ok()) << harness_.output(kLabel);
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "plain").ok());
    std::optional<std::string> token;
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "STATE", &token).ok());
    EXPECT_EQ(token, "STATE?state=new;_timestamp=100");
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, nullptr, &token).ok());
    EXPECT_EQ(token, "plain");
    // An unknown name and a removed unnamed token both fail.
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, "OTHER", &token).ok());
    EXPECT_FALSE(token);
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, nullptr).ok());
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, nullptr, &token).ok());
    // A token that fills its array with its NUL is refused before it is sent.
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, std::string(256, 'a').c_str(), "LONG").ok());

    // A restarted helper still has the named token.
    harness_.stop(kLabel);
    helper_ = getMobileHelper();
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "STATE", &token).ok()) << harness_.output(kLabel);
    EXPECT_EQ(token, "STATE?state=new;_timestamp=100");
}

TEST_F(MobileHelperProcessTest, AClientWithoutTheEntitlementIsRefusedEveryRoutineAndChangesNothing) {
    const Value list = Value::array({Value("US")});
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "kept", "STATE").ok()) << harness_.output(kLabel);
    ASSERT_TRUE(TVNHelperSetPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &list).ok());

    // The same process without the entitlement: neither a change nor a read is served.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({})));
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, "FORGED", "STATE").ok());
    std::optional<std::string> token;
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, "STATE", &token).ok());
    EXPECT_FALSE(token);
    const Value other = Value::array({Value("CA")});
    EXPECT_FALSE(TVNHelperSetPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &other).ok());
    EXPECT_TRUE(harness_.waitForOutput(kLabel, "entitlement com.quillon.telvane.mobile-helper.client required"))
        << harness_.output(kLabel);
    // A value of another kind than the boolean true grants nothing.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kTVNMobileHelperClientEntitlement, Value("yes")}})));
    EXPECT_FALSE(TVNHelperTokenStorage(helper_, "FORGED", "STATE").ok());

    // Entitled again, it finds what was there before.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kTVNMobileHelperClientEntitlement, Value(true)}})));
    ASSERT_TRUE(TVNHelperTokenStorage(helper_, "STATE", &token).ok()) << harness_.output(kLabel);
    EXPECT_EQ(token, "kept");
    std::optional<Value> back;
    ASSERT_TRUE(TVNHelperCopyPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &back).ok());
    EXPECT_EQ(back, list);
}

TEST_F(MobileHelperProcessTest, PreferenceValuesRoundTripAndUnsafeDomainsAreRefused) {
    const Value list = Value::array({Value("US"), Value("CA")});
    ASSERT_TRUE(TVNHelperSetPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &list).ok())
        << harness_.output(kLabel);
    std::optional<Value> back;
    ASSERT_TRUE(TVNHelperCopyPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &back).ok());
    EXPECT_EQ(back, list);
    ASSERT_TRUE(TVNHelperSetPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", nullptr).ok());
    ASSERT_TRUE(TVNHelperCopyPreferenceValue(helper_, "com.quillon.leapdeck", "LDCountryCodesShowingEmergencyOnly", &back).ok());
    EXPECT_FALSE(back);
    // A domain is a file name of the user's preferences: no paths.
    EXPECT_FALSE(TVNHelperSetPreferenceValue(helper_, "../../etc/x", "k", &list).ok());
    EXPECT_FALSE(TVNHelperCopyPreferenceValue(helper_, "a/b", "k", &back).ok());
}

TEST_F(MobileHelperProcessTest, EmergencyCountriesReachTheShellThroughTheHelper) {
    const Value shell = Value::array({Value("CA"), Value("MX")});
    ASSERT_TRUE(TVNHelperSetPreferenceValue(helper_, kShellDomain, kShellSOSCountriesKey, &shell).ok())
        << harness_.output(kLabel);
    const auto carrierFile = kestros::root::path("/tmp/carrier.plist");
    std::filesystem::create_directories(carrierFile.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(carrierFile,
                                          Value::dictionary({{"DisplaySOSForEmergencyOnly",
                                                              Value::dictionary({{"Countries", Value::array({Value("US"), Value("CA")})}})}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    CarrierSettings::getInstance()->reloadPreferences(kCarrierBundleDomain, carrierFile.string());
    CarrierSettings::getInstance()->flush();
    auto sos = CarrierBundleSOSHandler::create(true);
    sos->queue()->sync([&] { sos->handleBundleSetupInfo(kBundleTechnologySimBased, BundleChangeType::kBundleChangeTypeCarrierChange); });
    std::optional<Value> back;
    ASSERT_TRUE(TVNHelperCopyPreferenceValue(helper_, kShellDomain, kShellSOSCountriesKey, &back).ok());
    EXPECT_EQ(back, Value::array({Value("US"), Value("CA"), Value("MX")}));
}

// The daemon's bundle links are the helper's work: they are made and removed through it.
TEST_F(MobileHelperProcessTest, BundleLinksAreMadeAndRemovedThroughTheHelper) {
    namespace fs = std::filesystem;
    const fs::path bundle = kestros::root::path("/System/Library/Carrier Bundles/Default.bundle");
    fs::create_directories(bundle);
    ASSERT_TRUE(kestros::plist::writeFile(bundle / "carrier.plist", Value::dictionary({{"k", Value("v")}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    const std::string link = getBundleLinkPath(BundleType::kDefault);
    const std::string prefs = getBundlePreferenceFilePath(BundleType::kDefault);
    setMobileFileOpsForTesting(nullptr);
    ASSERT_NE(getMobileFileOps(), nullptr) << harness_.output(kLabel);
    BundleFile f;
    f.setMatchedPath(bundle.string());
    f.setCarrierPlist((bundle / "carrier.plist").string());
    ASSERT_TRUE(f.establishLinks(link, prefs)) << harness_.output(kLabel);
    EXPECT_EQ(fs::read_symlink(link), bundle);
    EXPECT_EQ(fs::read_symlink(prefs), bundle / "carrier.plist");
    EXPECT_TRUE(f.remove(kDefaultCarrierBundleDomain));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefs)));
}

}  // namespace
