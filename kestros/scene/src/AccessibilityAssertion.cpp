/*
 * Keeps a process-wide list of live assertions and mirrors each of them to the shell's service
 * over one shared connection. Creating an assertion lists it locally and then sends the
 * activation; invalidating it, directly or through the destructor, unlists it and sends the
 * deactivation under the same key. The queries at the end read the local list and never ask the
 * service. The list and the connection have a mutex each, and no function here holds both at once.
 */
#include "kestros/scene/AccessibilityAssertion.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/AccessibilityAssertionService.h"

namespace kestros::scene {

namespace {
// Holds raw pointers, which stay valid because the destructor goes through invalidate(), and that
// removes the entry.
struct Registry {
    std::mutex m;
    std::vector<const AccessibilityAssertion*> held;
};
// Allocated once and never freed, so an assertion destroyed during static destruction still finds
// a live mutex and list.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

using Service = AccessibilityAssertionServiceInterface;

std::mutex& connectionMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Empty until the first call and again after an invalidation; read or change it only with
// connectionMutex() held.
std::shared_ptr<qpc::ObjectConnection>& connectionSlot() {
    static auto* c = new std::shared_ptr<qpc::ObjectConnection>;
    return *c;
}

// The process's one connection to the shell's service; the shell ties each assertion to it.
qpc::Proxy<Service> serviceProxy() {
    std::lock_guard l(connectionMutex());
    auto& c = connectionSlot();
    if (!c) {
        c = qpc::ObjectConnection::toService(kAccessibilityAssertionServiceName);
        c->setRemoteObjectInterface(AccessibilityAssertionServiceDescription());
        // The connection stores this handler, so a strong capture would make it own itself and
        // never be freed.
        std::weak_ptr<qpc::ObjectConnection> weak = c;
        c->setInvalidationHandler([weak] {
            std::lock_guard l(connectionMutex());
            // Clears the slot only if it still holds this connection: a late handler of an old
            // connection must not drop its replacement.
            if (connectionSlot() == weak.lock()) connectionSlot().reset();
        });
        c->resume();
    }
    return c->remoteObjectProxy<Service>();
}
}  // namespace

std::shared_ptr<const qpc::Interface<AccessibilityAssertionServiceInterface>> AccessibilityAssertionServiceDescription() {
    using I = AccessibilityAssertionServiceInterface;
    static const auto i = qpc::makeInterface<I>(
        "AccessibilityAssertionServiceInterface",
        qpc::method<&I::activateAssertion>("activateAssertion:forProcess:type:identifier:",
                                           {{"NSString"}, {"NSNumber"}, {"NSNumber"}, {"NSString"}}),
        qpc::method<&I::deactivateAssertion>("deactivateAssertion:forProcess:", {{"NSString"}, {"NSNumber"}}));
    return i;
}

void endAccessibilityAssertionServiceConnection() {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        // Taken out under the lock but invalidated after it is released, since the invalidation
        // handler locks the same non-recursive mutex.
        std::lock_guard l(connectionMutex());
        c.swap(connectionSlot());
    }
    if (c) c->invalidate();
}

// The key is unique per object, so two assertions with the same identifier are activated and
// deactivated independently.
AccessibilityAssertion::AccessibilityAssertion(AccessibilityAssertionType type, std::string identifier)
    : type_(type), identifier_(std::move(identifier)), key_("AccessibilityAssertion-" + UUID::createString()) {}

std::shared_ptr<AccessibilityAssertion> AccessibilityAssertion::create(AccessibilityAssertionType type,
                                                                       std::string identifier) {
    std::shared_ptr<AccessibilityAssertion> a(new AccessibilityAssertion(type, std::move(identifier)));
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        r.held.push_back(a.get());
    }
    KESTROS_LOG(log::kInfo, "AccessibilityAssertion: {} takes the system gestures", a->identifier_);
    serviceProxy().call<&Service::activateAssertion>(a->key_, int(::getpid()), int(a->type_), a->identifier_);
    return a;
}

AccessibilityAssertion::~AccessibilityAssertion() { invalidate(); }

void AccessibilityAssertion::invalidate() {
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        // The first caller wins: an explicit invalidate() followed by the destructor sends one
        // deactivation, not two.
        if (!valid_.exchange(false)) return;
        r.held.erase(std::remove(r.held.begin(), r.held.end(), this), r.held.end());
    }
    serviceProxy().call<&Service::deactivateAssertion>(key_, int(::getpid()));
}

std::vector<std::string> systemGesturesDisablingAssertions() {
    auto& r = registry();
    std::lock_guard l(r.m);
    std::vector<std::string> ids;
    // Dereferenced under the lock: a destructor running elsewhere must take it to unlist itself,
    // so the members read here still exist.
    for (const auto* a : r.held)
        if (a->type() == AccessibilityAssertionType::kDisableSystemGestures) ids.push_back(a->identifier());
    return ids;
}

bool systemGesturesDisabled() { return !systemGesturesDisablingAssertions().empty(); }

}  // namespace kestros::scene
