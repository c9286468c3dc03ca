/*
 * Keeps the watch's picture of the phone's navigation and sends the wearer's requests to the
 * phone. Relay callbacks are decoded and filtered on the serial routeQueue_, which also guards the
 * suppressed routes, tombstones and expected contexts, and end in publish(), which swaps in a new
 * immutable snapshot. A notice then goes out on the main queue, where the watchdog timer lives
 * too. Requests first publish a local guess at the outcome, then ask the phone over a connection
 * of their own. Contexts and suppression keep late answers from bringing back a route the wearer
 * has left.
 */
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"

#include <algorithm>
#include <utility>

#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Navigation/PeltoNavMapViewController.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace peltomaps {

using namespace kestros;

namespace {

// The app's own life-cycle notices (posted by the application delegate). Becoming active is
// needed as well as entering the foreground: an app that was only covered resigns active (which
// closes the connection) and comes back active without ever leaving the foreground.
constexpr const char* kForegroundNotifications[] = {kPeltoApplicationWillEnterForegroundNotification,
                                                    kPeltoNavApplicationDidBecomeActiveNotification};
// Leaving the app can post both of these. The second one does no harm, since endConnectionIn()
// returns when the slot is already empty.
constexpr const char* kBackgroundNotifications[] = {kPeltoApplicationDidEnterBackgroundNotification,
                                                    kMapsApplicationWillResignActiveNotification};

// Missing data and data of zero length mean the same to the update code, which treats both as "not
// given".
bool isEmpty(const CompanionNavigationManager::Data& d) { return !d || d->empty(); }

// The status's ride selection; an empty list stands for none.
std::optional<std::vector<uint32_t>> rideIndices(const maps::GeoCompanionRouteStatus* status) {
    // Folding the empty list into nullopt lets shouldRevive() compare two selections with a plain
    // !=, where no status and a status without rides count as equal.
    if (!status || status->selectedRideIndices().empty()) return std::nullopt;
    return status->selectedRideIndices();
}

bool isPreview(const maps::GeoCompanionRouteStatus& status) {
    return status.hasFeedbackType() && status.feedbackType() == kCompanionFeedbackPreview;
}

}  // namespace

// The relay's callbacks on a connection; they hold the manager weakly.
class CompanionNavigationManager::RelayCallbacks : public maps::GEOGadrelQPCInterface {
    using CompanionData = maps::CompanionData;

public:
    explicit RelayCallbacks(std::weak_ptr<CompanionNavigationManager> m) : manager_(std::move(m)) {}
    void updateNavigationRouteDetails(CompanionData details, CompanionData status, CompanionData context) override {
        if (auto m = manager_.lock()) m->updateNavigationRouteDetails(std::move(details), std::move(status), std::move(context));
    }
    void updateNavigationRouteStatus(CompanionData status) override {
        if (auto m = manager_.lock()) m->updateNavigationRouteStatus(std::move(status));
    }
    void didChangeActiveTileGroup(CompanionData) override {}
    void didChangePairedDeviceReachability(bool) override {}

private:
    // Weak because the manager owns this object through relayCallbacks_; a strong pointer would
    // make a cycle and neither would be freed.
    std::weak_ptr<CompanionNavigationManager> manager_;
};

// The maps service's callbacks: nothing to do here.
class CompanionNavigationManager::MapsCallbacks : public PLMGadrelQPC {
public:
    void bookmarksUpdated() override {}
    void pinsUpdated() override {}
    void historyUpdated() override {}
    void debugFetchStateSnapshot(std::function<void(std::string, std::string)> reply) override {
        // Answered with empty strings so that the caller's reply still runs.
        if (reply) reply("", "");
    }
};

namespace {
std::mutex gSharedMutex;
std::shared_ptr<CompanionNavigationManager> gShared;
}  // namespace

CompanionNavigationManager& CompanionNavigationManager::sharedInstance() {
    static std::once_flag once;
    // The singleton reset (tests) drops it, so each case starts with a new one.
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Declared before the lock guard, so it is destroyed after it: if this was the last
            // reference, the manager's destructor runs with gSharedMutex released.
            std::shared_ptr<CompanionNavigationManager> old;
            std::lock_guard l(gSharedMutex);
            old = std::move(gShared);
        });
    });
    std::lock_guard l(gSharedMutex);
    if (!gShared) gShared = create();
    return *gShared;
}

// Construction takes two steps because start() hands out weak_from_this(), which is empty until
// make_shared has finished. Starting from the constructor would give every handler a dead pointer.
std::shared_ptr<CompanionNavigationManager> CompanionNavigationManager::create() {
    auto m = std::make_shared<CompanionNavigationManager>(Token{});
    m->start();
    return m;
}

CompanionNavigationManager::CompanionNavigationManager(Token)
    : routeQueue_(dispatch::Queue::createSerial(kCompanionNavigationQueueLabel)),
      snapshot_(std::make_shared<const Snapshot>()) {
    // Reserved to the caps that addRouteContextTombstone() and suppressRoute() keep, so inserting
    // does not have to reallocate.
    routeContextTombstones_.reserve(kMaxTombstones);
    suppressedRoutes_.reserve(kMaxSuppressedRoutes);
}

// Blocks queued with a strong self keep the manager alive, so none of those is still waiting when
// this runs. Outside sources of calls are cut first, and each connection loses its handlers before
// it is invalidated, so that ending it does not call back into an object being destroyed.
CompanionNavigationManager::~CompanionNavigationManager() {
    if (significantToken_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(significantToken_);
    for (auto t : lifecycleTokens_) notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(t));
    for (auto* c : {&connection_, &bgConnection_}) {
        if (*c) {
            (*c)->setInvalidationHandler(nullptr);
            (*c)->setInterruptionHandler(nullptr);
            (*c)->invalidate();
        }
    }
    if (navWatchdog_) navWatchdog_->invalidate();
}

void CompanionNavigationManager::start() {
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    relayCallbacks_ = std::make_shared<RelayCallbacks>(weak);
    mapsCallbacks_ = std::make_shared<MapsCallbacks>();
    // Heard even while the app is suspended, hence not on the main queue.
    notify::notify_register_dispatch(kSignificantNavStatusUpdateNotification, &significantToken_,
                                     dispatch::Queue::global(), [weak](int) {
                                         if (auto m = weak.lock()) m->refreshNavigationStatusFromDaemonInBackground();
                                     });
    auto& center = notify::NotificationCenter::defaultCenter();
    for (const char* name : kForegroundNotifications)
        lifecycleTokens_.push_back(center.addObserver(name, nullptr, [weak](const notify::Notification&) {
            if (auto m = weak.lock()) m->enterForeground();
        }).id());
    for (const char* name : kBackgroundNotifications)
        lifecycleTokens_.push_back(center.addObserver(name, nullptr, [weak](const notify::Notification&) {
            if (auto m = weak.lock()) m->enterBackground();
        }).id());
    // Comes last: makeRelayConnection() exports relayCallbacks_, and updates may arrive as soon as
    // the connection is resumed.
    openConnection();
}

