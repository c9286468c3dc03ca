/*
 * Turns calls from client processes into numbered screen-on and minimum-brightness assertions on
 * the shared backlight controller, and sends the controller's on and off changes back to them. The
 * server accepts a connection, gives it a private block of reason numbers and keeps it in a map;
 * the connection object then answers that client's calls. Screen-on work is recorded under the
 * connection's lock first and handed to the controller later on the main queue, so the map can be
 * ahead of the controller for a moment. Release by the client, timeout, process exit and lost
 * connection all meet in assertionRemoved, which logs the end and may give the sleep gesture back.
 * Locks are taken server first, then connection, and the reverse order would risk a deadlock.
 */
#include "Whirlex/Backlight/WLXBacklightServicesServer.h"

#include <limits>

#include <fmt/format.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklight.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#endif

namespace whirlex {

using namespace kestros;
using plist::Value;

namespace {

constexpr uint64_t kCategory = wlx::WLXLogCategory::kBacklight;
constexpr int64_t kStateOff = wlx::kWLXSBacklightStateOff;
constexpr int64_t kStateOn = wlx::kWLXSBacklightStateOn;

// The block is queued and not run in place, so a caller may post while it holds a lock. Blocks
// must capture what they need by value or weakly, since the caller's frame is gone when they run.
void onMain(std::function<void()> block) { dispatch::Queue::main()->async(std::move(block)); }

// A number (or boolean) whose truth value is true; a string, even "true", grants nothing.
bool granted(const qpc::ObjectPtr& value) {
    // A client that lacks the entitlement altogether has no value here and is refused like one
    // whose value is 0 or false.
    if (!value) return false;
    switch (value->type()) {
        case qpc::Type::Bool: return value->boolValue();
        case qpc::Type::Int64: return value->int64Value() != 0;
        case qpc::Type::UInt64: return value->uint64Value() != 0;
        case qpc::Type::Double: return value->doubleValue() != 0;
        default: return false;
    }
}

}  // namespace

// The two directions have separate tables, so a result means something only together with the new
// state: 2 going off and 5 coming on both give 1. A reason listed for one direction only gives 0
// in the other, as 6 does when the screen goes off. Any state other than off uses the second
// table.
int64_t WLXBacklightServicesClientReason(uint32_t changeReason, int64_t newState) {
    if (newState == kStateOff) {
        switch (changeReason) {
            case 2: return 1;
            case 3: return 2;
            case 21: return 3;
            case 23: return 4;
            case 24: return 5;
            default: return 0;
        }
    }
    switch (changeReason) {
        case 5:
        case 27:
        case 39:
        case 42:
        case 52: return 1;
        case 6: return 2;
        case 12: return 3;
        case 8: return 4;
        case 51: return 5;
        default: return 0;
    }
}

// ---- records ------------------------------------------------------------------------------------

std::shared_ptr<_WLXBacklightAssertion> _WLXBacklightAssertion::assertionWithReason(std::optional<std::string> reason,
                                                                                   int32_t number, bool preventsGestures,
                                                                                   double timeoutSeconds) {
    // The reason stays optional here so that an absent one can be told from a given text;
    // toDictionary and the log line each choose their own placeholder for it.
    auto a = std::make_shared<_WLXBacklightAssertion>();
    a->reason_ = std::move(reason);
    a->reasonNumber_ = number;
    a->preventsGestures_ = preventsGestures;
    a->timeoutSeconds_ = timeoutSeconds;
    return a;
}

// Base of the power-log event: logBacklightAssertionState adds the state, pid and uuid to these
// entries. An absent reason is written as the text "null", so the key is present in every record.
Value _WLXBacklightAssertion::toDictionary() const {
    return Value::dictionary({{"reasonNumber", Value(int64_t(reasonNumber_))},
                              {"reason", Value(reason_ ? *reason_ : std::string("null"))},
                              {"timeout", Value::real(timeoutSeconds_)},
                              {"preventsGestures", Value(preventsGestures_)}});
}

// The reason of a minimum is the holder string given to the controller. Releasing passes this
// stored string back, so it must stay exactly what the take used.
std::shared_ptr<_WLXMinimumBacklightAssertion> _WLXMinimumBacklightAssertion::assertionWithReason(std::string reason,
                                                                                                 float nits) {
    auto a = std::make_shared<_WLXMinimumBacklightAssertion>();
    a->reason_ = std::move(reason);
    a->nits_ = nits;
    return a;
}

// ---- one client ---------------------------------------------------------------------------------

_WLXBacklightServicesServerConnection::_WLXBacklightServicesServerConnection(int32_t firstAssertionReason, int32_t pid,
                                                                             std::weak_ptr<WLXBacklightServicesServer> server)
    : nextAssertionReason_(firstAssertionReason),
      lastAssertionReason_(firstAssertionReason + kReasonsPerConnection - 1),
      pid_(pid),
      server_(std::move(server)) {}

// Only the observer is removed here. Assertions still held would stay with the controller, so
// releaseAssertions has to run before the last reference goes, as connectionInvalidated sees to.
_WLXBacklightServicesServerConnection::~_WLXBacklightServicesServerConnection() {
    notify::NotificationCenter::defaultCenter().removeObserver(processObserver_);
}

// Kept apart from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The weak capture keeps the notification center from holding the connection
// alive.
void _WLXBacklightServicesServerConnection::start() {
    std::weak_ptr<_WLXBacklightServicesServerConnection> weak = weak_from_this();
    processObserver_ = notify::NotificationCenter::defaultCenter().addObserver(
        "HDRSHLApplicationActivationStateDidChange", nullptr, [weak](const notify::Notification& n) {
            if (auto self = weak.lock()) self->processStateChanged(n.object);
        });
}

// Passing nullptr cuts the client off: client() then returns nothing and later sends do nothing.
void _WLXBacklightServicesServerConnection::setConnection(std::shared_ptr<qpc::ObjectConnection> connection) {
    std::lock_guard l(assertionsLock_);
    connection_ = std::move(connection);
}

// The pointer is copied under the lock and used after it, so no message goes out with this
// function's lock held and the connection cannot vanish between the test and the use.
std::optional<qpc::Proxy<wlx::WLXSBacklightQPCClient>> _WLXBacklightServicesServerConnection::client() {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(assertionsLock_);
        c = connection_;
    }
    if (!c) return std::nullopt;
    return c->remoteObjectProxy<wlx::WLXSBacklightQPCClient>();
}

