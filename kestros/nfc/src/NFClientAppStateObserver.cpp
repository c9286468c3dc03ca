#include "kestros/nfc/NFClientAppStateObserver.h"

#include <map>
#include <mutex>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace kestros::nfc {

// Shared with the monitor's handler, so that a report delivered as the observer goes away finds
// no connections rather than a freed observer.
struct NFClientAppStateObserver::State {
    std::mutex m;
    std::weak_ptr<NFClientAppStateObserverDelegate> delegate;
    // Client pid -> its connections; held weakly, the connection's owner decides its life.
    std::multimap<int, std::weak_ptr<qpc::ObjectConnection>> connections;
    std::shared_ptr<scene::ApplicationStateMonitor> monitor;

    void handleReport(const plist::Value& report);
};

void NFClientAppStateObserver::State::handleReport(const plist::Value& report) {
    auto pid = report.getInt(scene::kApplicationStateProcessIDKey);
    auto state = report.getInt(scene::kApplicationStateKey);
    if (!pid || !state || *state != scene::kApplicationStateSuspended) return;
    std::vector<std::shared_ptr<qpc::ObjectConnection>> suspended;
    std::shared_ptr<NFClientAppStateObserverDelegate> target;
    {
        std::lock_guard lock(m);
        for (auto [it, end] = connections.equal_range(static_cast<int>(*pid)); it != end; ++it)
            if (auto connection = it->second.lock()) suspended.push_back(std::move(connection));
        target = delegate.lock();
    }
    if (!target) return;
    for (const auto& connection : suspended) target->clientAppIsSuspended(connection);
}

NFClientAppStateObserver::NFClientAppStateObserver(std::weak_ptr<NFClientAppStateObserverDelegate> delegate)
    : queue_(dispatch::Queue::createSerial("NFClientAppStateObserver")), state_(std::make_shared<State>()) {
    state_->delegate = std::move(delegate);
}

NFClientAppStateObserver::~NFClientAppStateObserver() {
    std::shared_ptr<scene::ApplicationStateMonitor> monitor;
    {
        std::lock_guard lock(state_->m);
        monitor = std::move(state_->monitor);
        state_->connections.clear();
    }
    if (monitor) monitor->invalidate();
}

void NFClientAppStateObserver::registerForStateChangesToConnection(
    const std::shared_ptr<qpc::ObjectConnection>& connection) {
    if (!connection) return;
    int pid = connection->processIdentifier();
    std::shared_ptr<scene::ApplicationStateMonitor> made;
    {
        std::lock_guard lock(state_->m);
        for (auto [it, end] = state_->connections.equal_range(pid); it != end; ++it)
            if (it->second.lock() == connection) return;
        state_->connections.emplace(pid, connection);
        // The monitor starts with the first client: a daemon without clients hears nothing.
        if (!state_->monitor) made = state_->monitor = scene::ApplicationStateMonitor::create(queue_);
    }
    if (made) {
        std::weak_ptr<State> weak = state_;
        made->setHandler([weak](const plist::Value& report) {
            if (auto state = weak.lock()) state->handleReport(report);
        });
    }
}

void NFClientAppStateObserver::unregisterForStateChangesToConnection(
    const std::shared_ptr<qpc::ObjectConnection>& connection) {
    if (!connection) return;
    std::lock_guard lock(state_->m);
    for (auto it = state_->connections.begin(); it != state_->connections.end();) {
        auto held = it->second.lock();
        // Connections already gone are dropped on the way.
        if (!held || held == connection) it = state_->connections.erase(it);
        else ++it;
    }
}

size_t NFClientAppStateObserver::registeredCount() const {
    std::lock_guard lock(state_->m);
    return state_->connections.size();
}

}  // namespace kestros::nfc