// Readers ---------------------------------------------------------------------------------------

std::shared_ptr<const CompanionNavigationManager::Step> CompanionNavigationManager::currentStep() const {
    // One snapshot is read once, so the step identifier and the details it is looked up in belong
    // together even if an update is published meanwhile. Gives nullptr when either is missing or
    // the status names no step.
    auto s = snapshot();
    if (!s->routeDetails || !s->routeStatus) return nullptr;
    if (!s->routeStatus->hasEffectiveStepID()) return nullptr;
    return PeltoNavExtras::stepWithID(s->routeDetails.get(), s->routeStatus->effectiveStepID());
}

// The suppressed routes as a property list, newest first. The ride selection key is left out when
// no rides were selected, so its absence means none. Waits for routeQueue_, so it must not be
// called from a block already running there.
plist::Value CompanionNavigationManager::suppressedRoutes() const {
    return routeQueue_->syncValue([&] {
        std::vector<plist::Value> out;
        for (const auto& e : suppressedRoutes_) {
            std::vector<plist::Entry> entries;
            entries.push_back({kSuppressedRouteDetailsKey, plist::Value::data(e.details ? e.details->data() : Bytes{})});
            entries.push_back({kSuppressedRouteIdKey, plist::Value::data(e.routeId)});
            entries.push_back({kSuppressedRouteDateKey, plist::Value(e.date)});
            if (e.clusteredRideSelection) {
                std::vector<plist::Value> indices;
                for (auto i : *e.clusteredRideSelection) indices.push_back(plist::Value::integer(int64_t(i)));
                entries.push_back({kSuppressedRouteClusteredRideSelectionKey, plist::Value::array(std::move(indices))});
            }
            out.push_back(plist::Value::dictionary(std::move(entries)));
        }
        return plist::Value::array(std::move(out));
    });
}

std::vector<CompanionNavigationManager::Bytes> CompanionNavigationManager::routeContextTombstones() const {
    return routeQueue_->syncValue([&] { return routeContextTombstones_; });
}

CompanionNavigationManager::Data CompanionNavigationManager::expectingPreviewRouteContext() const {
    return routeQueue_->syncValue([&] { return expectingPreviewRouteContext_; });
}

// The queue is serial, so the empty block runs after everything queued before it. Notices those
// blocks sent on to the main queue may still be pending when this returns.
void CompanionNavigationManager::waitForRouteQueue() const { routeQueue_->sync([] {}); }

// Connections -----------------------------------------------------------------------------------

qpc::ObjectConnection::Ptr CompanionNavigationManager::makeRelayConnection() {
    // Returns a connection that is set up but not resumed, so the caller can install its handlers
    // before any message arrives; nullptr, after logging, when the service cannot be reached.
    auto c = qpc::ObjectConnection::toService(maps::kGeoCompanionQPCServiceName);
    if (!c) {
        KESTROS_LOG(log::kErr, "CompanionNavigationManager: cannot reach {}", maps::kGeoCompanionQPCServiceName);
        return nullptr;
    }
    c->setRemoteObjectInterface(maps::GEOCompanionQPCInterfaceDescription());
    c->setExportedInterface(maps::GEOGadrelQPCInterfaceDescription());
    c->setExportedObject<maps::GEOGadrelQPCInterface>(relayCallbacks_);
    return c;
}

void CompanionNavigationManager::openConnection() {
    bool open;
    {
        std::lock_guard l(connectionsMutex_);
        open = connection_ != nullptr;
    }
    // Replaces an open connection instead of keeping it. Callers that want to keep one have to
    // check first, as enterForeground() does.
    if (open) closeConnection();
    auto c = makeRelayConnection();
    if (!c) return;
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    // Used only to compare addresses. A late invalidation of an old connection must not clear the
    // slot once a newer one is in it, and capturing the shared pointer instead would make the
    // connection keep itself alive.
    const qpc::ObjectConnection* raw = c.get();
    c->setInvalidationHandler([weak, raw] {
        auto m = weak.lock();
        if (!m) return;
        std::lock_guard l(m->connectionsMutex_);
        if (m->connection_.get() == raw) m->connection_.reset();
    });
    c->setInterruptionHandler([weak] {
        // An interrupted connection stays in its slot, but the relay may have lost what was asked
        // of it, so the request for updates is sent again.
        if (auto m = weak.lock()) m->requestAllNavigationStatusUpdates();
    });
    {
        std::lock_guard l(connectionsMutex_);
        // Stored before resume(), because an update's origin is compared with connection_. One
        // arriving before the slot was filled would not count as coming from the foreground
        // connection.
        connection_ = c;
    }
    c->resume();
    requestAllNavigationStatusUpdates();
}

void CompanionNavigationManager::closeConnection() {
    // With the link closed the status shown can fall behind the phone. The flag stays set until an
    // update that arrived on a foreground connection has been applied.
    routeStatusPossiblyStale_ = true;
    endConnectionIn(connection_);
}

// Empties the slot under the lock but invalidates after releasing it, since the invalidation
// handlers lock the same mutex. The handler is removed as well, because the slot is already empty.
// Calling it on an empty slot does nothing, so closing twice is harmless.
void CompanionNavigationManager::endConnectionIn(qpc::ObjectConnection::Ptr& slot) {
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard l(connectionsMutex_);
        c = std::move(slot);
        slot.reset();
    }
    if (!c) return;
    c->setInvalidationHandler(nullptr);
    c->invalidate();
}

// Opens the short-lived connection for a refresh while the app is suspended. The lock is held from
// the check to the store, so two callers cannot both create one. Unlike openConnection() it does
// not subscribe to all updates.
void CompanionNavigationManager::openBackgroundConnection() {
    std::lock_guard l(connectionsMutex_);
    if (bgConnection_) return;
    auto c = makeRelayConnection();
    if (!c) return;
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    const qpc::ObjectConnection* raw = c.get();
    c->setInvalidationHandler([weak, raw] {
        auto m = weak.lock();
        if (!m) return;
        std::lock_guard l(m->connectionsMutex_);
        if (m->bgConnection_.get() == raw) m->bgConnection_.reset();
    });
    bgConnection_ = c;
    c->resume();
}

void CompanionNavigationManager::closeBackgroundConnection() { endConnectionIn(bgConnection_); }

