/*
 * Relays wake and sleep notifications from the notification centre to QPC clients. didCreate opens
 * the listener and subscribes to both notifications. Service puts each connection it accepts on
 * the shared client list, which gestureRecognized walks for each notification, and invalidation
 * takes the connection off again. A client's connect call is only logged: being on the list is
 * what brings it gestures.
 */
#include "Whirlex/Wake/WLXWakeGestureMonitor.h"

#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSWakeGesture.h"

namespace whirlex {

using namespace kestros;
using qpc::ObjectConnection;

// The monitor owns this object, so the pointer back is weak; a strong one would form a cycle and
// the monitor's destructor would never run.
struct WLXWakeGestureMonitor::Service : qpc::ListenerDelegate {
    struct Exported : wlx::WLXSWakeGestureServer {
        std::weak_ptr<WLXWakeGestureMonitor> monitor;
        void connect() override {
            if (auto m = monitor.lock()) m->connect();
        }
    };

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const ObjectConnection::Ptr& connection) override {
        auto m = monitor.lock();
        if (!m) return false;
        connection->setRemoteObjectInterface(wlx::WLXSWakeGestureObserverInterface());
        connection->setExportedInterface(wlx::WLXSWakeGestureServerInterface());
        auto exported = std::make_shared<Exported>();
        exported->monitor = monitor;
        connection->setExportedObject<wlx::WLXSWakeGestureServer>(exported);
        m->clients_->addClientConnection(connection);
        std::weak_ptr<WLXWakeGestureMonitor> weakMonitor = monitor;
        // Held weakly because the handler is handed to the connection itself, and a strong capture
        // there could keep the connection alive through its own handler.
        std::weak_ptr<ObjectConnection> weakConnection = connection;
        connection->setInvalidationHandler([weakMonitor, weakConnection] {
            auto m = weakMonitor.lock();
            auto c = weakConnection.lock();
            if (m && c) m->clients_->removeClientConnection(c);
        });
        // Comes last, so the interfaces, exported object, list entry and invalidation handler are
        // in place before messages flow.
        connection->resume();
        return true;
    }

    std::weak_ptr<WLXWakeGestureMonitor> monitor;
    qpc::ObjectListener::Ptr listener;
};

WLXWakeGestureMonitor::WLXWakeGestureMonitor()
    : clients_(std::make_shared<WLXClientConnections<ObjectConnection>>()), service_(std::make_shared<Service>()) {}

void WLXWakeGestureMonitor::didCreate() {
    // weak_from_this is still empty in the constructor, so this wiring has to wait until a
    // shared_ptr owns the monitor.
    std::weak_ptr<WLXWakeGestureMonitor> weak = weak_from_this();
    service_->monitor = weak;
    service_->listener = qpc::ObjectListener::forService(wlx::kWLXSWakeGestureMonitorServiceName);
    if (service_->listener) {
        service_->listener->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(service_));
        service_->listener->resume();
    } else {
        // Not fatal: the subscriptions below are still made, but with no listener the client list
        // stays empty and gestures reach nobody.
        KESTROS_LOG(log::kErr, "WLXWakeGestureMonitor: cannot serve {}", wlx::kWLXSWakeGestureMonitorServiceName);
    }
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    tokens_.push_back(centre.addObserver<WLXWakeGestureMonitor>(
        weak, wlx::kWLXSWakeGestureStateWakeRecognized,
        [](WLXWakeGestureMonitor& self, const notify::Notification& n) { self.gestureRecognized(wlx::WLXSWakeGestureWake, n); }));
    tokens_.push_back(centre.addObserver<WLXWakeGestureMonitor>(
        weak, wlx::kWLXSWakeGestureStateSleepRecognized,
        [](WLXWakeGestureMonitor& self, const notify::Notification& n) { self.gestureRecognized(wlx::WLXSWakeGestureSleep, n); }));
}

WLXWakeGestureMonitor::~WLXWakeGestureMonitor() {
    for (auto& t : tokens_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    // The listener is null if didCreate could not obtain the service.
    if (service_ && service_->listener) service_->listener->invalidate();
}

void WLXWakeGestureMonitor::connect() {
    KESTROS_LOG(log::kNotice, "client connected to {}", kComponentName);
}

size_t WLXWakeGestureMonitor::clientCount() {
    size_t n = 0;
    clients_->enumerateConnectionsWithBlock([&](const auto&, bool&) { ++n; });
    return n;
}

void WLXWakeGestureMonitor::gestureRecognized(uint32_t gesture, const notify::Notification& n) {
    // A notification without a date is still forwarded, with 0 as its date.
    const double date = n.userInfo.getDouble(wlx::kWLXSWakeGestureDate).value_or(0);
    clients_->enumerateConnectionsWithBlock([&](const std::shared_ptr<ObjectConnection>& c, bool&) {
        c->remoteObjectProxy<wlx::WLXSWakeGestureObserver>().call<&wlx::WLXSWakeGestureObserver::wakeGestureRecognized>(
            gesture, date);
    });
}

}  // namespace whirlex
