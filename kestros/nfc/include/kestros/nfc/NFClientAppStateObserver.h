#pragma once
// Watches the application processes behind client connections and tells the delegate when one
// is suspended, so that the daemon ends what the client left running.
#include <cstddef>
#include <memory>

#include "kestros/dispatch/Queue.h"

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

    struct State;

private:
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::nfc
