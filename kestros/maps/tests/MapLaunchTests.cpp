/*
 * Checks how map items become a maps: address, and when no address can be made. Items come from a
 * placemark or a GeoMapItem and are passed either directly or as an encoded handle; both routes
 * yield the same form, with ll for the centre, q for the name and dirflg for the travel mode. The
 * last test replaces the shared symbol table and puts it back before it ends.
 */
#include "kestros/maps/MapLaunch.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace kestros::maps {
namespace {

class MapLaunchTest : public testing::DeviceTest {};

plist::Value modeOptions(const char* mode) {
    return plist::Value::dictionary({{kMapLaunchOptionsDirectionsModeKey, plist::Value(mode)}});
}

TEST_F(MapLaunchTest, PlacemarkItemCarriesNameAndCoordinateIntoTheAddress) {
    Placemark placemark{{61.4981, 23.7608}, plist::Value::dictionary({{"FormattedAddressLines",
                                                                       plist::Value::array({plist::Value("Hallila 4")})}})};
    auto item = mapItemWithPlacemark(placemark, std::string("Studio & Hall"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "Studio & Hall");
    struct Case {
        const char* mode;
        std::string url;
    } cases[] = {
        {kMapLaunchOptionsDirectionsModeDefault, "maps:?ll=61.4981,23.7608&q=Studio%20%26%20Hall"},
        {kMapLaunchOptionsDirectionsModeDriving, "maps:?ll=61.4981,23.7608&q=Studio%20%26%20Hall&dirflg=d"},
        {kMapLaunchOptionsDirectionsModeWalking, "maps:?ll=61.4981,23.7608&q=Studio%20%26%20Hall&dirflg=w"},
    };
    // The ampersand in the name has to become %26, because a bare one would start a new query
    // field. The default mode adds no dirflg, and the placemark's street line appears in none of
    // the addresses.
    for (const auto& c : cases) EXPECT_EQ(urlForMapItems({item}, modeOptions(c.mode)), c.url) << c.mode;
}

TEST_F(MapLaunchTest, HandleDecodesToItsPlace) {
    GeoMapItem geo;
    geo.name = "Pier";
    geo.center = Coordinate{60.1, 24.9};
    auto handle = handleForMapItem(*MapItem::create(geo));
    EXPECT_EQ(urlForMapItemHandles({handle}, modeOptions(kMapLaunchOptionsDirectionsModeWalking)),
              "maps:?ll=60.1,24.9&q=Pier&dirflg=w");
}

TEST_F(MapLaunchTest, NoAddressWithoutAPlace) {
    EXPECT_EQ(urlForMapItems({}, plist::Value()), std::nullopt);
    EXPECT_EQ(urlForMapItemHandles({{0xFF, 0xFF, 0xFF}}, plist::Value()), std::nullopt);  // not a record
    EXPECT_EQ(urlForMapItemHandles({}, plist::Value()), std::nullopt);
    // A name alone is not enough: this handle comes from a real item, but without a centre there
    // is nothing to write after ll.
    GeoMapItem noCentre;
    noCentre.name = "Nowhere";
    EXPECT_EQ(urlForMapItemHandles({handleForMapItem(*MapItem::create(noCentre))}, plist::Value()), std::nullopt);
}

TEST_F(MapLaunchTest, SymbolsCanBeMissing) {
    EXPECT_TRUE(mapFrameworkSymbols().directionsModeWalking.has_value());
    MapFrameworkSymbols missing;
    missing.directionsModeWalking.reset();
    setMapFrameworkSymbolsForTesting(missing);
    EXPECT_FALSE(mapFrameworkSymbols().directionsModeWalking.has_value());
    // Nullopt ends the override instead of installing an empty table, so the next look-up finds
    // the symbol again.
    setMapFrameworkSymbolsForTesting(std::nullopt);
    EXPECT_TRUE(mapFrameworkSymbols().directionsModeWalking.has_value());
}

}  // namespace
}  // namespace kestros::maps
