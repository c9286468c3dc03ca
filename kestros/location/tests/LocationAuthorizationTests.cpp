#include "kestros/location/LocationAuthorization.h"

#include <gtest/gtest.h>

#include "kestros/location/SimulatedLocation.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::location {
namespace {

class LocationAuthorizationTest : public testing::DeviceTest {};

TEST_F(LocationAuthorizationTest, BundlePathHasItsOwnStatus) {
    const std::string path = "/System/Library/LocationBundles/Sample.bundle";
    EXPECT_EQ(authorizationStatusForBundlePath(path), AuthorizationStatus::AuthorizedAlways);
    setAuthorizationStatusForBundlePath(path, AuthorizationStatus::AuthorizedWhenInUse);
    EXPECT_EQ(authorizationStatusForBundlePath(path), AuthorizationStatus::AuthorizedWhenInUse);
    // An app whose identifier reads like the path is another client.
    EXPECT_EQ(LocationManager::authorizationStatus(path), AuthorizationStatus::AuthorizedAlways);
    SimulatedLocation::shared().setAuthorization(path, AuthorizationStatus::Denied);
    EXPECT_EQ(authorizationStatusForBundlePath(path), AuthorizationStatus::AuthorizedWhenInUse);
}

TEST_F(LocationAuthorizationTest, ReceivedLocationIsRecordedInOrder) {
    appReceivedLocation("com.quillon.reminders");
    appReceivedLocation("com.quillon.datebel");
    EXPECT_EQ(appsThatReceivedLocation(), (std::vector<std::string>{"com.quillon.reminders", "com.quillon.datebel"}));
    EXPECT_TRUE(logs().contains("com.quillon.datebel received a location"));
}

}  // namespace
}  // namespace kestros::location
