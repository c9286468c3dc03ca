// One-fix requests, location-in-use assertions, the coordinate shifter and the seed fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/base/Singleton.h"
#include "kestros/location/LocationInUseAssertion.h"
#include "kestros/location/LocationManager.h"
#include "kestros/location/LocationShifter.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::location {
namespace {

using namespace std::chrono_literals;
using plist::Value;

struct Recorder : LocationManagerDelegate {
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        fixes.insert(fixes.end(), l.begin(), l.end());
    }
    void locationManagerDidFailWithError(LocationManager&, const std::optional<Error>& e) override { errors.push_back(e); }
    std::vector<Location> fixes;
    std::vector<std::optional<Error>> errors;
};

class LocationServicesTest : public testing::DeviceTest {
protected:
    LocationManagerPtr manager() {
        auto m = LocationManager::create("com.example.app", queue_);
        m->setDelegate(recorder_);
        return m;
    }
    SimulatedLocation& sim() { return SimulatedLocation::shared(); }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("location");
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(LocationServicesTest, AOneFixRequestGetsTheHeldFixOrTheNextOneAndThenNoMore) {
    auto m = manager();
    m->requestLocation();
    drain();
    EXPECT_TRUE(recorder_->fixes.empty());
    EXPECT_TRUE(m->isRequestingLocation());
    sim().deliverLocation(51.2, 4.4, 20);
    sim().deliverLocation(51.3, 4.5, 20);
    drain();
    ASSERT_EQ(recorder_->fixes.size(), 1u) << "one request, one fix";
    EXPECT_DOUBLE_EQ(recorder_->fixes[0].coordinate.latitude, 51.2);
    EXPECT_FALSE(m->isRequestingLocation());
    ASSERT_TRUE(m->location());
    // With a fix held, the next request answers from it at once.
    m->requestLocation();
    drain();
    ASSERT_EQ(recorder_->fixes.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder_->fixes[1].coordinate.latitude, 51.3);
}

TEST_F(LocationServicesTest, AOneFixRequestIsRefusedWhenDeniedOrSwitchedOffAndAPendingOneFailsWhenSwitchedOff) {
    sim().setAuthorization("com.example.app", AuthorizationStatus::Denied);
    auto m = manager();
    m->requestLocation();
    drain();
    ASSERT_EQ(recorder_->errors.size(), 1u);
    EXPECT_EQ(recorder_->errors[0]->code(), kLocationErrorDenied);
    sim().setAuthorization("com.example.app", AuthorizationStatus::AuthorizedWhenInUse);
    m->requestLocation();
    sim().setEnabled(false);
    drain();
    ASSERT_EQ(recorder_->errors.size(), 2u);
    EXPECT_FALSE(m->isRequestingLocation());
}

TEST_F(LocationServicesTest, AssertionsAreHeldUntilTheirObjectGoes) {
    auto first = LocationInUseAssertion::newAssertionForBundle("com.example.app", "navigating");
    {
        auto second = LocationInUseAssertion::newAssertionForBundle("com.example.other", "a search");
        auto held = LocationInUseAssertion::activeAssertions();
        ASSERT_EQ(held.size(), 2u);
        EXPECT_EQ(held[1].bundleIdentifier, "com.example.other");
        EXPECT_EQ(held[1].reason, "a search");
    }
    auto held = LocationInUseAssertion::activeAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].reason, "navigating");
    first.reset();
    EXPECT_TRUE(LocationInUseAssertion::activeAssertions().empty());
}