void CompanionNavigationManager::enterForeground() {
    bool open;
    {
        std::lock_guard l(connectionsMutex_);
        open = connection_ != nullptr;
    }
    // Both foreground notices can arrive for one return to the app. The check keeps the second
    // from closing and reopening the connection the first has just made.
    if (!open) openConnection();
}

void CompanionNavigationManager::enterBackground() { closeConnection(); }

// Subscribes to the relay's updates, naming the route held so the relay knows what this side
// already has; with no route held, no identifier is sent. The status counts as possibly stale from
// here until an answer on this connection is applied. Without a connection the flag is all that
// changes.
void CompanionNavigationManager::requestAllNavigationStatusUpdates() {
    routeStatusPossiblyStale_ = true;
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard l(connectionsMutex_);
        c = connection_;
    }
    if (!c) return;
    Data routeId;
    if (auto d = routeDetails()) routeId = d->routeID();
    c->remoteObjectProxyWithErrorHandler<maps::GEOCompanionQPCInterface>([](const Error& e) {
         KESTROS_LOG(log::kInfo, "CompanionNavigationManager: asking for updates failed: {}", e.localizedDescription());
     }).call<&maps::GEOCompanionQPCInterface::setWantsAllNavigationStatusUpdates>(true, std::move(routeId));
}

void CompanionNavigationManager::refreshNavigationStatusFromDaemonInBackground() {
    // Anyone may post the notification: one refresh at a time, repeats meanwhile are dropped.
    bool expected = false;
    // The flag is claimed atomically because the notice arrives on a global queue. Each way the
    // refresh can end (no connection, an error, the reply or the timeout) has to clear it, or
    // later notices would be dropped for good.
    if (!refreshInFlight_.compare_exchange_strong(expected, true)) {
        KESTROS_LOG(log::kInfo, "CompanionNavigationManager: a status refresh is under way; dropping the repeat");
        return;
    }
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard l(connectionsMutex_);
        c = connection_;
    }
    // The foreground connection serves if there is one. Otherwise a background one is opened and
    // read back from its slot, which stays empty if the service could not be reached.
    if (!c) {
        openBackgroundConnection();
        std::lock_guard l(connectionsMutex_);
        c = bgConnection_;
    }
    if (!c) {
        refreshInFlight_ = false;
        return;
    }
    Data routeId;
    if (auto d = routeDetails()) routeId = d->routeID();
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    // Shared by the error handler, the reply and the timeout. exchange() returns the previous
    // value, so the first of them finds false and does the work, and the others find true and
    // leave.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    c->remoteObjectProxyWithErrorHandler<maps::GEOCompanionQPCInterface>([weak, answered](const Error& e) {
         if (answered->exchange(true)) return;
         KESTROS_LOG(log::kInfo, "CompanionNavigationManager: status refresh failed: {}", e.localizedDescription());
         if (auto m = weak.lock()) {
             // Closed before the flag is cleared. The other way round, a new refresh could start
             // in between and pick up the connection that is about to be closed.
             m->closeBackgroundConnection();
             m->refreshInFlight_ = false;
         }
     }).call<&maps::GEOCompanionQPCInterface::refreshNavigationStatusForRoute>(std::move(routeId), [weak, answered] {
        if (answered->exchange(true)) return;
        auto m = weak.lock();
        if (!m) return;
        // Every update the relay sent before its reply is applied, and its notice posted, first.
        m->routeQueue_->sync([] {});
        // The order of the two waits matters: blocks on routeQueue_ put their notices on the main
        // queue, so waiting for main first could miss them. The reply notice posted next tells its
        // listeners that the new state is in place.
        dispatch::Queue::main()->sync([] {});
        notify::notify_post(kSignificantNavStatusUpdateReplyNotification);
        m->closeBackgroundConnection();
        m->refreshInFlight_ = false;
    });
    // A relay that keeps the link up but never answers must not hold off every later notice.
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(kRequestTimeout), [weak, answered] {
        if (answered->exchange(true)) return;
        auto m = weak.lock();
        if (!m) return;
        KESTROS_LOG(log::kNotice, "CompanionNavigationManager: the status refresh got no answer in time; giving it up");
        m->closeBackgroundConnection();
        m->refreshInFlight_ = false;
    });
}

// Updates ---------------------------------------------------------------------------------------

void CompanionNavigationManager::updateNavigationRouteDetails(Data details, Data status, Data routeContext) {
    // A status without details does not belong in this callback and is dropped. With both missing
    // the call goes through and clears the route.
    if (!details && status) return;
    Origin origin;
    // Read before the work moves to routeQueue_, while the call is still being served. Calls made
    // within the app have no connection and count as internal, which lets them past the connection
    // filter.
    origin.connection = qpc::ObjectConnection::current();
    origin.internal = origin.connection == nullptr;
    applyDetailsUpdate(std::move(details), std::move(status), std::move(routeContext), std::move(origin));
}

void CompanionNavigationManager::updateNavigationRouteStatus(Data status) {
    Origin origin;
    origin.connection = qpc::ObjectConnection::current();
    origin.internal = origin.connection == nullptr;
    applyStatusUpdate(std::move(status), std::move(origin));
}

bool CompanionNavigationManager::arrivedOnForeground(const Origin& origin) const {
    // Internal updates carry no connection, so they do not make the status count as fresh: nothing
    // was heard from the phone.
    if (!origin.connection) return false;
    std::lock_guard l(connectionsMutex_);
    return connection_ == origin.connection;
}

bool CompanionNavigationManager::passesConnectionFilter(const Origin& origin) const {
    // The manager's own updates (revival, the watchdog's clear) always act.
    if (origin.internal) return true;
    std::lock_guard l(connectionsMutex_);
    // With a foreground connection open, only its own updates count, and a late one from a
    // background or replaced connection is refused. With none open, whatever arrives is accepted,
    // which is how a background refresh gets its result in.
    return !connection_ || connection_ == origin.connection;
}

