/*
 * Runs the attempts to reach the assistant server on one queue and gives a delegate a single
 * stream of events, those of the attempt that opens first. Starting schedules an attempt, which
 * joins the pending set; its open event makes it active, while one that opens later is cancelled
 * and moved to the dead set. Commands and ping settings go to the active connection, or to the
 * pending ones while none is active. Events come back through a handler that is queued again
 * before it changes the sets. Configuration is guarded by a mutex for use from other threads; the
 * sets, the active connection and the method history belong to the queue.
 */
#include "velorad/Connection/VLDVeloraConnection.h"

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDAceConnectionAnalysisInfo.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::vco::AceObjectPtr;
using kestros::vco::VCOConnectionPolicy;
using kestros::vco::VCOConnectionPolicyRoute;
using BackgroundConnectionPtr = std::shared_ptr<VLDVeloraBackgroundConnection>;

namespace {

constexpr AFLogContext kContext = AFLogContext::Connection;

// A null route is normal input, since start() schedules its attempt without one. A route lacking
// an id or a host prints (null) in that place.
std::string describeRoute(const std::shared_ptr<VCOConnectionPolicyRoute>& route) {
    if (!route) return "(null)";
    return fmt::format("{{routeId = {}; host = {}}}", route->routeId().value_or("(null)"), route->host().value_or("(null)"));
}

}  // namespace

// The static is built once, on the first call, even if several threads get here together.
// Connections created without a queue of their own share this root.
kestros::dispatch::QueuePtr VLDVeloraConnection::sharedRootQueue() {
    static const kestros::dispatch::QueuePtr root =
        VLDCreateRootQueue(std::string("VLDVeloraConnectionRootQueue"), kRootQueuePriority);
    return root;
}

// The object must be owned by a shared_ptr, because starting, sending and cancelling call
// shared_from_this(). A queue passed in has to be serial like the default one: the sets and the
// active connection are used on it without a lock.
std::shared_ptr<VLDVeloraConnection> VLDVeloraConnection::create(kestros::dispatch::QueuePtr queue) {
    if (!queue) queue = kestros::dispatch::Queue::createSerial("VLDVeloraConnection", sharedRootQueue());
    return std::shared_ptr<VLDVeloraConnection>(new VLDVeloraConnection(std::move(queue)));
}

