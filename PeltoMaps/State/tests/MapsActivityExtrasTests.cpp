/*
 * Checks how a MapsActivity is packed into bzip2 bytes and unpacked again, how places are dropped
 * to fit a byte cap, which records are indexed, and how cameras convert between their two forms.
 * The packing tests build a record, send it through bzip2CompressedData and
 * initWithBzip2CompressedData, and compare the result by isEqual or by the list of muids. A failed
 * unpacking carries an error code that separates bad compression, bad record bytes and too much
 * output. The tests share helpers but no state, so their order does not matter.
 */
#include "PeltoMaps/State/MapsActivityExtras.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PeltoMaps/State/MapsBzip2.h"
#include "PeltoMaps/State/tests/MapsStateTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::statetest;
using kestros::maps::MapItemStorage;

// Place i depends only on i and nameLength, with muids counting from 1. A record of n places
// therefore holds exactly the first n places of any longer one made with the same nameLength,
// which the nine-thousand-byte test relies on.
MapsActivity recordWithPlaces(size_t count, size_t nameLength) {
    MapsActivity a;
    a.setSearchString("kahvila");
    for (size_t i = 0; i < count; ++i)
        a.addSearchPlaces(MapItemStorage(samplePlace(i + 1, noisyText(nameLength, uint32_t(i + 1)))));
    return a;
}

// List order is kept, so one comparison shows both which places are left and that they were not
// rearranged.
std::vector<uint64_t> muids(const MapsActivity& a) {
    std::vector<uint64_t> out;
    for (const auto& p : a.searchPlaces()) out.push_back(p.geoMapItem().muid);
    return out;
}

TEST(MapsActivityExtrasTest, TheCompressedRecordIsOneBzip2StreamThatUnpacksToTheSameRecord) {
    MapsActivity a = recordWithPlaces(3, 20);
    a.setSelectedPlaceIndex(2);
    const auto compressed = MapsActivityExtras::bzip2CompressedData(a);
    ASSERT_TRUE(compressed);
    // Needed before the next line, which builds a string from the first three bytes and would run
    // past the end of a shorter result.
    ASSERT_GE(compressed->size(), 3u);
    EXPECT_EQ(std::string(compressed->begin(), compressed->begin() + 3), "BZh");
    auto back = MapsActivityExtras::initWithBzip2CompressedData(*compressed);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_TRUE(back->isEqual(a));
    // The empty record compresses too, and comes back empty.
    auto empty = MapsActivityExtras::initWithBzip2CompressedData(*MapsActivityExtras::bzip2CompressedData(MapsActivity()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEqual(MapsActivity()));
}

TEST(MapsActivityExtrasTest, BytesThatAreNoWholeStreamOfARecordGiveNoRecord) {
    const auto good = *MapsActivityExtras::bzip2CompressedData(recordWithPlaces(2, 40));
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    // The compression is sound here and only the content is bad: 1001 reads as field 2 with value
    // 1, then 1a05 announces five bytes of text where one follows. That is why the expected code
    // is BadRecord, not BadCompressedData.
    const auto notARecord = *MapsBzip2::compress(hex("1001 1a0561"));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t code;
    };
    const Case cases[] = {
        {"no bytes", {}, kMapsActivityErrorBadCompressedData},
        {"not bzip2", hex("0801 1a0161"), kMapsActivityErrorBadCompressedData},
        {"cut in the middle", truncated, kMapsActivityErrorBadCompressedData},
        {"a stream of bytes that are no record", notARecord, kMapsActivityErrorBadRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MapsActivityExtras::initWithBzip2CompressedData(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain(), kMapsActivityErrorDomain);
        EXPECT_EQ(r.error().code(), c.code);
    }
}

TEST(MapsActivityExtrasTest, APayloadUnpacksToAtMostOneMebibyte) {
    // A record of exactly 1 MiB: field 3 with a 4-byte length and the text.
    constexpr size_t kCap = MapsBzip2::kMaxDecompressedBytes;
    MapsActivity large;
    // The text is shortened by one key byte and three length bytes. Its length, 1048572, is below
    // 2^21 and so fits a three-byte varint, which makes the record exactly kCap bytes.
    large.setSearchString(std::string(kCap - 1 - 3, 'k'));
    ASSERT_EQ(large.data().size(), kCap);
    auto atCap = MapsActivityExtras::initWithBzip2CompressedData(*MapsActivityExtras::bzip2CompressedData(large));
    ASSERT_TRUE(atCap) << atCap.error().description();
    EXPECT_TRUE(atCap->isEqual(large));

    // A length of 1048573 still takes three varint bytes, so one more letter makes the record
    // exactly one byte longer.
    large.setSearchString(std::string(kCap - 1 - 3 + 1, 'k'));
    ASSERT_EQ(large.data().size(), kCap + 1);
    // Packing itself does not refuse the oversized record; the limit applies when it is unpacked.
    auto over = MapsActivityExtras::initWithBzip2CompressedData(*MapsActivityExtras::bzip2CompressedData(large));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code(), kMapsActivityErrorDecompressedTooLarge);

    // A small stream of 4 MiB of zeros stops at the cap rather than filling memory.
    const std::vector<uint8_t> zeros(4 * kCap, 0);
    // Calls MapsBzip2 directly, without a record, so the limit is shown to belong to decompression
    // and not to the record reader.
    const auto bomb = *MapsBzip2::compress(zeros);
    EXPECT_LT(bomb.size(), 64u * 1024);
    auto r = MapsBzip2::decompress(bomb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kMapsActivityErrorDecompressedTooLarge);
}

