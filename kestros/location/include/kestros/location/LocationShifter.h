#pragma once

// Some regions publish maps in a shifted coordinate system: a position from the location service
// must be shifted before it means the same place there. The shifter says whether a coordinate
// lies in such a region and shifts it; the simulated back end defines the region and the shift
// (SimulatedLocation::setShiftRegion), none by default.

#include <functional>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationManager.h"

namespace kestros::location {

inline constexpr char kLocationShifterErrorDomain[] = "kLocationShifterErrorDomain";

class LocationShifter {
public:
    static bool isLocationShiftRequiredForCoordinate(const Coordinate& coordinate);

    using Completion = std::function<void(Coordinate shifted, double accuracy)>;
    using NetworkCallback = std::function<void()>;
    using ErrorHandler = std::function<void(const Error& error)>;
    // Exactly one of completion and errorHandler runs, on the callback queue (the main queue when
    // none is given); mustGoToNetwork runs first when the shift needs the network.
    void shiftCoordinate(const Coordinate& coordinate, double accuracy, Completion completion,
                         NetworkCallback mustGoToNetwork, ErrorHandler errorHandler,
                         dispatch::QueuePtr callbackQueue);
};

}  // namespace kestros::location
