#pragma once

// The service through which an entitled program asks the shell to shut down into power reserve:
// each request becomes the in-process kWLXSShutdownForEcoModeRequestNotification, which the
// application object acts on.

#include <memory>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"

namespace whirlex {

class WLXEcoShutdownServicesServer : public WLXSharedComponent<WLXEcoShutdownServicesServer>,
                                     public std::enable_shared_from_this<WLXEcoShutdownServicesServer> {
public:
    static constexpr const char* kComponentName = "WLXEcoShutdownServicesServer";
    ~WLXEcoShutdownServicesServer();
    // From a connection's queue: the notice is posted on the main queue.
    void shutdownForEcoMode(const kestros::plist::Value& options);

private:
    friend class WLXSharedComponent<WLXEcoShutdownServicesServer>;
    WLXEcoShutdownServicesServer();
    void didCreate();
    struct Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace whirlex
