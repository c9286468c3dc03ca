#pragma once
// Watches the application processes behind client connections and tells the delegate when one
// is suspended, so that the daemon ends what the client left running.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class ObjectConnection;
}
namespace kestros::scene {
class ApplicationStateMonitor;
}

namespace kestros::nfc {

class NFClientAppStateObserverDelegate {
public:
    virtual ~NFClientAppStateObserverDelegate() = default;
    // Runs on the observer's queue, once for each registered connection of the process.
    virtual void clientAppIsSuspended(const std::shared_ptr<qpc::ObjectConnection>& connection) = 0;
};

class NFClientAppStateObserver {
public:
    explicit NFClientAppStateObserver(std::weak_ptr<NFClientAppStateObserverDelegate> delegate);
    ~NFClientAppStateObserver();
    NFClientAppStateObserver(const NFClientAppStateObserver&) = delete;
    NFClientAppStateObserver& operator=(const NFClientAppStateObserver&) = delete;

    void registerForStateChangesToConnection(const std::shared_ptr<qpc::ObjectConnection>& connection);
    void unregisterForStateChangesToConnection(const std::shared_ptr<qpc::ObjectConnection>& connection);
    size_t registeredCount() const;

    // The state change as the application-state service reports it (also used by tests).
    void handleReport(const plist::Value& report);

private:
    std::weak_ptr<NFClientAppStateObserverDelegate> delegate_;
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::multimap<int, std::weak_ptr<qpc::ObjectConnection>> connections_;
    std::shared_ptr<scene::ApplicationStateMonitor> monitor_;
};

}  // namespace kestros::nfc
