#pragma once
// Data roaming. On a device without a baseband there is no roaming: the switch is accepted and
// ignored and the device is never roaming.
#include <memory>

#include "kestros/dispatch/Group.h"

class RoamingHandler {
public:
    virtual ~RoamingHandler();
    static std::shared_ptr<RoamingHandler> instance();  // made on first use
    static void setInstance(std::shared_ptr<RoamingHandler> handler);

    virtual bool isRoaming(int which);
    virtual void setDataRoaming(bool enabled);
    virtual void resetNetworkSettings(kestros::dispatch::Group& group);
};
