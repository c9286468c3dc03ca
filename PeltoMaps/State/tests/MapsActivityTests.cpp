/*
 * Checks the MapsActivity record itself: its byte form, its presence flags, equality and hash,
 * copying and merging, and the detail kept for a place. Records are built with setters, written
 * with data() and read back with initWithData, or with readFrom where the state left by a failed
 * read matters. Expected bytes are spelled out in hex, with each key being the field number times
 * eight plus the wire type. Tables of cases name the input and the state expected after it, and
 * each case starts from a new record.
 */
#include "PeltoMaps/State/MapsActivity.h"

#include <gtest/gtest.h>

#include <limits>

#include "PeltoMaps/State/tests/MapsStateTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::statetest;
using kestros::maps::MapItemStorage;

// Fills the caller's record directly, so what was read before a failure can still be inspected.
// initWithData cannot show that, because it gives no record when the read fails.
bool read(MapsActivity& record, const std::vector<uint8_t>& bytes) {
    kestros::pb::Reader reader(bytes);
    return record.readFrom(reader);
}

// The values are picked to catch losses on the way through the bytes: flags that are present but
// false, a negative number, an identifier wider than 32 bits, and nested records inside the
// directions plan.
MapsActivity fullRecord() {
    MapsActivity a;
    kestros::maps::URLOptions options;
    // The camera is optional, so it has to be created before its members are set.
    options.camera.emplace();
    options.camera->latitude = 61.5;
    options.camera->longitude = 23.75;
    options.camera->heading = 12;
    options.mapType = 3;
    options.userTrackingMode = 2;
    a.setDisplayOptions(options);
    a.setCollectionsMode(MapsActivityCollectionsModeRecents);
    a.setSearchString("kahvila");
    a.addSearchPlaces(MapItemStorage(samplePlace(11, "Kahvila Sointu")));
    a.addSearchPlaces(MapItemStorage(samplePlace(12, "Kahvila Routa")));
    a.setSelectedPlaceIndex(1);
    a.setIsPresentingSelectedPlace(true);
    DirectionsPlan plan;
    plan.originString = "Koti";
    plan.destinationString = "Kahvila Routa";
    plan.departureTime = 8.5e8;
    plan.currentRouteIndex = 2;
    // Negative so that a reader which drops the sign extension would be noticed.
    plan.displayMethod = -3;
    plan.transitPreferences.emplace().avoidFerryRoutes = true;
    plan.isPlayingTrace = false;
    plan.routeRequestStorage.emplace().transportType = 2;
    a.setDirectionsPlan(plan);
    kestros::maps::DroppedPin pin;
    pin.latLng = kestros::maps::LatLng{61.49, 23.76};
    a.setDroppedPin(pin);
    // Present with the value false, which has to stay different from a flag that was never set.
    a.setIsDroppedPinSelected(false);
    a.setIsDroppedPinPresented(true);
    a.setPresentedMapItem(MapItemStorage(samplePlace(13, "Tori")));
    kestros::maps::SearchCategoryStorage category;
    category.identifier = "cafes";
    category.displayString = "Cafes";
    a.setSearchCategoryStorage(category);
    // Forty one-bits: a field cut to 32 bits would come back as 0xFFFFFFFF.
    a.setSelectedTransitFeatureID(0xFFFFFFFFFFull);
    a.setSelectedTransitLineName("Linja 3");
    return a;
}

TEST(MapsActivityTest, AnEmptyRecordIsNoBytesAndNoBytesReadAsAnEmptyRecord) {
    EXPECT_TRUE(MapsActivity().data().empty());
    auto back = MapsActivity::initWithData({});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(MapsActivity()));
    // The getter gives 0 for an absent mode, which is also the value named None, so only the has
    // flag tells the two apart.
    EXPECT_FALSE(back->hasCollectionsMode());
    EXPECT_EQ(back->collectionsMode(), 0);
}