void _WLXBacklightServicesServerConnection::setInvalid() {
    std::lock_guard l(assertionsLock_);
    invalid_ = true;
}

bool _WLXBacklightServicesServerConnection::isInvalid() const {
    std::lock_guard l(assertionsLock_);
    return invalid_;
}

void _WLXBacklightServicesServerConnection::sendCurrentBacklightState(int64_t state) {
    if (auto c = client())
        c->call<&wlx::WLXSBacklightQPCClient::setCurrentBacklightState>(state, std::string(wlx::kWLXSMainDisplayBacklight));
}

void _WLXBacklightServicesServerConnection::sendBacklightDidChange(int64_t fromState, int64_t toState, int64_t reason) {
    if (auto c = client())
        c->call<&wlx::WLXSBacklightQPCClient::backlightDidChange>(std::string(wlx::kWLXSMainDisplayBacklight), fromState,
                                                                toState, reason);
}

// Checks the request, records it under a fresh number, then has the main queue take it from the
// controller. The unnamed flag, willPreventDim, has no effect. A refused request is only logged;
// the client gets no reply about it.
void _WLXBacklightServicesServerConnection::takeAssertion(std::string key, std::string reason, std::string display, bool,
                                                          bool willPreventScreenOff, bool willPreventGestures,
                                                          double timeoutSeconds) {
    if (!willPreventScreenOff) {
        KESTROS_LOG(log::kNotice,
                    "WLXBacklightServicesServer {} willPreventScreenOff should always be true, ignoring assertion",
                    "takeAssertion:withReason:withDisplay:willPreventDim:willPreventScreenOff:willPreventGestures:timeoutSeconds:");
        return;
    }
    if (display != wlx::kWLXSMainDisplayBacklight) {
        KESTROS_LOG(log::kNotice,
                    "WLXBacklightServicesServer::takeAssertionReason Backlights other than the main display not supported ({})",
                    display);
        return;
    }
    std::shared_ptr<_WLXBacklightAssertion> replaced, record;
    {
        std::lock_guard l(assertionsLock_);
        // The last number is still usable: a block starting at 11000 ends at 20999 and allows
        // 10000 takes. Releasing does not give a number back, so the limit counts takes over the
        // connection's life, not assertions held at once.
        if (nextAssertionReason_ > lastAssertionReason_) {
            // The next number would be another client's: it would only tickle that client's assertion.
            KESTROS_LOG(log::kNotice, "WLXBacklightServicesServer pid {} has used all its assertion reasons, ignoring assertion",
                        pid_);
            return;
        }
        const int32_t n = nextAssertionReason_++;
        std::optional<std::string> text;
        if (!reason.empty()) text = reason;
        record = _WLXBacklightAssertion::assertionWithReason(std::move(text), n, willPreventGestures, timeoutSeconds);
        // A key already held: its earlier assertion ends, so none is left out of the client's reach.
        replaced = removeAssertion(key);
        assertions_[key] = record;
    }
    // The client is not told of this end, because its key stays in use for the new assertion. The
    // new record is already in the map, so if it also prevents gestures the old one's end does not
    // resume them. These blocks are posted before the take below, so a resume comes ahead of the
    // new disable.
    if (replaced) {
        const uint32_t old = uint32_t(replaced->reasonNumber());
        onMain([old] { HDRSHLBacklight::sharedInstance()->releaseAssertionReason(old); });
        assertionRemoved(replaced, key, "released", false);
    }
    std::weak_ptr<_WLXBacklightServicesServerConnection> weak = weak_from_this();
    onMain([weak, key, record, timeoutSeconds] {
        auto self = weak.lock();
        if (!self) return;
        if (record->preventsGestures()) WLXWakeGestureManager::sharedInstance()->disableSleepGesture();
        self->noteApplicationOfClient();
        const int32_t number = record->reasonNumber();
        // The callback carries the number as well as the key. Say key K was taken as 11000 and
        // then again as 11001: a late timeout of 11000 finds 11001 under K and returns, leaving
        // the newer assertion alone.
        HDRSHLBacklight::sharedInstance()->takeScreenOnAssertionReason(uint32_t(number), true, timeoutSeconds, [weak, key, number] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<_WLXBacklightAssertion> removed;
            {
                std::lock_guard l(self->assertionsLock_);
                auto it = self->assertions_.find(key);
                // Only the assertion that timed out: the key may name a newer one by now.
                if (it == self->assertions_.end() || it->second->reasonNumber() != number) return;
                removed = self->removeAssertion(key);
            }
            // No release is posted to the controller on this path, unlike the client's own
            // release, because it was the controller that reported the end.
            self->assertionRemoved(removed, key, "timeout", true);
        });
        logBacklightAssertionState(self->pid_, "taken", *record, key);
    });
}

