/*
 * Checks reverse geocoding against a simulated service holding two known places. Each test starts
 * lookups whose completions write into an Answer, drains the queues, and then reads how often and
 * with what the completion was called. Holding answers back lets the tests control the order of
 * replies and cancel a lookup while it is outstanding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/dispatch/Queue.h"
#include "kestros/location/Geocoder.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::location {
namespace {

Location at(double lat, double lng) {
    Location l;
    l.coordinate = {lat, lng};
    l.horizontalAccuracy = 10;
    return l;
}

// A null name leaves the field unset, which differs from an empty string.
Placemark place(double lat, double lng, const char* locality, const char* area) {
    Placemark p;
    p.coordinate = {lat, lng};
    if (locality) p.locality = locality;
    if (area) p.administrativeArea = area;
    return p;
}

// Counting calls, rather than keeping a flag, lets a test catch a completion that runs twice.
struct Answer {
    int calls = 0;
    std::vector<Placemark> placemarks;
    std::optional<Error> error;
    bool onQueue = false;
};

class GeocoderTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue = dispatch::Queue::createSerial("geocoder.test");
        geocoder = Geocoder::create(queue);
        geocoding::addPlace(place(47.10, 8.20, "Brennhalde", "Vorland"), 5000);
        geocoding::addPlace(place(47.12, 8.20, "Oberbrenn", nullptr), 5000);
    }
    // The answer is captured by reference, so it must outlive the lookup; the queue is held by its
    // own shared pointer.
    Geocoder::Completion into(Answer& a) {
        return [&a, q = queue](const std::vector<Placemark>& p, std::optional<Error> e) {
            ++a.calls;
            a.placemarks = p;
            a.error = std::move(e);
            a.onQueue = q->isCurrent();
        };
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<Geocoder> geocoder;
};

TEST_F(GeocoderTest, AnswersThePlacesCoveringTheLocationNearestFirstOnItsQueue) {
    Answer a;
    // The point is 0.005 degrees from Oberbrenn and 0.015 from Brennhalde. Both cover it, and the
    // nearer comes first although it was added second.
    geocoder->reverseGeocodeLocation(at(47.115, 8.20), into(a));
    drain();
    ASSERT_EQ(a.calls, 1);
    EXPECT_TRUE(a.onQueue);
    EXPECT_FALSE(a.error);
    ASSERT_EQ(a.placemarks.size(), 2u);
    EXPECT_EQ(a.placemarks[0].locality, "Oberbrenn");
    EXPECT_FALSE(a.placemarks[0].administrativeArea);
    EXPECT_EQ(a.placemarks[1].locality, "Brennhalde");
    EXPECT_EQ(geocoding::lookupCount(), 1u);
}

TEST_F(GeocoderTest, FailuresComeAsErrorsWithoutPlacemarks) {
    struct Case {
        const char* name;
        Location location;
        bool failService;
        int64_t code;
    };
    // The service-down case uses the exact position of a known place, so only the set failure can
    // explain its error.
    const Case cases[] = {
        {"nowhere known", at(-33.0, 151.0), false, kGeocoderErrorNoResult},
        {"service down", at(47.10, 8.20), true, kGeocoderErrorNetwork},
        {"latitude out of range", at(91.0, 8.0), false, kGeocoderErrorInvalidLocation},
        {"not a number", at(std::numeric_limits<double>::quiet_NaN(), 8.0), false, kGeocoderErrorInvalidLocation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every round, so that a failure from one case is cleared before the next.
        geocoding::setFailure(c.failService ? std::optional<Error>(Error(kGeocoderErrorDomain, kGeocoderErrorNetwork, "down"))
                                            : std::nullopt);
        Answer a;
        geocoder->reverseGeocodeLocation(c.location, into(a));
        drain();
        // Fatal checks, because the lines after them read the error.
        ASSERT_EQ(a.calls, 1);
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code);
        EXPECT_TRUE(a.placemarks.empty());
    }
}

TEST_F(GeocoderTest, AHeldLookupCanBeAnsweredOutOfTurn) {
    geocoding::setAnswersHeld(true);
    // A second geocoder is needed because one geocoder accepts only one lookup at a time.
    auto later = Geocoder::create(queue);
    Answer first, second;
    geocoder->reverseGeocodeLocation(at(47.10, 8.20), into(first));
    later->reverseGeocodeLocation(at(47.12, 8.20), into(second));
    // The lookups are held as soon as they are requested, with no drain needed.
    ASSERT_EQ(geocoding::heldLookupCount(), 2u);

    ASSERT_TRUE(geocoding::releaseHeldLookup(1));
    drain();
    EXPECT_EQ(first.calls, 0);
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.placemarks.front().locality, "Oberbrenn");
    EXPECT_EQ(geocoding::heldLookupCount(), 1u);

    // Held lookups are indexed by position. With one released, the remaining lookup is at 0 and
    // index 1 no longer exists.
    EXPECT_FALSE(geocoding::releaseHeldLookup(1));
    ASSERT_TRUE(geocoding::releaseHeldLookup(0));
    drain();
    ASSERT_EQ(first.calls, 1);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(geocoding::heldLookupCount(), 0u);
}

TEST_F(GeocoderTest, OneLookupAtATimeAndCancelEndsTheOutstandingOne) {
    geocoding::setAnswersHeld(true);
    Answer first, second;
    geocoder->reverseGeocodeLocation(at(47.10, 8.20), into(first));
    EXPECT_TRUE(geocoder->isGeocoding());
    // The busy geocoder turns the newcomer away with a canceled error and leaves the first lookup
    // outstanding.
    geocoder->reverseGeocodeLocation(at(47.10, 8.20), into(second));
    drain();
    EXPECT_EQ(first.calls, 0);
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.error->code(), kGeocoderErrorCanceled);

    // Cancel must come before the held answers are released, or the first lookup could complete
    // normally. Its completion runs once, with the canceled error.
    geocoder->cancelGeocode();
    geocoding::setAnswersHeld(false);  // the late answer of the cancelled lookup is dropped
    drain();
    ASSERT_EQ(first.calls, 1);
    EXPECT_EQ(first.error->code(), kGeocoderErrorCanceled);
    EXPECT_FALSE(geocoder->isGeocoding());

    // A cancelled geocoder is free again and answers a new lookup normally.
    Answer third;
    geocoder->reverseGeocodeLocation(at(47.10, 8.20), into(third));
    drain();
    ASSERT_EQ(third.calls, 1);
    EXPECT_FALSE(third.error);
}

}  // namespace
}  // namespace kestros::location
