// The bundle names the relay-calling primary writes into the account's configuration (and
// compares on every evaluation) come from the bundles the carrier-bundle handler has linked.
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"

namespace {

class DrumvelBundleNameTest : public cbtest::CarrierBundleTest {};

TEST_F(DrumvelBundleNameTest, TheDefaultBundlesNameIsTheLinkedOne) {
    makeBundle(systemLocation(), "Default.bundle", "com.quillon.default", "1.0",
               kestros::plist::Value::dictionary({{"Name", "default"}}));
    auto handler = CarrierBundleHandler::createForTesting(CarrierSettings::create());
    // Nothing linked before the handler starts: no name, so nothing to compare against.
    EXPECT_EQ(drumvelLinkedBundleName(*handler, false), "");
    handler->start();
    handler->flush();
    EXPECT_EQ(drumvelLinkedBundleName(*handler, false), "Default.bundle");
    EXPECT_EQ(drumvelLinkedBundleName(*handler, true), "") << "no SIM, so no carrier bundle";
}

}  // namespace