// Only the number reaches the controller, so a tickle cannot change the length of the timeout. An
// unknown key is ignored without a message.
void _WLXBacklightServicesServerConnection::tickleAssertionTimeout(std::string key) {
    std::shared_ptr<_WLXBacklightAssertion> record;
    {
        std::lock_guard l(assertionsLock_);
        auto it = assertions_.find(key);
        if (it == assertions_.end() || it->second->reasonNumber() == 0) return;
        record = it->second;
    }
    std::weak_ptr<_WLXBacklightServicesServerConnection> weak = weak_from_this();
    // The block shares ownership of the record, so number and reason remain readable even if the
    // key is released before it runs. The connection itself is needed only for the log line.
    onMain([weak, record, key] {
        HDRSHLBacklight::sharedInstance()->tickleAssertionTimeout(uint32_t(record->reasonNumber()));
        if (auto self = weak.lock()) logBacklightAssertionState(self->pid_, "tickled", *record, key);
    });
}

// Serves both the client's call and releaseAssertions. A second release of the same key finds
// nothing and returns, so the two may overlap.
void _WLXBacklightServicesServerConnection::releaseAssertionReason(std::string key) {
    std::shared_ptr<_WLXBacklightAssertion> removed;
    {
        std::lock_guard l(assertionsLock_);
        auto it = assertions_.find(key);
        if (it == assertions_.end() || it->second->reasonNumber() == 0) return;
        const uint32_t number = uint32_t(it->second->reasonNumber());
        // The number is copied because the record leaves the map on the next line. Posting under
        // the lock is fine, as the block runs later without it.
        onMain([number] { HDRSHLBacklight::sharedInstance()->releaseAssertionReason(number); });
        removed = removeAssertion(key);
    }
    // The client hears assertionTimedOut for a release too, not just for a timeout, as long as its
    // connection is still valid.
    assertionRemoved(removed, key, "released", true);
}