TEST(MapsActivityTest, WritesThePresentFieldsInNumberOrderAndReadsThemBackWithTheirFlags) {
    MapsActivity a;
    // The setters run from field 6 down to field 2, so the ascending order in the bytes comes from
    // the writer and not from the order of the calls.
    a.setIsPresentingSelectedPlace(true);
    a.setSelectedPlaceIndex(0);
    a.setSearchString("a");
    a.setCollectionsMode(MapsActivityCollectionsModeBookmarks);
    // 2 varint 1, 3 "a", 5 varint 0, 6 varint 1.
    EXPECT_EQ(toHex(a.data()), "1001" "1a0161" "2800" "3001");
    auto back = MapsActivity::initWithData(a.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasCollectionsMode());
    EXPECT_EQ(back->collectionsMode(), 1);
    EXPECT_TRUE(back->hasSelectedPlaceIndex());
    EXPECT_EQ(back->selectedPlaceIndex(), 0u);
    EXPECT_TRUE(back->hasIsPresentingSelectedPlace());
    EXPECT_FALSE(back->hasIsDroppedPinSelected());
    EXPECT_TRUE(back->isEqual(a));

    // A present embedded record without content is still written; an empty list is not.
    MapsActivity emptyPin;
    emptyPin.setDroppedPin(kestros::maps::DroppedPin());
    emptyPin.setSearchPlaces({});
    // 0x42 is 8 * 8 + 2, followed by a length of zero. The pin's presence survives, while an empty
    // list of places leaves no trace and reads back the same as no list.
    EXPECT_EQ(toHex(emptyPin.data()), "4200");

    // -1 is sign-extended to ten bytes and reads back as -1.
    MapsActivity negative;
    negative.setCollectionsMode(-1);
    // After the key 0x10, the 64 one-bits are split into groups of seven: nine full groups give
    // nine ff bytes, and the one bit left over gives 01.
    EXPECT_EQ(toHex(negative.data()), "10ffffffffffffffffff01");
    auto negativeBack = MapsActivity::initWithData(negative.data());
    ASSERT_TRUE(negativeBack);
    EXPECT_EQ(negativeBack->collectionsMode(), -1);
}

TEST(MapsActivityTest, EveryFieldSurvivesTheByteForm) {
    const MapsActivity a = fullRecord();
    auto back = MapsActivity::initWithData(a.data());
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_TRUE(back->isEqual(a));
    EXPECT_EQ(back->hash(), a.hash());
    // Writing the read record again gives the same bytes, so the byte form can be compared
    // directly, as the saved state test does.
    EXPECT_EQ(back->data(), a.data());
    ASSERT_TRUE(back->directionsPlan());
    EXPECT_EQ(back->directionsPlan()->displayMethod, -3);
    EXPECT_EQ(back->directionsPlan()->transitPreferences->avoidFerryRoutes, true);
    ASSERT_EQ(back->searchPlacesCount(), 2u);
    EXPECT_EQ(back->searchPlacesAtIndex(1)->geoMapItem().name, "Kahvila Routa");
    // Full place data travels when it was stored.
    EXPECT_EQ(back->searchPlacesAtIndex(1)->geoMapItem().normalizedUserRatingScore, 4.5f);
    EXPECT_EQ(back->selectedTransitFeatureID(), 0xFFFFFFFFFFull);
}

