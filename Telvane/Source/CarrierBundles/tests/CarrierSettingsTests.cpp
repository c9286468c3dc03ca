#include <gtest/gtest.h>

#include <filesystem>

#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

class CarrierSettingsTest : public kestros::testing::DeviceTest {
protected:
    void write(BundleType type, const plist::Value& dict) {
        const std::string folder = CarrierBundleHandler::instance().getBundleDirectory(type);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(plist::writeFile(folder + "/carrier.plist", dict, plist::Format::Xml).ok());
    }
    std::optional<plist::Value> path(std::vector<std::string> keys, std::optional<plist::Value> def = std::nullopt) {
        return getCarrierSettings()->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierBundleDomain, keys, def,
                                                                                    false);
    }
};

TEST_F(CarrierSettingsTest, KeyPathFallsBackToTheDefaultBundle) {
    write(BundleType::kCarrier, plist::Value::dictionary(
                                    {{"a", plist::Value::dictionary({{"b", "text"}})},
                                     {"top", 5}}));
    write(BundleType::kDefault, plist::Value::dictionary({{"only", "default"}}));
    EXPECT_EQ(path({"top"})->asInt64(), 5);
    EXPECT_EQ(path({"only"})->stringValue(), "default");
    // The middle value is a text, not a dictionary: the default bundle's lookup with its default.
    EXPECT_EQ(path({"a", "b", "c"}, plist::Value("dflt"))->stringValue(), "dflt");
    EXPECT_FALSE(path({"a", "b", "c"}).has_value());
    EXPECT_EQ(path({}, plist::Value(1))->asInt64(), 1);
}

TEST_F(CarrierSettingsTest, BeaconAddressNeedsATextInTheImapDictionary) {
    EXPECT_FALSE(copyCarrierSettingsString().has_value());
    write(BundleType::kCarrier, plist::Value::dictionary({{"com.quillon.voicemail.imap", "flat"}}));
    EXPECT_FALSE(copyCarrierSettingsString().has_value());
    write(BundleType::kCarrier, plist::Value::dictionary(
                                    {{"com.quillon.voicemail.imap", plist::Value::dictionary({{"BeaconAddress", 7}})}}));
    EXPECT_FALSE(copyCarrierSettingsString().has_value());
    write(BundleType::kCarrier, plist::Value::dictionary(
                                    {{"com.quillon.voicemail.imap", plist::Value::dictionary({{"BeaconAddress", "1234"}})}}));
    EXPECT_EQ(copyCarrierSettingsString(), "1234");
}

}  // namespace