// Callers already hold this lock when they get here, which is why it is recursive; a plain mutex
// would deadlock. The record is returned so that they can finish with assertionRemoved after
// unlocking.
std::shared_ptr<_WLXBacklightAssertion> _WLXBacklightServicesServerConnection::removeAssertion(const std::string& key) {
    std::lock_guard l(assertionsLock_);
    auto it = assertions_.find(key);
    if (it == assertions_.end()) return nullptr;
    auto record = it->second;
    assertions_.erase(it);
    return record;
}

// Outside the connection's lock: asking the server takes the server's lock, and the server's
// invalidation holds that lock while it takes connection locks.
void _WLXBacklightServicesServerConnection::assertionRemoved(const std::shared_ptr<_WLXBacklightAssertion>& record,
                                                             const std::string& key, const char* event, bool tellClient) {
    if (!record) return;
    if (tellClient && !isInvalid() && !automaticallyResumeAssertions_)
        if (auto c = client()) c->call<&wlx::WLXSBacklightQPCClient::assertionTimedOut>(key);
    // True stands for "nothing to resume", which is right for a record that never touched the
    // gesture. For one that did, the record is already out of its map, so the server's answer
    // covers only the others. With clients A and B both preventing, A's end finds B and changes
    // nothing, then B's end finds none and resumes the gesture. A server that is gone counts as no
    // preventer left.
    bool stillPrevented = true;
    if (record->preventsGestures()) {
        auto server = server_.lock();
        stillPrevented = server && server->anyConnectionActivelyPreventingSleep();
    }
    // The line is written even when the connection has gone by then.
    std::string state(event);
    // The pid and the event text are copied so that the block needs neither this connection nor
    // the caller's pointer.
    const int32_t pid = pid_;
    onMain([pid, record, key, state, stillPrevented] {
        logBacklightAssertionState(pid, state.c_str(), *record, key);
        if (record->preventsGestures() && !stillPrevented) {
            WLXLOG(kCategory, 5, "resuming sleep gestures, last preventer ({}) removed", key);
            WLXWakeGestureManager::sharedInstance()->enableSleepGesture();
        }
    });
}

