#pragma once

// Reverse geocoding: the placemarks (locality, administrative area, country) around a location.
// The geocoding service is simulated: places are added to the simulated back end with a radius,
// and a lookup answers the places whose radius covers the location, nearest first. Each answer
// comes once, on the geocoder's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationManager.h"

namespace kestros::location {

inline constexpr char kGeocoderErrorDomain[] = "kGeocoderErrorDomain";
enum GeocoderErrorCode : int64_t {
    kGeocoderErrorNetwork = 2,
    kGeocoderErrorNoResult = 8,  // no place is known there
    kGeocoderErrorCanceled = 10,
    kGeocoderErrorInvalidLocation = 11,  // a coordinate out of range or not a number
};

struct Placemark {
    Coordinate coordinate;
    std::optional<std::string> name;
    std::optional<std::string> locality;            // the city or town
    std::optional<std::string> administrativeArea;  // the state or province
    std::optional<std::string> country;
};

class Geocoder : public std::enable_shared_from_this<Geocoder> {
public:
    // Placemarks nearest first, or an error (then no placemarks).
    using Completion = std::function<void(const std::vector<Placemark>& placemarks, std::optional<Error> error)>;

    // Completions run on queue (null: the main queue).
    static std::shared_ptr<Geocoder> create(dispatch::QueuePtr queue = nullptr);
    ~Geocoder();
    Geocoder(const Geocoder&) = delete;
    Geocoder& operator=(const Geocoder&) = delete;

    // One lookup at a time: a second one while the first is outstanding completes with
    // kGeocoderErrorCanceled at once, as the service does.
    void reverseGeocodeLocation(const Location& location, Completion completion);
    // The outstanding lookup completes with kGeocoderErrorCanceled.
    void cancelGeocode();
    bool isGeocoding() const;

    // Internal: the service's answer to a lookup (ignored once that lookup is over).
    void finish(uint64_t lookup, std::vector<Placemark> placemarks, std::optional<Error> error);

private:
    explicit Geocoder(dispatch::QueuePtr queue);

    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    uint64_t lookup_ = 0;  // the outstanding lookup's number, 0 when none
    Completion completion_;
};

// ---- simulated geocoding service ----
namespace geocoding {
// Lookups within radiusMetres of the place's coordinate answer it.
void addPlace(const Placemark& place, double radiusMetres);
// Every lookup fails with this error until cleared.
void setFailure(std::optional<Error> error);
// While held, lookups wait (a slow service) until released or cancelled.
void setAnswersHeld(bool held);
// The lookups waiting while held, and the answer to one of them (by arrival, 0 the first) out
// of turn: a slow answer that comes last.
size_t heldLookupCount();
bool releaseHeldLookup(size_t index);
size_t lookupCount();
void resetForTesting();
}  // namespace geocoding

}  // namespace kestros::location
