#include "kestros/nfc/NFClientAppStateObserver.h"

#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace kestros::nfc {

NFClientAppStateObserver::NFClientAppStateObserver(std::weak_ptr<NFClientAppStateObserverDelegate> delegate)
    : delegate_(std::move(delegate)), queue_(dispatch::Queue::createSerial("NFClientAppStateObserver")) {}

NFClientAppStateObserver::~NFClientAppStateObserver() {
    std::shared_ptr<scene::ApplicationStateMonitor> monitor;
    {
        std::lock_guard lock(m_);
        monitor = std::move(monitor_);
    }
    if (monitor) monitor->invalidate();
}

void NFClientAppStateObserver::registerForStateChangesToConnection(
    const std::shared_ptr<qpc::ObjectConnection>& connection) {
    if (!connection) return;
    int pid = connection->processIdentifier();
    std::shared_ptr<scene::ApplicationStateMonitor> monitor;
    {
        std::lock_guard lock(m_);
        for (auto [it, end] = connections_.equal_range(pid); it != end; ++it)
            if (it->second.lock() == connection) return;
        connections_.emplace(pid, connection);
        if (!monitor_) monitor = monitor_ = scene::ApplicationStateMonitor::create(queue_);
    }
    if (monitor) {
        // The monitor lives only while this observer does; the observer outlives its handler.
        monitor->setHandler([this](const plist::Value& report) { handleReport(report); });
    }
}

void NFClientAppStateObserver::unregisterForStateChangesToConnection(
    const std::shared_ptr<qpc::ObjectConnection>& connection) {
    if (!connection) return;
    std::lock_guard lock(m_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        auto held = it->second.lock();
        if (!held || held == connection) it = connections_.erase(it);
        else ++it;
    }
}

size_t NFClientAppStateObserver::registeredCount() const {
    std::lock_guard lock(m_);
    return connections_.size();
}

void NFClientAppStateObserver::handleReport(const plist::Value& report) {
    auto pid = report.getInt(scene::kApplicationStateProcessIDKey);
    auto state = report.getInt(scene::kApplicationStateKey);
    if (!pid || !state || *state != scene::kApplicationStateSuspended) return;
    std::vector<std::shared_ptr<qpc::ObjectConnection>> suspended;
    {
        std::lock_guard lock(m_);
        for (auto [it, end] = connections_.equal_range(static_cast<int>(*pid)); it != end; ++it)
            if (auto connection = it->second.lock()) suspended.push_back(std::move(connection));
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    for (const auto& connection : suspended) delegate->clientAppIsSuspended(connection);
}

}  // namespace kestros::nfc