// Applies a full update: details with a status replace the route held, and neither clears it.
// Decoding comes before any change of state, so a message that does not decode leaves the present
// route as it was. After that the update can still be refused by its context or because its route
// is suppressed; what passes is published as one snapshot and announced on the main queue.
void CompanionNavigationManager::applyDetailsUpdate(Data detailsData, Data statusData, Data context, Origin origin) {
    auto self = shared_from_this();
    routeQueue_->async([self, detailsData = std::move(detailsData), statusData = std::move(statusData),
                        context = std::move(context), origin = std::move(origin)]() mutable {
        auto& m = *self;
        if (!m.passesConnectionFilter(origin)) return;
        std::shared_ptr<maps::GeoCompanionRouteDetails> details;
        std::shared_ptr<maps::GeoCompanionRouteStatus> status;
        if (!isEmpty(detailsData)) {
            details = maps::GeoCompanionRouteDetails::initWithData(*detailsData);
            if (!details) {
                KESTROS_LOG(log::kErr, "CompanionNavigationManager: route details do not decode ({} bytes); dropped",
                            detailsData->size());
                return;
            }
        }
        if (!isEmpty(statusData)) {
            status = maps::GeoCompanionRouteStatus::initWithData(*statusData);
            if (!status) {
                KESTROS_LOG(log::kErr, "CompanionNavigationManager: route status does not decode ({} bytes); dropped",
                            statusData->size());
                return;
            }
        }
        if (!isEmpty(context)) {
            // A tombstone marks the context of a request or route that has been cleared or
            // replaced. A late answer to it would put the old route back on screen, so it is
            // dropped.
            if (std::find(m.routeContextTombstones_.begin(), m.routeContextTombstones_.end(), *context) !=
                m.routeContextTombstones_.end())
                return;
            // A context without details is also looked up as a route identifier.
            if (!details && m.suppressedRouteInfo(*context)) return;
        }
        if (!details) {
            dispatch::Queue::main()->async([self] { self->invalidateNavWatchdog(); });
        } else {
            if (auto* entry = m.suppressedRouteInfo(details->routeID())) {
                if (!m.shouldRevive(*entry, status.get())) {
                    // The route stays hidden, but the newer details are kept so that a later
                    // revival shows them. The date is left alone, so the wait for revival still
                    // counts from the moment of suppression.
                    entry->details = details;
                    entry->clusteredRideSelection = rideIndices(status.get());
                    return;
                }
            }
            // The route is about to be shown, so its entry goes. This erases from the vector the
            // pointer above points into, so that pointer must not be used past here.
            m.stopSuppressingRoute(details->routeID());
        }
        std::shared_ptr<maps::GeoComposedRoute> route;
        if (details) {
            route = maps::GeoComposedRoute::initWithCompanionRoute(*details);
            if (route->isTransit()) {
                m.selectClusteredRide(*route, status.get());
                // Comes after the ride selection, because the steps are made from the composed
                // route and have to describe the rides just selected on it.
                details->setSteps(PeltoTransitExtras::companionSteps(*route));
            }
        }
        // The awaited answer has come. An update with another context is applied as well but
        // leaves the expectation standing, so the awaited one can still be tombstoned if the
        // request is cleared.
        if (m.expectingPreviewRouteContext_ == context) m.expectingPreviewRouteContext_.reset();
        // A context is kept only together with a route, so after a clear there is no stale one for
        // clearNavStateAndExpectRouteContext() to tombstone.
        m.routeContext_ = details ? context : std::nullopt;
        if (m.arrivedOnForeground(origin)) m.routeStatusPossiblyStale_ = false;
        std::shared_ptr<const maps::GeoRouteMatch> match;
        if (status && route) match = std::make_shared<const maps::GeoRouteMatch>(route, *status);
        m.publish(std::move(details), std::move(status), std::move(route), std::move(match));
        // Queued after publish(), so an observer that reads the manager during the notice sees
        // this update or a newer one. Holding self strongly keeps the notice's sender alive until
        // it is posted.
        dispatch::Queue::main()->async([self] {
            self->renewNavWatchdog();
            notify::NotificationCenter::defaultCenter().post(kPeltoNavigationRouteDetailsAndStatusChangedNotification,
                                                             self.get());
        });
    });
}

// Moves the route already held along; it does not bring in another one, except by reviving a
// suppressed route. The outcome is a new snapshot with the same route, the new status and a match
// made from the two.
void CompanionNavigationManager::applyStatusUpdate(Data statusData, Origin origin) {
    auto self = shared_from_this();
    // Status-only updates take no connection filter: the phone sends them on whichever
    // connection it has.
    routeQueue_->async([self, statusData = std::move(statusData), origin = std::move(origin)] {
        auto& m = *self;
        std::shared_ptr<maps::GeoCompanionRouteStatus> status;
        if (!isEmpty(statusData)) {
            status = maps::GeoCompanionRouteStatus::initWithData(*statusData);
            if (!status) {
                KESTROS_LOG(log::kErr, "CompanionNavigationManager: route status does not decode ({} bytes); dropped",
                            statusData->size());
                return;
            }
        }
        // A status marked as a preview changes nothing here; previews are taken with their details
        // in applyDetailsUpdate().
        if (status && isPreview(*status)) return;
        if (status) {
            if (auto* entry = m.suppressedRouteInfo(status->routeID())) {
                // Returns whether or not the route is revived. A revival goes through a details
                // update queued behind this block, and that update publishes the status.
                if (m.shouldRevive(*entry, status.get())) m.reviveSuppressedRoute(entry->routeId, *status);
                return;
            }
        }
        auto current = m.snapshot();
        std::optional<Bytes> heldId, statusId;
        if (current->routeDetails) heldId = current->routeDetails->routeID();
        if (status) statusId = status->routeID();
        // Compares optionals, so the status must name the route held. With route A held, a status
        // for B is dropped, and so is an empty one; with no route held, an empty status passes and
        // a status for some route does not.
        if (heldId != statusId) return;
        auto details = current->routeDetails;
        std::shared_ptr<const maps::GeoComposedRoute> route = current->route;
        if (route && route->isTransit()) {
            // The snapshot's objects are shared with readers on other threads, so they must not
            // change. Ride selections are altered on a copy, which then replaces the old route in
            // the new snapshot.
            auto copy = route->copy();
            auto before = copy->rideSelections();
            m.selectClusteredRide(*copy, status.get());
            if (copy->rideSelections() != before && details) {
                // Steps are rebuilt only when the selection really changed, and on a copy of the
                // details for the same reason. Otherwise the new snapshot shares the existing
                // details.
                auto newDetails = std::make_shared<maps::GeoCompanionRouteDetails>(*details);
                newDetails->setSteps(PeltoTransitExtras::companionSteps(*copy));
                details = std::move(newDetails);
            }
            route = std::move(copy);
        }
        std::shared_ptr<const maps::GeoRouteMatch> match;
        if (status && route) match = std::make_shared<const maps::GeoRouteMatch>(route, *status);
        if (m.arrivedOnForeground(origin)) m.routeStatusPossiblyStale_ = false;
        m.publish(std::move(details), std::move(status), std::move(route), std::move(match));
        dispatch::Queue::main()->async([self] {
            self->renewNavWatchdog();
            notify::NotificationCenter::defaultCenter().post(kPeltoNavigationRouteStatusChangedNotification, self.get());
        });
    });
}

