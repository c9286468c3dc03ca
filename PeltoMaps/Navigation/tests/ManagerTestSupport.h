#pragma once

// A scripted phone for the navigation manager's tests: the geo relay and the maps service on the
// in-process transport, and route details and status made to order.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "kestros/maps/CompanionQPC.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/qpc/Interface.h"

namespace peltomaps::navtest {

using Bytes = std::vector<uint8_t>;
using Data = std::optional<Bytes>;

// The phone's geo relay: remembers each app connection and what it asked.
class FakeRelay : public kestros::qpc::ListenerDelegate {
public:
    struct Peer : kestros::maps::GEOCompanionQPCInterface {
        FakeRelay* relay = nullptr;
        std::weak_ptr<kestros::qpc::ObjectConnection> connection;
        std::atomic<int> wantsAll{0};
        Data lastRouteId;
        void setWantsAllNavigationStatusUpdates(bool wants, Data routeID) override {
            if (wants) ++wantsAll;
            lastRouteId = std::move(routeID);
        }
        void refreshNavigationStatusForRoute(Data routeID, std::function<void()> reply) override {
            lastRouteId = std::move(routeID);
            ++relay->refreshes;
            if (relay->onRefresh) relay->onRefresh(*this);
            if (relay->holdRefreshReplies) relay->heldRefreshReplies.push_back(std::move(reply));
            else if (reply) reply();
        }
    };

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override;

    // Sends on the connection of the peer.
    void pushDetails(Peer& peer, Data details, Data status, Data context);
    void pushStatus(Peer& peer, Data status);

    // The peers that are still connected, oldest first.
    std::vector<std::shared_ptr<Peer>> livePeers() const;
    // The newest peer that asked for every update (the app's foreground connection).
    std::shared_ptr<Peer> foreground() const;

    // Guards the three lists (connections come and go on their own queues).
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Peer>> peers;
    std::vector<kestros::qpc::ObjectConnection::Ptr> connections;
    std::vector<bool> alive;
    int refreshes = 0;
    bool holdRefreshReplies = false;
    std::vector<std::function<void()>> heldRefreshReplies;
    std::function<void(Peer&)> onRefresh;
};

// The phone's maps service: records the requests, answers as scripted.
class FakeMaps : public kestros::qpc::ListenerDelegate {
public:
    struct Preview {
        Data source, destination;
        int64_t transportType = -1;
        std::optional<double> startTime, endTime;
        Data routeContext;
    };
    struct Service : PLMPeltoMapsQPCInterface {
        FakeMaps* maps = nullptr;
        void registerStateSnapshotProvider() override {}
        void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> c) override {
            if (c) c();
        }
        void previewDirectionsFromSource(Data source, Data destination, int64_t transportType,
                                         std::optional<double> startTime, std::optional<double> endTime, Data context,
                                         PreviewReply completion) override;
        void startDirectionsToPreviewRouteWithCompletionHandler(Reply c) override;
        void clearPreviewRouteWithCompletionHandler(Reply c) override;
        void stopDirectionsWithCompletionHandler(Reply c) override;
        void pingWithTimeout(double timeout, bool requireMapsRunning, Reply c) override;
    };

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override;
    int liveConnections() const;

    std::shared_ptr<Service> service = std::make_shared<Service>();
    std::vector<kestros::qpc::ObjectConnection::Ptr> connections;
    std::shared_ptr<std::vector<bool>> alive = std::make_shared<std::vector<bool>>();
    std::vector<Preview> previews;
    std::vector<std::string> requests;  // "start", "clear", "stop", "ping 10 1"
    std::atomic<int> requestCount{0};   // the same, for a reader on another thread
    // Scripted answers.
    std::optional<kestros::Error> previewError;
    std::optional<int64_t> previewWarning;
    bool holdPreviews = false;
    std::vector<PLMPeltoMapsQPCInterface::PreviewReply> heldPreviews;
    std::optional<kestros::Error> pingError;
    bool holdPings = false;
    std::vector<PLMPeltoMapsQPCInterface::Reply> heldPings;
    // Start, clear and stop requests left unanswered.
    bool holdRequests = false;
    std::vector<PLMPeltoMapsQPCInterface::Reply> heldRequests;
};

// Details of a driving route with steps of identifiers 1..n.
kestros::maps::GeoCompanionRouteDetails drivingDetails(const Bytes& routeId, size_t steps = 3, bool canNavigate = true);
kestros::maps::GeoCompanionRouteStatus status(const Bytes& routeId, std::optional<int32_t> feedback,
                                              std::optional<double> timestamp = std::nullopt,
                                              std::vector<uint32_t> rides = {});
// A transit route whose legs are: walking, trip (tripOptions[0] options), walking, trip (...), ...
kestros::maps::GeoCompanionRouteDetails transitDetails(const Bytes& routeId, const std::vector<uint32_t>& tripOptions);

inline Data data(const kestros::maps::GeoCompanionRouteDetails& d) { return d.data(); }
inline Data data(const kestros::maps::GeoCompanionRouteStatus& s) { return s.data(); }

}  // namespace peltomaps::navtest
