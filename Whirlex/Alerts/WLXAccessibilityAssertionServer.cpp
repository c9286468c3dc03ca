/*
 * Serves other processes that ask for system gestures to be disabled, and keeps one entry for each
 * assertion granted. A connection must carry the entitlement, and each call on it must name the
 * connection's own process. Calls are checked as they arrive and then queued to the main queue,
 * where held_ is changed. An entry leaves when its process gives it back or when the watcher
 * stored with it reports that the process has ended. Gestures count as disabled while any entry is
 * left.
 */
#include "Whirlex/Alerts/WLXAccessibilityAssertionServer.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/scene/AccessibilityAssertion.h"

namespace whirlex {

namespace scene = kestros::scene;

namespace {
// Accepts a true Bool or a non-zero Int64; a missing value or one of another type is refused.
bool granted(const kestros::qpc::ObjectPtr& value) {
    return value && ((value->type() == kestros::qpc::Type::Bool && value->boolValue()) ||
                     (value->type() == kestros::qpc::Type::Int64 && value->int64Value() != 0));
}
// Counted per process, so one client reaching the limit does not use up the places of others.
constexpr size_t kMaxHeld = 64;
}  // namespace

// Needs an object already owned by a shared_ptr, because shared_from_this() does not work in the
// constructor.
void WLXAccessibilityAssertionServer::didCreate() {
    listener_ = kestros::qpc::ObjectListener::forService(scene::kAccessibilityAssertionServiceName);
    if (listener_) {
        // The delegate is set before resume(), so that it is in place when the first connection
        // comes in.
        listener_->setDelegate(shared_from_this());
        listener_->resume();
    } else {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", scene::kAccessibilityAssertionServiceName);
    }
}

WLXAccessibilityAssertionServer::~WLXAccessibilityAssertionServer() {
    if (listener_) listener_->invalidate();
}

bool WLXAccessibilityAssertionServer::shouldAcceptNewConnection(kestros::qpc::ObjectListener&,
                                                                const kestros::qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(scene::kAccessibilityAssertionEntitlement))) {
        kestros::log::message(kestros::log::kNotice,
                              "WLXAccessibilityAssertionServer: Entitlement \"{}\" required to take an accessibility "
                              "assertion. (pid = {})",
                              scene::kAccessibilityAssertionEntitlement, c->processIdentifier());
        return false;
    }
    // Interface and object are set before the connection is resumed, so a first call finds
    // something to answer it.
    c->setExportedInterface(scene::AccessibilityAssertionServiceDescription());
    c->setExportedObject<scene::AccessibilityAssertionServiceInterface>(shared_from_this());
    c->resume();
    return true;
}

// Compares the process ID the caller states with that of the connection being served. It relies on
// the current connection, so it belongs at the start of a call and not in the block queued for
// later; outside a call it answers false.
bool WLXAccessibilityAssertionServer::fromCaller(int processID) const {
    auto c = kestros::qpc::ObjectConnection::current();
    if (!c) return false;
    if (processID != c->processIdentifier()) {
        kestros::log::message(kestros::log::kNotice,
                              "WLXAccessibilityAssertionServer: requesting pid {} != connection pid {}", processID,
                              c->processIdentifier());
        return false;
    }
    return true;
}

void WLXAccessibilityAssertionServer::activateAssertion(std::string assertion, int processID, int type,
                                                        std::string identifier) {
    if (!fromCaller(processID)) return;
    if (type != int(scene::AccessibilityAssertionType::kDisableSystemGestures)) {
        kestros::log::message(kestros::log::kNotice, "WLXAccessibilityAssertionServer: unknown assertion type {} (pid {})",
                              type, processID);
        return;
    }
    // Held weakly, so a queued block does not keep the server alive; if the server has gone by
    // then, the request is dropped.
    std::weak_ptr<WLXAccessibilityAssertionServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, assertion = std::move(assertion), processID, type,
                                             identifier = std::move(identifier)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // Counted on the main queue, in the same block that adds the entry, so two requests cannot
        // both take the last place. With 64 held, the next one is refused.
        const size_t ofProcess = size_t(std::count_if(self->held_.begin(), self->held_.end(),
                                                      [&](const Held& h) { return h.processID == processID; }));
        if (ofProcess >= kMaxHeld) {
            kestros::log::message(kestros::log::kNotice,
                                  "WLXAccessibilityAssertionServer: pid {} holds too many assertions; refused", processID);
            return;
        }
        Held h;
        h.assertion = assertion;
        h.processID = processID;
        h.type = type;
        h.identifier = identifier;
        // The watcher carries the assertion and process ID rather than a position in held_, which
        // shifts as other entries are erased.
        h.watcher = std::make_unique<WLXProcessDeathWatcher>(processID, [weak, assertion, processID] {
            if (auto s = weak.lock()) s->remove(assertion, processID, "its process ended");
        });
        self->held_.push_back(std::move(h));
        kestros::log::message(kestros::log::kNotice,
                              "WLXAccessibilityAssertionServer: system gestures disabled for {} (pid {})", identifier,
                              processID);
    });
}

void WLXAccessibilityAssertionServer::deactivateAssertion(std::string assertion, int processID) {
    if (!fromCaller(processID)) return;
    std::weak_ptr<WLXAccessibilityAssertionServer> weak = weak_from_this();
    // Goes through the same queue as activation, so a give-back queued after its activation finds
    // the entry in place.
    kestros::dispatch::Queue::main()->async([weak, assertion = std::move(assertion), processID] {
        if (auto self = weak.lock()) self->remove(assertion, processID, "given back");
    });
}

// Both ways out meet here. An entry that is already gone is ignored, so a give-back followed by
// the process ending does no harm.
void WLXAccessibilityAssertionServer::remove(const std::string& assertion, int processID, const char* why) {
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const Held& h) { return h.processID == processID && h.assertion == assertion; });
    if (it == held_.end()) return;
    // Copied because the log line below needs it after the entry has been erased.
    const std::string identifier = it->identifier;
    if (it->watcher) it->watcher->invalidate();
    held_.erase(it);
    kestros::log::message(kestros::log::kNotice,
                          "WLXAccessibilityAssertionServer: system gestures enabled again by {} (pid {}, {})",
                          identifier, processID, why);
}

// Reads held_ without a lock, so call it on the main queue, where activation and give-back change
// the list.
bool WLXAccessibilityAssertionServer::systemGesturesDisabled() const { return !held_.empty(); }

// In the order of activation; an identifier used by several entries appears once for each.
std::vector<std::string> WLXAccessibilityAssertionServer::systemGesturesDisablingIdentifiers() const {
    std::vector<std::string> out;
    for (const auto& h : held_) out.push_back(h.identifier);
    return out;
}

}  // namespace whirlex
