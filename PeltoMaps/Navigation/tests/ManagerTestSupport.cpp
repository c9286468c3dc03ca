/*
 * Plays the phone's side of the in-process transport. Each accepted connection exports an object
 * that records what the app asks, and gives a proxy through which a test pushes details and status
 * back. A connection is appended together with a liveness flag at the same index and stays in its
 * list after it closes, so an invalidation handler finds its flag by that index. The maps fake
 * logs a request first, then either keeps the completion for the test to call later or answers at
 * once, as its hold flags say. The builders at the end make the routes and statuses that travel
 * over these connections.
 */
#include "PeltoMaps/Navigation/tests/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace peltomaps::navtest {

using namespace kestros;

bool FakeRelay::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    auto peer = std::make_shared<Peer>();
    peer->relay = this;
    peer->connection = c;
    c->setExportedInterface(maps::GEOCompanionQPCInterfaceDescription());
    c->setExportedObject<maps::GEOCompanionQPCInterface>(peer);
    c->setRemoteObjectInterface(maps::GEOGadrelQPCInterfaceDescription());
    {
        // The index is taken and the three lists grow under one lock, so alive, peers and
        // connections stay parallel. livePeers and foreground read alive[i] for peers[i] and would
        // report the wrong peer if the lists ever differed in length.
        std::lock_guard l(mutex);
        const size_t index = alive.size();
        alive.push_back(true);
        c->setInvalidationHandler([this, index] {
            std::lock_guard l(mutex);
            alive[index] = false;
        });
        peers.push_back(peer);
        connections.push_back(c);
    }
    // Resumed last, once the interfaces, the handler and the list entries are in place, so that
    // the first message finds them set.
    c->resume();
    return true;
}

// An empty optional is passed on as it is, which lets a test send details without a status or a
// context. The assertion returns from this function alone, so the calling test records the failure
// and runs on.
void FakeRelay::pushDetails(Peer& peer, Data details, Data status, Data context) {
    auto c = peer.connection.lock();
    ASSERT_TRUE(c);
    c->remoteObjectProxy<maps::GEOGadrelQPCInterface>().call<&maps::GEOGadrelQPCInterface::updateNavigationRouteDetails>(
        std::move(details), std::move(status), std::move(context));
}

void FakeRelay::pushStatus(Peer& peer, Data status) {
    auto c = peer.connection.lock();
    ASSERT_TRUE(c);
    c->remoteObjectProxy<maps::GEOGadrelQPCInterface>().call<&maps::GEOGadrelQPCInterface::updateNavigationRouteStatus>(
        std::move(status));
}

// Copies the shared pointers out under the lock, so a caller can keep using a peer after its
// connection has closed.
std::vector<std::shared_ptr<FakeRelay::Peer>> FakeRelay::livePeers() const {
    std::lock_guard l(mutex);
    std::vector<std::shared_ptr<Peer>> out;
    for (size_t i = 0; i < peers.size(); ++i)
        if (alive[i]) out.push_back(peers[i]);
    return out;
}

std::shared_ptr<FakeRelay::Peer> FakeRelay::foreground() const {
    std::lock_guard l(mutex);
    // Walks from the newest entry down. The condition compares before it decrements, so with two
    // peers the body sees 1, then 0, and an empty list is not entered at all.
    for (size_t i = peers.size(); i-- > 0;)
        if (alive[i] && peers[i]->wantsAll > 0) return peers[i];
    return nullptr;
}

bool FakeMaps::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    // One service object answers every connection, so what it records and how it answers is kept
    // in the fake, not per connection.
    service->maps = this;
    c->setExportedInterface(PLMPeltoMapsQPCInterfaceDescription());
    c->setExportedObject<PLMPeltoMapsQPCInterface>(service);
    c->setRemoteObjectInterface(PLMGadrelQPCDescription());
    const size_t index = alive->size();
    alive->push_back(true);
    // The handler holds the flags weakly, so an invalidation that arrives after the fake has been
    // destroyed does nothing.
    std::weak_ptr<std::vector<bool>> weak = alive;
    c->setInvalidationHandler([weak, index] {
        if (auto a = weak.lock()) (*a)[index] = false;
    });
    connections.push_back(c);
    c->resume();
    return true;
}

int FakeMaps::liveConnections() const {
    int n = 0;
    for (bool a : *alive) n += a ? 1 : 0;
    return n;
}

void FakeMaps::Service::previewDirectionsFromSource(Data source, Data destination, int64_t transportType,
                                                    std::optional<double> startTime, std::optional<double> endTime,
                                                    Data context, PreviewReply completion) {
    // Stored before the completion is held or called, so a caller reacting to the answer already
    // finds its request recorded.
    maps->previews.push_back({std::move(source), std::move(destination), transportType, startTime, endTime,
                              std::move(context)});
    if (maps->holdPreviews) maps->heldPreviews.push_back(std::move(completion));
    else if (completion) completion(maps->previewError, maps->previewWarning);
}

void FakeMaps::Service::startDirectionsToPreviewRouteWithCompletionHandler(Reply c) {
    maps->requests.push_back("start");
    // Raised after the entry is in the list, so whoever sees the new count knows the request has
    // been logged.
    ++maps->requestCount;
    if (maps->holdRequests) maps->heldRequests.push_back(std::move(c));
    else if (c) c(std::nullopt);
}