VLDVeloraConnection::VLDVeloraConnection(kestros::dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

VLDVeloraConnection::~VLDVeloraConnection() = default;

// ---- configuration -------------------------------------------------------------------------------

#define VLD_CONFIG_PROPERTY(Type, getter, setter, field)      \
    void VLDVeloraConnection::setter(Type value) {             \
        std::lock_guard lock(configMutex_);                    \
        field = std::move(value);                              \
    }                                                          \
    Type VLDVeloraConnection::getter() const {                 \
        std::lock_guard lock(configMutex_);                    \
        return field;                                          \
    }
// Each pair copies the value in or out under the mutex, so a getter's result is a snapshot.
// Attempts take their settings when they start, so a setter called later does not reach one
// already running. The delegate is different: it is looked up for each event, and a new one gets
// the next event.
VLD_CONFIG_PROPERTY(std::weak_ptr<VLDVeloraConnectionDelegate>, delegate, setDelegate, delegate_)
VLD_CONFIG_PROPERTY(kestros::net::Url, url, setURL, url_)
VLD_CONFIG_PROPERTY(bool, prefersWWAN, setPrefersWWAN, prefersWWAN_)
VLD_CONFIG_PROPERTY(bool, skipPeer, setSkipPeer, skipPeer_)
VLD_CONFIG_PROPERTY(std::optional<Error>, skipPeerError, setSkipPeerError, skipPeerError_)
VLD_CONFIG_PROPERTY(std::optional<std::string>, aceHost, setAceHost, aceHost_)
VLD_CONFIG_PROPERTY(std::optional<std::string>, languageCode, setLanguageCode, languageCode_)
VLD_CONFIG_PROPERTY(double, timeout, setTimeout, timeout_)
VLD_CONFIG_PROPERTY(std::optional<std::string>, assistantIdentifier, setAssistantIdentifier, assistantIdentifier_)
VLD_CONFIG_PROPERTY(std::optional<std::string>, peerAssistantIdentifier, setPeerAssistantIdentifier,
                    peerAssistantIdentifier_)
VLD_CONFIG_PROPERTY(std::shared_ptr<VCOConnectionPolicy>, connectionPolicy, setConnectionPolicy, connectionPolicy_)
#undef VLD_CONFIG_PROPERTY

void VLDVeloraConnection::setStreamProviderFactory(VLDVeloraBackgroundConnection::StreamProviderFactory factory) {
    std::lock_guard lock(configMutex_);
    providerFactory_ = std::move(factory);
}

// The mutex is held just while the weak pointer is copied. The delegate is therefore called
// without the lock and may use the setters, and the returned reference keeps it alive during the
// call.
std::shared_ptr<VLDVeloraConnectionDelegate> VLDVeloraConnection::liveDelegate() const { return delegate().lock(); }

// ---- starting --------------------------------------------------------------------------------------

void VLDVeloraConnection::start() {
    AFLog(6, kContext, "{}", __func__);
    // Policy routes are not raced here: the one attempt without a route carries the chain. The
    // policy stays with the connection for the session's questions.
    (void)connectionPolicy();
    _scheduleBackgroundConnectionWithRoute(nullptr, 0);
    bool pings;
    {
        std::lock_guard lock(configMutex_);
        pings = sendPings_;
    }
    // Queued behind the start above. With a delay of 0 that block creates the connection directly,
    // so it is already pending when the ping setting arrives; a delayed start would miss it. The
    // flag was copied out first because setSendPings() takes the same mutex.
    if (pings) setSendPings(true);
}

void VLDVeloraConnection::_scheduleBackgroundConnectionWithRoute(std::shared_ptr<VCOConnectionPolicyRoute> route,
                                                                 double delay) {
    // The delay is in seconds: 0.25 is logged as 250.00 ms, and the timer below gets the same
    // quarter of a second.
    AFLog(6, kContext, "Scheduling connection after delay {:.2f} ms with route {}", delay * 1000, describeRoute(route));
    // A weak reference, so a waiting start does not keep this object alive; if the object is gone
    // by then, nothing is started.
    std::weak_ptr<VLDVeloraConnection> weak = shared_from_this();
    queue_->async([weak, route = std::move(route), delay] {
        auto self = weak.lock();
        if (!self) return;
        // Counts the attempt as outstanding until it starts, which keeps the failure of another
        // one from being reported as the last. The key is the route's address, null included, and
        // the captured shared_ptr keeps that address from being reused meanwhile.
        self->scheduledRoutes_.insert(route.get());
        if (delay > 0) {
            self->queue_->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(delay)),
                                [weak, route] {
                                    if (auto again = weak.lock()) again->_startBackgroundConnectionWithRoute(route);
                                });
        } else {
            self->_startBackgroundConnectionWithRoute(route);
        }
    });
}

void VLDVeloraConnection::_startBackgroundConnectionWithRoute(const std::shared_ptr<VCOConnectionPolicyRoute>& route) {
    // Done before the checks below, so that a refused start does not leave its entry behind and
    // hold back the exhaustion handler for good.
    if (auto it = scheduledRoutes_.find(route.get()); it != scheduledRoutes_.end()) scheduledRoutes_.erase(it);
    bool canceled;
    {
        std::lock_guard lock(configMutex_);
        canceled = isCanceled_;
    }
    // Both flags matter: isCanceled_ is set on the caller's thread as soon as cancelling is asked
    // for, isCanceledInternal_ once the cancel has run on the queue. The first stops a start that
    // was queued before the cancel but runs ahead of its work.
    if (canceled || isCanceledInternal_ || active_) {
        AFLog(6, kContext,
              "Not starting scheduled background connection because we're canceled or already have an active one");
        return;
    }
    // It shares this object's queue, so its events arrive where the sets may be touched without a
    // lock. It holds this object weakly as its delegate, which avoids an ownership cycle.
    auto connection = VLDVeloraBackgroundConnection::initWithQueue(queue_);
    connection->setDelegate(std::weak_ptr<VLDVeloraBackgroundConnectionDelegate>(shared_from_this()));
    {
        std::lock_guard lock(configMutex_);
        if (providerFactory_) connection->setStreamProviderFactory(providerFactory_);
    }
    // Must come before the start: find() ignores connections it does not know, so an event raised
    // from inside startWithConnectionInfo() would otherwise be lost.
    pending_.insert(connection);
    const auto info = _connectionInfoForRoute(route);
    AFLog(6, kContext, "Starting background connection with connection info: {}", info.description());
    connection->startWithConnectionInfo(info);
}