// Static and given the pid, so that it can run after the connection has been destroyed. Each call
// writes a log line and a power-log event.
void _WLXBacklightServicesServerConnection::logBacklightAssertionState(int32_t pid, const char* state,
                                                                       const _WLXBacklightAssertion& record,
                                                                       const std::string& key) {
    WLXLOG(kCategory, 5, "backlight assertion [{}] {} for reason {} from pid {} with timeout {:.1f}{}({})",
           record.reasonNumber(), state, record.reason().value_or("(null)"), pid, record.timeoutSeconds(),
           record.preventsGestures() ? " - prevents sleep gestures - " : " ", key);
    if (!state) return;
    plist::Dictionary event(record.toDictionary());
    event.set("state", Value(std::string(state)));
    event.set("pid", Value(int64_t(pid)));
    event.set("uuid", Value(key.empty() ? std::string("null") : key));
    metrics::powerLogEvent("42", "BacklightAssertion", event.freeze());
}

// Unlike a screen-on assertion, this one uses no reason number and has no timeout; it lasts until
// it is released by key or with everything else the client holds.
void _WLXBacklightServicesServerConnection::takeMinimumBrightnessAssertion(std::string key, double nits, std::string display) {
    if (display != wlx::kWLXSMainDisplayBacklight) {
        KESTROS_LOG(log::kNotice,
                    "WLXBacklightServicesServer::takeAssertionReason Backlights other than the main display not supported ({})",
                    display);
        return;
    }
    // The connection's address is part of the holder, so two clients that choose the same key do
    // not share a minimum. The same client repeating a key gets the same holder, and its map entry
    // is replaced with the new value.
    const std::string holder = fmt::format("connection:{} uuid:{}", static_cast<const void*>(this), key);
    HDRSHLBacklight::sharedInstance()->takeMinimumBrightnessAssertion(holder, float(nits));
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        minimumBrightnessAssertions_[key] = _WLXMinimumBacklightAssertion::assertionWithReason(holder, float(nits));
    }
    WLXLOG(kCategory, 5, "took minimum brightness assertion with minimum nits {:.2f} [{}]", nits, holder);
}

// The lock is dropped around the controller call, so the record is copied out first and erased
// afterwards. An unknown key does nothing.
void _WLXBacklightServicesServerConnection::releaseMinimumBrightnessAssertion(std::string key) {
    std::shared_ptr<_WLXMinimumBacklightAssertion> record;
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        auto it = minimumBrightnessAssertions_.find(key);
        if (it == minimumBrightnessAssertions_.end()) return;
        record = it->second;
    }
    HDRSHLBacklight::sharedInstance()->releaseMinimumBrightnessAssertion(record->reason());
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        minimumBrightnessAssertions_.erase(key);
    }
    WLXLOG(kCategory, 5, "released minimum brightness assertion [{}]", record->reason());
}

// Works from copies of both maps, because each release erases from the live one and would
// invalidate an iterator over it. Process exit and connection loss may both lead here; the second
// run finds the keys gone and does nothing.
void _WLXBacklightServicesServerConnection::releaseAssertions() {
    std::map<std::string, std::shared_ptr<_WLXBacklightAssertion>> assertions;
    {
        std::lock_guard l(assertionsLock_);
        assertions = assertions_;
    }
    for (auto& [key, record] : assertions) releaseAssertionReason(key);
    std::map<std::string, std::shared_ptr<_WLXMinimumBacklightAssertion>> minimums;
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        minimums = minimumBrightnessAssertions_;
    }
    for (auto& [key, record] : minimums) releaseMinimumBrightnessAssertion(key);
}

bool _WLXBacklightServicesServerConnection::preventsGestures() const {
    std::lock_guard l(assertionsLock_);
    for (auto& [key, record] : assertions_)
        if (record->preventsGestures()) return true;
    return false;
}

// The first lock is released before the second is taken, so the two are never held together here
// and impose no order on other code.
bool _WLXBacklightServicesServerConnection::holdsAnything() const {
    {
        std::lock_guard l(assertionsLock_);
        if (!assertions_.empty()) return true;
    }
    std::lock_guard l(minimumBrightnessAssertionsLock_);
    return !minimumBrightnessAssertions_.empty();
}

