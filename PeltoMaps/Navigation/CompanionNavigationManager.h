#pragma once

// The app's mirror of the guidance that runs on the paired phone. The phone's geo relay
// ("com.quillon.peltomaps.qpc.Terravant") pushes route details and status; the manager keeps the
// current route details, route status, composed route and route match, drops stale and unwanted
// updates (a foreground-connection filter, tombstoned route contexts, suppressed routes), and
// tells the app through two in-process notifications posted on the main queue with the manager as
// object. It also sends the app's directions requests to the phone's maps service
// ("com.quillon.peltomaps.qpc.Maps"), one connection per request, and runs a watchdog that pings
// that service during guidance.
//
// Threads: every change to the route happens on the serial queue
// "com.quillon.PeltoMaps.navigationManager". Each applied change publishes a new immutable
// snapshot (details, status, route and match together), so a reader on any thread gets a
// consistent set: take snapshot() once when several of them are needed. Notifications, the
// watchdog and the completions (except where noted) run on the main queue.

#include <atomic>
#include <chrono>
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
#include "kestros/maps/CompanionQPC.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/runloop/Timer.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"

namespace peltomaps {

class PeltoAppChromeViewController;

inline constexpr char kPeltoNavigationRouteDetailsAndStatusChangedNotification[] =
    "PeltoNavigationRouteDetailsAndStatusChangedNotification";
inline constexpr char kPeltoNavigationRouteStatusChangedNotification[] = "PeltoNavigationRouteStatusChangedNotification";
// System-wide: posted from outside when the phone's guidance status changes significantly; the
// manager answers with the reply once the refreshed status is applied.
inline constexpr char kSignificantNavStatusUpdateNotification[] = "SignificantNavStatusUpdateNotification";
inline constexpr char kSignificantNavStatusUpdateReplyNotification[] = "SignificantNavStatusUpdateReplyNotification";

inline constexpr char kCompanionNavigationQueueLabel[] = "com.quillon.PeltoMaps.navigationManager";

// Keys of a suppressed-route entry (suppressedRoutes()).
inline constexpr char kSuppressedRouteDetailsKey[] = "SuppressedRouteDetails";
inline constexpr char kSuppressedRouteIdKey[] = "SuppressedRouteId";
inline constexpr char kSuppressedRouteDateKey[] = "SuppressedRouteDate";
inline constexpr char kSuppressedRouteClusteredRideSelectionKey[] = "SuppressedRouteClusteredRideSelection";

// Route status feedback types the app uses.
inline constexpr int32_t kCompanionFeedbackNone = 0;
inline constexpr int32_t kCompanionFeedbackStarted = 1;
inline constexpr int32_t kCompanionFeedbackArrived = 7;
inline constexpr int32_t kCompanionFeedbackPreview = 8;

// The errors of a preview that the manager itself reports.
inline constexpr char kCompanionNavigationErrorDomain[] = "CompanionNavigationErrorDomain";
enum CompanionNavigationErrorCode : int64_t {
    kCompanionNavigationErrorServiceUnavailable = 1,  // the phone's maps service did not answer
};

class CompanionNavigationManager : public std::enable_shared_from_this<CompanionNavigationManager> {
public:
    using Details = kestros::maps::GeoCompanionRouteDetails;
    using Status = kestros::maps::GeoCompanionRouteStatus;
    using Route = kestros::maps::GeoComposedRoute;
    using Match = kestros::maps::GeoRouteMatch;
    using Step = kestros::maps::GeoCompanionStep;
    using Bytes = std::vector<uint8_t>;
    using Data = std::optional<Bytes>;
    using Completion = std::function<void(const std::optional<kestros::Error>& error)>;

    // One applied update: never changed once published.
    struct Snapshot {
        std::shared_ptr<const Details> routeDetails;
        std::shared_ptr<const Status> routeStatus;
        std::shared_ptr<const Route> route;
        std::shared_ptr<const Match> routeMatch;
    };

    // The process's manager, created (and connected) on first use.
    static CompanionNavigationManager& sharedInstance();
    // A manager of its own (tests): registers, observes and connects as the shared one does.
    static std::shared_ptr<CompanionNavigationManager> create();
    ~CompanionNavigationManager();