void FakeMaps::Service::clearPreviewRouteWithCompletionHandler(Reply c) {
    maps->requests.push_back("clear");
    ++maps->requestCount;
    if (maps->holdRequests) maps->heldRequests.push_back(std::move(c));
    else if (c) c(std::nullopt);
}

void FakeMaps::Service::stopDirectionsWithCompletionHandler(Reply c) {
    maps->requests.push_back("stop");
    ++maps->requestCount;
    if (maps->holdRequests) maps->heldRequests.push_back(std::move(c));
    else if (c) c(std::nullopt);
}

void FakeMaps::Service::pingWithTimeout(double timeout, bool requireMapsRunning, Reply c) {
    std::ostringstream line;
    // Default stream formatting drops the decimals of a whole number: a timeout of 10.0 with Maps
    // required gives "ping 10 1", the text the watchdog tests compare with.
    line << "ping " << timeout << " " << (requireMapsRunning ? 1 : 0);
    maps->requests.push_back(line.str());
    ++maps->requestCount;
    if (maps->holdPings) maps->heldPings.push_back(std::move(c));
    else if (c) c(maps->pingError);
}

maps::GeoCompanionRouteDetails drivingDetails(const Bytes& routeId, size_t steps, bool canNavigate) {
    maps::GeoCompanionRouteDetails d;
    d.setRouteID(routeId);
    d.setCanNavigate(canNavigate);
    d.setName("Rantatie");
    std::vector<maps::GeoCompanionStepPtr> list;
    std::vector<double> coordinates;
    for (size_t i = 0; i < steps; ++i) {
        maps::GeoCompanionStep::Fields f;
        // Identifiers start at 1 but coordinate indices at 0, so the third step has identifier 3
        // and starts at coordinate 2. With steps = 0 both lists stay empty.
        f.stepID = uint32_t(i + 1);
        f.roadName = "Kuusitie " + std::to_string(i + 1);
        f.distance = 120.0 + double(i);
        f.startCoordinateIndex = uint32_t(i);
        maps::GeoCompanionManeuverStep m;
        m.kind = maps::GeoCompanionManeuverKind::Drive;
        m.maneuverType = int32_t(1 + i % 3);
        f.maneuverStep = m;
        list.push_back(std::make_shared<maps::GeoCompanionStep>(f));
        // The list is flat, latitude then longitude, so the point of step i sits at positions 2i
        // and 2i + 1.
        coordinates.push_back(61.49 + 0.001 * double(i));
        coordinates.push_back(23.76 + 0.001 * double(i));
    }
    d.setSteps(std::move(list));
    d.setCoordinates(std::move(coordinates));
    return d;
}

maps::GeoCompanionRouteStatus status(const Bytes& routeId, std::optional<int32_t> feedback,
                                     std::optional<double> timestamp, std::vector<uint32_t> rides) {
    auto s = maps::GeoCompanionRouteStatus::initWithRouteID(routeId);
    if (feedback) s.setFeedbackType(*feedback);
    if (timestamp) s.setTimestamp(*timestamp);
    s.setSelectedRideIndices(std::move(rides));
    // Both identifiers name the first step drivingDetails makes, so the manager finds a current
    // step until a test moves the effective one.
    s.setStepID(1);
    s.setEffectiveStepID(1);
    return s;
}

maps::GeoCompanionRouteDetails transitDetails(const Bytes& routeId, const std::vector<uint32_t>& tripOptions) {
    maps::GeoCompanionRouteDetails d;
    d.setRouteID(routeId);
    d.setCanNavigate(true);
    d.setTransportType(maps::kGeoTransportTransit);
    maps::GeoCompanionTransitRoute t;
    uint32_t step = 0;
    // Adds one leg and its single step, and advances the shared counter so that the two stay
    // aligned: the leg's start index is the counter, the step's identifier one more.
    auto addLeg = [&](maps::GeoComposedRouteLegKind kind, uint32_t options) {
        maps::GeoCompanionTransitLeg leg;
        leg.kind = kind;
        leg.startStepIndex = step;
        leg.stepCount = 1;
        for (uint32_t o = 0; o < options; ++o) {
            maps::GeoTransitRideOption r;
            r.lineName = "Linja " + std::to_string(o + 1);
            leg.rideOptions.push_back(r);
        }
        t.legs.push_back(leg);
        maps::GeoCompanionTransitStep s;
        s.kind = kind == maps::GeoComposedRouteLegKind::TransitTrip ? maps::GeoComposedRouteStepKind::TransitTrip
                                                                     : maps::GeoComposedRouteStepKind::TransitWalking;
        s.stepID = step + 1;
        t.steps.push_back(s);
        ++step;
    };
    // For {3, 2} this gives walk, trip, walk, trip and the closing walk: five legs with start
    // indices 0 to 4 and step identifiers 1 to 5.
    for (uint32_t options : tripOptions) {
        addLeg(maps::GeoComposedRouteLegKind::Walking, 0);
        addLeg(maps::GeoComposedRouteLegKind::TransitTrip, options);
    }
    addLeg(maps::GeoComposedRouteLegKind::Walking, 0);
    d.setTransitRoute(std::move(t));
    return d;
}

}  // namespace peltomaps::navtest
