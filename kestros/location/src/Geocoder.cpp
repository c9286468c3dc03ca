/*
 * Answers reverse lookups from a process-wide table of places, each a placemark with a radius. A
 * lookup takes its geocoder's single slot, is answered at once or parked while answers are held,
 * and ends in finish, which frees the slot and queues the completion. The service has one mutex
 * and each geocoder another, and the two are not held together.
 */
#include "kestros/location/Geocoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::location {

namespace {

struct Place {
    Placemark placemark;
    double radius;
};

struct HeldLookup {
    // Weak, so a parked lookup does not keep its geocoder alive.
    std::weak_ptr<Geocoder> geocoder;
    // finish compares this number with the geocoder's current one, so a late answer to a cancelled
    // lookup is dropped.
    uint64_t lookup;
    Coordinate coordinate;
};

struct Service {
    std::mutex m;
    std::vector<Place> places;
    std::optional<Error> failure;
    bool held = false;
    std::vector<HeldLookup> waiting;
    size_t lookups = 0;
};

Service& service() {
    // Never destroyed: a queue may still answer while the process exits.
    static Service* s = [] {
        auto* made = new Service;
        // Clears the contents but keeps the object, so references from service() stay valid across
        // a reset.
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->places.clear();
            made->failure.reset();
            made->held = false;
            made->waiting.clear();
            made->lookups = 0;
        });
        return made;
    }();
    return *s;
}

double distanceMetres(const Coordinate& a, const Coordinate& b) {
    constexpr double kEarthRadius = 6371000.0;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double dLat = (b.latitude - a.latitude) * kRad;
    const double dLng = (b.longitude - a.longitude) * kRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * kRad) * std::cos(b.latitude * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    // The min keeps rounding from pushing asin's argument above 1, which would give NaN. One
    // degree of latitude comes to about 111,195 m.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

bool validCoordinate(const Coordinate& c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
           std::fabs(c.longitude) <= 180;
}

Error geocoderError(GeocoderErrorCode code, std::string text) { return Error(kGeocoderErrorDomain, code, std::move(text)); }

// The service's answer for a coordinate; called with the service's lock held.
std::pair<std::vector<Placemark>, std::optional<Error>> answerLocked(Service& s, const Coordinate& c) {
    // A set failure wins over the places, even where one would match.
    if (s.failure) return {{}, s.failure};
    // The pointers into the places hold only while the lock does, so the placemarks are copied out
    // before returning.
    std::vector<std::pair<double, const Place*>> hits;
    for (const auto& p : s.places) {
        const double d = distanceMetres(c, p.placemark.coordinate);
        // The bound is included: a place with radius 0 still matches its own exact coordinate.
        if (d <= p.radius) hits.emplace_back(d, &p);
    }
    if (hits.empty()) return {{}, geocoderError(kGeocoderErrorNoResult, "no place is known at that location")};
    // Nearest first; places at equal distance keep the order in which they were added.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Placemark> out;
    for (const auto& h : hits) out.push_back(h.second->placemark);
    return {std::move(out), std::nullopt};
}

}  // namespace

std::shared_ptr<Geocoder> Geocoder::create(dispatch::QueuePtr queue) {
    if (!queue) queue = dispatch::Queue::main();
    return std::shared_ptr<Geocoder>(new Geocoder(std::move(queue)));
}

