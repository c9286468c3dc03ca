#include <gtest/gtest.h>

#include "kestros/location/LocationArchive.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::location;

TEST(LocationArchive, ReadsBackAndRefusesOtherClassesAndBadInput) {
    Location l;
    l.coordinate = {47.3763, 8.5412};
    l.horizontalAccuracy = 65;
    l.timestamp = 800000000;
    auto back = unarchiveLocation(archiveLocation(l));
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->coordinate.latitude, 47.3763);
    EXPECT_DOUBLE_EQ(back->horizontalAccuracy, 65);
    EXPECT_DOUBLE_EQ(back->timestamp, 800000000);

    auto other = plist::encodeBinary(plist::Value::dictionary(
        {{"Location", plist::Value::dictionary({{"$class", "KSPlacemark"}, {"latitude", 1.0}, {"longitude", 2.0}})}}));
    ASSERT_TRUE(other);
    EXPECT_FALSE(unarchiveLocation(*other));
    auto offGlobe = plist::encodeBinary(plist::Value::dictionary(
        {{"Location", plist::Value::dictionary({{"$class", "KSLocation"}, {"latitude", 91.0}, {"longitude", 2.0}})}}));
    EXPECT_FALSE(unarchiveLocation(*offGlobe));
    EXPECT_FALSE(unarchiveLocation(std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(unarchiveLocation(std::vector<uint8_t>{}));
}