void _WLXBacklightServicesServerConnection::noteApplicationOfClient() {
#if WHIRLEX_HAS_SHELL_LAYER
    // The first record found is kept. The pointer is only compared, never followed, so it may
    // outlive the application it came from.
    if (application_) return;
    auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists();
    if (auto app = manager ? manager->applicationWithPid(pid_) : nullptr) application_ = app.get();
#endif
}

void _WLXBacklightServicesServerConnection::processStateChanged(const void* object) {
#if WHIRLEX_HAS_SHELL_LAYER
    auto* application = static_cast<const HDRSHLApplication*>(object);
    if (!application) return;
    // The record has let go of its process by the time it reports state 0: it is known by the
    // record that had the client's process id while it ran.
    if (application->pid() == pid_) application_ = application;
    // Changes of other applications stop here, as do those of a client with nothing to release.
    if (application != application_ || !holdsAnything()) return;
    const int32_t state = application->activationState();
    // Changes between other states leave the assertions in place; only state 0 ends them.
    if (state != 0) return;
    WLXLOG(kCategory, 5, "pid {} is no longer running (state = {}), releasing its assertions.", pid_, state);
    releaseAssertions();
#else
    (void)object;
#endif
}

// ---- the server ---------------------------------------------------------------------------------

void WLXBacklightServicesServer::didCreate() {
    // The state is read before the listener starts, so the first client is told the real one and
    // not the default of off.
    auto backlight = HDRSHLBacklight::sharedInstance();
    currentBacklightState_ = oldBacklightState_ = backlight->screenOn() ? kStateOn : kStateOff;
    qpcListener_ = qpc::ObjectListener::forService(wlx::kWLXSBacklightQPCName);
    if (qpcListener_) {
        // The delegate is set before resume, so no connection can arrive while there is nobody to
        // judge it.
        qpcListener_->setDelegate(std::static_pointer_cast<qpc::ListenerDelegate>(shared_from_this()));
        qpcListener_->resume();
    } else {
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::kWLXSBacklightQPCName);
    }
    // Done even when the service could not be set up: the shell's own observers are told of
    // changes through this object as well and do not depend on the listener.
    backlight->addObserver(std::static_pointer_cast<HDRSHLBacklightObserver>(shared_from_this()));
}

// Both refusals return before the connection enters the map, so they leave nothing to undo. After
// that the order is publish, export the object, set the handlers, resume.
bool WLXBacklightServicesServer::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(wlx::kWLXSBacklightEntitlement))) {
        KESTROS_LOG(log::kNotice, "No entitlement {}", wlx::kWLXSBacklightEntitlement);
        return false;
    }
    // The interfaces are set before the connection is published: a backlight change on the main
    // queue speaks to every published connection, and a proxy needs the remote interface.
    c->setExportedInterface(wlx::WLXSBacklightQPCServerInterface());
    c->setRemoteObjectInterface(wlx::WLXSBacklightQPCClientInterface());
    std::shared_ptr<_WLXBacklightServicesServerConnection> connection;
    uint64_t identifier = 0;
    {
        std::lock_guard l(lock_);
        // Past this the ranges would wrap into the controller's own reasons.
        if (uint64_t(nextConnectionStartingAssertionReason_) + 2 * _WLXBacklightServicesServerConnection::kReasonsPerConnection >
            uint64_t(std::numeric_limits<int32_t>::max())) {
            KESTROS_LOG(log::kNotice, "WLXBacklightServicesServer has no assertion reasons left for pid {}",
                        c->processIdentifier());
            return false;
        }
        // The start moves up before it is used: from 1000 the first client gets 11000 to 20999 and
        // the second 21000 to 30999. That is why the test above adds two blocks, one for the move
        // and one for the new range itself. Ranges are not reused after a disconnect, so 214747
        // connections can be accepted before the test refuses.
        nextConnectionStartingAssertionReason_ += _WLXBacklightServicesServerConnection::kReasonsPerConnection;
        connection = std::make_shared<_WLXBacklightServicesServerConnection>(
            int32_t(nextConnectionStartingAssertionReason_), c->processIdentifier(), weak_from_this());
        // Observer and connection are both in place before the map entry exists, so whoever finds
        // the entry can already send through it.
        connection->start();
        connection->setConnection(c);
        // The map is keyed by a running identifier and not by pid, so two connections from one
        // process stay separate.
        identifier = nextIdentifier_++;
        connections_[identifier] = connection;
    }
    if (connectionPublishedHook_) connectionPublishedHook_();
    // The object must be exported before resume below, or a first call could arrive with nothing
    // to receive it.
    c->setExportedObject<wlx::WLXSBacklightQPCServer>(connection);
    c->setInterruptionHandler([] {});
    std::weak_ptr<WLXBacklightServicesServer> weak = weak_from_this();
    c->setInvalidationHandler([weak, identifier] {
        if (auto self = weak.lock()) self->connectionInvalidated(identifier);
    });
    c->resume();
    // The state is read when the block runs, so a change since the accept is included. The
    // connection is looked up again by identifier because it may have been invalidated by then, in
    // which case nothing is sent.
    dispatch::Queue::main()->async([weak, identifier] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->lock_);
        auto it = self->connections_.find(identifier);
        if (it != self->connections_.end()) it->second->sendCurrentBacklightState(self->currentBacklightState_);
    });
    return true;
}

