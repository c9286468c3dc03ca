#pragma once

// Travel-time estimates of the directions service: how long it takes from a source to a
// destination by each transport type asked for. Simulated like the map service (MapService.h):
// answered from the fixture's "etas" entry of the destination (or its "default" entry) on the
// main queue after the service's answer delay; offline and a bad fixture answer errors. A type
// the fixture has no estimate for comes back with a non-zero status (not reachable that way).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/ServiceFixture.h"

namespace kestros::maps {

enum TransportType : int32_t {
    kTransportAutomobile = 0,
    kTransportTransit = 1,
    kTransportWalking = 2,
};

struct DirectionsRequest {
    MapItemPtr source;
    MapItemPtr destination;
    int32_t transportType = kTransportAutomobile;   // the main one
    std::vector<int32_t> additionalTransportTypes;  // asked for as well, in this order
};

using ETA = ETAEstimate;

class ETAResponse {
public:
    explicit ETAResponse(std::vector<ETA> etas);
    // Reachable estimates first, quickest first; unreachable ones after, in the order asked.
    const std::vector<ETA>& sortedETAs() const { return sorted_; }

private:
    std::vector<ETA> sorted_;
};

class Directions : public std::enable_shared_from_this<Directions> {
public:
    using Completion = std::function<void(std::optional<ETAResponse> response, std::optional<Error> error)>;

    static std::shared_ptr<Directions> create(DirectionsRequest request);
    const DirectionsRequest& request() const { return request_; }

    // One calculation at a time: a second call while one runs completes at once with
    // kGeoErrorCancelled. The completion holds what it captures until it has run.
    void calculateETAWithCompletionHandler(Completion completion);
    // The running calculation never completes.
    void cancel();
    bool isCalculating() const;

    explicit Directions(DirectionsRequest request) : request_(std::move(request)) {}

private:
    const DirectionsRequest request_;
    mutable std::mutex m_;
    uint64_t generation_ = 0;  // of the running calculation; 0 when none
    uint64_t nextGeneration_ = 0;
    Completion completion_;
};

}  // namespace kestros::maps
