/*
 * Links the steps, legs and stations of a transit route, serves transit points by muid, and
 * computes map rectangles. ComposedRoute::create builds the steps first and gives steps and legs a
 * reference back to the route, through which they find their neighbours; when that reference
 * yields no route, they answer null or empty. TransitMapAccess is one shared object whose state is
 * guarded by its mutex, and it delivers points on a dispatch queue after releasing the lock.
 */
#include "kestros/maps/TransitRoute.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestros/base/Singleton.h"

namespace kestros::maps {

namespace {
constexpr double kEarthCircumference = 40'075'016.686;  // metres along the equator
}

// The test for index 0 also protects the subtraction, which would wrap around on an unsigned
// index.
RouteStepPtr RouteStep::getPreviousStep() const {
    auto route = composedRoute();
    if (!route || index_ == 0) return nullptr;
    return route->stepAtIndex(index_ - 1);
}

RouteStepPtr RouteStep::previousAlightingStep() const {
    auto route = composedRoute();
    if (!route) return nullptr;
    // The decrement happens in the condition, so the step itself is not examined: from index 3 the
    // loop looks at 2, 1 and 0. The min keeps the first access within the list.
    for (uint32_t i = std::min<uint32_t>(index_, uint32_t(route->steps().size())); i-- > 0;) {
        if (route->steps()[i]->f_.alights) return route->steps()[i];
    }
    return nullptr;
}

RouteStepPtr RouteStep::nextBoardingStep() const {
    auto route = composedRoute();
    if (!route) return nullptr;
    // Starts after this step, so a step that boards does not return itself. Widening to size_t
    // before adding 1 keeps the sum from wrapping at the largest uint32_t.
    for (size_t i = size_t(index_) + 1; i < route->steps().size(); ++i) {
        if (route->steps()[i]->f_.boards) return route->steps()[i];
    }
    return nullptr;
}

// Both ends are inclusive: a leg from 2 to 4 gives three steps.
std::vector<RouteStepPtr> RouteLeg::steps() const {
    std::vector<RouteStepPtr> out;
    auto route = composedRoute();
    if (!route) return out;
    for (uint32_t i = start_; i <= end_ && i < route->steps().size(); ++i) out.push_back(route->steps()[i]);
    return out;
}

// Steps take their index from their position in the vector. They must be in place before the legs,
// whose ranges are checked against the number of steps.
ComposedRoutePtr ComposedRoute::create(std::vector<RouteStep::Fields> steps, std::vector<LegSpec> legs,
                                       std::map<uint64_t, TransitStation> stations) {
    auto route = std::shared_ptr<ComposedRoute>(new ComposedRoute());
    for (size_t i = 0; i < steps.size(); ++i) {
        route->steps_.push_back(std::make_shared<RouteStep>(uint32_t(i), std::move(steps[i]), route));
    }
    for (const auto& l : legs) {
        // A leg that does not fit is left out without an error. With 5 steps, 3 to 4 is kept and 3
        // to 5 is dropped, so legs_ can be shorter than the input and its indices can differ.
        if (l.startStepIndex > l.endStepIndex || l.endStepIndex >= route->steps_.size()) continue;
        route->legs_.push_back(std::make_shared<RouteLeg>(l.startStepIndex, l.endStepIndex, l.type, route));
    }
    route->stations_ = std::move(stations);
    return route;
}

// Where legs overlap, the first in the list wins; a step that no leg covers gives null.
RouteLegPtr ComposedRoute::legForStepIndex(uint32_t index) const {
    for (const auto& leg : legs_) {
        if (leg->startStepIndex() <= index && index <= leg->endStepIndex()) return leg;
    }
    return nullptr;
}

std::optional<TransitStation> ComposedRoute::getStationForStop(const std::optional<uint64_t>& stop) const {
    if (!stop) return std::nullopt;
    auto it = stations_.find(*stop);
    if (it == stations_.end()) return std::nullopt;
    return it->second;
}

// Gives the null rectangle until the block queued by findGeometryWithCompletionHandler has run.
MapRect TransitPoint::boundingRect() const {
    std::lock_guard l(m_);
    return loaded_ ? boundingRect_ : mapRectNull();
}

// The block holds "self", so the point lives until it has run. The inner scope ends the lock
// before the completion is called, which lets the completion ask for boundingRect without
// deadlock.
void TransitPoint::findGeometryWithCompletionHandler(std::function<void()> completion) {
    auto self = shared_from_this();
    auto queue = queue_ ? queue_ : dispatch::Queue::global();
    queue->async([self, completion = std::move(completion)] {
        {
            std::lock_guard l(self->m_);
            self->loaded_ = true;
        }
        if (completion) completion();
    });
}

// The object is made once and never deleted, so the returned reference stays valid. The registered
// reset empties it in place instead of replacing it.
TransitMapAccess& TransitMapAccess::transitMap() {
    static auto* access = [] {
        auto* made = new TransitMapAccess();
        registerSingletonReset([made] {
            std::lock_guard l(made->m_);
            made->callbackQueue_ = nullptr;
            made->points_.clear();
            made->lookups_ = 0;
        });
        return made;
    }();
    return *access;
}

dispatch::QueuePtr TransitMapAccess::callbackQueue() const {
    std::lock_guard l(m_);
    return callbackQueue_;
}

void TransitMapAccess::setCallbackQueue(dispatch::QueuePtr queue) {
    std::lock_guard l(m_);
    callbackQueue_ = std::move(queue);
}

// The coordinate is ignored; the muid alone selects. Points are collected under the lock, but the
// handlers run later on the queue without it, so they may call back into this object. The
// completion handler comes after the last point, and also when nothing was found.
void TransitMapAccess::findTransitPointWithID(uint64_t muid, const Coordinate&, std::function<void(const TransitPointPtr&)> pointHandler,
                                              std::function<void()> completionHandler) {
    std::vector<TransitPointPtr> found;
    dispatch::QueuePtr queue;
    {
        std::lock_guard l(m_);
        ++lookups_;
        queue = callbackQueue_ ? callbackQueue_ : dispatch::Queue::global();
        auto [from, to] = points_.equal_range(muid);
        for (auto it = from; it != to; ++it) found.push_back(std::make_shared<TransitPoint>(muid, it->second, queue));
    }
    queue->async([found = std::move(found), pointHandler = std::move(pointHandler), completionHandler = std::move(completionHandler)] {
        for (const auto& p : found) {
            if (pointHandler) pointHandler(p);
        }
        if (completionHandler) completionHandler();
    });
}

void TransitMapAccess::addTransitPoint(uint64_t muid, MapRect boundingRect) {
    std::lock_guard l(m_);
    points_.emplace(muid, boundingRect);
}

void TransitMapAccess::removeAllTransitPoints() {
    std::lock_guard l(m_);
    points_.clear();
}

size_t TransitMapAccess::lookupCount() const {
    std::lock_guard l(m_);
    return lookups_;
}

// A null rectangle is neutral, so a union over a list can start from one. Spans 0 to 2 and 5 to 6
// in x give origin 0 and width 6.
MapRect mapRectUnion(const MapRect& a, const MapRect& b) {
    if (isNull(a)) return b;
    if (isNull(b)) return a;
    const double minX = std::min(a.origin.x, b.origin.x);
    const double minY = std::min(a.origin.y, b.origin.y);
    const double maxX = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double maxY = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return MapRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

// A single point gives a rectangle of zero size at that point; no points give the null rectangle.
MapRect mapRectBoundingPoints(const std::vector<MapPoint>& points) {
    if (points.empty()) return mapRectNull();
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return MapRect{{minX, minY}, {maxX - minX, maxY - minY}};
}

// Builds a square of side 2 * half around the point. At latitude 60 the cosine is 0.5, so the same
// radius covers twice as many map units as at the equator. The result is not clipped to the
// world's edges.
MapRect mapRectAroundCoordinate(const Coordinate& c, double radiusMetres) {
    const auto center = mapPointForCoordinate(c);
    const double cosLat = std::cos(c.latitude * std::numbers::pi / 180.0);
    // Map units per metre grow towards the poles; near them keep a finite rectangle.
    const double unitsPerMetre = kWorldSize / kEarthCircumference / std::max(cosLat, 1e-6);
    const double half = radiusMetres * unitsPerMetre;
    return MapRect{{center.x - half, center.y - half}, {2 * half, 2 * half}};
}

}  // namespace kestros::maps
