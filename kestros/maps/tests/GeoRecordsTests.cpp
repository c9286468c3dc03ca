/*
 * Checks that map records survive being written to bytes and read back, and that malformed or
 * oversized input is refused. Records go through data() and fromData() and are then compared with
 * the original. Fixed byte strings pin the encoding itself, because in a round trip matching
 * mistakes in writer and reader would cancel out. The other tests cover what is built on these
 * records: addresses, phone links, map items and map geometry.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapItem.h"

namespace kestros::maps {
namespace {

// Reads two digits at a time. A space steps i back by one before the loop adds two, so parsing
// resumes one character later: in "0807 120161" the space at 4 leads to the pair at 5. A lone last
// digit is ignored, and a pair that does not start as hex makes stoi throw.
std::vector<uint8_t> hex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        if (h[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Sample place shared by several tests, which also rely on its gaps: no administrative area, no
// travel time or distance for type 2 although that type is recommended, and style keys given out
// of order.
GeoMapItem fullPlace() {
    GeoMapItem g;
    g.muid = 7003;
    g.name = "Ruislimppu Bakery";
    g.center = Coordinate{62.1172, 25.0106};
    g.address = GeoAddress{"7 Myllytie", "Tarnholm", std::nullopt, "40991", "Finland", "FI"};
    g.phoneNumber = "+358 40 555 0133";
    g.categoryNames = {"Bakery", "Cafe"};
    g.normalizedUserRatingScore = 3.5f;
    g.travelTimes = {{1, 780}, {0, 300}};
    g.recommendedTransportType = 2;
    g.travelDistances = {{0, 1200}};
    g.attributionProvider = "Pelto Places";
    g.displayRegion = MapRegion{62.12, 62.11, 25.02, 25.00};
    g.styleAttributes = StyleAttributes({{2, 42}, {1, 3}});
    return g;
}

TEST(GeoRecords, MapItemStorageKeepsEveryFieldAcrossBytes) {
    const MapItemStorage stored(fullPlace());
    auto back = MapItemStorage::fromData(stored.data());
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, stored);
    // Equality alone would pass if both sides had lost a field when the storage was built, so
    // values are also checked against the literals.
    const GeoMapItem& g = back->geoMapItem();
    EXPECT_EQ(g.name, "Ruislimppu Bakery");
    EXPECT_DOUBLE_EQ(g.center->latitude, 62.1172);
    EXPECT_EQ(g.address->postalCode, "40991");
    EXPECT_FALSE(g.address->administrativeArea);
    EXPECT_EQ(g.categoryNames, (std::vector<std::string>{"Bakery", "Cafe"}));
    EXPECT_EQ(g.travelTimeForTransportType(1), 780u);
    EXPECT_FALSE(g.hasTravelTimeForTransportType(2));
    EXPECT_EQ(g.styleAttributes.valueForKey(2), 42u);
    EXPECT_EQ(back->hash(), stored.hash());
}

// The route request test stores its place in this form, so the parts that identify and locate the
// place have to survive.
TEST(GeoRecords, StrippedStorageDropsOnlyTheOptionalData) {
    const GeoMapItem s = MapItemStorage(fullPlace()).stripped().geoMapItem();
    EXPECT_FALSE(s.normalizedUserRatingScore);
    EXPECT_TRUE(s.travelTimes.empty());
    EXPECT_TRUE(s.travelDistances.empty());
    EXPECT_FALSE(s.recommendedTransportType);
    EXPECT_FALSE(s.attributionProvider);
    EXPECT_EQ(s.muid, 7003u);
    EXPECT_EQ(s.name, "Ruislimppu Bakery");
    EXPECT_TRUE(s.center && s.address && s.phoneNumber && s.displayRegion);
    EXPECT_EQ(s.categoryNames.size(), 2u);
}

// A key is the field number times eight plus the wire type, so field 1 as a varint gives 0x08 and
// field 2 as a length-delimited value gives 0x12.
TEST(GeoRecords, SmallPlaceHasItsGoldenBytes) {
    GeoMapItem g;
    g.muid = 7;
    g.name = "a";
    // muid (field 1, varint 7), name (field 2, length 1, "a")
    EXPECT_EQ(MapItemStorage(g).data(), hex("0807 120161"));
    // Absent fields are not written, so a storage with nothing set takes no bytes.
    EXPECT_TRUE(MapItemStorage().data().empty());
}

TEST(GeoRecords, ReadingFollowsTheWireRules) {
    struct Case {
        const char* name;
        const char* bytes;
        bool decodes;
        std::optional<std::string> placeName;
        size_t categories;
    };
    // Unknown fields, and known fields with an unexpected wire type, are skipped, so a record with
    // additional fields still reads. A repeated single value keeps the last one, while list
    // entries add up. Input that ends inside a key or value fails, and a bad embedded message
    // fails the whole record.
    const Case cases[] = {
        {"empty", "", true, std::nullopt, 0},
        {"unknown varint and bytes skipped", "a00601 aa0602ffff 120162", true, "b", 0},
        {"second name wins", "120161 120162", true, "b", 0},
        {"list fields append", "320161 320162", true, std::nullopt, 2},
        {"known field with another wire type is skipped", "1005 120163", true, "c", 0},
        {"end group stops the record", "120161 0c 120162", true, "a", 0},
        {"truncated name", "1205616263", false, std::nullopt, 0},
        {"truncated key", "80", false, std::nullopt, 0},
        {"field number zero", "0001", false, std::nullopt, 0},
        {"bad embedded coordinate", "1a02 0900", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = MapItemStorage::fromData(hex(c.bytes));
        ASSERT_EQ(r.ok(), c.decodes);
        if (!r) {
            EXPECT_TRUE(r.error().is(kGeoErrorDomain, kGeoErrorBadRecord));
            continue;
        }
        EXPECT_EQ(r->geoMapItem().name, c.placeName);
        EXPECT_EQ(r->geoMapItem().categoryNames.size(), c.categories);
    }
}

TEST(GeoRecords, ListsOverTheirBoundAreRefused) {
    pb::Writer w;
    // The bound is inclusive: this loop runs kMaxRecordListCount + 1 times, one entry too many,
    // and the record is refused rather than cut.
    for (size_t i = 0; i <= kMaxRecordListCount; ++i) w.writeString(6, "x");
    EXPECT_FALSE(MapItemStorage::fromData(w.data()));
}

SearchCategoryPtr category(std::string id, std::string name, std::vector<SearchCategoryPtr> subs = {},
                           StyleAttributes style = StyleAttributes({{1, 3}})) {
    SearchCategory::Fields f;
    f.identifier = std::move(id);
    f.displayString = std::move(name);
    f.styleAttributes = std::move(style);
    f.subcategories = std::move(subs);
    return SearchCategory::create(std::move(f));
}

TEST(GeoRecords, CategoryKeepsNamesSubcategoriesAndStyleAcrossItsStorage) {
    SearchCategory::Fields f;
    f.identifier = "food";
    f.displayString = "Food & Drink";
    f.shortDisplayString = "Food";
    f.styleAttributes = StyleAttributes({{1, 3}, {2, 40}});
    f.subcategories = {category("food.cafe", "Cafes"), category("food.bakery", "Bakeries")};
    auto original = SearchCategory::create(std::move(f));

    // Reading has two stages that can each refuse input: bytes to storage, then storage to a
    // category.
    auto storage = SearchCategoryStorage::fromData(original->storage().data());
    ASSERT_TRUE(storage);
    auto back = SearchCategory::fromStorage(*storage);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)->isEqual(*original));
    EXPECT_EQ((*back)->shortDisplayString(), "Food");
    ASSERT_EQ((*back)->subcategories().size(), 2u);
    EXPECT_EQ((*back)->subcategories()[1]->displayString(), "Bakeries");
    EXPECT_EQ((*back)->styleAttributes().compare(original->styleAttributes()), 0);
}

TEST(GeoRecords, CategoryStorageWithoutNameOrTooDeepIsRefused) {
    SearchCategoryStorage nameless;
    nameless.identifier = "x";
    EXPECT_FALSE(SearchCategory::fromStorage(nameless));

    // Builds from the inside out: the leaf is level 1 and each pass wraps it in one parent, so
    // nested(3) is a leaf under two parents. Excess depth is refused by fromData, while a missing
    // name is caught later, in fromStorage.
    auto nested = [](int levels) {
        SearchCategoryStorage s;
        s.displayString = "leaf";
        for (int i = 1; i < levels; ++i) {
            SearchCategoryStorage parent;
            parent.displayString = "level";
            parent.subcategories.push_back(s);
            s = parent;
        }
        return s.data();
    };
    EXPECT_TRUE(SearchCategoryStorage::fromData(nested(kMaxCategoryDepth)));
    EXPECT_FALSE(SearchCategoryStorage::fromData(nested(kMaxCategoryDepth + 1)));
}

TEST(GeoRecords, EqualCategoriesShareATableEntryAndStyleChangesEquality) {
    // Hash and equality look at the category behind the pointer, so a separately created category
    // with equal content finds the entry. Hashing the pointers would make these lookups miss.
    std::unordered_map<SearchCategoryPtr, int, SearchCategoryHash, SearchCategoryEqual> table;
    table[category("food.cafe", "Cafes")] = 1;
    EXPECT_EQ(table.count(category("food.cafe", "Cafes")), 1u);
    EXPECT_EQ(table.count(category("food.cafe", "Cafes", {}, StyleAttributes({{1, 4}}))), 0u);
    EXPECT_EQ(table.count(category("food.bakery", "Cafes")), 0u);
}

TEST(GeoRecords, StyleAttributesAreSortedWithOneValueEach) {
    // Key 5 appears twice: the later value 7 replaces 1, and sorting puts key 2 first. The fixed
    // order lets compare treat equal sets as equal however they were listed.
    StyleAttributes a({{5, 1}, {2, 9}, {5, 7}});
    EXPECT_EQ(a.attributes(), (std::vector<StyleAttributes::Attribute>{{2, 9}, {5, 7}}));
    EXPECT_EQ(a.compare(StyleAttributes({{2, 9}, {5, 7}})), 0);
    EXPECT_NE(a.compare(StyleAttributes({{2, 9}})), 0);
    auto back = StyleAttributes::fromData(a.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
}

TEST(GeoRecords, DisplayOptionsPinAndRouteRequestReadBackAndMerge) {
    URLOptions o;
    o.camera = URLCamera{};
    o.camera->latitude = 62.1;
    o.camera->heading = 90;
    o.mapType = 13;
    auto back = URLOptions::fromData(o.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, o);

    // Merging takes the other's present fields and merges the embedded camera.
    URLOptions other;
    other.camera = URLCamera{};
    // A zero that is set counts as present, so it must overwrite the heading of 90, while the
    // latitude, unset here, stays 62.1.
    other.camera->heading = 0;
    other.camera->altitude = 900;
    other.userTrackingMode = 1;
    back->mergeFrom(other);
    EXPECT_EQ(back->camera->latitude, 62.1);
    EXPECT_EQ(back->camera->heading, 0);
    EXPECT_EQ(back->camera->altitude, 900);
    EXPECT_EQ(back->mapType, 13);
    EXPECT_EQ(back->userTrackingMode, 1);

    DroppedPin pin;
    pin.latLng = LatLng{62.11, 25.02};
    auto pinBack = DroppedPin::fromData(pin.data());
    ASSERT_TRUE(pinBack);
    EXPECT_EQ(pinBack->latLng, pin.latLng);

    StoredRouteRequest route;
    // A waypoint for the current location carries no place, so readers must test for one; the
    // other waypoint carries its place in stripped form.
    route.waypoints.push_back({true, std::nullopt});
    route.waypoints.push_back({false, MapItemStorage(fullPlace()).stripped()});
    route.transportType = 1;
    auto routeBack = StoredRouteRequest::fromData(route.data());
    ASSERT_TRUE(routeBack);
    ASSERT_EQ(routeBack->waypoints.size(), 2u);
    EXPECT_TRUE(routeBack->waypoints[0].isCurrentLocation);
    EXPECT_FALSE(routeBack->waypoints[0].place);
    EXPECT_EQ(routeBack->waypoints[1].place->geoMapItem().name, "Ruislimppu Bakery");
    EXPECT_EQ(routeBack->transportType, 1);
    EXPECT_TRUE(routeBack->dictionaryRepresentation().contains("waypoints"));
}

TEST(GeoRecords, AddressFormsAndTelephonyURLs) {
    auto a = GeoAddress::fromAddressDictionary(plist::Value::dictionary(
        {{"Street", "18 Satamakatu"}, {"City", "Tarnholm"}, {"ZIP", "40990"}, {"Country", "Finland"}, {"State", 7}}));
    EXPECT_EQ(a.singleLineAddress(), "18 Satamakatu, Tarnholm, 40990");
    EXPECT_EQ(a.singleLineAddress(true), "18 Satamakatu, Tarnholm, 40990, Finland");
    EXPECT_FALSE(a.administrativeArea);  // a number under "State" is no text
    EXPECT_EQ(GeoAddress::fromAddressDictionary(a.addressDictionary()), a);

    struct Case {
        const char* number;
        std::optional<std::string> url;
    };
    // Digits, +, * and # survive and the other characters here are dropped, so "555?x=1&y=/2"
    // keeps 555, 1 and 2 and adds no query to the link. When nothing is left there is no link at
    // all.
    const Case cases[] = {
        {"+358 40 555-0101", "tel:+358405550101"},
        {"*21#", "tel:*21#"},
        {"555?x=1&y=/2", "tel:55512"},
        {"call us", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MapItem::telephonyURLWithDestinationID(c.number), c.url) << c.number;
}

TEST(GeoRecords, MapItemAnswersFromItsPlace) {
    auto item = MapItem::create(fullPlace());
    EXPECT_EQ(item->name(), "Ruislimppu Bakery");
    EXPECT_EQ(item->firstLocalizedCategoryName(), "Bakery");
    EXPECT_TRUE(item->hasUserRatingScore());
    EXPECT_EQ(item->recommendedTransportType(), 2);
    // A missing distance reads as 0, so the value alone does not tell unknown from zero. The
    // sample place has a distance for type 0 only.
    EXPECT_EQ(item->travelDistanceForTransportType(2), 0u);
    EXPECT_EQ(item->travelDistanceForTransportType(0), 1200u);
    EXPECT_FALSE(item->isCurrentLocation());
    EXPECT_FALSE(item->isPlaceHolder());

    auto here = MapItem::mapItemForCurrentLocation(location::Location{{62.1, 25.0}, 0, 5});
    EXPECT_TRUE(here->isCurrentLocation());
    EXPECT_DOUBLE_EQ(here->coordinate()->latitude, 62.1);
    // Being the current location does not imply a coordinate: without a fix there is none to give.
    EXPECT_FALSE(MapItem::mapItemForCurrentLocation()->coordinate());
}

TEST(Geometry, RegionsRectsAndContainment) {
    // The bounds run north, south, east, west, so latitude 62.11 lies inside and 62.13 lies past
    // the north edge.
    const MapRegion region{62.12, 62.10, 25.04, 25.00};
    const MapRect rect = mapRectForRegion(region);
    EXPECT_GT(rect.size.width, 0);
    EXPECT_GT(rect.size.height, 0);
    EXPECT_TRUE(contains(rect, mapPointForCoordinate({62.11, 25.02})));
    EXPECT_FALSE(contains(rect, mapPointForCoordinate({62.13, 25.02})));
    EXPECT_FALSE(contains(mapRectNull(), mapPointForCoordinate({62.11, 25.02})));
    EXPECT_TRUE(isNull(mapRectNull()));

    const MapRegion back = mapRegionForMapRect(rect);
    // The way there and back goes through map points, where floating-point rounding allows only a
    // near match.
    EXPECT_NEAR(back.northLat, region.northLat, 1e-9);
    EXPECT_NEAR(back.westLng, region.westLng, 1e-9);

    // Each zoom level halves the span.
    auto z15 = coordinateRegionForZoomLevel({62.11, 25.02}, 15, 200, 200);
    auto z16 = coordinateRegionForZoomLevel({62.11, 25.02}, 16, 200, 200);
    EXPECT_NEAR(z15.span.longitudeDelta / z16.span.longitudeDelta, 2.0, 1e-6);
}

}  // namespace
}  // namespace kestros::maps
