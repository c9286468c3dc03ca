#pragma once

// Passes the shell's wake and sleep gestures on to other processes: every client of
// "com.quillon.whirlex.wakegesturemonitor" hears each recognised gesture with its date.

#include <memory>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::qpc {
class ObjectConnection;
}

namespace whirlex {

template <class Connection>
class WLXClientConnections;

class WLXWakeGestureMonitor : public WLXSharedComponent<WLXWakeGestureMonitor>,
                              public std::enable_shared_from_this<WLXWakeGestureMonitor> {
public:
    static constexpr const char* kComponentName = "WLXWakeGestureMonitor";
    ~WLXWakeGestureMonitor();

    // A client said hello.
    void connect();
    size_t clientCount();

private:
    friend class WLXSharedComponent<WLXWakeGestureMonitor>;
    struct Service;
    WLXWakeGestureMonitor();
    void didCreate();
    void gestureRecognized(uint32_t gesture, const kestros::notify::Notification& n);

    std::shared_ptr<WLXClientConnections<kestros::qpc::ObjectConnection>> clients_;
    std::shared_ptr<Service> service_;
    std::vector<kestros::notify::ObserverToken> tokens_;
};

}  // namespace whirlex