VLDVeloraConnectionInfo VLDVeloraConnection::_connectionInfoForRoute(
    const std::shared_ptr<VCOConnectionPolicyRoute>& route) const {
    // One lock covers the whole copy, so the settings all come from the same moment. The fields
    // are read directly because the getters would take this mutex again.
    std::lock_guard lock(configMutex_);
    VLDVeloraConnectionInfo info;
    info.aceHost = aceHost_;
    info.languageCode = languageCode_;
    info.prefersWWAN = prefersWWAN_;
    info.skipPeer = skipPeer_;
    info.connectionPolicyRoute = route;
    info.assistantIdentifier = assistantIdentifier_;
    info.peerAssistantIdentifier = peerAssistantIdentifier_;
    info.timeout = timeout_;
    info.skipPeerErrorReason = skipPeerError_;
    info.url = url_;
    // Runs after the plain copy so that a route's host can replace the configured one. A null
    // route, or one whose host is missing or empty, keeps the configured URL.
    if (route && route->host() && !route->host()->empty()) info.url = VLDURLWithHost(url_, *route->host());
    return info;
}

// ---- operations ------------------------------------------------------------------------------------

BackgroundConnectionPtr VLDVeloraConnection::activeOrAnyPending() const {
    // Before any attempt has opened, a pending one stands in for the active one. The result is
    // null when there is neither.
    if (active_) return active_;
    return pending_.empty() ? nullptr : *pending_.begin();
}

void VLDVeloraConnection::sendCommand(const AceObjectPtr& command, const ErrorHandler& errorHandler) {
    // The wire form is taken here, on the sender's queue: the sender goes on owning the command and
    // may change it before this queue writes it (a retry renames its request). From here on only
    // its send completions, which may be dispatched from any queue, are touched.
    using Serialized = kestros::Result<std::vector<uint8_t>>;
    // A null command becomes an empty byte vector instead of being dereferenced. The result is
    // shared and const, so several pending connections can read the same bytes, and a failed
    // serialization travels inside it to the connection.
    auto serialized = std::make_shared<const Serialized>(command ? command->serializedAceData()
                                                                 : Serialized(std::vector<uint8_t>{}));
    std::weak_ptr<VLDVeloraConnection> weak = shared_from_this();
    queue_->async([weak, command, serialized, errorHandler] {
        auto self = weak.lock();
        if (self && !self->isCanceledInternal_) {
            if (self->active_) {
                self->active_->sendCommand(command, *serialized, errorHandler);
                return;
            }
            if (!self->pending_.empty()) {
                // Until one has opened, each pending connection gets the command, so whichever
                // wins already has it. The set can be walked directly because events raised
                // meanwhile change it in a later block.
                for (const auto& connection : self->pending_) connection->sendCommand(command, *serialized, errorHandler);
                return;
            }
        }
        // Nothing will write it: its sender hears that it was not sent rather than nothing at all.
        AFLog(6, kContext, "Dropping a command with no connection to send it on");
        // Also reached when this object is gone or cancelled, so it uses nothing but the captures.
        if (command && command->afSupportsSendCompletions())
            command->afDispatchSendCompletionsWithResult(kestros::vco::kVCOSendCompletionNotSent, std::nullopt);
    });
}

void VLDVeloraConnection::setSendPings(bool sendPings) {
    {
        // Remembered even if no connection exists yet; start() reads it and applies it to the new
        // attempt.
        std::lock_guard lock(configMutex_);
        sendPings_ = sendPings;
    }
    std::weak_ptr<VLDVeloraConnection> weak = shared_from_this();
    queue_->async([weak, sendPings] {
        auto self = weak.lock();
        if (!self || self->isCanceledInternal_) return;
        if (self->active_) {
            self->active_->setSendPings(sendPings);
            return;
        }
        for (const auto& connection : self->pending_) connection->setSendPings(sendPings);
    });
}

