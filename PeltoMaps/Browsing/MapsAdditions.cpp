/*
 * Takes map snapshots, moves the visible area with a duration fitted to the move, and works out
 * which rectangle frames a transit step or leg. The step functions choose between a fixed area
 * around a coordinate, a station and a whole leg; rectForLeg joins the route's points with the
 * stations at both ends. All station lookups end in rectForTransitStationIfExistsAtStep, which
 * waits for several callbacks before it answers. A null rectangle means nothing could be framed,
 * and it travels through the same handler as a real one.
 */
#include "PeltoMaps/Browsing/MapsAdditions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "kestros/dispatch/Queue.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/Screen.h"

namespace peltomaps::MapsAdditions {

namespace km = kestros::maps;
namespace ui = kestros::ui;

namespace {

km::MapPoint centerOf(const km::MapRect& r) { return {r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5}; }

// With no shared application the answer is false, so the window check alone decides how a snapshot
// is taken.
bool appIsInBackground() {
    auto app = kestros::scene::Application::shared();
    return app && app->applicationState() == kestros::scene::ApplicationLifecycleState::Background;
}

}  // namespace

ui::ImagePtr snapshotImage(km::MapView& map) { return snapshotImageWithScale(map, ui::Screen::main().scale()); }

ui::ImagePtr snapshotImageWithScale(km::MapView& map, double scale) {
    if (appIsInBackground() || !map.window()) {
        // Off screen the map draws only while it is told to render in the background.
        const bool noted = map.rendersInBackground();
        // The earlier setting is put back after the snapshot, so a map that was already rendering
        // in the background goes on doing so.
        map.setRendersInBackground(true);
        auto image = map.snapshotImage(scale);
        map.setRendersInBackground(noted);
        return image;
    }
    return map.snapshotImage(scale);
}

// The larger of pan distance and weighted width change sets the time; they are not added. Centres
// 30000 units apart at equal width give 0.3 s. Widths of 100000 and 40000 around one centre give
// 60000 * 0.866 * 1e-05, about 0.52 s. A distance of 10000 would give 0.1 s and is raised to 0.2;
// 200000 would give 2 s and is cut to 1.
double animationDurationFromMapRect(const km::MapRect& a, const km::MapRect& b) {
    const auto ca = centerOf(a);
    const auto cb = centerOf(b);
    const double d = std::sqrt((ca.x - cb.x) * (ca.x - cb.x) + (ca.y - cb.y) * (ca.y - cb.y));
    const double w = std::abs(a.size.width * kWidthChangeWeight - b.size.width * kWidthChangeWeight);
    const double t = std::max(d, w) * kSecondsPerMapUnit;
    if (!(t >= kShortestMove)) return kShortestMove;  // NaN too
    return std::min(t, kLongestMove);
}

void animateToVisibleMapRect(km::MapView& map, const km::MapRect& rect, bool withStepRouteLinePadding,
                             bool usingDefaultAnimationDuration, std::function<void(bool)> completion) {
    if (km::isNull(rect)) return;
    km::MapRect target = rect;
    if (withStepRouteLinePadding) {
        const double p = kStepRouteLinePadding;
        target = map.mapRectThatFits(target, ui::EdgeInsets{p, p, p, p});
    }
    if (usingDefaultAnimationDuration) {
        map.setVisibleMapRect(target, true, std::move(completion));
        return;
    }
    // The duration is measured to the padded target, which is the rectangle the map really moves
    // to.
    map.setVisibleMapRect(target, animationDurationFromMapRect(map.visibleMapRect(), target), std::move(completion));
}

km::MapRect rectForCoordinate(const km::Coordinate& coordinate) {
    return km::mapRectAroundCoordinate(coordinate, kCoordinateRectRadius);
}

void rectForTransitRouteStep(const km::RouteStepPtr& step, RectHandler handler) {
    if (!handler) return;
    if (!step) return handler(km::mapRectNull());
    auto& access = km::TransitMapAccess::transitMap();
    access.setCallbackQueue(kestros::dispatch::Queue::main());
    rectForTransitRouteStep(step, step->stepIndex(), &access, std::move(handler));
}

void rectForTransitRouteLeg(const km::RouteLegPtr& leg, RectHandler handler) {
    if (!handler) return;
    const auto steps = leg ? leg->steps() : std::vector<km::RouteStepPtr>{};
    if (steps.empty()) return handler(km::mapRectNull());
    auto& access = km::TransitMapAccess::transitMap();
    access.setCallbackQueue(kestros::dispatch::Queue::main());
    // Passing the leg's first step as the current one makes rectForLeg frame a leg of two or more
    // steps from its beginning.
    rectForLeg(leg, steps.front()->stepIndex(), &access, std::move(handler));
}

// Picks the frame by the kind of step: the start coordinate for a walk to a station, the station
// itself for a stop at one, the previous step's leg for a continued ride, and the step's own leg
// for all else.
void rectForTransitRouteStep(const km::RouteStepPtr& step, uint32_t currentStepIndex, km::TransitMapAccess* mapAccess,
                             RectHandler handler) {
    if (!handler) return;
    auto route = step ? step->composedRoute() : nullptr;
    if (!step || !mapAccess || !route) return handler(km::mapRectNull());
    auto leg = route->legForStepIndex(step->stepIndex());
    if (step->routeLegType() == km::kRouteLegTypeWalkingToStation) return handler(rectForCoordinate(step->startGeoCoordinate()));
    if (step->routeLegType() == km::kRouteLegTypeTransit) {
        if (step->maneuver() == km::kRouteManeuverAtStation) {
            return rectForTransitStationAtStep(step, mapAccess, std::move(handler));
        }
        if (step->maneuver() == km::kRouteManeuverContinueFromPrevious) {
            // Without a previous step the leg stays null and rectForLeg answers with the null
            // rectangle. If the previous leg ends before currentStepIndex, the range check there
            // fails and that leg is framed whole.
            auto previous = step->getPreviousStep();
            auto previousLeg = previous ? route->legForStepIndex(previous->stepIndex()) : nullptr;
            return rectForLeg(previousLeg, currentStepIndex, mapAccess, std::move(handler));
        }
    }
    rectForLeg(leg, currentStepIndex, mapAccess, std::move(handler));
}

void rectForLeg(const km::RouteLegPtr& leg, uint32_t currentStepIndex, km::TransitMapAccess* mapAccess, RectHandler handler) {
    if (!handler) return;
    auto route = leg ? leg->composedRoute() : nullptr;
    const auto steps = leg ? leg->steps() : std::vector<km::RouteStepPtr>{};
    if (!leg || !mapAccess || !route || steps.empty()) return handler(km::mapRectNull());
    auto first = steps.front();
    auto last = steps.back();
    // An index outside the leg leaves first at the leg's start. For steps 3 to 7, a current step
    // of 5 starts the frame at min(6, 5) = 5, and a current step of 7 starts it at min(6, 7) = 6.
    if (leg->startStepIndex() <= currentStepIndex && currentStepIndex <= leg->endStepIndex()) {
        // Start at the current step, but keep at least the last two steps (unsigned: a leg
        // ending at step 0 takes the current step).
        const uint32_t index = std::min<uint32_t>(last->stepIndex() - 1u, currentStepIndex);
        if (auto s = route->stepAtIndex(index)) first = s;
    }
    if (first == last) return rectForTransitStationAtStep(last, mapAccess, std::move(handler));

    std::vector<km::MapPoint> points;
    // The last step adds its end instead of its start: with first 3 and last 6, the points are the
    // starts of 3, 4 and 5 and the end of 6.
    for (uint32_t k = first->stepIndex(); k < last->stepIndex(); ++k) {
        if (auto s = route->stepAtIndex(k)) points.push_back(km::mapPointForCoordinate(s->startGeoCoordinate()));
    }
    points.push_back(km::mapPointForCoordinate(last->endGeoCoordinate()));

    struct Pending {
        std::mutex m;
        km::MapRect rect;
        // Must equal the number of entries in stations below, and each lookup must answer exactly
        // once; otherwise the handler would run too early or not at all.
        int remaining = 2;
    };
    auto pending = std::make_shared<Pending>();
    pending->rect = km::mapRectBoundingPoints(points);
    const bool ownStations = leg->type() == km::kRouteLegTypeTransit;
    // A transit leg has its stations on its own end steps. Any other leg borrows them from the
    // ride before and the ride after; a null step there is fine, as its lookup answers null and
    // still counts down.
    km::RouteStepPtr stations[2] = {ownStations ? first : first->previousAlightingStep(),
                                    ownStations ? last : last->nextBoardingStep()};
    auto answer = [pending, handler](const km::MapRect& station) {
        km::MapRect done;
        {
            std::lock_guard l(pending->m);
            pending->rect = km::mapRectUnion(pending->rect, station);
            if (--pending->remaining > 0) return;
            done = pending->rect;
        }
        // Queued outside the lock, so the caller's handler never runs while the mutex is held, and
        // it comes through the main queue even when both lookups answered at once.
        kestros::dispatch::Queue::main()->async([handler, done] { handler(done); });
    };
    for (const auto& s : stations) rectForTransitStationIfExistsAtStep(s, mapAccess, answer);
}

void rectForTransitStationAtStep(const km::RouteStepPtr& step, km::TransitMapAccess* mapAccess, RectHandler handler) {
    if (!handler) return;
    // With no step there is no coordinate to fall back on, so here the null rectangle does reach
    // the caller.
    if (!step || !mapAccess) return handler(km::mapRectNull());
    const auto start = step->startGeoCoordinate();
    rectForTransitStationIfExistsAtStep(step, mapAccess, [handler, start](const km::MapRect& r) {
        handler(km::isNull(r) ? rectForCoordinate(start) : r);
    });
}

void rectForTransitStationIfExistsAtStep(const km::RouteStepPtr& step, km::TransitMapAccess* mapAccess, RectHandler handler) {
    if (!handler) return;
    auto route = step ? step->composedRoute() : nullptr;
    if (!step || !mapAccess || !route) return handler(km::mapRectNull());
    const auto start = step->startGeoCoordinate();
    const auto station = route->getStationForStop(step->endingStop());
    if (!station) return handler(km::mapRectNull());

    // The point and geometry callbacks may run on another queue at the same time; the slot is
    // read only when the last of them has finished.
    struct Search {
        std::mutex m;
        km::TransitPointPtr found;
        // Starts at 1 to stand for the search itself. With two points found it rises to 3, their
        // geometry callbacks bring it back to 1, and the end of the search brings it to 0.
        // Starting at 0 would let a quick geometry callback finish the lookup while points were
        // still arriving.
        std::atomic<int> waiting{1};
    };
    auto search = std::make_shared<Search>();
    auto finish = [search, handler, start] {
        kestros::dispatch::Queue::main()->async([search, handler, start] {
            km::TransitPointPtr point;
            {
                std::lock_guard l(search->m);
                point = search->found;
            }
            if (!point) return handler(km::mapRectNull());
            auto r = point->boundingRect();
            const auto p = km::mapPointForCoordinate(start);
            // The zero-sized rectangle at the step's start stretches the station's: one spanning x
            // 100 to 200 with a start at x 250 becomes 100 to 250.
            if (!km::contains(r, p)) r = km::mapRectUnion(r, km::MapRect{p, {0, 0}});
            handler(r);
        });
    };
    auto done = [search, finish] {
        // fetch_sub returns the value before the subtraction, so 1 marks the last callback, and
        // finish runs once.
        if (search->waiting.fetch_sub(1) == 1) finish();
    };
    mapAccess->findTransitPointWithID(
        station->muid, start,
        [search, done](const km::TransitPointPtr& point) {
            if (!point) return;
            // Counted before the fetch begins, because its callback may run at once and call done.
            search->waiting.fetch_add(1);
            point->findGeometryWithCompletionHandler([search, point, done] {
                // A point without geometry does not take the slot. If several have one, the last
                // to finish is kept.
                if (!km::isNull(point->boundingRect())) {
                    std::lock_guard l(search->m);
                    search->found = point;
                }
                done();
            });
        },
        done);
}

}  // namespace peltomaps::MapsAdditions