TEST(MapsActivityExtrasTest, TheCapDropsPlacesFromTheEndOnlyWhileTheBytesAreTooLong) {
    const MapsActivity original = recordWithPlaces(5, 80);
    // The exact packed size serves as the cap below: at that size nothing may be dropped, and at
    // one byte less something must go.
    const auto size = MapsActivityExtras::bzip2CompressedData(original)->size();

    MapsActivity atCap = original;
    const auto unchanged = MapsActivityExtras::bzip2DataByIterativelyReducingIfNeeded(atCap, size);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->size(), size);
    EXPECT_TRUE(atCap.isEqual(original));

    MapsActivity oneOver = original;
    // The record is passed by reference and loses places itself, so a caller that needs the full
    // list has to keep a copy, as this test does with original.
    const auto reduced = MapsActivityExtras::bzip2DataByIterativelyReducingIfNeeded(oneOver, size - 1);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(muids(oneOver), (std::vector<uint64_t>{1, 2, 3, 4})) << "the last place goes, from the record itself";
    // The returned bytes belong to the shortened record, so bytes and record agree after the call.
    EXPECT_EQ(*reduced, *MapsActivityExtras::bzip2CompressedData(oneOver));

    // Without places to drop the bytes come back over the cap.
    MapsActivity noPlaces;
    // Random letters from an alphabet of 26 carry about 4.7 bits each, so 20000 of them need
    // roughly 11750 bytes however well they are packed, which is more than the default cap.
    noPlaces.setSearchString(noisyText(20000, 9));
    const auto over = MapsActivityExtras::bzip2DataByIterativelyReducingIfNeeded(noPlaces);
    ASSERT_TRUE(over);
    EXPECT_GT(over->size(), MapsActivityExtras::kMaxCompressedBytes);
    // Only places are given up for size; the search string keeps its full length, and the caller
    // has to check the size of what it gets.
    EXPECT_EQ(noPlaces.searchString()->size(), 20000u);
}