// The bytes 1001 set the collections mode to 1 ahead of the bad part in the failing cases, which
// makes it visible that earlier fields stay. In 1001 1a0561 the text announces five bytes and one
// is left, so the read fails with mode 1 set and no search string.
TEST(MapsActivityTest, ReadsKnownFieldsSkipsOthersAndFailsOnBadInputKeepingWhatCameBefore) {
    struct Case {
        const char* what;
        const char* bytes;
        bool ok;
        std::optional<int32_t> collectionsMode;
        std::optional<std::string> searchString;
        size_t places;
    };
    // Key 0x7b opens a group for field 15 and 0x7c closes it, so the text after the closed group
    // is still read. An end-group key with no open group, 0x0c, stops the read with success, and
    // the text after it is ignored. In 0a02 0a05 the outer length is right, but the embedded
    // record announces five bytes it does not have.
    const Case cases[] = {
        {"field 3 twice keeps the second", "1a0161 1a0162", true, std::nullopt, "b", 0},
        {"field 4 twice gives two places", "2200 2200", true, std::nullopt, std::nullopt, 2},
        {"unknown 15 as a varint is skipped", "7801 1a0161", true, std::nullopt, "a", 0},
        {"unknown 15 as bytes is skipped", "7a03616263 1a0161", true, std::nullopt, "a", 0},
        {"unknown 15 as a group is skipped", "7b 0801 7c 1a0161", true, std::nullopt, "a", 0},
        {"an end-group key ends the record", "1001 0c 1a0161", true, 1, std::nullopt, 0},
        {"truncated string", "1001 1a0561", false, 1, std::nullopt, 0},
        {"truncated varint", "1001 1a0161 2880", false, 1, "a", 0},
        {"truncated key", "1001 80", false, 1, std::nullopt, 0},
        {"embedded record longer than the data", "1001 220508", false, 1, std::nullopt, 0},
        {"embedded record that does not read", "1001 0a02 0a05", false, 1, std::nullopt, 0},
        {"unknown wire type 6", "1001 7e 1a0161", false, 1, std::nullopt, 0},
        {"unterminated group", "1001 7b 1a0161", false, 1, std::nullopt, 0},
        {"field number 0", "1001 00", false, 1, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapsActivity record;
        EXPECT_EQ(read(record, hex(c.bytes)), c.ok);
        // Presence is compared before the value, since the getter returns 0 for an absent mode
        // too.
        EXPECT_EQ(record.hasCollectionsMode(), c.collectionsMode.has_value());
        if (c.collectionsMode) {
            EXPECT_EQ(record.collectionsMode(), *c.collectionsMode);
        }
        EXPECT_EQ(record.searchString(), c.searchString);
        EXPECT_EQ(record.searchPlacesCount(), c.places);
    }
    // A failed read is no record at all.
    EXPECT_FALSE(MapsActivity::initWithData(hex("1001 1a0561")));
}

TEST(MapsActivityTest, ARecordFromOutsideCannotHoldMorePlacesThanTheBound) {
    std::vector<uint8_t> bytes;
    // The loop includes the bound, so it writes one place more than allowed. Each place is the key
    // 0x22, which is 4 * 8 + 2, and a length of zero.
    for (size_t i = 0; i <= MapsActivity::kMaxSearchPlaces; ++i) bytes.insert(bytes.end(), {0x22, 0x00});
    MapsActivity record;
    EXPECT_FALSE(read(record, bytes));
    // The read stops at the place over the limit and keeps those before it.
    EXPECT_EQ(record.searchPlacesCount(), MapsActivity::kMaxSearchPlaces);
    // Removes one whole two-byte place, leaving exactly the permitted number.
    bytes.resize(bytes.size() - 2);
    EXPECT_TRUE(MapsActivity::initWithData(bytes));
}

// The index and the list are independent fields, so a record can arrive with an index that matches
// no place. selectedSearchPlace then gives null, which callers have to expect. The largest 64-bit
// index is included because adding to it would wrap round to a small number.
TEST(MapsActivityTest, TheSelectedPlaceIsOnlyAPlaceOfTheList) {
    struct Case {
        const char* what;
        std::optional<uint64_t> index;
        size_t places;
        std::optional<uint64_t> expectedMuid;
    };
    const Case cases[] = {
        {"first of two", 0, 2, 1},
        {"last of two", 1, 2, 2},
        {"one past the end", 2, 2, std::nullopt},
        {"largest index", std::numeric_limits<uint64_t>::max(), 2, std::nullopt},
        {"no list", 0, 0, std::nullopt},
        {"no index", std::nullopt, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapsActivity sent;
        for (size_t i = 0; i < c.places; ++i) sent.addSearchPlaces(MapItemStorage(samplePlace(i + 1, "P")));
        if (c.index) sent.setSelectedPlaceIndex(*c.index);
        // As another device would send it.
        auto record = MapsActivity::initWithData(sent.data());
        ASSERT_TRUE(record);
        const MapItemStorage* selected = record->selectedSearchPlace();
        EXPECT_EQ(selected != nullptr, c.expectedMuid.has_value());
        if (selected && c.expectedMuid) {
            EXPECT_EQ(selected->geoMapItem().muid, *c.expectedMuid);
        }
        // The index equal to the number of places is the first one outside the list, also when the
        // list is empty.
        EXPECT_EQ(record->searchPlacesAtIndex(c.places), nullptr);
    }
}

TEST(MapsActivityTest, EqualityNeedsTheSamePresenceAndHashFollowsEquality) {
    MapsActivity withIndex;
    // Zero is what an unset number would hold, so the two comparisons below, one in each
    // direction, can differ only through the presence flag.
    withIndex.setSelectedPlaceIndex(0);
    EXPECT_FALSE(withIndex.isEqual(MapsActivity()));
    EXPECT_FALSE(MapsActivity().isEqual(withIndex));

    MapsActivity cleared = withIndex;
    // Clearing the flag is enough to make the record equal to an empty one again, so a value left
    // behind cannot count in the comparison.
    cleared.setHasSelectedPlaceIndex(false);
    EXPECT_TRUE(cleared.isEqual(MapsActivity()));

    MapsActivity a = fullRecord();
    MapsActivity b = fullRecord();
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    b.setSelectedTransitLineName("Linja 4");
    EXPECT_FALSE(a.isEqual(b));
    MapsActivity c = fullRecord();
    // The records now differ only in the length of the list.
    c.removeLastSearchPlace();
    EXPECT_FALSE(a.isEqual(c));
    // A copy is deep: changing it leaves the original.
    auto copy = a.copy();
    copy->clearSearchPlaces();
    EXPECT_EQ(a.searchPlacesCount(), 2u);
    EXPECT_FALSE(copy->isEqual(a));
}

// Both calls let the source win for plain fields and differ in the places. copyTo puts the
// source's list in place of the target's, 2 places becoming 1, while mergeFrom adds to it, 2 + 1 =
// 3.
TEST(MapsActivityTest, CopyToReplacesOnlyWhatItHasAndMergeAppendsThePlaces) {
    MapsActivity source;
    source.setSearchString("uusi");
    source.addSearchPlaces(MapItemStorage(samplePlace(3, "C")));
    source.setCollectionsMode(MapsActivityCollectionsModeContacts);

    MapsActivity target;
    target.setSearchString("vanha");
    target.setSelectedPlaceIndex(4);
    target.addSearchPlaces(MapItemStorage(samplePlace(1, "A")));
    target.addSearchPlaces(MapItemStorage(samplePlace(2, "B")));
    kestros::maps::URLOptions options;
    options.mapType = 3;
    target.setDisplayOptions(options);

    // Each call works on its own copy of target, so the outcome of one does not reach the next.
    MapsActivity copied = target;
    source.copyTo(copied);
    EXPECT_EQ(copied.searchString(), "uusi");
    EXPECT_EQ(copied.collectionsMode(), 3);
    ASSERT_EQ(copied.searchPlacesCount(), 1u) << "places replaced when the source has any";
    EXPECT_EQ(copied.searchPlacesAtIndex(0)->geoMapItem().muid, 3u);
    EXPECT_EQ(copied.selectedPlaceIndex(), 4u) << "absent in the source: left";
    EXPECT_TRUE(copied.hasDisplayOptions());

    MapsActivity noPlaces;
    noPlaces.setSearchString("x");
    MapsActivity kept = target;
    noPlaces.copyTo(kept);
    // A source without places leaves the target's two, so copyTo cannot be used to empty a list.
    EXPECT_EQ(kept.searchPlacesCount(), 2u);

    MapsActivity merged = target;
    kestros::maps::URLOptions tracking;
    tracking.userTrackingMode = 1;
    // Set only after copyTo has been checked, because the display options found in copied had to
    // be the target's own.
    source.setDisplayOptions(tracking);
    merged.mergeFrom(source);
    EXPECT_EQ(merged.searchString(), "uusi");
    ASSERT_EQ(merged.searchPlacesCount(), 3u);
    EXPECT_EQ(merged.searchPlacesAtIndex(2)->geoMapItem().muid, 3u);
    // Embedded records present in both are merged field by field.
    EXPECT_EQ(merged.displayOptions()->mapType, 3);
    EXPECT_EQ(merged.displayOptions()->userTrackingMode, 1);
}

TEST(MapsActivityTest, TheDictionaryNamesThePresentFieldsAndTheCollectionsMode) {
    MapsActivity a;
    a.setCollectionsMode(MapsActivityCollectionsModeBookmarks);
    a.setSearchString("s");
    a.setIsDroppedPinPresented(false);
    const auto dictionary = a.dictionaryRepresentation();
    // Both sides are compared through their description text. A flag set to false is listed
    // because it is present.
    EXPECT_EQ(dictionary.description(), kestros::plist::Value::dictionary({
                                             {"collectionsMode", kestros::plist::Value("Bookmarks")},
                                             {"searchString", kestros::plist::Value("s")},
                                             {"isDroppedPinPresented", kestros::plist::Value(false)},
                                         }).description());
    EXPECT_NE(a.description().find("Bookmarks"), std::string::npos);

    struct Case {
        int32_t mode;
        const char* name;
    };
    // A number without a name keeps its value in the text, so a mode that this code does not know
    // can still be told apart in a description.
    for (const Case& c : {Case{0, "None"}, Case{2, "Recents"}, Case{3, "Contacts"}, Case{7, "(unknown: 7)"},
                          Case{-2, "(unknown: -2)"}})
        EXPECT_EQ(MapsActivityCollectionsModeName(c.mode), c.name);
}

// samplePlace fills in a rating, travel times and an attribution provider, so a missing one
// afterwards was left out by the chosen fidelity. The name and muid stay at each fidelity in the
// table.
TEST(MapsActivityTest, PlacesKeepTheirOptionalDataOnlyAtFullPlaceFidelity) {
    const auto place = samplePlace(7, "Kahvila Sointu");
    struct Case {
        const char* what;
        MapsActivityFidelity fidelity;
        bool full;
    };
    const Case cases[] = {
        {"saved state", MapsActivityFidelityAll, true},
        {"hand-over", MapsActivityFidelityHandover, false},
        {"voice assistant", MapsActivityFidelityPlaces, false},
        {"full place data alone", MapsActivityFidelityFullPlaceData, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored = MapsActivityPlaceStorage(place, c.fidelity).geoMapItem();
        EXPECT_EQ(stored.name, place.name);
        EXPECT_EQ(stored.muid, 7u);
        EXPECT_EQ(stored.normalizedUserRatingScore.has_value(), c.full);
        EXPECT_EQ(stored.travelTimes.empty(), !c.full);
        EXPECT_EQ(stored.attributionProvider.has_value(), c.full);
    }
    // The hand-over asks for everything but full place data and the bit beside it.
    EXPECT_EQ(MapsActivityFidelityAll & ~MapsActivityFidelityHandover, 0x30u);
    EXPECT_TRUE(MapsActivityFidelityHandover & MapsActivityFidelityPlaces);
    EXPECT_TRUE(MapsActivityFidelityHandover & MapsActivityFidelityDisplayOptions);
}

}  // namespace