TEST_F(LocationServicesTest, TheShifterShiftsInsideItsRegionAndReportsAFailureOnTheCallbackQueue) {
    EXPECT_FALSE(LocationShifter::isLocationShiftRequiredForCoordinate({31.2, 121.5})) << "no region by default";
    ShiftRegion region{30, 32, 120, 122, 0.002, -0.004, 40};
    sim().setShiftRegion(region);
    EXPECT_TRUE(LocationShifter::isLocationShiftRequiredForCoordinate({31.2, 121.5}));
    EXPECT_TRUE(LocationShifter::isLocationShiftRequiredForCoordinate({30, 122})) << "bounds included";
    EXPECT_FALSE(LocationShifter::isLocationShiftRequiredForCoordinate({33, 121.5}));

    LocationShifter shifter;
    std::optional<std::pair<Coordinate, double>> shifted;
    std::optional<Error> failed;
    auto run = [&] {
        shifted.reset();
        failed.reset();
        shifter.shiftCoordinate({31.2, 121.5}, 25,
                                [&](Coordinate c, double a) {
                                    EXPECT_TRUE(queue_->isCurrent());
                                    shifted = {c, a};
                                },
                                nullptr, [&](const Error& e) { failed = e; }, queue_);
        drain();
    };
    run();
    ASSERT_TRUE(shifted);
    EXPECT_DOUBLE_EQ(shifted->first.latitude, 31.202);
    EXPECT_DOUBLE_EQ(shifted->first.longitude, 121.496);
    EXPECT_DOUBLE_EQ(shifted->second, 40);
    EXPECT_FALSE(failed);

    region.failure = Error(kLocationShifterErrorDomain, 7, "no shift table");
    sim().setShiftRegion(region);
    run();
    EXPECT_FALSE(shifted);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 7);
    EXPECT_EQ(sim().shiftCount(), 2u);
}

TEST_F(LocationServicesTest, SeedFixesAreReadFromTheirKeysAndAnythingElseGivesNone) {
    auto bytes = [](const Value& v) {
        auto encoded = plist::encode(v, plist::Format::Binary);
        return encoded ? *encoded : std::vector<uint8_t>{};
    };
    auto fix = SimulatedLocation::fixFromPropertyList(
        bytes(Value::dictionary({{"Latitude", Value(46.95)}, {"Longitude", Value(7.44)}, {"HorizontalAccuracy", Value(12)},
                                 {"Altitude", Value(540.5)}, {"Course", Value(90)}, {"Speed", Value(1.5)}, {"Age", Value(4)}})),
        1000);
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->coordinate.latitude, 46.95);
    EXPECT_DOUBLE_EQ(fix->horizontalAccuracy, 12);
    EXPECT_DOUBLE_EQ(fix->altitude, 540.5);
    EXPECT_DOUBLE_EQ(fix->course, 90);
    EXPECT_DOUBLE_EQ(fix->speed, 1.5);
    EXPECT_DOUBLE_EQ(fix->timestamp, 996);
    auto plain = SimulatedLocation::fixFromPropertyList(
        bytes(Value::dictionary({{"Latitude", Value(1)}, {"Longitude", Value(2)}, {"Age", Value(-50)}})), 1000);
    ASSERT_TRUE(plain);
    EXPECT_DOUBLE_EQ(plain->horizontalAccuracy, 65);
    EXPECT_DOUBLE_EQ(plain->timestamp, 1000) << "a fix is never from the future";

    const std::vector<std::pair<const char*, Value>> bad = {
        {"no longitude", Value::dictionary({{"Latitude", Value(1)}})},
        {"latitude out of range", Value::dictionary({{"Latitude", Value(91)}, {"Longitude", Value(2)}})},
        {"latitude as text", Value::dictionary({{"Latitude", Value("1")}, {"Longitude", Value(2)}})},
        {"not a dictionary", Value::array({Value(1), Value(2)})},
    };
    for (const auto& [why, value] : bad) EXPECT_FALSE(SimulatedLocation::fixFromPropertyList(bytes(value), 1000)) << why;
    const uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff};
    EXPECT_FALSE(SimulatedLocation::fixFromPropertyList(junk, 1000));
}

TEST_F(LocationServicesTest, ASeedFileUnderTheRootIsTheFirstFixAStartedManagerHears) {
    std::filesystem::create_directories(root::path(kSimulatedFixPath).parent_path());
    ASSERT_TRUE(plist::writeFile(root::path(kSimulatedFixPath),
                                 Value::dictionary({{"Latitude", Value(60.39)}, {"Longitude", Value(5.32)}}),
                                 plist::Format::Xml));
    resetSingletonsForTests();
    ASSERT_TRUE(sim().latestLocation());
    auto m = manager();
    m->requestLocation();
    drain();
    ASSERT_EQ(recorder_->fixes.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder_->fixes[0].coordinate.longitude, 5.32);
}

}  // namespace
}  // namespace kestros::location
