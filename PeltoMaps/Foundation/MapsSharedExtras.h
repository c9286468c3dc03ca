#pragma once

// Small extensions of the foundation types that the app's screens share: coalesced update-later
// calls on any object, the standard cancellation error, rounding to whole minutes, prefix matching
// of search text against words, first-match lookup and shuffling.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Strings.h"

namespace peltomaps {

// An object whose argument-less methods can be named for a later call.
class MapsUpdatable {
public:
    virtual ~MapsUpdatable() = default;
    // Runs the named method; false when the object has no method of that name.
    virtual bool performUpdateSelector(std::string_view selector) = 0;
};

namespace MapsSharedExtras {

// Coalesced updates, main thread only. Marking a method queues one flush on the main queue (the
// flush keeps the object alive until it has run); every method marked before the flush runs once
// then. A mark made by a method the flush is running is dropped with the rest of the pending set.
void _maps_setNeedsUpdateWithSelector(const std::shared_ptr<MapsUpdatable>& object, std::string_view selector);
void _maps_setNeedsUpdate(const std::shared_ptr<MapsUpdatable>& object, bool needsUpdate, std::string_view selector);
bool _maps_needsUpdateWithSelector(const MapsUpdatable& object, std::string_view selector);

// The foundation domain's user-cancelled error (code 3072), without user information.
inline constexpr int64_t kMapsUserCancelledErrorCode = 3072;
kestros::Error _maps_cancellationError();
bool _maps_isCancellation(const kestros::Error& error);
bool _maps_isErrorOfDomain(const kestros::Error& error, std::string_view domain, int64_t code);

// Seconds to whole minutes, halves away from zero: 89 s gives 60 s, 90 s gives 120 s.
double _maps_timeIntervalRoundedToMinutesFromTimeInterval(double seconds);

// For each word of the search text in order, the range (in UTF-16 units of the receiver) of the
// first word of the receiver that begins with it, case-insensitively, the length being the
// search word's. Words follow the current locale's word boundaries. Nothing when a search word
// begins no word; an empty list when the search text has no words.
std::optional<std::vector<kestros::strings::Range>> _maps_prefixMatchesForSearchString(std::string_view receiver,
                                                                                       std::string_view search);

// The first element for which the test answers true, or nothing; the test may set its stop flag
// to end the search without a match. No test gives nothing.
template <class T>
std::optional<T> _maps_firstObjectPassingTest(const std::vector<T>& array,
                                              const std::function<bool(const T&, size_t, bool&)>& test) {
    if (!test) return std::nullopt;
    bool stop = false;
    for (size_t i = 0; i < array.size(); ++i) {
        if (test(array[i], i, stop)) return array[i];
        if (stop) break;
    }
    return std::nullopt;
}

}  // namespace MapsSharedExtras

namespace Shuffling {

// A uniform 32-bit number from the system's cryptographic random source.
uint32_t cryptographicRandom32();

// Fisher-Yates over the system's cryptographic random source (with its slight modulo bias).
template <class T>
void shuffle(std::vector<T>& array) {
    const size_t n = array.size();
    for (size_t i = 0; n > 1 && i < n - 1; ++i) {
        const size_t tail = n - i;
        const size_t j = i + size_t(cryptographicRandom32() % tail);
        std::swap(array[i], array[j]);
    }
}

}  // namespace Shuffling

}  // namespace peltomaps
