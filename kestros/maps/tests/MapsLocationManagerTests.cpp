/*
 * Drives the shared location manager with simulated fixes and checks who hears them, when single
 * updates answer and when the manager stops updating. A test hands a fix to SimulatedLocation,
 * calls drain() or advance(), and then looks at what the observer or the completion collected. The
 * manager and the simulated source are shared objects, so each stage of a test starts from what
 * the stage before left; the isUpdating() checks between stages show that nothing keeps the
 * manager running.
 */
#include <gtest/gtest.h>

#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::maps {
namespace {

using namespace std::chrono_literals;

class Observer : public MapsLocationObserver {
public:
    // The callback carries no fix, so it is read back from the manager; the unchecked dereference
    // needs lastLocation() to be set before observers are told.
    void locationManagerUpdatedLocation(MapsLocationManager& m) override { fixes.push_back(*m.lastLocation()); }
    void locationManagerFailedToUpdateLocation(MapsLocationManager&, const Error& e) override { errors.push_back(e.code()); }
    std::vector<location::Location> fixes;
    std::vector<int64_t> errors;
};

class MapsLocationManagerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        manager().setBundleIdentifier("com.quillon.PeltoMaps");
        location::SimulatedLocation::shared().setAuthorization(location::AuthorizationStatus::AuthorizedWhenInUse);
    }
    MapsLocationManager& manager() { return MapsLocationManager::sharedLocationManager(); }
};

TEST_F(MapsLocationManagerTest, ObserversHearFixesWhileTheyObserve) {
    auto observer = std::make_shared<Observer>();
    manager().startLocationUpdateWithObserver(observer);
    // Registering the same observer twice must count once: the one fix below gives one entry in
    // fixes, and the single stop further down is enough to end updating.
    manager().startLocationUpdateWithObserver(observer);
    EXPECT_TRUE(manager().isUpdating());
    location::SimulatedLocation::shared().deliverLocation(62.11, 25.02, 20);
    drain();
    ASSERT_EQ(observer->fixes.size(), 1u);
    EXPECT_DOUBLE_EQ(manager().lastLocation()->coordinate.latitude, 62.11);
    EXPECT_DOUBLE_EQ(manager().currentLocation()->horizontalAccuracy, 20);

    manager().stopLocationUpdateWithObserver(observer.get());
    EXPECT_FALSE(manager().isUpdating());
    location::SimulatedLocation::shared().deliverLocation(62.12, 25.02, 20);
    drain();
    EXPECT_EQ(observer->fixes.size(), 1u);

    // An observer that went away stops nobody else and is forgotten.
    auto other = std::make_shared<Observer>();
    manager().startLocationUpdateWithObserver(other);
    // This drops the test's own reference. If the manager kept the observer alive, it would still
    // be updating after the next fix.
    other.reset();
    location::SimulatedLocation::shared().deliverLocation(62.13, 25.02, 20);
    drain();
    EXPECT_FALSE(manager().isUpdating());
}

TEST_F(MapsLocationManagerTest, ASingleUpdateAnswersOnceWithAGoodEnoughFixOrTimesOut) {
    struct Answer {
        int calls = 0;
        std::optional<location::Location> fix;
        std::optional<Error> error;
    };
    Answer late;
    auto timed = manager().singleLocationUpdateWithDesiredAccuracy(
        3000, [&late](std::optional<location::Location> fix, std::optional<Error> error) {
            ++late.calls;
            late.error = error;
        }, 30.0);
    // No fix at all yet.
    timed->start();
    // One second short of the 30.0 timeout nothing may have answered; the further second reaches
    // it exactly, and the error must be there then.
    advance(29s);
    EXPECT_EQ(late.calls, 0);
    advance(1s);
    ASSERT_EQ(late.calls, 1);
    EXPECT_EQ(late.error->code(), location::kLocationErrorLocationUnknown);

    Answer a;
    auto update = manager().singleLocationUpdateWithDesiredAccuracy(
        3000, [&a](std::optional<location::Location> fix, std::optional<Error> error) {
            ++a.calls;
            a.fix = fix;
            a.error = error;
        }, 30.0);
    update->start();
    EXPECT_TRUE(manager().isUpdating());
    // Too coarse a fix does not answer.
    location::SimulatedLocation::shared().deliverLocation(62.11, 25.02, 5000);
    drain();
    EXPECT_EQ(a.calls, 0);
    // 900 is within the desired 3000, where 5000 was not, so this fix answers and, with no
    // observer registered, the manager stops.
    location::SimulatedLocation::shared().deliverLocation(62.11, 25.02, 900);
    drain();
    EXPECT_EQ(a.calls, 1);
    ASSERT_TRUE(a.fix);
    EXPECT_FALSE(manager().isUpdating());
    // Runs past the 30.0 timeout after the answer: a timeout still pending would raise calls to 2.
    advance(31s);
    EXPECT_EQ(a.calls, 1);

    // A cancelled one never answers.
    Answer cancelled;
    auto c = manager().singleLocationUpdateWithDesiredAccuracy(
        3000, [&cancelled](std::optional<location::Location>, std::optional<Error>) { ++cancelled.calls; }, 30.0);
    c->start();
    c->cancel();
    advance(31s);
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_FALSE(manager().isUpdating());
}

TEST_F(MapsLocationManagerTest, ASingleUpdateOnARunningManagerAnswersWithTheFixItHolds) {
    // A map keeps the manager running; the wearer stands still, so no new fix comes.
    auto observer = std::make_shared<Observer>();
    manager().startLocationUpdateWithObserver(observer);
    location::SimulatedLocation::shared().deliverLocation(62.11, 25.02, 900);
    drain();
    // The held fix has accuracy 900: it satisfies 3000 without a new fix, while against 100 it is
    // too coarse and the update has to run into its timeout.
    struct Case {
        const char* name;
        double desired;
        bool answers;
    } cases[] = {{"good enough", 3000, true}, {"too coarse", 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::optional<location::Location> fix;
        std::optional<Error> error;
        auto update = manager().singleLocationUpdateWithDesiredAccuracy(
            c.desired, [&](std::optional<location::Location> f, std::optional<Error> e) {
                ++calls;
                fix = f;
                error = e;
            }, 30.0);
        update->start();
        // Not from inside start: the caller finishes first.
        EXPECT_EQ(calls, 0);
        drain();
        if (c.answers) {
            ASSERT_EQ(calls, 1);
            ASSERT_TRUE(fix);
            EXPECT_DOUBLE_EQ(fix->coordinate.latitude, 62.11);
        } else {
            EXPECT_EQ(calls, 0);
            advance(30s);
            ASSERT_EQ(calls, 1);
            EXPECT_EQ(error->code(), location::kLocationErrorLocationUnknown);
        }
    }
    // The observer still gets fixes.
    EXPECT_TRUE(manager().isUpdating());
    // Still the one fix from the start: the single updates neither handed the held fix to the
    // observer again nor stopped the manager it relies on.
    EXPECT_EQ(observer->fixes.size(), 1u);
}

}  // namespace
}  // namespace kestros::maps
