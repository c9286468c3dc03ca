/*
 * Answers travel time requests asynchronously, one at a time per object, from a service fixture. A
 * request stores its completion under a new generation number and schedules the answer on the main
 * queue; the scheduled task takes the completion back only if that number is still current.
 * Cancelling or finishing sets the number to 0, which means idle, and the mutex guards this state.
 */
#include "kestros/maps/Directions.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/MapService.h"

namespace kestros::maps {

ETAResponse::ETAResponse(std::vector<ETA> etas) : sorted_(std::move(etas)) {
    // Successful estimates come first, fastest first, and failed ones follow. Failed entries
    // compare as equal, so the stable sort keeps them in request order.
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const ETA& a, const ETA& b) {
        if ((a.status == 0) != (b.status == 0)) return a.status == 0;
        return a.status == 0 && a.travelTimeBestEstimate < b.travelTimeBestEstimate;
    });
}

std::shared_ptr<Directions> Directions::create(DirectionsRequest request) {
    return std::make_shared<Directions>(std::move(request));
}

bool Directions::isCalculating() const {
    std::lock_guard l(m_);
    return generation_ != 0;
}

void Directions::cancel() {
    // Declared before the lock so that it is destroyed after the lock is released. Destroying a
    // completion can run destructors of what it captured, and those may call back into this
    // object.
    Completion dropped;
    std::lock_guard l(m_);
    generation_ = 0;
    dropped = std::move(completion_);
    completion_ = nullptr;
}

void Directions::calculateETAWithCompletionHandler(Completion completion) {
    uint64_t generation;
    {
        std::lock_guard l(m_);
        if (generation_ != 0) {
            // Outside the lock below: the completion may start another calculation.
            generation = 0;
        } else {
            // Numbers are not reused after a cancel. If calculation 1 is cancelled and 2 starts,
            // the task of 1 finds 2 here and leaves its completion alone.
            generation = generation_ = ++nextGeneration_;
            completion_ = std::move(completion);
        }
    }
    if (generation == 0) {
        if (completion)
            completion(std::nullopt, Error(kGeoErrorDomain, kGeoErrorCancelled, "A calculation is already running"));
        return;
    }
    auto self = shared_from_this();
    // The captured self keeps the object alive until the task has run, even if the caller lets go
    // of it.
    dispatch::Queue::main()->after(MapService::sharedService().answerDelay(), [self, generation] {
        Completion done;
        {
            std::lock_guard l(self->m_);
            if (self->generation_ != generation) return;  // cancelled
            // The state returns to idle before the completion is called outside the lock, so the
            // completion can start the next calculation.
            self->generation_ = 0;
            done = std::move(self->completion_);
            self->completion_ = nullptr;
        }
        if (!done) return;
        if (MapService::sharedService().isOffline()) {
            done(std::nullopt, Error(kGeoErrorDomain, kGeoErrorNetworkUnavailable, "The directions service cannot be reached"));
            return;
        }
        auto fixture = ServiceFixture::load();
        if (!fixture) {
            KESTROS_LOG(log::kWarning, "Directions: {}", fixture.error().localizedDescription());
            done(std::nullopt, fixture.error());
            return;
        }
        const auto& req = self->request_;
        const uint64_t muid = req.destination ? req.destination->geoMapItem().muid : 0;
        const auto known = fixture->estimatesFor(muid);
        // The main transport type goes first and repeated types are dropped, so each type yields
        // one estimate.
        std::vector<int32_t> types{req.transportType};
        for (int32_t t : req.additionalTransportTypes)
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
        std::vector<ETA> etas;
        for (int32_t t : types) {
            auto it = std::find_if(known.begin(), known.end(), [&](const ETA& e) { return e.transportType == t; });
            // A type with no known estimate still gets an entry, with a non-zero status that sorts
            // it behind the successful ones.
            etas.push_back(it != known.end() ? *it : ETA{t, 0, 1});
        }
        done(ETAResponse(std::move(etas)), std::nullopt);
    });
}

}  // namespace kestros::maps