// The order matters. Marking the connection invalid first keeps the releases from messaging a
// client that is gone, and the entry is erased only after everything it held has ended. While it
// is still in the map, its remaining assertions count as preventers, so with two gesture
// assertions the first release resumes nothing and only the second can.
void WLXBacklightServicesServer::connectionInvalidated(uint64_t identifier) {
    std::lock_guard l(lock_);
    auto it = connections_.find(identifier);
    if (it == connections_.end()) return;
    auto connection = it->second;
    connection->setInvalid();
    connection->releaseAssertions();
    connection->setConnection(nullptr);
    connections_.erase(identifier);
}

// Also reached from connectionInvalidated through releaseAssertions while that thread already
// holds this lock, hence the recursive mutex.
bool WLXBacklightServicesServer::anyConnectionActivelyPreventingSleep() const {
    std::lock_guard l(lock_);
    for (auto& [id, connection] : connections_)
        if (connection->preventsGestures()) return true;
    return false;
}

size_t WLXBacklightServicesServer::connectionCount() const {
    std::lock_guard l(lock_);
    return connections_.size();
}

// The old state is taken as the opposite of the coming one, not from the current state. It must
// run before backlightDidTurnOnForReason, which sends this value to the clients.
void WLXBacklightServicesServer::backlightWillBeOnForReason(HDRSHLBacklight&, bool willBeOn, uint32_t) {
    oldBacklightState_ = willBeOn ? kStateOff : kStateOn;
}

void WLXBacklightServicesServer::backlightDidTurnOnForReason(HDRSHLBacklight&, bool didTurnOn, uint32_t reason) {
    currentBacklightState_ = didTurnOn ? kStateOn : kStateOff;
    // Worked out once for all clients. Going off for reason 21, each is sent from 3, to 1, reason
    // 3.
    const int64_t clientReason = WLXBacklightServicesClientReason(reason, currentBacklightState_);
    {
        std::lock_guard l(lock_);
        for (auto& [id, connection] : connections_)
            connection->sendBacklightDidChange(oldBacklightState_, currentBacklightState_, clientReason);
    }
    // Called after the server's lock is released, so the in-process report does not run under it.
    mainDisplayBacklightChanged(didTurnOn);
}

void WLXBacklightServicesServer::mainDisplayBacklightChanged(bool on) {
    wlx::WLXSBacklight::sharedBacklight().serviceReportedState(on ? kStateOn : kStateOff);
}

}  // namespace whirlex