// Only the first call cancels anything. A later one runs its completion at once on the caller's
// thread, possibly before the first call's queued work is done, so that completion does not prove
// that the connections are cancelled.
void VLDVeloraConnection::cancelSynchronously(bool synchronously, std::function<void()> completion) {
    bool first;
    {
        std::lock_guard lock(configMutex_);
        first = !isCanceled_;
        isCanceled_ = true;
    }
    if (!first) {
        if (completion) completion();
        return;
    }
    // A strong reference, unlike in the other queued operations that change state: the cancel must
    // run even if the caller drops its last reference right after asking.
    auto self = shared_from_this();
    auto work = [self, completion = std::move(completion)] {
        if (self->active_) self->active_->cancel();
        // Cancelling tells this connection of the close later; the set is walked on a copy.
        const auto pending = self->pending_;
        for (const auto& connection : pending) connection->cancel();
        // From here on queued starts, commands, ping changes and metrics requests are turned away.
        // Events are not: later() does not look at this flag, so the close that follows a cancel
        // can still reach the delegate.
        self->isCanceledInternal_ = true;
        if (completion) completion();
    };
    if (synchronously) queue_->sync(work);
    else queue_->async(std::move(work));
}

// The completion runs on the queue and gets null if there is no active or pending connection.
// Unlike the metrics request, this one is still answered after a cancel.
void VLDVeloraConnection::getAnalysisInfo(std::function<void(std::shared_ptr<VLDAceConnectionAnalysisInfo>)> completion) {
    if (!completion) return;
    auto self = shared_from_this();
    queue_->async([self, completion] {
        auto connection = self->activeOrAnyPending();
        completion(connection ? connection->analysisInfo() : nullptr);
    });
}

std::shared_ptr<VLDAceConnectionAnalysisInfo> VLDVeloraConnection::analysisInfo() {
    std::shared_ptr<VLDAceConnectionAnalysisInfo> info;
    // Blocks the caller until the queue gets to it, which is why locals can be captured by
    // reference.
    queue_->sync([&] {
        auto connection = activeOrAnyPending();
        if (connection) info = connection->analysisInfo();
    });
    return info;
}

void VLDVeloraConnection::getConnectionMetrics(std::function<void(VLDConnectionMetricsPtr)> completion) {
    if (!completion) return;
    auto self = shared_from_this();
    queue_->async([self, completion] {
        auto connection = self->isCanceledInternal_ ? nullptr : self->activeOrAnyPending();
        if (!connection) {
            completion(nullptr);
            return;
        }
        // The history is passed by value, so methods recorded after this point do not show up in
        // these metrics.
        connection->getConnectionMetrics(self->connMethodUsedHistory_, completion);
    });
}

// ---- events of the background connections ----------------------------------------------------

BackgroundConnectionPtr VLDVeloraConnection::find(VLDVeloraBackgroundConnection* connection) const {
    // Turns the raw pointer of a callback into an owning one. The dead set is searched too,
    // because a cancelled connection may still raise events.
    if (active_.get() == connection) return active_;
    for (const auto* set : {&pending_, &dead_})
        for (const auto& c : *set)
            if (c.get() == connection) return c;
    return nullptr;
}

// Takes the strong reference at once, while the caller still exists, then runs the handler in a
// new block. The sets thus never change underneath a background connection that is in the middle
// of its own call, and events are handled in the order they were raised. Handlers may capture a
// bare this, since they run only while the weak reference locks.
void VLDVeloraConnection::later(VLDVeloraBackgroundConnection* connection,
                                std::function<void(const BackgroundConnectionPtr&)> handler) {
    auto known = find(connection);
    if (!known) return;
    std::weak_ptr<VLDVeloraConnection> weak = shared_from_this();
    queue_->async([weak, known, handler = std::move(handler)] {
        // Held for the whole handler: a delegate may drop its last reference from inside it.
        if (auto self = weak.lock()) handler(known);
    });
}

// Retires a connection that closed or failed without being active, and runs the handler if nothing
// else can still succeed. With two pending, the first failure leaves one and is kept from the
// delegate; the second leaves none, so its event is the one forwarded. An attempt still waiting
// for its delay also counts as a chance.
void VLDVeloraConnection::_handleLastEventFromBackgroundConnection(
    const BackgroundConnectionPtr& connection, const std::function<void()>& pendingConnectionExhaustionHandler) {
    if (pending_.count(connection)) {
        connection->cancel();
        dead_.insert(connection);
        pending_.erase(connection);
    }
    if (!active_ && pending_.empty() && scheduledRoutes_.empty()) pendingConnectionExhaustionHandler();
}

void VLDVeloraConnection::veloraBackgroundConnectionWillStartWithConnectionType(
    VLDVeloraBackgroundConnection* connection, const std::shared_ptr<VLDConnectionType>& type) {
    // Forwarded whether or not the connection is the active one, as none may have opened at this
    // stage.
    later(connection, [this, type](const BackgroundConnectionPtr&) {
        if (auto d = liveDelegate()) d->veloraConnectionWillStartWithConnectionType(this, type);
    });
}