    // Readers. Each answers from the latest snapshot.
    std::shared_ptr<const Snapshot> snapshot() const {
        std::lock_guard l(snapshotMutex_);
        return snapshot_;
    }
    std::shared_ptr<const Details> routeDetails() const { return snapshot()->routeDetails; }
    std::shared_ptr<const Status> routeStatus() const { return snapshot()->routeStatus; }
    std::shared_ptr<const Route> route() const { return snapshot()->route; }
    std::shared_ptr<const Match> routeMatch() const { return snapshot()->routeMatch; }
    // The step of the details whose identifier is the status's effective step, or none (also
    // without details, steps or an effective step).
    std::shared_ptr<const Step> currentStep() const;
    bool isRouteStatusPossiblyStale() const { return routeStatusPossiblyStale_.load(); }
    bool shouldStartNavigationAutomatically() const { return startNavigationAutomatically_.load(); }
    void setStartNavigationAutomatically(bool value) { startNavigationAutomatically_.store(value); }

    // Connections to the geo relay.
    void openConnection();
    void closeConnection();
    void openBackgroundConnection();
    void closeBackgroundConnection();

    // From the geo relay (on a connection's queue). A call outside any connection's call counts
    // as one of the manager's own.
    void updateNavigationRouteDetails(Data details, Data status, Data routeContext);
    void updateNavigationRouteStatus(Data status);

    // Directions requests. The start may be none (then the wearer's location is used, which needs
    // location access); times are absolute seconds. The completion runs once, on the main queue:
    // nil without a destination (nothing is asked), the service's error or nil, a location error
    // when access had to be asked for, or a service-unavailable error after kPreviewTimeout.
    void previewNavigationFromStart(const std::optional<kestros::maps::GeoMapItem>& start,
                                    const std::optional<kestros::location::Location>& fallbackStartLocation,
                                    const std::optional<kestros::maps::GeoMapItem>& destination, int64_t transportType,
                                    std::optional<double> startTime, std::optional<double> endTime,
                                    bool startingAutomatically, std::weak_ptr<PeltoAppChromeViewController> chrome,
                                    Completion completion);
    void previewNavigationFromStart(const std::optional<kestros::maps::GeoMapItem>& start,
                                    const std::optional<kestros::location::Location>& fallbackStartLocation,
                                    const std::optional<kestros::maps::GeoMapItem>& destination, int64_t transportType,
                                    bool startingAutomatically, std::weak_ptr<PeltoAppChromeViewController> chrome,
                                    Completion completion);
    void previewNavigationToDestination(const std::optional<kestros::maps::GeoMapItem>& destination,
                                        int64_t transportType, bool startingAutomatically,
                                        std::weak_ptr<PeltoAppChromeViewController> chrome, Completion completion);
    // Shows a placeholder preview route at once (feedback type 8); the completion runs on the main
    // queue after the notification.
    void anticipatePreviewDirectionsFromStart(const std::optional<kestros::maps::GeoMapItem>& start,
                                              const std::optional<kestros::location::Location>& fallbackStartLocation,
                                              const std::optional<kestros::maps::GeoMapItem>& destination,
                                              Data expectRouteContext, std::function<void()> completion = {});
    void anticipatePreviewDirectionsToUnknownLocation();
    void anticipateStartNavigation();
    void startNavigation();
    void clearPreviewDirections(std::function<void()> completion);
    void stopDirections();
    void stopDirectionsWithCompletion(std::function<void()> completion);

    // The maps service's value for the app's transport type (0 automobile, 1 transit, 2 walking,
    // 3, 4 any); every other value gives 0.
    static int64_t mapsTransportType(int64_t transportType);

    // The suppressed routes, newest first, as dictionaries of the kSuppressedRoute* keys (details
    // as their data, the date as absolute seconds, the ride selection as an array of integers).
    kestros::plist::Value suppressedRoutes() const;
    // The tombstoned route contexts, newest first.
    std::vector<Bytes> routeContextTombstones() const;
    Data expectingPreviewRouteContext() const;
    // True while a watchdog is scheduled (main queue).
    bool hasNavWatchdog() const { return navWatchdog_ != nullptr; }
    // Runs an empty task on the route queue and waits for it (tests: every update handed over is
    // applied).
    void waitForRouteQueue() const;

