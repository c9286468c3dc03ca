#pragma once

// What the app server calls on the remote side of one app (or extension) connection.

#include <string>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelAppClientInterface {
public:
    virtual ~MRNGadrelAppClientInterface() = default;
    virtual void companionDaemonDidRestart() = 0;
    virtual void extensionDidTerminate() = 0;
    virtual void extensionGotUnknownControllerID(const std::string& controllerIdentifier) = 0;
    virtual void receiveData(const kestros::plist::Bytes& data) = 0;
};

}  // namespace marionel