// Replaces the whole state in one swap, so readers cannot see details of one update with the
// status of another. Callers run on routeQueue_, which makes reading a snapshot and publishing its
// successor free of lost updates. Four null pointers mean no route.
void CompanionNavigationManager::publish(std::shared_ptr<const Details> details, std::shared_ptr<const Status> status,
                                         std::shared_ptr<const Route> route, std::shared_ptr<const Match> match) {
    auto s = std::make_shared<Snapshot>();
    s->routeDetails = std::move(details);
    s->routeStatus = std::move(status);
    s->route = std::move(route);
    s->routeMatch = std::move(match);
    // Declared before the lock guard and so destroyed after it: freeing a large route does not
    // hold up readers waiting for snapshotMutex_.
    std::shared_ptr<const Snapshot> old;
    std::lock_guard l(snapshotMutex_);
    old = std::exchange(snapshot_, std::move(s));
}

// Applies the status's ride choices to the trip legs in order. Take a walk, a trip with 3 options,
// a walk and a trip with 2 options, and indices {2, 5}: the first trip gets option 2, while 5 is
// out of range for the second, which keeps the option it had. Trip legs beyond the end of the list
// keep theirs too.
void CompanionNavigationManager::selectClusteredRide(Route& route, const Status* status) const {
    if (!route.isTransit()) return;
    static const std::vector<uint32_t> kNone;
    const auto& indices = status ? status->selectedRideIndices() : kNone;
    if (route.rideSelections() == indices) return;
    // The counter moves on trip legs only: the status names one ride per trip leg.
    size_t i = 0;
    for (const auto& leg : route.mutableLegs()) {
        auto* trip = leg ? leg->asTransitTripLeg() : nullptr;
        if (!trip) continue;
        if (i < indices.size() && indices[i] < trip->rideOptionsCount()) trip->setSelectedRideOptionIndex(indices[i]);
        // Advances even when the index was out of range, so that the later indices still meet
        // their own legs.
        ++i;
    }
}

// Suppressed routes and tombstones ----------------------------------------------------------------

CompanionNavigationManager::SuppressedRoute* CompanionNavigationManager::suppressedRouteInfo(const Bytes& routeId) {
    // An empty identifier matches nothing; suppressRoute() does not store one either. The pointer
    // returned leads into suppressedRoutes_ and is good only until that vector next changes, and
    // only on routeQueue_.
    if (routeId.empty()) return nullptr;
    for (auto& e : suppressedRoutes_)
        if (e.routeId == routeId) return &e;
    return nullptr;
}

bool CompanionNavigationManager::shouldRevive(const SuppressedRoute& entry, const Status* status) const {
    // Without a status there is no timestamp, and its ride selection counts as none.
    if (status && status->hasTimestamp() && status->timestamp() >= entry.date + kRevivalInterval) return true;
    // A change of rides revives at once, whatever the time: an entry with {0} and a status with
    // {1} differ. An update without a status also revives an entry that had rides selected, since
    // none differs from {0}.
    return entry.clusteredRideSelection != rideIndices(status);
}

// Hides a route until shouldRevive() lets it back. The list is kept newest first with one entry
// per route, and the oldest gives way when it is full. A route without an identifier cannot be
// recognised later, so it is not stored.
void CompanionNavigationManager::suppressRoute(const std::shared_ptr<const Details>& details,
                                               const std::shared_ptr<const Status>& status, double date) {
    if (!details || details->routeID().empty()) return;
    const Bytes id = details->routeID();
    // Done before the size check: suppressing a route again frees its own place first and so does
    // not push out another route.
    stopSuppressingRoute(id);
    while (suppressedRoutes_.size() >= kMaxSuppressedRoutes) suppressedRoutes_.pop_back();
    SuppressedRoute e;
    e.details = details;
    e.routeId = id;
    e.date = date;
    e.clusteredRideSelection = rideIndices(status.get());
    suppressedRoutes_.insert(suppressedRoutes_.begin(), std::move(e));
}

void CompanionNavigationManager::stopSuppressingRoute(const Bytes& routeId) {
    std::erase_if(suppressedRoutes_, [&](const SuppressedRoute& e) { return e.routeId == routeId; });
}

void CompanionNavigationManager::reviveSuppressedRoute(const Bytes& routeId, const Status& status) {
    // routeId may refer to the identifier inside the entry itself, as it does when
    // applyStatusUpdate() calls, so it must not be read once the entry is erased.
    auto it = std::find_if(suppressedRoutes_.begin(), suppressedRoutes_.end(),
                           [&](const SuppressedRoute& e) { return e.routeId == routeId; });
    if (it == suppressedRoutes_.end()) return;
    auto details = it->details;
    // Erased before the update is queued, so that applyDetailsUpdate() finds no entry and does not
    // weigh the suppression a second time.
    suppressedRoutes_.erase(it);
    KESTROS_LOG(log::kInfo, "CompanionNavigationManager: reviving a suppressed route");
    Origin internal;
    // Marked internal so the connection filter lets it through whichever connection the status
    // came on. Because it carries no connection, it does not clear the stale flag.
    internal.internal = true;
    applyDetailsUpdate(details ? Data(details->data()) : Data(Bytes{}), Data(status.data()), std::nullopt,
                       std::move(internal));
}

// Contexts are kept newest first, and the oldest drops out when the list is full. One already
// listed keeps its place.
void CompanionNavigationManager::addRouteContextTombstone(const Bytes& context) {
    if (std::find(routeContextTombstones_.begin(), routeContextTombstones_.end(), context) != routeContextTombstones_.end())
        return;
    while (routeContextTombstones_.size() >= kMaxTombstones) routeContextTombstones_.pop_back();
    routeContextTombstones_.insert(routeContextTombstones_.begin(), context);
}

// Leaves the present route for good: its context and any still awaited are tombstoned, the route
// itself is suppressed, and an empty snapshot is published. Runs on routeQueue_. The old contexts
// and snapshot are read before they are overwritten, so the order of the steps matters. Passing
// nullopt means no new route is expected.
void CompanionNavigationManager::clearNavStateAndExpectRouteContext(Data context) {
    if (!isEmpty(expectingPreviewRouteContext_)) addRouteContextTombstone(*expectingPreviewRouteContext_);
    if (!isEmpty(routeContext_)) addRouteContextTombstone(*routeContext_);
    auto current = snapshot();
    if (current->routeDetails) suppressRoute(current->routeDetails, current->routeStatus, time::absoluteTime());
    routeContext_.reset();
    publish(nullptr, nullptr, nullptr, nullptr);
    expectingPreviewRouteContext_ = std::move(context);
}