void VLDVeloraConnection::veloraBackgroundConnectionDidOpenWithConnectionType(
    VLDVeloraBackgroundConnection* connection, const std::shared_ptr<VLDConnectionType>& type,
    const std::optional<std::string>& routeId, double delay) {
    later(connection, [this, type, routeId, delay](const BackgroundConnectionPtr& c) {
        if (!active_) {
            AFLog(6, kContext, "Connection opened and won the race: {}", c->description());
            // The first open event handled here wins. The others still pending are left alone for
            // now; each is cancelled when its own open, close or error event comes in.
            active_ = c;
            pending_.erase(c);
            if (auto d = liveDelegate()) d->veloraConnectionDidOpenWithConnectionType(this, type, routeId, delay);
            connMethodUsedHistory_.push_back(c->getConnectionMethodUsed());
            AFLog(6, kContext, "{} {}", "veloraBackgroundConnection:didOpen", connMethodUsedHistory_.back());
        } else if (active_ == c) {
            AFLog(4, kContext, "Connection opened twice? {}", c->description());
        } else {
            // A loser moves to the dead set rather than being dropped, so that find() still
            // recognises its remaining events.
            AFLog(6, kContext, "A connection lost the race, canceling {}", c->description());
            c->cancel();
            pending_.erase(c);
            dead_.insert(c);
        }
    });
}

void VLDVeloraConnection::veloraBackgroundConnectionDidReceiveAceObject(VLDVeloraBackgroundConnection* connection,
                                                                        const AceObjectPtr& object) {
    later(connection, [this, object](const BackgroundConnectionPtr& c) {
        // Handlers run in order, so an object raised after the winner's open event finds active_
        // already set. Those of losing connections are discarded here.
        if (c != active_) {
            AFLog(6, kContext, "Ignoring ace object from inactive connection: {}", c->description());
            return;
        }
        AFLog(7, kContext, "Received ace object from active connection: {}", c->description());
        if (auto d = liveDelegate()) d->veloraConnectionDidReceiveAceObject(this, object);
    });
}

void VLDVeloraConnection::veloraBackgroundConnectionDidClose(VLDVeloraBackgroundConnection* connection) {
    later(connection, [this](const BackgroundConnectionPtr& c) {
        // active_ stays set after the close, so this object will not start another attempt.
        if (c == active_) {
            AFLog(6, kContext, "Closing from active connection: {}", c->description());
            if (auto d = liveDelegate()) d->veloraConnectionDidClose(this);
            return;
        }
        AFLog(6, kContext, "Ignoring connection close from inactive connection: {}", c->description());
        _handleLastEventFromBackgroundConnection(c, [this, c] {
            AFLog(6, kContext, "Ran out of pending connections, forwarding close from last connection {}", c->description());
            if (auto d = liveDelegate()) d->veloraConnectionDidClose(this);
        });
    });
}

void VLDVeloraConnection::veloraBackgroundConnectionDidEncounterError(
    VLDVeloraBackgroundConnection* connection, const Error& error,
    const std::shared_ptr<VLDAceConnectionAnalysisInfo>& analysisInfo) {
    later(connection, [this, error, analysisInfo](const BackgroundConnectionPtr& c) {
        // An error on the active connection goes straight to the delegate; before any has opened,
        // it is reported only if no other attempt is left.
        if (c == active_) {
            AFLog(6, kContext, "Got error from active connection: {}", c->description());
            if (auto d = liveDelegate()) d->veloraConnectionDidEncounterError(this, error, analysisInfo);
            return;
        }
        AFLog(6, kContext, "Ignoring connection error from inactive connection: {}", c->description());
        _handleLastEventFromBackgroundConnection(c, [this, c, error, analysisInfo] {
            AFLog(6, kContext, "Ran out of pending connections; forwaring error from last connection {}", c->description());
            if (auto d = liveDelegate()) d->veloraConnectionDidEncounterError(this, error, analysisInfo);
        });
        // A failed attempt adds its method to the history only while nothing is active. Once there
        // is a winner, the methods of the losers stay out of its metrics.
        if (!active_) connMethodUsedHistory_.push_back(c->getConnectionMethodUsed());
    });
}