Geocoder::Geocoder(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

Geocoder::~Geocoder() = default;

bool Geocoder::isGeocoding() const {
    std::lock_guard l(m_);
    return lookup_ != 0;
}

void Geocoder::reverseGeocodeLocation(const Location& location, Completion completion) {
    if (!completion) return;
    // Shared by all geocoders and starting at 1, because 0 in lookup_ means that no lookup is
    // outstanding.
    static std::atomic<uint64_t> nextLookup{1};
    const uint64_t lookup = nextLookup.fetch_add(1);
    {
        std::lock_guard l(m_);
        // The newcomer is refused through its own completion; the outstanding lookup goes on
        // undisturbed.
        if (lookup_ != 0) {
            queue_->async([completion = std::move(completion)] {
                completion({}, geocoderError(kGeocoderErrorCanceled, "another lookup is outstanding"));
            });
            return;
        }
        lookup_ = lookup;
        completion_ = std::move(completion);
    }
    const Coordinate c = location.coordinate;
    // Checked after the slot is taken, so that finish can report it like any other answer; such a
    // lookup is not counted.
    if (!validCoordinate(c)) {
        finish(lookup, {}, geocoderError(kGeocoderErrorInvalidLocation, "the location is not valid"));
        return;
    }
    auto& s = service();
    std::unique_lock l(s.m);
    ++s.lookups;
    if (s.held) {
        s.waiting.push_back({weak_from_this(), lookup, c});
        return;
    }
    auto [placemarks, error] = answerLocked(s, c);
    l.unlock();
    finish(lookup, std::move(placemarks), std::move(error));
}

void Geocoder::cancelGeocode() {
    uint64_t lookup;
    {
        std::lock_guard l(m_);
        lookup = lookup_;
    }
    // finish takes the geocoder's mutex, so it is called after the block above releases it. If the
    // lookup was answered in between, the number no longer matches and nothing happens. A parked
    // entry stays in the waiting list until it is released.
    if (lookup != 0) finish(lookup, {}, geocoderError(kGeocoderErrorCanceled, "the lookup was cancelled"));
}

void Geocoder::finish(uint64_t lookup, std::vector<Placemark> placemarks, std::optional<Error> error) {
    Completion completion;
    {
        std::lock_guard l(m_);
        if (lookup_ != lookup) return;  // answered or cancelled before
        lookup_ = 0;
        // The slot is free before the completion is queued, so a completion can start the next
        // lookup on the same geocoder.
        completion = std::move(completion_);
    }
    queue_->async([completion = std::move(completion), placemarks = std::move(placemarks), error = std::move(error)] {
        completion(placemarks, error);
    });
}

namespace geocoding {

void addPlace(const Placemark& place, double radiusMetres) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.places.push_back({place, std::max(0.0, radiusMetres)});
}

void setFailure(std::optional<Error> error) {
    auto& s = service();
    std::lock_guard l(s.m);
    s.failure = std::move(error);
}

void setAnswersHeld(bool held) {
    auto& s = service();
    std::vector<std::tuple<std::shared_ptr<Geocoder>, uint64_t, std::vector<Placemark>, std::optional<Error>>> answers;
    {
        std::lock_guard l(s.m);
        s.held = held;
        if (held) return;
        for (const auto& w : s.waiting) {
            // Parked lookups are answered from the places and failure in effect now, not those of
            // the time they were made.
            auto [placemarks, error] = answerLocked(s, w.coordinate);
            if (auto g = w.geocoder.lock()) answers.emplace_back(std::move(g), w.lookup, std::move(placemarks), std::move(error));
        }
        s.waiting.clear();
    }
    for (auto& [g, lookup, placemarks, error] : answers) g->finish(lookup, std::move(placemarks), std::move(error));
}

size_t heldLookupCount() {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.waiting.size();
}

// Entries stand in the order they were parked and later ones move down, so releasing index 0 twice
// answers the two oldest. True means an entry was removed, even when its geocoder is gone or the
// lookup was cancelled.
bool releaseHeldLookup(size_t index) {
    auto& s = service();
    std::shared_ptr<Geocoder> g;
    uint64_t lookup = 0;
    std::vector<Placemark> placemarks;
    std::optional<Error> error;
    {
        std::lock_guard l(s.m);
        if (index >= s.waiting.size()) return false;
        const HeldLookup w = s.waiting[index];
        s.waiting.erase(s.waiting.begin() + static_cast<std::ptrdiff_t>(index));
        std::tie(placemarks, error) = answerLocked(s, w.coordinate);
        g = w.geocoder.lock();
        lookup = w.lookup;
    }
    if (g) g->finish(lookup, std::move(placemarks), std::move(error));
    return true;
}

size_t lookupCount() {
    auto& s = service();
    std::lock_guard l(s.m);
    return s.lookups;
}

void resetForTesting() {
    auto& s = service();
    std::lock_guard l(s.m);
    s.places.clear();
    s.failure.reset();
    s.held = false;
    s.waiting.clear();
    s.lookups = 0;
}

}  // namespace geocoding

}  // namespace kestros::location