// Runs then right after the notice in the same block, so a completion finds the observers already
// told. The name is captured as a bare pointer and must outlive the block, as the constants passed
// here do.
void CompanionNavigationManager::postOnMain(const char* name, std::function<void()> then) {
    auto self = shared_from_this();
    dispatch::Queue::main()->async([self, name, then = std::move(then)] {
        notify::NotificationCenter::defaultCenter().post(name, self.get());
        if (then) then();
    });
}

// Directions requests ---------------------------------------------------------------------------

int64_t CompanionNavigationManager::mapsTransportType(int64_t transportType) {
    switch (transportType) {
    case 0: return 1;           // automobile
    case 1: return 4;           // transit
    case 2: return 2;           // walking
    case 3: return 0;
    case 4: return 0x0FFFFFFF;  // any
    // Unlisted values are sent the same way as 3.
    default: return 0;
    }
}

qpc::ObjectConnection::Ptr CompanionNavigationManager::disposableQPCConnection() {
    // A new connection for each request, already resumed. The caller has to invalidate it once the
    // answer is in or given up on; nullptr when the service cannot be reached.
    auto c = qpc::ObjectConnection::toService(kPeltoMapsQPCServiceName);
    if (!c) {
        KESTROS_LOG(log::kErr, "CompanionNavigationManager: cannot reach {}", kPeltoMapsQPCServiceName);
        return nullptr;
    }
    c->setRemoteObjectInterface(PLMPeltoMapsQPCInterfaceDescription());
    c->setExportedInterface(PLMGadrelQPCDescription());
    c->setExportedObject<PLMGadrelQPC>(mapsCallbacks_);
    c->resume();
    return c;
}

// Shows a placeholder at once: the route held is cleared and suppressed, then details with just
// the two ends and a preview status are published, without a composed route or match.
// expectRouteContext is remembered as the context the real answer should carry. The completion
// runs on the main queue after the notice, or not at all if it is empty.
void CompanionNavigationManager::anticipatePreviewDirectionsFromStart(
    const std::optional<maps::GeoMapItem>& start, const std::optional<location::Location>& fallbackStartLocation,
    const std::optional<maps::GeoMapItem>& destination, Data expectRouteContext, std::function<void()> completion) {
    // The origin: the start, else the wearer's last location, else the fallback.
    std::optional<maps::GeoMapItem> origin = start;
    if (!origin) {
        auto where = maps::MapsLocationManager::sharedLocationManager().lastLocation();
        if (!where) where = fallbackStartLocation;
        if (where) {
            maps::GeoMapItem item;
            item.center = maps::Coordinate{where->coordinate.latitude, where->coordinate.longitude};
            origin = std::move(item);
        }
    }
    auto self = shared_from_this();
    routeQueue_->async([self, origin = std::move(origin), destination, context = std::move(expectRouteContext),
                        completion = std::move(completion)]() mutable {
        auto& m = *self;
        // Has to precede the publishing below, because it publishes an empty snapshot itself.
        m.clearNavStateAndExpectRouteContext(std::move(context));
        auto details = std::make_shared<maps::GeoCompanionRouteDetails>();
        auto status = std::make_shared<maps::GeoCompanionRouteStatus>(
            maps::GeoCompanionRouteStatus::initWithRouteID(details->routeID()));
        status->setTimestamp(time::absoluteTime());
        if (origin) details->setOrigin(maps::MapItemStorage::mapItemStorageForGEOMapItem(*origin));
        // Marks the placeholder as a preview, so that stopDirectionsWithCompletion() clears a
        // preview instead of stopping guidance.
        status->setFeedbackType(kCompanionFeedbackPreview);
        if (destination) details->setDestination(maps::MapItemStorage::mapItemStorageForGEOMapItem(*destination));
        m.publish(std::move(details), std::move(status), nullptr, nullptr);
        m.postOnMain(kPeltoNavigationRouteDetailsAndStatusChangedNotification, std::move(completion));
    });
}

void CompanionNavigationManager::anticipatePreviewDirectionsToUnknownLocation() {
    std::optional<maps::GeoMapItem> destination;
    // The last known location stands in for the destination, and as no start is given it becomes
    // the origin too. With no location known, both ends stay unset and the placeholder is shown
    // without them.
    if (auto where = maps::MapsLocationManager::sharedLocationManager().lastLocation()) {
        maps::GeoMapItem item;
        item.center = maps::Coordinate{where->coordinate.latitude, where->coordinate.longitude};
        destination = std::move(item);
    }
    anticipatePreviewDirectionsFromStart(std::nullopt, std::nullopt, destination, std::nullopt);
}

void CompanionNavigationManager::previewNavigationFromStart(
    const std::optional<maps::GeoMapItem>& start, const std::optional<location::Location>& fallbackStartLocation,
    const std::optional<maps::GeoMapItem>& destination, int64_t transportType, bool startingAutomatically,
    std::weak_ptr<PeltoAppChromeViewController> chrome, Completion completion) {
    previewNavigationFromStart(start, fallbackStartLocation, destination, transportType, std::nullopt, std::nullopt,
                               startingAutomatically, std::move(chrome), std::move(completion));
}

void CompanionNavigationManager::previewNavigationToDestination(const std::optional<maps::GeoMapItem>& destination,
                                                                int64_t transportType, bool startingAutomatically,
                                                                std::weak_ptr<PeltoAppChromeViewController> chrome,
                                                                Completion completion) {
    // No start and no fallback location: the route begins where the wearer is, so the location
    // permission check applies.
    previewNavigationFromStart(std::nullopt, std::nullopt, destination, transportType, std::nullopt, std::nullopt,
                               startingAutomatically, std::move(chrome), std::move(completion));
}