    static constexpr std::chrono::duration<double> kNavWatchdogInterval{10.0};
    static constexpr double kPingTimeout = 10.0;
    static constexpr double kRevivalInterval = 60.0;
    static constexpr double kWatchdogSuppressionAge = 60.0;
    static constexpr size_t kMaxTombstones = 5;
    static constexpr size_t kMaxSuppressedRoutes = 5;
    // How long a preview waits for the service before it answers that the service did not answer.
    static constexpr std::chrono::seconds kPreviewTimeout{15};
    // How long a status refresh and a start, clear or stop request wait for their answer before
    // their connection is closed (the refresh then no longer holds off the next notice).
    static constexpr std::chrono::seconds kRequestTimeout{10};
    // The bundle whose location access a preview without a start needs.
    static constexpr const char* kBundleIdentifier = "com.quillon.PeltoMaps";

private:
    struct Token {};
    struct SuppressedRoute {
        std::shared_ptr<const Details> details;
        Bytes routeId;
        double date = 0;
        std::optional<std::vector<uint32_t>> clusteredRideSelection;
    };
    // Where an update came from: a connection, or the manager itself.
    struct Origin {
        kestros::qpc::ObjectConnection::Ptr connection;
        bool internal = false;
    };
    class RelayCallbacks;
    class MapsCallbacks;

public:
    explicit CompanionNavigationManager(Token);

private:
    void start();
    kestros::qpc::ObjectConnection::Ptr makeRelayConnection();
    // Empties the slot (under the connections' lock) and ends what it held, without its
    // invalidation handler.
    void endConnectionIn(kestros::qpc::ObjectConnection::Ptr& slot);
    kestros::qpc::ObjectConnection::Ptr disposableQPCConnection();
    void requestAllNavigationStatusUpdates();
    void refreshNavigationStatusFromDaemonInBackground();
    void enterForeground();
    void enterBackground();

    void applyDetailsUpdate(Data details, Data status, Data routeContext, Origin origin);
    void applyStatusUpdate(Data status, Origin origin);
    bool arrivedOnForeground(const Origin& origin) const;
    bool passesConnectionFilter(const Origin& origin) const;

    // Route queue only.
    void publish(std::shared_ptr<const Details> details, std::shared_ptr<const Status> status,
                 std::shared_ptr<const Route> route, std::shared_ptr<const Match> match);
    void selectClusteredRide(Route& route, const Status* status) const;
    SuppressedRoute* suppressedRouteInfo(const Bytes& routeId);
    bool shouldRevive(const SuppressedRoute& entry, const Status* status) const;
    void suppressRoute(const std::shared_ptr<const Details>& details, const std::shared_ptr<const Status>& status,
                       double date);
    void stopSuppressingRoute(const Bytes& routeId);
    void reviveSuppressedRoute(const Bytes& routeId, const Status& status);
    void addRouteContextTombstone(const Bytes& context);
    void clearNavStateAndExpectRouteContext(Data context);
    void postOnMain(const char* name, std::function<void()> then = {});

    void renewNavWatchdog();
    void invalidateNavWatchdog();
    void navWatchdogTimedOut();
    void stopDirectionsLocally(std::function<void()> completion);
    void sendSimpleRequest(const char* what,
                           void (*send)(kestros::qpc::ObjectConnection&, PLMPeltoMapsQPCInterface::Reply));

    mutable std::mutex connectionsMutex_;
    kestros::qpc::ObjectConnection::Ptr connection_;
    kestros::qpc::ObjectConnection::Ptr bgConnection_;
    // Main queue only.
    kestros::runloop::TimerPtr navWatchdog_;
    std::atomic<bool> routeStatusPossiblyStale_{true};
    std::atomic<bool> startNavigationAutomatically_{false};
    std::atomic<bool> refreshInFlight_{false};
    kestros::dispatch::QueuePtr routeQueue_;
    // Route queue only.
    Data expectingPreviewRouteContext_;
    Data routeContext_;
    std::vector<Bytes> routeContextTombstones_;
    std::vector<SuppressedRoute> suppressedRoutes_;
    // The latest snapshot: swapped whole under its own short lock, never changed in place.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_;

    std::shared_ptr<RelayCallbacks> relayCallbacks_;
    std::shared_ptr<MapsCallbacks> mapsCallbacks_;
    int significantToken_ = -1;
    std::vector<uint64_t> lifecycleTokens_;
    kestros::location::LocationManagerPtr locationManager_;
};

}  // namespace peltomaps