TEST(MapsActivityExtrasTest, AFiftyPlaceHandOverIsCappedAtNineThousandBytesKeepingTheFirstPlaces) {
    MapsActivity a = recordWithPlaces(50, 300);
    ASSERT_GT(MapsActivityExtras::bzip2CompressedData(a)->size(), MapsActivityExtras::kMaxCompressedBytes);
    const auto capped = MapsActivityExtras::bzip2DataByIterativelyReducingIfNeeded(a);
    ASSERT_TRUE(capped);
    EXPECT_LE(capped->size(), MapsActivityExtras::kMaxCompressedBytes);
    // Both bounds matter: an empty list would also fit the cap, and a full one would mean that
    // nothing was dropped.
    ASSERT_GT(a.searchPlacesCount(), 0u);
    ASSERT_LT(a.searchPlacesCount(), 50u);
    // One place more would not have fitted.
    MapsActivity onePlaceMore = recordWithPlaces(a.searchPlacesCount() + 1, 300);
    EXPECT_GT(MapsActivityExtras::bzip2CompressedData(onePlaceMore)->size(), MapsActivityExtras::kMaxCompressedBytes);
    auto back = MapsActivityExtras::initWithBzip2CompressedData(*capped);
    ASSERT_TRUE(back);
    EXPECT_EQ(muids(*back), muids(a));
    EXPECT_EQ(back->searchPlacesAtIndex(0)->geoMapItem().muid, 1u);
}

TEST(MapsActivityExtrasTest, OnlyWhatNamesAPlaceOrARouteIsIndexed) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*fill)(MapsActivity&);
        bool indexed;
    };
    // Presence decides, not content: an empty search string or an empty directions plan is enough
    // to index a record, while search places with a selected index are not.
    const Case cases[] = {
        {"nothing", [](MapsActivity&) {}, false},
        {"display options and search places",
         [](MapsActivity& a) {
             a.setDisplayOptions(kestros::maps::URLOptions());
             a.addSearchPlaces(MapItemStorage(samplePlace(1, "A")));
             a.setSelectedPlaceIndex(0);
         },
         false},
        {"directions plan", [](MapsActivity& a) { a.setDirectionsPlan(DirectionsPlan()); }, true},
        {"search category", [](MapsActivity& a) { a.setSearchCategoryStorage(kestros::maps::SearchCategoryStorage()); }, true},
        {"search string", [](MapsActivity& a) { a.setSearchString(""); }, true},
        {"presented map item", [](MapsActivity& a) { a.setPresentedMapItem(MapItemStorage()); }, true},
        {"dropped pin", [](MapsActivity& a) { a.setDroppedPin(kestros::maps::DroppedPin()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MapsActivity a;
        c.fill(a);
        EXPECT_EQ(MapsActivityExtras::shouldIndex(a), c.indexed);
    }
}

TEST(MapsActivityExtrasTest, CamerasConvertWithThePitchWidenedAndNarrowed) {
    kestros::maps::MapCamera camera;
    camera.centerCoordinate = {61.5, 23.75};
    camera.heading = 275.5;
    camera.pitch = 30.25f;
    camera.altitude = 800;
    const auto url = MapsActivityExtras::geoCamera(camera);
    EXPECT_EQ(url.latitude, 61.5);
    EXPECT_EQ(url.longitude, 23.75);
    EXPECT_EQ(url.heading, 275.5);
    // 30.25 is a sum of powers of two and has an exact float form, so widening and narrowing can
    // be compared without a tolerance.
    EXPECT_EQ(url.pitch, 30.25);
    EXPECT_EQ(url.altitude, 800);
    const auto back = MapsActivityExtras::mapCamera(url);
    EXPECT_EQ(back.centerCoordinate.latitude, 61.5);
    EXPECT_EQ(back.pitch, 30.25f);
    EXPECT_EQ(back.altitude, 800);

    // A camera from another device may carry any double.
    kestros::maps::URLCamera wild;
    wild.pitch = 1e300;
    // 1e300 is far beyond the float range of about 3.4e38, so the narrowed pitch is expected to be
    // infinite, and code that uses it must cope with that.
    EXPECT_TRUE(std::isinf(MapsActivityExtras::mapCamera(wild).pitch));
    // A URLCamera with nothing set gives a heading of 0.
    EXPECT_EQ(MapsActivityExtras::mapCamera(kestros::maps::URLCamera()).heading, 0);
}

}  // namespace