void CompanionNavigationManager::previewNavigationFromStart(
    const std::optional<maps::GeoMapItem>& start, const std::optional<location::Location>& fallbackStartLocation,
    const std::optional<maps::GeoMapItem>& destination, int64_t transportType, std::optional<double> startTime,
    std::optional<double> endTime, bool startingAutomatically, std::weak_ptr<PeltoAppChromeViewController> chrome,
    Completion completion) {
    // The caller hears exactly once, on the main queue, whichever way the request ends.
    struct Pending {
        bool answered = false;  // main queue only
        Completion completion;
        qpc::ObjectConnection::Ptr connection;
    };
    // Shared by the reply, the error handler and the timeout. Its fields are touched on the main
    // queue once the request is under way, which is why a plain bool is enough to let the first of
    // them win.
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    auto answer = [pending](std::optional<Error> error) {
        dispatch::Queue::main()->async([pending, error = std::move(error)] {
            if (pending->answered) return;
            pending->answered = true;
            if (auto c = std::move(pending->completion)) c(error);
        });
    };

    // Lowered first and raised again only after the location check, so a refused request does not
    // leave an earlier wish to start automatically behind.
    startNavigationAutomatically_ = false;
    // Permission matters only when the route starts from the wearer; a given start works without
    // it.
    if (!start) {
        auto status = location::LocationManager::authorizationStatus(kBundleIdentifier);
        bool authorized = status == location::AuthorizationStatus::AuthorizedAlways ||
                          status == location::AuthorizationStatus::AuthorizedWhenInUse;
        if (!location::LocationManager::locationServicesEnabled() || !authorized) {
            KESTROS_LOG(log::kInfo, "CompanionNavigationManager: a directions preview from here needs location access");
            if (!locationManager_) locationManager_ = location::LocationManager::create(kBundleIdentifier);
            // Asks the wearer for access but does not wait for the choice. This request fails
            // right away with a denial that carries advice on how to recover, and the caller can
            // try again.
            locationManager_->requestWhenInUseAuthorization();
            Error denied(location::kLocationErrorDomain, location::kLocationErrorDenied,
                         "Location access is needed for directions from here");
            denied.set(location::kLocationRecoverySuggestionKey, std::string(location::kLocationDeniedRecoverySuggestion));
            answer(std::move(denied));
            return;
        }
    }
    startNavigationAutomatically_ = startingAutomatically;
    // A random identifier ties the phone's answer to this request. If the request is cleared or
    // replaced first, the context becomes a tombstone and the late answer is dropped.
    const auto uuid = UUID::random();
    Bytes context(uuid.bytes().begin(), uuid.bytes().end());
    if (!destination) {
        // Nothing to ask the phone: the placeholder is shown, then the caller hears nil.
        anticipatePreviewDirectionsFromStart(start, fallbackStartLocation, destination, context,
                                             [answer] { answer(std::nullopt); });
        return;
    }
    // Queued before the service is contacted, so the wearer sees the two ends without waiting for
    // the phone. The context is copied here, since the request below sends the same bytes.
    anticipatePreviewDirectionsFromStart(start, fallbackStartLocation, destination, context);

    auto connection = disposableQPCConnection();
    if (!connection) {
        answer(Error(kCompanionNavigationErrorDomain, kCompanionNavigationErrorServiceUnavailable,
                     "The phone's maps service cannot be reached"));
        return;
    }
    dispatch::Queue::main()->async([pending, connection] { pending->connection = connection; });
    // Relies on main queue order: the block that shows the warning and the error is queued before
    // the one from answer(), so it still finds answered false. If the timeout came first, both
    // find it true and do nothing.
    auto finish = [pending, answer, chrome, connection](std::optional<Error> error, std::optional<int64_t> warning) {
        dispatch::Queue::main()->async([pending, chrome, error, warning] {
            if (pending->answered) return;
            // Checked before narrowing to 32 bits: -1 or a value above UINT32_MAX is ignored
            // instead of turning into some other warning type.
            if (warning && *warning >= 0 && *warning <= int64_t(UINT32_MAX)) {
                if (auto c = chrome.lock()) c->showNavSafetyWarningForType(uint32_t(*warning));
            }
            if (error) PeltoNavModeCoordinator::sharedInstance().displayNavPreviewError(error);
        });
        answer(error);
        connection->invalidate();
    };
    // Stays nullopt without a start, so the service is told of no source at all instead of being
    // sent an empty place.
    Data source;
    if (start) source = maps::MapItemStorage::mapItemStorageForGEOMapItem(*start).data();
    Data target = maps::MapItemStorage::mapItemStorageForGEOMapItem(*destination).data();
    connection
        ->remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([finish](const Error& e) {
            finish(Error(kCompanionNavigationErrorDomain, kCompanionNavigationErrorServiceUnavailable,
                         "The phone's maps service did not answer: " + e.localizedDescription()),
                   std::nullopt);
        })
        .call<&PLMPeltoMapsQPCInterface::previewDirectionsFromSource>(
            std::move(source), std::move(target), mapsTransportType(transportType), startTime, endTime,
            Data(std::move(context)), PLMPeltoMapsQPCInterface::PreviewReply(finish));
    // A service that takes the request and never answers is given up on: the wearer hears it as
    // a failed preview (the overview says so) and the caller gets the error.
    dispatch::Queue::main()->after(kPreviewTimeout, [pending] {
        if (pending->answered) return;
        // Set directly instead of through answer(), since this block is already on the main queue.
        // A reply that comes later finds it set and shows nothing.
        pending->answered = true;
        KESTROS_LOG(log::kNotice, "CompanionNavigationManager: the directions preview got no answer in time");
        if (auto c = std::move(pending->connection)) c->invalidate();
        const Error error(kCompanionNavigationErrorDomain, kCompanionNavigationErrorServiceUnavailable,
                          "The phone's maps service did not answer in time");
        PeltoNavModeCoordinator::sharedInstance().displayNavPreviewError(error);
        if (auto c = std::move(pending->completion)) c(error);
    });
}

// Shows guidance as started, at step 0, before the phone has confirmed it. The status is changed
// on a copy because snapshots are immutable, and with no status held there is nothing to show.
void CompanionNavigationManager::anticipateStartNavigation() {
    auto self = shared_from_this();
    routeQueue_->async([self] {
        auto current = self->snapshot();
        if (!current->routeStatus) return;
        auto status = std::make_shared<maps::GeoCompanionRouteStatus>(*current->routeStatus);
        status->setFeedbackType(kCompanionFeedbackStarted);
        status->setStepID(0);
        // The match belongs to the status it was made from.
        std::shared_ptr<const maps::GeoRouteMatch> match;
        if (current->route) match = std::make_shared<const maps::GeoRouteMatch>(current->route, *status);
        self->publish(current->routeDetails, std::move(status), current->route, std::move(match));
        self->postOnMain(kPeltoNavigationRouteStatusChangedNotification);
    });
}

