#pragma once
// Data roaming. On a device without a baseband there is no roaming: the switch is accepted and
// ignored and the device is never roaming.
#include <memory>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"

// The answer of a roaming query.
enum RoamingResult : int32_t { kRoamingResultHome = 0, kRoamingResultRoaming = 1 };

class RoamingHandler {
public:
    RoamingHandler();
    virtual ~RoamingHandler();
    static std::shared_ptr<RoamingHandler> instance();  // made on first use
    static void setInstance(std::shared_ptr<RoamingHandler> handler);

    // Every caller passes 0 as the query kind.
    RoamingResult getRoamingResult(int kind) { return isRoaming(kind) ? kRoamingResultRoaming : kRoamingResultHome; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    virtual bool isRoaming(int which);
    virtual void setDataRoaming(bool enabled);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);

private:
    kestros::dispatch::QueuePtr queue_;
};
