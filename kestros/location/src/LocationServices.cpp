// The location-in-use assertions, the coordinate shifter and the seed fix of the simulated back end.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/location/LocationInUseAssertion.h"
#include "kestros/location/LocationShifter.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/plist/Serialization.h"

namespace kestros::location {

namespace {

// One mutex guards every field, for the assertions and the shifter alike.
struct ServicesState {
    std::mutex mutex;
    // The reset leaves this counter running. An assertion that outlives a reset therefore cannot
    // share an id with a newer one and remove its entry when destroyed.
    uint64_t nextId = 1;
    std::vector<std::pair<uint64_t, LocationInUseAssertion::Holder>> assertions;
    std::optional<ShiftRegion> shift;
    size_t shifts = 0;
};

ServicesState& state() {
    static ServicesState* s = [] {
        auto* created = new ServicesState;
        registerSingletonReset([created] {
            std::lock_guard l(created->mutex);
            created->assertions.clear();
            created->shift.reset();
            created->shifts = 0;
        });
        return created;
    }();
    return *s;
}

// The edges count as inside. West must not exceed east: with west 170 and east -170 no longitude
// passes both tests.
bool inRegion(const ShiftRegion& r, const Coordinate& c) {
    return c.latitude >= r.south && c.latitude <= r.north && c.longitude >= r.west && c.longitude <= r.east;
}

}  // namespace

// ---- assertions

LocationInUseAssertion::LocationInUseAssertion(std::string bundle, std::string reason, uint64_t id)
    : bundle_(std::move(bundle)), reason_(std::move(reason)), id_(id) {}

std::shared_ptr<LocationInUseAssertion> LocationInUseAssertion::newAssertionForBundle(std::string bundleIdentifier,
                                                                                     std::string reason) {
    auto& s = state();
    std::lock_guard l(s.mutex);
    const uint64_t id = s.nextId++;
    // The holder takes copies here because the strings are moved into the assertion object just
    // below.
    s.assertions.push_back({id, Holder{bundleIdentifier, reason}});
    return std::shared_ptr<LocationInUseAssertion>(
        new LocationInUseAssertion(std::move(bundleIdentifier), std::move(reason), id));
}

// The entry lasts as long as the last shared pointer. Matching by id ends just one of two
// assertions with equal bundle and reason, and after a reset there is simply nothing left to
// erase.
LocationInUseAssertion::~LocationInUseAssertion() {
    auto& s = state();
    std::lock_guard l(s.mutex);
    std::erase_if(s.assertions, [this](const auto& a) { return a.first == id_; });
}

// Returns copies in order of creation, so the caller can walk them without the lock.
std::vector<LocationInUseAssertion::Holder> LocationInUseAssertion::activeAssertions() {
    auto& s = state();
    std::lock_guard l(s.mutex);
    std::vector<Holder> out;
    for (const auto& a : s.assertions) out.push_back(a.second);
    return out;
}

// ---- shifter

void SimulatedLocation::setShiftRegion(std::optional<ShiftRegion> region) {
    auto& s = state();
    std::lock_guard l(s.mutex);
    s.shift = std::move(region);
}

std::optional<ShiftRegion> SimulatedLocation::shiftRegion() const {
    auto& s = state();
    std::lock_guard l(s.mutex);
    return s.shift;
}

size_t SimulatedLocation::shiftCount() const {
    auto& s = state();
    std::lock_guard l(s.mutex);
    return s.shifts;
}

bool LocationShifter::isLocationShiftRequiredForCoordinate(const Coordinate& coordinate) {
    auto& s = state();
    std::lock_guard l(s.mutex);
    return s.shift && inRegion(*s.shift, coordinate);
}

// Takes a snapshot of the region and counts the request under the lock, then answers later on the
// queue with the lock released. The callbacks may thus call back into this state without deadlock,
// and a region set after the call does not alter an answer already queued. Requests are counted
// whether or not a shift applies.
void LocationShifter::shiftCoordinate(const Coordinate& coordinate, double accuracy, Completion completion,
                                      NetworkCallback mustGoToNetwork, ErrorHandler errorHandler,
                                      dispatch::QueuePtr callbackQueue) {
    std::optional<ShiftRegion> region;
    {
        auto& s = state();
        std::lock_guard l(s.mutex);
        region = s.shift;
        ++s.shifts;
    }
    // Without a queue of its own the caller is answered on the main queue.
    if (!callbackQueue) callbackQueue = dispatch::Queue::main();
    callbackQueue->async([coordinate, accuracy, region, completion = std::move(completion),
                          mustGoToNetwork = std::move(mustGoToNetwork), errorHandler = std::move(errorHandler)] {
        // The network notice comes first and does not depend on the coordinate being inside the
        // region. After it either the error handler or the completion runs, not both, and an empty
        // callback is skipped.
        if (region && region->needsNetwork && mustGoToNetwork) mustGoToNetwork();
        if (region && region->failure) {
            if (errorHandler) errorHandler(*region->failure);
            return;
        }
        // Outside the region the coordinate is its own shift.
        Coordinate shifted = coordinate;
        double shiftedAccuracy = accuracy;
        if (region && inRegion(*region, coordinate)) {
            // With a latitude offset of 0.002, a latitude of 31.200 inside the region becomes
            // 31.202.
            shifted.latitude += region->latitudeOffset;
            shifted.longitude += region->longitudeOffset;
            // A region accuracy of zero or less means none was given, and the caller's value is
            // kept.
            if (region->accuracy > 0) shiftedAccuracy = region->accuracy;
        }
        if (completion) completion(shifted, shiftedAccuracy);
    });
}

// ---- seed fix

std::optional<Location> SimulatedLocation::fixFromPropertyList(std::span<const uint8_t> bytes, double now) {
    // Only the latitude and longitude are required. Anything that does not decode to a dictionary,
    // or whose coordinate is missing, not finite or out of range, gives no fix.
    auto decoded = plist::decode(bytes);
    if (!decoded || !decoded->isDictionary()) return std::nullopt;
    const auto& d = *decoded;
    auto latitude = d.getDouble("Latitude");
    auto longitude = d.getDouble("Longitude");
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude) ||
        std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180)
        return std::nullopt;
    // An optional field that is absent or not finite takes its fallback. This also keeps NaN away
    // from the clamp on the age below.
    auto finiteOr = [&](const char* key, double fallback) {
        auto v = d.getDouble(key);
        return v && std::isfinite(*v) ? *v : fallback;
    };
    Location fix;
    fix.coordinate = {*latitude, *longitude};
    fix.horizontalAccuracy = finiteOr("HorizontalAccuracy", 65);
    fix.verticalAccuracy = finiteOr("VerticalAccuracy", -1);
    fix.altitude = finiteOr("Altitude", 0);
    fix.course = finiteOr("Course", -1);
    fix.speed = finiteOr("Speed", -1);
    // A negative or absurd age would put the fix in the future or before the epoch.
    const double age = std::clamp(finiteOr("Age", 0), 0.0, 365.0 * 24 * 3600);
    // With now at 1000000, an age of 600 gives 999400 and an age of -5 is clamped to 0 and gives
    // 1000000.
    fix.timestamp = now - age;
    return fix;
}

}  // namespace kestros::location