// Sends a request whose outcome is only logged. send is a plain function pointer, so the lambdas
// passed in cannot capture anything; what they need comes as arguments. what is kept for the log
// as a bare pointer, so it has to be a literal or live as long.
void CompanionNavigationManager::sendSimpleRequest(const char* what,
                                                   void (*send)(qpc::ObjectConnection&, PLMPeltoMapsQPCInterface::Reply)) {
    auto connection = disposableQPCConnection();
    if (!connection) return;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Serves both as the reply and as the error handler, hence the flag. It holds the connection
    // strongly, which keeps it open until an answer comes, while the timer below holds it weakly
    // so as not to prolong its life.
    auto done = [connection, what, answered](std::optional<Error> error) {
        if (answered->exchange(true)) return;
        if (error)
            KESTROS_LOG(log::kNotice, "CompanionNavigationManager: {} failed: {}", what, error->localizedDescription());
        connection->invalidate();
    };
    send(*connection, done);
    // A service that never answers would otherwise keep one connection per request.
    std::weak_ptr<qpc::ObjectConnection> weakConnection = connection;
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(kRequestTimeout),
                                   [weakConnection, what, answered] {
                                       if (answered->exchange(true)) return;
                                       KESTROS_LOG(log::kNotice,
                                                   "CompanionNavigationManager: {} got no answer in time; closing its "
                                                   "connection", what);
                                       if (auto c = weakConnection.lock()) c->invalidate();
                                   });
}

void CompanionNavigationManager::startNavigation() {
    auto details = routeDetails();
    // Nothing is shown or sent for a route that cannot be navigated, so the display does not claim
    // a start that the phone would not make.
    if (!details || !details->canNavigate()) return;
    anticipateStartNavigation();
    sendSimpleRequest("starting directions", [](qpc::ObjectConnection& c, PLMPeltoMapsQPCInterface::Reply done) {
        c.remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([done](const Error& e) { done(e); })
            .call<&PLMPeltoMapsQPCInterface::startDirectionsToPreviewRouteWithCompletionHandler>(done);
    });
}

void CompanionNavigationManager::clearPreviewDirections(std::function<void()> completion) {
    auto self = shared_from_this();
    routeQueue_->async([self, completion = std::move(completion)]() mutable {
        // Tombstones the contexts and suppresses the route, so that updates still on their way
        // from the phone do not bring it back.
        self->clearNavStateAndExpectRouteContext(std::nullopt);
        self->postOnMain(kPeltoNavigationRouteDetailsAndStatusChangedNotification, std::move(completion));
    });
}

void CompanionNavigationManager::stopDirectionsLocally(std::function<void()> completion) {
    clearPreviewDirections(std::move(completion));
}

void CompanionNavigationManager::stopDirections() { stopDirectionsWithCompletion(nullptr); }

void CompanionNavigationManager::stopDirectionsWithCompletion(std::function<void()> completion) {
    // Read before anything is cleared, because the feedback type decides which request the phone
    // gets. In both branches the route disappears locally at once, and the completion follows that
    // clearing, not the phone's answer.
    auto status = routeStatus();
    if (status && isPreview(*status)) {
        clearPreviewDirections(std::move(completion));
        sendSimpleRequest("clearing the preview", [](qpc::ObjectConnection& c, PLMPeltoMapsQPCInterface::Reply done) {
            c.remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([done](const Error& e) { done(e); })
                .call<&PLMPeltoMapsQPCInterface::clearPreviewRouteWithCompletionHandler>(done);
        });
        return;
    }
    stopDirectionsLocally(std::move(completion));
    sendSimpleRequest("stopping directions", [](qpc::ObjectConnection& c, PLMPeltoMapsQPCInterface::Reply done) {
        c.remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([done](const Error& e) { done(e); })
            .call<&PLMPeltoMapsQPCInterface::stopDirectionsWithCompletionHandler>(done);
    });
}

// Watchdog --------------------------------------------------------------------------------------

void CompanionNavigationManager::renewNavWatchdog() {
    // Runs on the main queue. Each published update replaces the timer, so it fires only after a
    // full interval without one. The zero repeat interval makes it fire once.
    if (navWatchdog_) navWatchdog_->invalidate();
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    navWatchdog_ = runloop::Timer::create(std::chrono::duration_cast<time::Duration>(kNavWatchdogInterval),
                                          time::Duration::zero(), [weak](runloop::Timer&) {
                                              if (auto m = weak.lock()) m->navWatchdogTimedOut();
                                          });
    // The common modes let it fire also while the run loop is tracking a touch or a scroll, not
    // just in its default mode.
    runloop::RunLoop::main()->addTimer(navWatchdog_, runloop::kCommonModes);
}

void CompanionNavigationManager::invalidateNavWatchdog() {
    if (navWatchdog_) navWatchdog_->invalidate();
    navWatchdog_ = nullptr;
}

// After a silent interval, asks the phone's maps service whether it is still there. An answer
// starts a new interval; an error clears the route, unless something has changed since.
void CompanionNavigationManager::navWatchdogTimedOut() {
    // The timer has fired, so it is dropped. The reply below relies on this: a timer found there
    // means an update arrived while the ping was out.
    navWatchdog_ = nullptr;
    auto status = routeStatus();
    // Without a status, or with one that reports no guidance or preview, there is nothing to watch
    // and no ping is sent.
    if (!status || status->feedbackType() == kCompanionFeedbackNone) return;
    auto connection = disposableQPCConnection();
    if (!connection) return;
    std::weak_ptr<CompanionNavigationManager> weak = weak_from_this();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto reply = [weak, connection, answered](std::optional<Error> error) {
        if (answered->exchange(true)) return;
        // Each ping has its own connection; ending it here keeps one from piling up per ping.
        connection->invalidate();
        dispatch::Queue::main()->async([weak, error] {
            auto m = weak.lock();
            if (!m) return;
            if (!error) {
                m->renewNavWatchdog();
                return;
            }
            auto held = m->snapshot();
            // A new timer shows that the phone has been heard from since, so the failed ping no
            // longer counts. With no route held there is nothing to clear.
            if (m->navWatchdog_ || !held->routeDetails) return;
            KESTROS_LOG(log::kNotice, "CompanionNavigationManager: the phone's maps did not answer the ping ({}); "
                                      "clearing the route", error->localizedDescription());
            Origin internal;
            internal.internal = true;
            // Goes through the normal update path with an internal origin, so the clear passes the
            // connection filter and observers get the usual notice.
            m->applyDetailsUpdate(std::nullopt, std::nullopt, std::nullopt, internal);
            m->routeQueue_->async([m, held] {
                // Queued after the clear, and it uses the snapshot taken before it, since a clear
                // by itself suppresses nothing. Setting the date back shortens the wait for
                // revival: with an interval of 60 and an age of 50, for example, a status stamped
                // 10 later would bring the route back.
                m->suppressRoute(held->routeDetails, held->routeStatus, time::absoluteTime() - kWatchdogSuppressionAge);
            });
        });
    };
    connection->remoteObjectProxyWithErrorHandler<PLMPeltoMapsQPCInterface>([reply](const Error& e) { reply(e); })
        .call<&PLMPeltoMapsQPCInterface::pingWithTimeout>(kPingTimeout, true, PLMPeltoMapsQPCInterface::Reply(reply));
}

}  // namespace peltomaps
