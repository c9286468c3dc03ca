// Printable names and derived paths of the bundle vocabulary, and the matching-key filter.
#include <gtest/gtest.h>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class CarrierBundleTypesTest : public kestros::testing::DeviceTest {};

TEST_F(CarrierBundleTypesTest, NamesAndOutOfRangeValues) {
    EXPECT_EQ(toString(BundleChangeType::kBundleChangeTypeUnknown), "kBundleChangeTypeUnknown");
    EXPECT_EQ(toString(static_cast<BundleChangeType>(6)), "Could not determine the change type");
    EXPECT_EQ(toString(static_cast<BundleChangeType>(-2)), "Could not determine the change type");
    EXPECT_EQ(toString(BundleType::kCarrier_2), "BundleType::kCarrier_2");
    EXPECT_EQ(toString(static_cast<BundleType>(6)), "bundle type unknown");
    EXPECT_EQ(toString(static_cast<BundleTechnologyType>(3)), "invalid bundle type");
    EXPECT_EQ(toString(BundleUpdateResult::kNewUpdateFailed), "BundleUpdateResult::kNewUpdateFailed");
    EXPECT_EQ(toString(static_cast<BundleUpdateResult>(8)), "bundle update result unknown");
    EXPECT_EQ(toString(CheckBundleUpdateUpon::kInternetAvailable), "CheckBundleUpdateUpon::kInternetAvailable");
    EXPECT_EQ(toString(static_cast<CheckBundleUpdateUpon>(6)), "invalid bundle update upon type");
    EXPECT_EQ(wirelessTechnologyListToString(WirelessTechnologyList(40)), "(CDMA, LTE)");
    EXPECT_EQ(wirelessTechnologyListToString(WirelessTechnologyList(36)), "(GSM/UMTS, LTE)");
    EXPECT_EQ(wirelessTechnologyListToString(WirelessTechnologyList(0)), "(nothing)");
    EXPECT_EQ(toString(BundleUpdateResults{{plist::Value("com.x"), BundleUpdateResult::kNoUpdate},
                                           {plist::Value(7), BundleUpdateResult::kNewUpdate}}),
              "[ com.x : BundleUpdateResult::kNoUpdate], [ 7 : BundleUpdateResult::kNewUpdate], ");
}

TEST_F(CarrierBundleTypesTest, SetupEventsLogTheTechnologyAsNumberAndNames) {
    auto capture = carrier::testing::LogCapture::attach();
    event::carrier::Setup setup{"test_bundle_setup"};
    setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList(36), kBundleTechnologySimBased);
    setup.fire(BundleChangeType::kBundleChangeTypeNoChange, WirelessTechnologyList(0), kBundleTechnologyTypeUnknown);
    drain();
    EXPECT_TRUE(capture->contains("Firing event 'test_bundle_setup': with params= kBundleChangeTypeUpdate, "
                                  "36 (GSM/UMTS, LTE), kBundleTechnologySimBased"));
    EXPECT_TRUE(capture->contains("Firing event 'test_bundle_setup': with params= kBundleChangeTypeNoChange, "
                                  "0 (nothing), kBundleTechnologyTypeUnknown"));
}

TEST_F(CarrierBundleTypesTest, PathsDerivedFromTheType) {
    const std::string home = kestros::root::user("mobile")->home.string();
    EXPECT_EQ(getBundleLinkPath(BundleType::kUnknown), "");
    EXPECT_EQ(getBundlePreferenceFilePath(BundleType::kUnknown), "");
    EXPECT_EQ(getBundleLinkPath(BundleType::kCarrier), home + "/Library/Carrier Bundle.bundle");
    EXPECT_EQ(getBundlePreferenceFilePath(BundleType::kOperator),
              home + "/Library/Preferences/com.quillon.operator.plist");
    EXPECT_EQ(getBundlePreferenceDomain(BundleType::kBootstrap), "com.quillon.carrier.bootstrap");
}

TEST_F(CarrierBundleTypesTest, FilterKeepsTheFourteenStringKeysOnly) {
    const plist::Value in = plist::Value::dictionary({{"MCC", "310"},
                                                      {"MNC", 410},
                                                      {"InternationalMobileSubscriberIdentity", "310410123"},
                                                      {"Other", "x"}});
    const plist::Value out = filterMatchingInformation(in);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out.getString("MCC"), "310");
    EXPECT_FALSE(out.contains("MNC"));
    EXPECT_FALSE(out.contains("Other"));
}

}  // namespace
